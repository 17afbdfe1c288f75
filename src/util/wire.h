#ifndef TARN_UTIL_WIRE_H
#define TARN_UTIL_WIRE_H
/*
 * The one big-endian codec of every binary layout the tools read or write:
 * the manager channel, the observability socket and the domain-service
 * payloads.
 *
 * A cursor walks one buffer. Every get, put, skip and seek checks that the
 * bytes are there and returns -1, leaving the cursor where it was, instead
 * of reading or writing past the end; 0 on success. Outside input is read
 * only through a reader, so a length, a count or a terminator taken from a
 * peer is always checked against the bytes that really arrived.
 *
 * The cursor holds no lock and owns no memory: the buffer stays the
 * caller's and must outlive the cursor.
 */
#include <stddef.h>
#include <stdint.h>

typedef struct {
    const uint8_t *buf;
    size_t len;
    size_t off;
} wire_reader_t;

typedef struct {
    uint8_t *buf;
    size_t len;
    size_t off;
} wire_writer_t;

/* A cursor at the start of len bytes; a NULL buffer has no bytes at all. */
void wire_reader_init(wire_reader_t *r, const void *buf, size_t len);
void wire_writer_init(wire_writer_t *w, void *buf, size_t len);

/* Bytes between the cursor and the end. */
size_t wire_left(const wire_reader_t *r);
size_t wire_room(const wire_writer_t *w);

/* Moves the cursor to the absolute offset off (off == len is the end), or
 * forward by n bytes. */
int wire_seek(wire_reader_t *r, size_t off);
int wire_skip(wire_reader_t *r, size_t n);

int wire_get_u8(wire_reader_t *r, uint8_t *v);
int wire_get_u16(wire_reader_t *r, uint16_t *v);
int wire_get_u32(wire_reader_t *r, uint32_t *v);
int wire_get_u64(wire_reader_t *r, uint64_t *v);
/* Points *p at the next n bytes (no copy) and skips them. */
int wire_get_bytes(wire_reader_t *r, const uint8_t **p, size_t n);
/* Copies the next n bytes to dst and skips them. */
int wire_get_copy(wire_reader_t *r, void *dst, size_t n);
/* A NUL-terminated string at the cursor: *s points at it, *slen (when not
 * NULL) is its length, and the cursor moves past the NUL. -1 when no NUL
 * comes before the end. */
int wire_get_cstr(wire_reader_t *r, const char **s, size_t *slen);
/* A text field of n bytes: *s points at it and *slen is its length up to
 * the first NUL, or n when the field holds none (the text is then not
 * terminated: use *slen). The cursor moves past the whole field. */
int wire_get_text(wire_reader_t *r, size_t n, const char **s, size_t *slen);

int wire_put_u8(wire_writer_t *w, uint8_t v);
int wire_put_u16(wire_writer_t *w, uint16_t v);
int wire_put_u32(wire_writer_t *w, uint32_t v);
int wire_put_u64(wire_writer_t *w, uint64_t v);
int wire_put_bytes(wire_writer_t *w, const void *p, size_t n);
/* n zero bytes (padding, reserved fields). */
int wire_put_zeros(wire_writer_t *w, size_t n);
/* The string s and its NUL. */
int wire_put_cstr(wire_writer_t *w, const char *s);

/*
 * A layout is read or written whole or not at all: a layout codec notes
 * the cursor, reads or writes its fields, and on the first failure puts
 * the cursor back with wire_rewind_*, which return -1 for the caller to
 * pass on.
 */
int wire_rewind_reader(wire_reader_t *r, size_t off);
int wire_rewind_writer(wire_writer_t *w, size_t off);

#endif
