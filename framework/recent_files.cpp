/*
 * Keeps distinct paths, newest first and at most capacity_ of them, and stores them under numbered
 * keys through the caller's get and put functions.
 */
#include "framework/recent_files.h"

#include <algorithm>

namespace jov::fw {

void RecentFileList::Add(const std::string& path) {
    if (path.empty() || capacity_ == 0) return;
    // The match is by exact text, so spellings differing only in case stay separate entries.
    auto same = std::find(entries_.begin(), entries_.end(), path);
    if (same != entries_.end()) entries_.erase(same);
    entries_.insert(entries_.begin(), path);
    if (entries_.size() > capacity_) entries_.resize(capacity_);
}

void RecentFileList::Remove(std::size_t index) {
    if (index < entries_.size()) entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

std::string RecentFileList::Key(std::size_t index) { return "File" + std::to_string(index + 1); }

void RecentFileList::Load(const std::function<std::string(const std::string&)>& get) {
    entries_.clear();
    for (std::size_t i = 0; i < capacity_; ++i) {
        std::string path = get(Key(i));
        // Skipping closes gaps: if only File1 and File3 hold paths, they become entries 0 and 1.
        if (path.empty() || std::find(entries_.begin(), entries_.end(), path) != entries_.end())
            continue;
        entries_.push_back(std::move(path));
    }
}

void RecentFileList::Save(const std::function<void(const std::string&, const std::string&)>& put) const {
    // Unused slots are written empty so that Load cannot bring back paths from a longer, earlier
    // list.
    for (std::size_t i = 0; i < capacity_; ++i) put(Key(i), i < entries_.size() ? entries_[i] : std::string());
}

}  // namespace jov::fw
