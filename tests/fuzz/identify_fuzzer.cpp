// Feeds arbitrary bytes to the identifier and checks what must hold for
// every input, beyond not crashing: the verdict is the rules' verdict, the
// report is what the bytes say, and no read strays past the input's end
// (the input lies in a buffer of exactly its size, so AddressSanitizer
// sees any byte read beyond it).

#include "identify/backup_header.hpp"
#include "identify/identify.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        static_cast<void>(std::fprintf(stderr, "invariant broken: %s\n", what));
        std::abort();
    }
}

bool rules_accept(std::span<const std::uint8_t> input)
{
    return input.size() >= trobek::min_backup_length &&
           std::memcmp(input.data(), trobek::signature.data(), trobek::signature.size()) == 0 &&
           input[trobek::backup_marker_offset] == trobek::backup_marker;
}

// The same bytes judged as a stream is judged: its first bytes first, its
// length last, from a writer that sends one byte at a time. The verdict
// must depend on neither.
class AsStream : public trobek::MemorySource {
public:
    // Hides the file order and the file's reads on purpose: this is all
    // that differs.
    // cppcheck-suppress duplInheritedMember
    static constexpr bool length_known_first = false;
    using MemorySource::MemorySource;

    // cppcheck-suppress duplInheritedMember
    [[nodiscard]] std::optional<std::size_t> read_some(std::uint64_t offset,
                                                       std::span<std::uint8_t> into) const noexcept
    {
        return read_at(offset, into.first(into.empty() ? 0 : 1));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> input(data, size);
    trobek::MemorySource source(input);
    const auto result = trobek::identify(source);

    require(result.conclusion != trobek::Conclusion::unreadable, "bytes in memory always read");
    require((result.conclusion == trobek::Conclusion::reported) == rules_accept(input),
            "accepted exactly when the rules pass");
    AsStream stream(input);
    const auto as_stream = trobek::identify(stream);
    require(as_stream.conclusion == result.conclusion &&
                as_stream.report.rom_version == result.report.rom_version &&
                as_stream.report.rom_type == result.report.rom_type &&
                as_stream.report.ram_size == result.report.ram_size,
            "a stream of the same bytes gets the same verdict and report");
    if (result.conclusion != trobek::Conclusion::reported) {
        return 0;
    }
    const auto* report = &result.report;

    const auto version = report->rom_version_text();
    require(version.size() <= trobek::rom_version_width, "ROM version at most 8 bytes");
    require(version.find('\0') == std::string_view::npos, "ROM version holds no zero byte");
    require(
        std::memcmp(version.data(), input.data() + trobek::rom_version_offset, version.size()) == 0,
        "ROM version is the stored bytes");

    const auto rom_type = report->rom_type;
    require(rom_type == trobek::rom_type_table[0].text ||
                rom_type == trobek::rom_type_table[1].text || rom_type == trobek::unknown_text,
            "ROM type is one of the three texts");
    if (size < trobek::full_header_length) {
        require(rom_type == trobek::unknown_text, "no ROM type byte, unknown ROM type");
    } else {
        require(rom_type == trobek::decode_rom_type(input[trobek::rom_type_byte_offset]),
                "ROM type decoded from the byte at 361");
    }
    require(report->ram_size == trobek::decode_ram_size(input[trobek::ram_size_code_offset]),
            "RAM size decoded from the byte at 83");
    return 0;
}
