#include "scan/task_pool.hpp"

#include "platform/process.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

namespace trobek::scan {

namespace {

namespace threads = platform::threads;

// What the walk may need beside its workers' stacks, kept back while they
// start.
constexpr std::size_t headroom = std::size_t{4} * 1024 * 1024;

// A task in the queue has not started: it leaves the queue as it starts,
// under the queue's lock, so none that a thread may free is still in it.
// The waiter claims an idle task without the lock while a running task may
// queue it, so one of them wins.
[[nodiscard]] bool queue_if_idle(std::atomic<TaskState>& state) noexcept
{
    TaskState idle = TaskState::idle;
    return state.compare_exchange_strong(idle, TaskState::queued, std::memory_order_relaxed);
}

} // namespace

void TaskPool::submit_back(std::span<Task* const> tasks)
{
    if (tasks.empty()) {
        return;
    }
    std::size_t added = 0;
    {
        const threads::Lock lock(mutex_);
        for (Task* task : tasks) {
            if (queue_if_idle(task->state)) {
                queue_.push_back(task);
                ++added;
            }
        }
    }
    wake(added);
}

void TaskPool::submit_front(std::span<Task* const> tasks)
{
    if (tasks.empty()) {
        return;
    }
    std::size_t added = 0;
    {
        const threads::Lock lock(mutex_);
        for (auto task = tasks.rbegin(); task != tasks.rend(); ++task) {
            if (queue_if_idle((*task)->state)) {
                queue_.push_front(*task);
                ++added;
            }
        }
    }
    wake(added);
}

// The workers start with the first task there is for them, not before: a
// run that shares nothing out starts none. Those the system will not start
// are done without: the waiter runs whatever no worker takes, alone if it
// must, and the records are the same.
void TaskPool::wake(std::size_t added)
{
    if (added == 0) {
        return;
    }
    if (!started_.exchange(true, std::memory_order_relaxed)) {
        // Room for them all first: a push that ran out of memory would join
        // a worker that no one stops.
        workers_.reserve(threads_ - 1);
        // Some room is kept back while they start, and given back after:
        // under a limit on memory the last workers would otherwise take all
        // the process may have, and leave none for the walk. Untouched, it
        // costs no memory, only room; kept volatile, so that the compiler
        // cannot leave it out. No room to keep back, no workers. Room,
        // never used, rather than memory owned: malloc and free.
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
        void* volatile kept = std::malloc(headroom);
        for (unsigned worker = 1; kept != nullptr && worker < threads_; ++worker) {
            auto thread = threads::Thread::start(worker_stack_, [this, worker] { work(worker); });
            if (!thread) {
                break;
            }
            workers_.push_back(std::move(*thread));
        }
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
        std::free(kept);
    } else if (added > 1) {
        wake_.notify_all();
    } else {
        wake_.notify_one();
    }
}

void TaskPool::run_or_help_until_done(Task& task)
{
    if (claim(task)) {
        task.run(0);
        task.mark_done();
        return;
    }
    // A worker has it: rather than wait, do the next task of the queue.
    while (!task.done()) {
        Task* other = take_queued();
        if (other == nullptr) {
            if (hooks_.waiter_checked != nullptr) {
                hooks_.waiter_checked(hooks_.context);
            }
            threads::Lock lock(mutex_);
            awaited_ = &task;
            finished_.wait(lock, [&task] {
                return task.state.load(std::memory_order_acquire) == TaskState::done;
            });
            awaited_ = nullptr;
            continue;
        }
        other->run(0);
        other->mark_done();
    }
    if (out_of_memory_.load()) {
        throw std::bad_alloc();
    }
}

bool TaskPool::claim(Task& task)
{
    TaskState state = TaskState::idle;
    if (task.state.compare_exchange_strong(state, TaskState::running, std::memory_order_acquire)) {
        return true;
    }
    if (state != TaskState::queued) {
        return false;
    }
    const threads::Lock lock(mutex_);
    if (task.state.load(std::memory_order_acquire) != TaskState::queued) {
        return false;
    }
    queue_.erase(std::find(queue_.begin(), queue_.end(), &task));
    task.state.store(TaskState::running, std::memory_order_relaxed);
    return true;
}

TaskPool::Task* TaskPool::take_queued()
{
    const threads::Lock lock(mutex_);
    if (queue_.empty()) {
        return nullptr;
    }
    Task* task = queue_.front();
    queue_.pop_front();
    task->state.store(TaskState::running, std::memory_order_relaxed);
    return task;
}

void TaskPool::stop() noexcept
{
    {
        const threads::Lock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    workers_.clear(); // each joined as it goes
}

void TaskPool::work(unsigned worker)
{
    platform::process::own_descriptor_table();
    for (;;) {
        {
            threads::Lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                return;
            }
        }
        Task* task = take_queued();
        if (task == nullptr) {
            continue; // another thread took it
        }
        // The task is done even so: its waiter throws rather than use it.
        try {
            task->run(worker);
        } catch (const std::bad_alloc&) {
            out_of_memory_.store(true);
        }
        bool awaited = false;
        {
            const threads::Lock lock(mutex_);
            task->state.store(TaskState::done, std::memory_order_release);
            awaited = awaited_ == task;
        }
        if (hooks_.worker_finished != nullptr) {
            hooks_.worker_finished(hooks_.context);
        }
        if (awaited) {
            finished_.notify_one();
        }
    }
}

} // namespace trobek::scan
