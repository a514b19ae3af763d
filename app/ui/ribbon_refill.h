// The refills of the ribbon's run selectors: the lists and current entries of the risk-profile
// quantity, the policy levels, the Monte Carlo sample boxes and the objective function, rebuilt
// on the ribbon model from what the run document says. They read a plain record, so they run
// (and are tested) without documents or widgets.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/ribbon_model.h"

namespace jov {

// Control and group ids of the run selectors.
inline constexpr int kRibbonGroupRun = 6921;
inline constexpr int kRibbonGroupObjectiveTree = 6933;
inline constexpr int kRibbonGroupObjectiveDiagram = 6974;
inline constexpr int kRibbonQuantity = 6008;
inline constexpr int kRibbonLevels = 6015;
inline constexpr int kRibbonInitialSamples = 6020;
inline constexpr int kRibbonRestartSamples = 6021;
inline constexpr int kRibbonMaxMin = 6052;
inline constexpr int kRibbonObjective = 6053;

// The run document as the refills read it.
struct RefillDocument {
    enum class Kind { Model, FaultTree, Program } kind = Kind::Model;
    const void* identity = nullptr;  // the document (the Levels selector remembers it)
    bool portfolio = false;          // a model whose attributes come from the portfolio
    std::vector<std::string> portfolio_attributes;
    int attributes = 1;
    std::optional<std::string> attribute_names;  // the model's attribute-names text
    std::string units;
    std::vector<std::string> objective_names;  // one per objective function
    std::optional<std::string> objective_text;
    bool minimise = false;

    bool risk_profile = false;
    int quantity_index = 0;
    bool policy_tree = false;
    int levels_index = 0;
    int method = -1;  // evaluation method, -1 automatic
    bool requires_simulation = false;
    int events = 0;
    bool compiled_current = true;
    int initial_samples = 1000;
    int restart_samples = 100;

    int AttributeCount() const {
        return kind == Kind::Model && portfolio ? static_cast<int>(portfolio_attributes.size())
                                                : attributes;
    }
    int ObjectiveCount() const { return static_cast<int>(objective_names.size()); }
};

// The name of attribute `i` (from 1): the portfolio's name, else the i-th name of the
// attribute-names text, else "Attribute<i>".
std::string AttributeName(const RefillDocument& doc, int i);

// Each refill rebuilds its selector(s) in `ribbon` for `doc` (null: no run document, nothing
// changes). A missing group or control is passed over.
void RefillQuantity(fw::RibbonModel& ribbon, const RefillDocument* doc);
void RefillLevels(fw::RibbonModel& ribbon, const RefillDocument* doc);
void RefillSamples(fw::RibbonModel& ribbon, const RefillDocument* doc, int id);
void RefillObjective(fw::RibbonModel& ribbon, const RefillDocument* doc);

}  // namespace jov
