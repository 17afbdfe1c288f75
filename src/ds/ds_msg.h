#ifndef DS_MSG_H
#define DS_MSG_H
/*
 * Building, sending and matching data messages, as every plug-in does it.
 * Messages are written and read only through the checked cursor of
 * wire.h. Linked into every plug-in, hidden.
 */
#include <stddef.h>
#include <stdint.h>

#include "ds_plugin.h"
#include "wire.h"

/* A message being built: the frame header and handle filled in, the
 * payload zero-filled, w at the first payload byte. */
typedef struct ds_out_msg {
    uint8_t *buf;                /* xcalloc'ed; len bytes */
    uint32_t len;                /* payload + DS_DATA_HDR_LEN */
    wire_writer_t w;
} ds_out_msg_t;

/* Allocates and frames a message of payload_len payload bytes to hdl. */
void ds_out_msg_init(ds_out_msg_t *m, ds_handle_t hdl, size_t payload_len);
/* Frees the message; its buf becomes NULL. */
void ds_out_msg_free(ds_out_msg_t *m);

/* The next value of a request counter; safe against every other thread
 * that takes numbers from the same counter. */
uint64_t ds_next_seq(uint64_t *counter);

/* The service svc_id on chan when it is registered (handle not 0), else
 * NULL: a service with handle 0 counts as absent. */
ds_svc_t *ds_registered_svc(ds_channel_t *chan, const char *svc_id);

/*
 * Sends m on chan as request number seq, waits at most timeout seconds
 * (-1: no limit) for its reply and frees m. *reply gets the reply (buf
 * NULL when none came; the caller frees buf). The result is
 * ds_send_data_msg's.
 */
int ds_exchange(ds_channel_t *chan, ds_out_msg_t *m, uint64_t seq, int timeout, ds_msg_t *reply);

/* Sends m on chan as request number seq without waiting for anything and
 * frees m; ds_send_data_msg's result (0: sent). */
int ds_send_one_way(ds_channel_t *chan, ds_out_msg_t *m, uint64_t seq);

/* Sends m, a complete message, one way with ds_chan_send_msg and frees
 * it; ds_chan_send_msg's result (0: sent). */
int ds_chan_send_one_way(ds_channel_t *chan, ds_out_msg_t *m);

/* Hands a received message (or NULL, for work without one) to the
 * sequencer, which runs the service's seq_handler with it later; the
 * daemon owns msg from here on. */
void ds_enqueue_msg(ds_svc_t *svc, void *msg, uint32_t len);

/* Offers a received message numbered seq to the sender waiting on the
 * handler's service; frees it when nobody takes it. 1 when taken. */
int ds_offer_reply(ds_svc_t *svc, void *msg, uint32_t len, uint64_t seq);
/* The same, but a message nobody takes stays the caller's (a service that
 * serves it as a request). */
int ds_check_reply(ds_svc_t *svc, void *msg, uint32_t len, uint64_t seq);

/* A reader over a received message from its first payload byte on (the
 * handle skipped); -1 when the message is shorter than the handle. */
int ds_payload_reader(wire_reader_t *r, const void *msg, uint32_t len);

#endif
