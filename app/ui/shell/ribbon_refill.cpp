/*
 * Copies the state of the open document, chart or font into ribbon controls: lists, edit texts,
 * check marks and button faces. RibbonRefreshIds turns a refresh request into control ids, and the
 * Refill functions each rebuild the controls for such an id from const facts, skipping a control
 * the ribbon lacks. Mostly the ribbon is only written, but the levels, get-pay and split-button
 * code also reads what a control shows now, so there the old state must be taken before Reset.
 * RefillGetPay depends on the selection that RefillGetPayAttribute leaves, so the attribute list
 * has to be filled first.
 */
#include "app/ui/shell/ribbon_refill.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "app/ui/shell/ribbon_controls.h"
#include "core/command_ids.h"

namespace jov {

namespace {

// The names of an attribute-names text, left to right: each run of letters, digits and '_'.
std::vector<std::string> split_names(const std::string& text) {
    std::vector<std::string> names;
    std::string cur;
    for (char ch : text) {
        // The cast keeps a char with a negative value out of isalnum, whose behaviour is undefined
        // for it. Any other character ends a name, so "Cost; Life_Years" gives "Cost" and
        // "Life_Years", and a run of separators gives no empty names.
        if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_') {
            cur += ch;
        } else if (!cur.empty()) {
            names.push_back(cur);
            cur.clear();
        }
    }
    // A name that reaches the end of the text has no separator after it to store it, so it is
    // stored here.
    if (!cur.empty()) names.push_back(cur);
    return names;
}

}  // namespace

// The index i counts from 1. A portfolio model looks only in its own attribute list; other
// documents split the attribute-names text on each call. An index outside the chosen list falls
// through to a made-up name: with the text "cost,time", 2 gives "time" and 3 gives "Attribute3".
std::string AttributeName(const RefillDocument& doc, int i) {
    if (doc.kind == RefillDocument::Kind::Model && doc.portfolio) {
        if (i >= 1 && i <= static_cast<int>(doc.portfolio_attributes.size()))
            return doc.portfolio_attributes[static_cast<size_t>(i - 1)];
    } else if (doc.attribute_names) {
        auto names = split_names(*doc.attribute_names);
        if (i >= 1 && i <= static_cast<int>(names.size())) return names[static_cast<size_t>(i - 1)];
    }
    return "Attribute" + std::to_string(i);
}

// Takes either a group code or a single control id. 1 gives the run list, 2 the view list plus
// kRibbonGetPay, and 0 the run list followed by the view list, so ids held by both, such as
// kRibbonLevels, come twice. An id that matches nothing gives an empty list.
std::vector<int> RibbonRefreshIds(int what) {
    static const std::vector<int> run = {kRibbonQuantity, kRibbonLevels, kRibbonInitialSamples, kRibbonRestartSamples, kRibbonObjective, kSlotTornado, kSlotRainbow, kRibbonRiskTolerance, kRefillFontGroup, kRefillAxis, kRefillPoint,
                                         kRefillLabels, kRefillLineWeight, kRefillMarkerSize, kRefillSort, kRefillAppearance, kRibbonBranchControl, kRefillLabelAlignment, kRibbonGetPayAttribute, kRefillAnnotationWidth, kRefillAnnotationLines};
    static const std::vector<int> view = {kRibbonBranchControl, kCommandHighlightItem, kRibbonLevels, kRefillFontGroup, kRefillAxis, kRefillPoint,
                                          kRefillLabels, kRefillLineWeight, kRefillMarkerSize, kRefillSort, kRefillAppearance, kRefillLabelAlignment};
    if (what == 0 || what == 1 || what == 2) {
        std::vector<int> ids;
        if (what != 2) ids = run;
        if (what != 1) {
            ids.insert(ids.end(), view.begin(), view.end());
            if (what == 2) ids.push_back(kRibbonGetPay);
        }
        return ids;
    }
    // The highlight box brings the font group with it, which is why it is answered here and not
    // through the one-id list below.
    if (what == kCommandHighlightItem) return {kCommandHighlightItem, kRefillFontGroup};
    static const std::vector<int> single = {kRibbonQuantity, kRibbonLevels, kRibbonInitialSamples, kRibbonRestartSamples, kRibbonObjective, kRibbonBranchControl, kRibbonGetPayAttribute, kRibbonGetPay, kRibbonRiskTolerance, kRefillFontGroup,
                                            kRefillAxis, kRefillPoint, kRefillSort, kRefillAppearance, kRefillLabels, kRefillLineWeight, kRefillLabelAlignment, kRefillMarkerSize, kRefillAnnotationWidth, kRefillAnnotationLines};
    for (int id : single)
        if (id == what) return {id};
    return {};
}

// Entries come in a fixed order because quantity_index is a position in this list, not the number
// stored with an entry. With two objectives and three attributes the list is "(none)", two names,
// two combined entries, "All Attributes" and three attribute names, nine in all. Moving or adding
// an entry shifts what a stored index selects. A null document leaves the box untouched.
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
    if (attributes > 1) {
        // Added for exactly one objective; with several, the branch above has already added its
        // own combined entry under number 4.
        if (objectives == 1) box->Add("Obj. Fn. & All Atts.", 1);
        box->Add("All Attributes", 2);
        for (int i = 1; i <= attributes; ++i) box->Add(AttributeName(*doc, i), 5);
    }
    // Without a risk profile "(none)" is current. An index outside the list falls back to position
    // 1, which exists in every case because each branch above adds at least one objective entry
    // after "(none)".
    const int count = static_cast<int>(box->entries.size());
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
    // The old count, selection and tag must be read before Reset and the new tag, since together
    // they tell whether the user was looking at all levels of this same document.
    const int old_count = static_cast<int>(box->entries.size());
    // A list last built for this document and showing all levels keeps showing all levels,
    // unless an automatic method will simulate (then the levels follow the options).
    const bool keep_all = box->tag == doc->identity && doc->identity != nullptr && old_count > 1 &&
                          box->current == old_count - 1 &&
                          !(doc->requires_simulation && doc->method == -1);
    box->Reset();
    box->tag = doc->identity;
    box->Add("(none)", 0);
    // A document whose compiled form is not current counts one level more. With 4 events that
    // makes n 5 and the list "(none)", 2, 3, 4, "5 (all)"; when compiled it is "(none)", 2, 3, "4
    // (all)". With no events the loop adds nothing and "(none)" stands alone.
    const int n = doc->events + (doc->compiled_current ? 0 : 1);
    for (int i = 2; i <= n - 1; ++i) box->Add(std::to_string(i), i);
    if (doc->events > 0) box->Add(std::to_string(n) + " (all)", n);
    const int last = static_cast<int>(box->entries.size()) - 1;
    const int count = last + 1;
    // levels_index is a list position, so 1 means the entry after "(none)", not one level.
    // Positions outside the list select the last entry, as do a policy tree with the automatic
    // method and a list that keeps showing all levels.
    if ((doc->policy_tree && doc->method == -1) || doc->levels_index < 0 ||
        doc->levels_index >= count || keep_all)
        box->Select(last);
    else
        box->Select(doc->levels_index);
}

// The list itself is not rebuilt. The count goes into the edit text, and an entry is made current
// only if one has the same text, so a count the list lacks still shows as typed text. Ids other
// than the two sample boxes are ignored.
void RefillSamples(fw::RibbonModel& ribbon, const RefillDocument* doc, int id) {
    if (!doc || (id != kRibbonInitialSamples && id != kRibbonRestartSamples)) return;
    fw::RibbonControl* box = ribbon.FindGroupControl(kRibbonGroupRun, id);
    if (!box) return;
    box->text = std::to_string(id == kRibbonInitialSamples ? doc->initial_samples
                                                          : doc->restart_samples);
    int at = box->Find(box->text);
    if (at >= 0) box->Select(at);
}

void RefillObjective(fw::RibbonModel& ribbon, const RefillDocument* doc) {
    if (!doc) return;
    // The same box can sit in two groups, and each copy is rebuilt on its own. A document that is
    // not a model leaves the box empty and does not touch the Max/Min control.
    for (int group : {kRibbonGroupObjectiveTree, kRibbonGroupObjectiveDiagram}) {
        fw::RibbonControl* box = ribbon.FindGroupControl(group, kRibbonObjective);
        if (!box) continue;
        box->Reset();
        if (doc->kind != RefillDocument::Kind::Model) continue;
        const int attributes = doc->AttributeCount();
        if (attributes > 1) box->drop_width = doc->portfolio ? 200 : 250;
        // Holds the list position of the first attribute whose name equals the objective text; -1
        // means no match, which the selection below relies on.
        int found = -1;
        for (int i = 1; i <= attributes; ++i) {
            std::string name = AttributeName(*doc, i);
            // A single attribute without a name shows as "Objective Function" but is still
            // compared by its made-up name, so the objective text "Attribute1" selects that entry.
            bool unnamed = !doc->portfolio && !doc->attribute_names;
            int at = box->Add(unnamed && attributes <= 1 ? "Objective Function" : name);
            if (doc->objective_text && found < 0 && name == *doc->objective_text) found = at;
        }
        if (doc->objective_text && !doc->portfolio) {
            if (found >= 0) {
                box->Select(found);
            } else {
                // An objective that is no plain attribute name, such as a formula, gets an entry
                // of its own at the front. Putting it there moves the attributes down by one, so
                // position 0 is the one to select.
                box->Insert(0, doc->ObjectiveCount() > 1 ? "(multiple obj. fns.)" : *doc->objective_text);
                box->Select(0);
            }
        } else if (!doc->objective_text && attributes > 1 && !doc->portfolio) {
            // With several attributes and no objective text, the sum of all attributes is shown.
            // Two unnamed ones build "Attribute1+Attribute2+", and pop_back drops the last plus;
            // the string cannot be empty, as this branch needs more than one attribute.
            std::string sum;
            for (int i = 1; i <= attributes; ++i) sum += AttributeName(*doc, i) + "+";
            sum.pop_back();
            box->Insert(0, sum);
            box->Select(0);
        } else {
            // Reached by portfolio models, whatever their objective text, and by models with no
            // objective text and at most one attribute.
            box->Select(0);
        }
        if (fw::RibbonControl* maxmin = ribbon.FindGroupControl(group, kRibbonMaxMin)) {
            int at = maxmin->Find(doc->minimise ? "Min" : "Max");
            maxmin->Select(at);
        }
    }
}

namespace {

// A null document counts as no model, so callers can test both with one call before they
// dereference it.
bool is_model(const RefillDocument* doc) {
    return doc && doc->kind == RefillDocument::Kind::Model;
}

// The name an attribute entry shows: a model without attribute names and with at most one
// attribute shows "Objective Function".
std::string attribute_entry(const RefillDocument& doc, int i) {
    if (doc.kind == RefillDocument::Kind::Model && !doc.portfolio && !doc.attribute_names &&
        doc.AttributeCount() <= 1)
        return "Objective Function";
    return AttributeName(doc, i);
}

// Makes the entry equal to `text` current, appending it when the list lacks it.
void select_or_add(fw::RibbonControl& box, const std::string& text) {
    int at = box.Find(text);
    if (at < 0) at = box.Add(text);
    box.Select(at);
}

}  // namespace

// Unlike the quantity and levels boxes, this one is emptied when there is no model, so names of an
// earlier document do not linger.
void RefillHighlightItem(fw::RibbonModel& ribbon, const RefillDocument* doc) {
    fw::RibbonControl* box = ribbon.FindGroupControl(kRibbonGroupEdit, kCommandHighlightItem);
    if (!box) return;
    box->Reset();
    if (!is_model(doc)) return;
    int remembered = -1;
    for (size_t i = 0; i < doc->nodes.size(); ++i) {
        // The walk stops at kHighlightNames entries. If the current node lies beyond that,
        // remembered stays -1 and no entry is selected.
        if (static_cast<int>(box->entries.size()) == kHighlightNames) break;
        const RefillNode& node = doc->nodes[i];
        // The suffix marks nodes that are not in view. The collapsed test comes first, so a node
        // that is both in a collapsed collection and hidden gets one star, not two.
        std::string text = node.identifier;
        if (node.in_collapsed_collection)
            text += " *";
        else if (node.hidden)
            text += " **";
        // The node handle travels with the entry, while "More..." carries 0, which tells the two
        // kinds apart whatever their text.
        int at = box->Add(std::move(text), node.handle);
        if (static_cast<int>(i) == doc->current_node) remembered = at;
    }
    // "More..." ends the list whether or not the walk was cut short.
    box->Add("More...", 0);
    box->Select(remembered);
}

void RefillBranchControl(fw::RibbonModel& ribbon, const RefillDocument* doc) {
    fw::RibbonControl* box = ribbon.FindGroupControl(kRibbonGroupControl, kRibbonBranchControl);
    if (!box) return;
    box->Select(-1);
    box->Reset();
    if (!is_model(doc) || !doc->control_states) return;
    // "(none)" takes position 0 and carries -1, so state k sits at position k + 1 and carries k. A
    // chosen branch of 1 therefore selects position 2 below. Dropping the first entry would shift
    // that selection by one.
    box->Add("(none)", -1);
    for (size_t i = 0; i < doc->control_states->size(); ++i)
        box->Add((*doc->control_states)[i], static_cast<long long>(i));
    if (doc->chosen_branch >= 0) box->Select(doc->chosen_branch + 1);
}

// Returns true only when the list was rebuilt; a missing box or a document that is no model gives
// false and changes nothing.
bool RefillGetPayAttribute(fw::RibbonModel& ribbon, const RefillDocument* doc) {
    fw::RibbonControl* box = ribbon.FindGroupControl(kRibbonGroupGetPay, kRibbonGetPayAttribute);
    if (!box || !is_model(doc)) return false;
    const int remembered = box->current;
    box->Reset();
    const int attributes = doc->AttributeCount();
    if (attributes > 1) box->drop_width = 200;
    for (int i = 1; i <= attributes; ++i) box->Add(attribute_entry(*doc, i), 0);
    // The old position is kept as long as it still fits: position 2 survives with three attributes
    // but falls back to 0 with two.
    box->Select(remembered >= 0 && remembered < static_cast<int>(box->entries.size()) ? remembered : 0);
    return true;
}

// Fills the expression box for the attribute now current in the neighbouring box. Without that
// box, or with nothing selected in it, the list stays empty.
void RefillGetPay(fw::RibbonModel& ribbon, const RefillDocument* doc) {
    fw::RibbonControl* attribute = ribbon.FindGroupControl(kRibbonGroupGetPay, kRibbonGetPayAttribute);
    fw::RibbonControl* box = ribbon.FindGroupControl(kRibbonGroupGetPay, kRibbonGetPay);
    if (!box) return;
    const int a = attribute ? attribute->current : -1;
    box->Reset();
    if (!is_model(doc) || !doc->get_pay_parts || a < 0) return;
    const std::vector<std::string>& parts = *doc->get_pay_parts;
    std::string remembered;
    // The attribute box counts from 0, and so do the parts, so its position indexes them directly.
    // An attribute past the end of the parts shows "0".
    if (a < doc->AttributeCount()) {
        remembered = a < static_cast<int>(parts.size()) ? parts[static_cast<size_t>(a)] : "0";
        box->text = remembered;
    }
    // Nodes that carry the skipped flag are not offered.
    for (const RefillNode& node : doc->nodes)
        if ((node.flags & kRefillSkippedNode) == 0) box->Add(node.identifier);
    // A part of "0" stays as edit text and gets no entry. Any other expression is selected, and
    // appended first if it is no node name. The link entry follows, so it comes last without
    // moving the selected position.
    if (!remembered.empty() && remembered != "0") select_or_add(*box, remembered);
    if (doc->workbook_link) box->Add(kLinkMetricEntry);
}

void RefillRiskTolerance(fw::RibbonModel& ribbon, const RefillDocument* doc) {
    for (int group : {kRibbonGroupObjectiveTree, kRibbonGroupObjectiveDiagram}) {
        fw::RibbonControl* box = ribbon.FindGroupControl(group, kRibbonRiskTolerance);
        if (!box) continue;
        box->Reset();
        // The edit text is cleared before the model test, so a tolerance from an earlier document
        // disappears even when there is no model to refill from.
        box->text.clear();
        if (!is_model(doc)) continue;
        box->Add("(none)");
        for (const RefillNode& node : doc->nodes)
            if (node.value_without_inputs && (node.flags & kRefillSkippedNode) == 0)
                box->Add(node.identifier);
        // Without a decision tree there is no tolerance to show; the refill ends here.
        if (!doc->has_tree_root) return;
        if (!doc->risk_tolerance) {
            box->Select(0);
        } else {
            // A tolerance may be a number or expression that matches no node, in which case
            // select_or_add appends it so that it can be current.
            box->text = *doc->risk_tolerance;
            select_or_add(*box, *doc->risk_tolerance);
        }
    }
}

void RefillAnnotation(fw::RibbonModel& ribbon, const RefillDocument* doc, int id) {
    // Translates the refresh id into the control's own id. Anything but the width id is taken as
    // the lines id.
    const int control = id == kRefillAnnotationWidth ? kRibbonAnnotationWidth : kRibbonAnnotationLines;
    fw::RibbonControl* box = ribbon.FindGroupControl(kRibbonGroupTreeDisplay, control);
    if (!box) return;
    // Annotation sizes exist here for fault trees alone; for other documents, or none, the text is
    // blanked.
    if (doc && doc->kind == RefillDocument::Kind::FaultTree)
        box->text = std::to_string(id == kRefillAnnotationWidth ? doc->annotation_width
                                                                 : doc->annotation_lines);
    else
        box->text.clear();
}

// Values within the threshold of zero are printed as 0, so a rounding remnant such as 1e-17 does
// not show with a threshold of 1e-12. The format keeps six significant digits, turning 1234567
// into "1.23457e+06". The percent form only adds the sign: 25 becomes "25%", with no scaling by
// 100.
std::string AxisValueText(double value, double zero_threshold, bool percent) {
    if (std::fabs(value) <= zero_threshold) value = 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, percent ? "%lg%%" : "%lg", value);
    return buf;
}

// All four texts are made first and then written to the boxes that exist. A null axis gives empty
// texts, which clears the boxes. The minor tick count is printed as it is, without the zero
// threshold or percent sign.
void RefillAxis(fw::RibbonModel& ribbon, const AxisFacts* axis, double zero_threshold) {
    const struct {
        int id;
        std::string text;
    } boxes[] = {
        {kRibbonAxisMin, axis ? AxisValueText(axis->minimum, zero_threshold, axis->percent) : ""},
        {kRibbonAxisMax, axis ? AxisValueText(axis->maximum, zero_threshold, axis->percent) : ""},
        {kRibbonAxisMinor, axis ? std::to_string(axis->minor_ticks) : ""},
        {kRibbonAxisMajor, axis ? AxisValueText(axis->major_unit, zero_threshold, axis->percent) : ""},
    };
    for (const auto& b : boxes)
        if (fw::RibbonControl* box = ribbon.FindGroupControl(kRibbonGroupAxis, b.id)) box->text = b.text;
}

void RefillSort(fw::RibbonModel& ribbon, const SortFacts* chart) {
    fw::RibbonControl* use = ribbon.FindGroupControl(kRibbonGroupSort, kRibbonSortUsing);
    fw::RibbonControl* type = ribbon.FindGroupControl(kRibbonGroupSort, kRibbonSortType);
    // Both lists are emptied before the chart is tested, so a null chart leaves them blank.
    if (use) use->Reset();
    if (type) type->Reset();
    if (!chart) return;
    const unsigned f = chart->kind_flags;
    const unsigned s = chart->sort_flags;
    // Plain bar charts (none of the sensitivity kinds) and the chart kind 0x20 sort by series.
    const bool by_series = (f & 0x11bfau) == 0 || (f & 0x20u) != 0;
    // Bit 0x20 is part of the mask 0x11bfa, so the mask alone would rule that kind out; hence its
    // separate test. Kinds 0x40 and 0x200 are checked first here and get fixed choices, and a
    // remaining kind that does not sort by series keeps an empty list with no selection.
    if (use) {
        int current = -1;
        if (f & 0x40u) {
            use->Add("Information", 0);
            use->Add("Control", 0x800);
            current = (s & 0x800u) ? 1 : 0;
        } else if (f & 0x200u) {
            use->Add("Partial Derivative", 0);
            use->Add("Maximum Impact", 0x8000);
            current = (s & 0x8000u) ? 1 : 0;
        } else if (by_series) {
            // Bit 2 of the sort flags decides whether series or bars are listed. For series, bit 1
            // picks which ones qualify: flags of 3 list the series marked 8, flags of 2 those
            // marked 4. If the active series is not among them, nothing is selected.
            if (s & 2u) {
                const unsigned want = (s & 1u) ? 8u : 4u;
                for (const auto& series : chart->series)
                    if (series.flags & want) {
                        int at = use->Add(series.name, series.id);
                        if (series.id == chart->active_series) current = at;
                    }
            } else {
                for (const auto& bar : chart->bars) {
                    int at = use->Add(bar.name, bar.id);
                    if (bar.id == chart->sort_bar) current = at;
                }
            }
        }
        use->Select(current);
    }
    // The numbers stored with the entries match the sort bits: 2, and 12 for bits 4 and 8
    // together. Flags of 2 select the first entry, flags of 4 or 8 the second, and flags with none
    // of these bits select nothing. Bit 2 wins if both kinds are set.
    if (type && by_series) {
        type->Add("Bars within Series", 2);
        type->Add("Series by a Bar", 12);
        type->Select((s & 2u) ? 0 : (s & 0xcu) ? 1 : -1);
    }
}

// Gives the split button of a slot a new face wherever that button appears, and returns one change
// per button written. An unknown slot returns an empty list. For the run slot, a menu command
// keeps its offset: kCommandFastSequence + 1 becomes kCommandDecisionAnalysis + 1.
std::vector<SplitChange> ApplyValueDisplay(fw::RibbonModel& ribbon, int slot, int value) {
    struct Place {
        int group, position;
    };
    // Each place is a group and a zero-based position in it, so reordering the controls of a group
    // means changing this table too.
    std::vector<Place> places;
    switch (slot) {
    case kRunMethodSlot: places = {{kRibbonGroupRun, 0}}; break;
    case kSlotTornado: places = {{kRibbonGroupHomeSensitivity, 0}}; break;
    case kSlotAddNode: places = {{kRibbonGroupDiagramNode, 0}, {kRibbonGroupTreeNode, 0}}; break;
    case kSlotChangeTo: places = {{kRibbonGroupDiagramNode, 1}, {kRibbonGroupTreeNode, 1}}; break;
    case kSlotRainbow: places = {{kRibbonGroupHomeSensitivity, 1}}; break;
    case kSlotAlign: places = {{kRibbonGroupViewLayout, 3}}; break;
    case kSlotAddInstance: places = {{kRibbonGroupTreeInstance, 0}}; break;
    case kSlotLinkedNode: places = {{kRibbonGroupDiagramNode, 2}}; break;
    case kSlotExpand: places = {{kRibbonGroupPolicyDisplay, 0}}; break;
    case kSlotCollapse: places = {{kRibbonGroupPolicyDisplay, 1}}; break;
    case kSlotAddChart: places = {{kRibbonGroupPortfolioChart, 0}, {kRibbonGroupGridChart, 0}}; break;
    case kSlotExtract: places = {{kRibbonGroupPortfolioProjectData, 1}}; break;
    case kSlotFindReplace: places = {{kRibbonGroupEdit, 4}}; break;
    case kSlotSum: places = {{kRibbonGroupDiagramNode, 3}}; break;
    case kSlotAnalyze: places = {{kRibbonGroupPortfolioRun, 0}}; break;
    case kSlotReport: places = {{kRibbonGroupPortfolioRun, 1}}; break;
    default: return {};
    }
    // The menu's run commands show as the ribbon's.
    if (slot == kRunMethodSlot && value >= kCommandFastSequence && value <= kCommandMonteCarlo) value += kCommandDecisionAnalysis - kCommandFastSequence;
    if (slot == kSlotAddNode && value <= 0) {
        // Clearing the Add button: a collection or module face, or Value when asked, goes back
        // to Decision on both tabs.
        const fw::RibbonControl* tree = ribbon.FindGroupControlAt(kRibbonGroupTreeNode, 0);
        // A face of 0 means the button still shows its own id. Only the tree tab's button is
        // consulted, though both tabs are written. A value of 0 leaves an Add Value face alone,
        // while a negative one resets it; in the cases not listed nothing changes.
        const int shown = tree ? (tree->face ? tree->face : tree->id) : 0;
        if (!(shown == kCommandAddCollection || shown == kCommandAddFaultTreeModule || (shown == kCommandAddValue && value < 0))) return {};
        value = kCommandAddNode;
    }
    std::vector<SplitChange> changes;
    for (const Place& p : places) {
        fw::RibbonControl* button = ribbon.FindGroupControlAt(p.group, p.position);
        if (!button) continue;
        button->face = value;
        // The sum button changes its caption along with its face; a value other than these three
        // leaves the caption as it was.
        if (slot == kSlotSum) {
            if (value == kCommandSum) button->caption = "Sum";
            else if (value == kCommandDifference) button->caption = "Difference";
            else if (value == kCommandProduct) button->caption = "Product";
        }
        changes.push_back({p.group, button->id, value});
    }
    return changes;
}

// ---- Font group ----------------------------------------------------------------------------

std::optional<FontTarget> FontTargetOf(const FontWindow& window) {
    // The order of the tests sets the priority: model selection, then fault tree, then text
    // window. An active output window rules out all of them. Showing the circuit changes only the
    // caption, as both views use the fault tree's font.
    if (!window.output_active && window.model) return window.model;
    if (!window.output_active && window.fault_tree_active)
        return FontTarget{window.circuit_shown ? kFontTargetCircuit : kFontTargetFaultTree, window.fault_tree_font};
    if (window.output_active || !window.program_active || window.program_is_run_document)
        return std::nullopt;
    return FontTarget{kFontTargetText, window.text_font};
}

// A negative height is the character height in pixels, so the sign is turned before scaling to 72
// points per inch: -16 at 96 dpi gives 12. A dpi of zero or less returns 0 and avoids the
// division.
int FontPointSize(const LogFont& font, int dpi_y) {
    return dpi_y > 0 ? mul_div(-font.height, 72, dpi_y) : 0;
}

void RefillFontGroup(fw::RibbonModel& ribbon, const FontTarget* target, int dpi_y) {
    if (fw::RibbonControl* label = ribbon.FindGroupControlAt(kRibbonGroupFont, 0))
        label->caption = target ? target->caption : std::string(kFontNoSelection);
    std::string face;
    std::string size;
    if (target) {
        const LogFont& f = target->font;
        // The length is bounded by the array, so a face name that fills it without a terminating
        // zero is not read past its end.
        face.assign(f.face_name, strnlen(f.face_name, sizeof f.face_name));
        size = std::to_string(FontPointSize(f, dpi_y));
    }
    // Every control with the id is updated, wherever it sits. The text is written as well as the
    // position, so a font or size missing from the list still shows. With no target both texts are
    // empty and the position is -1.
    for (auto [id, text] : {std::pair{kCommandFontName, &face}, std::pair{kCommandFontSize, &size}})
        for (fw::RibbonControl* box : ribbon.ControlsWithId(id)) {
            box->current = target ? box->Find(*text) : -1;
            box->text = *text;
        }
    // The target is tested first in each entry, so a null target unchecks all three buttons. Bold
    // means a weight of exactly 700. The order must match the button ids below, as one index walks
    // both arrays.
    const bool checks[] = {target && target->font.weight == 700,
                           target && target->font.italic != 0,
                           target && target->font.underline != 0};
    const int buttons[] = {kCommandFontBold, kCommandFontItalic, kCommandFontUnderline};
    for (int i = 0; i < 3; ++i)
        for (fw::RibbonControl* button : ribbon.ControlsWithId(buttons[i]))
            button->checked = checks[i];
}

}  // namespace jov
