/*
 * Converts between 32-bit words and big-endian bytes by shifting, so the result does not depend on
 * the host's byte order.
 */
#include "test_be32.h"

uint32_t be32(const void *p)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    // Widened before the shift, since a byte of 0x80 or more would overflow int; 00 00 01 02 gives
    // 0x102.
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

void put_be32(std::vector<unsigned char> &out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<unsigned char>(v >> s));
}

void put_be32(std::string &out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<char>(v >> s));
}

std::vector<unsigned char> be32s(std::initializer_list<uint32_t> words)
{
    std::vector<unsigned char> out;
    for (uint32_t w : words)
        put_be32(out, w);
    return out;
}
