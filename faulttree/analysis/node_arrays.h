// Arrays kept by diagram node (the nodes themselves, the unique table, the operation cache and
// the results remembered per node). They grow to many megabytes, and touching a fresh block
// page by page can cost more than the work done on it: blocks of 2 MB and more are aligned to
// 2 MB and marked for transparent huge pages, which the kernel may then back with large pages.
#pragma once

#include <cstddef>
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

}  // namespace jov::ft
