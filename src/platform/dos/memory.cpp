// The memory functions the compiler may call for copies, clears and the
// length of a text; there is no C library beneath a DOS build. Built so that the compiler
// does not turn these very loops back into calls to themselves.

#include <cstddef>

extern "C" {

void* memcpy(void* into, const void* from, std::size_t count)
{
    auto* out = static_cast<unsigned char*>(into);
    const auto* in = static_cast<const unsigned char*>(from);
    while (count-- > 0) {
        *out++ = *in++;
    }
    return into;
}

void* memmove(void* into, const void* from, std::size_t count)
{
    auto* out = static_cast<unsigned char*>(into);
    const auto* in = static_cast<const unsigned char*>(from);
    if (out < in) {
        return memcpy(into, from, count);
    }
    while (count-- > 0) {
        out[count] = in[count];
    }
    return into;
}

void* memset(void* into, int value, std::size_t count)
{
    auto* out = static_cast<unsigned char*>(into);
    while (count-- > 0) {
        *out++ = static_cast<unsigned char>(value);
    }
    return into;
}

int memcmp(const void* left, const void* right, std::size_t count)
{
    const auto* one = static_cast<const unsigned char*>(left);
    const auto* other = static_cast<const unsigned char*>(right);
    for (; count > 0; --count, ++one, ++other) {
        if (*one != *other) {
            return *one < *other ? -1 : 1;
        }
    }
    return 0;
}
std::size_t strlen(const char* text)
{
    std::size_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}
}
