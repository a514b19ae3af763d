#include "faulttree/analysis/node_arrays.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace jov::ft {

namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;

}  // namespace

void* allocate_node_block(std::size_t bytes) {
    if (bytes < kLargePage) return ::operator new(bytes);
    if (bytes > SIZE_MAX - kLargePage) throw std::bad_alloc();
    const std::size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
    void* block = std::aligned_alloc(kLargePage, rounded);
    if (!block) throw std::bad_alloc();
    // Only advice: where the kernel has no large pages the block works as it is.
    (void)madvise(block, rounded, MADV_HUGEPAGE);
    return block;
}

void release_node_block(void* block, std::size_t bytes) noexcept {
    if (!block) return;
    if (bytes < kLargePage) ::operator delete(block);
    else std::free(block);
}

}  // namespace jov::ft
