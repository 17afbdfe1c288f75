#ifndef CARD_FRAME_H
#define CARD_FRAME_H
/*
 * The card configuration message of "agent-card" and "agent-card-backup":
 * the agent header, a 1024-byte ap_id (NUL-padded, all zero when not
 * given), then the card MD in its serialised form, zero-padded so that
 * ap_id and MD fill a multiple of 8 bytes. msg_info is 1024 + the MD's
 * length. Pure: shared by both plug-ins and their unit checks.
 */
#include <stddef.h>
#include <stdint.h>

#include "ds_plugin.h"
#include "wire.h"

#define CARD_AP_ID_LEN  1024
/* A received message holds at least the handle, the header and the ap_id. */
#define CARD_MIN_LEN    (DS_HANDLE_LEN + TGRA_HDR_LEN + CARD_AP_ID_LEN)

#define CARD_MSG_EVENT    1         /* a card event from a domain */
#define CARD_MSG_REQUEST  2         /* a request for the card configuration */
#define CARD_MSG_REPLY    TGRA_MSG_REPLY

/* Bytes after the agent header for an MD of md_len bytes (0: none). */
size_t card_body_len(size_t md_len);
/* msg_info of a message carrying md_len MD bytes. */
uint32_t card_msg_info(size_t md_len);
/* Writes the ap_id (CARD_AP_ID_LEN bytes, NULL: zero) and the MD; the
 * padding is the zeroed buffer's own. 0, or -1 when w has no room. */
int card_put_body(wire_writer_t *w, const uint8_t *ap_id, const void *md, size_t md_len);

/* A received message, read in place. */
typedef struct card_msg_view {
    tgra_message_header_t hdr;
    const uint8_t *ap_id;       /* CARD_AP_ID_LEN bytes */
    const uint8_t *md;          /* NULL when msg_info declares no MD the message holds */
    size_t md_len;
} card_msg_view_t;

/* Reads a message from its handle on: -1 when it is shorter than
 * CARD_MIN_LEN. The MD is taken only when msg_info is at least 1024 and
 * the MD it declares lies within the message. */
int card_read(const void *msg, uint32_t len, card_msg_view_t *v);

#endif
