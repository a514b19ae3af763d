// The built distribution-moment library, opened once by its absolute path for the tests.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "distlib/nadis/nadis.h"

namespace jov::testing {

// Shared by all tests through get(): the constructor loads the library and fetches its ordinal
// table, and moments() then calls through that table.
class NadisLibrary {
public:
    static NadisLibrary& get() {
        // Constructed on the first call; if the constructor throws, the next call tries again.
        static NadisLibrary library;
        return library;
    }

    // Null when the library exports no such name.
    void* symbol(const char* name) const { return dlsym(handle_, name); }
    const nadis_entry_fn* table() const { return table_; }
    int table_size() const { return table_size_; }

    // Calls the moment function of ordinal 1 to 21 with its parameters.
    void moments(int ordinal, int n, double* out, const std::vector<double>& p) const {
        const nadis_entry_fn f = table_[ordinal - 1];
        // The table holds one generic pointer type, so the parameter count alone picks the
        // signature to cast to. It must match the family's real parameter count, or the call has
        // undefined behaviour.
        switch (p.size()) {
        case 1:
            reinterpret_cast<nadis_moments1_fn>(f)(n, out, p[0]);
            break;
        case 2:
            reinterpret_cast<nadis_moments2_fn>(f)(n, out, p[0], p[1]);
            break;
        case 3:
            reinterpret_cast<nadis_moments3_fn>(f)(n, out, p[0], p[1], p[2]);
            break;
        default:
            throw std::invalid_argument("a family has one to three parameters");
        }
    }

    // The 2n moments of a family for n points.
    std::vector<double> moments(int ordinal, int n, const std::vector<double>& p) const {
        std::vector<double> m(2 * n);
        moments(ordinal, n, m.data(), p);
        return m;
    }

private:
    NadisLibrary() {
        // RTLD_NOW makes unresolved symbols fail here and not at a later call; RTLD_LOCAL keeps
        // the library's names out of global lookup.
        handle_ = dlopen(JOV_NADIS_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr)
            throw std::runtime_error(std::string("cannot open ") + JOV_NADIS_PATH);
        auto table =
            reinterpret_cast<nadis_ordinal_table_fn>(dlsym(handle_, NADIS_ORDINAL_TABLE_NAME));
        if (table == nullptr) throw std::runtime_error("no ordinal table");
        // Returns the table and writes its length through the pointer.
        table_ = table(&table_size_);
    }

    void* handle_ = nullptr;
    const nadis_entry_fn* table_ = nullptr;
    int table_size_ = 0;
};

}  // namespace jov::testing
