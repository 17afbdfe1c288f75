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
#include "tgrpower.h"
#include "util.h"

// Replies are small texts; a larger announced payload is not believed.
static const uint32_t om_max_reply_payload = 4u << 20;

static void put32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

static void put16(unsigned char *p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

static uint32_t get32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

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
    static_assert(sizeof(OM_SERVER_SOCKET) <= sizeof(addr.sun_path), "socket path fits");
    memcpy(addr.sun_path, OM_SERVER_SOCKET, sizeof(OM_SERVER_SOCKET));

    if (priv_set(PRIV_ON, PRIV_EFFECTIVE, PRIV_FILE_DAC_SEARCH, NULL) != 0) {
        report_line("User authorization failed");
        close(fd);
        return -1;
    }
    int rc = connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
    int connect_errno = errno;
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

om_sock_desc_t *tgrpwr_create_connection(int sockfd, uint32_t client_class)
{
    om_sock_desc_t *conn =
        static_cast<om_sock_desc_t *>(xcalloc(1, sizeof(om_sock_desc_t), __LINE__, __FILE__));
    conn->sockfd = sockfd;
    conn->seqno = 1;

    unsigned char req[sizeof(om_hdr_t) + sizeof(om_init_req_t)];
    put32(req, OM_INIT_REQ);
    put32(req + 4, sizeof(om_init_req_t));
    put32(req + 8, client_class);
    put16(req + 12, OM_MAJOR_VERS);
    put16(req + 14, OM_MINOR_VERS);
    if (tgrpwr_sock_write(conn, req, sizeof req) != ssize_t(sizeof req)) {
        report_errno("Failed to send version negotiation to the tgrpower server", errno);
        free(conn);
        return NULL;
    }

    unsigned char hdr[sizeof(om_hdr_t)];
    ssize_t got = tgrpwr_sock_read(conn, hdr, sizeof hdr);
    if (got != ssize_t(sizeof hdr)) {
        report_read("Failed to receive version negotiation response from the tgrpower server", got,
                    errno);
        free(conn);
        return NULL;
    }
    unsigned char body[sizeof(om_error_t)];
    switch (get32(hdr)) {
    case OM_INIT_ACK:
        got = tgrpwr_sock_read(conn, body, sizeof(om_init_ack_t));
        if (got != ssize_t(sizeof(om_init_ack_t))) {
            report_read("Failed to receive initialization response from the tgrpower server.", got,
                        errno);
            free(conn);
            return NULL;
        }
        return conn;
    case OM_INIT_NACK:
        got = tgrpwr_sock_read(conn, body, sizeof(om_init_nack_t));
        if (got != ssize_t(sizeof(om_init_nack_t))) {
            report_read(
                "Did not receive the failed initialization response from the tgrpower server.", got,
                errno);
            free(conn);
            return NULL;
        }
        report_line("Version mismatch betweenthe tgrpower client and server.");
        exit(1);
    case OM_ERROR:
        got = tgrpwr_sock_read(conn, body, sizeof(om_error_t));
        if (got != ssize_t(sizeof(om_error_t))) {
            report_read("Failed to receive the error response from the tgrpower server.", got,
                        errno);
            free(conn);
            return NULL;
        }
        report_line("tgrpower message Protocol error.");
        exit(1);
    default:
        report_line("Unknown response msg type from the tgrpower server.");
        exit(1);
    }
}

int tgrpwr_serialized_cmd_prep(const om_cmd_opts_t *opts, om_cmd_arg_t **args)
{
    int argc = int(opts->num_domains) + 4;
    om_cmd_arg_t *a =
        static_cast<om_cmd_arg_t *>(xcalloc(argc, sizeof(om_cmd_arg_t), __LINE__, __FILE__));
    const uint32_t ints[4] = {opts->flags, opts->hours, opts->minutes, opts->num_domains};
    for (int i = 0; i < 4; i++)
        a[i] = {4, ints[i], NULL};
    for (uint32_t i = 0; i < opts->num_domains; i++)
        a[4 + i] = {int32_t(strlen(opts->domains[i]) + 1), 0, opts->domains[i]};
    *args = a;
    return argc;
}

size_t tgrpwr_serialize_cmd(const om_cmd_arg_t *args, int argc, uint32_t rq_id, unsigned char **msg)
{
    size_t blocks = 0;
    for (int i = 0; i < argc; i++)
        blocks += 4 + (args[i].arg_str != NULL ? size_t(args[i].arg_len) : 4);
    const size_t fixed = sizeof(om_hdr_t) + sizeof(om_op_req_t) + sizeof(om_cmd_msg_t);
    size_t total = fixed + blocks;
    unsigned char *m = static_cast<unsigned char *>(xmalloc(int(total), __LINE__, __FILE__));
    uint32_t cmd_len = uint32_t(sizeof(om_cmd_msg_t) + blocks);
    put32(m, OM_CLI_REQ);
    put32(m + 4, uint32_t(sizeof(om_op_req_t)) + cmd_len); // payload_len
    put32(m + 8, cmd_len);                                 // rq_len
    put32(m + 12, rq_id);
    put32(m + 16, cmd_len); // len
    put32(m + 20, uint32_t(argc));
    unsigned char *p = m + fixed;
    for (int i = 0; i < argc; i++) {
        put32(p, uint32_t(args[i].arg_len));
        p += 4;
        if (args[i].arg_str == NULL) {
            put32(p, args[i].arg_int);
            p += 4;
        } else {
            memcpy(p, args[i].arg_str, size_t(args[i].arg_len));
            p += args[i].arg_len;
        }
    }
    *msg = m;
    return total;
}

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
    int err = errno;
    free(msg);
    if (sent != ssize_t(len)) {
        report_errno("Unable to send message to the tgrpower server", sent < 0 ? err : EPIPE);
        exit(1);
    }
}

static void invalid_response(void)
{
    fprintf(stderr, "%s", gettext("Invalid response from the tgrpower server.\n"));
    exit(1);
}

unsigned char *tgrpwr_get_response(om_sock_desc_t *conn, uint32_t *len)
{
    unsigned char hdr[sizeof(om_hdr_t)];
    ssize_t got = tgrpwr_sock_read(conn, hdr, sizeof hdr);
    if (got != ssize_t(sizeof hdr)) {
        report_read("Receive failed", got, errno);
        exit(1);
    }
    uint32_t type = get32(hdr), payload_len = get32(hdr + 4);
    if (type != OM_CLI_RESP || payload_len < sizeof(om_op_reply_t) ||
        payload_len > om_max_reply_payload)
        invalid_response();
    unsigned char *payload =
        static_cast<unsigned char *>(xmalloc(int(payload_len), __LINE__, __FILE__));
    got = tgrpwr_sock_read(conn, payload, payload_len);
    if (got != ssize_t(payload_len)) {
        report_read("Receive message from the tgrpower server failed", got, errno);
        exit(1);
    }
    if (get32(payload + 4) != uint32_t(conn->seqno)) {
        fprintf(stderr, "%s", gettext("Invalid response id from the tgrpower server.\n"));
        exit(1);
    }
    conn->seqno++;
    *len = payload_len;
    return payload;
}

uint32_t tgrpwr_handle_cli_response(const unsigned char *payload, uint32_t len)
{
    // The fixed fields, and the text they announce, must lie in the payload.
    const uint32_t fixed = sizeof(om_op_reply_t) + sizeof(om_cli_reply_data_t);
    if (len < fixed)
        invalid_response();
    const unsigned char *data = payload + sizeof(om_op_reply_t);
    uint32_t condition_code = get32(data + 4);
    uint32_t text_length = get32(data + 8);
    if (text_length > len - fixed)
        invalid_response();
    if (text_length > 0) {
        const char *text = reinterpret_cast<const char *>(payload + fixed);
        fwrite(text, 1, strnlen(text, text_length), stdout);
        fflush(stdout);
    }
    return condition_code;
}

uint32_t tgrpwr_get_cli_response(om_sock_desc_t *conn)
{
    uint32_t len = 0;
    unsigned char *payload = tgrpwr_get_response(conn, &len);
    uint32_t code = tgrpwr_handle_cli_response(payload, len);
    free(payload);
    return code;
}
