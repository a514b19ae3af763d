// The PostgreSQL ODBC driver and the Kerberos library it loads keep a few small allocations
// until the process ends; the leak checker of the sanitizer build is told to leave those alone.
// Leaks with any other origin are still reported.
//
// The driver manager loads its installer library and the drivers when asked and unloads them
// when done; what they still held (the installer's cache of odbcinst.ini) then looks leaked,
// from an unknown module no suppression can name. The test program keeps them loaded for its
// whole life, so that memory stays reachable and any real leak still shows with its frames.
#include <dlfcn.h>
#include <glob.h>

#include <initializer_list>

extern "C" const char* __lsan_default_suppressions() {
    return "leak:psqlodbca.so\n"
           "leak:psqlodbcw.so\n"
           "leak:libkrb5support.so\n";
}

namespace {

struct KeepDriversLoaded {
    KeepDriversLoaded() {
        for (const char* pattern : {"/usr/lib/*/odbc/libsqlite3odbc.so", "/usr/lib/*/odbc/psqlodbc[aw].so",
                                    "/lib/*/libodbcinst.so.2", "/usr/lib/*/libodbcinst.so.2"}) {
            glob_t found{};
            if (glob(pattern, 0, nullptr, &found) == 0)
                for (size_t i = 0; i < found.gl_pathc; ++i) dlopen(found.gl_pathv[i], RTLD_LAZY | RTLD_NODELETE);
            globfree(&found);
        }
    }
};

const KeepDriversLoaded keep_drivers_loaded;

}  // namespace
