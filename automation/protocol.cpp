/*
 * Turns one line of text into a checked Request and builds the lines sent back. decode_request
 * tests the raw bytes first (size, NUL, nesting), then parses, then checks the fields in the order
 * id, version, method, params, and returns at the first fault with a code and text. It reports bad
 * input through DecodeResult, not by throwing. The encoders write compact JSON, so a message stays
 * on one line.
 */
#include "automation/protocol.h"

#include <algorithm>

namespace jov::automation {

namespace {

DecodeResult fail(int code, std::string text, Json id = nullptr) {
    DecodeResult r;
    r.error_code = code;
    r.error_text = std::move(text);
    r.request.id = std::move(id);
    // Failures found before the id has been read and accepted carry a null id, which leaves has_id
    // false.
    r.request.has_id = !r.request.id.is_null();
    return r;
}

// The deepest nesting of arrays and objects in the text, brackets inside strings left out;
// stops counting past the limit.
int nesting_depth(std::string_view text) {
    int depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (const char ch : text) {
        if (in_string) {
            // A backslash covers one character: in "a\"[" the inner quote does not end the string,
            // so the bracket is not counted.
            if (escaped) escaped = false;
            else if (ch == '\\') escaped = true;
            else if (ch == '"') in_string = false;
            continue;
        }
        if (ch == '"') {
            in_string = true;
        } else if (ch == '[' || ch == '{') {
            deepest = std::max(deepest, ++depth);
            // One level past the limit settles the caller's test, so the rest of a long line need
            // not be scanned.
            if (deepest > kMaxRequestDepth) break;
        } else if (ch == ']' || ch == '}') {
            // Surplus closing brackets can take depth below zero; such text is not JSON, and the
            // parser refuses it.
            --depth;
        }
    }
    return deepest;
}

}  // namespace

DecodeResult decode_request(std::string_view line) {
    if (line.size() > kMaxRequestBytes) return fail(kErrTooLarge, "Request too large.");
    // The JSON reader takes a NUL as the end of its input and would accept whatever follows.
    if (line.find('\0') != std::string_view::npos)
        return fail(kErrParse, "Parse error: the request holds a NUL byte.");
    if (nesting_depth(line) > kMaxRequestDepth) return fail(kErrInvalidRequest, "Request nested too deeply.");
    // With exceptions turned off, bad JSON comes back as a discarded value.
    Json message = Json::parse(line.begin(), line.end(), nullptr, false);
    if (message.is_discarded()) return fail(kErrParse, "Parse error.");
    // An array of requests, the JSON-RPC batch form, is refused here too.
    if (!message.is_object()) return fail(kErrInvalidRequest, "Invalid request.");
    Json id = nullptr;
    if (auto it = message.find("id"); it != message.end()) {
        // A fraction such as 1.5 is no valid id. The failure answers with null, while later ones
        // echo the accepted id.
        if (!it->is_number_integer() && !it->is_string() && !it->is_null())
            return fail(kErrInvalidRequest, "Invalid request id.");
        id = *it;
    }
    auto version = message.find("jsonrpc");
    if (version == message.end() || !version->is_string() || *version != "2.0")
        return fail(kErrInvalidRequest, "Invalid request: \"jsonrpc\" must be \"2.0\".", id);
    auto method = message.find("method");
    if (method == message.end() || !method->is_string())
        return fail(kErrInvalidRequest, "Invalid request: no method.", id);

    DecodeResult r;
    r.request.id = id;
    r.request.has_id = message.contains("id");
    const std::string& m = method->get_ref<const std::string&>();
    if (m == "get") r.request.op = Operation::kGet;
    else if (m == "put") r.request.op = Operation::kPut;
    else if (m == "call") r.request.op = Operation::kCall;
    else if (m == "release") r.request.op = Operation::kRelease;
    else if (m == "describe") r.request.op = Operation::kDescribe;
    else return fail(kErrMethodNotFound, "Method not found: " + m.substr(0, 64), id);

    // Missing params count as an empty object: enough for describe, while the other operations
    // then fail for want of a handle.
    Json params = Json::object();
    if (auto it = message.find("params"); it != message.end()) {
        if (!it->is_object()) return fail(kErrInvalidParams, "Invalid params.", id);
        params = *it;
    }
    if (r.request.op == Operation::kDescribe) {
        if (auto it = params.find("interface"); it != params.end()) {
            if (!it->is_string()) return fail(kErrInvalidParams, "Invalid params: interface.", id);
            r.request.interface_name = it->get<std::string>();
        }
        r.ok = true;
        return r;
    }
    auto handle = params.find("handle");
    if (handle == params.end() || !handle->is_number_integer())
        return fail(kErrInvalidParams, "Invalid params: handle.", id);
    r.request.handle = handle->get<std::int64_t>();
    // A release needs nothing beyond the handle, so name and args are not looked at.
    if (r.request.op == Operation::kRelease) {
        r.ok = true;
        return r;
    }
    auto name = params.find("name");
    if (name == params.end() || !name->is_string())
        return fail(kErrInvalidParams, "Invalid params: name.", id);
    r.request.name = name->get<std::string>();
    // Without args the request keeps its default empty array. The elements' types are not checked
    // here.
    if (auto it = params.find("args"); it != params.end()) {
        if (!it->is_array()) return fail(kErrInvalidParams, "Invalid params: args.", id);
        r.request.args = *it;
    }
    if (r.request.op == Operation::kPut) {
        auto value = params.find("value");
        // The key must be present, but its value may be null.
        if (value == params.end()) return fail(kErrInvalidParams, "Invalid params: value.", id);
        r.request.value = *value;
    }
    r.ok = true;
    return r;
}

std::string encode_result(const Json& id, const Json& result) {
    Json message = {{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
    // Line breaks inside strings are escaped, so the added "\n" is the only raw one and marks the
    // end of the message.
    return message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string encode_error(const Json& id, int code, const std::string& text) {
    Json message = {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", text}}}};
    // Replacing bad UTF-8 matters here: a method name cut to 64 bytes can end inside a character,
    // and the strict default would throw.
    return message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string encode_notification(const std::string& method, const Json& params) {
    // Having no id is what tells a notification from an answer.
    Json message = {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
    return message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace jov::automation
