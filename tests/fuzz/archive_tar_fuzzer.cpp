// A tar's headers on arbitrary bytes, fed in pieces of a size the input
// chooses: every member's headers and data lie within what was read, in
// order, its names within their bounds, and its data reads whole or the
// tar is truncated. The member order is a strict weak order on the names.

#include "archive/order.hpp"
#include "archive/tar.hpp"
#include "archive_memory.hpp"
#include "fuzz/require.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace trobek::archive;
    using trobek::fuzz::require;
    if (size < 1) {
        return 0;
    }
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    test::MemoryStream stream(bytes, 1 + data[0] % 64 * 37);
    TarReader reader(stream);
    SystemError error;
    std::uint64_t last_data_end = 0;
    std::string previous;
    std::vector<std::uint8_t> buffer(362);
    for (;;) {
        TarMember member;
        const auto status = reader.next(member, error);
        if (status != Status::ok) {
            require(status != Status::read_failed, "no failed read from memory");
            break;
        }
        require(member.header_offset >= last_data_end, "members in order");
        require(member.data_offset >= member.header_offset + tar_block, "data after its header");
        require(member.data_offset <= bytes.size(), "data within what was read");
        require(member.name.size() <= pax_limit && member.link_name.size() <= pax_limit,
                "names within their bounds");
        std::size_t count = 0;
        const auto read = reader.read_data(buffer, count, error);
        const bool has_data = member.type == TarType::regular || member.type == TarType::other;
        const auto wanted = has_data ? std::min<std::uint64_t>(member.size, buffer.size()) : 0;
        require(read == Status::truncated ? count < wanted : count == wanted,
                "data read whole, or the tar truncated");
        if (read != Status::ok) {
            break;
        }
        last_data_end = member.data_offset;
        require(!member_before(member.name, member.name), "irreflexive");
        require(!(member_before(previous, member.name) && member_before(member.name, previous)),
                "asymmetric");
        previous = member.name;
    }
    return 0;
}
