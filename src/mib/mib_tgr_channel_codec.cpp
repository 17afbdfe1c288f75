/*
 * Bounds-checked big-endian reader and writer for the manager channel's
 * layouts. Every call either moves the cursor over the whole field or
 * leaves it untouched and returns -1.
 */
#include "mib_tgr_channel.h"

#include <string.h>

// Reading and writing both rest on a cursor struct: an init call binds it to a buffer the caller
// owns, the integer and byte calls check the space left and advance the offset, and the layout
// calls chain those and put the offset back if a later field fails. A NULL buffer is given length
// 0, so a read of one byte or more fails on the length check instead of touching the pointer.
// Nothing is allocated here, so the buffer must outlive the cursor.
void tgr_reader_init(tgr_reader_t *r, const void *buf, size_t len)
{
    r->buf = static_cast<const uint8_t *>(buf);
    r->len = buf ? len : 0;
    r->off = 0;
}

// The caller finds the number of bytes written so far in w->off, which starts at 0 here.
void tgr_writer_init(tgr_writer_t *w, void *buf, size_t len)
{
    w->buf = static_cast<uint8_t *>(buf);
    w->len = buf ? len : 0;
    w->off = 0;
}

// Compares n with the space left rather than off + n with len, because that sum could wrap for a
// huge n. The first test keeps the subtraction from wrapping. With len 10 and off 8, n = 2 passes
// and n = 4 fails.
static bool reader_has(const tgr_reader_t *r, size_t n)
{
    return r->off <= r->len && n <= r->len - r->off;
}

static bool writer_has(const tgr_writer_t *w, size_t n)
{
    return w->off <= w->len && n <= w->len - w->off;
}

int tgr_get_u16(tgr_reader_t *r, uint16_t *v)
{
    if (!reader_has(r, 2))
        return -1;
    // The high byte comes first: 0x01 0x02 reads as 0x0102, which is 258, on any host byte order.
    const uint8_t *p = r->buf + r->off;
    *v = static_cast<uint16_t>((p[0] << 8) | p[1]);
    r->off += 2;
    return 0;
}

int tgr_get_u32(tgr_reader_t *r, uint32_t *v)
{
    if (!reader_has(r, 4))
        return -1;
    // Each byte is widened to uint32_t before the shift; as a plain int, a first byte of 0x80 or
    // more would be shifted into the sign bit.
    const uint8_t *p = r->buf + r->off;
    *v = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
    r->off += 4;
    return 0;
}

// Hands out a pointer into the reader's own buffer, not a copy, so *p is valid only as long as
// that buffer and must not be freed.
int tgr_get_bytes(tgr_reader_t *r, const uint8_t **p, size_t n)
{
    if (!reader_has(r, n))
        return -1;
    *p = r->buf + r->off;
    r->off += n;
    return 0;
}

int tgr_put_u16(tgr_writer_t *w, uint16_t v)
{
    if (!writer_has(w, 2))
        return -1;
    uint8_t *p = w->buf + w->off;
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
    w->off += 2;
    return 0;
}

int tgr_put_u32(tgr_writer_t *w, uint32_t v)
{
    if (!writer_has(w, 4))
        return -1;
    uint8_t *p = w->buf + w->off;
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
    w->off += 4;
    return 0;
}

int tgr_put_bytes(tgr_writer_t *w, const void *p, size_t n)
{
    if (!writer_has(w, n))
        return -1;
    // With n = 0 the source may be NULL, and memcpy must not be given a NULL pointer even for no
    // bytes.
    if (n > 0)
        memcpy(w->buf + w->off, p, n);
    w->off += n;
    return 0;
}

/* A layout is read or written whole or not at all. */
static int reader_rewind(tgr_reader_t *r, size_t off)
{
    // Returning -1 from here lets a layout call undo its cursor and report failure in one
    // statement.
    r->off = off;
    return -1;
}

static int writer_rewind(tgr_writer_t *w, size_t off)
{
    w->off = off;
    return -1;
}

int tgr_get_hdr(tgr_reader_t *r, tgr_hdr_t *h)
{
    size_t off = r->off;
    // The || stops at the first failure. On failure the cursor is restored but h may already hold
    // a new msg_type, so callers must not use it then.
    if (tgr_get_u32(r, &h->msg_type) || tgr_get_u32(r, &h->payload_len))
        return reader_rewind(r, off);
    return 0;
}

int tgr_put_hdr(tgr_writer_t *w, const tgr_hdr_t *h)
{
    size_t off = w->off;
    // Checked for the whole layout first, since a rewind moves only the cursor back and would
    // leave the bytes of a first field in the buffer.
    if (!writer_has(w, TGR_HDR_SIZE))
        return -1;
    if (tgr_put_u32(w, h->msg_type) || tgr_put_u32(w, h->payload_len))
        return writer_rewind(w, off);
    return 0;
}

int tgr_put_init_req(tgr_writer_t *w, const tgr_init_req_t *q)
{
    size_t off = w->off;
    if (!writer_has(w, TGR_INIT_REQ_SIZE))
        return -1;
    // The fields go out as 4 + 2 + 2 bytes in this order, with no padding, whatever the struct's
    // layout in memory.
    if (tgr_put_u32(w, q->client_class) || tgr_put_u16(w, q->major_vers) ||
        tgr_put_u16(w, q->minor_vers))
        return writer_rewind(w, off);
    return 0;
}

int tgr_get_op_reply(tgr_reader_t *r, tgr_op_reply_t *o)
{
    size_t off = r->off;
    if (tgr_get_u32(r, &o->rp_len) || tgr_get_u32(r, &o->rp_reqid))
        return reader_rewind(r, off);
    return 0;
}

int tgr_put_op_req(tgr_writer_t *w, const tgr_op_req_t *o)
{
    size_t off = w->off;
    if (!writer_has(w, TGR_OP_REQ_SIZE))
        return -1;
    if (tgr_put_u32(w, o->rq_len) || tgr_put_u32(w, o->rq_id))
        return writer_rewind(w, off);
    return 0;
}

int tgr_put_cmd_msg(tgr_writer_t *w, const tgr_cmd_msg_t *c)
{
    size_t off = w->off;
    if (!writer_has(w, TGR_CMD_MSG_SIZE))
        return -1;
    if (tgr_put_u32(w, c->len) || tgr_put_u32(w, c->argc))
        return writer_rewind(w, off);
    return 0;
}

int tgr_put_arg_hdr(tgr_writer_t *w, const tgr_arg_hdr_t *a)
{
    size_t off = w->off;
    if (!writer_has(w, TGR_ARG_HDR_SIZE))
        return -1;
    if (tgr_put_u32(w, a->arg_type) || tgr_put_u32(w, a->arg_len))
        return writer_rewind(w, off);
    return 0;
}

int tgr_get_cli_reply_data(tgr_reader_t *r, tgr_cli_reply_data_t *d)
{
    size_t off = r->off;
    // With 10 bytes left, the first two fields are read, the third fails, and the cursor goes back
    // by 8.
    if (tgr_get_u32(r, &d->length) || tgr_get_u32(r, &d->condition_code) ||
        tgr_get_u32(r, &d->text_length))
        return reader_rewind(r, off);
    return 0;
}
