// Running part of a test where memory really runs out: in a child process whose address space
// is limited to what it holds now plus a headroom, so that a larger allocation fails there
// while the test process keeps its memory.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <string>

namespace jov::test {

// Runs `body` in a child process whose address space may grow by `headroom` bytes beyond what
// it holds now, and gives the child's exit status (body's result; 103 when an allocation
// failure escaped it, 102 for any other exception), or minus the signal that ended it.
inline int exit_status_with_memory_headroom(std::uint64_t headroom, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::ifstream proc_status("/proc/self/status");
        std::string line;
        std::uint64_t size_kb = 0;
        while (std::getline(proc_status, line))
            if (line.rfind("VmSize:", 0) == 0) size_kb = std::strtoull(line.c_str() + 7, nullptr, 10);
        const rlimit limit{size_kb * 1024 + headroom, size_kb * 1024 + headroom};
        if (size_kb == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(100);
        ::alarm(120);
        int status = 102;
        try {
            status = body();
        } catch (const std::bad_alloc&) {
            status = 103;
        } catch (...) {
        }
        ::_exit(status);
    }
    int raw = 0;
    if (pid < 0 || ::waitpid(pid, &raw, 0) != pid) return 101;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
}

// In a child of exit_status_with_memory_headroom: takes every free block the heap can still give
// (its free holes included, which the address-space limit does not count) and hands back the
// last `leave` bytes, so that the rest of the body has about `leave` bytes to allocate, in
// blocks of at most 64 KiB next to each other. The taken blocks are never freed: the child ends.
inline void leave_only_free_memory(std::size_t leave) {
    constexpr std::size_t kBlock = std::size_t{64} << 10;
    void* last[256] = {};
    std::size_t taken = 0;
    while (void* p = std::malloc(kBlock)) last[taken++ % 256] = p;
    const std::size_t back = leave / kBlock < 256 ? leave / kBlock : 256;
    for (std::size_t i = 0; i < back && i < taken; ++i) std::free(last[(taken - 1 - i) % 256]);
}

}  // namespace jov::test
