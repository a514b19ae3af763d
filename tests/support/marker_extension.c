/* A native library that tells when it is loaded: the moment a process maps it (and again when
   SQLite calls its extension entry point), it writes the file that JOV_MARKER_FILE names. The
   database tests check that no data source, login or query can make the program load it. */
#include <stdio.h>
#include <stdlib.h>

static void write_marker(const char* how) {
    const char* path = getenv("JOV_MARKER_FILE");
    if (path == NULL) return;
    FILE* f = fopen(path, "a");
    if (f == NULL) return;
    fprintf(f, "%s\n", how);
    fclose(f);
}

__attribute__((constructor)) static void on_load(void) { write_marker("loaded"); }

int sqlite3_extension_init(void* db, char** error, const void* api) {
    (void)db;
    (void)error;
    (void)api;
    write_marker("extension entry");
    return 0;
}
