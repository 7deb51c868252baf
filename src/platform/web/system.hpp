// What the program asks of the web page's worker that runs it (system.js):
// the one file the person chose, and the two output streams.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The handle of the chosen file when `path` is its name, else -1.
int trobek_web_open(const char* path);
// The program is done with the file: no more is read of it.
void trobek_web_close(int handle);
// A double holds any length or offset a browser can give (up to 2^53); -1
// when the length cannot be known.
double trobek_web_length(int handle);
// The bytes read, 0 at the end, or -1 when the browser could not read them.
double trobek_web_read(int handle, double offset, std::uint8_t* into, std::size_t size);
// 1 standard output, 2 standard error.
void trobek_web_write(int stream, const char* bytes, std::size_t size);
}
