#include "archive/expand.hpp"

#include "archive/bytes.hpp"
#include "archive/detect.hpp"
#include "archive/gzip.hpp"
#include "archive/order.hpp"
#include "archive/tar.hpp"
#include "archive/zip.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace trobek::archive {

namespace {

// The smallest gzip is 18 bytes: a shorter member is no archive, and is
// not read at all, as a file too short for a backup is not.
constexpr std::uint64_t smallest_archive = 18;
constexpr std::size_t gzip_chunk = 512;
constexpr std::size_t copy_chunk = std::size_t{64} * 1024;
constexpr std::size_t output_chunk = std::size_t{64} * 1024;

// How a stream's read failed when no system error says why: the
// inflater's words, and the bound reached.
constexpr std::uint32_t code_corrupt = 0;
constexpr std::uint32_t code_truncated = 1;
constexpr std::uint32_t code_limit = 2;

constexpr std::string_view corrupt_reason = "archive_corrupt";

// How a stream over a reader that ended with `status` fails.
[[nodiscard]] SystemError stream_error(Status status, const SystemError& error) noexcept
{
    if (status == Status::read_failed) {
        return error;
    }
    return SystemError{0, status == Status::truncated ? code_truncated : code_corrupt};
}

struct Failure {
    Status status = Status::read_failed;
    SystemError error;
};

// An archive's error: the system's, or the archive's own word for it.
[[nodiscard]] records::Judgement failure_judgement(const Failure& failure) noexcept
{
    if (failure.status != Status::read_failed) {
        return records::named_error_judgement(reason_of(failure.status));
    }
    if (failure.error.number != 0) {
        return records::error_judgement(failure.error);
    }
    return records::named_error_judgement(
        reason_of(failure.error.code == code_truncated ? Status::truncated : Status::corrupt));
}

void add(MemberSink& out, std::string_view path, std::string_view member,
         const records::Judgement& judged, const records::Measures& measures = {})
{
    out.put(MemberRecord{path, member, judged, measures});
}

// A record held until its archive's members can be put in order: a tar's,
// which has no directory to order them from before they are read.
struct Owned {
    // cppcheck-suppress unusedStructMember ; put through a view, once the tar ends
    std::string path;
    // cppcheck-suppress unusedStructMember ; put through a view, once the tar ends
    std::string member;
    records::Judgement judged;
    records::Measures measures;
};
using Records = std::vector<Owned>;

class Hold final : public MemberSink {
public:
    explicit Hold(Records& records) noexcept : records_(records) {}

    void put(const MemberRecord& record) override
    {
        records_.push_back(Owned{std::string(record.path), std::string(record.member),
                                 record.judged, record.measures});
    }

private:
    Records& records_;
};

// A member's records, its own and those of the archive it may be, kept
// together while the archive's members are put in order.
struct Block {
    std::string name;
    Records records;
};

void flush(std::vector<Block>& blocks, MemberSink& out)
{
    std::stable_sort(blocks.begin(), blocks.end(), [](const Block& left, const Block& right) {
        return member_before(left.name, right.name);
    });
    for (const auto& block : blocks) {
        for (const auto& record : block.records) {
            add(out, record.path, record.member, record.judged, record.measures);
        }
    }
    blocks.clear();
}

// The member data read or inflated for one archive on disk.
struct Budget {
    std::uint64_t left = 0;
    bool exceeded = false;

    [[nodiscard]] bool take(std::uint64_t count) noexcept
    {
        if (exceeded || count > left) {
            exceeded = true;
            return false;
        }
        left -= count;
        return true;
    }
};

struct Context {
    const ExpandOptions& options;
    Inflater& inflater;
    Budget budget;

    [[nodiscard]] bool stopped() const noexcept { return budget.exceeded; }

    [[nodiscard]] bool excluded(std::string_view name) const noexcept
    {
        if (options.excludes == nullptr) {
            return false;
        }
        for (;;) {
            const auto slash = name.find('/');
            if (options.excludes->excluded(name.substr(0, slash))) {
                return true;
            }
            if (slash == std::string_view::npos) {
                return false;
            }
            name.remove_prefix(slash + 1);
        }
    }
};

// Where an archive's records go: "PATH#" before its members' names, and
// how deep it lies (1 for one on disk).
struct Level {
    std::string prefix;
    unsigned depth = 1;
};

// A reader's bytes from `offset` on as a stream, `length` of them at most.
class ReaderStream final : public Stream {
public:
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): where it begins, then how far
    ReaderStream(Reader& reader, std::uint64_t offset, std::uint64_t length) noexcept
        : reader_(reader), offset_(offset), left_(length)
    {
    }

    std::optional<std::size_t> read(std::span<std::uint8_t> into,
                                    SystemError& error) noexcept override
    {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), left_));
        if (wanted == 0) {
            return 0;
        }
        const auto got = reader_.read_at(offset_, into.first(wanted), error);
        if (got) {
            offset_ += *got;
            left_ -= *got;
        }
        return got;
    }

private:
    Reader& reader_;
    std::uint64_t offset_;
    std::uint64_t left_;
};

// Bytes in memory at offsets: a member's head as judge_file reads it, or
// a zip within an archive.
class SpanReader final : public Reader {
public:
    explicit SpanReader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

    std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> into,
                                       SystemError& /*error*/) noexcept override
    {
        const auto from = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes_.size()));
        const auto count = std::min(into.size(), bytes_.size() - from);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(from), count, into.begin());
        return count;
    }

private:
    std::span<const std::uint8_t> bytes_;
};

// A stream whose bytes count against the budget: past it, a read fails.
class CountedStream final : public Stream {
public:
    CountedStream(Stream& source, Budget& budget) noexcept : source_(source), budget_(budget) {}

    std::optional<std::size_t> read(std::span<std::uint8_t> into,
                                    SystemError& error) noexcept override
    {
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), budget_.left));
        if (budget_.exceeded || (wanted == 0 && !into.empty())) {
            budget_.exceeded = true;
            error = SystemError{0, code_limit};
            return std::nullopt;
        }
        const auto got = source_.read(into.first(wanted), error);
        if (got) {
            budget_.left -= *got;
        }
        return got;
    }

private:
    Stream& source_;
    Budget& budget_;
};

// The bytes already read from a stream, then the rest of it.
class ReplayStream final : public Stream {
public:
    ReplayStream(std::span<const std::uint8_t> head, Stream& rest) noexcept
        : head_(head), rest_(rest)
    {
    }

    std::optional<std::size_t> read(std::span<std::uint8_t> into,
                                    SystemError& error) noexcept override
    {
        if (head_.empty()) {
            return rest_.read(into, error);
        }
        const auto count = std::min(into.size(), head_.size());
        std::copy_n(head_.begin(), count, into.begin());
        head_ = head_.subspan(count);
        return count;
    }

private:
    std::span<const std::uint8_t> head_;
    Stream& rest_;
};

// The current member's data of a tar.
class TarData final : public Stream {
public:
    explicit TarData(TarReader& tar) noexcept : tar_(tar) {}

    std::optional<std::size_t> read(std::span<std::uint8_t> into,
                                    SystemError& error) noexcept override
    {
        std::size_t count = 0;
        const auto status = tar_.read_data(into, count, error);
        // The bytes before a cut are given first: they may be all that
        // judging the member takes. The next read finds the cut.
        if (status == Status::ok || (status == Status::truncated && count > 0)) {
            return count;
        }
        if (status == Status::truncated) {
            error = SystemError{0, code_truncated};
        }
        return std::nullopt;
    }

private:
    TarReader& tar_;
};

// A gzip's content: its members' inflated data in a row, the zeros after
// them stepped over. A read fails with code_corrupt or code_truncated for
// a gzip that does not parse or ends too soon.
class GzipContent final : public Stream {
public:
    GzipContent(Stream& compressed, Inflater& inflater) noexcept
        : compressed_(compressed), inflater_(inflater), source_(*this)
    {
    }

    // The first member's header, whose name and time name the content.
    [[nodiscard]] Status start(SystemError& error)
    {
        const auto status = begin_member(error);
        if (status != Status::ok) {
            failure_ = stream_error(status, error);
        }
        return status;
    }

    [[nodiscard]] std::string_view name() const noexcept { return name_; }
    [[nodiscard]] std::uint32_t mtime() const noexcept { return mtime_; }

    // The content is inflated into a buffer and handed out from it: a
    // tar's reads are a header's 512 bytes or a member's data at a time,
    // and zlib inflates a small output slowly, a byte at a time near its
    // end. A read as large as the buffer goes straight through, once the
    // buffer's bytes are handed out.
    std::optional<std::size_t> read(std::span<std::uint8_t> into,
                                    SystemError& error) noexcept override
    {
        if (handed_ == inflated_ && into.size() >= output_chunk) {
            return read_members(into, error);
        }
        if (handed_ == inflated_) {
            if (output_.empty()) {
                output_.resize(output_chunk);
            }
            const auto got = read_members(output_, error);
            if (!got) {
                return got;
            }
            handed_ = 0;
            inflated_ = *got;
        }
        const auto count = std::min(into.size(), inflated_ - handed_);
        std::copy_n(output_.begin() + static_cast<std::ptrdiff_t>(handed_), count, into.begin());
        handed_ += count;
        return count;
    }

private:
    std::optional<std::size_t> read_members(std::span<std::uint8_t> into,
                                            SystemError& error) noexcept
    {
        for (;;) {
            if (failure_) {
                error = *failure_;
                return std::nullopt;
            }
            if (!member_) {
                return 0;
            }
            const auto got = member_->read(into, error);
            if (!got) {
                failure_ = error;
                return std::nullopt;
            }
            if (*got > 0 || into.empty()) {
                return got;
            }
            const auto status = end_member(error);
            if (status != Status::ok && status != Status::end) {
                failure_ = stream_error(status, error);
            }
        }
    }

    // What the inflater reads: the bytes read ahead first.
    class Source final : public Stream {
    public:
        explicit Source(GzipContent& owner) noexcept : owner_(owner) {}
        std::optional<std::size_t> read(std::span<std::uint8_t> into,
                                        SystemError& error) noexcept override
        {
            auto& pending = owner_.pending_;
            if (owner_.at_ == pending.size()) {
                return owner_.compressed_.read(into, error);
            }
            const auto count = std::min(into.size(), pending.size() - owner_.at_);
            std::copy_n(pending.begin() + static_cast<std::ptrdiff_t>(owner_.at_), count,
                        into.begin());
            owner_.at_ += count;
            return count;
        }

    private:
        GzipContent& owner_;
    };

    [[nodiscard]] std::size_t have() const noexcept { return pending_.size() - at_; }

    // At least `wanted` bytes read ahead: truncated when the gzip ends first.
    [[nodiscard]] Status fill(std::size_t wanted, SystemError& error)
    {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at_));
        at_ = 0;
        while (pending_.size() < wanted) {
            const auto old = pending_.size();
            pending_.resize(std::max(wanted, old + gzip_chunk));
            const auto got = compressed_.read(std::span(pending_).subspan(old), error);
            pending_.resize(old + got.value_or(0));
            if (!got) {
                return Status::read_failed;
            }
            if (*got == 0) {
                return Status::truncated;
            }
        }
        return Status::ok;
    }

    [[nodiscard]] Status begin_member(SystemError& error)
    {
        GzipHeader header;
        for (;;) {
            auto status = parse_gzip_header(std::span(pending_).subspan(at_), header);
            if (status != Status::truncated) {
                if (status != Status::ok) {
                    return status;
                }
                break;
            }
            if (have() >= gzip_header_limit) {
                return Status::corrupt;
            }
            status = fill(have() + 1, error);
            if (status != Status::ok) {
                return status;
            }
        }
        if (!started_) {
            name_ = header.name;
            mtime_ = header.mtime;
            started_ = true;
        }
        at_ += header.length;
        member_ = inflater_.inflate(source_);
        return Status::ok;
    }

    // The trailer of the member just ended, then zeros, another member or
    // the end.
    [[nodiscard]] Status end_member(SystemError& error)
    {
        const auto unused = inflater_.unused(*member_);
        std::vector<std::uint8_t> ahead(unused.begin(), unused.end());
        ahead.insert(ahead.end(), pending_.begin() + static_cast<std::ptrdiff_t>(at_),
                     pending_.end());
        pending_ = std::move(ahead);
        at_ = 0;
        member_.reset();
        auto status = fill(gzip_trailer, error);
        if (status != Status::ok) {
            return status;
        }
        at_ += gzip_trailer;
        for (;;) {
            bool at_end = false;
            if (have() == 0) {
                status = fill(1, error);
                if (status == Status::read_failed) {
                    return status;
                }
                at_end = status == Status::truncated;
            }
            const auto following = gzip_following(std::span(pending_).subspan(at_), at_end);
            at_ += following.zeros;
            switch (following.next) {
            case GzipNext::member:
                return begin_member(error);
            case GzipNext::end:
                return Status::end;
            case GzipNext::corrupt:
                return Status::corrupt;
            case GzipNext::truncated:
                return Status::truncated;
            case GzipNext::more:
                if (have() > 0) {
                    // The start of a member's magic: read until it is whole.
                    status = fill(have() + 1, error);
                    if (status == Status::read_failed) {
                        return status;
                    }
                    if (status == Status::truncated) {
                        return gzip_following(std::span(pending_).subspan(at_), true).next ==
                                       GzipNext::corrupt
                                   ? Status::corrupt
                                   : Status::truncated;
                    }
                }
                break;
            }
        }
    }

    Stream& compressed_;
    Inflater& inflater_;
    Source source_;
    std::vector<std::uint8_t> pending_;
    std::size_t at_ = 0;
    std::unique_ptr<Stream> member_;
    std::optional<SystemError> failure_;
    std::string name_;
    std::uint32_t mtime_ = 0;
    bool started_ = false;
    // Inflated and not yet handed out: output_ from handed_ to inflated_.
    std::vector<std::uint8_t> output_;
    std::size_t handed_ = 0;
    std::size_t inflated_ = 0;
};

// A member's first bytes, as many as telling an archive takes.
struct Head {
    std::array<std::uint8_t, probe_length> bytes{};
    std::size_t count = 0;
    std::optional<Failure> failure;

    [[nodiscard]] std::span<const std::uint8_t> read() const noexcept
    {
        return std::span(bytes).first(count);
    }
};

[[nodiscard]] std::size_t head_wanted(std::optional<std::uint64_t> size) noexcept
{
    if (!size) {
        return probe_length;
    }
    return *size < smallest_archive
               ? 0
               : static_cast<std::size_t>(std::min<std::uint64_t>(*size, probe_length));
}

// Reads on until the head holds `wanted` bytes or the stream ends.
void read_head(Stream& data, std::size_t wanted, Head& head)
{
    while (head.count < wanted) {
        SystemError error;
        const auto got =
            data.read(std::span(head.bytes).subspan(head.count, wanted - head.count), error);
        if (!got) {
            head.failure = Failure{Status::read_failed, error};
            return;
        }
        if (*got == 0) {
            return;
        }
        head.count += *got;
    }
}

// Judged as judge_file judges a file of that size, from the bytes read.
[[nodiscard]] records::Judgement judge(std::optional<std::uint64_t> size, const Head& head) noexcept
{
    SpanReader reader(head.read());
    std::array<std::uint8_t, records::head_length> buffer{};
    return records::judge_file(size.value_or(0), reader, buffer);
}

[[nodiscard]] Kind member_kind(std::span<const std::uint8_t> head, const Kinds& kinds) noexcept
{
    if (kinds.tar && tar_header_valid(head)) {
        return Kind::tar;
    }
    if (tar_header_valid(head)) {
        return Kind::none;
    }
    if (gzip_magic(head)) {
        return kinds.gzip ? Kind::gzip : Kind::none;
    }
    constexpr std::uint32_t local_signature = 0x04034B50;
    if (kinds.zip && head.size() >= 4 && le32(head, 0) == local_signature) {
        return Kind::zip;
    }
    return Kind::none;
}

// A member of no name unpacks to no file, and its record would read as
// its archive's own.
[[nodiscard]] bool unnamed(std::string_view name) noexcept
{
    return name.empty();
}

struct Member {
    std::string_view name;
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> modified;
};

void open_tar(Context& context, const Level& level, Stream& stream,
              std::optional<std::uint64_t> charged, MemberSink& out);
void open_gzip(Context& context, const Level& level, Stream& compressed,
               std::string_view archive_name, MemberSink& out);
void open_zip(Context& context, const Level& level, Reader& reader, const ZipEnd& end,
              MemberSink& out);

// A zip within an archive, inflated into memory for the random access it
// needs.
void open_nested_zip(Context& context, const Level& inner, const Member& member, Stream& data,
                     MemberSink& out)
{
    if (member.size && *member.size > nested_zip_limit) {
        add(out, inner.prefix, "", records::skipped_judgement("too_large"));
        return;
    }
    // Room for the size the member tells, and the read that finds its end,
    // so that the bytes are not held twice while they grow. A size not told
    // or false doubles it, to the whole limit at the last step, so that it
    // is not copied once it nears the limit: each level's zip holds no more.
    constexpr auto most = static_cast<std::size_t>(nested_zip_limit) + copy_chunk;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(member.size.value_or(0)) + copy_chunk);
    for (;;) {
        const auto old = bytes.size();
        if (old > nested_zip_limit) {
            add(out, inner.prefix, "", records::skipped_judgement("too_large"));
            return;
        }
        if (bytes.capacity() < old + copy_chunk) {
            const auto room = std::max(old + copy_chunk, 2 * bytes.capacity());
            bytes.reserve(room >= nested_zip_limit ? most : room);
        }
        bytes.resize(old + copy_chunk);
        SystemError error;
        const auto got = data.read(std::span(bytes).subspan(old), error);
        bytes.resize(old + got.value_or(0));
        if (!got) {
            if (!context.stopped()) {
                add(out, inner.prefix, "", failure_judgement(Failure{Status::read_failed, error}));
            }
            return;
        }
        if (*got == 0) {
            break;
        }
    }
    SpanReader reader(bytes);
    ZipEnd end;
    SystemError error;
    const auto status = find_zip_end(reader, bytes.size(), end, error);
    if (status == Status::absent) {
        return; // a zip cut short is simply a file
    }
    if (status != Status::ok) {
        add(out, inner.prefix, "", failure_judgement(Failure{status, error}));
        return;
    }
    open_zip(context, inner, reader, end, out);
}

// A regular member judged from its head, and opened when it is an archive.
// A member of a stream shared with those after it (a tar's, a gzip's)
// gives back how that stream failed: its archive's error.
std::optional<Failure> take_member(Context& context, const Level& level, const Member& member,
                                   Stream& data, bool shared, MemberSink& out)
{
    std::string path = level.prefix + std::string(member.name);
    // The judging takes the first 362 bytes, and telling a tar all 512 of
    // its header; most members are no tar, and their header's checksum
    // field, within the 362, says so before the rest is inflated.
    const auto wanted = head_wanted(member.size);
    Head head;
    read_head(data, std::min(wanted, records::head_length), head);
    if (!head.failure && head.count < wanted && tar_checksum_possible(head.read())) {
        read_head(data, wanted, head);
    }
    if (context.stopped()) {
        return std::nullopt;
    }
    const records::Measures measures{member.size, member.modified, {}};
    if (head.failure) {
        if (!shared) {
            const auto& error = head.failure->error;
            add(out, path, member.name,
                error.number != 0 ? records::error_judgement(error)
                                  : records::named_error_judgement(corrupt_reason));
            return std::nullopt;
        }
        // What could be read, when it is all the judging takes.
        const auto judged_length = static_cast<std::size_t>(std::min<std::uint64_t>(
            member.size.value_or(records::head_length), records::head_length));
        if (head.count >= judged_length) {
            add(out, path, member.name, judge(member.size, head), measures);
        }
        return head.failure;
    }
    add(out, path, member.name, judge(member.size, head), measures);

    const auto kind = member_kind(head.read(), context.options.kinds);
    if (kind == Kind::none) {
        return std::nullopt;
    }
    Level inner{path + "#", level.depth + 1};
    if (inner.depth > std::min(context.options.depth, most_depth)) {
        add(out, inner.prefix, "", records::skipped_judgement("depth"));
        return std::nullopt;
    }
    ReplayStream whole(head.read(), data);
    switch (kind) {
    case Kind::tar:
        open_tar(context, inner, whole, std::nullopt, out);
        break;
    case Kind::gzip:
        open_gzip(context, inner, whole, member.name, out);
        break;
    case Kind::zip:
        open_nested_zip(context, inner, member, whole, out);
        break;
    case Kind::none:
        break;
    }
    return std::nullopt;
}

[[nodiscard]] std::string_view skipped_tar_reason(TarType type) noexcept
{
    switch (type) {
    case TarType::hard_link:
        return "link";
    case TarType::symlink:
        return "symlink";
    case TarType::char_device:
    case TarType::block_device:
        return "device";
    case TarType::fifo:
        return "fifo";
    default:
        return {};
    }
}

// A tar's records are held until its end, since it has no directory to
// put them in order from. `charged`: the stream's length, when its
// members' data counts against the budget here, since no stream beneath
// counts it. A member is charged what the stream holds of it, so that a
// size field past the stream's end is a tar cut short.
void open_tar(Context& context, const Level& level, Stream& stream,
              std::optional<std::uint64_t> charged, MemberSink& out)
{
    TarReader tar(stream);
    std::vector<Block> blocks;
    std::optional<Failure> failure;
    TarMember member;
    while (!context.stopped()) {
        SystemError error;
        const auto status = tar.next(member, error);
        if (status == Status::end) {
            break;
        }
        if (status != Status::ok) {
            failure = Failure{status, error};
            break;
        }
        const bool has_data = member.type == TarType::regular || member.type == TarType::other;
        const auto charge = charged && member.data_offset < *charged
                                ? std::min(member.size, *charged - member.data_offset)
                                : 0;
        if (charged && has_data && !context.budget.take(charge)) {
            break;
        }
        if (member.type == TarType::directory || unnamed(member.name) ||
            context.excluded(member.name)) {
            continue;
        }
        Block block{member.name, {}};
        Hold held(block.records);
        if (!has_data) {
            add(held, level.prefix + member.name, member.name,
                records::skipped_judgement(skipped_tar_reason(member.type)));
        } else {
            TarData data(tar);
            failure = take_member(context, level, {member.name, member.size, member.mtime}, data,
                                  true, held);
        }
        blocks.push_back(std::move(block));
        if (failure) {
            break;
        }
    }
    flush(blocks, out);
    if (failure && !context.stopped()) {
        add(out, level.prefix, "", failure_judgement(*failure));
    }
}

// A gzip whose content begins with a tar block is that tar, at the same
// level; otherwise its content is its one member.
void open_gzip(Context& context, const Level& level, Stream& compressed,
               std::string_view archive_name, MemberSink& out)
{
    GzipContent content(compressed, context.inflater);
    SystemError error;
    const auto status = content.start(error);
    if (status != Status::ok) {
        add(out, level.prefix, "", failure_judgement(Failure{status, error}));
        return;
    }
    CountedStream counted(content, context.budget);
    Head head;
    read_head(counted, probe_length, head);
    if (context.stopped()) {
        return;
    }
    if (!head.failure && context.options.kinds.tar && tar_header_valid(head.read())) {
        ReplayStream whole(head.read(), counted);
        open_tar(context, level, whole, std::nullopt, out);
        return;
    }
    const auto name = gzip_member_name(content.name(), archive_name);
    if (context.excluded(name)) {
        return;
    }
    Member member{name, std::nullopt, std::nullopt};
    if (content.mtime() != 0) {
        member.modified = content.mtime();
    }
    // The head is read again from where take_member starts.
    ReplayStream whole(head.read(), counted);
    auto failure = take_member(context, level, member, whole, true, out);
    if (!failure) {
        failure = head.failure;
    }
    if (failure && !context.stopped()) {
        add(out, level.prefix, "", failure_judgement(*failure));
    }
}

// Seconds since 1970 of a DOS date and time taken as UTC.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the date, then the time, as DOS orders them
[[nodiscard]] std::optional<std::int64_t> dos_seconds(std::uint16_t date,
                                                      std::uint16_t time) noexcept
{
    const auto month = static_cast<int>(date >> 5U & 15U);
    const auto day = static_cast<int>(date & 31U);
    if (month < 1 || month > 12 || day < 1) {
        return std::nullopt;
    }
    // Days from the civil date, March the first month of the year.
    const int year = 1980 + (date >> 9U) - (month <= 2 ? 1 : 0);
    const int era = year / 400;
    const int of_era = year - era * 400;
    const int of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
    const std::int64_t days = std::int64_t{era} * 146097 + of_cycle - 719468;
    const std::int64_t hours = time >> 11U;
    const std::int64_t minutes = time >> 5U & 63U;
    const std::int64_t two_seconds = time & 31U; // DOS keeps even seconds only
    return days * 86400 + hours * 3600 + minutes * 60 + two_seconds * 2;
}

[[nodiscard]] std::optional<std::int64_t> zip_time(const ZipEntry& entry) noexcept
{
    if (entry.unix_mtime) {
        return entry.unix_mtime;
    }
    if (entry.ntfs_mtime) {
        constexpr std::int64_t ticks = 10'000'000;
        constexpr std::int64_t from_1601 = 11'644'473'600;
        return static_cast<std::int64_t>(*entry.ntfs_mtime / ticks) - from_1601;
    }
    return dos_seconds(entry.dos_date, entry.dos_time);
}

// Why a member is not read: its encryption, its method, or, by the mode a
// Unix system made, that it is no regular file. Empty for one that is read.
[[nodiscard]] std::string_view zip_skipped(const ZipEntry& entry) noexcept
{
    if (entry.encrypted()) {
        return "encrypted";
    }
    if (entry.method != zip_stored && entry.method != zip_deflated) {
        return "method";
    }
    constexpr unsigned unix_made = 3;
    if (entry.version_made >> 8U != unix_made) {
        return {};
    }
    switch (entry.external_attributes >> 16U & 0xF000U) {
    case 0xA000U:
        return "symlink";
    case 0x1000U:
        return "fifo";
    case 0x2000U:
    case 0x6000U:
        return "device";
    default:
        return {};
    }
}

// What judging a member takes from its directory entry, its name in a
// string all the zip's names share.
struct ZipMember {
    std::size_t name_at = 0;
    std::size_t name_length = 0;
    std::string_view skipped;
    bool deflated = false;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t local_header_offset = 0;
    std::optional<std::int64_t> modified;
};

// A zip's members to be judged, read from its directory before any is:
// sorted, they are judged in the order their records are put, and each
// record goes out as it is made.
struct ZipMembers {
    std::vector<ZipMember> members;
    std::string names;

    [[nodiscard]] std::string_view name(const ZipMember& member) const noexcept
    {
        return std::string_view(names).substr(member.name_at, member.name_length);
    }
};

// The directory's members, folders and the names left out aside, in the
// order stored; how reading it failed, for a directory that does not end
// as its end record says.
std::optional<Failure> read_directory(const Context& context, ZipDirectory& directory,
                                      ZipMembers& zip)
{
    ZipEntry entry;
    for (;;) {
        SystemError error;
        const auto status = directory.next(entry, error);
        if (status == Status::end) {
            return std::nullopt;
        }
        if (status != Status::ok) {
            return Failure{status, error};
        }
        if (entry.directory() || unnamed(entry.name) || context.excluded(entry.name)) {
            continue;
        }
        zip.members.push_back(ZipMember{zip.names.size(), entry.name.size(), zip_skipped(entry),
                                        entry.method == zip_deflated, entry.compressed_size,
                                        entry.size, entry.local_header_offset, zip_time(entry)});
        zip.names += entry.name;
    }
}

void open_zip(Context& context, const Level& level, Reader& reader, const ZipEnd& end,
              MemberSink& out)
{
    ZipDirectory directory(reader, end);
    ZipMembers zip;
    // Room for the members the end record counts, up to a bound: a corrupt
    // count is not taken on trust.
    constexpr std::uint64_t reserved = 65536;
    zip.members.reserve(static_cast<std::size_t>(std::min(end.entries, reserved)));
    const auto failure = read_directory(context, directory, zip);
    std::stable_sort(zip.members.begin(), zip.members.end(),
                     [&zip](const ZipMember& left, const ZipMember& right) {
                         return member_before(zip.name(left), zip.name(right));
                     });
    std::string path;
    for (const auto& entry : zip.members) {
        if (context.stopped()) {
            break;
        }
        const auto name = zip.name(entry);
        path.assign(level.prefix).append(name);
        std::uint64_t offset = 0;
        SystemError error;
        if (!entry.skipped.empty()) {
            add(out, path, name, records::skipped_judgement(entry.skipped));
        } else if (const auto found = directory.data_offset(entry.local_header_offset,
                                                            entry.compressed_size, offset, error);
                   found != Status::ok) {
            add(out, path, name, failure_judgement(Failure{found, error}));
        } else {
            ReaderStream raw(reader, offset, entry.compressed_size);
            std::unique_ptr<Stream> inflated;
            Stream* source = &raw;
            if (entry.deflated) {
                inflated = context.inflater.inflate(raw);
                source = inflated.get();
            }
            CountedStream counted(*source, context.budget);
            const Member member{name, entry.size, entry.modified};
            static_cast<void>(take_member(context, level, member, counted, false, out));
        }
    }
    if (failure && !context.stopped()) {
        add(out, level.prefix, "", failure_judgement(*failure));
    }
}

} // namespace

bool expand(Reader& file, std::uint64_t size, std::span<const std::uint8_t> head,
            // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): shown, then its own
            std::string_view path, std::string_view name, const ExpandOptions& options,
            Inflater& inflater, MemberSink& sink)
{
    SystemError error;
    const auto found = detect(head, size, file, error, options.kinds.zip);
    // The look for a zip's end failed: what the file holds is not known,
    // which is an error of its own, not a file with nothing inside.
    if (found.kind == Kind::none && found.status == Status::read_failed) {
        const std::string prefix = std::string(path) + "#";
        sink.put(MemberRecord{prefix, "", failure_judgement(Failure{found.status, error}), {}});
        return true;
    }
    const auto& kinds = options.kinds;
    const bool asked = (found.kind == Kind::tar && kinds.tar) ||
                       (found.kind == Kind::gzip && kinds.gzip) ||
                       (found.kind == Kind::zip && kinds.zip);
    if (!asked) {
        return false;
    }
    Context context{options, inflater, Budget{options.max_bytes}};
    const Level level{std::string(path) + "#", 1};
    // The file is read from its start as a stream, up to the size it had
    // when it was opened, so that a tar still being written ends there and
    // its members are charged what it held; to its end when its size is
    // given as 0, as a file of /proc's is, each member charged its size.
    const std::uint64_t length = size == 0 ? UINT64_MAX : size;
    ReaderStream stream(file, 0, length);
    switch (found.kind) {
    case Kind::tar:
        open_tar(context, level, stream, length, sink);
        break;
    case Kind::gzip:
        open_gzip(context, level, stream, name, sink);
        break;
    case Kind::zip:
        if (found.status != Status::ok) {
            add(sink, level.prefix, "", failure_judgement(Failure{found.status, error}));
        } else {
            open_zip(context, level, file, found.zip, sink);
        }
        break;
    case Kind::none:
        break;
    }
    if (context.stopped()) {
        add(sink, level.prefix, "", records::named_error_judgement(limit_reason));
    }
    return true;
}

} // namespace trobek::archive
