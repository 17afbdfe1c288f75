#ifndef DS_AGENT_H
#define DS_AGENT_H
/*
 * The request rule of the agent services: a request to a guest's agent
 * service opens with the agent header (msg_num, msg_type, msg_info) and is
 * answered by a reply with the same msg_num and msg_type 0x8000.
 *   DS_EIO      the service is absent or not registered, or no reply came
 *   DS_EBADMSG  a reply came with another msg_num or msg_type (it is freed)
 *   0           the reply, for the caller to read and free
 * DS_EINVAL for invalid arguments is each service's own check, made before
 * ds_agent_begin. Linked into every plug-in, hidden.
 */
#include <stddef.h>
#include <stdint.h>

#include "ds_msg.h"
#include "tgrd.h"

/* A request being built; body is the writer at the first byte after the
 * agent header, over body_len zero bytes. */
typedef struct ds_agent_req {
    ds_channel_t *chan;
    uint64_t msg_num;
    ds_out_msg_t msg;
} ds_agent_req_t;

/* A reply that answers its request. data reads what follows the agent
 * header; send_rc is ds_send_data_msg's own result, for the services that
 * pass it on. */
typedef struct ds_agent_reply {
    void *buf;
    uint32_t len;
    uint32_t msg_info;
    wire_reader_t data;
    int send_rc;
} ds_agent_reply_t;

/* Looks svc_id up on the domain's channel and builds the request with the
 * next number of *counter. 0 with req->msg.w at the body (body_len bytes),
 * or DS_EIO (nothing allocated) for an absent or unregistered service. */
int ds_agent_begin(ds_agent_req_t *req, tarn_t *tarnp, const char *svc_id, uint64_t *counter,
                   uint32_t msg_type, uint32_t msg_info, size_t body_len);

/* Sends the request, waits at most timeout seconds, frees the request and
 * judges the reply by the rule above. On 0 the caller frees the reply with
 * ds_agent_reply_free; on any other result there is nothing to free. */
int ds_agent_finish(ds_agent_req_t *req, int timeout, ds_agent_reply_t *reply);

void ds_agent_reply_free(ds_agent_reply_t *reply);

/* The agent header of a received message (from the handle on); r is left
 * at the first byte after it. -1 when the message does not hold it. */
int ds_agent_header(wire_reader_t *r, const void *msg, uint32_t len, tgra_message_header_t *h);

/* The data handler of an agent service: a message too short for the
 * handle and the agent header is freed; the others are offered to the
 * waiting sender by msg_num and freed when nobody takes them. */
void ds_agent_offer(ds_svc_t *svc, void *msg, uint32_t len);

#endif
