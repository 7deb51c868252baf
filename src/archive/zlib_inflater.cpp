/*
 * Inflates raw deflate data pulled from another stream, handing the output out piece by piece. The
 * inflater makes each stream over a State, new or from its free list; reads refill the input as
 * zlib runs out of it, and the stream's destructor puts the State back for the next one. The
 * inflater must therefore outlive its streams, and its free list has no lock.
 */
#include "archive/zlib_inflater.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace trobek::archive {

namespace {

// The first read of compressed input is small, since 362 bytes of output
// may need only a few; each refill after it doubles, up to the largest.
constexpr std::size_t first_chunk = 512;
// Reached by doubling from 512: a stream's eighth refill is the first to ask for 65,536 bytes.
constexpr std::size_t largest_chunk = std::size_t{64} * 1024;

// zlib's state and the input it has been given, kept from one stream to
// the next.
struct State {
    State() = default;
    // A copy would hold the same zlib allocation, and inflateEnd would free it twice.
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State()
    {
        if (ready) {
            inflateEnd(&zlib);
        }
    }

    z_stream zlib{};
    bool ready = false;
    std::vector<std::uint8_t> input;
};

class ZlibInflater;

class ZlibStream final : public Stream {
public:
    ZlibStream(ZlibInflater& owner, std::unique_ptr<State> state, Stream& compressed) noexcept
        : owner_(owner), state_(std::move(state)), compressed_(compressed)
    {
        if (!state_->ready) {
            failure_ = SystemError{ENOMEM, 0};
        }
    }
    ZlibStream(const ZlibStream&) = delete;
    ZlibStream& operator=(const ZlibStream&) = delete;
    ~ZlibStream() override;

    std::optional<std::size_t> read(std::span<std::uint8_t> into,
                                    SystemError& error) noexcept override;

    // Empty until read has met the end of the deflate data. It points into the State's input
    // buffer, so it must not be used after the stream is gone.
    [[nodiscard]] std::span<const std::uint8_t> unused() const noexcept { return unused_; }

private:
    [[nodiscard]] bool refill(SystemError& error) noexcept;

    ZlibInflater& owner_;
    std::unique_ptr<State> state_;
    Stream& compressed_;
    std::size_t chunk_ = first_chunk;
    bool done_ = false;
    // Once set, each later read returns this error again without touching zlib or the input.
    std::optional<SystemError> failure_;
    std::span<const std::uint8_t> unused_;
};

class ZlibInflater final : public Inflater {
public:
    std::unique_ptr<Stream> inflate(Stream& compressed) override
    {
        std::unique_ptr<State> state;
        if (free_.empty()) {
            state = std::make_unique<State>();
            // Negative window bits mean raw deflate, with no zlib header or checksum, so nothing
            // here verifies the inflated bytes.
            state->ready = inflateInit2(&state->zlib, -MAX_WBITS) == Z_OK;
        } else {
            state = std::move(free_.back());
            free_.pop_back();
            if (state->ready) {
                state->ready = inflateReset(&state->zlib) == Z_OK;
            }
            // What the stream before left unread is none of this one's.
            state->zlib.next_in = nullptr;
            state->zlib.avail_in = 0;
        }
        return std::make_unique<ZlibStream>(*this, std::move(state), compressed);
    }

    std::span<const std::uint8_t> unused(const Stream& inflated) const noexcept override
    {
        // Only a stream of ours read past its data.
        const auto* ours = dynamic_cast<const ZlibStream*>(&inflated);
        return ours != nullptr ? ours->unused() : std::span<const std::uint8_t>();
    }

    void give_back(std::unique_ptr<State> state) noexcept
    {
        // Kept for the next stream when there is room; freed otherwise.
        try {
            free_.push_back(std::move(state));
        } catch (...) { // NOLINT(bugprone-empty-catch): out of memory frees the state
        }
    }

private:
    std::vector<std::unique_ptr<State>> free_;
};

ZlibStream::~ZlibStream()
{
    owner_.give_back(std::move(state_));
}

bool ZlibStream::refill(SystemError& error) noexcept
{
    auto& input = state_->input;
    // Resizing loses no unread input, since read calls this only with avail_in at 0. A reused
    // State may bring a larger buffer, so chunk_, not the buffer's size, bounds the read.
    if (input.size() < chunk_) {
        try {
            input.resize(chunk_);
        } catch (...) {
            failure_ = SystemError{ENOMEM, 0};
            error = *failure_;
            return false;
        }
    }
    const auto got = compressed_.read(std::span(input).first(chunk_), error);
    chunk_ = std::min(chunk_ * 2, largest_chunk);
    if (!got) {
        failure_ = error;
        return false;
    }
    if (*got == 0) {
        failure_ = SystemError{0, 1}; // the input ends before its last block
        error = *failure_;
        return false;
    }
    state_->zlib.next_in = input.data();
    state_->zlib.avail_in = static_cast<uInt>(*got);
    return true;
}

std::optional<std::size_t> ZlibStream::read(std::span<std::uint8_t> into,
                                            SystemError& error) noexcept
{
    if (failure_) {
        error = *failure_;
        return std::nullopt;
    }
    if (done_ || into.empty()) {
        return 0;
    }
    auto& zlib = state_->zlib;
    // avail_out is a uInt, so a span beyond its range is filled only in part.
    const auto room = static_cast<uInt>(std::min<std::size_t>(into.size(), UINT_MAX));
    zlib.next_out = into.data();
    zlib.avail_out = room;
    // inflate may consume input and put out nothing, and returning 0 then would look like the end.
    // So the loop runs until a byte is out, the data ends or something fails.
    while (zlib.avail_out == room) {
        if (zlib.avail_in == 0 && !refill(error)) {
            return std::nullopt;
        }
        const int result = ::inflate(&zlib, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            done_ = true;
            unused_ = std::span<const std::uint8_t>(zlib.next_in, zlib.avail_in);
            break;
        }
        if (result == Z_MEM_ERROR) {
            failure_ = SystemError{ENOMEM, 0};
            error = *failure_;
            return std::nullopt;
        }
        // Z_BUF_ERROR only means no progress with the input at hand; the next turn refills.
        if (result != Z_OK && result != Z_BUF_ERROR) {
            failure_ = SystemError{0, 0}; // data that does not inflate
            error = *failure_;
            return std::nullopt;
        }
    }
    // With room for 100 bytes and avail_out left at 40, this is 60.
    return room - zlib.avail_out;
}

} // namespace

std::unique_ptr<Inflater> make_zlib_inflater()
{
    return std::make_unique<ZlibInflater>();
}

} // namespace trobek::archive
