#ifndef DRCPU_MSG_H
#define DRCPU_MSG_H
/*
 * The messages the CPU and the crypto-unit services share: a request of
 * ids under one header, and a reply of the same header with one status
 * record per id. Linked into both plug-ins, hidden.
 */
#include <stddef.h>
#include <stdint.h>

#include "tgrd.h"
#include "wire.h"

#define DRCPU_CONFIGURE        'C'
#define DRCPU_UNCONFIGURE      'U'
#define DRCPU_FORCE_UNCONFIG   'F'
#define DRCPU_REPLY_OK         'o'
#define DRCPU_REPLY_ERR        'e'

#define DRCPU_TIMEOUT          60    /* seconds */
#define DRCPU_HDR_LEN          16    /* req_num, msg_type, num_records */

/* The results of drcpu_send_request beside 0. */
#define DRCPU_NOSVC            (-1)
#define DRCPU_NORESP           (-3)

/* The header of a reply, and a reader at its first status record. */
typedef struct drcpu_reply {
    void *buf;                   /* the reply, from the service handle on */
    uint32_t len;
    uint64_t req_num;
    uint32_t msg_type;
    uint32_t num_records;
    wire_reader_t records;
} drcpu_reply_t;

/* Sends request type for the n ids to svc_id on tarnp's channel, numbered
 * from *counter, and waits for its reply: 0 with *reply (the caller frees
 * reply->buf), DRCPU_NOSVC, or DRCPU_NORESP when no reply of type 'o' or
 * 'e' came. */
int drcpu_send_request(tarn_t *tarnp, const char *svc_id, uint64_t *counter, uint32_t type,
                       const uint32_t *ids, uint32_t n, drcpu_reply_t *reply);

/* How many records of rec_len bytes to read: what the header says, no
 * more than the reply holds nor than limit. */
uint32_t drcpu_record_count(const drcpu_reply_t *reply, size_t rec_len, uint32_t limit);

/* The data handler of both services: short messages and those of another
 * type are freed, the rest offered to the waiting requester. */
void drcpu_handle_data(ds_svc_t *svc, void *msg, uint32_t len);

#endif
