#include "workspace/workspace.h"

#include <algorithm>
#include <string_view>

#include "core/util.h"
#include "platform/profile.h"

namespace jov {

CJovDoc* theWorkspaceDoc = nullptr;

namespace {

// The one open workspace; owned here so that opening the next one closes it.
std::unique_ptr<CJovDoc> open_workspace;

constexpr std::uint32_t kAdvancedFlagCleared = 0x8;

}  // namespace

// ---- Input documents ------------------------------------------------------------------------

CJovInputDoc::CJovInputDoc() : current_context(&run_contexts[0]) {
    for (RunContext& c : run_contexts) {
        c.compiled_model = &compiled_model;
        c.run_options = &run_options;
        c.run_document = this;
    }
    compiled_model.owning_run_context = &run_contexts[0];
}

CJovInputDoc::~CJovInputDoc() {
    for (RunContext& c : run_contexts)
        if (current_run_context == &c) current_run_context = nullptr;
    // The compiled program lives in its own pool; return it before the contexts go.
    compiled_model.Release();
}

// ---- Stored risk profiles -------------------------------------------------------------------

int DistribList::Add(std::vector<std::uint8_t> block, std::string name, std::int32_t time,
                     std::int32_t model_key, std::int32_t kind, std::int32_t sub_index1,
                     std::int32_t sub_index2, std::int32_t id) {
    DistribListEntry e;
    e.block = std::move(block);
    e.name = std::move(name);
    e.time = time;
    e.model_key = model_key;
    e.kind = kind;
    e.sub_index1 = sub_index1;
    e.sub_index2 = sub_index2;
    e.id = id >= 0 ? id : next_id_;
    next_id_ = std::max(next_id_, e.id + 1);
    entries_.push_back(std::move(e));
    own_time = time;
    return static_cast<int>(entries_.size()) - 1;
}

void DistribList::RemoveModel(std::int32_t model_key) {
    std::erase_if(entries_, [&](const DistribListEntry& e) { return e.model_key == model_key; });
}

void DistribList::Clear() {
    entries_.clear();
    own_time = 0;
}

// ---- The workspace --------------------------------------------------------------------------

CJovDoc::CJovDoc() {
    advancedFlags = profile_get_int("AdvancedFlags", 0) & ~static_cast<int>(kAdvancedFlagCleared);
    init_numeric_settings(number_display);
    lastFileTime = static_cast<std::int32_t>(current_time());
}

CJovDoc::~CJovDoc() {
    // Sub-documents go first: a run context may still be the current one.
    mainModel = nullptr;
    distribList.Clear();
    documents_.clear();
}

CEditTextDoc& CJovDoc::AddProgram(const std::string& title) {
    auto doc = std::make_unique<CEditTextDoc>();
    doc->title = MakeUniqueTitle(title);
    doc->key = next_key_++;
    doc->change_time = static_cast<std::int32_t>(current_time());
    CEditTextDoc& ref = *doc;
    documents_.push_back(std::move(doc));
    return ref;
}

std::string CJovDoc::MakeUniqueTitle(const std::string& base) const {
    auto taken = [&](const std::string& t) {
        return std::any_of(documents_.begin(), documents_.end(),
                           [&](const std::unique_ptr<CJovSubDoc>& d) { return d->title == t; });
    };
    if (!taken(base)) return base;
    for (int n = 2;; ++n) {
        std::string candidate = base + " " + std::to_string(n);
        if (!taken(candidate)) return candidate;
    }
}

bool CJovDoc::SetMainModel(CJovInputDoc* document) {
    const bool changed = mainModel != document;
    mainModel = document;
    return changed;
}

void CJovDoc::DeleteModelResults(std::int32_t model_key) {
    distribList.RemoveModel(model_key);
    lastChangeTime = static_cast<std::int32_t>(current_time());
}

CJovDoc& open_new_workspace() {
    close_workspace();
    open_workspace = std::make_unique<CJovDoc>();
    theWorkspaceDoc = open_workspace.get();
    return *open_workspace;
}

void close_workspace() {
    theWorkspaceDoc = nullptr;
    open_workspace.reset();
}

}  // namespace jov
