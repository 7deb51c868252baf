// POSIX threads, for the stack size that std::thread cannot take, and the
// C++ library's locks and condition variables over them.

#include "platform/threads.hpp"

#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <utility>

namespace trobek::platform::threads {

struct Thread::State {
    std::function<void()> body;
    pthread_t thread{};
};

struct Mutex::State {
    std::mutex mutex;
};

struct Condition::State {
    std::condition_variable condition;
};

namespace {

extern "C" void* start_thread(void* state) noexcept
{
    static_cast<Thread::State*>(state)->body();
    return nullptr;
}

// The attributes of a thread with a stack of `bytes`, or the default stack
// where the system takes no such size (below its least, say).
class Attributes {
public:
    explicit Attributes(std::size_t bytes) noexcept
    {
        if (::pthread_attr_init(&attributes_) != 0) {
            return;
        }
        initialised_ = true;
        static_cast<void>(::pthread_attr_setstacksize(&attributes_, bytes));
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    Attributes(Attributes&&) = delete;
    Attributes& operator=(Attributes&&) = delete;
    ~Attributes()
    {
        if (initialised_) {
            static_cast<void>(::pthread_attr_destroy(&attributes_));
        }
    }
    [[nodiscard]] const pthread_attr_t* get() const noexcept
    {
        return initialised_ ? &attributes_ : nullptr;
    }

private:
    pthread_attr_t attributes_{};
    bool initialised_ = false;
};

} // namespace

std::optional<Thread> Thread::start(std::size_t stack_bytes, std::function<void()> body)
{
    auto state = std::make_unique<State>();
    state->body = std::move(body);
    const Attributes attributes(stack_bytes);
    if (::pthread_create(&state->thread, attributes.get(), start_thread, state.get()) != 0) {
        return std::nullopt;
    }
    return Thread(std::move(state));
}

Thread::Thread(std::unique_ptr<State> state) noexcept : state_(std::move(state))
{
}

Thread::Thread(Thread&& other) noexcept = default;

Thread::~Thread()
{
    if (state_) {
        static_cast<void>(::pthread_join(state_->thread, nullptr));
    }
}

Mutex::Mutex() : state_(std::make_unique<State>())
{
}

Mutex::~Mutex() = default;

void Mutex::lock() noexcept
{
    // It throws only for a mutex this thread holds already, which is a
    // fault of the program: that ends it.
    state_->mutex.lock();
}

void Mutex::unlock() noexcept
{
    state_->mutex.unlock();
}

Condition::Condition() : state_(std::make_unique<State>())
{
}

Condition::~Condition() = default;

void Condition::wait(Lock& lock) noexcept
{
    std::unique_lock held(lock.mutex_.state_->mutex, std::adopt_lock);
    state_->condition.wait(held);
    static_cast<void>(held.release());
}

void Condition::notify_one() noexcept
{
    state_->condition.notify_one();
}

void Condition::notify_all() noexcept
{
    state_->condition.notify_all();
}

} // namespace trobek::platform::threads
