/* Connection record operations of the XMPP service, shared by its sides. */
#include "xmpp_common.h"

#include <errno.h>
#include <fcntl.h>
#include <libintl.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <libxml/xmlsave.h>
#include <sasl/saslutil.h>

// A single SSL_write_f or send is made, so the returned count can be smaller than len and is the
// caller's to compare.
int iowrite(cli_conn *conn, const void *data, int len)
{
    if (conn == NULL)
        return -1;
    if (data == NULL || len <= 0)
        return 0;
    if (conn->tls_started)
        return SSL_write_f(conn->ssl, data, len);
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE; without it SIGPIPE would by
    // default end the process.
    return (int)send(conn->fd, data, (size_t)len, MSG_NOSIGNAL);
}

// buf needs room for XMPP_READ_SIZE bytes and receives no terminating NUL.
int ioread(cli_conn *conn, char *buf)
{
    if (conn == NULL)
        return -1;
    if (conn->tls_started) {
        int n = SSL_read_f(conn->ssl, buf, XMPP_READ_SIZE);
        return n > 0 ? n : 0;
    }
    // A local daemon gets no time limit: its read blocks until data or the end of the connection.
    // A signal restarts the remote wait with the full limit.
    if (!conn->local_socket) {
        struct pollfd p = {conn->fd, POLLIN, 0};
        int r;
        do {
            r = poll(&p, 1, XMPP_REMOTE_READ_TIMEOUT_MS);
        } while (r < 0 && errno == EINTR);
        if (r == 0)
            return 0;
        if (r < 0)
            return -1;
    }
    ssize_t n;
    do {
        n = read(conn->fd, buf, XMPP_READ_SIZE);
    } while (n < 0 && errno == EINTR);
    return (int)n;
}

void send_xml_node(xmlNodePtr node, cli_conn *conn)
{
    if (node == NULL || conn == NULL)
        return;
    // XMPP_READ_SIZE is just the starting size; libxml2 grows the buffer for a longer element.
    xmlBufferPtr b = xmlBufferCreateSize(XMPP_READ_SIZE);
    if (b == NULL)
        return;
    if (xmlNodeDump(b, node->doc, node, 0, 0) >= 0)
        iowrite(conn, xmlBufferContent(b), xmlBufferLength(b));
    xmlBufferFree(b);
}

void xmpp_set_conn_state(cli_conn *conn, conn_state_t state)
{
    if (conn != NULL)
        conn->state = state;
}

int encode_string_base64(const unsigned char *data, unsigned len, char **out)
{
    *out = NULL;
    // Every started group of 3 bytes gives 4 characters, plus one for the NUL: len 5 gives 7 / 3 *
    // 4 + 1 = 9, and len 0 gives 1.
    unsigned size = (len + 2) / 3 * 4 + 1;
    char *buf = (char *)malloc(size);
    if (buf == NULL)
        return 0;
    unsigned outlen = 0;
    int rc = sasl_encode64((const char *)data, len, buf, size, &outlen);
    // On SASL_BUFOVER outlen holds the length needed, so one retry with that length plus the NUL
    // is enough.
    if (rc == SASL_BUFOVER) {
        size = outlen + 1;
        char *bigger = (char *)realloc(buf, size);
        if (bigger == NULL) {
            free(buf);
            return 0;
        }
        buf = bigger;
        rc = sasl_encode64((const char *)data, len, buf, size, &outlen);
    }
    if (rc != SASL_OK) {
        free(buf);
        return 0;
    }
    buf[outlen] = '\0';
    *out = buf;
    return 1;
}

void xmpp_free_request(xmlNodePtr node)
{
    if (node == NULL)
        return;
    /* The request's document goes with it when it is the root. */
    xmlDocPtr doc = node->doc;
    if (doc != NULL && xmlDocGetRootElement(doc) == node) {
        xmlFreeDoc(doc);
    } else {
        // xmlFreeNode does not detach the node, so without the unlink its parent and siblings
        // would keep pointers to freed memory.
        xmlUnlinkNode(node);
        xmlFreeNode(node);
    }
}

int event_rm_all_event(cli_conn *)
{
    return 0;
}

void xmpp_close_conn(cli_conn *conn)
{
    if (conn == NULL)
        return;
    if (conn->xmpp_server)
        event_rm_all_event(conn);
    // Descriptor 0 counts as a socket, so a zero-filled record that has none must carry a negative
    // fd or standard input would be closed here.
    if (conn->fd >= 0)
        close(conn->fd);
    free(conn->parse_buf);
    free(conn->buf);
    if (conn->parser != NULL) {
        // xmlFreeParserCtxt leaves the parsed document alone, so it is released first, while myDoc
        // can still be reached.
        if (conn->parser->myDoc != NULL)
            xmlFreeDoc(conn->parser->myDoc);
        xmlFreeParserCtxt(conn->parser);
    }
    if (conn->ssl != NULL)
        SSL_free_f(conn->ssl);
    if (conn->resp != NULL) {
        free(conn->resp->text);
        free(conn->resp);
    }
    free(conn->uname);
    free(conn->password);
    free(conn->cookie);
    xmpp_free_request(conn->xml_command);
    free(conn);
}

static int change_nonblocking(int sock, int on)
{
    int flags = fcntl(sock, F_GETFL);
    if (flags < 0)
        return -1;
    int want = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (want == flags)
        return 0;
    return fcntl(sock, F_SETFL, want) < 0 ? -1 : 0;
}

int set_sock_nonblocking(int sock)
{
    return change_nonblocking(sock, 1);
}

int set_sock_blocking(int sock)
{
    return change_nonblocking(sock, 0);
}

// The socket stays open on failure; closing it is up to the caller. The limit covers one poll, and
// a signal starts that poll again with the full time.
int timed_connect(int sock, const struct sockaddr *addr, socklen_t addrlen, int timeout_ms)
{
    if (timeout_ms <= 0)
        return connect(sock, addr, addrlen) == 0 ? 0 : -1;
    if (set_sock_nonblocking(sock) != 0)
        return -1;
    int r = connect(sock, addr, addrlen);
    if (r == 0 || errno != EINPROGRESS) {
        // Restoring the blocking mode may overwrite errno, so the connect error is kept across it.
        int err = errno;
        set_sock_blocking(sock);
        errno = err;
        return r == 0 ? 0 : -1;
    }
    // Clearing O_NONBLOCK does not stop the connect already under way, and doing it here covers
    // every later return.
    set_sock_blocking(sock);

    struct pollfd p = {sock, POLLOUT, 0};
    do {
        r = poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r != 1) {
        if (r == 0)
            errno = ETIMEDOUT;
        return -1;
    }
    /* A refused or failed connection is writable too: only the socket's
     * pending error tells it apart. */
    int soerr = 0;
    socklen_t len = sizeof(soerr);
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0)
        return -1;
    if (soerr != 0) {
        errno = soerr;
        return -1;
    }
    return 0;
}

int connect_to_host_port(const char *host, int port, int timeout_ms)
{
    char service[16];
    snprintf(service, sizeof(service), "%d", port);
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = NULL;
    int rc = getaddrinfo(host, service, &hints, &res);
    if (rc != 0) {
        fprintf(stderr, gettext("Failed to get address info for host \"%s\": %s\n"), host,
                gai_strerror(rc));
        return -1;
    }
    int sock = -1;
    // Addresses are tried in order, each with its own limit: three silent addresses at 20000 ms
    // can take 60 seconds. A failed connect moves on to the next address, while a failed socket
    // call ends the search.
    for (struct addrinfo *ai = res; ai != NULL; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6)
            continue;
        int s = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (s < 0) {
            fprintf(stderr, gettext("Failed to create socket: %s\n"), strerror(errno));
            break;
        }
        if (timed_connect(s, ai->ai_addr, ai->ai_addrlen, timeout_ms) == 0) {
            sock = s;
            break;
        }
        close(s);
    }
    // The loop reads addresses straight from this list, so it can be released only after the last
    // attempt.
    freeaddrinfo(res);
    return sock;
}
