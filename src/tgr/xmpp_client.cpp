/* Client side of the daemon's XMPP service. */
#include "xmpp_client.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <libxml/parser.h>

#include "auth_tarn.h"
#include "fatal.h"
#include "zprintf.h"

/* A reply longer than this is not a reply of the daemon. */
#define XMPP_MAX_REPLY (64 * 1024 * 1024)

// Runs an XMPP exchange as a client: open a stream, switch to TLS, log in if the connection is not
// local, send one request and collect the reply. xmpp_client_reader feeds each chunk to a libxml2
// push parser, whose callbacks start_element and end_element write the next protocol step and
// advance conn->state. When the parser returns, the reader uses that state to store the chunk,
// reset the parser or stop. tgr_send_async_command and send_get_cookie_command are the two entry
// points, for a local socket and for a remote host. A connection needs its parser and its stream
// header before the reader runs.
static const char sasl_auth_open[] = "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>";
static const char sasl_auth_close[] = "</auth>";

static xmlSAXHandler xmpp_client_hdlr;

static void init_handler(void)
{
    /* Element-level callbacks with qualified names; nothing else. */
    memset(&xmpp_client_hdlr, 0, sizeof(xmpp_client_hdlr));
    // With the rest of the table zero, libxml2 uses these older callbacks, which pass the name
    // with its prefix. That is why end_element can compare with "stream:stream".
    xmpp_client_hdlr.startElement = start_element;
    xmpp_client_hdlr.endElement = end_element;
    xmpp_client_hdlr.error = error_func;
}

static int write_text(cli_conn *conn, const char *text)
{
    return iowrite(conn, text, (int)strlen(text));
}

static int write_stream_header(cli_conn *conn)
{
    return write_text(conn, XMPP_STREAM_HEADER);
}

// Keeps libxml2 from printing parse errors; the reader still sees them in the result of
// xmlParseChunk.
void error_func(void *, const char *, ...) {}

static int name_is(const xmlChar *name, const char *want)
{
    return name != NULL && strcmp((const char *)name, want) == 0;
}

// Marks the start of the reply, from which point the reader keeps the chunks. If the element also
// ends in the same chunk, the reader sees only the finished state.
void start_element(void *ctx, const xmlChar *name, const xmlChar **)
{
    cli_conn *conn = (cli_conn *)ctx;
    if (name_is(name, "TGR_interface"))
        xmpp_set_conn_state(conn, TGR_INTERFACE_STARTED);
    else if (name_is(name, "failure"))
        xmpp_set_conn_state(conn, XMPP_FAILURE);
}

// Takes each protocol step at an end tag, when the element is complete. In the first features
// block </starttls> sends the request, and the </stream:features> after it does nothing because
// TLS is not up yet. The features of the stream opened after the handshake then trigger the login
// or the request.
void end_element(void *ctx, const xmlChar *name)
{
    cli_conn *conn = (cli_conn *)ctx;
    if (name_is(name, "stream:stream")) {
        xmpp_set_conn_state(conn, STREAM_DONE);
    } else if (name_is(name, "starttls")) {
        if (write_text(conn, XMPP_STARTTLS_REQUEST) > 0)
            conn->starttls_sent = 1;
    } else if (name_is(name, "proceed")) {
        /* One handshake per STARTTLS request: a second one would replace
         * the session in use, and a peer that says <proceed/> unasked is
         * not following the protocol. Either ends the exchange. */
        if (!conn->starttls_sent || conn->tls_started) {
            xmpp_set_conn_state(conn, XMPP_FAILURE);
            xmlStopParser(conn->parser);
            return;
        }
        // Cleared so that one request permits one <proceed/> only.
        conn->starttls_sent = 0;
        start_client_tls(conn);
    } else if (name_is(name, "success")) {
        xmpp_set_conn_state(conn, SASL_STARTED);
        write_stream_header(conn);
    } else if (name_is(name, "TGR_interface")) {
        xmpp_set_conn_state(conn, TGR_INTERFACE_FINISHED);
    } else if (name_is(name, "stream:features")) {
        /* The request and the credentials (a migration request carries a
         * password) go out only over a verified TLS session, never to a
         * server that skipped STARTTLS. */
        if (!conn->tls_started)
            return;
        if (conn->state == TLS_STARTED) {
            // A local connection sends its request straight after TLS. A remote one logs in first
            // and sends it when the features arrive in state SASL_STARTED.
            if (conn->local_socket)
                send_xml_node(conn->xml_command, conn);
            else
                start_client_sasl(conn);
        } else if (conn->state == SASL_STARTED) {
            send_xml_node(conn->xml_command, conn);
        }
    }
}

// Runs the handshake on the connection's descriptor, from inside the parser callback. The
// connection changes only after success, so a failure leaves tls_started at 0 and end_element
// sends no request.
int start_client_tls(cli_conn *conn)
{
    if (client_ssl_ctx == NULL)
        return -1;
    SSL *ssl = SSL_new_f(client_ssl_ctx);
    if (ssl == NULL)
        return -1;
    if (SSL_set_fd_f(ssl, conn->fd) != 1 || SSL_connect_f(ssl) != 1) {
        SSL_free_f(ssl);
        // OpenSSL's error queue belongs to the thread, and entries left in it could be mistaken
        // for errors of a later call.
        while (ERR_get_error_f() != 0) {
        }
        return -1;
    }
    conn->ssl = ssl;
    conn->tls_started = 1;
    xmpp_set_conn_state(conn, TLS_STARTED);
    // XMPP restarts the stream after TLS, so the header is sent again; the server answers with a
    // new set of features.
    write_stream_header(conn);
    return 0;
}

void start_client_sasl(cli_conn *conn)
{
    const char *user = conn->uname != NULL ? conn->uname : "";
    const char *pass = conn->password != NULL ? conn->password : "";
    size_t ulen = strlen(user), plen = strlen(pass);
    // SASL PLAIN layout: an empty authorization identity, a zero byte, the user, a zero byte, the
    // password. For user "op" and a password of 4 characters that is 8 bytes, with the user at
    // offset 1 and the password at offset 4.
    size_t len = ulen + plen + 2;
    unsigned char *msg = (unsigned char *)malloc(len);
    if (msg == NULL)
        return;
    msg[0] = '\0';
    memcpy(msg + 1, user, ulen);
    msg[1 + ulen] = '\0';
    memcpy(msg + 2 + ulen, pass, plen);

    char *b64 = NULL;
    int ok = encode_string_base64(msg, (unsigned)len, &b64);
    /* The credentials do not outlive their message. */
    memset(msg, 0, len);
    free(msg);
    if (!ok)
        return;
    char *auth = zsprintf("%s%s%s", sasl_auth_open, b64, sasl_auth_close);
    memset(b64, 0, strlen(b64));
    free(b64);
    if (auth == NULL)
        return;
    write_text(conn, auth);
    memset(auth, 0, strlen(auth));
    free(auth);
}

static int append_chunk(cli_conn *conn, const char *chunk, int n)
{
    // Written as a subtraction so that the sum cannot overflow an int. With 67108000 bytes stored,
    // 864 more fit, and a chunk of 1000 is refused.
    if (n > XMPP_MAX_REPLY - conn->buf_size)
        return -1;
    // The extra byte holds a terminator that buf_size does not count. If realloc fails, conn->buf
    // still owns the old block.
    char *grown = (char *)realloc(conn->buf, (size_t)conn->buf_size + (size_t)n + 1);
    if (grown == NULL)
        return -1;
    memcpy(grown + conn->buf_size, chunk, (size_t)n);
    conn->buf_size += n;
    grown[conn->buf_size] = '\0';
    conn->buf = grown;
    return 0;
}

// Returns 0 once the reply element has ended or the stream was closed, and -1 on a read, parse or
// memory error. A connection that ends before either of these is an error too.
int xmpp_client_reader(cli_conn *conn)
{
    if (conn->parse_buf == NULL) {
        conn->parse_buf = (char *)malloc(XMPP_READ_SIZE);
        if (conn->parse_buf == NULL)
            return -1;
    }
    while (conn->state != STREAM_DONE) {
        memset(conn->parse_buf, 0, XMPP_READ_SIZE);
        int n = ioread(conn, conn->parse_buf);
        if (n <= 0)
            return -1;
        if (xmlParseChunk(conn->parser, conn->parse_buf, n, 0) != 0)
            return -1;
        // The callbacks ran inside xmlParseChunk, so this is the state after the whole chunk.
        // Chunks are stored raw, because the parser has no callback that would collect the text.
        switch (conn->state) {
        case TGR_INTERFACE_STARTED:
            if (append_chunk(conn, conn->parse_buf, n) != 0)
                return -1;
            break;
        case TGR_INTERFACE_FINISHED:
            return append_chunk(conn, conn->parse_buf, n);
        case SASL_STARTED:
        case TLS_STARTED:
            /* The next chunk opens a new stream: a new document. */
            if (xmlCtxtResetPush(conn->parser, NULL, 0, NULL, NULL) != 0)
                return -1;
            // The callbacks receive userData as their ctx and cast it to the connection, so it
            // must point there for the new document as well.
            conn->parser->userData = conn;
            break;
        default:
            break;
        }
    }
    // The stream may have closed without any reply, so callers must still check the state or the
    // buffer.
    return 0;
}

cli_conn *xmpp_new_conn(void)
{
    cli_conn *conn = (cli_conn *)calloc(1, sizeof(*conn));
    if (conn != NULL) {
        // 0 is a valid descriptor, so the zeroed fields need -1 to mean that nothing is open.
        conn->fd = -1;
        conn->audit_handle = -1;
    }
    return conn;
}

static int new_parser(cli_conn *conn)
{
    init_handler();
    conn->parser = xmlCreatePushParserCtxt(&xmpp_client_hdlr, conn, NULL, 0, NULL);
    return conn->parser != NULL ? 0 : -1;
}

// Takes over both the socket and the request, on failure too, so the caller must use neither
// afterwards. Returns a heap copy of the reply for the caller to free, or NULL.
char *tgr_send_async_command(int sock, xmlNodePtr request)
{
    cli_conn *conn = xmpp_new_conn();
    if (conn == NULL) {
        close(sock);
        xmpp_free_request(request);
        return NULL;
    }
    conn->fd = sock;
    conn->xml_command = request;

    priv_on();
    int rc = tgrd_setup_client_SSL();
    // Comes before the test of rc, so the privileges are dropped on failure as well.
    priv_off();
    if (rc != 0) {
        zprintf("SSL setup failure\n");
        xmpp_close_conn(conn);
        return NULL;
    }

    xmpp_set_conn_state(conn, CONN_INIT);
    conn->local_socket = 1;
    char *reply = NULL;
    if (new_parser(conn) == 0 && write_stream_header(conn) > 0 && xmpp_client_reader(conn) == 0 &&
        conn->state == TGR_INTERFACE_FINISHED && conn->buf != NULL)
        reply = strdup(conn->buf);
    xmpp_close_conn(conn);
    return reply;
}

// Returns the root element and not the document, which stays reachable through root->doc and has
// to be freed with it.
xmlNodePtr create_get_cookie_XML(void)
{
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    if (doc == NULL)
        return NULL;
    xmlNodePtr root = xmlNewDocNode(doc, NULL, BAD_CAST "TGR_interface", NULL);
    xmlDocSetRootElement(doc, root);
    xmlNewProp(root, BAD_CAST "version", BAD_CAST "1.3");
    xmlNodePtr cmd = xmlNewChild(root, NULL, BAD_CAST "cmd", NULL);
    xmlNewChild(cmd, NULL, BAD_CAST "action", BAD_CAST "get-migration-cookie");
    xmlNodePtr data = xmlNewChild(cmd, NULL, BAD_CAST "data", NULL);
    xmlNewProp(data, BAD_CAST "version", BAD_CAST "3.0");
    return root;
}

// Accepts a NULL parent, so lookups can be nested: if any level is missing, the result is NULL.
static xmlNodePtr child_named(xmlNodePtr parent, const char *name)
{
    for (xmlNodePtr n = parent != NULL ? parent->children : NULL; n != NULL; n = n->next)
        if (n->type == XML_ELEMENT_NODE && name_is(n->name, name))
            return n;
    return NULL;
}

char *handle_cookie_resp(cli_conn *conn)
{
    if (conn->buf == NULL || conn->buf_size == 0)
        return NULL;
    xmlDocPtr doc = xmlReadMemory(conn->buf, conn->buf_size, NULL, NULL,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == NULL)
        return NULL;
    char *cookie = NULL;
    xmlNodePtr cmd = child_named(xmlDocGetRootElement(doc), "cmd");
    xmlNodePtr status = child_named(child_named(cmd, "response"), "status");
    xmlChar *st = status != NULL ? xmlNodeGetContent(status) : NULL;
    // Only an explicit "failure" blocks the cookie; a reply without a status is still searched for
    // one.
    if (cmd != NULL && (st == NULL || strcmp((const char *)st, "failure") != 0)) {
        xmlNodePtr c = child_named(child_named(cmd, "data"), "cookie");
        xmlChar *text = c != NULL ? xmlNodeGetContent(c) : NULL;
        // Copied so that the caller can use free, since libxml2's own strings need xmlFree.
        if (text != NULL)
            cookie = strdup((const char *)text);
        xmlFree(text);
    }
    xmlFree(st);
    xmlFreeDoc(doc);
    return cookie;
}

// Fetches a migration cookie from a remote host; the caller frees it, and NULL stands for any
// failure. Unlike tgr_send_async_command it does not set up SSL, so client_ssl_ctx must exist
// beforehand, or start_client_tls fails and the request is not sent.
char *send_get_cookie_command(const char *host, const char *user, const char *password)
{
    cli_conn *conn = xmpp_new_conn();
    if (conn == NULL)
        return NULL;
    conn->fd = connect_to_host_port(host, XMPP_PORT, XMPP_REMOTE_CONNECT_TIMEOUT_MS);
    if (conn->fd < 0) {
        ewarning("Failed to connect to host '%s'", host);
        xmpp_close_conn(conn);
        return NULL;
    }
    xmpp_set_conn_state(conn, CONN_INIT);
    conn->local_socket = 0;
    conn->xmpp_server = 0;
    // NULL becomes an empty string, so a NULL field in the test below can only mean a lack of
    // memory.
    conn->uname = strdup(user != NULL ? user : "");
    conn->password = strdup(password != NULL ? password : "");
    conn->xml_command = create_get_cookie_XML();
    char *cookie = NULL;
    if (conn->uname != NULL && conn->password != NULL && conn->xml_command != NULL &&
        new_parser(conn) == 0 && write_stream_header(conn) > 0 && xmpp_client_reader(conn) == 0)
        cookie = handle_cookie_resp(conn);
    xmpp_close_conn(conn);
    return cookie;
}
