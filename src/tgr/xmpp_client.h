#ifndef TARN_XMPP_CLIENT_H
#define TARN_XMPP_CLIENT_H
/*
 * Client side of the daemon's XMPP service: one TGR_interface request sent
 * over a stream protected by STARTTLS, and its reply document collected as
 * text. The server is verified against the trusted certificates of the TLS
 * preparation. Toward a remote daemon the client authenticates with SASL
 * PLAIN credentials.
 *
 * Single-threaded use: one connection, one thread.
 */
#include <libxml/tree.h>

#include "xmpp_common.h"

/* The stream header the client writes at the start and after each stream
 * restart. */
#define XMPP_STREAM_HEADER                                                                  \
    "<?xml version='1.0'?><stream:stream xml:lang='en' version='1.0' id='xmpp' "            \
    "xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>"
#define XMPP_STARTTLS_REQUEST "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"

/* Connect time limit (ms) toward a remote daemon. */
#define XMPP_REMOTE_CONNECT_TIMEOUT_MS 20000

/* Sends request over the connected socket sock to the local daemon and
 * returns the reply document's text (heap, caller frees), or NULL when the
 * TLS preparation ("SSL setup failure"), the stream, the handshake or the
 * reply failed. The socket and the request belong to the exchange from the
 * call on; both are released before it returns. */
char *tgr_send_async_command(int sock, xmlNodePtr request);

/* Asks the XMPP service of the remote daemon on host for a migration
 * cookie with the SASL credentials user and password (NULL: empty). The
 * caller has run the TLS preparation. The cookie (heap) or NULL. */
char *send_get_cookie_command(const char *host, const char *user, const char *password);

/* Reads and parses chunks until the stream ends or the reply document is
 * complete: 0, or -1 after a failed read, the end of the connection or a
 * chunk the parser rejects. The caller releases the connection. */
int xmpp_client_reader(cli_conn *conn);

/* Parser callbacks on qualified element names; ctx is the connection. */
void start_element(void *ctx, const xmlChar *name, const xmlChar **attrs);
void end_element(void *ctx, const xmlChar *name);
/* Prints nothing: a malformed chunk fails the exchange by itself. */
void error_func(void *ctx, const char *msg, ...);

/* Handshake as client on the connection's socket: 0 with tls_started 1,
 * state TLS_STARTED and the stream header written again through TLS; -1
 * with nothing changed. */
int start_client_tls(cli_conn *conn);

/* Sends the SASL PLAIN auth element for uname and password; nothing when
 * the encoding fails. */
void start_client_sasl(cli_conn *conn);

/* The get-migration-cookie request (root of a new document; the caller or
 * the connection owns it). */
xmlNodePtr create_get_cookie_XML(void);

/* The cookie text of the reply in conn->buf (heap), or NULL when there is
 * no reply, the reply reports failure or holds no cookie. */
char *handle_cookie_resp(cli_conn *conn);

/* A new zero-filled client record with no socket, or NULL. */
cli_conn *xmpp_new_conn(void);

#endif
