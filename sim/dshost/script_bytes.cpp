/*
 * Byte patterns of send and expect:
 *   0000000900000021   hex digits in pairs, any grouping
 *   00*4               HH*N: N bytes HH
 *   "text"             the characters, without a NUL
 *   ??  ??*8           any byte, any N bytes (expect)
 *   $num:8             any 8 bytes, kept under the name num (expect)
 *   $num               the bytes kept under num
 *   &4                 4 bytes (big-endian): the count of the bytes after them
 *   %name              the MD literal name: serialised (send), or compared
 *                      by structure with the rest of the frame (expect, last)
 */
#include <stdlib.h>
#include <string.h>

#include "script_internal.h"

namespace {

// Takes both cases of the letters. The -1 for any other character lets the caller test the sign
// instead of checking the text first.
int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* "HH..", "HH..*N" or "??*N": the repeat count after '*' (1 without). */
bool repeat_of(runner &r, const std::string &s, size_t *star, long *n)
{
    *star = s.find('*');
    *n = 1;
    if (*star == std::string::npos)
        return true;
    // end must reach the end of the string, so "00*4x" is refused. The count may be 0, which makes
    // an empty item, and goes up to 1048576, which bounds what one token can allocate.
    char *end = NULL;
    *n = strtol(s.c_str() + *star + 1, &end, 10);
    if (*end != '\0' || *n < 0 || *n > 1 << 20)
        return r.fail("bad repeat count in \"%s\"", s.c_str());
    return true;
}

bool parse_hex(runner &r, const std::string &s, pattern_item *it)
{
    size_t star;
    long n;
    if (!repeat_of(r, s, &star, &n))
        return false;
    // Without a star the position is npos and substr takes the whole token. For "0102*3" the star
    // is at 4, hex is "0102" and the result is six bytes, 010201020102.
    std::string hex = s.substr(0, star);
    if (hex.empty() || hex.size() % 2 != 0)
        return r.fail("\"%s\" is not a whole number of hex bytes", s.c_str());
    std::vector<uint8_t> one;
    for (size_t k = 0; k < hex.size(); k += 2) {
        int hi = hexval(hex[k]), lo = hexval(hex[k + 1]);
        if (hi < 0 || lo < 0)
            return r.fail("\"%s\" is not hex", s.c_str());
        one.push_back((uint8_t)(hi * 16 + lo));
    }
    it->kind = ITEM_BYTES;
    for (long k = 0; k < n; k++)
        it->bytes.insert(it->bytes.end(), one.begin(), one.end());
    return true;
}

// Appends the low n bytes of v, highest first: v = 258 with n = 2 appends 01, then 02. n is at
// most 8, so the shift stays below the width of v.
void put_be(std::vector<uint8_t> &b, uint64_t v, size_t n)
{
    for (size_t i = n; i-- > 0;)
        b.push_back((uint8_t)(v >> (8 * i)));
}

// The reverse of put_be. With n at most 8 no byte is shifted out of v.
uint64_t get_be(const uint8_t *p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++)
        v = (v << 8) | p[i];
    return v;
}

/* The bytes of the pattern up to item k, for messages: unknown bytes are
 * shown as "??". */
std::string expected_text(const pattern &p, size_t upto_bytes)
{
    std::string s;
    // off counts across items, so the space after every fourth byte falls at the same places as in
    // hex_of and the two lines of a message can be compared by eye.
    size_t off = 0;
    for (const pattern_item &it : p.items) {
        if (it.kind == ITEM_MD) {
            s += " %" + it.name;
            break;
        }
        for (size_t k = 0; k < it.n && off < upto_bytes; k++, off++) {
            char x[4];
            if (it.kind == ITEM_BYTES)
                snprintf(x, sizeof(x), "%02x", it.bytes[k]);
            else
                snprintf(x, sizeof(x), "??");
            s += x;
            if (off % 4 == 3)
                s += ' ';
        }
    }
    return s;
}

size_t fixed_length(const pattern &p)
{
    size_t n = 0;
    // An MD item adds nothing because its serialised size is not known from the pattern. In a send
    // the MD has already become plain bytes, so there the sum is the exact message length.
    for (const pattern_item &it : p.items)
        n += it.kind == ITEM_MD ? 0 : it.n;
    return n;
}

} // namespace

bool parse_pattern(runner &r, const std::vector<token> &t, size_t from, size_t to, pattern_use use,
                   pattern *out)
{
    for (size_t i = from; i < to; i++) {
        const std::string &s = t[i].text;
        pattern_item it;
        it.kind = ITEM_BYTES;
        it.n = 0;
        // Quoting is tested first, so text that starts with ?, $, & or % stays text when it stands
        // in quotes.
        if (t[i].quoted) {
            it.bytes.assign(s.begin(), s.end());
        } else if (s.compare(0, 2, "??") == 0) {
            size_t star;
            long n;
            if (use != FOR_EXPECT)
                return r.fail("\"%s\": wildcards are for expect only", s.c_str());
            if (!repeat_of(r, s, &star, &n) || (star != std::string::npos && star != 2) ||
                (star == std::string::npos && s.size() != 2))
                return r.fail("\"%s\" is not ?? or ??*N", s.c_str());
            it.kind = ITEM_ANY;
            it.n = (size_t)n;
        } else if (s[0] == '$') {
            size_t colon = s.find(':');
            // For "$num:8" the colon is at 4, so three characters are taken and the name is "num".
            // A lone "$" or "$:8" leaves an empty name.
            std::string name = s.substr(1, colon == std::string::npos ? std::string::npos : colon - 1);
            if (name.empty())
                return r.fail("\"%s\" names no capture", s.c_str());
            if (colon != std::string::npos) {
                long n = atol(s.c_str() + colon + 1);
                if (use != FOR_EXPECT || n <= 0 || n > 1 << 20)
                    return r.fail("\"%s\": a capture is $NAME:N, in expect only", s.c_str());
                it.kind = ITEM_CAPTURE;
                it.n = (size_t)n;
                it.name = name;
            } else {
                // The value is looked up while the pattern is parsed, before a message is read. A
                // $num in the same expect as $num:8 therefore means an earlier capture, not the
                // one being made.
                auto c = r.captures.find(name);
                if (c == r.captures.end())
                    return r.fail("nothing was captured as \"%s\"", name.c_str());
                it.bytes = c->second;
            }
        } else if (s[0] == '&') {
            long n = atol(s.c_str() + 1);
            if (n != 1 && n != 2 && n != 4 && n != 8)
                return r.fail("\"%s\": a length is &1, &2, &4 or &8", s.c_str());
            it.kind = ITEM_LENGTH;
            it.n = (size_t)n;
        } else if (s[0] == '%') {
            auto m = r.mds.find(s.substr(1));
            if (m == r.mds.end())
                return r.fail("no MD \"%s\"", s.substr(1).c_str());
            it.kind = ITEM_MD;
            it.name = s.substr(1);
            // The MD takes the remaining bytes as a whole, so an item after it would have nothing
            // left to match.
            if (use == FOR_EXPECT && i + 1 != to)
                return r.fail("\"%s\" must end an expect: it takes the rest of the frame", s.c_str());
            if (use == FOR_SEND) {
                void *buf = NULL;
                int len = md_gen_bin(m->second, &buf);
                if (len <= 0)
                    return r.fail("MD \"%s\" cannot be serialised", it.name.c_str());
                // The bytes are copied into the item and the generated buffer is freed here.
                // Turning the item into ITEM_BYTES lets lengths before it count the MD.
                it.bytes.assign((uint8_t *)buf, (uint8_t *)buf + len);
                free(buf);
                it.kind = ITEM_BYTES;
            }
        } else if (!parse_hex(r, s, &it)) {
            return false;
        }
        if (it.kind == ITEM_BYTES)
            it.n = it.bytes.size();
        out->items.push_back(it);
    }
    return true;
}

std::vector<uint8_t> pattern_bytes(const pattern &p)
{
    size_t total = fixed_length(p);
    std::vector<uint8_t> b;
    for (const pattern_item &it : p.items) {
        // The bytes after the field are the total less those written and less the field itself.
        // For 00000009 &4 00*8 the total is 16 and 4 are written, so the field holds 16 - 4 - 4 =
        // 8.
        if (it.kind == ITEM_LENGTH)
            put_be(b, total - b.size() - it.n, it.n);
        else
            b.insert(b.end(), it.bytes.begin(), it.bytes.end());
    }
    return b;
}

bool pattern_match(runner &r, const pattern &p, const std::vector<uint8_t> &got)
{
    // Captures gather here and reach the runner only after the whole message has matched, so a
    // mismatch leaves the earlier ones as they were.
    std::map<std::string, std::vector<uint8_t>> kept;
    size_t off = 0;
    bool md_rest = !p.items.empty() && p.items.back().kind == ITEM_MD;
    size_t want_len = fixed_length(p);
    auto differs = [&](size_t at) {
        return r.fail("message differs at byte %zu\n  expected (%s%zu bytes): %s\n  received (%zu bytes): %s",
                      at, md_rest ? "at least " : "", want_len, expected_text(p, SIZE_MAX).c_str(),
                      got.size(), hex_of(got).c_str());
    };
    for (const pattern_item &it : p.items) {
        if (it.kind == ITEM_MD) {
            md_t *m = md_scan_bin(got.data() + off, got.size() - off);
            if (m == NULL)
                return r.fail("the bytes from byte %zu on are no MD (expected %%%s)", off,
                              it.name.c_str());
            // The result is held in a string of its own, so the scanned MD can be released before
            // either outcome is handled.
            std::string diff = md_compare(m, r.mds[it.name]);
            md_fini(m);
            if (!diff.empty())
                return r.fail("the MD from byte %zu on differs from %%%s: %s", off,
                              it.name.c_str(), diff.c_str());
            // Marks the rest of the frame as used, which makes the length check after the loop
            // hold.
            off = got.size();
            break;
        }
        // off never passes got.size(), so the subtraction cannot wrap. A message that is too short
        // is reported at its end, the first byte that is missing.
        if (got.size() - off < it.n)
            return differs(got.size());
        const uint8_t *g = got.data() + off;
        if (it.kind == ITEM_BYTES) {
            for (size_t k = 0; k < it.n; k++)
                if (g[k] != it.bytes[k])
                    return differs(off + k);
        } else if (it.kind == ITEM_LENGTH) {
            // The field is checked against the bytes that really follow it, not against the
            // pattern's length, so it also works in front of an MD.
            if (get_be(g, it.n) != got.size() - off - it.n)
                return r.fail("length at byte %zu is %llu, but %zu bytes follow it", off,
                              (unsigned long long)get_be(g, it.n), got.size() - off - it.n);
        } else if (it.kind == ITEM_CAPTURE) {
            kept[it.name].assign(g, g + it.n);
        }
        off += it.n;
    }
    // Every item matched but bytes are left over; off is the first of them.
    if (off != got.size())
        return differs(off);
    for (auto &k : kept)
        r.captures[k.first] = k.second;
    return true;
}

std::string hex_of(const std::vector<uint8_t> &b)
{
    std::string s;
    char x[4];
    for (size_t i = 0; i < b.size(); i++) {
        snprintf(x, sizeof(x), "%02x", b[i]);
        s += x;
        // The space goes between groups of four bytes and not after the last one, so eight bytes
        // print as two groups with a single space.
        if (i % 4 == 3 && i + 1 < b.size())
            s += ' ';
    }
    return s;
}
