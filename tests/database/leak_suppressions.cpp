// The PostgreSQL ODBC driver and the Kerberos library it loads keep a few small allocations
// until the process ends; the leak checker of the sanitizer build is told to leave those alone.
// Leaks with any other origin are still reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:psqlodbca.so\n"
           "leak:psqlodbcw.so\n"
           "leak:libkrb5support.so\n";
}
