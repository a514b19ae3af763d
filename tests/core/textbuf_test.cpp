/*
 * Checks two growing text buffers, one over a mapped file and one over a block of memory, by
 * setting their size fields, appending generated bytes and comparing what is read back. Most tests
 * walk a table of cases and give each case a fresh buffer, so no sizes or cursors carry over.
 * Failures of the mapped buffer arrive as thrown errors, which a helper turns into a flag and a
 * message; the memory buffer reports a failed growth through its return value instead. The
 * expected sizes follow from the starting size, the step and the total appended.
 */
#include "core/textbuf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "platform/files.h"

namespace jov {
namespace {

std::uint64_t page() { return static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)); }

// The bytes repeat after 251, which does not divide the page size: 4096 % 251 is 80, so text
// displaced by one page differs at each byte. With seed 'a' (97) the byte at index 159 is zero, so
// long pieces must be compared by length, not as C strings.
std::string pattern(std::size_t n, char seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + static_cast<char>(i % 251));
    return s;
}

// Runs the action and returns the thrown error value (0 when none) and the message.
struct Raised {
    bool raised = false;
    std::string message;
};

// Batch mode is on while the action runs, and the old value is put back after the try block,
// whether the action returned or threw a JovError. With no error the result keeps raised false and
// an empty message.
Raised raised_by(const std::function<void()>& action) {
    const int saved = error_state.batch_mode;
    error_state.batch_mode = 1;
    Raised r;
    try {
        action();
    } catch (const JovError& error) {
        r.raised = true;
        r.message = error.text();
    }
    error_state.batch_mode = saved;
    return r;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied because setenv may invalidate the pointer getenv returned. had_
        // tells an unset variable from one set to an empty string, so the destructor can restore
        // either state.
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (had_) {
            ::setenv(name_, old_.c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; a string literal does.
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// Reads from the buffer's current cursor until Read returns 0, so the result is the whole text
// only if nothing was read before.
std::string read_all(MappedFileBuffer& buffer, std::uint32_t piece) {
    std::string out;
    std::vector<char> chunk(piece);
    while (std::uint32_t n = buffer.Read(chunk.data(), piece)) out.append(chunk.data(), n);
    return out;
}

TEST(MappedFileBuffer, GrowsUntilEachAppendFitsAndKeepsTheText) {
    struct Case {
        const char* what;
        std::uint32_t initial;
        std::uint32_t step;
        std::vector<std::uint32_t> appends;
        std::uint64_t mapped;  // expected mapped size at the end
    };
    // Sizes are rounded up to whole 4096-byte pages. The step 524800 is 128.125 pages and becomes
    // 129, or 528384. An append of 20000 bytes onto 4096 takes four more steps to reach 20480, and
    // a size or step of 0 or 1 counts as one page. Text that exactly fills the mapping causes no
    // growth.
    const Case cases[] = {
        {"one step past the first mapping", 0x100000, 524800, {0x100000, 1}, 0x100000 + 528384},
        {"one append of several steps", 4096, 4096, {20000}, 20480},
        {"many small appends", 4096, 4096, std::vector<std::uint32_t>(30, 1000), 32768},
        {"sizes below the granularity", 1, 1, {10000}, 12288},
        {"no first mapping and no step", 0, 0, {5000, 0, 3000}, 8192},
        {"text that fills the mapping exactly", 8192, 4096, {8192}, 8192},
    };
    if (page() != 4096) GTEST_SKIP() << "the expected sizes assume 4 KiB pages";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Nothing opens the buffer beforehand: the first Append has to create the file and its
        // mapping.
        MappedFileBuffer buffer;
        buffer.initial_size = c.initial;
        buffer.growth_step = c.step;
        std::string expected;
        // Each piece starts from another letter, so pieces that are swapped or written over each
        // other show up in the comparison.
        char seed = 'a';
        for (std::uint32_t n : c.appends) {
            const std::string piece = pattern(n, seed++);
            expected += piece;
            EXPECT_EQ(buffer.Append(piece.data(), n), expected.size());
            // This stops the test at once, because the view is read for `used` bytes below and
            // those must lie inside the mapping.
            ASSERT_GE(buffer.mapped_size, buffer.used);
        }
        EXPECT_TRUE(buffer.is_open());
        EXPECT_EQ(buffer.used, expected.size());
        EXPECT_EQ(buffer.mapped_size, c.mapped);
        EXPECT_EQ(std::string(buffer.view, buffer.used), expected);
        // Pieces of 777 bytes do not divide a page, so some reads cross a page boundary and the
        // last one is short.
        EXPECT_EQ(read_all(buffer, 777), expected);
        buffer.Close();
        EXPECT_FALSE(buffer.is_open());
        EXPECT_EQ(buffer.view, nullptr);
    }
}

TEST(MappedFileBuffer, ReadAtTheEndReturnsZeroAndKeepsTheCursor) {
    MappedFileBuffer buffer;
    buffer.initial_size = 4096;
    buffer.growth_step = 4096;
    buffer.Append("hello", 5);
    char out[8] = {};
    EXPECT_EQ(buffer.Read(out, 3), 3u);
    EXPECT_EQ(buffer.Read(out, 8), 2u);
    EXPECT_EQ(std::string(out, 2), "lo");
    EXPECT_EQ(buffer.Read(out, 8), 0u);
    EXPECT_EQ(buffer.read_cursor, 5u);
    // Text appended later is read from where the cursor stopped.
    buffer.Append("!", 1);
    EXPECT_EQ(buffer.Read(out, 8), 1u);
    EXPECT_EQ(out[0], '!');
}

TEST(MappedFileBuffer, TemporaryFileIsGoneAfterClose) {
    MappedFileBuffer buffer;
    buffer.initial_size = 4096;
    buffer.CreateTemp();
    // The path is copied first so that the check after Close does not depend on what Close leaves
    // in the buffer.
    const std::string path = buffer.path;
    EXPECT_NE(path.find("/JOV"), std::string::npos);
    buffer.Close();
    EXPECT_FALSE(file_exists(path));
}

TEST(MappedFileBuffer, OpenReadMapsAWholeFileReadOnly) {
    const std::string dir = temp_directory();
    struct Case {
        const char* what;
        std::string content;
    };
    // The line ends must come back untranslated. An empty file needs its own path, since mmap
    // refuses a length of zero, yet the buffer must still count as open. The last content is 12305
    // bytes, and mapped_size must be that number, not a whole count of pages.
    const Case cases[] = {{"text", "line one\r\nline two\r\n"},
                          {"empty", ""},
                          {"several pages", pattern(3 * 4096 + 17, 'x')}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/jov_textbuf_test_" + std::to_string(::getpid());
        {
            // The inner block closes the stream, which flushes the content before the file is
            // mapped.
            std::ofstream out(path, std::ios::binary);
            out << c.content;
        }
        MappedFileBuffer buffer;
        buffer.path = path;
        buffer.OpenRead();
        EXPECT_TRUE(buffer.is_open());
        EXPECT_EQ(buffer.used, c.content.size());
        EXPECT_EQ(buffer.mapped_size, c.content.size());
        EXPECT_EQ(read_all(buffer, 1000), c.content);
        buffer.Close();
        EXPECT_TRUE(file_exists(path));  // an existing file is left alone
        ::unlink(path.c_str());
    }
}

// Each action may prepare the buffer before the call that fails. The test never calls Close, so
// the buffer itself must have released its mapping by the time the error arrives.
TEST(MappedFileBuffer, FailuresRaiseTheirErrorsAndLeaveTheBufferClosed) {
    const std::string missing =
        temp_directory() + "/jov_textbuf_missing_" + std::to_string(::getpid());
    struct Case {
        const char* what;
        std::function<void(MappedFileBuffer&)> act;
        std::string message;
    };
    const Case cases[] = {
        {"open a missing file",
         [&](MappedFileBuffer& b) {
             b.path = missing;
             b.OpenRead();
         },
         "File error: " + missing + "; Error number unspecified"},
        {"open a folder",
         [](MappedFileBuffer& b) {
             b.path = temp_directory();
             b.OpenRead();
         },
         "File error: " + temp_directory() + "; not a regular file"},
        {"open a device",
         [](MappedFileBuffer& b) {
             // This device can be opened for reading, so the refusal has to come from a check of
             // the file type.
             b.path = "/dev/zero";
             b.OpenRead();
         },
         "File error: /dev/zero; not a regular file"},
        {"temporary folder not writable",
         [](MappedFileBuffer& b) {
             // The variable is restored while the error unwinds out of the action, so later cases
             // see the usual temporary folder again.
             ScopedEnv env("TMPDIR", "/proc");
             b.initial_size = 4096;
             b.CreateTemp();
         },
         "Unable to generate required temporary file."},
        {"no disk room to grow",
         [](MappedFileBuffer& b) {
             b.initial_size = 4096;
             b.growth_step = 4096;
             b.CreateTemp();
             // The root is changed after the file exists, so that growing is what fails. The 5000
             // bytes exceed the 4096 mapped, which forces the step that looks at free space.
             b.root = "/proc";  // a file system without free space
             const std::string text = pattern(5000, 'q');
             b.Append(text.data(), 5000);
         },
         "Insufficient disk space."},
        {"free space unknown",
         [](MappedFileBuffer& b) {
             b.initial_size = 4096;
             b.CreateTemp();
             b.root = "/nonexistent-folder";
             const std::string text = pattern(5000, 'q');
             b.Append(text.data(), 5000);
         },
         "Unable to generate required temporary file."},
        {"append to a read-only mapping",
         [](MappedFileBuffer& b) {
             std::string copy = temp_directory() + "/jov_textbuf_ro_" + std::to_string(::getpid());
             { std::ofstream(copy) << "abc"; }
             b.path = copy;
             b.OpenRead();
             ::unlink(copy.c_str());
             // The file is unlinked before this line because nothing after a throwing call would
             // run; on POSIX the mapping stays valid without the name.
             b.Append("d", 1);
         },
         "Unable to generate required temporary file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MappedFileBuffer buffer;
        const Raised r = raised_by([&] { c.act(buffer); });
        EXPECT_TRUE(r.raised);
        EXPECT_EQ(r.message, c.message);
        EXPECT_FALSE(buffer.is_open());
        EXPECT_EQ(buffer.view, nullptr);
    }
}

TEST(GlobalTextBuffer, GrowsByWholeStepsUntilTheTextFits) {
    struct Case {
        const char* what;
        std::uint64_t initial;
        std::uint64_t step;
        std::vector<std::uint64_t> appends;
        std::uint64_t capacity;
    };
    // Capacity rises by whole steps: 90 + 20 = 110 goes from 100 to 150, and 260 takes four steps
    // to 300. Filling a block exactly, as 40 + 60 does, adds none. With no first size, 1 byte
    // takes one step of 64 and the 65th needs a second.
    const Case cases[] = {
        {"fits in the first block", 100, 50, {40, 60}, 100},
        {"one step", 100, 50, {90, 20}, 150},
        {"one append of several steps", 100, 50, {260}, 300},
        {"many appends", 16, 16, std::vector<std::uint64_t>(25, 10), 256},
        {"no first block size", 0, 64, {1, 64}, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GlobalTextBuffer buffer;
        buffer.initial_size = c.initial;
        buffer.growth_step = c.step;
        std::string expected;
        char seed = 'A';
        for (std::uint64_t n : c.appends) {
            const std::string piece = pattern(n, seed++);
            ASSERT_TRUE(buffer.Append(piece.data(), n));
            expected += piece;
        }
        EXPECT_EQ(buffer.used, expected.size());
        EXPECT_EQ(buffer.capacity, c.capacity);
        std::string back(expected.size(), '\0');
        buffer.ReadAt(0, back.data(), back.size());
        EXPECT_EQ(back, expected);
        // Overwrite in the middle and read that part back.
        buffer.WriteAt(3, "XYZ", 3);
        char part[5] = {};
        buffer.ReadAt(2, part, 5);
        // Bytes 2 and 6, on either side of the overwritten three, must be unchanged. The shortest
        // text in the table has 65 bytes, so the range exists.
        EXPECT_EQ(std::string(part, 5), expected.substr(2, 1) + "XYZ" + expected.substr(6, 1));
        buffer.Free();
        EXPECT_EQ(buffer.data, nullptr);
        EXPECT_EQ(buffer.used, 0u);
        EXPECT_EQ(buffer.capacity, 0u);
    }
}

TEST(GlobalTextBuffer, FailedGrowthLeavesTheTextAndSmallerAppendsStillFit) {
    struct Case {
        const char* what;
        std::uint64_t step;
        std::uint64_t too_big;
    };
    // In the last case 10 + (2^64 - 51) is 2^64 - 41, which does not wrap, so the request has to
    // be refused for its size.
    const Case cases[] = {
        {"no growth step", 0, 200},
        {"step beyond any block", std::uint64_t{1} << 63, 200},
        {"size beyond any block", 64, ~std::uint64_t{0} - 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GlobalTextBuffer buffer;
        buffer.initial_size = 100;
        buffer.growth_step = c.step;
        ASSERT_TRUE(buffer.Append("0123456789", 10));
        // The source has only 200 bytes, fewer than the last case claims, so Append must refuse
        // before it copies anything.
        const std::string big(200, 'z');
        EXPECT_FALSE(buffer.Append(big.data(), c.too_big));
        EXPECT_EQ(buffer.used, 10u);
        EXPECT_EQ(buffer.capacity, 100u);
        EXPECT_TRUE(buffer.Append("abc", 3));
        std::string back(13, '\0');
        buffer.ReadAt(0, back.data(), 13);
        EXPECT_EQ(back, "0123456789abc");
    }
}

}  // namespace
}  // namespace jov
