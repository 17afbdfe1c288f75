/*
 * The client's manager channel: the local connection with its peer check,
 * the version negotiation, argument-vector commands and their replies.
 * connect_local and tgr_negotiate are also used by the signal handler, so
 * they allocate nothing and report through the signal-safe helpers.
 */
#include "tgr.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "auth_tarn.h"

// MSG_WAITALL blocks until len bytes are there, so a short count means the peer closed, an error
// or a signal cut the read off. read_exact relies on this and does not loop.
static ssize_t sockread(tgr_chan_t *chan, void *buf, size_t len)
{
    return recv(chan->sockfd, buf, len, MSG_WAITALL);
}

static ssize_t sockwrite(tgr_chan_t *chan, const void *buf, size_t len)
{
    return send(chan->sockfd, buf, len, MSG_NOSIGNAL);
}

// Reads and writes go through the channel's function pointers, so the protocol code below does not
// depend on the socket calls that tgr_chan_init installs.
ssize_t tgr_chan_read(tgr_chan_t *chan, void *buf, size_t len) { return chan->chan_read(chan, buf, len); }

ssize_t tgr_chan_write(tgr_chan_t *chan, const void *buf, size_t len) { return chan->chan_write(chan, buf, len); }

// Works on storage the caller supplies, so a channel can be set up without the heap.
void tgr_chan_init(tgr_chan_t *chan, int sock)
{
    chan->chan_read = sockread;
    chan->chan_write = sockwrite;
    chan->sockfd = sock;
    chan->seqno = 1;
}

// The caller releases the channel with free; that does not close sock.
tgr_chan_t *open_local_connection(int sock)
{
    tgr_chan_t *chan = (tgr_chan_t *)malloc(sizeof(*chan));
    if (chan == NULL)
        return NULL;
    tgr_chan_init(chan, sock);
    return chan;
}

/* Connects a new socket to 127.0.0.1:port and, unless check is 0, checks
 * that its peer runs as want_euid. The socket, or -1 with errno (EACCES for
 * another peer). */
static int connect_checked(int port, int check, uid_t want_euid, int *create_failed)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *create_failed = 1;
        return -1;
    }
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc;
    do
        rc = connect(s, (struct sockaddr *)&a, sizeof(a));
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // close may change errno, and connect_local reports the connect error from it.
        int e = errno;
        close(s);
        errno = e;
        return -1;
    }
    /* Anybody may listen on a free local port: talk only to the expected
     * owner of it. */
    if (check && socket_peer_euid(s) != want_euid) {
        close(s);
        errno = EACCES;
        return -1;
    }
    return s;
}

int connect_local(int port)
{
    // Tells the two failures apart: without a socket there is no second attempt, and the message
    // names the creation instead of the connect.
    int create_failed = 0;
    /* The manager channel belongs to the daemon, which runs as root. */
    int s = connect_checked(port, port == TGR_PORT, 0, &create_failed);
    uid_t me = geteuid();
    // The fallback port is the low 16 bits of the effective user id: both 1000 and 66536 give port
    // 1000. Users can therefore share a port, and the peer check compares the full id.
    if (s < 0 && !create_failed && me != 0)
        s = connect_checked((int)(me & 0xffff), 1, me, &create_failed);
    if (s < 0) {
        int e = errno;
        tgr_ereport(tgr_msg(create_failed ? TM_CREATE_SOCKET : TM_CONNECT), e);
        return -1;
    }
    return s;
}

// A short read sets no errno of its own, so ECONNRESET is stored for callers that report errno.
// After a failed read errno is left as it was.
static int read_exact(tgr_chan_t *chan, void *buf, size_t len)
{
    ssize_t n = tgr_chan_read(chan, buf, len);
    if (n == (ssize_t)len)
        return 0;
    if (n >= 0)
        errno = ECONNRESET;
    return -1;
}

// Sends one request and reads one answer. An ACK gives 0 and a failed transfer -1, while a NACK,
// an error message or an unknown type ends the process. It must run before the first command,
// since its answer would otherwise be taken for a command's reply.
int tgr_negotiate(tgr_chan_t *chan, uint32_t client_class)
{
    uint8_t req[TGR_HDR_SIZE + TGR_INIT_REQ_SIZE];
    tgr_writer_t w;
    tgr_writer_init(&w, req, sizeof(req));
    tgr_hdr_t h = {TGR_INIT_REQ, TGR_INIT_REQ_SIZE};
    tgr_init_req_t q = {client_class, (uint16_t)(client_class == CLIENT_CLASS_XML ? 1 : 2), 0};
    tgr_put_hdr(&w, &h);
    tgr_put_init_req(&w, &q);
    if (tgr_chan_write(chan, req, sizeof(req)) != (ssize_t)sizeof(req)) {
        tgr_ereport(tgr_msg(TM_SEND_VERSION), errno);
        return -1;
    }
    uint8_t hb[TGR_HDR_SIZE];
    if (read_exact(chan, hb, sizeof(hb)) != 0) {
        tgr_ereport(tgr_msg(TM_RECV_VERSION), errno);
        return -1;
    }
    tgr_reader_t r;
    tgr_reader_init(&r, hb, sizeof(hb));
    tgr_get_hdr(&r, &h);
    // Shared by the three answer bodies, so none of their sizes may exceed 4. The bytes are not
    // looked at, but they must be read off the stream or the next header would start inside them.
    uint8_t body[4];
    switch (h.msg_type) {
    case TGR_INIT_ACK:
        if (read_exact(chan, body, TGR_INIT_ACK_SIZE) != 0) {
            tgr_report(tgr_msg(TM_RECV_ACK));
            return -1;
        }
        return 0;
    case TGR_INIT_NACK:
        if (read_exact(chan, body, TGR_INIT_NACK_SIZE) != 0) {
            tgr_report(tgr_msg(TM_RECV_NACK));
            return -1;
        }
        tgr_report(tgr_msg(TM_VERSION_MISMATCH));
        // No break follows, so this switch depends on tgr_exit not returning; otherwise control
        // would run into the next case.
        tgr_exit(1);
    case TGR_ERROR:
        if (read_exact(chan, body, TGR_ERROR_SIZE) != 0) {
            tgr_report(tgr_msg(TM_RECV_ERROR));
            return -1;
        }
        tgr_report(tgr_msg(TM_PROTOCOL_ERROR));
        tgr_exit(1);
    default:
        tgr_report(tgr_msg(TM_UNKNOWN_TYPE));
        tgr_exit(1);
    }
}

// On failure the channel is freed but the socket stays open and remains the caller's.
tgr_chan_t *create_connection(int sock, uint32_t client_class)
{
    tgr_chan_t *chan = open_local_connection(sock);
    if (chan == NULL) {
        tgr_ereport(tgr_msg(TM_SEND_VERSION), ENOMEM);
        return NULL;
    }
    if (tgr_negotiate(chan, client_class) != 0) {
        free(chan);
        return NULL;
    }
    return chan;
}

/* Size of the argument blocks of the words, or 0 when it overflows the
 * message's 32-bit lengths. */
static uint64_t serialized_cmd_prep(int argc, char *const *argv)
{
    uint64_t total = 0;
    for (int i = 0; i < argc; i++) {
        total += strlen(argv[i]) + 1 + TGR_ARG_HDR_SIZE;
        // The sum is 64 bits wide and checked after every word, so it cannot wrap itself. The
        // margin of 64 leaves room for the 24, 16 and 8 that serialize_cmd adds in 32-bit fields.
        if (total > UINT32_MAX - 64)
            return 0;
    }
    return total;
}

/* The words as argument records (heap copies); the caller frees them. */
static tgr_cmd_arg_t *get_textblocks(int argc, char *const *argv)
{
    // At least one record is requested, because calloc of zero elements may return NULL and would
    // look like a failure when argc is 0.
    tgr_cmd_arg_t *args = (tgr_cmd_arg_t *)calloc(argc > 0 ? (size_t)argc : 1, sizeof(*args));
    if (args == NULL)
        return NULL;
    for (int i = 0; i < argc; i++) {
        args[i].arg_type = TGR_ARG_STRING;
        // The length includes the NUL, which strdup also copies, so each word goes out with its
        // terminator.
        args[i].arg_len = (uint32_t)strlen(argv[i]) + 1;
        args[i].arg_data = strdup(argv[i]);
        if (args[i].arg_data == NULL) {
            for (int j = 0; j < i; j++)
                free(args[j].arg_data);
            free(args);
            return NULL;
        }
    }
    return args;
}

// Returns the message size with *msg a heap block the caller frees, or 0 with *msg NULL.
size_t serialize_cmd(int argc, char *const *argv, uint32_t seqno, unsigned char **msg)
{
    *msg = NULL;
    uint64_t a = serialized_cmd_prep(argc, argv);
    // A size of 0 is an overflow only when there are words; with argc 0 it is the correct sum.
    if (a == 0 && argc > 0)
        return 0;
    tgr_cmd_arg_t *args = get_textblocks(argc, argv);
    if (args == NULL)
        return 0;
    // The 24 bytes are the three fixed records ahead of the arguments. With a = 40 the message has
    // 64 bytes, the header announces the 56 after it, and the two inner lengths are 48.
    size_t size = (size_t)a + 24;
    unsigned char *buf = (unsigned char *)malloc(size);
    if (buf != NULL) {
        tgr_writer_t w;
        tgr_writer_init(&w, buf, size);
        tgr_hdr_t h = {TGR_CLI_REQ, (uint32_t)a + 16};
        tgr_op_req_t o = {(uint32_t)a + 8, seqno};
        tgr_cmd_msg_t c = {(uint32_t)a + 8, (uint32_t)argc};
        tgr_put_hdr(&w, &h);
        tgr_put_op_req(&w, &o);
        tgr_put_cmd_msg(&w, &c);
        for (int i = 0; i < argc; i++) {
            tgr_arg_hdr_t ah = {args[i].arg_type, args[i].arg_len};
            tgr_put_arg_hdr(&w, &ah);
            tgr_put_bytes(&w, args[i].arg_data, args[i].arg_len);
        }
    }
    for (int i = 0; i < argc; i++)
        free(args[i].arg_data);
    free(args);
    *msg = buf;
    return buf != NULL ? size : 0;
}

// The number sent is the channel's current seqno, which is not advanced here. handle_cli_response
// expects it back and then increments it, so a command's reply has to be handled before the next
// command is sent.
void send_cli_cmd(int argc, char *const *argv, tgr_chan_t *chan)
{
    unsigned char *msg = NULL;
    size_t size = serialize_cmd(argc, argv, chan->seqno, &msg);
    if (size == 0) {
        tgr_ereport(tgr_msg(TM_UNABLE_SEND), msg == NULL ? ENOMEM : E2BIG);
        tgr_exit(1);
    }
    ssize_t n = tgr_chan_write(chan, msg, size);
    // free may change errno, so the write's error is saved first.
    int e = errno;
    free(msg);
    if (n != (ssize_t)size) {
        tgr_ereport(tgr_msg(TM_UNABLE_SEND), n < 0 ? e : EPIPE);
        tgr_exit(1);
    }
}

/* Step 1 of every reply: the header, or the end of the process. */
static void read_reply_header(tgr_chan_t *chan, tgr_hdr_t *h)
{
    uint8_t hb[TGR_HDR_SIZE];
    // Reads directly instead of through read_exact, so that a failed read is reported with its
    // errno and a closed or short one as a manager that does not respond.
    ssize_t n = tgr_chan_read(chan, hb, sizeof(hb));
    if (n < 0) {
        tgr_ereport(tgr_msg(TM_RECV_FAILED), errno);
        tgr_exit(1);
    }
    if (n != (ssize_t)sizeof(hb)) {
        tgr_ereport_text(tgr_msg(TM_RECV_FAILED), tgr_msg(TM_NOT_RESPONDING));
        tgr_exit(1);
    }
    tgr_reader_t r;
    tgr_reader_init(&r, hb, sizeof(hb));
    tgr_get_hdr(&r, h);
}

static void read_reply_payload(tgr_chan_t *chan, unsigned char *buf, uint32_t len)
{
    if (read_exact(chan, buf, len) != 0) {
        tgr_ereport(tgr_msg(TM_RECV_MSG_FAILED), errno);
        tgr_exit(1);
    }
}

// The caller frees *payload, which is NULL for an empty reply. For a type other than the two
// handled here *len is 0 as well, and whatever the header announced stays unread on the stream.
void get_response(tgr_chan_t *chan, uint32_t *type, unsigned char **payload, uint32_t *len)
{
    tgr_hdr_t h;
    read_reply_header(chan, &h);
    *type = h.msg_type;
    *payload = NULL;
    *len = 0;
    if (h.msg_type != TGR_CLI_RESP && h.msg_type != TGR_XML_RESP)
        return;
    /* The peer's length decides an allocation: bound it first. */
    if (h.payload_len > TGR_CLI_MAX_PAYLOAD) {
        tgr_report_raw(tgr_msg(TM_INVALID_RESPONSE));
        tgr_exit(1);
    }
    *len = h.payload_len;
    if (h.payload_len == 0)
        return;
    *payload = (unsigned char *)malloc(h.payload_len);
    if (*payload == NULL) {
        tgr_ereport(tgr_msg(TM_RECV_MSG_FAILED), ENOMEM);
        tgr_exit(1);
    }
    read_reply_payload(chan, *payload, h.payload_len);
}

// The order of the checks matters: r.off is past the fixed fields only once both reads succeeded,
// and just then is len - r.off the room left for the text.
uint32_t handle_cli_response(tgr_chan_t *chan, const unsigned char *payload, uint32_t len)
{
    tgr_reader_t r;
    tgr_reader_init(&r, payload, len);
    tgr_op_reply_t op;
    tgr_cli_reply_data_t d;
    /* The fixed fields must be there and the text within the payload. */
    if (tgr_get_op_reply(&r, &op) != 0 || tgr_get_cli_reply_data(&r, &d) != 0 ||
        d.text_length > len - r.off) {
        tgr_report_raw(tgr_msg(TM_INVALID_RESPONSE));
        tgr_exit(1);
    }
    if (op.rp_reqid != chan->seqno) {
        tgr_report_raw(tgr_msg(TM_INVALID_RESPONSE_ID));
        tgr_exit(1);
    }
    chan->seqno++;
    if (d.text_length > 0) {
        const unsigned char *text = payload + r.off;
        // Output stops at the first NUL or at text_length, whichever comes first: a text_length of
        // 6 over "ok", a newline, a NUL and two more bytes prints 3 bytes.
        const void *nul = memchr(text, '\0', d.text_length);
        size_t n = nul != NULL ? (size_t)((const unsigned char *)nul - text) : d.text_length;
        tgr_out(text, n);
    }
    return d.condition_code;
}

uint32_t get_cli_response(tgr_chan_t *chan)
{
    uint32_t type, len;
    unsigned char *payload;
    get_response(chan, &type, &payload, &len);
    // The length test also catches a NULL payload, whose len is 0, before it is parsed.
    if (type != TGR_CLI_RESP || len < TGR_OP_REPLY_SIZE) {
        free(payload);
        tgr_report_raw(tgr_msg(TM_INVALID_RESPONSE));
        tgr_exit(1);
    }
    uint32_t cond = handle_cli_response(chan, payload, len);
    free(payload);
    return cond;
}
