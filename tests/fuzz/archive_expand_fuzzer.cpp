// The archive engine on arbitrary bytes, archives nested to the depth and
// zlib inflating them: every record lies below the archive's path, a
// member's path is its archive's joined with its name, an archive's own
// record comes once where it comes, each verdict has the reason it needs,
// and no more is inflated than the bound allows.

#include "archive/detect.hpp"
#include "archive/expand.hpp"
#include "archive/order.hpp"
#include "archive/zlib_inflater.hpp"
#include "archive_memory.hpp"
#include "fuzz/require.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace {

using namespace trobek::archive;
using trobek::fuzz::require;
using trobek::records::Verdict;

constexpr std::string_view top = "in.bin";
constexpr unsigned depth = 3;
// Enough for members of a few nested archives, little enough that a bomb
// ends quickly.
constexpr std::uint64_t max_bytes = 4U << 20U;

// zlib's streams, each counting what it inflates.
class CountingInflater final : public Inflater {
public:
    std::unique_ptr<Stream> inflate(Stream& compressed) override
    {
        return std::make_unique<Counted>(zlib_->inflate(compressed), inflated);
    }

    std::span<const std::uint8_t> unused(const Stream& inflated_stream) const noexcept override
    {
        return zlib_->unused(*static_cast<const Counted&>(inflated_stream).inner);
    }

    std::uint64_t inflated = 0;

private:
    struct Counted final : Stream {
        Counted(std::unique_ptr<Stream> stream, std::uint64_t& total) noexcept
            : inner(std::move(stream)), count(total)
        {
        }
        std::optional<std::size_t> read(std::span<std::uint8_t> into,
                                        SystemError& error) noexcept override
        {
            const auto got = inner->read(into, error);
            count += got.value_or(0);
            return got;
        }
        std::unique_ptr<Stream> inner;
        std::uint64_t& count;
    };

    std::unique_ptr<Inflater> zlib_ = make_zlib_inflater();
};

class NameExcludes final : public Excludes {
public:
    [[nodiscard]] bool excluded(std::string_view name) const noexcept override
    {
        return name == "left-out";
    }
};

class CheckingSink final : public MemberSink {
public:
    CheckingSink() { levels_[std::string(top) + "#"] = 1; }

    void put(const MemberRecord& record) override
    {
        require(!ended_, "the bound's record is the last");
        const auto written = trobek::records::record_of(record.path, record.judged);
        require(record.path.starts_with(std::string(top) + "#"), "below the archive's path");
        check_verdict(written.verdict, written.reason, record);
        if (record.member.empty()) {
            archive_record(record, written.verdict, written.reason);
        } else {
            member_record(record);
        }
    }

private:
    static void check_verdict(Verdict verdict, std::string_view reason, const MemberRecord& record)
    {
        switch (verdict) {
        case Verdict::backup:
            require(reason.empty(), "a backup has no reason");
            require(!record.member.empty(), "a backup is a member");
            break;
        case Verdict::not_backup:
            require(!reason.empty(), "a refusal names its rule");
            require(!record.member.empty(), "a refusal is a member's");
            break;
        case Verdict::skipped:
        case Verdict::error:
            require(!reason.empty(), "a skip or an error says why");
            require(!record.measures.size && !record.measures.modified,
                    "a skip or an error measures nothing");
            break;
        }
        // Bytes in memory never fail a read, nor does memory run out here.
        if (verdict == Verdict::error) {
            require(record.judged.error.number == 0, "no system error from memory");
            require(reason == "archive_corrupt" || reason == "archive_truncated" ||
                        reason == limit_reason,
                    "an archive's own error");
        }
    }

    void archive_record(const MemberRecord& record, Verdict verdict, std::string_view reason)
    {
        const std::string prefix(record.path);
        require(prefix.ends_with('#'), "an archive's own record ends with '#'");
        const auto level = levels_.find(prefix);
        require(level != levels_.end(), "an archive's record follows its member's");
        require(prefix != last_path_ || !last_own_, "an archive's error once in a row");
        require(verdict == Verdict::error || verdict == Verdict::skipped,
                "an archive's own word is an error or a skip");
        if (reason == "depth") {
            require(level->second == depth + 1, "skipped past the depth, and only there");
        } else {
            require(level->second <= depth, "nothing opened past the depth");
        }
        if (reason == limit_reason) {
            require(level->second == 1, "the bound ends the archive on disk");
            ended_ = true;
        }
        last_path_ = prefix;
        last_own_ = true;
    }

    void member_record(const MemberRecord& record)
    {
        require(record.path.ends_with(record.member), "a member's path ends with its name");
        const std::string prefix(record.path.substr(0, record.path.size() - record.member.size()));
        const auto level = levels_.find(prefix);
        require(level != levels_.end(), "a member lies in an archive already named");
        require(level->second <= depth, "no member past the depth");
        // The records of an archive come in the order of its folder, a
        // nested archive's between them.
        auto& last = last_member_[prefix];
        require(!member_before(record.member, last), "members in the order of a folder");
        last = record.member;
        // A member may be an archive, whose records follow; one of the same
        // name again is another archive, whose order starts anew.
        const auto inner = std::string(record.path) + "#";
        levels_.emplace(inner, level->second + 1);
        last_member_.erase(inner);
        last_path_ = record.path;
        last_own_ = false;
    }

    std::map<std::string, unsigned> levels_;
    std::map<std::string, std::string> last_member_;
    std::string last_path_;
    bool last_own_ = false;
    bool ended_ = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    test::MemoryReader reader(bytes);
    ExpandOptions options;
    options.depth = depth;
    options.max_bytes = max_bytes;
    const NameExcludes excludes;
    options.excludes = &excludes;
    CountingInflater inflater;
    CheckingSink sink;
    static_cast<void>(expand(reader, size, bytes.first(std::min(size, probe_length)), top, top,
                             options, inflater, sink));
    // What a gzip's inflater reads past its members' heads is counted too,
    // a chunk at most beyond the bound for each archive open at once.
    constexpr std::uint64_t slack = std::uint64_t{64 * 1024} * (depth + 1);
    require(inflater.inflated <= max_bytes + slack, "inflated within the bound");
    return 0;
}
