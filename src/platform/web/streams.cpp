// Standard output and standard error on a web page: the worker gathers the
// bytes of each stream as they are, and the page decodes them once when the
// run has ended.

#include "platform/platform.hpp"

#include "platform/web/system.hpp"

#include <cstdlib>

namespace trobek::platform {

bool write_all(Stream stream, std::string_view text) noexcept
{
    trobek_web_write(stream == Stream::output ? 1 : 2, text.data(), text.size());
    return true;
}

// The page shows the output to a person, as a terminal does: the bytes of a
// hostile name are shown, never obeyed.
bool is_terminal(Stream /*stream*/) noexcept
{
    return true;
}

// The worker gets the status back from the run's entry point.
void exit_closing_files(int status) noexcept
{
    std::exit(status);
}

} // namespace trobek::platform
