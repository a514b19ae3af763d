#include "core/stack_guard.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cstring>
#include <string>

#include "core/errors.h"

namespace jov {
namespace {

constexpr std::size_t kFrameBytes = 2048;

struct Descent {
    int give_up = 1 << 30;  // a level never reached: the check ends the descent first
    int depth = 0;
    int thrown = 0;  // 1 once a JovError ended the descent
    std::string message;
    std::size_t left_at_top = 0;
    std::size_t left_one_level_down = 0;
};

// Recurses with a frame of about kFrameBytes, checking the stack on every level as the
// recursive walks of the compiler and engine do.
int descend(Descent& d, int level) {
    if (level >= d.give_up) return 0;
    volatile char frame[kFrameBytes];
    std::memset(const_cast<char*>(frame), level & 0x7F, sizeof frame);
    check_native_stack();
    if (level == 0) d.left_at_top = native_stack_left();
    if (level == 1) d.left_one_level_down = native_stack_left();
    d.depth = level;
    return descend(d, level + 1) + frame[level % kFrameBytes];
}

void* run_descent(void* arg) {
    auto& d = *static_cast<Descent*>(arg);
    try {
        descend(d, 0);
    } catch (const JovError& error) {
        d.thrown = 1;
        d.message = error.text();
    }
    return nullptr;
}

class StackGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_batch_ = error_state.batch_mode;
        saved_log_ = error_state.log_mode;
        error_state.batch_mode = 1;  // no box; the text is kept as the last error
        error_state.log_mode = 0;
    }
    void TearDown() override {
        error_state.batch_mode = saved_batch_;
        error_state.log_mode = saved_log_;
    }

    // Runs the descent on a thread of its own with a stack of `bytes`. The stack is the test's
    // own memory: a stack size alone may get a larger stack that an ended thread left behind.
    Descent descend_on_stack(std::size_t bytes) {
        Descent d;
        void* stack = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(stack, MAP_FAILED);
        if (stack == MAP_FAILED) return d;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        EXPECT_EQ(pthread_attr_setstack(&attr, stack, bytes), 0);
        pthread_t thread;
        EXPECT_EQ(pthread_create(&thread, &attr, run_descent, &d), 0);
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        munmap(stack, bytes);
        return d;
    }

private:
    int saved_batch_ = 0;
    int saved_log_ = 0;
};

TEST_F(StackGuardTest, ADescentEndsWithTheErrorBeforeTheStackRunsOut) {
    for (std::size_t stack : {std::size_t{1} << 20, std::size_t{4} << 20}) {
        SCOPED_TRACE(stack);
        const Descent d = descend_on_stack(stack);
        EXPECT_EQ(d.thrown, 1);
        EXPECT_EQ(d.message, kStackExhaustedText);
        // Stopped at the reserve: most of the stack was used, the reserve was not.
        const std::size_t reserve = std::max(kMinStackReserve, stack / 16);
        const std::size_t used = static_cast<std::size_t>(d.depth) * kFrameBytes;
        EXPECT_GT(used, (stack - reserve) / 2);
        EXPECT_LT(used, stack - reserve);
        // The room left shrinks by at least a frame per level.
        EXPECT_GE(d.left_at_top - d.left_one_level_down, kFrameBytes);
        EXPECT_LT(d.left_at_top, stack - reserve);
    }
}

TEST_F(StackGuardTest, TheMainThreadHasRoomAndPassesTheCheck) {
    const std::size_t left = native_stack_left();
    EXPECT_GT(left, std::size_t{64} << 10);
    EXPECT_NO_THROW(check_native_stack());
}

}  // namespace
}  // namespace jov
