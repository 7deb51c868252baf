/*
 * Makes a Judgement from a file's first bytes, and a Record from a Judgement. judge_file refuses a
 * size that is too small before any read, otherwise reads one head through the Reader and hands
 * what arrived to judge_head, which runs the identifier and keeps either its report or the name of
 * its refusal. The remaining makers build outcomes that need no bytes, and record_of then picks
 * which words and facts the record shows.
 */
#include "records/judge.hpp"

#include "identify/byte_source.hpp"
#include "identify/identify.hpp"

#include <algorithm>

namespace trobek::records {

namespace {

// With no default case, a compiler that warns of unhandled enumerators points here when a Refusal
// is added. Refusal::none shares the last word, so every value gives a name.
[[nodiscard]] constexpr std::string_view refusal_name(Refusal refusal) noexcept
{
    switch (refusal) {
    case Refusal::too_short:
        return "too_short";
    case Refusal::no_signature:
        return "no_signature";
    case Refusal::no_backup_marker:
    case Refusal::none:
        break;
    }
    return "no_backup_marker";
}

// trobek ends each of its words with a line end; a record holds them bare.
[[nodiscard]] constexpr std::string_view without_line_end(std::string_view words) noexcept
{
    // Without a line end, find gives npos and substr keeps the whole text.
    return words.substr(0, words.find('\n'));
}

[[nodiscard]] Judgement refused(Refusal refusal) noexcept
{
    Judgement judged;
    judged.verdict = Verdict::not_backup;
    judged.reason = refusal_name(refusal);
    return judged;
}

} // namespace

Judgement error_judgement(SystemError error) noexcept
{
    Judgement judged;
    judged.verdict = Verdict::error;
    judged.error = error;
    return judged;
}

Judgement skipped_judgement(std::string_view reason) noexcept
{
    Judgement judged;
    judged.verdict = Verdict::skipped;
    judged.reason = reason;
    return judged;
}

Judgement named_error_judgement(std::string_view reason) noexcept
{
    Judgement judged;
    judged.verdict = Verdict::error;
    judged.reason = reason;
    return judged;
}

Judgement judge_head(std::span<const std::uint8_t> head) noexcept
{
    MemorySource source(head);
    const auto identified = identify(source);
    if (identified.conclusion != Conclusion::reported) {
        return refused(identified.refusal);
    }
    Judgement judged;
    judged.verdict = Verdict::backup;
    judged.rom_version = identified.report.rom_version;
    judged.rom_type = without_line_end(identified.report.rom_type);
    judged.ram_size = without_line_end(identified.report.ram_size);
    // The head may end before this byte, and the optional then stays empty rather than reading
    // past the span.
    if (head.size() > rom_type_byte_offset) {
        judged.rom_type_byte = head[rom_type_byte_offset];
    }
    judged.ram_size_code = head[ram_size_code_offset];
    return judged;
}

Judgement judge_file(std::uint64_t size, Reader& reader,
                     std::span<std::uint8_t, head_length> buffer) noexcept
{
    if (size != 0 && size < min_backup_length) {
        return refused(Refusal::too_short);
    }
    // A size of 5000 asks for the 362 bytes of the buffer, a smaller size for just its own length.
    // The minimum is taken in 64 bits, so that a huge size is not cut by a narrower size_t before
    // it is compared.
    const std::size_t wanted =
        size == 0 ? buffer.size()
                  : static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
    SystemError error;
    const auto count = reader.read_at(0, buffer.first(wanted), error);
    if (!count) {
        return error_judgement(error);
    }
    // Only the bytes read are judged: the count can be below `wanted` when the file has shrunk or
    // its size read 0.
    return judge_head(buffer.first(*count));
}

Record record_of(std::string_view path, const Judgement& judged, ErrorWords error) noexcept
{
    Record record;
    record.path = path;
    record.verdict = judged.verdict;
    record.reason = judged.reason;
    if (judged.verdict == Verdict::error) {
        // A reason in the judgement marks an error that names itself, and it serves as both reason
        // and message. Otherwise both come from `error`, and are empty if the caller passed none.
        const bool named = !judged.reason.empty();
        record.reason = named ? judged.reason : error.reason;
        record.message = named ? judged.reason : error.message;
    }
    if (judged.verdict == Verdict::backup) {
        // The facts' rom_version points into the array inside `judged`, so the judgement itself
        // must outlive the record, not only its words.
        record.facts = judged.facts();
    }
    return record;
}

} // namespace trobek::records
