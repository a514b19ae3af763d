// Where the documents' windows stood when a workspace was saved, so that opening it shows them
// again. The workspace file keeps each window's normal rectangle and show state in its
// directory entry; the desktop, through the WindowPlaces its workspace holds, tells the
// writer where a window is and restores the windows the reader found. Without a desktop (batch
// mode, automation) a workspace holds none.
#pragma once

#include <cstdint>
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

// The desktop's windows of a workspace's documents.
class WindowPlaces {
public:
    // Where the document's window is; false when it has none.
    virtual bool PlacementOf(const CJovSubDoc& document, SavedWindowPlace& place) const = 0;
    // Shows the windows of a workspace just opened, in file order.
    virtual void Restore(const std::vector<LoadedWindow>& windows) = 0;

protected:
    ~WindowPlaces() = default;
};

}  // namespace jov
