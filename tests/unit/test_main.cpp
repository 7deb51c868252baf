// The unit test programs' entry point: GoogleTest's, with a time limit on
// each case. GoogleTest has none, and a case caught in a loop (a rule that
// keeps reading a stream that has ended) would hang the run until CI gave
// up on the whole job; where ctest runs a program as one test, under an
// emulator, its own timeout could not say which case it was. A case that
// outlives the limit stops the run, named.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace {

// Many times what the slowest case takes under qemu, Wine or the sanitizers.
constexpr std::chrono::seconds case_limit{60};

class Watchdog final : public testing::EmptyTestEventListener {
public:
    Watchdog() = default;
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    ~Watchdog() override
    {
        {
            const std::lock_guard lock(mutex_);
            finished_ = true;
        }
        changed_.notify_one();
        thread_.join();
    }

    void OnTestStart(const testing::TestInfo& test) override
    {
        note(std::string(test.test_suite_name()) + "." + test.name());
    }

    void OnTestEnd(const testing::TestInfo&) override { note({}); }

private:
    void note(std::string running)
    {
        {
            const std::lock_guard lock(mutex_);
            running_ = std::move(running);
            ++changes_;
        }
        changed_.notify_one();
    }

    void watch()
    {
        std::unique_lock lock(mutex_);
        while (!finished_) {
            const auto seen = changes_;
            const bool moved_on =
                changed_.wait_for(lock, case_limit, [&] { return finished_ || changes_ != seen; });
            if (!moved_on && !running_.empty()) {
                std::fprintf(stderr, "%s still running after %lld seconds: stopped\n",
                             running_.c_str(), static_cast<long long>(case_limit.count()));
                std::fflush(stdout);
                std::_Exit(EXIT_FAILURE);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string running_;
    unsigned long changes_ = 0;
    bool finished_ = false;
    // Last, so that it starts once the rest is in place.
    std::thread thread_{[this] { watch(); }};
};

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    Watchdog watchdog;
    auto& listeners = testing::UnitTest::GetInstance()->listeners();
    listeners.Append(&watchdog);
    const int status = RUN_ALL_TESTS();
    listeners.Release(&watchdog);
    return status;
}
