#include "workspace/workspace.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cerrno>
#include <limits>
#include <string_view>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/util.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "workspace/registry.h"
#include "workspace/workspace_file.h"

namespace jov {

CJovDoc* theWorkspaceDoc = nullptr;
RunContext* application_run_context = nullptr;

namespace {

// The one open workspace; owned here so that opening the next one closes it.
std::unique_ptr<CJovDoc> open_workspace;

constexpr std::uint32_t kAdvancedFlagCleared = 0x8;

}  // namespace

// ---- Program documents ----------------------------------------------------------------------
// ---- Stored risk profiles -------------------------------------------------------------------

namespace {

bool same_ignoring_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

constexpr std::size_t kLayoutWordOffset = 8;
constexpr std::size_t kMinimumOffset = 34;
constexpr std::size_t kCountOffset = 42;
// The older layout keeps the intervals without the first one's low.
constexpr std::size_t kOldLayoutMissingBytes = 8;

}  // namespace

std::uint32_t profile_interval_count(const std::uint8_t* block, std::size_t size) {
    if (!block || size < kProfileHeaderBytes) return 0;
    return get_le32(block + kCountOffset);
}

void DistribList::stamp() { own_time = stored_now(); }

const DistribListEntry& DistribList::at(int index) const {
    if (index < 0 || index >= GetCount()) raise_error_text("Invalid argument.");
    return entries_[static_cast<std::size_t>(index)];
}

int DistribList::Add(std::vector<std::uint8_t> block, std::string name, std::int32_t time,
                     std::int32_t model_key, std::int32_t kind, std::int32_t sub_index1,
                     std::int32_t sub_index2, std::int32_t id, bool keep_name) {
    if (kind != 0) {
        const int old = Find(model_key, kind, sub_index1, sub_index2);
        if (old >= 0) entries_.erase(entries_.begin() + old);
    }
    DistribListEntry e;
    e.block = std::move(block);
    e.id = id < 0 ? NextFreeId() : id;
    e.name = keep_name ? std::move(name) : MakeUniqueName(name, false);
    e.time = time;
    e.model_key = model_key;
    e.kind = kind;
    e.sub_index1 = sub_index1;
    e.sub_index2 = sub_index2;
    entries_.push_back(std::move(e));
    stamp();
    return GetCount() - 1;
}

int DistribList::AddCopy(const std::uint8_t* block, std::string name, std::int32_t time,
                         std::int32_t model_key, std::int32_t kind, std::int32_t sub_index1,
                         std::int32_t sub_index2, std::int32_t id, bool keep_name) {
    const std::size_t size =
        kProfileHeaderBytes +
        kProfileIntervalBytes * profile_interval_count(block, kProfileHeaderBytes);
    std::vector<std::uint8_t> copy(block, block + size);
    return Add(std::move(copy), std::move(name), time, model_key, kind, sub_index1, sub_index2,
               id, keep_name);
}

void DistribList::RemoveModel(std::int32_t model_key) {
    std::erase_if(entries_, [&](const DistribListEntry& e) { return e.model_key == model_key; });
}

void DistribList::ReassignModel(std::int32_t from, std::int32_t to) {
    for (DistribListEntry& e : entries_)
        if (e.model_key == from) e.model_key = to;
}

void DistribList::Clear() {
    entries_.clear();
    own_time = 0;
}

void DistribList::RemoveAt(int index) {
    at(index);
    entries_.erase(entries_.begin() + index);
    stamp();
}

const std::uint8_t* DistribList::GetData(int index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return entries_[static_cast<std::size_t>(index)].block.data();
}

const std::uint8_t* DistribList::FindData(std::int32_t model_key, std::int32_t kind,
                                          std::int32_t sub1, std::int32_t sub2) const {
    return GetData(Find(model_key, kind, sub1, sub2));
}

int DistribList::IndexOfData(const std::uint8_t* block) const {
    if (!block) return -1;
    for (int i = 0; i < GetCount(); ++i)
        if (entries_[static_cast<std::size_t>(i)].block.data() == block) return i;
    return -1;
}

int DistribList::IndexOfName(const std::string& name) const {
    for (int i = 0; i < GetCount(); ++i)
        if (entries_[static_cast<std::size_t>(i)].name == name) return i;
    return -1;
}

int DistribList::IndexOfId(std::int32_t id) const {
    for (int i = 0; i < GetCount(); ++i)
        if (entries_[static_cast<std::size_t>(i)].id == id) return i;
    return -1;
}

int DistribList::Find(std::int32_t model_key, std::int32_t kind, std::int32_t sub1,
                      std::int32_t sub2) const {
    for (int i = 0; i < GetCount(); ++i) {
        const DistribListEntry& e = entries_[static_cast<std::size_t>(i)];
        if (e.model_key != model_key || e.kind != kind) continue;
        if (sub1 >= 0 && e.sub_index1 != sub1) continue;
        if (sub2 >= 0 && e.sub_index2 != sub2) continue;
        return i;
    }
    return -1;
}

const std::string& DistribList::GetName(int index) const { return at(index).name; }

void DistribList::SetName(int index, const std::string& name) {
    at(index);
    DistribListEntry& e = entries_[static_cast<std::size_t>(index)];
    e.name = name;
    e.kind = 0;
    e.sub_index1 = e.sub_index2 = -1;
    stamp();
}

std::int32_t DistribList::GetId(int index) const {
    if (index < 0 || index >= GetCount()) return -1;
    return entries_[static_cast<std::size_t>(index)].id;
}

std::int32_t DistribList::NextFreeId() const {
    std::int32_t candidate = 0;
    for (bool raised = true; raised;) {
        raised = false;
        for (const DistribListEntry& e : entries_)
            if (e.id == candidate) {
                ++candidate;
                raised = true;
            }
    }
    return candidate;
}

std::int32_t DistribList::GetCreatedTime(int index) const { return at(index).time; }
std::int32_t DistribList::GetModelKey(int index) const { return at(index).model_key; }

void DistribList::SetModelKey(int index, std::int32_t key) {
    at(index);
    entries_[static_cast<std::size_t>(index)].model_key = key;
    stamp();
}

std::int32_t DistribList::GetKind(int index) const { return at(index).kind; }

bool DistribList::IsUnlistedKind(int index) const {
    const std::int32_t k = GetKind(index);
    return k >= 9 && k <= 12;
}

void DistribList::SetKey(int index, std::int32_t kind, std::int32_t sub1, std::int32_t sub2) {
    if (index < 0 || index >= GetCount()) return;
    DistribListEntry& e = entries_[static_cast<std::size_t>(index)];
    e.kind = kind;
    e.sub_index1 = sub1;
    e.sub_index2 = sub2;
    stamp();
}

std::int32_t DistribList::GetSubIndex(int index, int which) const {
    const DistribListEntry& e = at(index);
    return which == 2 ? e.sub_index2 : e.sub_index1;
}

std::int32_t DistribList::GetDataSize(int index) const {
    const DistribListEntry& e = at(index);
    return static_cast<std::int32_t>(
        kProfileHeaderBytes +
        kProfileIntervalBytes * profile_interval_count(e.block.data(), e.block.size()));
}

void DistribList::AddRef(int index, bool up) {
    if (index < 0 || index >= GetCount()) return;
    entries_[static_cast<std::size_t>(index)].use_count += up ? 1 : -1;
    stamp();
}

std::int32_t DistribList::GetUseCount(int index) const {
    if (index < 0 || index >= GetCount()) return -1;
    return entries_[static_cast<std::size_t>(index)].use_count;
}

std::string DistribList::MakeUniqueName(const std::string& name, bool number_first) const {
    auto taken = [&](const std::string& candidate) {
        for (const DistribListEntry& e : entries_)
            if (same_ignoring_case(e.name, candidate)) return true;
        return false;
    };
    if (!number_first && !taken(name)) return name;
    for (unsigned n = 1;; ++n) {
        std::string candidate = name + std::to_string(n);
        if (!taken(candidate)) return candidate;
    }
}

void DistribList::WriteData(Archive& ar, int index) const {
    const DistribListEntry& e = at(index);
    const std::uint32_t n = profile_interval_count(e.block.data(), e.block.size());
    const std::size_t data = kProfileIntervalBytes * n;
    if (e.block.size() < kProfileHeaderBytes + data)
        raise_error_text("A risk profile is shorter than its interval count says.");
    ar.WriteI32(static_cast<std::int32_t>(kProfileHeaderBytes));
    ar.Write(e.block.data(), kProfileHeaderBytes);
    ar.WriteI32(static_cast<std::int32_t>(data));
    ar.Write(e.block.data() + kProfileHeaderBytes, data);
}

int DistribList::ReadItem(Archive& ar, std::string name, std::int32_t time,
                          std::int32_t model_key, std::int32_t kind, std::int32_t sub_index1,
                          std::int32_t sub_index2, std::int32_t id) {
    std::uint8_t header[kProfileHeaderBytes] = {};
    const std::uint32_t h = ar.ReadU32();
    if (h > kProfileHeaderBytes) raise_engine_error(kErrInvalidFileFormat);
    ar.Read(header, h);
    std::vector<std::uint8_t> block(header, header + kProfileHeaderBytes);
    const std::uint16_t layout = get_le16(header + kLayoutWordOffset);
    const std::uint32_t d = ar.ReadU32();
    std::uint64_t n = 0;
    std::size_t at_data = kProfileHeaderBytes;
    if (layout >= kProfileCurrentLayout) {
        n = get_le32(header + kCountOffset);
        if (d != kProfileIntervalBytes * n) raise_engine_error(kErrInvalidFileFormat);
    } else {
        n = layout;
        if (n == 0 || d != kProfileIntervalBytes * n - kOldLayoutMissingBytes)
            raise_engine_error(kErrInvalidFileFormat);
        put_le32(block.data() + kCountOffset, static_cast<std::uint32_t>(n));
        put_le16(block.data() + kLayoutWordOffset, kProfileCurrentLayout);
        at_data += kOldLayoutMissingBytes;
    }
    if (d > ar.remaining()) raise_engine_error(kErrInvalidFileFormat);
    block.resize(kProfileHeaderBytes + kProfileIntervalBytes * n);
    if (layout < kProfileCurrentLayout)
        std::memcpy(block.data() + kProfileHeaderBytes, header + kMinimumOffset, 8);
    ar.Read(block.data() + at_data, d);
    return Add(std::move(block), std::move(name), time, model_key, kind, sub_index1, sub_index2,
               id, false);
}

// ---- The workspace --------------------------------------------------------------------------

namespace {

bool equal_ignoring_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool ends_with_da(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = path.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext == ".DA";
}

}  // namespace

CJovDoc::CJovDoc() : settingsContext(application_run_context) {
    advancedFlags = profile_get_int("AdvancedFlags", 0) & ~static_cast<int>(kAdvancedFlagCleared);
    init_numeric_settings(number_display);
    lastFileTime = stored_now();
}

CJovDoc::~CJovDoc() {
    closing = 1;
    CloseAllSubDocuments();
}

RunContext& CJovDoc::SettingsContext() {
    if (settingsContext) return *settingsContext;
    if (!own_settings_context_) {
        own_settings_options_ = std::make_unique<RunOptions>();
        own_settings_context_ = std::make_unique<RunContext>();
        own_settings_context_->run_options = own_settings_options_.get();
    }
    return *own_settings_context_;
}

// ---- Documents ----

CJovSubDoc& CJovDoc::AddDocument(std::unique_ptr<CJovSubDoc> document) {
    document->workspace = this;
    documents_.push_back(std::move(document));
    return *documents_.back();
}

CEditTextDoc& CJovDoc::AddProgram(const std::string& title) {
    auto doc = std::make_unique<CEditTextDoc>();
    doc->title = MakeUniqueTitle(title);
    doc->key = NewSubDocKey();
    return static_cast<CEditTextDoc&>(AddDocument(std::move(doc)));
}

void CJovDoc::CloseDocument(CJovSubDoc* document) {
    auto it =
        std::find_if(documents_.begin(), documents_.end(),
                     [&](const std::unique_ptr<CJovSubDoc>& d) { return d.get() == document; });
    if (it == documents_.end()) return;
    // Out of the list first, so that the destructor's walk over the workspace does not see it.
    std::unique_ptr<CJovSubDoc> owned = std::move(*it);
    documents_.erase(it);
    // The outputs of an input document are detached while it is still whole.
    if (auto* input = dynamic_cast<CJovInputDoc*>(owned.get())) DetachOutputs(*input);
    if (mainModel == owned.get()) mainModel = nullptr;
    owned.reset();
}

void CJovDoc::CloseAllSubDocuments() {
    distribList.Clear();
    mainModel = nullptr;
    const std::int32_t was_closing = closing;
    closing = 1;
    while (!documents_.empty()) CloseDocument(documents_.back().get());
    closing = was_closing;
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
    lastChangeTime = stored_now();
}

// ---- Registry ----

int CJovDoc::GetSubDocKind(const CJovSubDoc* doc) const {
    return doc ? classify_sub_document(*doc) : kKindUnknown;
}

std::string CJovDoc::GetDefaultSubDocName(const CJovSubDoc* doc, const std::string& base,
                                          bool numbered) const {
    const int kind = GetSubDocKind(doc);
    const char* word = kind_default_word(kind);
    if (!word) return {};
    const int group = kind_title_group(kind);
    if (group == 37) {
        // Tornados: a title free in both tornado groups; without a base always numbered.
        for (int n = (base.empty() || numbered) ? 1 : 0;; ++n) {
            std::string candidate = base.empty() ? word + std::to_string(n)
                                    : n > 0      ? base + std::to_string(n)
                                                 : base;
            if (!FindDocInTemplate(group, candidate)) return candidate;
        }
    }
    return MakeUniqueTitle(base, word, group, numbered);
}

std::string CJovDoc::MakeUniqueTitle(const std::string& base, const std::string& word, int group,
                                     bool numbered) const {
    const std::string root = base.empty() ? word : base;
    for (int n = numbered ? 1 : 0;; ++n) {
        std::string candidate = n == 0 ? root : root + std::to_string(n);
        if (!FindDocInTemplate(group, candidate)) return candidate;
    }
}

std::int32_t CJovDoc::NewSubDocKey() const {
    std::uint32_t candidate = static_cast<std::uint32_t>(stored_now());
    for (const auto& d : documents_) {
        const std::uint32_t key = static_cast<std::uint32_t>(d->key);
        if (key >= candidate) candidate = key + 1;
    }
    if (candidate == 0) candidate = 1;  // 0 is never a key
    return static_cast<std::int32_t>(candidate);
}

bool CJovDoc::SelectMainModel(bool apply, const CJovInputDoc* exclude) {
    if (mainModel && mainModel != exclude) return true;
    CJovInputDoc* found = nullptr;
    // Models, then fault trees, then driver programs.
    for (int wanted : {kKindModel, kKindFaultTree, kKindDriverProgram}) {
        for (const auto& d : documents_) {
            if (d.get() == exclude || GetSubDocKind(d.get()) != wanted) continue;
            found = dynamic_cast<CJovInputDoc*>(d.get());
            if (found) break;
        }
        if (found) break;
    }
    if (!found) return false;
    if (apply) mainModel = found;
    return true;
}

CJovInputDoc* CJovDoc::FindRunnableByKey(std::int32_t key) const {
    if (key == 0) return nullptr;
    for (int wanted : {kKindModel, kKindDriverProgram, kKindFaultTree}) {
        for (const auto& d : documents_)
            if (d->key == key && GetSubDocKind(d.get()) == wanted)
                return dynamic_cast<CJovInputDoc*>(d.get());
    }
    return nullptr;
}

CEditTextDoc* CJovDoc::FindProgramByName(const std::string& name) const {
    return static_cast<CEditTextDoc*>(FindDocInTemplate(kKindProgram, name));
}

CJovSubDoc* CJovDoc::FindDocInTemplate(int group, const std::string& name) const {
    for (const auto& d : documents_) {
        const int kind = GetSubDocKind(d.get());
        if (kind == kKindUnknown || kind_title_group(kind) != group) continue;
        if (equal_ignoring_case(d->title, name)) return d.get();
    }
    return nullptr;
}

std::string CJovDoc::GetDisplayText(const std::string& node_id, const std::string& state_id) const {
    // Display texts of nodes come from a model; programs and fault trees have none.
    return state_id.empty() ? node_id : state_id;
}

bool CJovDoc::IsAbsolutePath(const std::string& path) {
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        path[2] == '\\')
        return true;
    return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

std::string CJovDoc::ResolveLinkedPath(const std::string& name) const {
    if (IsAbsolutePath(name)) return name;
    if (embedded) return pathName;
    const std::size_t slash = pathName.rfind('\\');
    const std::string folder = slash == std::string::npos ? "" : pathName.substr(0, slash + 1);
    if (name.empty()) return {};
    const std::string rest = name.rfind(".\\", 0) == 0 ? name.substr(2) : name;
    return folder + rest;
}

CJovSubDoc* CJovDoc::FindDocumentForSymbol(std::uint32_t symbol) const {
    if (directory)
        for (const DirectoryEntry& e : *directory)
            if (e.name == symbol && e.document) return e.document;
    show_warning("Internal error: cannot find document for symbol.");
    raise_error_text(static_cast<const char*>(nullptr));
}

std::uint32_t CJovDoc::FindSymbolForDocument(const CJovSubDoc* doc) const {
    if (directory)
        for (const DirectoryEntry& e : *directory)
            if (e.document == doc) return e.name;
    show_warning("Internal error: cannot find symbol for document.");
    raise_error_text(static_cast<const char*>(nullptr));
}

// ---- Outputs of a model ----

bool CJovDoc::ModelHasOutputs(std::int32_t key) const {
    for (const DistribListEntry& e : distribList.entries())
        if (e.model_key == key) return true;
    for (const auto& d : documents_)
        if (dynamic_cast<const CJovOutputDoc*>(d.get()) && d->main_model_key == key) return true;
    return false;
}

bool CJovDoc::DeleteModelOutputs(CJovInputDoc* model, std::int32_t key, bool ask, bool portfolio) {
    bool non_updatable_only = false;
    if (ask && portfolio) {
        // Yes stands for "&All", No for "&Non-updatable".
        const int answer = ask_yes_no_cancel(
            "Delete which output associated with the portfolio \"" + portfolioName + "\"?");
        if (answer == IDCANCEL) return false;
        non_updatable_only = answer == IDNO;
    } else if (ask && model) {
        if (!ask_yes_no("Delete all output associated with the model \"" + model->title + "\"?"))
            return false;
    }
    if (model) {
        for (RunContext& c : model->run_contexts) c.Reset(true, false);
        model->compiled_time = 0;
    }
    distribList.RemoveModel(key);
    std::vector<CJovSubDoc*> doomed;
    for (const auto& d : documents_) {
        const auto* out = dynamic_cast<const CJovOutputDoc*>(d.get());
        if (!out || out->main_model_key != key) continue;
        if (non_updatable_only && out->IsUpdatableOutput()) continue;
        doomed.push_back(d.get());
    }
    for (CJovSubDoc* d : doomed) CloseDocument(d);
    lastChangeTime = stored_now();
    return true;
}

void CJovDoc::DetachOutputs(CJovInputDoc& model) {
    // Only models (not policy documents) and programs of the program template detach outputs.
    if (closing) return;
    const bool detaches = model.IsProgram()
                              ? !(static_cast<CEditTextDoc&>(model).status & kProgramCommand)
                              : GetSubDocKind(&model) == kKindModel;
    if (!detaches) return;
    const std::int32_t key = model.key;
    distribList.ReassignModel(key, 0);
    std::vector<CJovSubDoc*> doomed;
    for (const auto& d : documents_) {
        if (d->main_model_key != key || d.get() == &model) continue;
        if (auto* out = dynamic_cast<CJovOutputDoc*>(d.get())) {
            if (out->ClosesWithModel())
                doomed.push_back(out);
            else
                out->main_model_key = 0;
        } else if (GetSubDocKind(d.get()) == kKindCommandProgram) {
            d->main_model_key = 0;
        }
    }
    for (CJovSubDoc* d : doomed) CloseDocument(d);
    if (mainModel == &model) {
        mainModel = nullptr;
        SelectMainModel(true, &model);
    }
}

// ---- Database information ----

void CJovDoc::LoadDatabaseInfo(DatabaseInfo* info, bool may_ask) {
    if (!info || info->data_source.empty()) return;
    bool load = true;
    if (may_ask && databasePrompt == 2) {
        load = ask_yes_no_cancel("Would you like to load database information now?") == IDYES;
    } else if (may_ask) {
        load = databasePrompt == 1;
    }
    if (!load) return;
    info->tables.clear();
    DatabaseCatalogResult result;
    if (read_catalog) result = read_catalog(*info);
    info->catalog_read = info->connected = result.ok;
    if (result.ok) {
        if (!result.has_revision_fields && info->revision_tracking) {
            show_warning(
                "No tables found with revision fields. Configured for revision tracking will be "
                "set to false.");
            info->revision_tracking = false;
            info->review_index = false;
        }
        if (!result.has_review_index_fields && info->review_index &&
            info->review_index_field.empty()) {
            show_warning(
                "No tables found with review index fields. Configured with review index will be "
                "set to false.");
            info->review_index = false;
        }
    }
    lastChangeTime = stored_now();
}

// ---- The file ----

void CJovDoc::Serialize(Archive& ar) {
    if (ar.IsStoring()) {
        const std::vector<std::uint8_t> bytes = store_workspace(*this);
        ar.Write(bytes.data(), bytes.size());
    } else {
        std::vector<std::uint8_t> bytes(ar.remaining());
        ar.Read(bytes.data(), bytes.size());
        load_workspace(*this, bytes);
    }
}

bool CJovDoc::OnOpenDocument(const std::string& path) {
    CloseAllSubDocuments();
    opening = 1;
    bool ok = false;
    try {
        std::string data;
        const int error = read_whole_file(path, data);
        if (error != 0) raise_file_error(path, error);
        load_workspace(*this,
                       std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
        pathName = path;
        embedded = 0;
        if (!mainModel) SelectMainModel(true, nullptr);
        ok = true;
    } catch (const JovError&) {
        // The error has been reported where it was raised.
    } catch (const std::bad_alloc&) {
        show_warning("Unexpected error opening workspace file.");
    }
    opening = 0;
    if (!ok) CloseAllSubDocuments();
    return ok;
}

bool CJovDoc::OnSaveDocument(const std::string& path) {
    try {
        const std::vector<std::uint8_t> bytes = store_workspace(*this);
        const int error = write_file_atomic(
            path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (error == ENOSPC) raise_disk_full(path);
        if (error != 0) raise_file_error(path, error);
    } catch (const JovError&) {
        show_warning("Error saving file");
        return false;
    } catch (const std::bad_alloc&) {
        show_warning("Error saving file");
        return false;
    }
    lastFileTime = stored_now();
    embedded = 0;
    return true;
}

bool CJovDoc::DoSave(const std::string& path, bool replace) {
    const std::string target = path.empty() ? pathName : path;
    if (target.empty() || !ends_with_da(target)) {
        show_warning("You must specify a file with a .da extension.");
        return false;
    }
    if (!OnSaveDocument(target)) return false;
    if (replace) pathName = target;
    return true;
}

bool CJovDoc::OnFileSave() {
    if (olderVersion && !embedded &&
        !ask_yes_no("You are about to save in a previous version format. This may result in a "
                    "loss of information.\n\nTo save in the most current format, chooose File | "
                    "Save As and set \"Save as type\" to the current format.\n\nAre you sure you "
                    "would like to save in this older format?"))
        return false;
    olderVersion = 0;
    extraFlags = 0;
    return DoSave(pathName, true);
}

bool CJovDoc::IsAnythingModified() const {
    if (time_before(lastFileTime, lastChangeTime) ||
        time_before(lastFileTime, distribList.own_time))
        return true;
    for (const auto& d : documents_)
        if (time_before(lastFileTime, d->change_time)) return true;
    return false;
}

bool CJovDoc::SaveModified() {
    if (error_state.batch_mode || error_state.started_for_automation || embedded || !IsAnythingModified()) return true;
    const int answer = ask_yes_no_cancel(
        "Save changes to " + (pathName.empty() ? std::string("Workspace") : pathName) + "?");
    if (answer == IDCANCEL) return false;
    if (answer == IDNO) return true;
    return DoSave(pathName, true);
}

CJovDoc& open_new_workspace() {
    close_workspace();
    open_workspace = std::make_unique<CJovDoc>();
    theWorkspaceDoc = open_workspace.get();
    return *open_workspace;
}

CJovDoc* open_workspace_file(const std::string& path) {
    if (!file_exists(path)) {
        show_warning("Jov could not open the file requested.\r\n\r\n " + path);
        return nullptr;
    }
    CJovDoc& w = open_new_workspace();
    if (!w.OnOpenDocument(path)) return nullptr;
    w.pathName = path;
    return &w;
}

void close_workspace() {
    theWorkspaceDoc = nullptr;
    open_workspace.reset();
}

}  // namespace jov
