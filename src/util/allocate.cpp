/* Checked allocation: failures become fatal reports naming the caller. */
#include "allocate.h"

#include <stdlib.h>
#include <string.h>

#include "fatal.h"

// line and file are the caller's position, used in the messages. Zero draws a warning and NULL, so
// callers that may pass 0 must accept NULL.
void *xmalloc(int size, int line, const char *file)
{
    if (size < 0) {
        fatal("xmalloc of negative size (%d) at %d in %s", size, line, file);
        return NULL;
    }
    if (size == 0) {
        warning("xmalloc of zero size at %d in %s", line, file);
        return NULL;
    }
    void *p = malloc((size_t)size);
    if (p == NULL)
        fatal("malloc of %d at %d in %s", size, line, file);
    return p;
}

// align must be a power of two, since its negation serves as the mask. Size 13 with align 8
// becomes 16, and 16 stays 16. The rounded size is stored in *size even when the allocation fails.
void *xmalloc_p2align(int *size, int align, int line, const char *file)
{
    /* Unsigned arithmetic: the rounding of a size near INT_MAX wraps to a
     * negative int, which xmalloc then reports, instead of overflowing. */
    unsigned int s = (unsigned int)*size;
    unsigned int a = (unsigned int)align;
    *size = (int)(0u - ((0u - s) & (0u - a)));
    return xmalloc(*size, line, file);
}

// Unlike xmalloc, a zero size or count is fatal here.
void *xcalloc(int count, int size, int line, const char *file)
{
    if (count < 1 || size < 1) {
        fatal("xcalloc(%d,%d) : one of number or size is <= 0 at line %d of %s",
              count, size, line, file);
        return NULL;
    }
    void *p = calloc((size_t)count, (size_t)size);
    if (p == NULL)
        fatal("calloc of %d of size %d at %d in %s", count, size, line, file);
    return p;
}

// A NULL ptr makes this a plain allocation. The block is released for size 0, but a negative size
// leaves it untouched.
void *xrealloc(void *ptr, int size, int line, const char *file)
{
    if (size == 0) {
        free(ptr);
        fatal("xrealloc to zero size at %d in %s", line, file);
        return NULL;
    }
    if (size < 0) {
        fatal("xrealloc to negative size %d at %d in %s", size, line, file);
        return NULL;
    }
    void *p = realloc(ptr, (size_t)size);
    if (p == NULL)
        fatal("xrealloc failed @ %d in %s", line, file);
    return p;
}

char *xstrdup(const char *str, int line, const char *file)
{
    char *p = strdup(str);
    if (p == NULL)
        fatal("xstrdup @ %d in %s failed", line, file);
    return p;
}

// Copies at most size - 1 characters and makes a non-empty result end in a newline. Size 6 with
// "abc" gives "abc" plus newline; size 4 with "abcdef" gives "ab" plus newline, the last copied
// character being replaced.
char *xstrldup(const char *str, int size, int line, const char *file)
{
    char *buf = (char *)xmalloc(size, line, file);
    if (buf == NULL)
        return NULL;
    size_t cap = (size_t)size - 1;
    size_t len = strnlen(str, cap);
    memcpy(buf, str, len);
    buf[len] = '\0';
    if (len > 0 && buf[len - 1] == '\n')
        return buf;
    if (len == cap) {
        /* A one-byte buffer has no room for the newline: leave it empty. */
        if (len > 0)
            buf[len - 1] = '\n';
    } else {
        // Here len is at most cap - 1, so the NUL lands at index cap, the last byte, at the
        // furthest.
        buf[len] = '\n';
        buf[len + 1] = '\0';
    }
    return buf;
}
