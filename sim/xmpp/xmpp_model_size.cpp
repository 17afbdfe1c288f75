// Memory size words of the memory requests.
#include "xmpp_model_size.h"

#include <cctype>

namespace {

// 2^63, the bound of the overflow checks here. Each check compares before it multiplies, shifts or
// adds, so the uint64_t arithmetic cannot wrap.
const uint64_t size_limit = (uint64_t)1 << 63;

// "N[GMK]" alone.
bool parse_one(const std::string &t, uint64_t *out)
{
    if (t.empty() || !isdigit((unsigned char)t[0]))
        return false;
    uint64_t n = 0;
    size_t i = 0;
    for (; i < t.size() && isdigit((unsigned char)t[i]); i++) {
        // Tested before the next digit goes in: it keeps n * 10 + 9 within size_limit.
        if (n > (size_limit - 9) / 10)
            return false;
        n = n * 10 + (uint64_t)(t[i] - '0');
    }
    int shift = 0;
    // Exactly one character may follow the digits, and it must be a unit: "1536M" passes, "6GB"
    // ends in the branch below.
    if (i + 1 == t.size()) {
        char u = (char)toupper((unsigned char)t[i]);
        shift = u == 'G' ? 30 : u == 'M' ? 20 : u == 'K' ? 10 : -1;
        if (shift < 0)
            return false;
    } else if (i != t.size()) {
        return false;
    }
    // Shifting the limit down instead of n up avoids the overflow being tested for; with G, n may
    // be at most 2^33.
    if (n == 0 || n > (size_limit >> shift))
        return false;
    *out = n << shift;
    return true;
}

} // namespace

// "mblock=0:1G,40:512M" gives 1073741824 + 536870912 = 1610612736, which xmpp_size_format writes
// as "1536M". *bytes is set only on success.
bool xmpp_size_parse(const std::string &text, uint64_t *bytes)
{
    static const std::string prefix = "mblock=";
    if (text.compare(0, prefix.size(), prefix) != 0)
        return parse_one(text, bytes);
    uint64_t total = 0;
    size_t start = prefix.size();
    for (;;) {
        size_t comma = text.find(',', start);
        std::string block = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // The part before the colon must not be empty but is not looked at further. A trailing
        // comma leaves an empty block, which fails here.
        size_t colon = block.find(':');
        uint64_t size = 0;
        if (colon == std::string::npos || colon == 0 || !parse_one(block.substr(colon + 1), &size) ||
            size > size_limit - total)
            return false;
        total += size;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    *bytes = total;
    return true;
}

std::string xmpp_size_format(uint64_t bytes)
{
    static const struct {
        int shift;
        const char *unit;
    } units[] = {{30, "G"}, {20, "M"}, {10, "K"}};
    // Tried from the largest unit down, so the first divisor wins. Zero is divisible by all of
    // them and is kept out, giving "0".
    for (const auto &u : units)
        if (bytes != 0 && bytes % ((uint64_t)1 << u.shift) == 0)
            return std::to_string(bytes >> u.shift) + u.unit;
    return std::to_string(bytes);
}
