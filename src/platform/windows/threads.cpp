// Windows' own threads, slim reader/writer locks and condition variables:
// the same program from either of mingw-w64's thread models, the win32 one
// giving no std::thread, std::mutex or std::condition_variable.

#include "platform/threads.hpp"

#include <cstdint>
#include <process.h>
#include <utility>
#include <windows.h>

namespace trobek::platform::threads {

struct Thread::State {
    std::function<void()> body;
    HANDLE thread = nullptr;
};

struct Mutex::State {
    SRWLOCK lock = SRWLOCK_INIT;
};

struct Condition::State {
    CONDITION_VARIABLE condition = CONDITION_VARIABLE_INIT;
};

namespace {

// Through the C runtime, which sets up its own data for the thread.
unsigned __stdcall start_thread(void* state) noexcept
{
    static_cast<Thread::State*>(state)->body();
    return 0;
}

} // namespace

std::optional<Thread> Thread::start(std::size_t stack_bytes, std::function<void()> body)
{
    auto state = std::make_unique<State>();
    state->body = std::move(body);
    // The size reserved, of which only what the thread touches is given
    // memory, as for the program's first thread.
    const std::uintptr_t thread =
        _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), start_thread, state.get(),
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0) {
        return std::nullopt;
    }
    state->thread = reinterpret_cast<HANDLE>(thread);
    return Thread(std::move(state));
}

Thread::Thread(std::unique_ptr<State> state) noexcept : state_(std::move(state))
{
}

Thread::Thread(Thread&& other) noexcept = default;

Thread::~Thread()
{
    if (state_) {
        static_cast<void>(WaitForSingleObject(state_->thread, INFINITE));
        static_cast<void>(CloseHandle(state_->thread));
    }
}

Mutex::Mutex() : state_(std::make_unique<State>())
{
}

Mutex::~Mutex() = default;

void Mutex::lock() noexcept
{
    AcquireSRWLockExclusive(&state_->lock);
}

void Mutex::unlock() noexcept
{
    ReleaseSRWLockExclusive(&state_->lock);
}

Condition::Condition() : state_(std::make_unique<State>())
{
}

Condition::~Condition() = default;

void Condition::wait(Lock& lock) noexcept
{
    // Fails only when a time runs out, and INFINITE sets none.
    static_cast<void>(
        SleepConditionVariableSRW(&state_->condition, &lock.mutex_.state_->lock, INFINITE, 0));
}

void Condition::notify_one() noexcept
{
    WakeConditionVariable(&state_->condition);
}

void Condition::notify_all() noexcept
{
    WakeAllConditionVariable(&state_->condition);
}

} // namespace trobek::platform::threads
