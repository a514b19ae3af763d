// Keeping a portfolio definition consistent with its workspace: the check before a run or a
// save, adding, changing and removing groups and elements (with the programs' use counts and
// unique element names), clearing the portfolio's risk-profile data, and the source-file
// maintenance that follows a program or file getting a new name.
#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "core/errors.h"
#include "core/util.h"
#include "model/draw_doc.h"
#include "portfolio/portfolio.h"
#include "results/results_lifecycle.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Membership is tested by comparing addresses, without looking inside the model, so a pointer
// whose document has left the workspace can be asked about before anything reads through it. A
// null model or workspace gives false.
bool in_workspace(const CJovDoc* workspace, const CJovInputDoc* model) {
    if (!model || !workspace) return false;
    for (const auto& d : workspace->documents())
        if (d.get() == model) return true;
    return false;
}

// The flag is held by drawn models, so a model of another class fails the cast and counts as not
// being a portfolio model.
bool is_portfolio_model(const CJovInputDoc& model) {
    const auto* draw = dynamic_cast<const CDrawDoc*>(&model);
    return draw && (draw->doc_flags & kDocTakeAttributes) != 0;
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// accented characters give where char is signed.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Compares drive and directory without regard to case and leaves the file name out, so two
// different files in one directory match.
bool same_folder(const SourcePath& a, const SourcePath& b) {
    return lower(a.drive) == lower(b.drive) && lower(a.dir) == lower(b.dir);
}

// Sets an element's source from its text: split into parts when it is a path, else the text
// as the file name alone.
void set_source(SourcePath& source, const std::string& text, bool split) {
    if (split)
        source.Split(text);
    else
        source.SetName(text);
}

// The format with each "%s" (or "%d") replaced in turn by the texts.
std::string fill(const char* format, std::initializer_list<std::string> texts) {
    // Each search starts after the text just put in, so a "%s" inside a title is not taken for a
    // placeholder: "%s has %d" with "50%s" and "3" gives "50%s has 3". A '%' followed by anything
    // but s or d is stepped over, and texts left over when the placeholders run out are dropped.
    std::string out = format;
    std::size_t from = 0;
    for (const std::string& t : texts) {
        std::size_t at = out.find('%', from);
        while (at != std::string::npos && at + 1 < out.size() && out[at + 1] != 's' && out[at + 1] != 'd')
            at = out.find('%', at + 1);
        if (at == std::string::npos) break;
        out.replace(at, 2, t);
        from = at + t.size();
    }
    return out;
}

// The placeholders are filled by position, so their order must match the callers' lists: here the
// model's title comes first, then the group's name.
const char kNotPortfolioModel[] =
    "The model \"%s\" associated with the portfolio group %s is not a portfolio model. Go to Portfolio | Definition to change this.\nYou will may also need to edit the model's get/pay expressions before continuing.";
const char kModelGone[] =
    "The model associated with the portfolio group %s no longer exists in your Jov Workspace.\nYou will need to edit the portfolio before continuing.";
const char kProgramsGone[] =
    "The following programs associated with the Portfolio Element %s no longer exist in your Jov Workspace:\n   %s\nYou will need to edit the portfolio before continuing.";
// The count goes in as text made by std::to_string, which is why fill treats "%d" just like "%s".
const char kAttributesNotice[] =
    "This model will now use the attributes defined for the portfolio (there are %d currently defined). You will need to edit the get/pay expressions of the model to reflect this before running a portfolio analysis.";

// A program is normally held as a bare name and is split only when the caller says its text is a
// path; a source of kind kSourceFile is split either way.
bool splits_first(std::int32_t kind, bool path) { return kind == kSourceFile || (kind == kSourceProgram && path); }
bool splits_second(std::int32_t kind) { return kind == kSourceFile || kind == kSourceFile2; }

}  // namespace

// Goes through every group even after a failure, so one call reports all the problems it finds.
// With quiet set the messages are left out, but the result is the same and models that are gone
// are still cleared from their groups.
bool Portfolio::Validate(bool quiet) {
    if (IsEmpty()) {
        if (!quiet) show_warning("You must first define your portfolio using the controls in Portfolio | Definition.");
        return false;
    }
    bool result = true;
    for (PortfolioGroup* g = FirstGroup(); g; g = NextGroup(g)) {
        // The order of these tests matters: in_workspace has to pass before IsModel or the title
        // is read, since the group's pointer may outlive its document.
        if (g->Model && in_workspace(workspace_, g->Model) && g->Model->IsModel() && !is_portfolio_model(*g->Model)) {
            if (!quiet)
                show_warning(fill(kNotPortfolioModel, {g->Model->title, g->Name}));
            result = false;
        }
        if (!g->Model || !in_workspace(workspace_, g->Model)) {
            // Dropping the pointer keeps later code from following it to a document the workspace
            // does not hold. This changes the portfolio even though the method is a check.
            g->Model = nullptr;
            if (!quiet)
                show_warning(fill(kModelGone, {g->Name}));
            result = false;
        }
        for (const PortfolioElement* e = FirstElement(g); e; e = NextElement(e, false)) {
            std::string missing;
            const auto exists = [this](const std::string& title) {
                return workspace_ && workspace_->FindProgramByName(title) != nullptr;
            };
            // A first source with an extension is not looked up as a program here, since
            // AddElement can split a program given as a path into its parts. The text kNoSource
            // marks a source not chosen, and that is no error.
            if (g->Source1Kind == kSourceProgram && e->Source1.file != kNoSource && e->Source1.ext.empty() &&
                !exists(e->Source1.file))
                missing = e->Source1.file;
            if (g->Source2Kind == kSourceProgram && e->Source2.file != kNoSource && !exists(e->Source2.file)) {
                // When both programs are missing they share one message, the second name on a line
                // of its own.
                if (!missing.empty()) missing += "\n";
                missing += e->Source2.file;
            }
            if (!missing.empty()) {
                result = false;
                if (!quiet)
                    show_warning(fill(kProgramsGone, {GetProjectName(0, 0, false, "", ""), missing}));
            }
        }
    }
    return result;
}

// Makes the group and links it in front of `before`; a null `before`, or one that is not in the
// list, puts it at the end. The portfolio owns the group and the returned pointer is just a
// reference to it. Turning a drawn model into a portfolio model happens only when `notice` is set.
PortfolioGroup* Portfolio::AddGroup(CJovInputDoc* model, const std::string& name, std::int32_t source1_kind,
                                    std::int32_t source2_kind, std::int32_t model_id,
                                    const std::array<std::int32_t, kCategoryTypeCount>& codes,
                                    std::int32_t name_from_database, const std::string& name_text1,
                                    const std::string& name_text2, const std::string& text3, const std::string& text4,
                                    bool notice, PortfolioGroup* before) {
    auto group = std::make_unique<PortfolioGroup>();
    group->Model = model;
    if (notice && model && !is_portfolio_model(*model)) {
        show_warning(fill(kAttributesNotice, {std::to_string(AttributeNames.size())}));
        // As the notice says, the drawn model now takes the portfolio's attributes: it becomes a
        // portfolio model, which a run of the portfolio asks of it.
        if (auto* draw = dynamic_cast<CDrawDoc*>(model)) {
            draw->doc_flags |= kDocTakeAttributes;
            draw->change_time = stored_now();
        }
    }
    group->Source1Kind = source1_kind;
    group->Source2Kind = source2_kind;
    group->ModelID = model_id;
    group->NameFromDatabase = name_from_database;
    group->NameText1 = name_text1;
    group->NameText2 = name_text2;
    group->Text3 = text3;
    group->Text4 = text4;
    group->CategoryCodes = codes;
    // An explicit name wins, then the model's title; with neither the name stays empty.
    group->Name = !name.empty() ? name : model ? model->title : std::string();
    PortfolioGroup* made = group.get();
    // Walks the owning pointers themselves, so the head needs no special case. Adding B before C
    // in A, C stops at A's NextGroup.
    std::unique_ptr<PortfolioGroup>* slot = &head_;
    while (*slot && slot->get() != before) slot = &(*slot)->NextGroup;
    // The rest of the list must move into the new group before the slot is overwritten, or the
    // groups after it would be destroyed.
    group->NextGroup = std::move(*slot);
    *slot = std::move(group);
    ++GroupCount;
    Touch();
    return made;
}

// With `fill` set, a placeholder group's first element is reused instead of a new one being
// linked, and program uses are counted. Without it the element is simply added and the use counts
// stay as they are. On reuse `before` has no effect and ElementCount is not raised.
PortfolioElement* Portfolio::AddElement(PortfolioGroup* group, const std::string& source1, const std::string& source2,
                                        const std::array<std::int32_t, kCategoryTypeCount>& codes,
                                        std::int32_t source1_kind, std::int32_t source2_kind,
                                        const std::string& project_ids, const std::string& name, std::int32_t flags,
                                        bool path, bool fill, bool unique_name, PortfolioElement* before) {
    if (!group) return nullptr;
    if (fill && group->FirstElement && IsPlaceholderGroup(group)) {
        PortfolioElement* only = group->FirstElement.get();
        const std::int32_t old1 = only->Source1Kind, old2 = only->Source2Kind;
        SetElement(only, source1, source2, codes, source1_kind, source2_kind, project_ids, "", 0, false);
        // The placeholder's sources were of no kind, so the programs it now names are counted
        // here (the setting counted uses under the old kinds only).
        AdjustProgramUse(only, true, old1 != kSourceProgram, old2 != kSourceProgram);
        return only;
    }
    auto element = std::make_unique<PortfolioElement>();
    // RemoveElement finds the list to unlink from through this back pointer and refuses an element
    // without it.
    element->Group = group;
    set_source(element->Source1, source1, splits_first(source1_kind, path));
    set_source(element->Source2, source2, splits_second(source2_kind));
    element->Source1Kind = source1_kind;
    element->Source2Kind = source2_kind;
    element->ProjectIDs = project_ids;
    element->Name = unique_name ? MakeUniqueElementName(element.get(), name) : name;
    element->Flags = flags;
    element->CategoryCodes = codes;
    // Must follow the setting of the sources and kinds, because AdjustProgramUse reads both from
    // the element.
    if (fill) AdjustProgramUse(element.get(), true, true, true);
    PortfolioElement* made = element.get();
    std::unique_ptr<PortfolioElement>* slot = &group->FirstElement;
    while (*slot && slot->get() != before) slot = &(*slot)->NextElement;
    element->NextElement = std::move(*slot);
    *slot = std::move(element);
    ++group->ElementCount;
    Touch();
    return made;
}

// Replaces an element's contents in place, so pointers to it and its position in the group stay
// good. Program uses are moved under the kinds the element had on entry; a caller that turns a
// source into a program has to count it afterwards, as AddElement does.
void Portfolio::SetElement(PortfolioElement* element, const std::string& source1, const std::string& source2,
                           const std::array<std::int32_t, kCategoryTypeCount>& codes, std::int32_t source1_kind,
                           std::int32_t source2_kind, const std::string& project_ids, const std::string& name,
                           std::int32_t flags, bool path) {
    if (!element) return;
    SourcePath new1, new2;
    set_source(new1, source1, splits_first(source1_kind, path));
    set_source(new2, source2, splits_second(source2_kind));
    // Only a changed file name moves a use. Going from program P to Q takes one from P and gives
    // one to Q; setting P again leaves its count alone.
    const bool changed1 = element->Source1.file != new1.file;
    const bool changed2 = element->Source2.file != new2.file;
    // The old uses come off while the element still holds the old names, and the new ones go on
    // after the sources are replaced; AdjustProgramUse looks up whatever name the element holds at
    // that moment.
    AdjustProgramUse(element, false, changed1, changed2);
    element->Source1 = new1;
    element->Source2 = new2;
    AdjustProgramUse(element, true, changed1, changed2);
    element->Source1Kind = source1_kind;
    element->Source2Kind = source2_kind;
    element->ProjectIDs = project_ids;
    element->Name = name;
    element->Flags = flags;
    element->CategoryCodes = codes;
    Touch();
}

// Deletes the element, after which the caller's pointer is no longer valid, except when it is the
// only one in its group. Returns false for a null element, one without a group, or one not found
// in its group's list.
bool Portfolio::RemoveElement(PortfolioElement* element) {
    if (!element || !element->Group) return false;
    PortfolioGroup* group = element->Group;
    // A group keeps at least one element, so the last one is blanked instead of deleted. It stays
    // linked, ElementCount does not change and the call still reports success.
    if (group->FirstElement.get() == element && !element->NextElement) {
        std::array<std::int32_t, kCategoryTypeCount> none;
        none.fill(-1);
        SetElement(element, kNoSource, kNoSource, none, 0, 0, "", "", 0, false);
        Touch();
        return true;
    }
    std::unique_ptr<PortfolioElement>* slot = &group->FirstElement;
    while (*slot && slot->get() != element) slot = &(*slot)->NextElement;
    if (!*slot) return false;
    // The uses must come off before the element is freed, since its names and kinds say which
    // programs to adjust.
    AdjustProgramUse(element, false, true, true);
    // The local pointer takes the element over, and its tail is moved back into the list before it
    // is destroyed on return; otherwise the elements after it would go too.
    std::unique_ptr<PortfolioElement> gone = std::move(*slot);
    *slot = std::move(gone->NextElement);
    --group->ElementCount;
    Touch();
    return true;
}

// The group is looked up first, so one that is null or belongs elsewhere changes nothing and gives
// false.
bool Portfolio::RemoveGroup(PortfolioGroup* group) {
    std::unique_ptr<PortfolioGroup>* slot = &head_;
    while (*slot && slot->get() != group) slot = &(*slot)->NextGroup;
    if (!*slot) return false;
    // Deleting the group deletes its elements with it and bypasses RemoveElement, so their program
    // uses are given back here.
    for (const PortfolioElement* e = FirstElement(group); e; e = NextElement(e, false))
        AdjustProgramUse(e, false, true, true);
    std::unique_ptr<PortfolioGroup> gone = std::move(*slot);
    *slot = std::move(gone->NextGroup);
    --GroupCount;
    Touch();
    return true;
}

// Rewrites the group's settings, then brings its elements into line. Both kinds at 0 strip the
// group down to one blank element; another change of kind is passed on to each element, with the
// use counts following.
void Portfolio::UpdateGroup(PortfolioGroup* group, CJovInputDoc* model, const std::string& name,
                            std::int32_t source1_kind, std::int32_t source2_kind, std::int32_t model_id,
                            const std::array<std::int32_t, kCategoryTypeCount>& codes,
                            std::int32_t name_from_database, const std::string& name_text1,
                            const std::string& name_text2, const std::string& text3, const std::string& text4) {
    if (!group) return;
    // Compared before the group's kinds are overwritten below, as the old values are gone after
    // that.
    const bool changed1 = group->Source1Kind != source1_kind;
    const bool changed2 = group->Source2Kind != source2_kind;
    group->Model = model;
    group->Source1Kind = source1_kind;
    group->Source2Kind = source2_kind;
    group->ModelID = model_id;
    group->NameFromDatabase = name_from_database;
    group->NameText1 = name_text1;
    group->NameText2 = name_text2;
    // An empty name keeps the one the group has; the model's title is used only if there was none.
    if (!name.empty())
        group->Name = name;
    else if (group->Name.empty() && model)
        group->Name = model->title;
    group->CategoryCodes = codes;
    group->Text3 = text3;
    group->Text4 = text4;
    if (source1_kind == 0 && source2_kind == 0 && !IsPlaceholderGroup(group)) {
        while (group->FirstElement && group->FirstElement->NextElement) RemoveElement(group->FirstElement.get());
        NoteProjectSelection(group, 0, 0);
        if (group->FirstElement)
            SetElement(group->FirstElement.get(), "", "", group->CategoryCodes, 0, 0, "", "", 0, false);
    } else if (changed1 || changed2) {
        for (PortfolioElement* e = FirstElement(group); e; e = NextElement(e, false)) {
            // Works on the element's own kind through a reference, so AdjustProgramUse sees the
            // new value once it is assigned. A source that becomes a program gets its kind first
            // and is counted after; one that stops being a program is uncounted first, while its
            // kind still says program. An unchanged kind moves no count.
            const auto adjust = [&](std::int32_t& kind, std::int32_t group_kind, bool first) {
                if (kind == group_kind || kind != kSourceProgram) {
                    const bool becomes_program = kind != kSourceProgram && group_kind == kSourceProgram;
                    kind = group_kind;
                    if (becomes_program) AdjustProgramUse(e, true, first, !first);
                } else {
                    AdjustProgramUse(e, false, first, !first);
                    kind = group_kind;
                }
            };
            adjust(e->Source1Kind, source1_kind, true);
            adjust(e->Source2Kind, source2_kind, false);
        }
    }
    Touch();
}

// Adds or takes off one use for each chosen source whose element kind is program, going by the
// element's kind and not the group's. It is const because the counts belong to the workspace's
// programs.
void Portfolio::AdjustProgramUse(const PortfolioElement* element, bool add, bool source1, bool source2) const {
    if (!element || !workspace_) return;
    const auto adjust = [&](const SourcePath& source) {
        CEditTextDoc* program = workspace_->FindProgramByName(source.file);
        // A name with no program in the workspace, such as one since deleted, has no count to
        // change.
        if (!program) return;
        program->model_reference_count += add ? 1 : -1;
        // A count already at 0 stays at 0 when another use is taken off, so it cannot go negative.
        if (program->model_reference_count < 0) program->model_reference_count = 0;
    };
    if (source1 && element->Source1Kind == kSourceProgram) adjust(element->Source1);
    if (source2 && element->Source2Kind == kSourceProgram) adjust(element->Source2);
}

// Returns false only when the user cancels, and nothing has been changed by then; having nothing
// to clear counts as success.
bool Portfolio::ClearRiskProfileData(CJovDoc& workspace, bool ask) {
    const bool stored = HasStoredProfiles(workspace) || !RunProfiles.rows.empty() || Results != nullptr;
    bool unsaved_output = false;
    std::vector<CJovInputDoc*> models;
    for (PortfolioGroup* g = FirstGroup(); g; g = NextGroup(g)) {
        CJovInputDoc* m = g->Model;
        if (!m || !in_workspace(&workspace, m)) continue;
        // Groups may share a model, so each is listed once and cleared once below.
        if (std::find(models.begin(), models.end(), m) == models.end()) models.push_back(m);
        if (model_has_results(*m, false)) unsaved_output = true;
    }
    if (!stored && !unsaved_output) return true;
    if (ask && !ask_ok_cancel(portfolio_clear_question(Name, unsaved_output))) return false;
    RunProfiles = ProfileTable{};
    FreeResults();
    if (Key != 0) delete_model_results(workspace, Key);
    for (CJovInputDoc* m : models) clear_model_results(*m, false, true, false, false, false);
    return true;
}

// Counts the elements that use `path` and the groups holding at least one: a group with two
// matches out of three elements adds 2 to `elements` and 1 to `groups`. A `source` of 1 means the
// second source, other values the first. With `folder` set, just the drive and directory of `path`
// are compared.
void Portfolio::CountSourceUses(int source, bool folder, const std::string& path, int& groups, int& elements) const {
    groups = elements = 0;
    SourcePath split;
    split.Split(path);
    for (const PortfolioGroup* g = FirstGroup(); g; g = NextGroup(g)) {
        int here = 0;
        for (const PortfolioElement* e = FirstElement(g); e; e = NextElement(e, false)) {
            const bool file_kind = source == 1 ? splits_second(g->Source2Kind) : g->Source1Kind == kSourceFile;
            // Sources that are not files have no folder to compare.
            if (folder && !file_kind) continue;
            const SourcePath& s = source == 1 ? e->Source2 : e->Source1;
            bool match;
            if (folder)
                match = same_folder(s, split);
            else
                match = file_kind ? lower(s.Join()) == lower(path) : s.Join() == path;
            if (match) ++here;
        }
        elements += here;
        if (here > 0) ++groups;
    }
}

// Mode 0 gives second-source programs named `old_path` the name `n2`. The other modes treat the
// texts as paths and move sources out of the folder of `old_path`. A null `only` covers all
// groups.
void Portfolio::RenameSource(int mode, PortfolioGroup* only, const std::string& n1, const std::string& n2, bool first,
                             bool second, const std::string& old_path) {
    for (PortfolioGroup* g = FirstGroup(); g; g = NextGroup(g)) {
        if (only && g != only) continue;
        if (mode == 0) {
            if (g->Source2Kind != kSourceProgram) continue;
            for (PortfolioElement* e = FirstElement(g); e; e = NextElement(e, false)) {
                if (e->Source2.file != old_path) continue;
                // The use comes off under the old name and goes on under the new one, so the calls
                // must stand on either side of SetName.
                AdjustProgramUse(e, false, false, true);
                e->Source2.SetName(n2);
                AdjustProgramUse(e, true, false, true);
            }
            continue;
        }
        SourcePath new1, new2, old;
        if (first) new1.Split(n1);
        if (second) new2.Split(n2);
        old.Split(old_path);
        if (first && g->Source1Kind == kSourceFile) {
            for (PortfolioElement* e = FirstElement(g); e; e = NextElement(e, false)) {
                if (same_folder(e->Source1, old)) {
                    // Just drive and directory are replaced, so the element keeps its file name:
                    // x.txt in c:\a becomes x.txt in d:\b.
                    e->Source1.drive = new1.drive;
                    e->Source1.dir = new1.dir;
                }
                if (second && splits_second(g->Source2Kind) && same_folder(e->Source2, old)) {
                    e->Source2.drive = new2.drive;
                    e->Source2.dir = new2.dir;
                }
            }
        }
        // Groups whose first source is a file were already handled in the loop above when `first`
        // is set, second source included, so they are left out here.
        if (second && splits_second(g->Source2Kind) && !(first && g->Source1Kind == kSourceFile)) {
            for (PortfolioElement* e = FirstElement(g); e; e = NextElement(e, false)) {
                const bool same_name = lower(e->Source2.file) == lower(old.file);
                // In mode 2 the file name must match as well as the folder, and name and extension
                // are replaced too. With c:\a\x.txt becoming d:\b\y.csv, an element on c:\a\z.txt
                // stays as it is.
                if (!same_folder(e->Source2, old) || (mode == 2 && !same_name)) continue;
                e->Source2.drive = new2.drive;
                e->Source2.dir = new2.dir;
                if (mode == 2) {
                    e->Source2.file = new2.file;
                    e->Source2.ext = new2.ext;
                }
            }
        }
    }
    // The time is stamped whether or not a source matched.
    ModifiedAt = static_cast<std::int32_t>(current_time());
}

}  // namespace jov
