#ifndef TARN_UTIL_TGR_PROTO_H
#define TARN_UTIL_TGR_PROTO_H
/*
 * The manager daemon's port 5311 channel: the message layouts every client
 * of the daemon shares (the SNMP module, the command-line client; the
 * observability socket uses the same framing under its own names), their
 * codec on the checked cursor, and the version negotiation.
 *
 * On the wire every integer is unsigned big-endian and messages are packed.
 * The structures below give the field order and sizes of each layout; they
 * hold host-order values and travel only through the tgr_get_* / tgr_put_*
 * codec, never by copying a structure onto the wire.
 */
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "wire.h"

/* The daemon's local port. */
#define TGR_PORT 5311

/* Message types (tgr_hdr_t.msg_type). */
#define TGR_INIT_REQ  0
#define TGR_INIT_ACK  1
#define TGR_INIT_NACK 2
#define TGR_ERROR     3
#define TGR_CLI_REQ   4
#define TGR_CLI_RESP  5
#define TGR_XML_REQ   6
#define TGR_XML_RESP  7

/* Client classes (tgr_init_req_t.client_class) and the version each speaks. */
#define CLIENT_CLASS_CLI    1 /* argument-vector commands, version 2.0 */
#define CLIENT_CLASS_XML    2 /* XML requests, version 1.0 */
#define CLIENT_CLASS_CLI_RO 3 /* read-only commands; never sent here */

/* Argument block types of a command message. */
#define TGR_ARG_STRING 1
#define TGR_ARG_INT    2

/* Largest payload_len a client of the daemon accepts. */
#define TGR_MAX_PAYLOAD (64u * 1024u * 1024u)

/* Header of every message: 8 bytes. payload_len counts the bytes after it. */
typedef struct {
    uint32_t msg_type;
    uint32_t payload_len;
} tgr_hdr_t;

/* TGR_INIT_REQ body: 8 bytes. */
typedef struct {
    uint32_t client_class;
    uint16_t major_vers;
    uint16_t minor_vers; /* always 0 */
} tgr_init_req_t;

/* TGR_INIT_ACK body: 2 bytes. Answer bodies have fixed sizes; a receiver
 * reads exactly that many bytes and does not consult payload_len. */
typedef struct {
    uint16_t minor_vers;
} tgr_init_ack_t;

/* TGR_INIT_NACK body: 2 bytes. */
typedef struct {
    uint16_t major_vers;
} tgr_init_nack_t;

/* TGR_ERROR body: 4 bytes. */
typedef struct {
    uint32_t error_code;
} tgr_error_t;

/* Operation header of TGR_CLI_REQ and TGR_XML_REQ: 8 bytes. For an XML
 * request rq_len is the text length and rq_id 1; for a command rq_len is
 * the command body's size from tgr_cmd_msg_t.len on and rq_id the
 * connection's sequence number. */
typedef struct {
    uint32_t rq_len;
    uint32_t rq_id;
} tgr_op_req_t;

/* Operation header of TGR_CLI_RESP and TGR_XML_RESP: 8 bytes. */
typedef struct {
    uint32_t rp_len;
    uint32_t rp_reqid;
} tgr_op_reply_t;

/* Command body after tgr_op_req_t: 8 bytes, then argc argument blocks. */
typedef struct {
    uint32_t len; /* same value as rq_len */
    uint32_t argc;
} tgr_cmd_msg_t;

/* Head of one argument block: 8 bytes. A TGR_ARG_STRING block follows it
 * with arg_len bytes (the string and its NUL); a TGR_ARG_INT block carries
 * the integer in arg_len and nothing after. */
typedef struct {
    uint32_t arg_type;
    uint32_t arg_len;
} tgr_arg_hdr_t;

/* Command reply after tgr_op_reply_t: 12 bytes, then text_length bytes. */
typedef struct {
    uint32_t length;
    uint32_t condition_code;
    uint32_t text_length;
} tgr_cli_reply_data_t;

/* Wire sizes of the layouts above. */
#define TGR_HDR_SIZE           8
#define TGR_INIT_REQ_SIZE      8
#define TGR_INIT_ACK_SIZE      2
#define TGR_INIT_NACK_SIZE     2
#define TGR_ERROR_SIZE         4
#define TGR_OP_REQ_SIZE        8
#define TGR_OP_REPLY_SIZE      8
#define TGR_CMD_MSG_SIZE       8
#define TGR_ARG_HDR_SIZE       8
#define TGR_CLI_REPLY_DATA_SIZE 12

static_assert(sizeof(tgr_hdr_t) == TGR_HDR_SIZE, "tgr_hdr_t layout");
static_assert(sizeof(tgr_init_req_t) == TGR_INIT_REQ_SIZE, "tgr_init_req_t layout");
static_assert(sizeof(tgr_init_ack_t) == TGR_INIT_ACK_SIZE, "tgr_init_ack_t layout");
static_assert(sizeof(tgr_init_nack_t) == TGR_INIT_NACK_SIZE, "tgr_init_nack_t layout");
static_assert(sizeof(tgr_error_t) == TGR_ERROR_SIZE, "tgr_error_t layout");
static_assert(sizeof(tgr_op_req_t) == TGR_OP_REQ_SIZE, "tgr_op_req_t layout");
static_assert(sizeof(tgr_op_reply_t) == TGR_OP_REPLY_SIZE, "tgr_op_reply_t layout");
static_assert(sizeof(tgr_cmd_msg_t) == TGR_CMD_MSG_SIZE, "tgr_cmd_msg_t layout");
static_assert(sizeof(tgr_arg_hdr_t) == TGR_ARG_HDR_SIZE, "tgr_arg_hdr_t layout");
static_assert(sizeof(tgr_cli_reply_data_t) == TGR_CLI_REPLY_DATA_SIZE, "tgr_cli_reply_data_t layout");

/*
 * Layout codecs: one call per fixed layout. A layout is read or written
 * whole or not at all; -1 leaves the cursor where it was.
 */
int tgr_get_hdr(wire_reader_t *r, tgr_hdr_t *h);
int tgr_put_hdr(wire_writer_t *w, const tgr_hdr_t *h);
int tgr_put_init_req(wire_writer_t *w, const tgr_init_req_t *q);
int tgr_get_op_reply(wire_reader_t *r, tgr_op_reply_t *o);
int tgr_put_op_req(wire_writer_t *w, const tgr_op_req_t *o);
int tgr_put_cmd_msg(wire_writer_t *w, const tgr_cmd_msg_t *c);
int tgr_put_arg_hdr(wire_writer_t *w, const tgr_arg_hdr_t *a);
int tgr_get_cli_reply_data(wire_reader_t *r, tgr_cli_reply_data_t *d);

/* A whole command reply payload: the operation header, the fixed fields and
 * the text_length bytes of text, which must lie within the payload. text
 * points into the payload; text_len is the text's length up to its first
 * NUL, or text_length when it holds none. */
typedef struct {
    tgr_op_reply_t op;
    tgr_cli_reply_data_t data;
    const char *text;
    size_t text_len;
} tgr_cli_reply_t;
int tgr_get_cli_reply(wire_reader_t *r, tgr_cli_reply_t *rep);

/*
 * The version negotiation, over the caller's own send and receive
 * functions: a send returns the bytes it sent, a receive waits for all len
 * bytes and returns fewer only when the peer closed or failed; both return
 * -1 with errno on failure.
 *
 * Sends TGR_INIT_REQ with client_class, major and minor, reads the answer's
 * header and, for the three answers the protocol defines, their fixed-size
 * body (payload_len is not consulted). Allocates nothing and keeps no
 * state, so a signal handler may call it. The outcome goes to *res; each
 * caller words its own reports and decides whether to end or return.
 */
typedef enum {
    TGR_NEGO_ACK,      /* accepted */
    TGR_NEGO_NACK,     /* the version was refused */
    TGR_NEGO_ERROR,    /* the daemon answered with a protocol error */
    TGR_NEGO_UNKNOWN,  /* an answer of another type (its body is not read) */
    TGR_NEGO_IO_FAILED /* a send or receive failed at res->step */
} tgr_nego_outcome_t;

typedef enum {
    TGR_NEGO_STEP_SEND,     /* sending the request */
    TGR_NEGO_STEP_RECV_HDR, /* receiving the answer's header */
    TGR_NEGO_STEP_RECV_BODY /* receiving the body of answer res->msg_type */
} tgr_nego_step_t;

typedef struct {
    tgr_nego_outcome_t outcome;
    tgr_nego_step_t step; /* with TGR_NEGO_IO_FAILED */
    uint32_t msg_type;    /* the answer's type, once its header arrived */
    ssize_t got;          /* what the failed call returned: -1 or a short count */
    int err;              /* errno right after the failed call */
    uint16_t vers;        /* ACK: the daemon's minor_vers; NACK: its major_vers */
    uint32_t error_code;  /* ERROR: its error_code */
} tgr_nego_t;

typedef ssize_t (*tgr_send_fn)(void *ctx, const void *buf, size_t len);
typedef ssize_t (*tgr_recv_fn)(void *ctx, void *buf, size_t len);

/* 0 when the daemon acknowledged, else -1; *res says what happened. */
int tgr_negotiate_io(tgr_send_fn send_fn, tgr_recv_fn recv_fn, void *ctx, uint32_t client_class,
                     uint16_t major, uint16_t minor, tgr_nego_t *res);

#endif
