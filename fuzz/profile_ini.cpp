// The per-user profile (an INI file any program of the user, or a copied file, may have
// written): any bytes read as settings, never a crash. A value written into such a file reads
// back as written, and every other setting reads as it did before the write.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/profile.h"

namespace {

using namespace jov;

std::string profile_file() {
    static const std::string path = [] {
        // In memory where the system has such a folder: the file is written for every input.
        char shm[] = "/dev/shm/jov-fuzz-profile-XXXXXX";
        char tmp[] = "/tmp/jov-fuzz-profile-XXXXXX";
        char* folder = ::mkdtemp(shm);
        if (folder == nullptr) folder = ::mkdtemp(tmp);
        if (folder == nullptr) std::abort();
        const std::string file = std::string(folder) + "/Jov.ini";
        ::setenv(kProfileEnvironmentVariable, file.c_str(), 1);
        return file;
    }();
    return path;
}

// Every setting of the table, as text, in order.
std::vector<std::string> settings_texts(const ProfileSettings& s) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < profile_settings_key_count; ++i) {
        const ProfileSettingsKey& k = profile_settings_keys[i];
        out.push_back(k.int_field != nullptr ? std::to_string(s.*(k.int_field)) : s.*(k.text_field));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string path = profile_file();
    // The first byte picks the key written and its value's kind; the rest is the file.
    const std::uint8_t pick = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (write_file_atomic(path, text) != 0) std::abort();

    const std::vector<std::string> before = settings_texts(read_profile_settings());
    const char* const keys[] = {"FuzzWritten", "LineWidth", "LibraryPath", "jov"};
    const std::string key = keys[pick % 4];
    profile_get_int(key, -7);
    profile_get_string(key, "none");

    const std::string value = (pick & 4) != 0 ? "a b=c;d[e]" : std::to_string(static_cast<int>(pick) - 128);
    if (profile_put_string(key, value) != 0) std::abort();
    if (profile_get_string(key, "") != value) std::abort();
    std::vector<std::string> after = settings_texts(read_profile_settings());
    for (std::size_t i = 0; i < profile_settings_key_count; ++i) {
        // Keys are compared without regard to case.
        std::string name = profile_settings_keys[i].key;
        std::string lower_name, lower_key;
        for (char c : name) lower_name += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        for (char c : key) lower_key += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (lower_name == lower_key) continue;
        if (after[i] != before[i]) std::abort();
    }
    return 0;
}
