/*
 * Bounded string copy and append, with strlcat handing its tail to strlcpy.
 */
#include "strl.h"

#include <string.h>

size_t strlcpy(char *dst, const char *src, size_t size)
{
    size_t n = strlen(src);
    if (size > 0) {
        size_t k = n < size - 1 ? n : size - 1;
        memcpy(dst, src, k);
        dst[k] = '\0';
    }
    return n;
}

size_t strlcat(char *dst, const char *src, size_t size)
{
    size_t d = strnlen(dst, size);
    if (d == size)
        return size + strlen(src);
    // "ab" plus "cdef" in 5 bytes gives "abcd" and returns 6.
    return d + strlcpy(dst + d, src, size - d);
}
