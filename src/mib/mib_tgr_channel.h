#ifndef MIB_TGR_CHANNEL_H
#define MIB_TGR_CHANNEL_H
/*
 * The manager daemon's port 5311 channel: message layouts shared by every
 * client of the daemon (the SNMP module, the command-line client), a
 * bounds-checked big-endian codec for them, and the SNMP module's XML
 * exchange.
 *
 * On the wire every integer is unsigned big-endian and messages are packed.
 * The structures below give the field order and sizes of each layout; they
 * hold host-order values and travel only through the tgr_get_* / tgr_put_*
 * codec, never by copying a structure onto the wire.
 */
#include <stddef.h>
#include <stdint.h>

#include <libxml/tree.h>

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

/* Largest payload_len the SNMP module accepts from the daemon. */
#define TGR_MAX_PAYLOAD (64u * 1024u * 1024u)
/* Bound, in seconds, on connecting, on each send and on each receive. */
#define TGR_IO_TIMEOUT_SEC 10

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
 * Big-endian codec. A cursor walks one buffer; every get/put checks that
 * the bytes are there and returns -1 (leaving the cursor where it was)
 * instead of reading or writing past the end; 0 on success.
 */
typedef struct {
    const uint8_t *buf;
    size_t len;
    size_t off;
} tgr_reader_t;

typedef struct {
    uint8_t *buf;
    size_t len;
    size_t off;
} tgr_writer_t;

void tgr_reader_init(tgr_reader_t *r, const void *buf, size_t len);
void tgr_writer_init(tgr_writer_t *w, void *buf, size_t len);
int tgr_get_u16(tgr_reader_t *r, uint16_t *v);
int tgr_get_u32(tgr_reader_t *r, uint32_t *v);
/* Points *p at the next n bytes (no copy) and skips them. */
int tgr_get_bytes(tgr_reader_t *r, const uint8_t **p, size_t n);
int tgr_put_u16(tgr_writer_t *w, uint16_t v);
int tgr_put_u32(tgr_writer_t *w, uint32_t v);
int tgr_put_bytes(tgr_writer_t *w, const void *p, size_t n);

/* Layout codecs: one call per fixed layout, same contract as above. */
int tgr_get_hdr(tgr_reader_t *r, tgr_hdr_t *h);
int tgr_put_hdr(tgr_writer_t *w, const tgr_hdr_t *h);
int tgr_put_init_req(tgr_writer_t *w, const tgr_init_req_t *q);
int tgr_get_op_reply(tgr_reader_t *r, tgr_op_reply_t *o);
int tgr_put_op_req(tgr_writer_t *w, const tgr_op_req_t *o);
int tgr_put_cmd_msg(tgr_writer_t *w, const tgr_cmd_msg_t *c);
int tgr_put_arg_hdr(tgr_writer_t *w, const tgr_arg_hdr_t *a);
int tgr_get_cli_reply_data(tgr_reader_t *r, tgr_cli_reply_data_t *d);

/*
 * The SNMP module's XML exchange: opens a new connection to the daemon,
 * negotiates as CLIENT_CLASS_XML 1.0, sends the request document as one
 * TGR_XML_REQ, reads one TGR_XML_RESP and closes the connection.
 * Returns the parsed reply document, which the caller frees with
 * xmlFreeDoc, or NULL when any step failed or the reply did not parse.
 * The request document is never changed or freed; it stays the caller's.
 * Failures of the connection and the negotiation are logged at error
 * priority; later failures are traced only. Any thread may call it; each
 * call uses its own connection. Connect, every send and every receive are
 * bounded by TGR_IO_TIMEOUT_SEC.
 */
xmlDocPtr send_xml_to_tgr(xmlDocPtr request);

/*
 * Channel steps behind send_xml_to_tgr, visible for its tests.
 *
 * open_tgr_connection: a connected socket whose negotiation as an XML client
 * was accepted, or -1 after logging the cause. close_tgr_connection closes it.
 */
int open_tgr_connection(void);
void close_tgr_connection(int sock);

/*
 * tgr_create_pkt_buf: a new TGR_XML_REQ packet of n + 16 bytes holding the
 * n bytes of text (no NUL added) with request id 1, stored in *pkt_buf; the
 * caller frees it with free(). Returns n + 16, or -1 with *pkt_buf NULL
 * when n is negative or too large, or memory runs out.
 */
int tgr_create_pkt_buf(unsigned char **pkt_buf, const unsigned char *xml, int n);

#endif
