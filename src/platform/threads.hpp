// Threads and locks from the system itself: the C++ library's on POSIX,
// Windows' own threads, slim reader/writer locks and condition variables on
// Windows, where mingw-w64's win32 thread model gives no std::thread,
// std::mutex or std::condition_variable. Only what the task pool needs.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace trobek::platform::threads {

class Condition;

// A thread that runs one function and is joined as it goes.
class Thread {
public:
    // Starts `body` on a thread of its own with a stack of `stack_bytes`
    // rather than the system's default: glibc keeps 40 MiB of stacks for
    // reuse and unmaps each one beyond as its thread is joined, which
    // interrupts every processor the process's other threads run on; the
    // workers' small stacks are all kept.
    // None when the system starts no more threads (a limit on the user's
    // processes, or on the process's memory, reached): a caller that can
    // do the work itself goes on without it.
    [[nodiscard]] static std::optional<Thread> start(std::size_t stack_bytes,
                                                     std::function<void()> body);
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&&) = delete;
    ~Thread();

    // What the system holds of a running thread, and its function.
    struct State;

private:
    explicit Thread(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

class Mutex {
public:
    Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    Mutex(Mutex&&) = delete;
    Mutex& operator=(Mutex&&) = delete;
    ~Mutex();

    void lock() noexcept;
    void unlock() noexcept;

    struct State;

private:
    friend class Condition;
    std::unique_ptr<State> state_;
};

// Holds its mutex from its construction to its end.
class Lock {
public:
    explicit Lock(Mutex& mutex) noexcept : mutex_(mutex) { mutex_.lock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock(Lock&&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock() { mutex_.unlock(); }

private:
    friend class Condition;
    Mutex& mutex_;
};

class Condition {
public:
    Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    Condition(Condition&&) = delete;
    Condition& operator=(Condition&&) = delete;
    ~Condition();

    // Lets go of the lock's mutex while it sleeps, and holds it again on
    // waking, which may come without a notify.
    void wait(Lock& lock) noexcept;
    // Returns once `ready` holds, checked under the lock.
    template <class Predicate> void wait(Lock& lock, Predicate ready)
    {
        while (!ready()) {
            wait(lock);
        }
    }
    void notify_one() noexcept;
    void notify_all() noexcept;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace trobek::platform::threads
