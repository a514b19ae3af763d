// Decodes automation requests from arbitrary bytes and answers them on a connection without a
// workspace: the decoder never crashes, every answer is one JSON line, an accepted request
// answers with its own id, and a refused one with an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "automation/objects.h"
#include "automation/protocol.h"
#include "workspace/workspace.h"

using namespace jov::automation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const DecodeResult decoded = decode_request(line);
    if (!decoded.ok && decoded.error_code == 0) std::abort();
    // As the automation server does: the connection answers for the workspace the process keeps.
    static jov::WorkspacePlace open_workspace;
    static jov::WorkspaceHolder workspaces(open_workspace);
    static Connection connection(1, workspaces);
    const std::string answer = connection.Handle(line);
    if (answer.empty()) {
        // Only a notification (a request without an id) goes unanswered.
        if (!decoded.ok || decoded.request.has_id) std::abort();
        return 0;
    }
    if (answer.back() != '\n' || answer.find('\n') != answer.size() - 1) std::abort();
    const Json message = Json::parse(answer, nullptr, false);
    if (message.is_discarded() || !message.is_object()) std::abort();
    if (!decoded.ok && !message.contains("error")) std::abort();
    if (decoded.ok && message["id"] != decoded.request.id) std::abort();
    return 0;
}
