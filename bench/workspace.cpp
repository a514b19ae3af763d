// Saving and opening a large workspace (1,000 programs of 10 KB and one of 50 MB), next to
// copying a file of the same bytes (read whole, written through a temporary file and a
// rename, as a save writes). The goal is each within twice the copy.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/errors.h"
#include "platform/files.h"
#include "workspace/workspace.h"

namespace {

using namespace jov;

// The workspace this program keeps open.
WorkspacePlace open_workspace;
WorkspaceHolder workspaces(open_workspace);

std::string program_text(std::size_t bytes) {
    const std::string line = "value payoff_of_branch = base_cost * 1.05 + risk;\r\n";
    std::string text;
    text.reserve(bytes + line.size());
    while (text.size() < bytes) text += line;
    return text;
}

struct BigWorkspace {
    std::string path = temp_directory() + "/jov-bench-ws-" + std::to_string(::getpid()) + ".da";
    std::string copy_path = path + ".copy.da";
    CJovDoc* workspace = nullptr;  // the workspace the file was saved from, open all along

    BigWorkspace() {
        error_state.batch_mode = 1;
        CJovDoc& w = workspaces.OpenNew();
        workspace = &w;
        const std::string small = program_text(10 * 1024);
        for (int i = 0; i < 1000; ++i) w.AddProgram("Program " + std::to_string(i)).SetText(small);
        w.AddProgram("Large").SetText(program_text(50u * 1024 * 1024));
        if (!w.OnSaveDocument(path)) std::abort();
    }
    ~BigWorkspace() {
        workspaces.Close();
        std::remove(path.c_str());
        std::remove(copy_path.c_str());
    }
};

BigWorkspace& big() {
    static BigWorkspace b;
    return b;
}

void BM_SaveWorkspace(benchmark::State& state) {
    BigWorkspace& b = big();
    for (auto _ : state) {
        if (!b.workspace->OnSaveDocument(b.path)) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_SaveWorkspace)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OpenWorkspace(benchmark::State& state) {
    BigWorkspace& b = big();
    for (auto _ : state) {
        if (!b.workspace->OnOpenDocument(b.path)) state.SkipWithError("open failed");
    }
}
BENCHMARK(BM_OpenWorkspace)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CopySameBytes(benchmark::State& state) {
    BigWorkspace& b = big();
    std::int64_t size = 0;
    for (auto _ : state) {
        // The file read straight into a fresh buffer of its size, then written as a save is.
        const int fd = ::open(b.path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info = {};
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            state.SkipWithError("copy failed");
            break;
        }
        const auto length = static_cast<std::size_t>(info.st_size);
        auto data = std::make_unique_for_overwrite<char[]>(length);
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = ::read(fd, data.get() + done, length - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        if (done != length || write_file_atomic(b.copy_path, std::string_view(data.get(), length)))
            state.SkipWithError("copy failed");
        size = static_cast<std::int64_t>(length);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_CopySameBytes)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
