// A gzip's header and what follows a member, on arbitrary bytes: a header
// that parses lies within them and holds no NUL in its name or comment, a
// cut one is truncated, and what follows is counted within the bytes.

#include "archive/gzip.hpp"
#include "fuzz/require.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace trobek::archive;
    using trobek::fuzz::require;
    const std::span<const std::uint8_t> bytes(data, size);
    GzipHeader header;
    const auto status = parse_gzip_header(bytes, header);
    if (status == Status::ok) {
        require(header.length >= 10 && header.length <= size, "header within the bytes");
        require(header.name.find('\0') == std::string_view::npos &&
                    header.comment.find('\0') == std::string_view::npos,
                "no NUL in a name or comment");
        GzipHeader cut;
        require(parse_gzip_header(bytes.first(header.length - 1), cut) == Status::truncated,
                "a header cut short is truncated");
        const auto following = gzip_following(bytes.subspan(header.length), true);
        require(following.zeros <= size - header.length, "zeros within the bytes");
        require(following.next != GzipNext::more, "at the end, never more");
    } else {
        require(status == Status::truncated || status == Status::corrupt, "truncated or corrupt");
    }
    const auto following = gzip_following(bytes, false);
    require(following.zeros <= size, "zeros within the bytes");
    require(following.next != GzipNext::end && following.next != GzipNext::truncated,
            "before the end, never the end");
    return 0;
}
