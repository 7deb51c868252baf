// A stream inflated by the browser: the program reads the compressed bytes
// itself and hands them to the worker, which gives back what they inflate
// to. Handing them over waits on the browser's promise, so that call
// suspends the program (JavaScript Promise Integration, system.js).

#include "platform/web/inflater.hpp"

#include "platform/web/system.hpp"

#include <array>
#include <cerrno>
#include <vector>

namespace trobek::platform {

namespace {

using archive::SystemError;

// The first read of compressed input is small, since 362 bytes of output
// may need only a few; each after it doubles, up to the largest.
constexpr std::size_t first_chunk = 512;
constexpr std::size_t largest_chunk = 16 * 1024;

// What trobek_web_inflate_take says besides a count of bytes.
constexpr double wants_input = 0;
constexpr double ended = -1;
constexpr double corrupt = -2;
constexpr double truncated = -3;

class WebStream final : public archive::Stream {
public:
    explicit WebStream(archive::Stream& compressed) noexcept
        : compressed_(compressed), handle_(trobek_web_inflate_open())
    {
    }
    WebStream(const WebStream&) = delete;
    WebStream& operator=(const WebStream&) = delete;
    ~WebStream() override { trobek_web_inflate_close(handle_); }

    std::optional<std::size_t> read(std::span<std::uint8_t> into,
                                    SystemError& error) noexcept override
    {
        for (;;) {
            if (failure_) {
                error = *failure_;
                return std::nullopt;
            }
            if (into.empty()) {
                return 0;
            }
            const double got = trobek_web_inflate_take(handle_, into.data(), into.size());
            if (got > 0) {
                return static_cast<std::size_t>(got);
            }
            if (got == ended) {
                take_unused();
                return 0;
            }
            if (got == corrupt || got == truncated) {
                // The inflater's words: a number of 0, and 1 for truncated.
                failure_ = SystemError{0, got == truncated ? 1U : 0U};
                continue;
            }
            if (got != wants_input) {
                failure_ = SystemError{ENOMEM, 0}; // the browser had no room
            } else if (!feed(error)) {
                failure_ = error;
            }
        }
    }

    [[nodiscard]] std::span<const std::uint8_t> unused() const noexcept { return unused_; }

private:
    // The next chunk of compressed input to the browser; none at its end.
    [[nodiscard]] bool feed(SystemError& error) noexcept
    {
        // The page is built without exceptions: out of memory ends its run.
        if (input_.size() < chunk_) {
            input_.resize(chunk_);
        }
        const auto got = compressed_.read(std::span(input_).first(chunk_), error);
        chunk_ = std::min(chunk_ * 2, largest_chunk);
        if (!got) {
            return false;
        }
        trobek_web_inflate_write(handle_, input_.data(), *got);
        return true;
    }

    void take_unused() noexcept
    {
        if (unused_taken_) {
            return;
        }
        unused_taken_ = true;
        const auto length =
            static_cast<std::size_t>(trobek_web_inflate_unused(handle_, nullptr, 0));
        unused_bytes_.resize(length);
        static_cast<void>(trobek_web_inflate_unused(handle_, unused_bytes_.data(), length));
        unused_ = unused_bytes_;
    }

    archive::Stream& compressed_;
    int handle_;
    std::size_t chunk_ = first_chunk;
    std::vector<std::uint8_t> input_;
    std::optional<SystemError> failure_;
    bool unused_taken_ = false;
    std::vector<std::uint8_t> unused_bytes_;
    std::span<const std::uint8_t> unused_;
};

class WebInflater final : public archive::Inflater {
public:
    std::unique_ptr<archive::Stream> inflate(archive::Stream& compressed) override
    {
        return std::make_unique<WebStream>(compressed);
    }

    std::span<const std::uint8_t> unused(const archive::Stream& inflated) const noexcept override
    {
        return static_cast<const WebStream&>(inflated).unused();
    }
};

} // namespace

std::unique_ptr<archive::Inflater> make_web_inflater()
{
    return std::make_unique<WebInflater>();
}

} // namespace trobek::platform
