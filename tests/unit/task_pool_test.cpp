// The task pool on tasks of the test's own: each runs once, on one thread
// at a time for each thread's index, and the waiter's hand-over with a
// worker is driven through the pool's hooks into the two orders in which
// a wake-up can be lost.
#include "scan/task_pool.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace trobek::scan {
namespace {

using namespace std::chrono_literals;

// Far beyond what the hand-over takes on a loaded machine or under a
// sanitizer: a waiter not back by then sleeps on a task that is done.
constexpr auto hang_limit = 5s;
// How long a worker held after its check gives the waiter to fall asleep,
// which takes it a few instructions.
constexpr auto time_to_sleep = 100ms;
// ThreadSanitizer's own storage takes more than half a MiB of a stack.
constexpr std::size_t test_stack = std::size_t{1024} * 1024;

// Opened once, by any thread; waited on by any number. Not std::latch:
// its wait is std::atomic's, which mingw-w64's library can leave asleep.
class Gate {
public:
    void open()
    {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }
    [[nodiscard]] bool wait_for(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        return opened_.wait_for(lock, limit, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

class FakeTask final : public TaskPool::Task {
public:
    // The index of no thread.
    static constexpr unsigned nobody = ~0U;

    void run(unsigned worker) override
    {
        if (busy != nullptr && (*busy)[worker].exchange(true)) {
            shared_index.store(true);
        }
        ran_on.store(worker);
        runs.fetch_add(1);
        started.open();
        if (opens != nullptr) {
            opens->open();
        }
        if (held) {
            release.wait();
        }
        if (busy != nullptr) {
            (*busy)[worker].store(false);
        }
        finished.store(true);
        if (throws) {
            throw std::bad_alloc();
        }
    }

    // Set before the task is submitted.
    bool held = false;   // until `release` opens
    bool throws = false; // out of memory, once its work is done
    Gate* opens = nullptr;
    std::vector<std::atomic<bool>>* busy = nullptr; // a flag for each thread's index

    std::atomic<unsigned> runs{0};
    std::atomic<unsigned> ran_on{nobody};
    std::atomic<bool> finished{false};
    std::atomic<bool> shared_index{false};
    Gate started;
    Gate release;
};

void submit_back(TaskPool& pool, TaskPool::Task& task)
{
    const std::array<TaskPool::Task*, 1> tasks{&task};
    pool.submit_back(tasks);
}

// Returns once a worker runs it: the waiter finds it taken.
void start_on_a_worker(TaskPool& pool, FakeTask& task)
{
    submit_back(pool, task);
    task.started.wait();
}

TEST(TaskPool, RunsEachTaskOnceOnOneThreadAtATimeForEachIndex)
{
    constexpr std::size_t count = 3000;
    for (const unsigned threads : {1U, 2U, 4U, 16U}) {
        SCOPED_TRACE(threads);
        std::vector<std::atomic<bool>> busy(threads);
        std::vector<FakeTask> tasks(count);
        for (auto& task : tasks) {
            task.busy = &busy;
        }
        TaskPool pool(threads, test_stack);
        // Ahead of the waiter as the walk is: some at the back, the next few
        // at the front, some never submitted, each then waited for in turn.
        std::vector<TaskPool::Task*> batch;
        for (std::size_t at = 0; at < count; ++at) {
            if (at % 10 == 0) {
                batch.clear();
                for (std::size_t ahead = at + 10; ahead < std::min(count, at + 40); ++ahead) {
                    if (ahead % 7 != 0) {
                        batch.push_back(&tasks[ahead]);
                    }
                }
                pool.submit_back(batch);
                batch.clear();
                for (std::size_t next = at + 1; next < std::min(count, at + 4); ++next) {
                    batch.push_back(&tasks[next]);
                }
                pool.submit_front(batch);
            }
            pool.run_or_help_until_done(tasks[at]);
        }
        // Done tasks submitted again are not run again.
        batch.clear();
        for (auto& task : tasks) {
            batch.push_back(&task);
        }
        pool.submit_back(batch);
        pool.stop();
        for (std::size_t at = 0; at < count; ++at) {
            ASSERT_EQ(tasks[at].runs.load(), 1U) << "task " << at;
            ASSERT_LT(tasks[at].ran_on.load(), threads) << "task " << at;
            ASSERT_FALSE(tasks[at].shared_index.load()) << "task " << at;
        }
    }
}

TEST(TaskPool, RunsATaskThatNoWorkerTookOnTheWaitersThread)
{
    // Never submitted, and with no workers at all.
    {
        TaskPool pool(4, test_stack);
        FakeTask task;
        pool.run_or_help_until_done(task);
        EXPECT_EQ(task.ran_on.load(), 0U);
    }
    {
        TaskPool pool(1, test_stack);
        FakeTask task;
        submit_back(pool, task);
        pool.run_or_help_until_done(task);
        EXPECT_EQ(task.ran_on.load(), 0U);
    }
    // Queued behind another while every worker is busy: taken out of the
    // queue out of turn, the other left for later.
    TaskPool pool(3, test_stack);
    std::array<FakeTask, 2> busy_workers;
    for (auto& holder : busy_workers) {
        holder.held = true;
        start_on_a_worker(pool, holder);
    }
    FakeTask later;
    FakeTask task;
    submit_back(pool, later);
    submit_back(pool, task);
    pool.run_or_help_until_done(task);
    EXPECT_EQ(task.ran_on.load(), 0U);
    EXPECT_EQ(task.runs.load(), 1U);
    EXPECT_EQ(later.runs.load(), 0U);
    for (auto& holder : busy_workers) {
        holder.release.open();
        pool.run_or_help_until_done(holder);
        EXPECT_NE(holder.ran_on.load(), 0U);
    }
    pool.run_or_help_until_done(later);
}

TEST(TaskPool, RunsTheQueuedTasksWhileAWorkerHasTheAwaitedOne)
{
    TaskPool pool(2, test_stack);
    FakeTask awaited;
    awaited.held = true;
    start_on_a_worker(pool, awaited);
    std::array<FakeTask, 2> queued;
    // The last of them lets the awaited task end, so that the waiter,
    // which runs them, does not wait for ever.
    queued[1].opens = &awaited.release;
    const std::array<TaskPool::Task*, 2> tasks{queued.data(), &queued[1]};
    pool.submit_back(tasks);
    pool.run_or_help_until_done(awaited);
    EXPECT_EQ(awaited.ran_on.load(), 1U);
    EXPECT_EQ(queued[0].ran_on.load(), 0U);
    EXPECT_EQ(queued[1].ran_on.load(), 0U);
}

TEST(TaskPool, OutOfMemoryInAWorkersTaskIsThrownToTheWaiter)
{
    TaskPool pool(2, test_stack);
    FakeTask task;
    task.throws = true;
    start_on_a_worker(pool, task);
    EXPECT_THROW(pool.run_or_help_until_done(task), std::bad_alloc);
    EXPECT_EQ(task.ran_on.load(), 1U);
}

TEST(TaskPool, StopWaitsForTheTasksInHand)
{
    TaskPool pool(2, test_stack);
    FakeTask task;
    task.held = true;
    start_on_a_worker(pool, task);
    std::thread releaser([&task] {
        std::this_thread::sleep_for(50ms);
        task.release.open();
    });
    pool.stop();
    EXPECT_TRUE(task.finished.load());
    releaser.join();
    pool.stop();
}

// One task, held on a worker until the waiter is waiting for it, and the
// hooks each interleaving sets.
struct HandOver {
    explicit HandOver(TaskPoolHooks hooks) : pool(2, test_stack, with_context(hooks, this))
    {
        task.held = true;
    }

    static TaskPoolHooks with_context(TaskPoolHooks hooks, HandOver* context)
    {
        hooks.context = context;
        return hooks;
    }

    static HandOver& of(void* context) { return *static_cast<HandOver*>(context); }

    FakeTask task;
    Gate worker_finished;
    Gate waiter_returned;
    TaskPool pool;
};

// The hand-over driven by `hooks`: false when the waiter sleeps on. It is
// left asleep then, with the pool it sleeps in, for the process's end.
[[nodiscard]] bool waiter_returns(TaskPoolHooks hooks)
{
    auto scene = std::make_unique<HandOver>(hooks);
    start_on_a_worker(scene->pool, scene->task);
    std::thread waiter([&scene = *scene] {
        scene.pool.run_or_help_until_done(scene.task);
        scene.waiter_returned.open();
    });
    if (!scene->waiter_returned.wait_for(hang_limit)) {
        waiter.detach();
        static_cast<void>(scene.release());
        return false;
    }
    waiter.join();
    return true;
}

// The worker ends the task, finds nobody waiting, and so wakes nobody,
// between the waiter's look at the task and its going to sleep: the waiter
// must look again under the lock before it sleeps.
TEST(TaskPool, WaiterThatLookedBeforeTheTaskEndedDoesNotSleepOnIt)
{
    TaskPoolHooks hooks;
    hooks.waiter_checked = [](void* context) {
        auto& scene = HandOver::of(context);
        scene.task.release.open();
        scene.worker_finished.wait();
    };
    hooks.worker_finished = [](void* context) { HandOver::of(context).worker_finished.open(); };
    EXPECT_TRUE(waiter_returns(hooks)) << "the waiter sleeps on a task that ended before it slept";
}

// The worker reads that nobody waits, then the waiter looks at the task
// and goes to sleep: the task must be done by then, or the worker that
// marks it done afterwards wakes nobody.
TEST(TaskPool, WorkerThatFoundNobodyWaitingHadMarkedTheTaskDone)
{
    TaskPoolHooks hooks;
    hooks.waiter_checked = [](void* context) {
        auto& scene = HandOver::of(context);
        scene.task.release.open();
        scene.worker_finished.wait();
    };
    hooks.worker_finished = [](void* context) {
        auto& scene = HandOver::of(context);
        scene.worker_finished.open();
        static_cast<void>(scene.waiter_returned.wait_for(time_to_sleep));
    };
    EXPECT_TRUE(waiter_returns(hooks)) << "the waiter sleeps on a task marked done after the "
                                          "worker read that nobody waited";
}

} // namespace
} // namespace trobek::scan
