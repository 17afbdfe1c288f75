#ifndef TGRD_CODEC_H
#define TGRD_CODEC_H
/*
 * The simulator's own big-endian codec for the port 5311 channel. It is
 * written apart from the product's so that a mistake in one is not
 * mirrored in the other.
 */
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tgrd {

/* Message types and client classes as the daemon knows them. */
enum : uint32_t {
    MSG_INIT_REQ = 0, MSG_INIT_ACK = 1, MSG_INIT_NACK = 2, MSG_ERROR = 3,
    MSG_CLI_REQ = 4, MSG_CLI_RESP = 5, MSG_XML_REQ = 6, MSG_XML_RESP = 7,
};
enum : uint32_t { CLASS_CLI = 1, CLASS_XML = 2, CLASS_CLI_RO = 3 };
enum : uint32_t { ARG_STRING = 1, ARG_INT = 2 };

/* Reads fields off a byte range; a read past the end sets failed and
 * yields 0, so a caller checks once after a group of reads. */
struct reader {
    const uint8_t *p;
    size_t len;
    size_t off = 0;
    bool failed = false;

    reader(const void *buf, size_t n) : p(static_cast<const uint8_t *>(buf)), len(n) {}
    size_t left() const { return failed ? 0 : len - off; }
    uint32_t u32()
    {
        if (left() < 4) { failed = true; return 0; }
        uint32_t v = uint32_t(p[off]) << 24 | uint32_t(p[off + 1]) << 16 |
                     uint32_t(p[off + 2]) << 8 | uint32_t(p[off + 3]);
        off += 4;
        return v;
    }
    uint16_t u16()
    {
        if (left() < 2) { failed = true; return 0; }
        uint16_t v = uint16_t(p[off] << 8 | p[off + 1]);
        off += 2;
        return v;
    }
    /* n raw bytes, or an empty string (and failed) when fewer are left. */
    std::string bytes(size_t n)
    {
        if (left() < n) { failed = true; return std::string(); }
        std::string s(reinterpret_cast<const char *>(p + off), n);
        off += n;
        return s;
    }
};

/* Appends fields to a growing buffer. */
struct writer {
    std::vector<uint8_t> buf;

    void u32(uint32_t v)
    {
        buf.push_back(uint8_t(v >> 24));
        buf.push_back(uint8_t(v >> 16));
        buf.push_back(uint8_t(v >> 8));
        buf.push_back(uint8_t(v));
    }
    void u16(uint16_t v)
    {
        buf.push_back(uint8_t(v >> 8));
        buf.push_back(uint8_t(v));
    }
    void bytes(const std::string &s) { buf.insert(buf.end(), s.begin(), s.end()); }
};

} // namespace tgrd

#endif
