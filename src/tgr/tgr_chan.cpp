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

// Connects to the manager on the loopback address, agrees on a version and exchanges commands for
// replies. Traffic goes through the chan_read and chan_write pointers of a tgr_chan_t, which
// tgr_chan_init points at the plain socket calls. A client gets a socket from connect_local, lets
// create_connection wrap it and negotiate, and then alternates send_cli_cmd with get_cli_response.
// The channel's seqno ties these two together: it goes out in the request, must come back in the
// reply, and advances only once a reply is accepted. Connection and negotiation I/O errors are
// returned to the caller, while a failed command or a malformed reply ends the process.
static ssize_t sockread(tgr_chan_t *chan, void *buf, size_t len)
{
    // MSG_WAITALL makes recv wait for all len bytes, so a short count means the peer closed or the
    // wait was cut off. The callers rely on this and do not loop.
    return recv(chan->sockfd, buf, len, MSG_WAITALL);
}

static ssize_t sockwrite(tgr_chan_t *chan, const void *buf, size_t len)
{
    // With MSG_NOSIGNAL a closed peer gives EPIPE, which the callers report, instead of a SIGPIPE
    // that would kill the process.
    return send(chan->sockfd, buf, len, MSG_NOSIGNAL);
}

ssize_t tgr_chan_read(tgr_chan_t *chan, void *buf, size_t len) { return chan->chan_read(chan, buf, len); }

ssize_t tgr_chan_write(tgr_chan_t *chan, const void *buf, size_t len) { return chan->chan_write(chan, buf, len); }

void tgr_chan_init(tgr_chan_t *chan, int sock)
{
    chan->chan_read = sockread;
    chan->chan_write = sockwrite;
    chan->sockfd = sock;
    // The signal handler's cancel request is serialized in advance with sequence number 1, so a
    // fresh channel has to start at 1 for its reply to be accepted.
    chan->seqno = 1;
}

// The channel is a heap object that the caller frees. Freeing it does not close the socket.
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
        // create_failed tells connect_local that no socket could be made at all, so that it skips
        // the second attempt and picks the matching message.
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
        // close may change errno, and the caller needs the error of connect.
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

// Tries the given port first, and for a non-root user then a port derived from the effective uid,
// where the peer must run as that same user. Returns the socket, or -1 after reporting the error
// of the last attempt. The root check on the first attempt applies to TGR_PORT only.
int connect_local(int port)
{
    int create_failed = 0;
    /* The manager channel belongs to the daemon, which runs as root. */
    int s = connect_checked(port, port == TGR_PORT, 0, &create_failed);
    uid_t me = geteuid();
    // The port is the low 16 bits of the uid: uid 1000 gives port 1000, and uid 70000 gives 70000
    // - 65536 = 4464.
    if (s < 0 && !create_failed && me != 0)
        s = connect_checked((int)(me & 0xffff), 1, me, &create_failed);
    if (s < 0) {
        int e = errno;
        tgr_ereport(tgr_msg(create_failed ? TM_CREATE_SOCKET : TM_CONNECT), e);
        return -1;
    }
    return s;
}

static int read_exact(tgr_chan_t *chan, void *buf, size_t len)
{
    ssize_t n = tgr_chan_read(chan, buf, len);
    if (n == (ssize_t)len)
        return 0;
    // A short read leaves errno unset, so it is given a value here that callers can report.
    if (n >= 0)
        errno = ECONNRESET;
    return -1;
}

static ssize_t nego_send(void *ctx, const void *buf, size_t len)
{
    return tgr_chan_write(static_cast<tgr_chan_t *>(ctx), buf, len);
}

static ssize_t nego_recv(void *ctx, void *buf, size_t len)
{
    return tgr_chan_read(static_cast<tgr_chan_t *>(ctx), buf, len);
}

// Returns 0 when the versions agree and -1 after an I/O failure. A refusal, a protocol error or an
// unknown message type does not return but exits with status 1.
int tgr_negotiate(tgr_chan_t *chan, uint32_t client_class)
{
    // XML clients ask for major version 1 and the other classes for 2, with minor version 0 in
    // both cases.
    uint16_t major = (uint16_t)(client_class == CLIENT_CLASS_XML ? 1 : 2);
    tgr_nego_t n;
    if (tgr_negotiate_io(nego_send, nego_recv, chan, client_class, major, 0, &n) == 0)
        return 0;
    switch (n.outcome) {
    case TGR_NEGO_IO_FAILED:
        if (n.step == TGR_NEGO_STEP_SEND) {
            tgr_ereport(tgr_msg(TM_SEND_VERSION), n.err);
        } else if (n.step == TGR_NEGO_STEP_RECV_HDR) {
            /* A peer that closed early is a reset connection. */
            tgr_ereport(tgr_msg(TM_RECV_VERSION), n.got >= 0 ? ECONNRESET : n.err);
        } else {
            // The header had arrived but its body had not, so the message type already read
            // decides which text is shown.
            tgr_report(tgr_msg(n.msg_type == TGR_INIT_ACK    ? TM_RECV_ACK
                               : n.msg_type == TGR_INIT_NACK ? TM_RECV_NACK
                                                             : TM_RECV_ERROR));
        }
        return -1;
    case TGR_NEGO_NACK:
        tgr_report(tgr_msg(TM_VERSION_MISMATCH));
        break;
    case TGR_NEGO_ERROR:
        tgr_report(tgr_msg(TM_PROTOCOL_ERROR));
        break;
    default:
        tgr_report(tgr_msg(TM_UNKNOWN_TYPE));
        break;
    }
    tgr_exit(1);
}

// On failure only the channel is freed; the socket stays open and remains the caller's.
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
        // Each word takes its argument header, its characters and the terminating zero, the same
        // length that get_textblocks stores in arg_len.
        total += strlen(argv[i]) + 1 + TGR_ARG_HDR_SIZE;
        // Checked after each word. The margin of 64 leaves room for the 24 bytes that
        // serialize_cmd adds, so its casts to 32 bits lose nothing.
        if (total > UINT32_MAX - 64)
            return 0;
    }
    return total;
}

/* The words as argument records (heap copies); the caller frees them. */
static tgr_cmd_arg_t *get_textblocks(int argc, char *const *argv)
{
    // At least one element is requested, because calloc may return NULL for zero elements and that
    // would look like a lack of memory.
    tgr_cmd_arg_t *args = (tgr_cmd_arg_t *)calloc(argc > 0 ? (size_t)argc : 1, sizeof(*args));
    if (args == NULL)
        return NULL;
    for (int i = 0; i < argc; i++) {
        args[i].arg_type = TGR_ARG_STRING;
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

// Builds the whole request in one heap buffer, which the caller frees through *msg. Returns its
// size, or 0 with *msg NULL on failure.
size_t serialize_cmd(int argc, char *const *argv, uint32_t seqno, unsigned char **msg)
{
    *msg = NULL;
    uint64_t a = serialized_cmd_prep(argc, argv);
    // A sum of 0 is an overflow only if there are words; with argc 0 it is the true size.
    if (a == 0 && argc > 0)
        return 0;
    tgr_cmd_arg_t *args = get_textblocks(argc, argv);
    if (args == NULL)
        return 0;
    // Three 8-byte records precede the arguments, and each length counts only what follows its own
    // place. With a = 100 the buffer has 124 bytes, the header says 116, and the request and
    // command records say 108 each.
    size_t size = (size_t)a + 24;
    unsigned char *buf = (unsigned char *)malloc(size);
    if (buf != NULL) {
        wire_writer_t w;
        wire_writer_init(&w, buf, size);
        tgr_hdr_t h = {TGR_CLI_REQ, (uint32_t)a + 16};
        tgr_op_req_t o = {(uint32_t)a + 8, seqno};
        tgr_cmd_msg_t c = {(uint32_t)a + 8, (uint32_t)argc};
        tgr_put_hdr(&w, &h);
        tgr_put_op_req(&w, &o);
        tgr_put_cmd_msg(&w, &c);
        for (int i = 0; i < argc; i++) {
            tgr_arg_hdr_t ah = {args[i].arg_type, args[i].arg_len};
            tgr_put_arg_hdr(&w, &ah);
            wire_put_bytes(&w, args[i].arg_data, args[i].arg_len);
        }
    }
    for (int i = 0; i < argc; i++)
        free(args[i].arg_data);
    free(args);
    *msg = buf;
    return buf != NULL ? size : 0;
}

// Sends one command under the channel's current seqno without advancing it; handle_cli_response
// does that. It returns only if the whole message was written.
void send_cli_cmd(int argc, char *const *argv, tgr_chan_t *chan)
{
    unsigned char *msg = NULL;
    size_t size = serialize_cmd(argc, argv, chan->seqno, &msg);
    if (size == 0) {
        tgr_ereport(tgr_msg(TM_UNABLE_SEND), msg == NULL ? ENOMEM : E2BIG);
        tgr_exit(1);
    }
    ssize_t n = tgr_chan_write(chan, msg, size);
    // Saved before free, which may change errno.
    int e = errno;
    free(msg);
    if (n != (ssize_t)size) {
        tgr_ereport(tgr_msg(TM_UNABLE_SEND), n < 0 ? e : EPIPE);
        tgr_exit(1);
    }
}

void tgr_read_reply_header(tgr_chan_t *chan, tgr_hdr_t *h)
{
    uint8_t hb[TGR_HDR_SIZE];
    ssize_t n = tgr_chan_read(chan, hb, sizeof(hb));
    if (n < 0) {
        tgr_ereport(tgr_msg(TM_RECV_FAILED), errno);
        tgr_exit(1);
    }
    // A short header means the peer closed the connection, which sets no errno, so a fixed text is
    // reported instead.
    if (n != (ssize_t)sizeof(hb)) {
        tgr_ereport_text(tgr_msg(TM_RECV_FAILED), tgr_msg(TM_NOT_RESPONDING));
        tgr_exit(1);
    }
    wire_reader_t r;
    wire_reader_init(&r, hb, sizeof(hb));
    tgr_get_hdr(&r, h);
}

static void read_reply_payload(tgr_chan_t *chan, unsigned char *buf, uint32_t len)
{
    if (read_exact(chan, buf, len) != 0) {
        tgr_ereport(tgr_msg(TM_RECV_MSG_FAILED), errno);
        tgr_exit(1);
    }
}

// Reads one reply. For a type other than the CLI and XML replies, or for an empty one, *payload is
// NULL and *len is 0, and the caller judges *type. Otherwise the caller frees *payload.
void get_response(tgr_chan_t *chan, uint32_t *type, unsigned char **payload, uint32_t *len)
{
    tgr_hdr_t h;
    tgr_read_reply_header(chan, &h);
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

// Prints the reply's text and returns its condition code. The signal handler calls it too, with a
// static buffer, so it must not free the payload.
uint32_t handle_cli_response(tgr_chan_t *chan, const unsigned char *payload, uint32_t len)
{
    wire_reader_t r;
    wire_reader_init(&r, payload, len);
    tgr_cli_reply_t rep;
    if (tgr_get_cli_reply(&r, &rep) != 0) {
        tgr_report_raw(tgr_msg(TM_INVALID_RESPONSE));
        tgr_exit(1);
    }
    // A reply to another request is refused before its text is printed or seqno moves on.
    if (rep.op.rp_reqid != chan->seqno) {
        tgr_report_raw(tgr_msg(TM_INVALID_RESPONSE_ID));
        tgr_exit(1);
    }
    chan->seqno++;
    if (rep.data.text_length > 0)
        tgr_out(rep.text, rep.text_len);
    return rep.data.condition_code;
}

uint32_t get_cli_response(tgr_chan_t *chan)
{
    uint32_t type, len;
    unsigned char *payload;
    get_response(chan, &type, &payload, &len);
    // get_response also lets XML replies and unknown types through, so the type is checked here,
    // along with the minimum length of a reply.
    if (type != TGR_CLI_RESP || len < TGR_OP_REPLY_SIZE) {
        free(payload);
        tgr_report_raw(tgr_msg(TM_INVALID_RESPONSE));
        tgr_exit(1);
    }
    uint32_t cond = handle_cli_response(chan, payload, len);
    free(payload);
    return cond;
}
