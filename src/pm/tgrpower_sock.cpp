// tgrpower's side of the observability socket: connect, negotiation, one
// request and one reply per report.
#include <errno.h>
#include <libintl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "priv.h"
#include "tgr_proto.h"
#include "tgrpower.h"
#include "util.h"

// Replies are small texts; a larger announced payload is not believed.
static const uint32_t om_max_reply_payload = 4u << 20;

// The observability socket speaks the manager channel's framing and
// negotiation: its layouts are read and written with that codec.
static_assert(OM_INIT_REQ == TGR_INIT_REQ && OM_INIT_ACK == TGR_INIT_ACK &&
                  OM_INIT_NACK == TGR_INIT_NACK && OM_ERROR == TGR_ERROR,
              "negotiation message types");
static_assert(OM_CLI_REQ == TGR_CLI_REQ && OM_CLI_RESP == TGR_CLI_RESP, "command message types");
// The codec reads fixed byte counts while the length checks use sizeof on the structures, so the
// two must agree.
static_assert(sizeof(om_op_reply_t) == TGR_OP_REPLY_SIZE &&
                  sizeof(om_cli_reply_data_t) == TGR_CLI_REPLY_DATA_SIZE,
              "reply layouts");

// "<text>: <system error>" to standard error.
static void report_errno(const char *text, int err)
{
    fprintf(stderr, "%s: %s\n", gettext(text), strerror(err));
}

// The reason of a failed read: the system error, or the server gone when
// the stream ended early.
static void report_read(const char *text, ssize_t got, int err)
{
    if (got < 0)
        report_errno(text, err);
    else
        fprintf(stderr, "%s: %s\n", gettext(text), gettext("tgrpower server not responding"));
}

static void report_line(const char *text)
{
    fprintf(stderr, "%s\n", gettext(text));
}

// MSG_WAITALL blocks until len bytes are there, so a shorter count means that the stream ended or
// the read was interrupted. Callers compare the result with the length they asked for.
ssize_t tgrpwr_sock_read(om_sock_desc_t *conn, void *buf, size_t len)
{
    return recv(conn->sockfd, buf, len, MSG_WAITALL);
}

ssize_t tgrpwr_sock_write(om_sock_desc_t *conn, const void *buf, size_t len)
{
    // A server that went away is a send failure, not a silent SIGPIPE death.
    return send(conn->sockfd, buf, len, MSG_NOSIGNAL);
}

int tgrpwr_connect_local(void)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        report_errno("Failed to create socket between the tgrpower client and server", errno);
        return -1;
    }
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // sizeof counts the closing NUL, so the copy below is a complete string.
    static_assert(sizeof(OM_SERVER_SOCKET) <= sizeof(addr.sun_path), "socket path fits");
    memcpy(addr.sun_path, OM_SERVER_SOCKET, sizeof(OM_SERVER_SOCKET));

    // The file-search override is effective only from here to the end of the connect, which may
    // need it to reach the socket's path.
    if (priv_set(PRIV_ON, PRIV_EFFECTIVE, PRIV_FILE_DAC_SEARCH, NULL) != 0) {
        report_line("User authorization failed");
        close(fd);
        return -1;
    }
    int rc = connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
    // Saved at once, because the priv_set below may change errno before the failure is reported.
    int connect_errno = errno;
    // Taken out of the permitted set, not just the effective one, so the process cannot raise it
    // again: a second connect would fail at the PRIV_ON above. This is done before rc is looked
    // at, so a failed connect gives the privilege up too.
    if (priv_set(PRIV_OFF, PRIV_PERMITTED, PRIV_FILE_DAC_SEARCH, NULL) != 0) {
        report_line("User authorization failed");
        close(fd);
        return -1;
    }
    if (rc != 0) {
        report_errno("Failed to connect to the tgrpower server", connect_errno);
        close(fd);
        return -1;
    }
    return fd;
}

// Adapters for tgr_negotiate_io, which hands back as ctx the connection it was given.
static ssize_t nego_send(void *ctx, const void *buf, size_t len)
{
    return tgrpwr_sock_write(static_cast<om_sock_desc_t *>(ctx), buf, len);
}

static ssize_t nego_recv(void *ctx, void *buf, size_t len)
{
    return tgrpwr_sock_read(static_cast<om_sock_desc_t *>(ctx), buf, len);
}

// The report of an answer body that did not arrive whole.
static const char *body_failure_text(uint32_t msg_type)
{
    switch (msg_type) {
    case OM_INIT_ACK:
        return "Failed to receive initialization response from the tgrpower server.";
    case OM_INIT_NACK:
        return "Did not receive the failed initialization response from the tgrpower server.";
    default:
        return "Failed to receive the error response from the tgrpower server.";
    }
}

// Wraps a connected socket and agrees on the version before any command is sent. The caller owns
// the returned descriptor. A transport failure returns NULL and leaves sockfd open for the caller;
// an answer that refuses or makes no sense ends the process.
om_sock_desc_t *tgrpwr_create_connection(int sockfd, uint32_t client_class)
{
    om_sock_desc_t *conn =
        static_cast<om_sock_desc_t *>(xcalloc(1, sizeof(om_sock_desc_t), __LINE__, __FILE__));
    conn->sockfd = sockfd;
    // The first request carries id 1; tgrpwr_get_response advances the number after each matching
    // reply.
    conn->seqno = 1;

    tgr_nego_t n;
    if (tgr_negotiate_io(nego_send, nego_recv, conn, client_class, OM_MAJOR_VERS, OM_MINOR_VERS,
                         &n) == 0)
        return conn;
    switch (n.outcome) {
    case TGR_NEGO_IO_FAILED:
        if (n.step == TGR_NEGO_STEP_SEND)
            report_errno("Failed to send version negotiation to the tgrpower server", n.err);
        else if (n.step == TGR_NEGO_STEP_RECV_HDR)
            report_read("Failed to receive version negotiation response from the tgrpower server",
                        n.got, n.err);
        else
            report_read(body_failure_text(n.msg_type), n.got, n.err);
        free(conn);
        return NULL;
    case TGR_NEGO_NACK:
        report_line("Version mismatch betweenthe tgrpower client and server.");
        break;
    case TGR_NEGO_ERROR:
        report_line("tgrpower message Protocol error.");
        break;
    default:
        report_line("Unknown response msg type from the tgrpower server.");
        break;
    }
    // Reached by the three answers that did arrive but do not allow a session, after their message
    // was printed.
    exit(1);
}

// Lists the command's arguments in the order they are sent: flags, hours, minutes, number of
// domains, then the names, so two domains give 6 entries. The names are borrowed from opts, which
// must outlive the array; the array itself is the caller's to free.
int tgrpwr_serialized_cmd_prep(const om_cmd_opts_t *opts, om_cmd_arg_t **args)
{
    int argc = int(opts->num_domains) + 4;
    om_cmd_arg_t *a =
        static_cast<om_cmd_arg_t *>(xcalloc(argc, sizeof(om_cmd_arg_t), __LINE__, __FILE__));
    const uint32_t ints[4] = {opts->flags, opts->hours, opts->minutes, opts->num_domains};
    for (int i = 0; i < 4; i++)
        a[i] = {4, ints[i], NULL};
    // The length includes the NUL, so "abc" is announced as 4 bytes.
    for (uint32_t i = 0; i < opts->num_domains; i++)
        a[4 + i] = {int32_t(strlen(opts->domains[i]) + 1), 0, opts->domains[i]};
    *args = a;
    return argc;
}

// Lays out header, operation request, command header and argument blocks in one heap buffer, which
// the caller frees. The sizes are added up first because the buffer is allocated once and does not
// grow.
size_t tgrpwr_serialize_cmd(const om_cmd_arg_t *args, int argc, uint32_t rq_id,
                            unsigned char **msg)
{
    size_t blocks = 0;
    // An integer takes 8 bytes, a string 4 plus its length with the NUL. The four integers and one
    // domain "abc" give 4 * 8 + 8 = 40 bytes of blocks.
    for (int i = 0; i < argc; i++)
        blocks += 4 + (args[i].arg_str != NULL ? size_t(args[i].arg_len) : 4);
    const size_t fixed = sizeof(om_hdr_t) + sizeof(om_op_req_t) + sizeof(om_cmd_msg_t);
    size_t total = fixed + blocks;
    unsigned char *m = static_cast<unsigned char *>(xmalloc(int(total), __LINE__, __FILE__));
    uint32_t cmd_len = uint32_t(sizeof(om_cmd_msg_t) + blocks);
    wire_writer_t w;
    wire_writer_init(&w, m, total);
    // The lengths nest: the header counts everything after itself, while cmd_len leaves out the
    // operation request too and is repeated in both inner headers.
    tgr_hdr_t h = {OM_CLI_REQ, uint32_t(sizeof(om_op_req_t)) + cmd_len};
    tgr_op_req_t o = {cmd_len, rq_id};
    tgr_cmd_msg_t c = {cmd_len, uint32_t(argc)};
    tgr_put_hdr(&w, &h);
    tgr_put_op_req(&w, &o);
    tgr_put_cmd_msg(&w, &c);
    // An argument block: its length, then the integer or the string with
    // its NUL.
    for (int i = 0; i < argc; i++) {
        wire_put_u32(&w, uint32_t(args[i].arg_len));
        if (args[i].arg_str == NULL)
            wire_put_u32(&w, args[i].arg_int);
        else
            wire_put_bytes(&w, args[i].arg_str, size_t(args[i].arg_len));
    }
    *msg = m;
    return total;
}

// Sends one request under the connection's current number; its reply has to be read with
// tgrpwr_get_response before the next one, or both would carry the same id. argc can only shorten
// the argument list, never extend it.
void tgrpwr_send_cli_cmd(int argc, om_sock_desc_t *conn, const om_cmd_opts_t *opts)
{
    om_cmd_arg_t *args = NULL;
    int n = tgrpwr_serialized_cmd_prep(opts, &args);
    if (argc < n)
        n = argc;
    unsigned char *msg = NULL;
    size_t len = tgrpwr_serialize_cmd(args, n, uint32_t(conn->seqno), &msg);
    free(args);
    ssize_t sent = tgrpwr_sock_write(conn, msg, len);
    // Kept before free, which may change errno.
    int err = errno;
    free(msg);
    if (sent != ssize_t(len)) {
        // A partial send sets no errno, so it is reported as a broken pipe.
        report_errno("Unable to send message to the tgrpower server", sent < 0 ? err : EPIPE);
        exit(1);
    }
}

static void invalid_response(void)
{
    fprintf(stderr, "%s", gettext("Invalid response from the tgrpower server.\n"));
    exit(1);
}

// Reads one reply, header first and then the payload it announces, and returns the payload for the
// caller to free. Every failure ends the process, so a return means a whole reply to the current
// request.
unsigned char *tgrpwr_get_response(om_sock_desc_t *conn, uint32_t *len)
{
    unsigned char hb[sizeof(om_hdr_t)];
    ssize_t got = tgrpwr_sock_read(conn, hb, sizeof hb);
    if (got != ssize_t(sizeof hb)) {
        report_read("Receive failed", got, errno);
        exit(1);
    }
    wire_reader_t r;
    wire_reader_init(&r, hb, sizeof hb);
    tgr_hdr_t h;
    tgr_get_hdr(&r, &h);
    // The lower bound guarantees the operation reply that is decoded below. The upper one, 4194304
    // bytes, is checked before the allocation and keeps the length within the int that xmalloc is
    // given.
    if (h.msg_type != OM_CLI_RESP || h.payload_len < sizeof(om_op_reply_t) ||
        h.payload_len > om_max_reply_payload)
        invalid_response();
    unsigned char *payload =
        static_cast<unsigned char *>(xmalloc(int(h.payload_len), __LINE__, __FILE__));
    got = tgrpwr_sock_read(conn, payload, h.payload_len);
    if (got != ssize_t(h.payload_len)) {
        report_read("Receive message from the tgrpower server failed", got, errno);
        exit(1);
    }
    wire_reader_init(&r, payload, h.payload_len);
    tgr_op_reply_t op;
    tgr_get_op_reply(&r, &op);
    // The number was not changed by the send, so it still is the id of the request just sent.
    if (op.rp_reqid != uint32_t(conn->seqno)) {
        fprintf(stderr, "%s", gettext("Invalid response id from the tgrpower server.\n"));
        exit(1);
    }
    conn->seqno++;
    *len = h.payload_len;
    // The payload is returned from its start, operation reply included, and *len covers it all.
    return payload;
}

uint32_t tgrpwr_handle_cli_response(const unsigned char *payload, uint32_t len)
{
    // The fixed fields, and the text they announce, must lie in the payload.
    wire_reader_t r;
    wire_reader_init(&r, payload, len);
    tgr_cli_reply_t rep;
    if (tgr_get_cli_reply(&r, &rep) != 0)
        invalid_response();
    // Written by length, so the text needs no NUL. The flush lets each report appear at once even
    // when standard output is a pipe or a file.
    if (rep.text_len > 0) {
        fwrite(rep.text, 1, rep.text_len, stdout);
        fflush(stdout);
    }
    return rep.data.condition_code;
}

uint32_t tgrpwr_get_cli_response(om_sock_desc_t *conn)
{
    uint32_t len = 0;
    unsigned char *payload = tgrpwr_get_response(conn, &len);
    uint32_t code = tgrpwr_handle_cli_response(payload, len);
    // Freed only after the text was printed, since the decoded reply may refer to these bytes.
    free(payload);
    return code;
}
