/*
 * Carries the program's option settings from their stores into a three-page tabbed dialog and
 * back. The flow is one way round: run_options_sheet takes a snapshot with CurrentOptions, the
 * sheet edits its own copy, and StoreOptions writes the accepted copy back, comparing it with the
 * snapshot so that costly steps run only for what changed. The stores are the session's desktop
 * settings, the workspace (which may be absent), and the shared document_settings and
 * number_display. Radio choices travel as button positions, which differ from some stored codes,
 * so CurrentOptions and StoreOptions hold mappings that must stay inverse to each other.
 */
#include "app/ui/options/options_pages_sheet.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/ui/shell/main_frame.h"
#include "core/errors.h"
#include "core/number_display.h"
#include "core/util.h"
#include "faulttree/model/fault_tree_doc.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "workspace/database_settings.h"
#include "workspace/desktop_session.h"
#include "workspace/document_services.h"
#include "workspace/document_settings.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// The most drawing-undo levels a model can keep.
constexpr int kMaxDrawUndoLevels = 112646;

// Strips spaces, tabs and line ends from both ends and leaves inner ones alone. A text of blanks
// only must return early, because substr with a start of npos would throw.
std::string trim(std::string s) {
    const char* blanks = " \t\r\n";
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

// The names of a "\r\n"-joined list.
std::vector<std::string> split_lines(const std::string& text) {
    // "Yes\r\nNo" finds the return at 3, takes "Yes", restarts at 5 and takes "No". An empty text
    // still gives one empty entry, so the result is never an empty vector.
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        size_t cr = text.find('\r', from);
        if (cr == std::string::npos) {
            out.push_back(text.substr(from));
            return out;
        }
        out.push_back(text.substr(from, cr - from));
        from = cr + 2;  // past the carriage return and the character after it
        // A list that ends in "\r\n" leaves from equal to the size and goes round once more,
        // adding an empty last name. Only a list that ends in a bare return leaves from beyond the
        // size, where find would have nothing to search and substr would throw.
        if (from > text.size()) return out;
    }
}

// The entries of a NUL-terminated list.
std::vector<std::string> split_nul(const std::string& block) {
    // Unlike split_lines, an empty block gives no entries at all, which CurrentOptions takes as
    // "no probabilities stored". The NUL after the last entry ends it and does not start another.
    std::vector<std::string> out;
    size_t from = 0;
    while (from < block.size()) {
        size_t nul = block.find('\0', from);
        // A last entry without its closing NUL runs to the end of the block.
        if (nul == std::string::npos) nul = block.size();
        out.push_back(block.substr(from, nul - from));
        from = nul + 1;
    }
    return out;
}

// An integer field: its whole text must read as one integer.
bool read_int(const QLineEdit* edit, int& out) {
    // The text is trimmed first because from_chars does not skip blanks. It takes a leading minus
    // but no plus, so "-3" reads and "+3" does not.
    const std::string s = trim(edit->text().toStdString());
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, out);
    // All three tests count: ec catches text without digits and values too large for an int, and p
    // == end refuses trailing characters, as in "12x".
    return ec == std::errc() && p == end && !s.empty();
}

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Builds the snapshot that serves both as the sheet's opening values and as the baseline for
// StoreOptions. Without a workspace, the fields that come from it keep the defaults of the value
// structs.
OptionsValues CurrentOptions(const DesktopSession& session) {
    OptionsValues v;
    GeneralPage& g = v.general;
    CJovDoc* ws = session.Workspace();
    const DesktopSettings& desktop = session.Settings();
    g.restore_window = desktop.restore_position != 0;
    g.coloured_arrowheads = ws && ws->coloredArrowheads != 0;
    // Stored 1 becomes position 0, stored 2 becomes position 1, and anything else becomes position
    // 2 (split halfway). pane_values in StoreOptions is the inverse of this.
    g.maximize_pane = desktop.maximize_pane == 1 ? 0 : desktop.maximize_pane == 2 ? 1 : 2;
    g.draw_undo = document_settings.draw_undo_levels;
    g.edit_undo = document_settings.edit_undo_levels;
    if (ws) {
        g.log_lines = ws->logMaxLines;
        g.log_clear = ws->logClearLines;
        g.auto_add_nodes = ws->autoAddNodes != 0;
        // Stored 1 (replace) is position 0, stored 0 (don't replace) is position 1, and 2 (prompt)
        // is the same in both.
        g.rename_replace = ws->nameChangeMode == 2 ? 2 : ws->nameChangeMode == 1 ? 0 : 1;
    }
    // The _set flag, not an empty text, decides whether the built-in names are used. A list that
    // was stored as empty therefore shows empty names instead of going back to Yes and No.
    const std::vector<std::string> alternatives = split_lines(
        document_settings.default_decision_states_set ? document_settings.default_decision_states : "Yes\r\nNo");
    g.first_alternative = alternatives.size() > 0 ? alternatives[0] : "";
    g.second_alternative = alternatives.size() > 1 ? alternatives[1] : "";
    const std::vector<std::string> states = split_lines(
        document_settings.default_chance_states_set ? document_settings.default_chance_states
                                                    : "Low\r\nNominal\r\nHigh");
    // A stored list of two names leaves the high name empty, and StoreOptions can read that back
    // as a two-state default.
    g.low = states.size() > 0 ? states[0] : "";
    g.middle = states.size() > 1 ? states[1] : "";
    g.high = states.size() > 2 ? states[2] : "";
    const std::vector<std::string> probabilities = split_nul(document_settings.default_probabilities);
    // The built-in .3, .4, .3 appear only when nothing is stored. A stored block that is too short
    // shows an empty low or middle field instead.
    if (probabilities.empty()) {
        g.low_p = ".3";
        g.middle_p = ".4";
        g.high_p = ".3";
    } else {
        g.low_p = probabilities.size() > 0 ? probabilities[0] : "";
        g.middle_p = probabilities.size() > 1 ? probabilities[1] : "";
        // The third probability counts only when the stored state count is 3. Otherwise high_p
        // keeps its initial value from GeneralPage.
        if (document_settings.default_chance_state_count == 3 && probabilities.size() > 2) g.high_p = probabilities[2];
    }

    v.outputs.decimal_places = number_display.decimal_places;
    v.outputs.scaling = number_display.scaling_exponent;
    v.outputs.zero_equivalent = number_display.zero_equivalent_exponent;
    v.outputs.as_percent = number_display.probabilities_as_percents != 0;
    v.outputs.probability_places = number_display.probability_decimal_places;
    if (ws) {
        v.outputs.simple_metafiles = ws->simpleMetafiles != 0;
        // The database lookup is a hook that may be unset, and it may return null. In either case
        // database_named stays false and database stays at 2, prompt, the default of
        // OptionsValues.
        if (const auto& info = workspace_services.portfolio.database_info)
            if (const DatabaseInfo* settings = info(*ws)) v.database_named = !settings->dataSourceName.empty();
        // The same coding as the rename mode: stored 1 is position 0, stored 2 is position 2, and
        // the rest is position 1.
        if (v.database_named)
            v.database = ws->databasePrompt == 2 ? 2 : ws->databasePrompt == 1 ? 0 : 1;
        v.save_workbook = ws->saveWorkbookOnSave != 0;
        v.embed = ws->embedMode != 0 ? 1 : 0;
    }
    // Reduced to 0 or 1 so that it can serve as a button position and be compared with the sheet's
    // answer in StoreOptions.
    v.fault_tree_on_new = document_settings.ft_on_new != 0 ? 1 : 0;
    return v;
}

// Takes after by value because it corrects the values on the way: undo depth, trimmed names and
// state count. The profile entries are made near the end from the corrected copy, so the
// corrections must stay ahead of that step.
ProfileWrites StoreOptions(DesktopSession& session, const OptionsValues& before, OptionsValues after) {
    GeneralPage& g = after.general;
    CJovDoc* ws = session.Workspace();
    DesktopSettings& desktop = session.Settings();
    if (ws) ws->coloredArrowheads = g.coloured_arrowheads ? 1 : 0;
    desktop.restore_position = g.restore_window ? 1 : 0;
    // The index is the button position, so 0 stores 1, 1 stores 2 and 2 stores 0. The clamp keeps
    // the index inside the table even for -1, which a button group reports when nothing is
    // checked.
    static const int pane_values[] = {1, 2, 0};
    desktop.maximize_pane = pane_values[std::clamp(g.maximize_pane, 0, 2)];

    // Compared before the limits are applied, so draw_changed says whether the user's number
    // differs from the snapshot. It decides both the rebuilding below and whether the depth goes
    // to the profile.
    const bool draw_changed = g.draw_undo != before.general.draw_undo;
    if (draw_changed) {
        // Zero and negative depths become 1. Depths above the limit are cut to it with a warning,
        // so 200000 is stored as 112646.
        g.draw_undo = std::max(g.draw_undo, 1);
        if (g.draw_undo > kMaxDrawUndoLevels) {
            g.draw_undo = kMaxDrawUndoLevels;
            char text[96];
            std::snprintf(text, sizeof text, "A maximum of %i levels may be specified for graphic models.",
                          kMaxDrawUndoLevels);
            show_warning(text);
        }
        document_settings.draw_undo_levels = g.draw_undo;
        // Open models and fault trees that keep an undo history start a new one of the new
        // depth (a fault tree of a model included).
        if (ws)
            for (const auto& d : ws->documents()) {
                // The workspace's list mixes document kinds, so each one is tried as a model and
                // then as a fault tree. A document without an undo history is passed over and does
                // not gain one here.
                if (auto* model = dynamic_cast<CDrawDoc*>(d.get()); model != nullptr && model->undo_ring)
                    make_drawing_undo(*model, g.draw_undo);
                else if (auto* tree = dynamic_cast<ft::CFaultTreeDoc*>(d.get()); tree != nullptr && tree->m_undoBuffer)
                    tree->MakeUndoBuffer(g.draw_undo);
            }
    }
    // Nothing in this function limits the text editors' depth; it is stored as the checked page
    // gives it.
    const bool edit_changed = g.edit_undo != before.general.edit_undo;
    if (edit_changed) {
        document_settings.edit_undo_levels = g.edit_undo;
        // Open program documents take the new limit now; new editors take it when made.
        if (ws)
            for (const auto& d : ws->documents())
                if (auto* program = dynamic_cast<CEditTextDoc*>(d.get()))
                    program->undo.SetLimit(program->editor, g.edit_undo);
    }
    if (ws) {
        ws->autoAddNodes = g.auto_add_nodes ? 1 : 0;
        // The inverse of the mapping in CurrentOptions: position 0 stores 1, position 1 stores 0
        // and position 2 stores 2.
        ws->nameChangeMode = g.rename_replace == 2 ? 2 : g.rename_replace == 0 ? 1 : 0;
    }

    // The loop works through pointers so that the fields of g themselves are trimmed. The joined
    // lists below and the profile entries then hold the same text.
    for (std::string* s : {&g.first_alternative, &g.second_alternative, &g.low, &g.middle, &g.high,
                           &g.low_p, &g.middle_p, &g.high_p})
        *s = trim(*s);
    // A count other than 2 or 3 is worked out from the high name. This must follow the trimming,
    // or a high name of blanks only would count as a third state.
    if (g.state_count != 2 && g.state_count != 3) g.state_count = g.high.empty() ? 2 : 3;
    // Joined with the separator that split_lines expects, so the two names come back as entries 0
    // and 1.
    document_settings.default_decision_states = g.first_alternative + "\r\n" + g.second_alternative;
    document_settings.default_decision_states_set = true;
    // The count, the list of names and the block of probabilities describe the same states and
    // must change together. With a count of 2 the high name and its probability are left out of
    // both lists.
    document_settings.default_chance_state_count = g.state_count;
    document_settings.default_chance_states = g.low + "\r\n" + g.middle;
    if (g.state_count == 3) document_settings.default_chance_states += "\r\n" + g.high;
    document_settings.default_chance_states_set = true;
    // The NUL is added as a char on purpose: a "\0" literal would be read as an empty C string and
    // add nothing. With .3, .4 and .3 the block is 9 bytes long, three entries of two characters
    // with a NUL after each.
    std::string block = g.low_p + '\0' + g.middle_p + '\0';
    if (g.state_count == 3) block += g.high_p + '\0';
    document_settings.default_probabilities = block;

    if (ws) {
        ws->logMaxLines = g.log_lines;
        ws->logClearLines = g.log_clear;
        ws->simpleMetafiles = after.outputs.simple_metafiles ? 1 : 0;
    }
    // The main frame keeps its own copy of the two log limits, so it has to be told as well. It
    // gets them even when no workspace is open, and it may itself be absent.
    if (theMainFrame) {
        theMainFrame->log_line_limit = g.log_lines;
        theMainFrame->log_lines_to_clear = g.log_clear;
    }

    const OutputsPage& o = after.outputs;
    number_display.decimal_places = o.decimal_places;
    // A zero equivalent of 0 is taken as 1. The threshold is worked out from the corrected
    // exponent, so 0 gives 0.1 and 3 gives 0.001.
    number_display.zero_equivalent_exponent = o.zero_equivalent == 0 ? 1 : o.zero_equivalent;
    number_display.zero_threshold = std::pow(10.0, -number_display.zero_equivalent_exponent);
    number_display.scaling_exponent = o.scaling;
    // The factor is stored beside its exponent and must be renewed with it. A scaling of 3 gives
    // 0.001, and -3 gives 1000.
    number_display.scale_factor = std::pow(10.0, -o.scaling);
    number_display.probability_decimal_places = o.probability_places;
    number_display.probabilities_as_percents = o.as_percent ? 1 : 0;
    // Results on show take the new number display at once.
    const OutputsPage& was = before.outputs;
    // number_display is complete by this point, so views redrawn below use the new exponents
    // together with the new factors. Unchanged numbers skip the redraw.
    const bool numbers_changed = o.decimal_places != was.decimal_places || o.scaling != was.scaling ||
                                 o.zero_equivalent != was.zero_equivalent || o.as_percent != was.as_percent ||
                                 o.probability_places != was.probability_places;
    if (numbers_changed && ws) {
        // Qt keeps override cursors on a stack, so this call needs its matching
        // restoreOverrideCursor after the views are done.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (theMainFrame) theMainFrame->update();
        ws->UpdateAllOutputViews();
        QApplication::restoreOverrideCursor();
    }

    if (ws) {
        // Position 0 stores 1, position 2 stores 2 and position 1 stores 0. When the workspace
        // names no database, Values() has already set the position to 2, so prompt is stored.
        ws->databasePrompt = after.database == 2 ? 2 : after.database == 0 ? 1 : 0;
        ws->saveWorkbookOnSave = after.save_workbook ? 1 : 0;
        ws->embedMode = after.embed;
        // Stamped on every accepted sheet, whether or not a workspace setting differs from before.
        ws->lastChangeTime = static_cast<std::int32_t>(current_time());
    }
    if (after.fault_tree_on_new != before.fault_tree_on_new)
        document_settings.ft_on_new = after.fault_tree_on_new;

    // The undo depths are written only when they changed; the rest always.
    ProfileWrites writes;
    // The entries are made from g after its corrections, so the profile gets the limited undo
    // depth and the trimmed names. The two depth entries are recognised by their key text, which
    // must match what GeneralProfileWrites uses.
    for (ProfileWrite& w : GeneralProfileWrites(g)) {
        if (w.key == "DrawUndoLevels" && !draw_changed) continue;
        if (w.key == "EditUndoLevels" && !edit_changed) continue;
        writes.push_back(std::move(w));
    }
    for (ProfileWrite& w : WorkspaceProfileWrites(after.fault_tree_on_new, before.fault_tree_on_new))
        writes.push_back(std::move(w));
    ApplyProfileWrites(writes);
    return writes;
}

// Builds and fills all three pages before any signal is connected. values_ starts as a copy of the
// given values, so whatever the pages do not show passes through Values() unchanged. The tab order
// General, Outputs, Workspace is relied on as 0, 1, 2 by accept() and OnCommandHelp().
COptionsSheet::COptionsSheet(const OptionsValues& values, QWidget* parent)
    : fw::Dialog(parent), values_(values) {
    setWindowTitle(QStringLiteral("Options"));
    setObjectName(QStringLiteral("OptionsSheet"));
    auto* layout = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    layout->addWidget(pages_);

    const GeneralPage& g = values.general;
    auto* general = new QWidget;
    auto* gf = new QFormLayout(general);
    AddCheck(general, gf, 63061, "Restore &window position on startup")->setChecked(g.restore_window);
    AddCheck(general, gf, 1025, "Colored &arrowheads (arcs)")->setChecked(g.coloured_arrowheads);
    // The order of the buttons is the meaning of the value: AddRadios numbers them from 0, and
    // those numbers go into GeneralPage. Reordering them here would change what is stored.
    pane_ = AddRadios(general, gf, "For new models, maximize pane:",
                      {{63450, "&Influence Diagram"}, {63451, "Decision &Tree"}, {63452, "&Neither, split halfway"}});
    AddEdit(general, gf, kGeneralLogLines, "Ma&x number of lines to display in log:")->setText(QString::number(g.log_lines));
    AddEdit(general, gf, kGeneralLogClear, "Lines to &clear when max exceeded:")->setText(QString::number(g.log_clear));
    AddEdit(general, gf, kGeneralDrawUndo, "&Graphic models:", "(100 max)")->setText(QString::number(g.draw_undo));
    AddEdit(general, gf, kGeneralEditUndo, "Jov c&ode:", "(1000 max)")->setText(QString::number(g.edit_undo));
    AddEdit(general, gf, kGeneralLowName, "&Low outcome:")->setText(q(g.low));
    AddEdit(general, gf, kGeneralLowProbability, "Low probability:")->setText(q(g.low_p));
    AddEdit(general, gf, 1011, "&Middle outcome:")->setText(q(g.middle));
    AddEdit(general, gf, kGeneralMiddleProbability, "Middle probability:")->setText(q(g.middle_p));
    AddEdit(general, gf, 1013, "&High outcome:")->setText(q(g.high));
    AddEdit(general, gf, kGeneralHighProbability, "High probability:")->setText(q(g.high_p));
    AddEdit(general, gf, kGeneralFirstAlternative, "&First alternative:")->setText(q(g.first_alternative));
    AddEdit(general, gf, 1023, "&Second alternative:")->setText(q(g.second_alternative));
    AddCheck(general, gf, 1077, "A&utomatically add new decision/chance nodes to non-default decision trees")
        ->setChecked(g.auto_add_nodes);
    // The id 62583 also names the Prompt button for embedded workspaces. Values() reads both
    // choices through their button groups and not by id, so the shared name does not mix them up.
    rename_ = AddRadios(general, gf, "After node name change",
                        {{63282, "&Replace old with new in node data and get/pays"}, {63283, "&Don't replace"},
                         {62583, "&Prompt"}});
    // button() returns null for a position it does not know, so the position is clamped before it
    // is used.
    pane_->button(std::clamp(g.maximize_pane, 0, 2))->setChecked(true);
    rename_->button(std::clamp(g.rename_replace, 0, 2))->setChecked(true);
    pages_->addTab(general, QStringLiteral("General"));

    const OutputsPage& o = values.outputs;
    auto* outputs = new QWidget;
    auto* of = new QFormLayout(outputs);
    AddEdit(outputs, of, kOutputsDecimals, "&Decimal places:")->setText(QString::number(o.decimal_places));
    AddEdit(outputs, of, kOutputsScaling, "&Output scaling:")->setText(QString::number(o.scaling));
    AddEdit(outputs, of, kOutputsZero, "&Zero equivalent:")->setText(QString::number(o.zero_equivalent));
    AddCheck(outputs, of, 62544, "Display &probabilities as percentages")->setChecked(o.as_percent);
    // The probability decimals share their control id with the General page's arrowhead
    // check; the edit is named apart so that each is found.
    auto* places = new QLineEdit(outputs);
    places->setObjectName(QStringLiteral("OptionsProbabilityPlaces"));
    places->setText(QString::number(o.probability_places));
    of->addRow(QStringLiteral("De&cimal places for probabilities:"), places);
    AddCheck(outputs, of, 63327, "Produce &simplified metafiles for ungrouping in PowerPoint")
        ->setChecked(o.simple_metafiles);
    // The four labels are filled by UpdateExamples in this order: decimals, scaling, zero
    // equivalent, probability.
    for (int i = 0; i < 4; ++i) {
        examples_[i] = new QLabel(outputs);
        examples_[i]->setObjectName(QStringLiteral("Options%1").arg(62620 + i));
        of->addRow(examples_[i]);
    }
    pages_->addTab(outputs, QStringLiteral("Outputs"));

    auto* workspace = new QWidget;
    auto* wf = new QFormLayout(workspace);
    database_ = AddRadios(workspace, wf, "Database information",
                          {{62959, "&Load on file open"}, {62960, "&Don't load"}, {62582, "&Prompt"}});
    database_->button(std::clamp(values.database, 0, 2))->setChecked(true);
    // Without a named database the choice is shown but cannot be changed.
    for (QAbstractButton* b : database_->buttons()) b->setEnabled(values.database_named);
    AddCheck(workspace, wf, 63305, "&Save Excel file upon Workspace save")->setChecked(values.save_workbook);
    embed_ = AddRadios(workspace, wf, "Embedded Workspaces",
                       {{63325, "&Always embed in new file when more recent open in Excel"}, {62583, "Pro&mpt"}});
    embed_->button(std::clamp(values.embed, 0, 1))->setChecked(true);
    on_new_ = AddRadios(workspace, wf, "On File | New",
                        {{63353, "Create &Model (Influence Diagram + Decision Tree)"}, {63354, "Create &Fault Tree"}});
    on_new_->button(std::clamp(values.fault_tree_on_new, 0, 1))->setChecked(true);
    pages_->addTab(workspace, QStringLiteral("Workspace"));

    // Connected only now because UpdateExamples goes through Values(), which uses the button
    // groups of all three pages. A signal sent while the pages were still being built would reach
    // null groups.
    for (QLineEdit* edit : outputs->findChildren<QLineEdit*>())
        connect(edit, &QLineEdit::textChanged, this, [this] { UpdateExamples(); });
    // Switching between percentages and fractions also replaces the number of probability
    // decimals. The connection is made after the box got its opening state, so a loaded number of
    // decimals is not overwritten. Control() can find the box because addTab has already put the
    // page inside the sheet.
    connect(static_cast<QCheckBox*>(Control(62544)), &QCheckBox::toggled, this, [this, places](bool on) {
        places->setText(QString::number(ProbabilityPlacesAfterToggle(on)));
        // Needed even though the edit is connected too: when the new number equals the old one the
        // text does not change and sends no signal, yet the percentage example must still follow
        // the box.
        UpdateExamples();
    });
    UpdateExamples();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept is virtual, so OK reaches COptionsSheet::accept and its checks although the base
    // class is named here.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// The object name "Options" plus the id is how Control(), and through it Values() and accept(),
// find the edit again. The edit is a direct child of the page, which accept() needs to bring the
// right tab forward.
QLineEdit* COptionsSheet::AddEdit(QWidget* page, QFormLayout* form, int id, const char* label,
                                  const char* note) {
    auto* edit = new QLineEdit(page);
    edit->setObjectName(QStringLiteral("Options%1").arg(id));
    if (note == nullptr) {
        form->addRow(QString::fromUtf8(label), edit);
        return edit;
    }
    // The note beside the edit gives the largest value it takes.
    auto* row = new QHBoxLayout;
    row->addWidget(edit);
    auto* hint = new QLabel(QString::fromUtf8(note), page);
    hint->setObjectName(QStringLiteral("Options%1Note").arg(id));
    row->addWidget(hint);
    // The label's mnemonic goes to the edit: a row of a layout gets no buddy of its own.
    auto* caption = new QLabel(QString::fromUtf8(label), page);
    caption->setBuddy(edit);
    form->addRow(caption, row);
    return edit;
}

QCheckBox* COptionsSheet::AddCheck(QWidget* page, QFormLayout* form, int id, const char* label) {
    auto* check = new QCheckBox(QString::fromUtf8(label), page);
    check->setObjectName(QStringLiteral("Options%1").arg(id));
    form->addRow(check);
    return check;
}

// Each button gets its position as its group id, so checkedId() is directly the value kept in
// OptionsValues. Without explicit ids Qt would hand out negative ones. The control id goes only
// into the object name.
QButtonGroup* COptionsSheet::AddRadios(QWidget* page, QFormLayout* form, const char* label,
                                       std::initializer_list<std::pair<int, const char*>> radios) {
    auto* group = new QButtonGroup(page);
    auto* box = new QWidget(page);
    auto* row = new QVBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    int position = 0;
    for (auto [id, text] : radios) {
        auto* radio = new QRadioButton(QString::fromUtf8(text), box);
        radio->setObjectName(QStringLiteral("Options%1").arg(id));
        group->addButton(radio, position++);
        row->addWidget(radio);
    }
    form->addRow(QString::fromUtf8(label), box);
    return group;
}

// Searches all pages by object name and gives null when nothing has that name. The probability
// decimals cannot be reached this way, since their name holds no number.
QWidget* COptionsSheet::Control(int id) const {
    return findChild<QWidget*>(QStringLiteral("Options%1").arg(id));
}

// Runs on each change in an Outputs edit. A number field that has been emptied shows the example
// for the value in values_ until a number is typed.
void COptionsSheet::UpdateExamples() {
    const OptionsValues v = Values();
    examples_[0]->setText(q(DecimalsExample(v.outputs.decimal_places)));
    examples_[1]->setText(q(ScalingExample(v.outputs.scaling)));
    examples_[2]->setText(q(ZeroExample(v.outputs.zero_equivalent)));
    examples_[3]->setText(q(ProbabilityExample(v.outputs.probability_places, v.outputs.as_percent)));
}

// Starts from values_ and lays the fields over it, without checking ranges. An empty number field
// therefore keeps the earlier number. accept() refuses such fields before it uses the result.
OptionsValues COptionsSheet::Values() const {
    OptionsValues v = values_;
    GeneralPage& g = v.general;
    const auto text = [this](int id) {
        auto* edit = qobject_cast<QLineEdit*>(Control(id));
        return edit ? edit->text().toStdString() : std::string();
    };
    const auto checked = [this](int id) {
        auto* check = qobject_cast<QCheckBox*>(Control(id));
        return check && check->isChecked();
    };
    const auto number = [this](int id, int& out) {
        if (auto* edit = qobject_cast<QLineEdit*>(Control(id))) read_int(edit, out);
    };
    g.restore_window = checked(63061);
    g.coloured_arrowheads = checked(1025);
    // The constructor checks one button in each group and the groups are exclusive, so checkedId()
    // gives a real position here and not -1.
    g.maximize_pane = pane_->checkedId();
    number(kGeneralLogLines, g.log_lines);
    number(kGeneralLogClear, g.log_clear);
    number(kGeneralDrawUndo, g.draw_undo);
    number(kGeneralEditUndo, g.edit_undo);
    g.low = text(kGeneralLowName);
    g.low_p = text(kGeneralLowProbability);
    g.middle = text(1011);
    g.middle_p = text(kGeneralMiddleProbability);
    g.high = text(1013);
    g.high_p = text(kGeneralHighProbability);
    g.first_alternative = text(kGeneralFirstAlternative);
    g.second_alternative = text(1023);
    g.auto_add_nodes = checked(1077);
    g.rename_replace = rename_->checkedId();
    number(kOutputsDecimals, v.outputs.decimal_places);
    number(kOutputsScaling, v.outputs.scaling);
    number(kOutputsZero, v.outputs.zero_equivalent);
    v.outputs.as_percent = checked(62544);
    if (auto* places = findChild<QLineEdit*>(QStringLiteral("OptionsProbabilityPlaces")))
        read_int(places, v.outputs.probability_places);
    v.outputs.simple_metafiles = checked(63327);
    v.database = database_->checkedId();
    // The disabled radios still have a checked button, so its position is replaced by prompt.
    if (!v.database_named) v.database = 2;
    v.save_workbook = checked(63305);
    v.embed = embed_->checkedId();
    v.fault_tree_on_new = on_new_->checkedId();
    return v;
}

void COptionsSheet::OnCommandHelp() {
    // In tab order. currentIndex() is -1 when there is no tab, hence the lower bound.
    static const char* const kTopics[] = {"IDD_OPTIONS_GENERAL", "IDD_OPTIONS_OUTPUTS",
                                          "IDD_OPTIONS_WORKSPACE"};
    const int page = pages_->currentIndex();
    if (page >= 0 && page < 3) fw::ShowHelpTopic(kTopics[page]);
}

// Nothing is kept until every check has passed. On the first failure the sheet stays open, warns,
// shows the page concerned and puts the cursor in the field.
void COptionsSheet::accept() {
    // Every integer field must read as an integer before the pages' own checks.
    for (QLineEdit* edit : findChildren<QLineEdit*>()) {
        // Skips the seven letters of "Options", so "Options1011" gives 1011. The probability edit
        // gives 0 because its name has no number, which is why it is compared by name below.
        const int id = edit->objectName().mid(7).toInt();
        const bool numeric = id == kGeneralLogLines || id == kGeneralLogClear || id == kGeneralDrawUndo ||
                             id == kGeneralEditUndo || id == kOutputsDecimals || id == kOutputsScaling ||
                             id == kOutputsZero || edit->objectName() == QLatin1String("OptionsProbabilityPlaces");
        int ignored = 0;
        if (numeric && !read_int(edit, ignored)) {
            show_warning("Please enter an integer.");
            // The tab is changed before the focus is set, as a field on a hidden page cannot take
            // it. This works only while the parent of each edit is the tab page itself.
            pages_->setCurrentWidget(edit->parentWidget());
            edit->setFocus();
            return;
        }
    }
    // The checks run on a copy, so corrections made before a later failure do not reach values_.
    // The Outputs check runs only after the General one passed, and page remembers which of the
    // two gave the message.
    OptionsValues v = Values();
    PageCheck check = CheckGeneralPage(v.general, v.outputs.zero_equivalent);
    int page = 0;
    if (check.ok) {
        check = CheckOutputsPage(v.outputs);
        page = 1;
    }
    if (!check.ok) {
        show_warning(check.message);
        pages_->setCurrentIndex(page);
        QWidget* focus = page == 1 && check.focus == kOutputsProbabilityPlaces
                             ? findChild<QLineEdit*>(QStringLiteral("OptionsProbabilityPlaces"))
                             : Control(check.focus);
        if (focus) focus->setFocus();
        return;
    }
    // From here Accepted() returns the checked values, which run_options_sheet hands to
    // StoreOptions.
    values_ = v;
    QDialog::accept();
}

// The same snapshot fills the sheet and serves as the baseline for the comparisons in
// StoreOptions. The dialog is modal, so the values are stored only after exec() returns with OK.
void run_options_sheet(DesktopSession& session, QWidget* parent) {
    const OptionsValues before = CurrentOptions(session);
    COptionsSheet sheet(before, parent);
    if (sheet.exec() != QDialog::Accepted) return;
    StoreOptions(session, before, sheet.Accepted());
}

}  // namespace jov
