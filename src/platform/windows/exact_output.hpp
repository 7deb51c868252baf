// Between the scanner's layer and the streams on Windows: standard output
// that takes its bytes exactly as given.
#pragma once

namespace trobek::platform {

// From now on a pipe or a file on standard output gets each byte as it is:
// no line feed becomes CR LF, and a pipe whose reader is gone fails with
// EPIPE. A console is written as before.
void write_output_exactly() noexcept;

} // namespace trobek::platform
