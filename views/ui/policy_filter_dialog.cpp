/*
 * Edits the display settings of a policy tree document: the constructor copies them into widgets,
 * signal handlers keep the lists and the OK button in step with the input, and accept writes
 * everything back. The document stays untouched until accept runs, so Cancel has nothing to undo.
 * Check boxes show the reverse of the document's hide bits, while the two lists mirror the item
 * flags of its tree, with the attributes' flags starting at VectorObjectives(). Every number typed
 * goes through one parser that gives 0 for unreadable text, and the range checks build on that.
 */
#include "views/ui/policy_filter_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

#include "core/errors.h"
#include "core/identifier.h"
#include "model/draw_doc.h"
#include "runs/policy_tree.h"

namespace jov {

namespace {

QString number_text(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*lf", 6, v);
    return QString::fromLatin1(text);
}

// Six significant digits hide the rounding noise of the product: 0.07 times 100 comes out slightly
// above 7 but is shown as "7%".
QString percent_text(double fraction) {
    char text[64];
    std::snprintf(text, sizeof text, "%lg%%", 100.0 * fraction);
    return QString::fromLatin1(text);
}

// The names the lists offer: a model's objective functions by the labels after '|' in its
// objective text ("Obj Fn %d" for a line without one), its attributes by its attribute names
// ("Attribute%d" without them).
std::vector<QString> objective_names(const CJovInputDoc* source, int count) {
    // With no source there are no names and the list stays empty. A source that is not a drawn
    // model has no lines to read, so its names are all numbered. For a drawn model, the lines
    // "{a|Cost" and "b}" give "Cost" and "Obj Fn 2".
    std::vector<QString> names;
    if (!source) return names;
    std::vector<std::string> lines;
    if (const auto* model = dynamic_cast<const CDrawDoc*>(source)) {
        std::string text;
        for (char c : model->objective_text)
            if (c != '{' && c != '}') text += c;
        for (std::size_t at = 0; at <= text.size();) {
            // On the last line find gives npos, which min turns into the end of the text; at then
            // lands two past that end and the loop stops.
            const std::size_t end = std::min(text.find("\r\n", at), text.size());
            lines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
    }
    for (int i = 0; i < count; ++i) {
        std::string label;
        if (static_cast<std::size_t>(i) < lines.size()) {
            // The first bar counts, so a label may itself contain '|'.
            const std::size_t bar = lines[static_cast<std::size_t>(i)].find('|');
            if (bar != std::string::npos) label = lines[static_cast<std::size_t>(i)].substr(bar + 1);
        }
        names.push_back(label.empty() ? QStringLiteral("Obj Fn %1").arg(i + 1) : QString::fromStdString(label));
    }
    return names;
}

std::vector<QString> attribute_names(const CJovInputDoc* source, int count) {
    std::vector<QString> names;
    if (!source) return names;
    const auto* model = dynamic_cast<const CDrawDoc*>(source);
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
        std::string name;
        // make_identifier sees only the rest of the string, so the position it hands back is added
        // to at. Once it leaves npos the walk is over, and the remaining attributes get numbered
        // names, the third one "Attribute3".
        if (model && at != std::string::npos && at < model->attribute_names.size()) {
            std::size_t next = std::string::npos;
            name = make_identifier(std::string_view(model->attribute_names).substr(at), '\0', '\0', false, true, &next);
            at = next == std::string::npos ? next : at + next;
        }
        names.push_back(name.empty() ? QStringLiteral("Attribute%1").arg(i + 1) : QString::fromStdString(name));
    }
    return names;
}

// A percentage edit that keeps its text in range when it loses the focus.
class PercentEdit : public QLineEdit {
public:
    PercentEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {}

protected:
    // The text is put right before the base handler runs, because that one emits editingFinished
    // and its listeners should find the final text.
    void focusOutEvent(QFocusEvent* event) override {
        setText(clamp_percent_text(text()));
        QLineEdit::focusOutEvent(event);
    }
};

// An arrow takes no focus, so clicking it leaves the cursor in the edit and does not set off the
// clamping in PercentEdit; that is why Spin reads the typed text itself. Auto-repeat makes a held
// arrow send clicked repeatedly, one step each time.
QToolButton* spin_arrow(QWidget* parent, Qt::ArrowType type) {
    auto* b = new QToolButton(parent);
    b->setArrowType(type);
    b->setAutoRepeat(true);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// A length or offset text as a fraction: the number without '%' times 0.01.
double percent_fraction(QString text) {
    // "125%" becomes 1.25. No range is enforced here: Spin and accept each test for (0, 10]
    // themselves.
    text.remove(QLatin1Char('%'));
    return parse_filter_number(text) * 0.01;
}

}  // namespace

// Text in range keeps its digits as typed, so "12.50 %" becomes "12.50%". Unreadable text parses
// as 0 and ends as "1%", and "1500" ends as "1000%".
QString clamp_percent_text(const QString& text) {
    QString bare = text;
    bare.remove(QLatin1Char('%'));
    bare.remove(QLatin1Char(' '));
    bare.remove(QLatin1Char('\t'));
    const double v = parse_filter_number(bare);
    if (v <= 0.0)
        bare = QStringLiteral("1");
    else if (v > 1000.0)
        bare = QStringLiteral("1000");
    return bare + QLatin1Char('%');
}

double parse_filter_number(const QString& text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok ? v : 0.0;
}

CDecPolicyFilterDlg::CDecPolicyFilterDlg(CPolicyTreeDoc& doc, QWidget* parent)
    : fw::Dialog(parent, kPolicyFilterHelpTopic), doc_(doc) {
    setWindowTitle(tr("Format Policy Tree"));
    auto* layout = new QVBoxLayout(this);

    auto* show = new QGroupBox(tr("Show"), this);
    auto* show_layout = new QVBoxLayout(show);
    const struct {
        std::uint32_t bit;
        const char* caption;
    } rows[] = {
        {kPolicyHideNodeNames, "&Node names"},
        {kPolicyHideStateNames, "&State names"},
        {kPolicyHideBranchProbs, "Branch &probabilities"},
        {kPolicyHideJointProbs, "&Joint probabilities"},
        {kPolicyHideGetPays, "&Get/pay values"},
        {kPolicyHideObjectiveEvs, "&Objective function expected values"},
        {kPolicyHideAttributeEvs, "&Attribute expected values"},
    };
    // The boxes are ticked where the hide bit is clear. This loop has to finish before the first
    // ShowBox call below, since ShowBox looks the boxes up in shows_.
    for (const auto& r : rows) {
        auto* box = new QCheckBox(QString::fromLatin1(r.caption), show);
        box->setChecked((doc.display_options & r.bit) == 0);
        show_layout->addWidget(box);
        shows_.push_back({r.bit, box});
    }
    // Get/pay values are there to show only when the policy data holds them.
    ShowBox(kPolicyHideGetPays)->setEnabled(doc.tree.GetPaysRecorded());
    // Attribute values are there to show only when the run recorded them.
    if (doc.tree.VectorAttributes() == 0) {
        // accept skips disabled boxes, so clearing the tick here does not change the document's
        // hide bit.
        ShowBox(kPolicyHideAttributeEvs)->setChecked(false);
        ShowBox(kPolicyHideAttributeEvs)->setEnabled(false);
    }
    // The objective functions and attributes, each shown while its display flag is on.
    const PolicyTree& tree = doc.tree;
    const std::vector<std::uint32_t>& flags = tree.ItemFlags();
    // An item without an entry in the flags counts as not shown.
    auto flag_on = [&flags](int i) {
        return i >= 0 && static_cast<std::size_t>(i) < flags.size() && (flags[static_cast<std::size_t>(i)] & kPolicyItemShown);
    };
    objectives_label_ = new QLabel(tr("Objective functions:"), show);
    objectives_ = new QListWidget(show);
    objectives_->setSelectionMode(QAbstractItemView::MultiSelection);
    // One objective function leaves nothing to choose between, so the list stays empty, and
    // ObjectivesApply keeps it disabled by the same test.
    if (tree.ObjectiveFunctions() > 1) {
        const std::vector<QString> names = objective_names(doc.Model(), tree.ObjectiveFunctions());
        for (std::size_t i = 0; i < names.size(); ++i) {
            objectives_->addItem(names[i]);
            objectives_->item(static_cast<int>(i))->setSelected(flag_on(static_cast<int>(i)));
        }
    }
    attributes_label_ = new QLabel(tr("Attributes:"), show);
    attributes_ = new QListWidget(show);
    attributes_->setSelectionMode(QAbstractItemView::MultiSelection);
    if (tree.VectorAttributes() > 0) {
        const std::vector<QString> names = attribute_names(doc.Model(), tree.VectorAttributes());
        for (std::size_t j = 0; j < names.size(); ++j) {
            attributes_->addItem(names[j]);
            // The attributes' flags follow those of the vector objectives: with VectorObjectives()
            // at 2, the first attribute's flag has index 2.
            attributes_->item(static_cast<int>(j))->setSelected(flag_on(tree.VectorObjectives() + static_cast<int>(j)));
        }
    }
    show_layout->addWidget(objectives_label_);
    show_layout->addWidget(objectives_);
    show_layout->addWidget(attributes_label_);
    show_layout->addWidget(attributes_);
    for (std::uint32_t bit : {kPolicyHideObjectiveEvs, kPolicyHideAttributeEvs, kPolicyHideGetPays})
        connect(ShowBox(bit), &QCheckBox::toggled, this, [this] { OnShowValuesClicked(); });
    // The boxes were set before their signals were connected, so the lists get their first enabled
    // state from this direct call.
    OnShowValuesClicked();
    layout->addWidget(show);

    auto* form = new QFormLayout;
    // The arrows step these copies, not the document. They are fractions, 1.0 standing for 100%.
    length_value_ = doc.branch_length;
    offset_value_ = doc.branch_offset;
    length_ = new PercentEdit(percent_text(length_value_), this);
    offset_ = new PercentEdit(percent_text(offset_value_), this);
    length_up_ = spin_arrow(this, Qt::UpArrow);
    length_down_ = spin_arrow(this, Qt::DownArrow);
    offset_up_ = spin_arrow(this, Qt::UpArrow);
    offset_down_ = spin_arrow(this, Qt::DownArrow);
    auto spin_row = [this](QLineEdit* edit, QToolButton* up, QToolButton* down) {
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        row->addWidget(edit);
        row->addWidget(up);
        row->addWidget(down);
        return row;
    };
    // Each label names its edit, so that its mnemonic works and no "&" is drawn.
    auto labelled = [this](const QString& text, QLineEdit* edit) {
        auto* label = new QLabel(text, this);
        label->setBuddy(edit);
        return label;
    };
    form->addRow(labelled(tr("Branch &length:"), length_), spin_row(length_, length_up_, length_down_));
    form->addRow(labelled(tr("Branch o&ffset:"), offset_), spin_row(offset_, offset_up_, offset_down_));
    layout->addLayout(form);
    connect(length_up_, &QToolButton::clicked, this, [this] { Spin(length_, length_value_, true); });
    connect(length_down_, &QToolButton::clicked, this, [this] { Spin(length_, length_value_, false); });
    connect(offset_up_, &QToolButton::clicked, this, [this] { Spin(offset_, offset_value_, true); });
    connect(offset_down_, &QToolButton::clicked, this, [this] { Spin(offset_, offset_value_, false); });

    auto* filter = new QGroupBox(tr("Branch filter"), this);
    auto* grid = new QGridLayout(filter);
    by_probability_ = new QCheckBox(tr("Based on probabili&ties"), filter);
    by_value_ = new QCheckBox(tr("Based on &rolled-back objective function EVs"), filter);
    by_probability_->setChecked((doc.display_options & kPolicyProbabilityFilter) != 0);
    by_value_->setChecked((doc.display_options & kPolicyValueFilter) != 0);
    p_min_ = new QLineEdit(number_text(doc.probability_min), filter);
    p_max_ = new QLineEdit(number_text(doc.probability_max), filter);
    v_min_ = new QLineEdit(number_text(doc.value_min), filter);
    v_max_ = new QLineEdit(number_text(doc.value_max), filter);
    grid->addWidget(by_probability_, 0, 0, 1, 4);
    grid->addWidget(new QLabel(tr("Minimum:"), filter), 1, 0);
    grid->addWidget(p_min_, 1, 1);
    grid->addWidget(new QLabel(tr("Maximum:"), filter), 1, 2);
    grid->addWidget(p_max_, 1, 3);
    grid->addWidget(by_value_, 2, 0, 1, 4);
    grid->addWidget(new QLabel(tr("Minimum:"), filter), 3, 0);
    grid->addWidget(v_min_, 3, 1);
    grid->addWidget(new QLabel(tr("Maximum:"), filter), 3, 2);
    grid->addWidget(v_max_, 3, 3);
    layout->addWidget(filter);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(by_probability_, &QCheckBox::toggled, this, [this] { UpdateOkButton(); });
    connect(by_value_, &QCheckBox::toggled, this, [this] { UpdateOkButton(); });
    // textEdited comes from the user's typing only, unlike textChanged, so text set by code would
    // not switch a filter on.
    for (QLineEdit* e : {p_min_, p_max_})
        connect(e, &QLineEdit::textEdited, this, [this] { OnRangeChange(true); });
    for (QLineEdit* e : {v_min_, v_max_})
        connect(e, &QLineEdit::textEdited, this, [this] { OnRangeChange(false); });
    UpdateOkButton();
}

bool CDecPolicyFilterDlg::ObjectivesApply() const {
    return ShowBox(kPolicyHideObjectiveEvs)->isChecked() && doc_.tree.ObjectiveFunctions() > 1;
}

// The attribute list governs both the get/pay values and the attribute expected values, so either
// box is enough. With get/pay ticked and no attributes recorded this is true although the list is
// empty, which is why accept also tests count().
bool CDecPolicyFilterDlg::AttributesApply() const {
    return ShowBox(kPolicyHideGetPays)->isChecked() ||
           (doc_.tree.VectorAttributes() > 0 && ShowBox(kPolicyHideAttributeEvs)->isChecked());
}

void CDecPolicyFilterDlg::OnShowValuesClicked() {
    objectives_->setEnabled(ObjectivesApply());
    objectives_label_->setEnabled(ObjectivesApply());
    attributes_->setEnabled(AttributesApply());
    attributes_label_->setEnabled(AttributesApply());
}

// Null for a bit that has no row in the constructor's table. The callers here use the result
// without a test, so the rows for the bits they ask for must stay in that table.
QCheckBox* CDecPolicyFilterDlg::ShowBox(std::uint32_t hide_bit) const {
    for (const Show& s : shows_)
        if (s.bit == hide_bit) return s.box;
    return nullptr;
}

// Steps by one percentage point from the nearest whole percent: "12.4%" is 0.124, rounds to 12
// hundredths and goes up to "13%". Rounding rather than cutting matters because 0.29 times 100
// falls just short of 29. At a limit the method returns before touching the value or the text.
void CDecPolicyFilterDlg::Spin(QLineEdit* edit, double& value, bool up) {
    // A value typed since is where the step starts.
    const double typed = percent_fraction(edit->text());
    // Unreadable or out-of-range text is ignored, and the step starts from the last good value
    // instead.
    if (typed > 0.0 && typed <= 10.0) value = typed;
    // In whole hundredths, so that steps add up exactly.
    long hundredths = std::lround(value * 100.0);
    if (up && hundredths < 1000)
        ++hundredths;
    else if (!up && hundredths > 0)
        --hundredths;
    else
        return;
    value = static_cast<double>(hundredths) / 100.0;
    edit->setText(percent_text(value));
}

// A range is checked only while its filter is ticked, so leftover numbers of an unticked filter do
// not block OK. Empty or unreadable bounds take part as 0.
void CDecPolicyFilterDlg::UpdateOkButton() {
    const double pmin = parse_filter_number(p_min_->text());
    const double pmax = parse_filter_number(p_max_->text());
    const double vmin = parse_filter_number(v_min_->text());
    const double vmax = parse_filter_number(v_max_->text());
    bool ok = true;
    // Both bounds must lie in [0, 1] with the minimum strictly below the maximum: 0 to 1 passes,
    // 0.5 to 0.5 does not.
    if (by_probability_->isChecked() && (pmin >= pmax || pmin > 1.0 || pmax > 1.0 || pmin < 0.0 || pmax < 0.0))
        ok = false;
    // Values may be negative or of any size; only an empty or reversed range is refused.
    if (by_value_->isChecked() && vmax <= vmin) ok = false;
    ok_->setEnabled(ok);
}

// Typing a bound switches its filter on; two bounds of exactly 0 leave nothing to show.
void CDecPolicyFilterDlg::OnRangeChange(bool probability) {
    QLineEdit* low = probability ? p_min_ : v_min_;
    QLineEdit* high = probability ? p_max_ : v_max_;
    // With both bounds cleared there is no range to judge, so the filter's tick and the OK button
    // stay as they are.
    if (low->text().isEmpty() && high->text().isEmpty()) return;
    // Unreadable text counts as 0 here too, so "abc" with "0" also blocks OK, without ticking the
    // filter.
    if (parse_filter_number(low->text()) == 0.0 && parse_filter_number(high->text()) == 0.0) {
        ok_->setEnabled(false);
        return;
    }
    (probability ? by_probability_ : by_value_)->setChecked(true);
    // Ticking a box that was clear already runs this through its toggled signal, but a box already
    // ticked sends none, so the new bounds need this call.
    UpdateOkButton();
}

// Works in a fixed order: branch sizes, the filter with its trial, the show boxes, then the lists,
// which may override what the show boxes set. A refused filter undoes only the filter's own
// settings; the other choices are still stored.
void CDecPolicyFilterDlg::accept() {
    // A length or offset outside (0, 10] keeps the value the dialog started with.
    const double length = percent_fraction(length_->text());
    // Enter can reach this with the edit still focused and its text not yet clamped. "1500%" is
    // then 15 and is dropped, whereas leaving the edit first would have made it "1000%", which is
    // 10 and is stored.
    if (length > 0.0 && length <= 10.0) doc_.branch_length = length;
    const double offset = percent_fraction(offset_->text());
    if (offset > 0.0 && offset <= 10.0) doc_.branch_offset = offset;

    const std::uint32_t filters = kPolicyProbabilityFilter | kPolicyValueFilter;
    const std::uint32_t kept_bits = doc_.display_options & filters;
    // Saved together with kept_bits before the trial below overwrites them, so that a refused
    // filter can be put back whole.
    const double kept[4] = {doc_.probability_min, doc_.probability_max, doc_.value_min, doc_.value_max};
    std::uint32_t bits = 0;
    if (by_probability_->isChecked()) bits |= kPolicyProbabilityFilter;
    if (by_value_->isChecked()) bits |= kPolicyValueFilter;
    doc_.display_options = (doc_.display_options & ~filters) | bits;
    // The bounds are stored even when their filter is off, so the dialog offers them again next
    // time.
    doc_.probability_min = parse_filter_number(p_min_->text());
    doc_.probability_max = parse_filter_number(p_max_->text());
    doc_.value_min = parse_filter_number(v_min_->text());
    doc_.value_max = parse_filter_number(v_max_->text());
    // PassesFilter is handed only an index, so the new settings must already be in the document
    // when it is asked. If item 0 fails, the filter counts as hiding the whole tree. With no
    // filter ticked or an empty tree there is nothing to try.
    if (bits != 0 && !doc_.tree.Empty() && !doc_.PassesFilter(0)) {
        show_warning(kFilterHidesEverything);
        doc_.display_options = (doc_.display_options & ~filters) | kept_bits;
        doc_.probability_min = kept[0];
        doc_.probability_max = kept[1];
        doc_.value_min = kept[2];
        doc_.value_max = kept[3];
        by_probability_->setChecked((kept_bits & kPolicyProbabilityFilter) != 0);
        by_value_->setChecked((kept_bits & kPolicyValueFilter) != 0);
    }
    for (const Show& s : shows_) {
        // A disabled box stands for values the tree does not hold, and its hide bit keeps the
        // document's setting.
        if (!s.box->isEnabled()) continue;
        if (s.box->isChecked())
            doc_.display_options &= ~s.bit;
        else
            doc_.display_options |= s.bit;
    }
    // The lists set the items' display flags; a list with nothing selected hides its values.
    std::vector<std::uint32_t>& flags = doc_.tree.ItemFlags();
    // Changes the tree's own flags through the reference; an index without an entry is ignored
    // instead of growing the vector.
    auto set_flag = [&flags](int i, bool on) {
        if (i < 0 || static_cast<std::size_t>(i) >= flags.size()) return;
        std::uint32_t& f = flags[static_cast<std::size_t>(i)];
        f = on ? f | kPolicyItemShown : f & ~kPolicyItemShown;
    };
    // Becomes true once an applicable list has a selected item. Otherwise the model keeps the
    // column flags it had, so an empty selection is not carried over to its next tree.
    bool chosen = false;
    if (ObjectivesApply() && objectives_->count() > 0) {
        bool any = false;
        for (int i = 0; i < objectives_->count(); ++i) {
            set_flag(i, objectives_->item(i)->isSelected());
            any = any || objectives_->item(i)->isSelected();
        }
        // Has the last word over the loop above: a ticked box with nothing selected in its list
        // still ends with the hide bit set.
        if (any)
            doc_.display_options &= ~kPolicyHideObjectiveEvs;
        else
            doc_.display_options |= kPolicyHideObjectiveEvs;
        chosen = chosen || any;
    }
    // Only a filled list speaks for the attributes: without recorded attribute values the
    // get/pay values keep their flags.
    if (AttributesApply() && attributes_->count() > 0) {
        bool any = false;
        for (int j = 0; j < attributes_->count(); ++j) {
            set_flag(doc_.tree.VectorObjectives() + j, attributes_->item(j)->isSelected());
            any = any || attributes_->item(j)->isSelected();
        }
        // The two bits move together here: one selected attribute clears both, and an empty
        // selection sets both, whichever of the two boxes was ticked.
        const std::uint32_t bits = kPolicyHideGetPays | kPolicyHideAttributeEvs;
        if (any)
            doc_.display_options &= ~bits;
        else
            doc_.display_options |= bits;
        chosen = chosen || any;
    }
    // A drawn model keeps the choice for its next policy tree.
    if (chosen)
        if (auto* model = dynamic_cast<CDrawDoc*>(doc_.Model())) model->policy_column_flags = flags;
    fw::Dialog::accept();
}

}  // namespace jov
