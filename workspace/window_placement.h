// Where the documents' windows stood when a workspace was saved, so that opening it shows them
// again. The workspace file keeps each window's normal rectangle and show state in its
// directory entry; the desktop tells the writer where a window is and restores the windows the
// reader found. Without a desktop (batch mode, automation) the hooks stay empty.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace jov {

class CJovSubDoc;

// A window's normal rectangle (left, top, right, bottom) and its show state in the entry
// flags' bits (maximised 0x200000, minimised 0x400000).
struct SavedWindowPlace {
    std::int32_t rect[4] = {0, 0, 0, 0};
    std::uint32_t show = 0;
};

// A document that had a window when its workspace was saved, and where that window stood.
struct LoadedWindow {
    CJovSubDoc* document = nullptr;
    SavedWindowPlace placement;
};

struct WindowPlacementHooks {
    // Where the document's window is; false when it has none.
    std::function<bool(const CJovSubDoc&, SavedWindowPlace&)> placement_of;
    // Shows the windows of a workspace just opened, in file order.
    std::function<void(const std::vector<LoadedWindow>&)> restore;
};

inline WindowPlacementHooks& window_placement_hooks() {
    static WindowPlacementHooks hooks;
    return hooks;
}

// The windows the last workspace read found, in file order.
inline std::vector<LoadedWindow>& loaded_windows() {
    static std::vector<LoadedWindow> windows;
    return windows;
}

}  // namespace jov
