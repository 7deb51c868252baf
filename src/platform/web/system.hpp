// What the program asks of the web page's worker that runs it (system.js):
// the one file the person chose, the two output streams, and the
// browser's inflater.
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

// A raw deflate stream of the browser's: its handle.
int trobek_web_inflate_open();
void trobek_web_inflate_close(int handle);
// The next compressed bytes, none at the input's end. The call waits for
// the browser, the program suspended meanwhile.
void trobek_web_inflate_write(int handle, const std::uint8_t* bytes, std::size_t size);
// Up to `size` bytes inflated so far; else 0 when it wants more input, -1
// at the end of the deflate data, -2 when it does not inflate, -3 when the
// input ended first, -4 when the browser had no room.
double trobek_web_inflate_take(int handle, std::uint8_t* into, std::size_t size);
// The input after the end of the deflate data, up to `size` of it into
// `into`: its length.
double trobek_web_inflate_unused(int handle, std::uint8_t* into, std::size_t size);
}
