// An archive's members judged as files are: their records in the order of
// the same files unpacked into a folder and walked, archives within it
// opened to a depth, and the member data read or inflated for one archive
// on disk bounded. A member is judged from its first bytes, and only as
// much of its data is inflated as they take, so that a member of 1 GiB
// costs what one of 1 KiB does.
#pragma once

#include "archive/archive.hpp"
#include "records/judge.hpp"
#include "records/record.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace trobek::archive {

// Raw deflate data made into the bytes it stands for: zlib's in the
// programs, the browser's own in the page.
class Inflater {
public:
    Inflater() = default;
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    virtual ~Inflater() = default;

    // What `compressed` inflates to, read from it as the caller reads, and
    // no further than the inflater needs. A read of the stream returned
    // ends with read_failed's error when `compressed` failed, and with an
    // error whose number is 0 when the data does not inflate (corrupt) or
    // ends before its last block (truncated: `code` 1).
    // Streams of one inflater may be open at once, one inside another's
    // data (a zip within a .tar.gz); the inflater outlives them.
    [[nodiscard]] virtual std::unique_ptr<Stream> inflate(Stream& compressed) = 0;

    // The compressed bytes that `inflated`, a stream this inflater gave,
    // read past the end of its deflate data once it ended: a gzip's trailer
    // and next member begin with them. None for an inflater that reads no
    // further than the deflate data.
    [[nodiscard]] virtual std::span<const std::uint8_t>
    unused(const Stream& inflated) const noexcept
    {
        static_cast<void>(inflated);
        return {};
    }
};

// The kinds opened. Each is one layer: a .tar.gz needs gzip and tar.
struct Kinds {
    bool zip = true;
    bool tar = true;
    bool gzip = true;
};

// A name left out, as --exclude leaves one out on disk: the member of that
// name, or the folder and all below it.
class Excludes {
public:
    Excludes() = default;
    Excludes(const Excludes&) = delete;
    Excludes& operator=(const Excludes&) = delete;
    virtual ~Excludes() = default;
    [[nodiscard]] virtual bool excluded(std::string_view name) const noexcept = 0;
};

inline constexpr unsigned default_depth = 3;
// Archives are opened no deeper than this whatever the depth asked: each
// level takes room on the stack of the thread that opens it, and a worker
// of trobek-scan has 1 MiB.
inline constexpr unsigned most_depth = 64;
inline constexpr std::uint64_t default_max_bytes = std::uint64_t{4} << 30U;
// A zip within an archive needs random access: it is inflated into memory
// up to this, and a larger one is skipped as too_large.
inline constexpr std::uint64_t nested_zip_limit = std::uint64_t{64} << 20U;

struct ExpandOptions {
    Kinds kinds;
    // 1 opens the archives on disk only; one deeper is recorded as a member
    // and followed by a record "MEMBERPATH#: skipped (depth)". One larger
    // than most_depth opens as many levels as most_depth.
    unsigned depth = default_depth;
    // Member data read or inflated for one archive on disk, the archives
    // within it counted. Past it, the rest of that archive is one record
    // "ARCHIVEPATH#: error (archive_limit)".
    std::uint64_t max_bytes = default_max_bytes;
    const Excludes* excludes = nullptr; // none left out when null
};

// One record of what an archive holds: a member, at "ARCHIVE#MEMBER", or
// an archive's own word on itself ("ARCHIVE#" and an empty member: its
// error, or that it was not opened).
struct MemberRecord {
    // The path records show: the archive's own joined with '#' and the member's.
    std::string_view path;
    std::string_view member; // the name stored in the archive that holds it, bytes unchanged
    records::Judgement judged;
    // The member's size and time where the archive records them; no
    // checksums, since a member is not read whole.
    records::Measures measures;
};

// Takes the records in the order they are to be written. The views last
// for the call only.
class MemberSink {
public:
    MemberSink() = default;
    MemberSink(const MemberSink&) = delete;
    MemberSink& operator=(const MemberSink&) = delete;
    virtual ~MemberSink() = default;
    virtual void put(const MemberRecord& record) = 0;
};

// What `file` holds, an archive on disk whose path records show as `path`,
// its own name (a lone gzip's member is named from it) `name`, `size` bytes
// long, whose first bytes are `head` (probe_length of them, or
// all of a shorter file): its members' records after the file's own, which
// the caller has made. False, with nothing put, when the file is none of
// the kinds asked for. Out of memory is thrown, where the build has
// exceptions.
bool expand(Reader& file, std::uint64_t size, std::span<const std::uint8_t> head,
            std::string_view path, std::string_view name, const ExpandOptions& options,
            Inflater& inflater, MemberSink& sink);

} // namespace trobek::archive
