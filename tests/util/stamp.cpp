/*
 * Compares output with an expected text in which '@' stands for a timestamp. stamped_equal walks
 * both strings together and lets stamp_at check each stamp's shape, not its values: "Xyz 99
 * 99:99:99 " passes.
 */
#include "stamp.h"

static bool stamp_at(const std::string &s, size_t pos)
{
    /* "Mon dd hh:mm:ss " */
    static const char shape[] = "Aaa 99 99:99:99 ";
    if (s.size() < pos + sizeof(shape) - 1)
        return false;
    for (size_t i = 0; shape[i] != '\0'; i++) {
        char c = s[pos + i];
        bool ok;
        switch (shape[i]) {
        case 'A': ok = c >= 'A' && c <= 'Z'; break;
        case 'a': ok = c >= 'a' && c <= 'z'; break;
        case '9': ok = c >= '0' && c <= '9'; break;
        default: ok = c == shape[i]; break;
        }
        if (!ok)
            return false;
    }
    return true;
}

bool stamped_equal(const std::string &out, const std::string &expected)
{
    size_t o = 0;
    for (char e : expected) {
        if (e == '@') {
            if (!stamp_at(out, o))
                return false;
            // The length of shape without its NUL; the two must change together.
            o += 16;
        } else {
            if (o >= out.size() || out[o] != e)
                return false;
            o++;
        }
    }
    // Output left over after the expected text is a mismatch.
    return o == out.size();
}
