/*
 * Lets the user edit the two links of a node, the calculation link and the initialization link,
 * and writes them to the model. The constructor loads the node's links into text members and into
 * two fields of the property sheet, the metric flag and the initialization kind, which live on the
 * sheet and not on the page. A click handler then reads the controls into the members, changes the
 * members, writes them back and lets UpdateControls work out what is enabled, visible and
 * explained. Leaving the page runs the checks in OnKillActive, which then calls OnOK to change the
 * node and the use counts of its link sources.
 */
#include "nodedef/ui/node_links_page.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>

#include "core/errors.h"
#include "core/text_utilities.h"
#include "links/database_links.h"
#include "links/link_sources.h"
#include "links/link_utilities.h"
#include "links/ui/link_dialogs.h"
#include "links/ui/range_names_dialog.h"
#include "model/draw_doc.h"
#include "model/records.h"
#include "spreadsheet/link/sheet_link_channels.h"
#include "workspace/database_settings.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// The two short helpers convert between UTF-8 std::string, in which the page keeps its texts, and
// the QString of the controls.
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

constexpr char kProgramName[] = "the Jov Calculation program";
constexpr char kNotApplicableText[] = "N/A";

// The sizes are compared first, because std::equal takes its length from a and would read past the
// end of a shorter b. The casts matter too: std::tolower is undefined for a negative char.
bool same_no_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The file names (and extensions) of two paths are the same, case ignored; folders do not count.
bool same_file(const std::string& a, const std::string& b) {
    // Backslashes become slashes first, so that filename() also splits Windows paths where '\' is
    // no separator. "C:\a\Plan.xlsx" and "b/plan.XLSX" thus count as the same file.
    const auto name = [](std::string p) {
        std::replace(p.begin(), p.end(), '\\', '/');
        return std::filesystem::path(p).filename().string();
    };
    // An empty path matches nothing, not even another empty one, so two blank workbook boxes are
    // not taken for a shared workbook.
    return !a.empty() && !b.empty() && same_no_case(name(a), name(b));
}

// Looks at the characters alone: digits and minus signs pass. Empty text passes as well, since it
// has no character to reject, and that is how an ID is left as not applicable.
bool valid_id(const std::string& text) {
    return text.find_first_not_of("0123456789-") == std::string::npos;
}

// Removes spaces inside the text as well as around it, so "1 2" becomes "12". Tabs stay and are
// then refused by valid_id.
std::string without_blanks(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

// An ID that is not applicable is shown as an empty box. OnOK goes the other way and stores
// kLinkIdNotApplicableText for an empty box.
std::string shown_id(const std::string& field) { return field == kNotApplicableText ? std::string() : field; }

}  // namespace

// The order of the tests decides the text: a local node first, then an Excel macro, then metric,
// and driver for what is left. A macro node that is also metric therefore gets the macro text.
std::string node_link_type_text(int calc_kind, bool metric, bool macro) {
    const char* target = calc_kind == kCalcLinkLotus ? "Lotus 1-2-3" : calc_kind == kCalcLinkProgram ? kProgramName
                                                                                                       : "Excel";
    if (calc_kind == kCalcLinkNone) return "This is a Jov local node.";
    if (calc_kind == kCalcLinkExcel && macro)
        return std::string("This is a macro node. The macro specified in the node's data will be run by ") + target +
               " every time a value is requested from " + target +
               ". The macro is run prior to Jov retrieving the value.";
    if (metric) return std::string("This is a metric node. Its value will be recalculated by ") + target +
                       " throughout the run.";
    return std::string("This is a driver node. Its value will be sent to ") + target +
           " each time it changes during the run.";
}

// Splits the clipboard data at its NUL characters into application, document and item, as in
// "EXCEL", "C:\Plan.xlsx", "Sheet1!$A$1". Bad input is reported through raise_error_text and not
// by returning false, so the caller has to catch. The range is assigned last, after the checks
// have passed.
bool read_clipboard_spreadsheet_link(const std::string& data, std::string& workbook, std::string& range) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // With start equal to the size, which happens when the data ends in a NUL, substr still gives
    // an empty field and does not throw. Text after the third field is ignored, and the line after
    // the loop fills up missing fields so that the indexes 0 to 2 exist.
    while (start <= data.size() && fields.size() < 3) {
        const std::size_t end = data.find('\0', start);
        fields.push_back(data.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    while (fields.size() < 3) fields.emplace_back();
    const std::string application = fields[0];
    if (!same_no_case(application, "soffice") && !same_no_case(application, "EXCEL")) raise_error_text("Invalid Excel link");
    if (fields[2].empty()) raise_error_text("Invalid Excel link");
    workbook = fields[1];
    // A document given as a file URL is turned into a local path, which also undoes its percent
    // escapes. A plain path is kept as it is.
    if (workbook.rfind("file://", 0) == 0) workbook = QUrl(q(workbook)).toLocalFile().toStdString();
    // The spreadsheet program names a range "Sheet.A1:B2" (or "Sheet!A1:B2"): sheet, '!', cells.
    std::string item = fields[2];
    // The marks of absolute references go, so "$Sheet1.$A$1" becomes "Sheet1.A1". An item made of
    // '$' alone is empty after this, hence the second test for empty.
    item.erase(std::remove(item.begin(), item.end(), '$'), item.end());
    if (item.empty()) raise_error_text("Invalid Excel link");
    std::size_t bang = item.find('!');
    if (bang == std::string::npos) {
        // The last dot is the separator, so a sheet name may itself hold dots: "My.Sheet.A1"
        // splits into "My.Sheet" and "A1".
        bang = item.rfind('.');
        const std::size_t colon = item.find(':');
        // When the second corner names its sheet too, the last dot lies behind the colon. In
        // "Sheet1.A1:Sheet1.B2" the dots are at 6 and 16 and the colon at 9, so the search goes
        // back from 9 and finds 6.
        if (colon != std::string::npos && bang != std::string::npos && bang > colon) bang = item.rfind('.', colon);
    }
    // Without a separator the item is used whole, as with a range name. Otherwise the cells are
    // passed first and the sheet second.
    range = bang == std::string::npos ? item : join_sheet_and_cell(item.substr(bang + 1), item.substr(0, bang));
    return true;
}

// Builds and connects the controls before it loads the node's links, because the closing
// WriteControls and UpdateControls work on finished controls. The node is only read here; changes
// to it wait for OnOK.
CNodeLinks::CNodeLinks(CNodeInfoPropertySheet* sheet, CDrawDoc* doc, ModelNode* node, NodeSheetHost& sheet_host)
    : CNodePage(QStringLiteral("Links"), sheet, doc, node), sheet_host_(sheet_host), host_(sheet_host.Links()) {
    SetHelpTopic(kNodeLinksHelp);
    auto* top = new QVBoxLayout(this);

    auto* calc = new QGroupBox(QStringLiteral("Calculation Link"), this);
    auto* cg = new QGridLayout(calc);
    calc_group_ = new QButtonGroup(this);
    // The index of a text is also the id of its button. The connections below and ReadControls
    // take these ids as kCalcLink values, so the order of the texts has to follow those constants.
    const char* calc_texts[] = {"None (&local)", "Jov &Program", "Microsoft E&xcel"};
    for (int k = 0; k < 3; ++k) {
        auto* b = new QRadioButton(QString::fromLatin1(calc_texts[k]), calc);
        calc_group_->addButton(b, k);
        cg->addWidget(b, 0, k);
    }
    cell_label_ = new QLabel(QStringLiteral("&Sheet/Cell:"), calc);
    cell_ = new QLineEdit(calc);
    cell_label_->setBuddy(cell_);
    pick_ = new QPushButton(QStringLiteral("&v"), calc);
    cg->addWidget(cell_label_, 1, 0);
    cg->addWidget(cell_, 1, 1);
    cg->addWidget(pick_, 1, 2);
    auto* wl = new QLabel(QStringLiteral("&Workbook:"), calc);
    workbook_ = new QLineEdit(calc);
    wl->setBuddy(workbook_);
    browse_ = new QPushButton(QStringLiteral("&Browse..."), calc);
    cg->addWidget(wl, 2, 0);
    cg->addWidget(workbook_, 2, 1);
    cg->addWidget(browse_, 2, 2);
    paste_ = new QPushButton(QStringLiteral("Pas&te Link"), calc);
    range_names_ = new QPushButton(QStringLiteral("&Range Names..."), calc);
    go_to_ = new QPushButton(QStringLiteral("&Go to Range"), calc);
    cg->addWidget(paste_, 3, 0);
    cg->addWidget(range_names_, 3, 1);
    cg->addWidget(go_to_, 3, 2);
    link_type_ = new QLabel(calc);
    link_type_->setWordWrap(true);
    cg->addWidget(link_type_, 4, 0, 1, 3);
    top->addWidget(calc);

    auto* init = new QGroupBox(QStringLiteral("Initialization Link"), this);
    auto* ig = new QGridLayout(init);
    init_group_ = new QButtonGroup(this);
    // As above, the position is the id, here a kInitLink value: 0 for none, 1 for Excel and 2 for
    // a database.
    const char* init_texts[] = {"&None (local or Jov program)", "Microso&ft Excel", "Databas&e"};
    for (int k = 0; k < 3; ++k) {
        auto* b = new QRadioButton(QString::fromLatin1(init_texts[k]), init);
        init_group_->addButton(b, k);
        ig->addWidget(b, 0, k);
    }
    same_ = new QCheckBox(QStringLiteral("Same &as calc links workbook"), init);
    ig->addWidget(same_, 1, 0, 1, 3);
    init_workbook_label_ = new QLabel(QStringLiteral("Workboo&k: "), init);
    init_workbook_ = new QLineEdit(init);
    init_workbook_label_->setBuddy(init_workbook_);
    init_browse_ = new QPushButton(QStringLiteral("Br&owse..."), init);
    ig->addWidget(init_workbook_label_, 2, 0);
    ig->addWidget(init_workbook_, 2, 1);
    ig->addWidget(init_browse_, 2, 2);
    model_id_label_ = new QLabel(QStringLiteral("Model ID:"), init);
    model_id_ = new QLineEdit(init);
    project_id_label_ = new QLabel(QStringLiteral("Project ID:"), init);
    project_id_ = new QLineEdit(init);
    ig->addWidget(model_id_label_, 3, 0);
    ig->addWidget(model_id_, 3, 1);
    ig->addWidget(project_id_label_, 4, 0);
    ig->addWidget(project_id_, 4, 1);
    row_choice_ = new QLabel(init);
    row_choice_->setWordWrap(true);
    ig->addWidget(row_choice_, 7, 0, 1, 3);
    init_info_ = new QLabel(init);
    init_help_ = new QLabel(init);
    init_help_->setWordWrap(true);
    ig->addWidget(init_info_, 5, 0, 1, 3);
    ig->addWidget(init_help_, 6, 0, 1, 3);
    top->addWidget(init);
    manage_ = new QPushButton(QStringLiteral("Go to &Manage Links"), this);
    top->addWidget(manage_, 0, Qt::AlignLeft);

    // The signal clicked comes from the user and not from setChecked, so WriteControls can set the
    // buttons without running these handlers.
    connect(calc_group_->button(kCalcLinkNone), &QRadioButton::clicked, this, &CNodeLinks::OnCalcNone);
    connect(calc_group_->button(kCalcLinkProgram), &QRadioButton::clicked, this, &CNodeLinks::OnCalcProgram);
    connect(calc_group_->button(kCalcLinkExcel), &QRadioButton::clicked, this, &CNodeLinks::OnCalcExcel);
    connect(init_group_->button(kInitLinkNone), &QRadioButton::clicked, this, &CNodeLinks::OnInitNone);
    connect(init_group_->button(kInitLinkExcel), &QRadioButton::clicked, this, &CNodeLinks::OnInitExcel);
    connect(init_group_->button(kInitLinkDatabase), &QRadioButton::clicked, this, &CNodeLinks::OnInitDatabase);
    connect(browse_, &QPushButton::clicked, this, &CNodeLinks::OnBrowse);
    connect(paste_, &QPushButton::clicked, this, &CNodeLinks::OnPasteLink);
    connect(go_to_, &QPushButton::clicked, this, &CNodeLinks::OnGoToRange);
    connect(range_names_, &QPushButton::clicked, this, &CNodeLinks::OnRangeNames);
    connect(init_browse_, &QPushButton::clicked, this, &CNodeLinks::OnInitBrowse);
    connect(same_, &QCheckBox::clicked, this, &CNodeLinks::OnSameAsCalc);
    connect(manage_, &QPushButton::clicked, this, &CNodeLinks::OnGoToManageLinks);
    // The signal textEdited, unlike textChanged, is not sent by setText. UpdateControls ends by
    // setting these boxes, and with textChanged it could call itself again.
    connect(cell_, &QLineEdit::textEdited, this, [this] { UpdateControls(); });
    connect(workbook_, &QLineEdit::textEdited, this, [this] { UpdateControls(); });
    // "&v": a value of the model's programs in place of the whole text.
    connect(pick_, &QPushButton::clicked, this, [this] {
        cell_->selectAll();
        sheet_host_.Pick(*m_pDoc, cell_, false, std::string(), false);
        UpdateControls();
    });

    // Opening: the node's links as they are.
    CDrawDoc& model = *m_pDoc;
    ModelNode& n = *m_pNode;
    embedded = model.workspace && model.workspace->embedded ? 1 : 0;
    if (host_) dataSourceText = host_->DataSourceName();
    const bool value = n.kind == kValueNode;
    // A value node counts as metric if it has a spreadsheet calculation link and no data, or if it
    // is flagged as a program metric. Other kinds of node are not metric, whatever their flags.
    SetMetric(value && (((n.flags & (NODE_SPREADSHEET_CALC_LINK | NODE_LOTUS_CALC_LINK)) && !n.HasData()) ||
                        (n.flags & NODE_PROGRAM_METRIC)));
    // If several flags were set, the first match would win: Excel, then 1-2-3, then the program.
    if (n.flags & NODE_SPREADSHEET_CALC_LINK)
        calcKind = kCalcLinkExcel;
    else if (n.flags & NODE_LOTUS_CALC_LINK)
        calcKind = kCalcLinkLotus;
    else if (n.flags & (NODE_PROGRAM_DRIVER | NODE_PROGRAM_METRIC))
        calcKind = kCalcLinkProgram;
    else
        calcKind = kCalcLinkNone;
    // The text of the cell box has two homes: the definition for a spreadsheet link and
    // portfolio_name for a program link. OnOK stores it in the same two places.
    if ((calcKind == kCalcLinkExcel || calcKind == kCalcLinkLotus) && n.definition) {
        cellText = n.definition;
        workbookText = link_source_name(model, n.definition_source, true);
    } else if (calcKind == kCalcLinkProgram && n.portfolio_name) {
        cellText = n.portfolio_name;
    }
    // A reference, so the assignments below set the sheet's own field and not a copy.
    int& init_kind = m_pSheet->m_nInitLinkKind;
    if (!n.link_source) {
        init_kind = kInitLinkNone;
    } else if (n.link_source->flags & LINK_SOURCE_DATABASE) {
        init_kind = kInitLinkDatabase;
        const std::string name = n.link_source->name ? n.link_source->name : "";
        // OnOK builds the name of a database source as data source, model ID and project ID joined
        // by '|'; the middle and last fields are therefore the two IDs.
        modelIdText = shown_id(link_text_middle_field(model, name, true));
        projectIdText = shown_id(link_text_last_field(model, name, true));
    } else {
        init_kind = kInitLinkExcel;
    }
    // The box is ticked when both links point to the same source record, not merely to equal
    // names. Otherwise the initialization workbook is shown by name in its own box.
    if (calcKind == kCalcLinkExcel && init_kind == kInitLinkExcel && n.link_source == n.definition_source)
        sameAsCalc = 1;
    else if (init_kind == kInitLinkExcel)
        initWorkbookText = link_source_name(model, n.link_source, true);
    // Writing has to come first: UpdateControls starts by reading the controls, and the boxes,
    // still empty, would wipe out the texts just loaded.
    WriteControls();
    UpdateControls();
}

// A kind without a button, such as a 1-2-3 link, gives null here.
QRadioButton* CNodeLinks::CalcButton(int kind) const { return qobject_cast<QRadioButton*>(calc_group_->button(kind)); }
QRadioButton* CNodeLinks::InitButton(int kind) const { return qobject_cast<QRadioButton*>(init_group_->button(kind)); }

bool CNodeLinks::Metric() const { return m_pSheet->m_bMetric != 0; }
void CNodeLinks::SetMetric(bool metric) { m_pSheet->m_bMetric = metric ? 1 : 0; }

// The workbook offered as a default when an Excel link is chosen. It is empty while the model has
// no current spreadsheet source.
std::string CNodeLinks::CurrentSpreadsheetName() const {
    const LinkSource* current = m_pDoc->current_spreadsheet_source;
    return current ? link_source_name(*m_pDoc, current, true) : std::string();
}

// Copies the controls into the members and the sheet's initialization kind. It does nothing while
// WriteControls is at work, since half of the controls would still hold old values.
void CNodeLinks::ReadControls() {
    if (writing_) return;
    const int checked = calc_group_->checkedId();
    // checkedId is -1 when no button is checked. Keeping calcKind in that case is what lets a
    // 1-2-3 link survive a read.
    if (checked >= 0) calcKind = checked;
    cellText = s(cell_->text());
    workbookText = s(workbook_->text());
    sameAsCalc = same_->isChecked();
    const int init_checked = init_group_->checkedId();
    if (init_checked >= 0) m_pSheet->m_nInitLinkKind = init_checked;
    initWorkbookText = s(init_workbook_->text());
    modelIdText = s(model_id_->text());
    projectIdText = s(project_id_->text());
}

// Copies the members into the controls, the reverse of ReadControls. A handler that has changed a
// member calls this before UpdateControls, or the read there would bring back the old value.
void CNodeLinks::WriteControls() {
    writing_ = true;
    // A 1-2-3 link has no button: none of the group is checked.
    calc_group_->setExclusive(false);
    // An exclusive group refuses to uncheck its checked button, so exclusivity is off while the
    // three are set and is restored afterwards.
    for (int k = 0; k < 3; ++k) calc_group_->button(k)->setChecked(k == calcKind);
    calc_group_->setExclusive(true);
    init_group_->setExclusive(false);
    for (int k = 0; k < 3; ++k) init_group_->button(k)->setChecked(k == m_pSheet->m_nInitLinkKind);
    init_group_->setExclusive(true);
    cell_->setText(q(cellText));
    workbook_->setText(q(workbookText));
    init_info_->setText(q(initInfoText));
    link_type_->setText(q(linkTypeText));
    cell_label_->setText(q(cellLabel.empty() ? "&Sheet/Cell:" : cellLabel));
    init_help_->setText(q(initHelpText));
    same_->setChecked(sameAsCalc);
    init_workbook_->setText(q(initWorkbookText));
    model_id_->setText(q(modelIdText));
    project_id_->setText(q(projectIdText));
    writing_ = false;
}

// Reads the controls, derives from them what is enabled, visible and explained, and writes
// everything back, so it can be called after any edit. The texts worked out near the end reach the
// labels through the final WriteControls.
void CNodeLinks::UpdateControls() {
    ReadControls();
    // A test for the start of the text, with case respected. A macro node has no range to paste,
    // browse or jump to, and its initialization choices for Excel and databases are disabled as
    // well.
    const bool macro = cellText.rfind("XLMACRO.", 0) == 0;
    const bool metric = Metric();
    const bool constant = (m_pNode->flags & kNodeConstant) != 0;
    const bool instances = m_pNode->instance_count > 0;
    const int init_kind = m_pSheet->m_nInitLinkKind;
    // A 1-2-3 link shares the workbook, range name and go-to controls with Excel. Pasting and the
    // "same workbook" box are tied to kCalcLinkExcel alone.
    const bool excel_kind = calcKind == kCalcLinkExcel || calcKind == kCalcLinkLotus;
    cell_->setEnabled(calcKind != kCalcLinkNone);
    paste_->setEnabled(calcKind == kCalcLinkExcel && !macro);
    range_names_->setEnabled(excel_kind && !workbookText.empty() && !macro);
    go_to_->setEnabled(excel_kind && !cellText.empty() && !workbookText.empty() && !macro);
    pick_->setEnabled(calcKind == kCalcLinkProgram);
    CalcButton(kCalcLinkProgram)->setEnabled(!constant);
    CalcButton(kCalcLinkExcel)->setEnabled(!constant);
    // In an embedded workspace the calculation workbook cannot be changed here; OnPasteLink keeps
    // to the same rule by refusing links from other files.
    workbook_->setEnabled(!embedded && excel_kind);
    browse_->setEnabled(!embedded && excel_kind);
    const bool excel_init = init_kind == kInitLinkExcel;
    for (QWidget* w : std::initializer_list<QWidget*>{init_browse_, init_workbook_, same_, init_workbook_label_})
        w->setVisible(excel_init);
    // The workbook's own box and its button are of use only while "same as calc" is off, since
    // with it on the name comes from the calculation link.
    init_browse_->setEnabled(!metric && init_kind != kInitLinkNone && !sameAsCalc && !macro);
    init_workbook_->setEnabled(!metric && init_kind != kInitLinkNone && !sameAsCalc && !macro);
    same_->setEnabled(!embedded && !metric && init_kind != kInitLinkNone && calcKind == kCalcLinkExcel && !macro);
    InitButton(kInitLinkExcel)->setEnabled(!metric && !instances && !constant && !macro);
    InitButton(kInitLinkDatabase)->setEnabled(!metric && !instances && !constant && !macro);
    // Unlike the other two, None stays enabled for constant nodes and nodes with instances, so
    // that an existing link can still be removed.
    InitButton(kInitLinkNone)->setEnabled(!metric);
    for (QWidget* w : std::initializer_list<QWidget*>{model_id_label_, model_id_, project_id_label_, project_id_, row_choice_})
        w->setVisible(init_kind == kInitLinkDatabase);
    if (init_kind == kInitLinkDatabase) {
        const auto& settings = workspace_services.portfolio.database_info;
        // The settings callback is tested before it is called, because a model may have no
        // workspace and the service may not be installed. Without settings the label is left
        // empty.
        const DatabaseInfo* info = m_pDoc->workspace && settings ? settings(*m_pDoc->workspace) : nullptr;
        row_choice_->setText(info ? q(database_row_choice_text(*info)) : QString());
    }
    initInfoText = metric ? "Metric nodes are calculated not initialized." : "";
    cellLabel = calcKind == kCalcLinkProgram ? "V&alue:" : "&Sheet/Cell:";
    initHelpText =
        "These links are for connecting to a spreadsheet, database or program that contains data (values and/or "
        "probabilities) which will be used in the Data tab to initialize nodes. These links are refreshed once at "
        "the start of each run.";
    linkTypeText = node_link_type_text(calcKind, metric, macro);
    WriteControls();
}

// Clearing applied lets the next OnOK store the page again, and shown_ stays set from the first
// visit on. A page that was never opened is thus left out by OnOK.
void CNodeLinks::OnSetActive() {
    shown_ = true;
    applied = 0;
    UpdateControls();
}

// If the initialization link shared the calculation workbook, its name is handed over before it is
// cleared. With "plan.xlsx" and the box ticked, initWorkbookText becomes "plan.xlsx" and
// workbookText empty, so the initialization link keeps its file.
void CNodeLinks::OnCalcNone() {
    ReadControls();
    if (sameAsCalc) initWorkbookText = workbookText;
    sameAsCalc = 0;
    workbookText.clear();
    cellText.clear();
    WriteControls();
    UpdateControls();
}

// Hands over a shared workbook as OnCalcNone does, but leaves the cell text in place. The role
// follows from the data: a value node without data becomes metric, other nodes become drivers.
void CNodeLinks::OnCalcProgram() {
    ReadControls();
    if (sameAsCalc) {
        initWorkbookText = workbookText;
        sameAsCalc = 0;
    }
    workbookText.clear();
    SetMetric(m_pNode->kind == kValueNode && !m_pNode->HasData());
    WriteControls();
    UpdateControls();
}

void CNodeLinks::OnCalcExcel() {
    ReadControls();
    SetMetric(m_pNode->kind == kValueNode && !m_pNode->HasData());
    // The current spreadsheet is a default for an empty box and does not replace a workbook
    // already entered.
    if (workbookText.empty()) workbookText = CurrentSpreadsheetName();
    WriteControls();
    UpdateControls();
}

void CNodeLinks::OnBrowse() {
    ReadControls();
    if (calcKind != kCalcLinkExcel) return;
    const CJovDoc* ws = m_pDoc->workspace;
    // The path goes both ways: resolved, it tells the dialog the present file, and the dialog puts
    // the chosen file in it. What is stored is relative to the workspace's path, and a cancelled
    // dialog changes nothing.
    std::string path = ws ? ws->ResolveLinkedPath(workbookText) : workbookText;
    if (!choose_spreadsheet_file(path, this)) return;
    workbookText = make_relative_path(path, ws ? ws->pathName : std::string());
    WriteControls();
    UpdateControls();
}

// Takes the sheet and cells from a link on the clipboard, and the workbook only if it differs from
// the one shown. Up to the last check nothing on the page changes, so a refused link leaves it as
// it was.
void CNodeLinks::OnPasteLink() {
    ReadControls();
    std::string data;
    if (const QMimeData* mime = QApplication::clipboard()->mimeData())
        for (const QString& format : mime->formats())
            if (format.contains(QLatin1String("link"), Qt::CaseInsensitive)) {
                // Takes the first format with "link" in its name, in any case. toStdString keeps
                // the NULs inside the data, which read_clipboard_spreadsheet_link needs to tell
                // the fields apart.
                data = mime->data(format).toStdString();
                break;
            }
    if (data.empty()) {
        show_warning(
            "There is no link on the clipboard. To use Paste Link, switch to Excel,\ncopy the desired range, then return to Jov and press Paste Link.");
        return;
    }
    std::string workbook, range;
    try {
        read_clipboard_spreadsheet_link(data, workbook, range);
    } catch (const JovError&) {
        return;  // shown when raised; the page stays as it was
    }
    const CJovDoc* ws = m_pDoc->workspace;
    if (embedded && ws && !same_no_case(workbook, ws->pathName)) {
        show_warning("You may only paste links from the Excel file in which this workspace is embedded.");
        return;
    }
    cellText = range;
    const std::string relative = make_relative_path(workbook, ws ? ws->pathName : std::string());
    const std::string resolved = ws ? ws->ResolveLinkedPath(workbookText) : workbookText;
    // The workbook box is left alone if its text, as written or resolved, already names the pasted
    // file. This keeps the user's own way of writing the path.
    if (!same_no_case(workbookText, relative) && !same_no_case(resolved, workbook)) workbookText = relative;
    WriteControls();
    UpdateControls();
}

void CNodeLinks::OnGoToRange() {
    ReadControls();
    if (cellText.empty() || workbookText.empty()) return;
    const CJovDoc* ws = m_pDoc->workspace;
    // The box may hold a relative path, so it is resolved against the workspace before the
    // spreadsheet is asked to show the range.
    sheet_activate_range(ws ? ws->ResolveLinkedPath(workbookText) : workbookText, cellText);
}

void CNodeLinks::OnRangeNames() {
    ReadControls();
    if (calcKind != kCalcLinkExcel) return;
    // The number of values the range has to supply: the cell count for a value node with
    // dimensions, otherwise 1, and never less than 1.
    int count = 1;
    if (m_pNode->kind == kValueNode && m_pNode->dimensions > 0) count = std::max(m_pNode->CountCells(), 1);
    const bool metric_role = m_pNode->kind == kValueNode && Metric();
    CCellNamesDlg names(workbookText, count, metric_role ? kNodeRoleMetric : kNodeRoleDriver, RANGE_NAMES_SELECT,
                        kCellNamesCalcLinks, this);
    names.selectedName = cellText;
    names.showLinked = cellText.empty() ? 0 : 1;
    names.model = m_pDoc;
    names.node = m_pNode;
    if (names.exec() == QDialog::Accepted) {
        std::string chosen = names.selectedName;
        // A bare name gets the sheet from its location, and the quotes are then dropped. With the
        // name "Costs" at "'Sheet 1'!A1:A3" the result is "Sheet 1!Costs". A name that already has
        // a '!' is taken unchanged.
        if (chosen.find('!') == std::string::npos) {
            const std::size_t bang = names.selectedLocation.find('!');
            if (bang != std::string::npos) chosen = names.selectedLocation.substr(0, bang + 1) + chosen;
            chosen.erase(std::remove(chosen.begin(), chosen.end(), '\''), chosen.end());
        }
        cellText = chosen;
        WriteControls();
    }
    // Runs after a cancel too. After an accepted choice it relies on the WriteControls above,
    // since it reads the cell box again.
    UpdateControls();
}

void CNodeLinks::OnInitNone() {
    ReadControls();
    sameAsCalc = 0;
    initWorkbookText.clear();
    WriteControls();
    UpdateControls();
}

// Beside an Excel calculation link the shared workbook is the default choice; otherwise the
// model's current spreadsheet is offered.
void CNodeLinks::OnInitExcel() {
    ReadControls();
    if (calcKind == kCalcLinkExcel)
        sameAsCalc = 1;
    else
        initWorkbookText = CurrentSpreadsheetName();
    WriteControls();
    UpdateControls();
}

// A database link needs a data source, so the settings are opened if there is none yet. If it is
// still missing, the choice goes back to the link stored on the node, which need not be the button
// that was checked before the click.
void CNodeLinks::OnInitDatabase() {
    ReadControls();
    if (dataSourceText.empty()) {
        if (host_ && host_->EditDatabaseSettings()) {
            dataSourceText = host_->DataSourceName();
        }
        if (dataSourceText.empty()) {
            show_warning("You must specify a data source before linking nodes to a database.");
            m_pSheet->m_nInitLinkKind = m_pNode->link_source
                                            ? ((m_pNode->link_source->flags & LINK_SOURCE_DATABASE) ? 2 : 1)
                                            : 0;
            WriteControls();
            UpdateControls();
            return;
        }
    }
    // The IDs of the model's current database source replace those in the boxes, so several nodes
    // can be linked to one project without typing. Without such a source the boxes keep their
    // text.
    if (const LinkSource* current = m_pDoc->current_database_source) {
        const std::string name = current->name ? current->name : "";
        modelIdText = shown_id(link_text_middle_field(*m_pDoc, name, true));
        projectIdText = shown_id(link_text_last_field(*m_pDoc, name, true));
    }
    WriteControls();
    UpdateControls();
}

// Ends without UpdateControls, because no enabled state or label depends on the initialization
// workbook's name.
void CNodeLinks::OnInitBrowse() {
    ReadControls();
    if (m_pSheet->m_nInitLinkKind != kInitLinkExcel) return;
    const CJovDoc* ws = m_pDoc->workspace;
    std::string path = ws ? ws->ResolveLinkedPath(initWorkbookText) : initWorkbookText;
    if (!choose_spreadsheet_file(path, this)) return;
    initWorkbookText = make_relative_path(path, ws ? ws->pathName : std::string());
    WriteControls();
}

void CNodeLinks::OnSameAsCalc() {
    // Called first to read the new state of the box and to enable or disable the workbook controls
    // by it.
    UpdateControls();
    const LinkSource* current = m_pDoc->current_spreadsheet_source;
    // When the box is cleared, the current spreadsheet is offered as a separate workbook, but not
    // if it is the calculation workbook again. In that case the box stays empty for the user to
    // fill in.
    if (sameAsCalc || !current)
        initWorkbookText.clear();
    else if (link_source_matches(*m_pDoc, current, workbookText))
        initWorkbookText.clear();
    else
        initWorkbookText = link_source_name(*m_pDoc, current, true);
    WriteControls();
}

// The field is set before the sheet closes, so that it is in place when the dialog ends: 1 goes
// with accepting the changes, 2 with dropping them. Cancel leaves the sheet open.
void CNodeLinks::OnGoToManageLinks() {
    const int answer = ask_yes_no_cancel("Apply changes?");
    if (answer == IDYES) {
        m_pSheet->m_nGoToLinks = 1;
        m_pSheet->accept();
    } else if (answer == IDNO) {
        m_pSheet->m_nGoToLinks = 2;
        m_pSheet->reject();
    }
}

// Checks the entries and stores them; false means that a warning was shown and nothing was
// applied. Since OnOK is called from here, leaving the page already changes the node, before the
// sheet itself is closed.
bool CNodeLinks::OnKillActive() {
    ReadControls();
    const int init_kind = m_pSheet->m_nInitLinkKind;
    if ((calcKind == kCalcLinkExcel || calcKind == kCalcLinkLotus) && (workbookText.empty() || cellText.empty())) {
        show_warning("A spreadsheet and sheet/cell must be specified for Excel calculation links.");
        return false;
    }
    if (init_kind == kInitLinkExcel && initWorkbookText.empty() && !sameAsCalc) {
        show_warning("A spreadsheet must be specified for Excel initialization links.");
        return false;
    }
    if (init_kind == kInitLinkDatabase) {
        modelIdText = without_blanks(modelIdText);
        projectIdText = without_blanks(projectIdText);
        if (!valid_id(modelIdText)) {
            show_warning("Invalid Model ID. Please enter an integer or leave blank for not applicable.");
            return false;
        }
        if (!valid_id(projectIdText)) {
            show_warning("Invalid Project ID. Please enter an integer or leave blank for not applicable.");
            return false;
        }
        // The IDs without blanks have to go back into the boxes, because OnOK reads the controls
        // again and would otherwise store the text with its spaces.
        WriteControls();
    }
    MarkConfirmed();
    OnOK();
    return true;
}

// Stores the page in the node, once per activation: applied stops a second run until OnSetActive
// clears it. The calculation link is done first, because the initialization link may share the
// source that this sets up.
void CNodeLinks::OnOK() {
    if (applied || !shown_) return;
    applied = 1;
    ReadControls();
    CDrawDoc& model = *m_pDoc;
    ModelNode* node = m_pNode;
    bool make_driver = false;
    // A metric node may not hold data, so the user decides: Yes keeps it metric and its data is
    // cleared below, No keeps the data and makes it a driver.
    if (calcKind == kCalcLinkProgram && Metric() && node->HasData()) {
        const int answer = ask_yes_no_cancel(
            "This node is a metric node and it has data. Metric nodes may not have data. Would you like to keep it "
            "as a metric node and remove data? (No retains data and sets it to be a driver node.)");
        if (answer == IDCANCEL) return;
        make_driver = answer == IDNO;
    }
    // The name belongs to the model's pool, so the old string is freed there before the new one is
    // copied in. Empty text is stored as null.
    const auto set_name = [&](const std::string& text) {
        if (node->portfolio_name) pool_free(model.pool, node->portfolio_name);
        node->portfolio_name =
            text.empty() ? nullptr
                         : pool_strdup_checked(model.pool, text.data(), static_cast<std::uint32_t>(text.size()));
    };
    std::string old_calc_source;
    if (calcKind == kCalcLinkExcel || calcKind == kCalcLinkLotus) {
        // A leading '=' is dropped, so "=Sheet1!A1" is stored as "Sheet1!A1". A lone '=' is kept,
        // as the cell text would otherwise become empty.
        if (cellText.size() > 1 && cellText[0] == '=') cellText.erase(0, 1);
        // The name is taken before set_node_link can change the node's source. It is needed
        // further down if the initialization link is to stay with the old workbook.
        if (node->definition_source) old_calc_source = link_source_name(model, node->definition_source, false);
        set_node_link(model, node, cellText, workbookText, -1, -1,
                      calcKind == kCalcLinkExcel ? LINK_KIND_SPREADSHEET : LINK_KIND_LOTUS, &relinkAnswer, true,
                      false);
        set_name(std::string());
        node->flags &= ~(NODE_PROGRAM_DRIVER | NODE_PROGRAM_METRIC);
        node->flags |= calcKind == kCalcLinkExcel ? NODE_SPREADSHEET_CALC_LINK : NODE_LOTUS_CALC_LINK;
    } else {
        // The definition is unlinked only if it came from a spreadsheet link; a definition without
        // those flags is left alone.
        if ((node->flags & (NODE_SPREADSHEET_CALC_LINK | NODE_LOTUS_CALC_LINK)) && node->definition)
            unlink_node_source(model, node);
        node->flags &= ~(NODE_SPREADSHEET_CALC_LINK | NODE_LOTUS_CALC_LINK);
    }
    if (calcKind == kCalcLinkProgram) {
        if (!Metric() || make_driver) {
            SetMetric(false);
            set_name(cellText);
            // The driver and metric flags exclude each other, so setting one clears the other in
            // the same step, here and in the metric branch.
            node->flags = (node->flags | NODE_PROGRAM_DRIVER) & ~NODE_PROGRAM_METRIC;
        } else {
            model.ClearNodeData(node);
            set_name(cellText);
            node->flags = (node->flags | NODE_PROGRAM_METRIC) & ~NODE_PROGRAM_DRIVER;
        }
    } else if (calcKind == kCalcLinkNone) {
        set_name(std::string());
        node->flags &= ~(NODE_PROGRAM_DRIVER | NODE_PROGRAM_METRIC);
    }
    // Gives up one initialization use of a source. The record is removed once neither
    // initialization nor calculation links use it; with one calculation use left it stays in its
    // list.
    const auto drop_init = [&](LinkSource* source) {
        if (!source) return;
        --source->init_count;
        if (source->init_count <= 0 && source->calc_count == 0)
            if (LinkSource** head = link_source_list(model, source)) remove_link_source(model, source, head);
    };
    const int init_kind = m_pSheet->m_nInitLinkKind;
    if (init_kind == kInitLinkExcel) {
        LinkSource* calc = node->definition_source;
        // The links share one record if the box is ticked, unless the user chose to relink this
        // one use only, or if both boxes name the same file. The second case holds even when the
        // folders differ.
        const bool same = calc && ((sameAsCalc && relinkAnswer != kRelinkOneUse) ||
                                   same_file(initWorkbookText, workbookText));
        if (same) {
            // If the node already uses this record, its count is right and must not go up again.
            // Otherwise the old source loses a use before the new one gains it.
            if (node->link_source != calc) {
                drop_init(node->link_source);
                ++calc->init_count;
                node->link_source = calc;
            }
        } else {
            // Reached with the box ticked only if there is no calculation source or just this use
            // was relinked; the initialization link then goes by the old calculation workbook's
            // name. Otherwise the name in its own box is used.
            LinkSource* source = find_or_add_link_source(model, nullptr, node->link_source,
                                                         sameAsCalc ? old_calc_source : initWorkbookText, -1, -1,
                                                         LINK_KIND_SPREADSHEET, &relinkAnswer, true, false);
            node->link_source = source;
            model.current_spreadsheet_source = source;
        }
    } else if (init_kind == kInitLinkDatabase) {
        const std::string id_model = modelIdText.empty() ? kLinkIdNotApplicableText : modelIdText;
        const std::string id_project = projectIdText.empty() ? kLinkIdNotApplicableText : projectIdText;
        LinkSource* source =
            find_or_add_link_source(model, nullptr, node->link_source, dataSourceText + "|" + id_model + "|" + id_project,
                                    -1, -1, LINK_KIND_DATABASE, &relinkAnswer, true, false);
        node->link_source = source;
        model.current_database_source = source;
    } else if (init_kind == kInitLinkNone && node->link_source) {
        LinkSource* old = node->link_source;
        // The node lets go of the source before drop_init, which may remove the record, so it is
        // not left pointing to one that is gone.
        node->link_source = nullptr;
        drop_init(old);
    }
    model.UpdateStatusFlags(0, 0, 1, 1);
}

// Nothing to undo: edits not yet applied are held by the page and the sheet, not by the node.
void CNodeLinks::OnCancel() {}

}  // namespace jov
