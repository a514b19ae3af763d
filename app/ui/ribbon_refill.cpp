/*
 * Rebuilds the ribbon's run selectors from a plain record of the run document. The quantity,
 * levels and objective refills clear their list, add entries in a fixed order and select one; the
 * sample boxes keep their list and take a new text. The order of entries matters, because the
 * record holds the quantity and levels choices as indexes into these lists. RefillLevels also
 * leaves the document's identity on its box, to tell at the next refill whether the old list was
 * for the same document.
 */
#include "app/ui/ribbon_refill.h"

#include <cctype>

namespace jov {

namespace {

// The names of an attribute-names text, left to right: each run of letters, digits and '_'.
std::vector<std::string> split_names(const std::string& text) {
    std::vector<std::string> names;
    std::string cur;
    for (char ch : text) {
        // The cast is needed because isalnum is undefined for negative char values, which bytes
        // beyond ASCII can have.
        if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_') {
            cur += ch;
        } else if (!cur.empty()) {
            names.push_back(cur);
            cur.clear();
        }
    }
    // The last name has no separator after it: "Cost, Risk_2" gives "Cost" inside the loop and
    // "Risk_2" here.
    if (!cur.empty()) names.push_back(cur);
    return names;
}

}  // namespace

std::string AttributeName(const RefillDocument& doc, int i) {
    // A portfolio model does not fall back on the attribute-names text: with two portfolio names,
    // i = 3 gives "Attribute3" even if that text holds a third name.
    if (doc.kind == RefillDocument::Kind::Model && doc.portfolio) {
        if (i >= 1 && i <= static_cast<int>(doc.portfolio_attributes.size()))
            return doc.portfolio_attributes[static_cast<size_t>(i - 1)];
    } else if (doc.attribute_names) {
        auto names = split_names(*doc.attribute_names);
        if (i >= 1 && i <= static_cast<int>(names.size())) return names[static_cast<size_t>(i - 1)];
    }
    return "Attribute" + std::to_string(i);
}

void RefillQuantity(fw::RibbonModel& ribbon, const RefillDocument* doc) {
    if (!doc) return;
    fw::RibbonControl* box = ribbon.FindGroupControl(kRibbonGroupRun, kRibbonQuantity);
    if (!box) return;
    box->Reset();
    box->Add("(none)", -1);
    const int attributes = doc->AttributeCount();
    const int objectives = doc->ObjectiveCount();
    const bool is_model = doc->kind == RefillDocument::Kind::Model;
    if (attributes > 1 || (is_model && !doc->units.empty())) box->drop_width = 200;
    if (objectives > 1) {
        for (const auto& name : doc->objective_names) box->Add(name, 0);
        box->Add("All Obj. Fns.", 3);
        box->Add("All Obj. Fns. & All Atts.", 4);
    } else if (is_model && !doc->units.empty()) {
        box->Add("Objective Function (" + doc->units + ")", 0);
    } else {
        box->Add("Objective Function", 0);
    }
    // Every single attribute carries the value 5, so only its position tells which one it is. With
    // one objective and two attributes the list is (none), the objective function, "Obj. Fn. & All
    // Atts.", "All Attributes" and the two names, at indexes 0 to 5.
    if (attributes > 1) {
        if (objectives == 1) box->Add("Obj. Fn. & All Atts.", 1);
        box->Add("All Attributes", 2);
        for (int i = 1; i <= attributes; ++i) box->Add(AttributeName(*doc, i), 5);
    }
    const int count = static_cast<int>(box->entries.size());
    // A stored index that no longer fits the new list falls back to entry 1, which exists because
    // one of the objective branches above has added it.
    if (!doc->risk_profile)
        box->Select(0);
    else if (doc->quantity_index >= 0 && doc->quantity_index < count)
        box->Select(doc->quantity_index);
    else
        box->Select(1);
}

void RefillLevels(fw::RibbonModel& ribbon, const RefillDocument* doc) {
    if (!doc) return;
    fw::RibbonControl* box = ribbon.FindGroupControl(kRibbonGroupRun, kRibbonLevels);
    if (!box) return;
    // Read before Reset(), because keep_all needs the length, tag and current entry of the old
    // list.
    const int old_count = static_cast<int>(box->entries.size());
    // A list last built for this document and showing all levels keeps showing all levels,
    // unless an automatic method will simulate (then the levels follow the options).
    const bool keep_all = box->tag == doc->identity && doc->identity != nullptr && old_count > 1 &&
                          box->current == old_count - 1 &&
                          !(doc->requires_simulation && doc->method == -1);
    box->Reset();
    box->tag = doc->identity;
    box->Add("(none)", 0);
    // With 4 events and a current compile n is 4 and the list reads (none), 2, 3, 4 (all); when
    // the compile is not current n is 5. Without events only "(none)" remains, and `last` is 0.
    const int n = doc->events + (doc->compiled_current ? 0 : 1);
    for (int i = 2; i <= n - 1; ++i) box->Add(std::to_string(i), i);
    if (doc->events > 0) box->Add(std::to_string(n) + " (all)", n);
    const int last = static_cast<int>(box->entries.size()) - 1;
    const int count = last + 1;
    if ((doc->policy_tree && doc->method == -1) || doc->levels_index < 0 ||
        doc->levels_index >= count || keep_all)
        box->Select(last);
    else
        box->Select(doc->levels_index);
}

void RefillSamples(fw::RibbonModel& ribbon, const RefillDocument* doc, int id) {
    if (!doc || (id != kRibbonInitialSamples && id != kRibbonRestartSamples)) return;
    fw::RibbonControl* box = ribbon.FindGroupControl(kRibbonGroupRun, id);
    if (!box) return;
    // The text is set first, so a sample count that is not in the list still shows; an equal
    // entry, if there is one, is then selected as well.
    box->text = std::to_string(id == kRibbonInitialSamples ? doc->initial_samples
                                                          : doc->restart_samples);
    int at = box->Find(box->text);
    if (at >= 0) box->Select(at);
}

void RefillObjective(fw::RibbonModel& ribbon, const RefillDocument* doc) {
    if (!doc) return;
    for (int group : {kRibbonGroupObjectiveTree, kRibbonGroupObjectiveDiagram}) {
        fw::RibbonControl* box = ribbon.FindGroupControl(group, kRibbonObjective);
        if (!box) continue;
        box->Reset();
        // For a fault tree or a program the list stays empty and the Min/Max selector is left as
        // it was.
        if (doc->kind != RefillDocument::Kind::Model) continue;
        const int attributes = doc->AttributeCount();
        if (attributes > 1) box->drop_width = doc->portfolio ? 200 : 250;
        int found = -1;
        for (int i = 1; i <= attributes; ++i) {
            std::string name = AttributeName(*doc, i);
            bool unnamed = !doc->portfolio && !doc->attribute_names;
            // A sole attribute without a name is shown as "Objective Function", but the comparison
            // below still uses its generated name, "Attribute1".
            int at = box->Add(unnamed && attributes <= 1 ? "Objective Function" : name);
            if (doc->objective_text && found < 0 && name == *doc->objective_text) found = at;
        }
        if (doc->objective_text && !doc->portfolio) {
            if (found >= 0) {
                box->Select(found);
            } else {
                // An objective that is no attribute name gets an entry of its own on top, so that
                // it can be selected: attributes Cost and Risk with the text "Cost-2*Risk" give
                // three entries.
                box->Insert(0, doc->ObjectiveCount() > 1 ? "(multiple obj. fns.)" : *doc->objective_text);
                box->Select(0);
            }
        } else if (!doc->objective_text && attributes > 1 && !doc->portfolio) {
            std::string sum;
            for (int i = 1; i <= attributes; ++i) sum += AttributeName(*doc, i) + "+";
            // There are at least two attributes here, so the sum is never empty and ends in one
            // "+" too many: "Cost+Risk+" becomes "Cost+Risk".
            sum.pop_back();
            box->Insert(0, sum);
            box->Select(0);
        } else {
            box->Select(0);
        }
        if (fw::RibbonControl* maxmin = ribbon.FindGroupControl(group, kRibbonMaxMin)) {
            int at = maxmin->Find(doc->minimise ? "Min" : "Max");
            maxmin->Select(at);
        }
    }
}

}  // namespace jov
