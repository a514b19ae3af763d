// The automation server's messages: JSON-RPC 2.0, one JSON text per line, on the server's
// socket. A client sends requests; the server answers each with a result or an error and may
// send notifications of its own (a queued run has ended).
//
//   {"jsonrpc":"2.0","id":7,"method":"get","params":{"handle":2,"name":"Title","args":[]}}
//   {"jsonrpc":"2.0","id":8,"method":"put","params":{"handle":2,"name":"PolicyTree","value":0}}
//   {"jsonrpc":"2.0","id":9,"method":"call","params":{"handle":2,"name":"RunTornado","args":[37,0]}}
//   {"jsonrpc":"2.0","id":10,"method":"release","params":{"handle":2}}
//   {"jsonrpc":"2.0","id":11,"method":"describe","params":{}}
//
// Handle 1 is the connection's application object; a member that returns an object answers
// {"handle":N,"interface":"IJovModel"} or null. Every outside byte is checked here: the size,
// the JSON, the fields and their types, before anything acts on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace jov::automation {

using Json = nlohmann::json;

// A line longer than this is refused and the connection closed: no member takes more.
inline constexpr std::size_t kMaxRequestBytes = 16u * 1024u * 1024u;
// Arrays and objects nested deeper than this are refused before the JSON is read, so that no
// copy or walk of a request can run out of stack.
inline constexpr int kMaxRequestDepth = 64;

// Error codes of the answers.
inline constexpr int kErrParse = -32700;          // not JSON
inline constexpr int kErrInvalidRequest = -32600; // not a request of this protocol
inline constexpr int kErrMethodNotFound = -32601; // no such protocol method
inline constexpr int kErrInvalidParams = -32602;  // arguments of the wrong count or type
inline constexpr int kErrException = -32000;      // the member failed; the message is its text
inline constexpr int kErrUnknownName = -32001;    // the object has no member of that name
inline constexpr int kErrBadHandle = -32002;      // the handle is not one of this connection
inline constexpr int kErrTooLarge = -32003;       // the request exceeds kMaxRequestBytes

enum class Operation { kGet, kPut, kCall, kRelease, kDescribe };

struct Request {
    Json id;  // number, text or null (a notification: no answer)
    bool has_id = false;
    Operation op = Operation::kCall;
    std::int64_t handle = 0;
    std::string name;
    Json args = Json::array();
    Json value;  // the put's value
    std::string interface_name;  // describe: one interface, or all when empty
};

struct DecodeResult {
    bool ok = false;
    Request request;
    int error_code = 0;
    std::string error_text;
};

// Decodes one request line (without its line end).
DecodeResult decode_request(std::string_view line);

// Answer lines, each ending in "\n".
std::string encode_result(const Json& id, const Json& result);
std::string encode_error(const Json& id, int code, const std::string& message);
std::string encode_notification(const std::string& method, const Json& params);

}  // namespace jov::automation
