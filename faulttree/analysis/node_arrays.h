// Arrays kept by diagram node (the nodes themselves, the unique table, the operation cache and
// the results remembered per node). They grow to many megabytes, and touching a fresh block
// page by page can cost more than the work done on it: blocks of 2 MB and more are aligned to
// 2 MB and marked for transparent huge pages, which the kernel may then back with large pages.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace jov::ft {

void* allocate_node_block(std::size_t bytes);
void release_node_block(void* block, std::size_t bytes) noexcept;

template <class T>
struct NodeArrayAllocator {
    using value_type = T;
    NodeArrayAllocator() = default;
    template <class U>
    NodeArrayAllocator(const NodeArrayAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocate_node_block(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { release_node_block(p, n * sizeof(T)); }
    friend bool operator==(const NodeArrayAllocator&, const NodeArrayAllocator&) { return true; }
};

template <class T>
using NodeArray = std::vector<T, NodeArrayAllocator<T>>;

// A fixed-size array of a trivial type whose every entry starts as zero bits. Blocks of 2 MB
// and more come from the system zeroed and are not touched here: their pages are faulted in by
// whichever threads first write them (several at once, where the array is filled by several
// threads), rather than cleared one after another on the thread that makes the array.
void* allocate_zeroed_block(std::size_t bytes);

template <class T>
class ZeroedArray {
public:
    ZeroedArray() = default;
    explicit ZeroedArray(std::size_t n) { reset(n); }
    ~ZeroedArray() { release_node_block(data_, size_ * sizeof(T)); }
    ZeroedArray(const ZeroedArray& other) : ZeroedArray(other.size_) {
        std::copy(other.begin(), other.end(), data_);
    }
    ZeroedArray(ZeroedArray&& other) noexcept { swap(other); }
    ZeroedArray& operator=(ZeroedArray other) noexcept {
        swap(other);
        return *this;
    }
    void swap(ZeroedArray& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
    }
    // n zeroed entries in place of the present ones.
    void reset(std::size_t n) {
        ZeroedArray fresh;
        fresh.data_ = static_cast<T*>(allocate_zeroed_block(n * sizeof(T)));
        fresh.size_ = n;
        swap(fresh);
    }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace jov::ft
