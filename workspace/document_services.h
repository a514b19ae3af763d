// What the workspace asks of the document kinds and subsystems built beside it: models (their
// include programs, links, display texts and the conversion of a portfolio's global drivers),
// the portfolio, and the views of result documents. Each subsystem fills its part at start-up;
// a part left empty answers as if that subsystem held nothing (no include, no link, an empty
// portfolio, no view to update). GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace jov {

class CJovDoc;
class CJovInputDoc;
class CJovSubDoc;
class CJovOutputDoc;
class CEditTextDoc;
struct DatabaseInfo;
struct DatabaseCatalogResult;
struct DataExtractionSettings;

struct ModelServices {
    // Whether the start or end include of the model names the program `name` by the file-name
    // part of its path (exact, case-sensitive).
    std::function<bool(const CJovInputDoc& model, const std::string& name)> includes_program;
    // The program name in the model's include-start slot (end false) or include-end slot (end
    // true); empty when the slot is unused. Setting an empty name clears the slot.
    std::function<std::string(const CJovInputDoc& model, bool end)> include_name;
    std::function<void(CJovInputDoc& model, bool end, const std::string& name)> set_include_name;
    // The model `copy`, just made from `source` through its records and added to the workspace,
    // takes what the model owns beside its records (a fault tree with its links to the nodes).
    std::function<void(CJovInputDoc& source, CJovInputDoc& copy)> copy_owned;
    // A new model for `workspace` read from the model record file at `path`; raises (after
    // reporting) when the file cannot be read.
    std::function<std::unique_ptr<CJovInputDoc>(const CJovDoc& workspace, const std::string& path)> read_model_file;
    // The title of the model's objective function; empty when it has none.
    std::function<std::string(const CJovInputDoc& model)> objective_title;
    // Whether the model holds nothing (no tree but the generated one, no arcs, no nodes).
    std::function<bool(const CJovInputDoc& model)> is_empty;
    // The display text of the node `node_id`, or of its state `state_id` when that is given;
    // empty when there is none.
    std::function<std::string(const CJovInputDoc& model, const std::string& node_id,
                              const std::string& state_id)>
        display_text;
    // How many workbooks the model is linked to; with exactly one, its name in `workbook`.
    std::function<int(const CJovInputDoc& model, std::string& workbook)> workbook_links;

    // ---- Portfolio global drivers kept by older files in a hidden model
    // Whether the model has a link source.
    std::function<bool(const CJovInputDoc& model)> has_link_source;
    // A new program holding the model's program text, or null when none can be made.
    std::function<std::unique_ptr<CEditTextDoc>(CJovInputDoc& model)> convert_to_program;
    // Whether a node of the model is linked to a database link source.
    std::function<bool(const CJovInputDoc& model)> has_database_links;
    // Moves the nodes of the model's database link source to the data source: when the data
    // source the link source names (its name up to the first "|") is another one (case
    // counting), the link source names the given one instead. True when it did.
    std::function<bool(CJovInputDoc& model, const std::string& data_source)> relink_database_source;
    // The model's clean-up of global drivers, for a model whose status asks for it.
    std::function<void(CJovInputDoc& model)> clean_up_global_drivers;
    // Whether the model has a data-definition include, and giving it one naming the program.
    std::function<bool(const CJovInputDoc& model)> has_data_definition_include;
    std::function<void(CJovInputDoc& model, const std::string& program)>
        set_data_definition_include;
};

// The database link's services to the workspace.
struct DatabaseServices {
    // Reads the catalog of the record's data source into its catalog lists.
    std::function<DatabaseCatalogResult(DatabaseInfo& info)> read_catalog;
};

struct PortfolioServices {
    // The portfolio's sub-document key (0: no portfolio).
    std::function<std::int32_t(const CJovDoc& workspace)> key;
    // Whether the workspace's portfolio has any group.
    std::function<bool(const CJovDoc& workspace)> has_groups;
    // The portfolio's database-link settings, whose catalog is loaded after a file is read.
    std::function<DatabaseInfo*(CJovDoc& workspace)> database_info;
    // Clears the portfolio's stored risk-profile data without asking.
    std::function<void(CJovDoc& workspace)> clear_risk_profile_data;
    // The portfolio's data-extraction settings, which every extraction of a model's
    // database-linked values reads.
    std::function<DataExtractionSettings(const CJovDoc& workspace)> data_extraction;
    // Clears the portfolio's settings to extract an earlier revision and to extract a chosen
    // review index (each when its flag is set), when the database no longer offers them.
    std::function<void(CJovDoc& workspace, bool earlier_revision, bool review_index)> clear_data_extraction;
};

// The risk-profile charts of the stored profiles (the chart documents fill these; empty: no
// charts, so nothing is found or made). Profiles are blocks of the workspace's DistribList.
struct RiskProfileChartServices {
    std::function<CJovOutputDoc*(CJovDoc& workspace, const std::uint8_t* profile,
                                 const std::string& name, const std::uint8_t* second, bool series,
                                 int count, const std::string& subtitle, bool density)>
        create;
    std::function<CJovOutputDoc*(CJovDoc& workspace, const std::uint8_t* profile,
                                 const std::string& name, bool select, bool remove)>
        find;
    std::function<void(CJovDoc& workspace, const CJovOutputDoc* except,
                       const std::uint8_t* profile, bool refresh)>
        mark;
};

// What an import asks of fault trees and the modules they embed (the fault-tree subsystem
// fills these; empty: no tree embeds anything and none comes from a library).
struct FaultTreeImportServices {
    // The trees the module nodes of `tree` embed, in node-list order; null for a module node
    // that refers to no tree.
    std::function<std::vector<CJovInputDoc*>(const CJovInputDoc& tree)> modules;
    // Whether the tree is embedded in a model; with `model`, in that model.
    std::function<bool(const CJovInputDoc& tree, const CJovInputDoc* model)> embedded_in;
    // Whether the tree is a read-only module of a library file or linked to a module library.
    std::function<bool(const CJovInputDoc& tree)> from_library;
    // The tree joined `workspace`: an embedded tree finds its owning model there and links its
    // nodes to that model's nodes.
    std::function<void(CJovInputDoc& tree, CJovDoc& workspace)> attach_to_owner_model;
    // Reads the modules still unresolved from their library files into `workspace`; the trees
    // it made.
    std::function<std::vector<CJovInputDoc*>(CJovDoc& workspace)> load_modules_from_library;
};

// Owned by workspace/document_services.cpp; filled at start-up by the subsystems.
struct WorkspaceServices {
    ModelServices model;
    PortfolioServices portfolio;
    RiskProfileChartServices risk_profile_charts;
    FaultTreeImportServices fault_tree_import;
    DatabaseServices database;
    // Clears a model's unsaved results without asking: resets its run contexts and, unless
    // their keep mark is set, frees its recorded endpoints. Empty: the workspace resets the
    // contexts and frees the endpoints itself.
    std::function<void(CJovInputDoc& model)> clear_model_results;
    // Asks every view of a result document to update itself (no hint).
    std::function<void(CJovSubDoc& output)> update_output_views;
    // The first model of a new workspace, added to it (null: none can be made).
    std::function<CJovInputDoc*(CJovDoc& workspace)> create_default_model;
    // A new fault tree with a unique default title, added to the workspace.
    std::function<CJovInputDoc*(CJovDoc& workspace)> create_fault_tree;
    // Rewrites the link-source paths of every model for a save to `new_path`: mode 0 into a
    // workbook, 1 a plain file under a new name, 2 a plain file after the workspace lived in a
    // workbook; `saved` receives the paths as they were. Mode 3 puts back the paths of `saved`,
    // after a save that failed.
    std::function<void(CJovDoc& workspace, int mode, const std::string& new_path, std::vector<std::string>& saved)>
        relocate_links;

    void reset() { *this = WorkspaceServices{}; }
};
extern WorkspaceServices workspace_services;

}  // namespace jov
