// A pool of worker threads for tasks that one thread, the waiter, submits
// and then needs in an order of its own. The waiter never sleeps on a task
// that nobody has taken: it runs it itself, and while a worker has it, it
// runs the other queued tasks, and sleeps only when there are none. The
// pool knows nothing of what the tasks do: which tasks to submit, and how
// far ahead, is the caller's business.
#pragma once

#include "platform/threads.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace trobek::scan {

enum class TaskState : std::uint8_t { idle, queued, running, done };

// Points where tests hold a thread to drive the hand-over of a task
// through the interleavings that timing alone seldom gives. None is set
// outside the pool's own test.
struct TaskPoolHooks {
    // On the waiter, after it saw that the task it waits for is not
    // done, before it goes to sleep on it.
    void (*waiter_checked)(void* context) = nullptr;
    // On a worker, after it marked a task done and read whether the
    // waiter sleeps on it, before it wakes the waiter.
    void (*worker_finished)(void* context) = nullptr;
    void* context = nullptr;
};

class TaskPool {
public:
    class Task {
    public:
        Task() = default;
        Task(const Task&) = delete;
        Task& operator=(const Task&) = delete;
        Task(Task&&) = delete;
        Task& operator=(Task&&) = delete;
        virtual ~Task() = default;
        // `worker` is 0 on the waiter's thread and 1 to threads - 1 on the
        // pool's: an index into whatever each thread keeps of its own, so
        // that no two tasks that run at once are given the same one.
        virtual void run(unsigned worker) = 0;

        [[nodiscard]] bool done() const noexcept
        {
            return state.load(std::memory_order_acquire) == TaskState::done;
        }
        // Done without the pool, as by a task that did its work.
        void mark_done() noexcept { state.store(TaskState::done, std::memory_order_release); }

    private:
        friend class TaskPool;
        std::atomic<TaskState> state{TaskState::idle};
    };

    using Hooks = TaskPoolHooks;

    // `threads` counts the waiter's: none are started for 1. They start
    // with the first task submitted, each with a stack of `worker_stack`
    // bytes and a descriptor table of its own where the system has one;
    // fewer when the system starts no more.
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the threads, then each one's stack
    TaskPool(unsigned threads, std::size_t worker_stack, const Hooks& hooks = {})
        : threads_(threads), worker_stack_(worker_stack), hooks_(hooks)
    {
    }
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;
    TaskPool(TaskPool&&) = delete;
    TaskPool& operator=(TaskPool&&) = delete;
    ~TaskPool() { stop(); }

    // Queues the tasks that are neither queued, running nor done: at the
    // back for later, or at the front, in the order given, for what is
    // needed next. The waiter submits, and so may a task as it runs, on
    // any thread; none submits a task that may be freed meanwhile.
    void submit_back(std::span<Task* const> tasks);
    void submit_front(std::span<Task* const> tasks);

    // Returns once `task` is done: runs it here if no worker has taken it,
    // else runs other queued tasks meanwhile, else sleeps until it is done.
    // Out of memory in any worker's task is thrown here, once that task is
    // done, as it is by a task run here.
    void run_or_help_until_done(Task& task);

    // The workers end once their tasks in hand are; queued tasks are left.
    void stop() noexcept;

private:
    [[nodiscard]] bool claim(Task& task);
    [[nodiscard]] Task* take_queued();
    void wake(std::size_t added);
    void work(unsigned worker);

    unsigned threads_;
    std::size_t worker_stack_;
    Hooks hooks_;

    platform::threads::Mutex mutex_;
    platform::threads::Condition wake_;
    // A task a worker ran is done. Not std::atomic::wait: without a futex,
    // as with mingw-w64's C++ library, it can miss the notify (seen under
    // Wine, the waiter asleep on a task long done).
    platform::threads::Condition finished_;
    // The task the waiter sleeps on: a worker that ends any other does not
    // wake it.
    const Task* awaited_ = nullptr;
    std::deque<Task*> queue_;
    bool stopping_ = false;
    // Set by the first submit that queues anything: a running task's
    // submit finds the workers started, or being started by the waiter.
    std::atomic<bool> started_{false};
    std::vector<platform::threads::Thread> workers_;
    std::atomic<bool> out_of_memory_{false};
};

} // namespace trobek::scan
