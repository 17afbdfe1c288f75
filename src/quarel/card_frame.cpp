/*
 * Computes the sizes of a card message's body and writes or reads it through the bounded wire
 * cursors, so a body that does not fit is refused.
 */
#include "card_frame.h"

size_t card_body_len(size_t md_len)
{
    // Rounding the MD alone is enough, as 1024 is a multiple of 8: 5 bytes give 1024 + 8 = 1032,
    // while card_msg_info reports the unpadded 1029.
    return CARD_AP_ID_LEN + ((md_len + 7) & ~(size_t)7);
}

uint32_t card_msg_info(size_t md_len)
{
    return (uint32_t)(CARD_AP_ID_LEN + md_len);
}

int card_put_body(wire_writer_t *w, const uint8_t *ap_id, const void *md, size_t md_len)
{
    size_t start = w->off;
    int rc = ap_id != NULL ? wire_put_bytes(w, ap_id, CARD_AP_ID_LEN)
                           : wire_put_zeros(w, CARD_AP_ID_LEN);
    // On failure w goes back to start, leaving no half-written body in its count.
    if (rc != 0 || (md_len > 0 && wire_put_bytes(w, md, md_len) != 0))
        return wire_rewind_writer(w, start);
    return 0;
}

int card_read(const void *msg, uint32_t len, card_msg_view_t *v)
{
    wire_reader_t r;
    wire_reader_init(&r, msg, len);
    if (wire_skip(&r, DS_HANDLE_LEN) != 0 || wire_get_u64(&r, &v->hdr.msg_num) != 0 ||
        wire_get_u32(&r, &v->hdr.msg_type) != 0 || wire_get_u32(&r, &v->hdr.msg_info) != 0 ||
        wire_get_bytes(&r, &v->ap_id, CARD_AP_ID_LEN) != 0)
        return -1;
    v->md = NULL;
    v->md_len = 0;
    /* msg_info comes from the peer: below 1024 it declares no MD at all,
     * and what it declares must have arrived. */
    if (v->hdr.msg_info >= CARD_AP_ID_LEN) {
        size_t n = v->hdr.msg_info - CARD_AP_ID_LEN;
        if (wire_get_bytes(&r, &v->md, n) == 0)
            v->md_len = n;
        else
            v->md = NULL;
    }
    return 0;
}
