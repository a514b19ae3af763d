// Reads the relay key from arbitrary file contents, as bytes and through a real file of mode
// 0600. A key is 32 to 128 hex digits, optionally followed by one line end, and is those
// digits exactly; the file and the bytes give the same answer.
#include "spreadsheet/link/relay_message.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using namespace jov::relay;

namespace {

bool plain_key(const std::string& text, std::string& key) {
    std::string t = text;
    if (t.size() >= 2 && t.compare(t.size() - 2, 2, "\r\n") == 0) t.resize(t.size() - 2);
    else if (!t.empty() && t.back() == '\n') t.pop_back();
    if (t.size() < 32 || t.size() > 128) return false;
    for (char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    key = t;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error, want;
    const std::string key = parse_relay_key(text, &error);
    const bool ok = plain_key(text, want);
    if (ok != !key.empty() || (ok && key != want) || key.empty() == error.empty()) std::abort();

    static const std::string path = [] {
        char dir[] = "/tmp/jov-fuzz-key-XXXXXX";
        return std::string(::mkdtemp(dir)) + "/relay.key";
    }();
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return 0;
    const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
    ::close(fd);
    if (!written) return 0;
    const std::string from_file = load_or_create_relay_key(path, &error);
    if (size > 0 && from_file != key) std::abort();
    return 0;
}
