#ifndef TARN_XMPP_COMMON_H
#define TARN_XMPP_COMMON_H
/*
 * The connection record of the daemon's XMPP service and the operations
 * both of its sides use: I/O through TLS once it has started, element
 * serialisation, base64, release, and connecting with a time limit.
 *
 * One connection is used by one thread.
 */
#include <stddef.h>
#include <sys/socket.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "ssl_connection.h"

#define XMPP_PORT 6482
/* One read of the service is at most this long. */
#define XMPP_READ_SIZE 1024
/* A remote daemon may stay silent this long (ms) before the read ends. */
#define XMPP_REMOTE_READ_TIMEOUT_MS 3000000

/* Connection states, shared with the daemon's side of the service. */
typedef enum {
    CONN_INIT = 1,
    CONN_UP = 2,
    CONN_ERR = 3,
    SOCKET_WAITING = 4,
    STREAM_TAG_ONE_SENT = 5,
    STREAM_TLS_SENT = 6,
    TLS_START = 7,
    STREAM_TAG_TWO_SENT = 8,
    STREAM_MECH_SENT = 9,
    CHALLENGE_ONE_SENT = 10,
    CHALLENGE_TWO_SENT = 11,
    SUCCESS_SENT = 12,
    STREAM_TAG_THREE_SENT = 13,
    CONNECTION_COMPLETE = 14,
    TGR_INTERFACE_STARTED = 15,
    TGR_INTERFACE_FINISHED = 16,
    STREAM_DONE = 17,
    XMPP_FAILURE = 18,
    SASL_STARTED = 19,
    TLS_STARTED = 20,
    TGR_INTERFACE_RESET = 21
} conn_state_t;

/* The server side's response record; a client never fills it. */
typedef struct {
    char *text;
} xmpp_resp_t;

/* One XMPP connection, created zero-filled. Every pointer is owned by the
 * record and released by xmpp_close_conn. */
typedef struct {
    int fd;                   /* the connected socket */
    char *uname;              /* SASL user (remote daemon only) */
    char *password;           /* SASL password (remote daemon only) */
    int audit_handle;         /* -1: no audit session */
    char *parse_buf;          /* XMPP_READ_SIZE bytes */
    char *buf;                /* collected reply text, NUL-terminated */
    conn_state_t state;
    xmpp_resp_t *resp;        /* server side only */
    int tls_started;          /* 1 once the handshake succeeded */
    xmlParserCtxtPtr parser;  /* push parser fed with every chunk */
    int buf_size;             /* bytes in buf */
    int local_socket;         /* 1: local daemon, 0: remote */
    int xmpp_server;          /* 1 only for the server side's records */
    xmlNodePtr xml_command;   /* the one request to send */
    SSL *ssl;
    char *cookie;             /* server side only */
    int starttls_sent;        /* 1 while a STARTTLS request awaits its <proceed/> */
} cli_conn;

/* Writes len bytes, through TLS once it has started: the count written, -1
 * without a connection, 0 without bytes. */
int iowrite(cli_conn *conn, const void *data, int len);

/* Reads one chunk of at most XMPP_READ_SIZE bytes into buf: through TLS
 * once it has started; otherwise, for a remote daemon, after waiting at
 * most XMPP_REMOTE_READ_TIMEOUT_MS. The count read, 0 at the end of the
 * connection or after the wait, -1 without a connection or on error. */
int ioread(cli_conn *conn, char *buf);

/* Serialises node unchanged (no declaration, no indentation) and writes it
 * in one iowrite. */
void send_xml_node(xmlNodePtr node, cli_conn *conn);

void xmpp_set_conn_state(cli_conn *conn, conn_state_t state);

/* Standard base64 with padding of len bytes: 1 with *out a new
 * NUL-terminated text (caller frees), 0 on failure (*out NULL). */
int encode_string_base64(const unsigned char *data, unsigned len, char **out);

/* Closes the socket and releases the record and everything it owns; NULL
 * is accepted. */
void xmpp_close_conn(cli_conn *conn);

/* Releases a request element; when it is the root of its document, the
 * whole document. NULL is accepted. */
void xmpp_free_request(xmlNodePtr node);

/* The server side's event removal; nothing to remove here. 0. */
int event_rm_all_event(cli_conn *conn);

/* TCP to host:port over its IPv4 addresses, each connect bounded by
 * timeout_ms: the socket or -1 after a message on standard error. */
int connect_to_host_port(const char *host, int port, int timeout_ms);

/* connect bounded by timeout_ms (0 or less: a plain connect). 0 once the
 * connection stands, -1 when it failed, was refused or timed out; the
 * socket is blocking again either way. */
int timed_connect(int sock, const struct sockaddr *addr, socklen_t addrlen, int timeout_ms);

/* Set or clear O_NONBLOCK, only when it differs: 0 or -1. */
int set_sock_nonblocking(int sock);
int set_sock_blocking(int sock);

#endif
