/*
 * Turns the sets held by a cut-set document into XML or comma-separated text and writes that text
 * to a file the user picks. The file is chosen before the text is built, because the extension of
 * its path decides the format. The writers receive the name type together with a label function,
 * which looks identifiers up in the fault tree the sets belong to. Nothing is kept between
 * exports.
 */
#include "faulttree/ui/ft_cutset_export.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/errors.h"
#include "core/prompt.h"
#include "faulttree/analysis/cut_set_report.h"
#include "framework/file_dialog.h"
#include "platform/files.h"
#include "results/bar_export.h"
#include "results/graph_text.h"
#include "workspace/workspace.h"

namespace jov::ft {

namespace {

constexpr char kExportFilter[] = "Comma Separated Values (*.CSV)|*.csv|XML (*.XML)|*.xml|";
constexpr char kCannotCreate[] =
    "Unable to open/create file for export. It may be open in another application.";

bool is_xml_path(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    // Lower-casing makes "Sets.XML" count as XML. The lambda takes unsigned char because
    // std::tolower is undefined for negative values other than EOF.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".xml";
}

// The fault tree whose nodes label the events: the document of the cut sets' own workspace
// that the sets were generated for.
CFaultTreeDoc* labelling_tree(const CFaultTreeDoc& cut_sets) {
    // Key 0 means no owner. The cast below also gives null when the key finds something other than
    // a fault tree, so the caller needs just one null test.
    if (cut_sets.workspace == nullptr || cut_sets.main_model_key == 0) return nullptr;
    return dynamic_cast<CFaultTreeDoc*>(cut_sets.workspace->FindRunnableByKey(cut_sets.main_model_key));
}

std::string node_text(const char* text, std::size_t length) {
    return text != nullptr ? std::string(text, length) : std::string();
}

}  // namespace

int ask_export_name_type() {
    PromptRequest request;
    request.style = PromptStyle::Buttons;
    request.button_count = 3;
    request.question =
        "Export with short, long or full names? (Full names include embedded module prefix if any.";
    request.caption = "Export Name Type";
    request.yes_text = "&Short";
    request.first_option = "&Long";
    request.cancel_text = "&Full";
    // The prompt's yes, first-option and cancel buttons carry Short, Long and Full, so closing the
    // prompt lands in the default branch together with Full.
    switch (ask_prompt(request)) {
    case kPromptYes: return kExportShortNames;
    case kPromptFirstOption: return kExportLongNames;
    default: return kExportFullNames;
    }
}

std::string cut_set_export_text(const CFaultTreeDoc& cut_sets, int name_type, const std::string& path) {
    CFaultTreeDoc* tree = labelling_tree(cut_sets);
    const CutSetLabel label = [tree](const std::string& identifier, int type) -> std::string {
        if (tree == nullptr) return {};
        std::string found;
        const FaultTreeNode* node = tree->FindNodeByIdentifier(identifier.c_str(), found, true);
        if (node == nullptr) return {};
        const std::string long_name = node->longName ? std::string(node->longName) : std::string();
        const std::string short_name =
            node->HasShortName() ? node_text(node->shortName, static_cast<std::size_t>(node->shortNameLen))
                                 : std::string();
        // Each name stands in for the other: a node with only the long name "Pump A" yields "Pump
        // A" for short names too. The result is empty only when the node has neither.
        if (type == kExportShortNames) return short_name.empty() ? long_name : short_name;
        return long_name.empty() ? short_name : long_name;
    };
    if (is_xml_path(path)) {
        // The year comes from a callable that may not be set, so it is tested before the call, and
        // 0 is passed without it.
        const int year = xml_banner_year() ? xml_banner_year()() : 0;
        return export_cut_sets_xml(cut_sets.m_cutSetTexts, name_type, label,
                                   xml_banner("Cut Sets", "Jov_cut_sets.dtd", year));
    }
    return export_cut_sets_csv(cut_sets.m_cutSetTexts, name_type, label);
}

int export_cut_sets(const CFaultTreeDoc& cut_sets, int name_type) {
    if ((cut_sets.m_flags & kDocCutSets) == 0) return 0;
    fw::CJovFileDialog dialog(false, ".csv", "Export1", true, kExportFilter, "Export");
    if (dialog.DoModal() != 1) return 0;
    const std::string& path = dialog.PathName();
    if (write_file_atomic(path, cut_set_export_text(cut_sets, name_type, path)) != 0) {
        show_warning(kCannotCreate);
        return 0;
    }
    return 1;
}

}  // namespace jov::ft
