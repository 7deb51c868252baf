// zlib as this build links it (the shared library, or libz.a where the
// program is static, cross-built or for Windows) on raw deflate data that
// Python's zlib wrote, as a zip member holds it: the whole member, the
// first bytes of one from the start of its data alone, and the ways a
// stream fails, one after another on one state reset between them, as the
// inflater keeps one for each thread.
#include "archive_helpers.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>

namespace {

using trobek::archive::test::Bytes;
using trobek::archive::test::load;

// A judgement needs a member's first 362 bytes.
constexpr std::size_t judged = 362;

struct Case {
    const char* what;
    void (*change)(Bytes& deflated);
    std::size_t wanted; // bytes of output asked for; 0 for all of them
    int status;         // the last inflate's
};

void unchanged(Bytes& /*deflated*/)
{
}

// The first block's type 3, which deflate reserves.
void reserved_block_type(Bytes& deflated)
{
    deflated.front() |= 0x06U;
}

void cut_in_half(Bytes& deflated)
{
    deflated.resize(deflated.size() / 2);
}

constexpr Case cases[] = {
    {"a member's first bytes", unchanged, judged, Z_OK},
    {"a reserved block type", reserved_block_type, 0, Z_DATA_ERROR},
    {"a stream cut short", cut_in_half, 0, Z_BUF_ERROR},
    {"a whole member, after the failures", unchanged, 0, Z_STREAM_END},
};

TEST(Zlib, InflatesRawDeflateAsTheArchivesHoldIt)
{
    const auto member = load("member.deflate");
    const auto data = load("member.data");
    ASSERT_FALSE(member.empty());
    ASSERT_FALSE(data.empty());

    z_stream stream{};
    ASSERT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        auto input = member;
        test.change(input);
        Bytes output(test.wanted == 0 ? data.size() + 1 : test.wanted);
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(input.size());
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
        int status = Z_OK;
        while (status == Z_OK && stream.avail_out > 0) {
            status = inflate(&stream, Z_NO_FLUSH);
        }
        EXPECT_EQ(status, test.status);
        output.resize(output.size() - stream.avail_out);
        const auto consumed = input.size() - stream.avail_in;
        if (test.status != Z_DATA_ERROR) {
            ASSERT_LE(output.size(), data.size());
            EXPECT_TRUE(std::equal(output.begin(), output.end(), data.begin()));
        }
        if (test.status == Z_STREAM_END) {
            EXPECT_EQ(output.size(), data.size());
            EXPECT_EQ(consumed, input.size());
        }
        if (test.wanted != 0) {
            // As much input as those bytes take: the block's code tables and
            // a few hundred bytes, not the 61 KiB of the whole member.
            EXPECT_EQ(output.size(), test.wanted);
            EXPECT_LT(consumed, std::size_t{2048});
        }
        ASSERT_EQ(inflateReset(&stream), Z_OK);
    }
    inflateEnd(&stream);
}

} // namespace
