// The platform's threads and locks: a thread gets the stack it asks for,
// a lock keeps out the other threads, and a notify wakes the thread whose
// turn has come.
#include "platform/threads.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace {

namespace threads = trobek::platform::threads;

constexpr std::size_t mebibyte = std::size_t{1024} * 1024;

// Uses `bytes` of the stack, a page at a time so that no guard page is
// stepped over; the frame stays alive across the call, so that no tail
// call reuses it.
unsigned use_stack(std::size_t bytes)
{
    constexpr std::size_t frame = std::size_t{64} * 1024;
    std::array<volatile unsigned char, frame> block{};
    for (std::size_t at = 0; at < frame; at += 1024) {
        block.at(at) = static_cast<unsigned char>(at);
    }
    const unsigned below = bytes > frame ? use_stack(bytes - frame) : 0U;
    return below + block[frame - 1024];
}

// More than any system's default, so that a thread that was given the
// default instead overflows it.
TEST(Threads, TakeTheStackTheyAskFor)
{
    unsigned used = 0;
    {
        const auto thread =
            threads::Thread::start(24 * mebibyte, [&used] { used = use_stack(20 * mebibyte) + 1; });
        ASSERT_TRUE(thread.has_value());
    }
    EXPECT_NE(used, 0U);
}

TEST(Threads, LockKeepsOthersOut)
{
    constexpr unsigned count = 4;
    constexpr unsigned rounds = 200000;
    threads::Mutex mutex;
    unsigned total = 0;
    {
        std::vector<threads::Thread> workers;
        workers.reserve(count);
        for (unsigned worker = 0; worker < count; ++worker) {
            auto thread = threads::Thread::start(mebibyte, [&mutex, &total] {
                for (unsigned round = 0; round < rounds; ++round) {
                    const threads::Lock lock(mutex);
                    total = total + 1;
                }
            });
            ASSERT_TRUE(thread.has_value());
            workers.push_back(std::move(*thread));
        }
    }
    EXPECT_EQ(total, count * rounds);
}

// Every thread waits before the first turn, and the turns go against the
// order they came in, so that a notify that woke only one thread would
// most likely wake one whose turn has not come.
TEST(Threads, NotifyWakesTheThreadWhoseTurnCame)
{
    constexpr int count = 6;
    threads::Mutex mutex;
    threads::Condition turned;
    threads::Condition changed;
    int waiting = 0;
    int turn = -1;
    std::vector<int> order;
    {
        std::vector<threads::Thread> workers;
        workers.reserve(count);
        for (int worker = 0; worker < count; ++worker) {
            auto thread = threads::Thread::start(mebibyte, [&] {
                threads::Lock lock(mutex);
                const int place = waiting++;
                changed.notify_one();
                turned.wait(lock, [&] { return turn == place; });
                order.push_back(place);
                turn = place - 1;
                turned.notify_all();
                changed.notify_one();
            });
            ASSERT_TRUE(thread.has_value());
            workers.push_back(std::move(*thread));
        }
        threads::Lock lock(mutex);
        changed.wait(lock, [&] { return waiting == count; });
        turn = count - 1;
        turned.notify_all();
        changed.wait(lock, [&] { return order.size() == count; });
    }
    const std::vector<int> expected{5, 4, 3, 2, 1, 0};
    EXPECT_EQ(order, expected);
}

} // namespace
