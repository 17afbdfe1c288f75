/*
 * The checked big-endian cursor. Every call either moves the cursor over
 * the whole field or leaves it untouched and returns -1.
 */
#include "wire.h"

#include <string.h>

void wire_reader_init(wire_reader_t *r, const void *buf, size_t len)
{
    r->buf = static_cast<const uint8_t *>(buf);
    // A NULL buffer gets length 0 whatever len says, so a later request for one or more bytes
    // fails its check before the pointer is used.
    r->len = buf ? len : 0;
    r->off = 0;
}

void wire_writer_init(wire_writer_t *w, void *buf, size_t len)
{
    w->buf = static_cast<uint8_t *>(buf);
    w->len = buf ? len : 0;
    w->off = 0;
}

size_t wire_left(const wire_reader_t *r)
{
    // The comparison keeps the unsigned subtraction from wrapping to a huge count when off lies
    // past len, which wire_rewind_reader can cause because it stores its offset unchecked.
    return r->off <= r->len ? r->len - r->off : 0;
}

size_t wire_room(const wire_writer_t *w)
{
    return w->off <= w->len ? w->len - w->off : 0;
}

int wire_seek(wire_reader_t *r, size_t off)
{
    // off is absolute, so it is checked against len and not against the bytes left. With len 8,
    // offset 8 is accepted as the end and 9 is refused.
    if (off > r->len)
        return -1;
    r->off = off;
    return 0;
}

int wire_skip(wire_reader_t *r, size_t n)
{
    // Comparing n with the remainder avoids computing off + n, which could wrap for a huge n and
    // pass the check.
    if (n > wire_left(r))
        return -1;
    r->off += n;
    return 0;
}

/* The next n bytes, or NULL (cursor unmoved) when fewer are left. */
static const uint8_t *take(wire_reader_t *r, size_t n)
{
    if (n > wire_left(r))
        return NULL;
    const uint8_t *p = r->buf + r->off;
    r->off += n;
    return p;
}

// The writer's twin of take: it reserves n bytes and moves the cursor past them before they are
// filled, so a caller that gets a pointer must write all n bytes.
static uint8_t *place(wire_writer_t *w, size_t n)
{
    if (n > wire_room(w))
        return NULL;
    uint8_t *p = w->buf + w->off;
    w->off += n;
    return p;
}

// Each step shifts the earlier bytes up and adds the next one below: 0x01, 0x02 gives 0x01, then
// 0x0102 (258). n must not exceed 8, or the leading bytes are shifted out.
static uint64_t decode_be(const uint8_t *p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++)
        v = (v << 8) | p[i];
    return v;
}

static void encode_be(uint8_t *p, uint64_t v, size_t n)
{
    // Runs from the last byte to the first because the low byte of v is peeled off first: 0x0102
    // with n 2 stores 0x02 in p[1], then 0x01 in p[0].
    for (size_t i = n; i > 0; i--) {
        p[i - 1] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

/* An n-byte big-endian integer at the cursor. */
template <typename T> static int get_be(wire_reader_t *r, T *v)
{
    // The type of the caller's variable sets the field width, so changing that type changes the
    // layout read. On failure *v keeps its old value.
    const uint8_t *p = take(r, sizeof(T));
    if (p == NULL)
        return -1;
    *v = static_cast<T>(decode_be(p, sizeof(T)));
    return 0;
}

template <typename T> static int put_be(wire_writer_t *w, T v)
{
    uint8_t *p = place(w, sizeof(T));
    if (p == NULL)
        return -1;
    encode_be(p, v, sizeof(T));
    return 0;
}

int wire_get_u8(wire_reader_t *r, uint8_t *v)
{
    return get_be(r, v);
}

int wire_get_u16(wire_reader_t *r, uint16_t *v)
{
    return get_be(r, v);
}

int wire_get_u32(wire_reader_t *r, uint32_t *v)
{
    return get_be(r, v);
}

int wire_get_u64(wire_reader_t *r, uint64_t *v)
{
    return get_be(r, v);
}

int wire_get_bytes(wire_reader_t *r, const uint8_t **p, size_t n)
{
    const uint8_t *q = take(r, n);
    if (q == NULL)
        return -1;
    *p = q;
    return 0;
}

int wire_get_copy(wire_reader_t *r, void *dst, size_t n)
{
    const uint8_t *q = take(r, n);
    if (q == NULL)
        return -1;
    // With n 0 memcpy is not called, so dst may then be NULL.
    if (n > 0)
        memcpy(dst, q, n);
    return 0;
}

int wire_get_cstr(wire_reader_t *r, const char **s, size_t *slen)
{
    size_t left = wire_left(r);
    const uint8_t *start = r->buf + r->off;
    const void *nul = left > 0 ? memchr(start, '\0', left) : NULL;
    if (nul == NULL)
        return -1;
    // n leaves out the NUL and the cursor moves by n + 1: for "ab" and its NUL, the length is 2
    // and the cursor advances 3.
    size_t n = static_cast<size_t>(static_cast<const uint8_t *>(nul) - start);
    *s = reinterpret_cast<const char *>(start);
    if (slen != NULL)
        *slen = n;
    r->off += n + 1;
    return 0;
}

int wire_get_text(wire_reader_t *r, size_t n, const char **s, size_t *slen)
{
    const uint8_t *q = take(r, n);
    if (q == NULL)
        return -1;
    *s = reinterpret_cast<const char *>(q);
    // The search stays inside the field. A 4-byte field holding "ab" and two NULs gives length 2,
    // though take has already moved the cursor by 4.
    const void *nul = n > 0 ? memchr(q, '\0', n) : NULL;
    *slen = nul != NULL ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - q) : n;
    return 0;
}

int wire_put_u8(wire_writer_t *w, uint8_t v)
{
    return put_be(w, v);
}

int wire_put_u16(wire_writer_t *w, uint16_t v)
{
    return put_be(w, v);
}

int wire_put_u32(wire_writer_t *w, uint32_t v)
{
    return put_be(w, v);
}

int wire_put_u64(wire_writer_t *w, uint64_t v)
{
    return put_be(w, v);
}

int wire_put_bytes(wire_writer_t *w, const void *src, size_t n)
{
    uint8_t *p = place(w, n);
    if (p == NULL)
        return -1;
    if (n > 0)
        memcpy(p, src, n);
    return 0;
}

int wire_put_zeros(wire_writer_t *w, size_t n)
{
    uint8_t *p = place(w, n);
    if (p == NULL)
        return -1;
    if (n > 0)
        memset(p, 0, n);
    return 0;
}

int wire_put_cstr(wire_writer_t *w, const char *s)
{
    return wire_put_bytes(w, s, strlen(s) + 1);
}

// off is stored unchecked, so pass an offset noted earlier from this same cursor.
int wire_rewind_reader(wire_reader_t *r, size_t off)
{
    r->off = off;
    return -1;
}

int wire_rewind_writer(wire_writer_t *w, size_t off)
{
    w->off = off;
    return -1;
}
