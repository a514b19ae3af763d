// The recent-file list of the File menu: the most recently opened or saved files, newest
// first, at most `capacity` of them, each path once. The list is kept in the profile as the
// values "File1", "File2", ... (the newest first); empty slots are written empty.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace jov::fw {

class RecentFileList {
public:
    static constexpr std::size_t kDefaultCapacity = 16;

    explicit RecentFileList(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    // Puts `path` first; an entry with the same path moves up instead of being repeated, and
    // the oldest entry falls off when the list is full. An empty path is ignored.
    void Add(const std::string& path);
    // Removes entry `index` (0: the newest); out of range does nothing.
    void Remove(std::size_t index);

    const std::vector<std::string>& entries() const { return entries_; }
    std::size_t capacity() const { return capacity_; }

    // The profile key of entry `index` (0 -> "File1").
    static std::string Key(std::size_t index);
    // Reads the entries through `get` (key -> value, "" when missing); empty values are skipped.
    void Load(const std::function<std::string(const std::string&)>& get);
    // Writes every slot through `put` (key, value).
    void Save(const std::function<void(const std::string&, const std::string&)>& put) const;

private:
    std::size_t capacity_;
    std::vector<std::string> entries_;
};

}  // namespace jov::fw
