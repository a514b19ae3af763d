// The last folder and name used for one kind of file, as the open and save dialogs remember it.
#pragma once

namespace jov {

// The last folder and name used for one kind of file, split in its pieces (NUL-terminated).
struct FileKindPath {
    char drive[3];
    char folder[256];
    char name[256];
    char extension[256];
};

}  // namespace jov
