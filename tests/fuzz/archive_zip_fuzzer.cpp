// A zip's end records and directory on arbitrary bytes: whatever they say,
// the directory lies before its end record, every entry is read within it
// and its count, and a member's data lies before the directory.

#include "archive/detect.hpp"
#include "archive/zip.hpp"
#include "archive_memory.hpp"
#include "fuzz/require.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace trobek::archive;
    using trobek::fuzz::require;
    const std::span<const std::uint8_t> bytes(data, size);
    test::MemoryReader reader(bytes);
    SystemError error;
    const auto found = detect(bytes.first(std::min(size, probe_length)), size, reader, error);
    if (found.kind != Kind::zip || found.status != Status::ok) {
        return 0;
    }
    const auto& end = found.zip;
    require(end.directory_offset + end.directory_size <= end.end_offset,
            "directory before its end");
    require(end.end_offset + 22 <= size || end.zip64, "end record within the file");
    ZipDirectory directory(reader, end);
    std::uint64_t entries = 0;
    for (;;) {
        ZipEntry entry;
        const auto status = directory.next(entry, error);
        if (status != Status::ok) {
            require(status == Status::end ? entries == end.entries : entries < end.entries,
                    "the end comes after the count, and only then");
            break;
        }
        ++entries;
        require(entries <= end.entries, "no more entries than the count");
        std::uint64_t offset = 0;
        if (directory.data_offset(entry, offset, error) == Status::ok) {
            require(offset <= end.directory_offset &&
                        end.directory_offset - offset >= entry.compressed_size,
                    "a member's data before the directory");
        }
    }
    return 0;
}
