// Arrays kept by diagram node (the nodes themselves, the unique table, the operation cache and
// the results remembered per node). They grow to many megabytes, and touching a fresh block
// page by page can cost more than the work done on it: blocks of 2 MB and more are aligned to
// 2 MB and marked for transparent huge pages, which the kernel may then back with large pages.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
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

// A block from allocate_node_block of `bytes` moved into a larger one of `larger` bytes, its first
// `used` bytes kept and the rest zero. Mapped blocks move by their pages, not copied: the
// pages of the old block become the first pages of the new one.
void* grow_node_block(void* block, std::size_t bytes, std::size_t used, std::size_t larger);

// A growable array of a trivial type, for the nodes of a diagram. Unlike a std::vector it grows
// without copying its entries (see grow_node_block) and can grow by zeroed entries that are
// not written: their pages are faulted in by whichever threads first write them.
template <class T>
class NodeVector {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    NodeVector() = default;
    ~NodeVector() { release_node_block(data_, capacity_ * sizeof(T)); }
    NodeVector(const NodeVector& other) {
        reserve(other.size_);
        std::copy(other.begin(), other.end(), data_);
        size_ = clean_ = other.size_;
    }
    NodeVector(NodeVector&& other) noexcept { swap(other); }
    NodeVector& operator=(NodeVector other) noexcept {
        swap(other);
        return *this;
    }
    void swap(NodeVector& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(clean_, other.clean_);
    }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& back() { return data_[size_ - 1]; }
    void pop_back() { --size_; }

    void reserve(std::size_t n) {
        if (n <= capacity_) return;
        data_ = static_cast<T*>(grow_node_block(data_, capacity_ * sizeof(T), clean_ * sizeof(T), n * sizeof(T)));
        capacity_ = n;
    }
    void push_back(const T& v) {
        if (size_ == capacity_) reserve(std::max<std::size_t>(16, 2 * capacity_));
        data_[size_++] = v;
        clean_ = std::max(clean_, size_);
    }
    // Shrinks to n entries, or grows to n entries of value v.
    void resize(std::size_t n, const T& v = T{}) {
        if (n > size_) {
            reserve(n);
            std::fill(data_ + size_, data_ + n, v);
            clean_ = std::max(clean_, n);
        }
        size_ = n;
    }
    // Grows to n entries of zero bits. Those never written since the array took their memory
    // are left untouched.
    void grow_zeroed(std::size_t n) {
        if (n <= size_) return;
        if (n > capacity_) reserve(std::max(n, 2 * capacity_));
        if (clean_ > size_) std::memset(static_cast<void*>(data_ + size_), 0, (std::min(n, clean_) - size_) * sizeof(T));
        size_ = n;
        clean_ = std::max(clean_, n);
    }
    void clear() { size_ = 0; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    // Entries from here on have zero bits: never written since their memory was taken.
    std::size_t clean_ = 0;
};

// A fixed-size array of a trivial type whose every entry starts as zero bits. Blocks of 2 MB
// and more come from the system zeroed and are not touched here: their pages are faulted in by
// whichever threads first write them (several at once, where the array is filled by several
// threads), rather than cleared one after another on the thread that makes the array.
template <class T>
class ZeroedArray {
public:
    ZeroedArray() = default;
    explicit ZeroedArray(std::size_t n) { reset(n); }
    // n zeroed entries in place of the present ones.
    void reset(std::size_t n) {
        NodeVector<T> fresh;
        fresh.grow_zeroed(n);
        entries_.swap(fresh);
    }
    std::size_t size() const { return entries_.size(); }
    T& operator[](std::size_t i) { return entries_[i]; }
    const T& operator[](std::size_t i) const { return entries_[i]; }
    T* begin() { return entries_.begin(); }
    T* end() { return entries_.end(); }
    const T* begin() const { return entries_.begin(); }
    const T* end() const { return entries_.end(); }

private:
    NodeVector<T> entries_;
};

}  // namespace jov::ft
