// A client connection: its handle table, and each request checked against the member table
// before the member runs.
#include "automation/object_support.h"

#include "core/log.h"
#include "spreadsheet/link/macro_consent.h"

namespace jov::automation {

// ---- Connection -------------------------------------------------------------------------------
Connection::Connection(std::uint64_t id, WorkspaceHolder& workspaces)
    : id_(id), app_(std::make_shared<ApplicationObject>(workspaces)) {
    // The table and app_ share ownership of the application object, so it lives as long as the
    // connection. Clients can use this handle from the first request on, without asking for it.
    handles_[kApplicationHandle] = app_;
}

// Jobs stay in the server-wide queue. They refer to the connection by id, so setting that id to 0
// detaches them, and jobs of other connections keep theirs.
Connection::~Connection() {
    // Queued runs of a connection that went still run; nobody hears of them.
    for (ServerState::Job& job : server_state().queue)
        if (job.connection == id_) job.connection = 0;
    // The application object's final release: its log line, then no session log file stays open.
    app_->LogApiCall("CJovApplication::FinalRelease", "");
    close_session_log_file();
    log_file_name.clear();
}

// Registers an object under a new handle and returns what the client needs to call it. The same
// object handed out twice gets two handles, each released on its own.
Json Connection::Hand(std::shared_ptr<AutoObject> object) {
    // A missing object becomes JSON null and uses up no handle number.
    if (!object) return nullptr;
    // Numbers only go up, so a stale handle finds nothing instead of an object handed out later.
    const std::int64_t h = next_handle_++;
    // Read before the move below, which leaves object empty. The name is a literal in the member
    // table, so the pointer stays good.
    const char* iface = interface_info(object->Interface()).name;
    handles_[h] = std::move(object);
    return Json{{"handle", h}, {"interface", iface}};
}

// The pointer is borrowed from the table and holds only while the table or another owner keeps the
// object.
AutoObject* Connection::Find(std::int64_t handle) const {
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : it->second.get();
}

Json describe(const std::string& interface_name) {
    Json out = Json::array();
    for (std::size_t k = 0; k < interfaces().size(); ++k) {
        const InterfaceInfo& i = interfaces()[k];
        // An empty name selects every interface. Unlike member names, this comparison heeds case:
        // "ijovnode" does not match "IJovNode".
        if (!interface_name.empty() && interface_name != i.name) continue;
        Json members = Json::array();
        for (const MemberInfo& m : i.members) {
            Json params = Json::array();
            // Goes by param_count, not the array size: RunTornado fills two of the six slots, and
            // the others have a null name.
            for (int p = 0; p < m.param_count; ++p)
                params.push_back({{"name", m.params[p].name}, {"type", value_type_name(m.params[p].type)}});
            Json member = {{"dispid", m.dispid},
                           {"name", m.name},
                           {"kind", m.kind == MemberKind::kMethod ? "method" : "property"},
                           {"type", value_type_name(m.type)},
                           {"access", m.kind == MemberKind::kMethod ? "call" : m.writable ? "read/write" : "read-only"},
                           {"params", params},
                           {"help", member_help(m)}};
            const char* declared = library_name(m);
            // Compared as text and with case, so a node's "Name" also reports library_name "name".
            if (std::string(declared) != m.name) member["library_name"] = declared;
            members.push_back(std::move(member));
        }
        Json entry = {{"interface", i.name}, {"coclass", i.coclass}, {"members", members},
                      {"library", std::string(kLibraryName) + " " + kLibraryVersion}, {"library_help", kLibraryHelp}};
        if (i.help[0] != '\0') entry["help"] = i.help;
        if (i.coclass_help[0] != '\0') entry["coclass_help"] = i.coclass_help;
        if (k == kApplication) entry["progids"] = Json::array({kApplicationProgId, kApplicationVersionedProgId});
        out.push_back(std::move(entry));
    }
    // Null, not an empty array, marks an unknown name; Dispatch turns it into an error.
    if (!interface_name.empty() && out.empty()) return nullptr;
    return out;
}

// The checks run from handle to name, kind, write access, argument count and types, so Invoke gets
// arguments that already fit the member's row.
Json Connection::Dispatch(const Request& r) {
    if (r.op == Operation::kDescribe) {
        Json d = describe(r.interface_name);
        if (d.is_null()) throw AutomationError("Unknown interface: " + r.interface_name, false, kErrUnknownName);
        return d;
    }
    if (r.op == Operation::kRelease) {
        // The application handle is tested first, so the erase never runs for it. An erase count
        // of 0 means the handle was unknown or already released.
        if (r.handle == kApplicationHandle || handles_.erase(r.handle) == 0)
            throw AutomationError("Invalid handle.", false, kErrBadHandle);
        return nullptr;
    }
    AutoObject* object = Find(r.handle);
    if (object == nullptr) throw AutomationError("Invalid handle.", false, kErrBadHandle);
    const MemberInfo* m = find_member(object->Interface(), r.name);
    if (m == nullptr) throw AutomationError("Unknown name.", false, kErrUnknownName);
    AutoObject::Access access = r.op == Operation::kGet ? AutoObject::Access::kGet
                              : r.op == Operation::kPut ? AutoObject::Access::kPut : AutoObject::Access::kCall;
    // Methods pair only with call, and properties only with get or put: a get on Exit compares
    // true with false and is refused.
    if ((m->kind == MemberKind::kMethod) != (access == AutoObject::Access::kCall))
        throw AutomationError(m->kind == MemberKind::kMethod ? "Member is a method: use call."
                                                             : "Member is a property: use get or put.",
                              false, kErrInvalidParams);
    if (access == AutoObject::Access::kPut && !m->writable) throw AutomationError(kReadOnly);
    // A put's new value is not counted. Writing RainbowLow takes one argument, the index, with the
    // number itself in r.value.
    if (static_cast<int>(r.args.size()) != m->param_count)
        throw AutomationError("Wrong number of arguments.", false, kErrInvalidParams);
    for (int p = 0; p < m->param_count; ++p) check_type(m->params[p].type, r.args[static_cast<std::size_t>(p)]);
    if (access == AutoObject::Access::kPut) check_type(m->type, r.value);
    // A workbook's macro that the call reaches runs only when this client allows them.
    ClientMacroConsent consent(Application()->allow_excel_macros != 0);
    return object->Invoke(*this, *m, access, r.args, r.value);
}

std::string Connection::Handle(std::string_view line) {
    DecodeResult decoded = decode_request(line);
    // Answered without looking at has_id, unlike the errors below.
    if (!decoded.ok) return encode_error(decoded.request.id, decoded.error_code, decoded.error_text);
    const Request& r = decoded.request;
    Json result;
    try {
        result = Dispatch(r);
    } catch (const AutomationError& e) {
        // Refusals such as "Unknown name." are thrown with other codes, so they leave last_error
        // as it was.
        if (e.store_last_error && e.error_code == kErrException) app_->last_error = e.what();
        return r.has_id ? encode_error(r.id, e.error_code, e.what()) : std::string();
    } catch (const JovError& e) {
        app_->last_error = e.text();
        return r.has_id ? encode_error(r.id, kErrException, e.text()) : std::string();
    } catch (const std::bad_alloc&) {
        // This handler must stand before the one for std::exception, the base class, which would
        // otherwise take the error. last_error is not changed.
        return r.has_id ? encode_error(r.id, kErrException, "Insufficient memory.") : std::string();
    } catch (const std::exception& e) {
        // Whatever else a member let out ends that call only; the server goes on serving.
        return r.has_id ? encode_error(r.id, kErrException, e.what()) : std::string();
    }
    // A request without an id runs in the same way, but its result is dropped and the reply is
    // empty.
    return r.has_id ? encode_result(r.id, result) : std::string();
}

}  // namespace jov::automation
