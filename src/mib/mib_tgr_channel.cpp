/*
 * The SNMP module's side of the manager channel: one connection per
 * exchange, negotiation as an XML client, one XML request, one XML reply.
 *
 * Net-SNMP's library takes no locks, so this unit uses only its logging
 * and tracing, which the refresh workers may call.
 */
#include "mib_tgr_channel.h"
#include "mib_trace.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>

#include <libxml/parser.h>

#include "guards.h"
#include "xml_common.h"


/* The send time limit for what is left before the deadline; -1 once it has
 * passed (a zero time-out would mean no limit at all). */
static int set_send_timeout_until(int sock, std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0)
        return -1;
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(left / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(left % 1000000);
    return setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

/* The whole buffer goes out, or the send fails. MSG_NOSIGNAL: a peer that
 * closed early is an error here, never a SIGPIPE for the agent. The socket's
 * time limit holds for each send call, and a peer that reads slowly keeps
 * every call making some progress: the whole buffer gets one deadline. */
static int send_all(int sock, const void *buf, size_t len)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TGR_IO_TIMEOUT_SEC);
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    while (len > 0) {
        ssize_t n = send(sock, p, len, MSG_NOSIGNAL);
        if (n == 0 || (n < 0 && errno != EINTR))
            return -1;
        if (n > 0) {
            p += n;
            len -= static_cast<size_t>(n);
        }
        if (len > 0 && set_send_timeout_until(sock, deadline) < 0)
            return -1;
    }
    return 0;
}

/* Waits for all len bytes; fewer means the peer closed, failed or the time
 * limit ran out. Returns 0 only for the full count. */
static int recv_full(int sock, void *buf, size_t len)
{
    if (len == 0)
        return 0;
    ssize_t n = recv(sock, buf, len, MSG_WAITALL);
    return n == static_cast<ssize_t>(len) ? 0 : -1;
}

/* A daemon that accepts and never answers must not hold a refresh worker or
 * the agent's main thread: connect, sends and receives are bounded. */
static int set_io_timeouts(int sock)
{
    struct timeval tv;
    tv.tv_sec = TGR_IO_TIMEOUT_SEC;
    tv.tv_usec = 0;
    if (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) < 0)
        return -1;
    if (setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) < 0)
        return -1;
    return 0;
}

/* The channel's send and receive for the negotiation: the whole buffer or
 * a failure, on the descriptor ctx points at. */
static ssize_t nego_send(void *ctx, const void *buf, size_t len)
{
    return send_all(*static_cast<int *>(ctx), buf, len) == 0 ? static_cast<ssize_t>(len) : -1;
}

static ssize_t nego_recv(void *ctx, void *buf, size_t len)
{
    return recv_full(*static_cast<int *>(ctx), buf, len) == 0 ? static_cast<ssize_t>(len) : -1;
}

/* The log line of a negotiation that was not accepted; NULL where only a
 * trace reports it. */
static const char *nego_failure_text(const tgr_nego_t *n)
{
    if (n->outcome == TGR_NEGO_IO_FAILED) {
        switch (n->step) {
        case TGR_NEGO_STEP_SEND:
            return "tarnMIB: Failed to send initial handshake request\n";
        case TGR_NEGO_STEP_RECV_HDR:
            return "tarnMIB: Failed to receive initial handshake response\n";
        case TGR_NEGO_STEP_RECV_BODY:
            break;
        }
        switch (n->msg_type) {
        case TGR_INIT_ACK:
            return "tarnMIB: Failed to receive ack response\n";
        case TGR_INIT_NACK:
            return "tarnMIB: Failed to receive nack responser\n";
        default:
            return "tarnMIB: Failed to receive error response\n";
        }
    }
    switch (n->outcome) {
    case TGR_NEGO_NACK:
        return "tarnMIB: Version mismatch \n";
    case TGR_NEGO_ERROR:
        return "tarnMIB: protocol error \n";
    default:
        return NULL;
    }
}

int open_tgr_connection(void)
{
    MIB_TRACE_ENTRY();

    fd_guard sock(socket(AF_INET, SOCK_STREAM, 0));
    if (sock.get() < 0 || set_io_timeouts(sock.get()) < 0) {
        snmp_log(LOG_ERR, "tarnMIB: Communication with tarn manager failed\n");
        return -1;
    }

    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(TGR_PORT);
    addr.sin_addr.s_addr = htonl(INADDR_ANY); /* this host */
    if (connect(sock.get(), reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) < 0) {
        snmp_log(LOG_ERR, "tarnMIB: Failed to connect to tarn manager\n");
        return -1;
    }

    int fd = sock.get();
    tgr_nego_t nego;
    if (tgr_negotiate_io(nego_send, nego_recv, &fd, CLIENT_CLASS_XML, 1, 0, &nego) == 0)
        return sock.release();
    const char *text = nego_failure_text(&nego);
    if (text != NULL)
        snmp_log(LOG_ERR, "%s", text);
    else
        DEBUGMSGTL(("tarnMIB", "%s: msg_type default\n", __func__));
    return -1;
}

void close_tgr_connection(int sock)
{
    MIB_TRACE_ENTRY();
    if (sock >= 0)
        close(sock);
}

int tgr_create_pkt_buf(unsigned char **pkt_buf, const unsigned char *xml, int n)
{
    int len = create_pkt_buf(pkt_buf, xml, n, TGR_XML_REQ);
    if (len < 0)
        DEBUGMSGTL(("tarnMIB", "%s: Error: pkg_buf is NULL\n", __func__));
    return len;
}

/*
 * Reads one TGR_XML_RESP. On 0, *resp_buf holds the whole body
 * (*resp_len bytes) and its operation header announces no more text than
 * the body holds. *resp_buf is NULL unless a body buffer was allocated; the
 * caller frees it in every case.
 */
static int get_response(int sock, unsigned char **resp_buf, uint32_t *resp_len)
{
    *resp_buf = NULL;
    *resp_len = 0;

    uint8_t hbuf[TGR_HDR_SIZE];
    if (recv_full(sock, hbuf, sizeof(hbuf)) < 0) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: recv failed\n", __func__));
        return -1;
    }
    wire_reader_t r;
    wire_reader_init(&r, hbuf, sizeof(hbuf));
    tgr_hdr_t hdr;
    tgr_get_hdr(&r, &hdr);
    if (hdr.msg_type != TGR_XML_RESP) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: Unexpected resp msg type\n", __func__));
        return -1;
    }
    /* The peer's length decides an allocation: refuse it before allocating,
     * as a bad length. */
    if (hdr.payload_len > TGR_MAX_PAYLOAD) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: payload_len %u above the limit %u\n", __func__,
                    hdr.payload_len, TGR_MAX_PAYLOAD));
        return -1;
    }
    unsigned char *buf = static_cast<unsigned char *>(malloc(hdr.payload_len ? hdr.payload_len : 1));
    if (buf == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: resp_buf is NULL\n", __func__));
        return -1;
    }
    *resp_buf = buf;
    if (recv_full(sock, buf, hdr.payload_len) < 0) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: failed recv status\n", __func__));
        return -1;
    }
    wire_reader_init(&r, buf, hdr.payload_len);
    tgr_op_reply_t op;
    if (tgr_get_op_reply(&r, &op) < 0 || op.rp_len > hdr.payload_len - TGR_OP_REPLY_SIZE) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: bad reply length\n", __func__));
        return -1;
    }
    *resp_len = hdr.payload_len;
    DEBUGMSGTL(("tarnMIB", "%s: Received %d bytes\n", __func__, static_cast<int>(hdr.payload_len)));
    return 0;
}

/* The reply text of a body that get_response accepted, without copying. */
static void reply_text(const unsigned char *body, uint32_t len, const uint8_t **text, uint32_t *text_len)
{
    wire_reader_t r;
    wire_reader_init(&r, body, len);
    tgr_op_reply_t op = {0, 0};
    *text = NULL;
    *text_len = 0;
    if (tgr_get_op_reply(&r, &op) == 0 && wire_get_bytes(&r, text, op.rp_len) == 0)
        *text_len = op.rp_len;
}

/* Parses the rp_len bytes of reply text; NULL when they are not a document. */
static xmlDocPtr handle_resp(const unsigned char *body, uint32_t len)
{
    const uint8_t *text;
    uint32_t text_len;
    reply_text(body, len, &text, &text_len);
    xmlDocPtr doc = NULL;
    if (text != NULL)
        doc = xmlParseMemory(reinterpret_cast<const char *>(text), static_cast<int>(text_len));
    if (doc == NULL)
        DEBUGMSGTL(("tarnMIB", "%s: xmlParseMemory returns NULL\n", __func__));
    return doc;
}

/* The exchange's connection, closed (and traced) on every way out. */
struct tgr_connection {
    int sock;
    ~tgr_connection() { close_tgr_connection(sock); }
};

xmlDocPtr send_xml_to_tgr(xmlDocPtr request)
{
    MIB_TRACE_ENTRY();

    int sock = open_tgr_connection();
    if (sock < 0) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: failed to open socket connection\n", __func__));
        return NULL;
    }
    tgr_connection conn = {sock};

    xml_string_ptr xml;
    int xml_len = 0;
    if (request != NULL) {
        xmlChar *dump = NULL;
        xmlDocDumpMemory(request, &dump, &xml_len);
        xml.reset(dump);
    }
    if (!xml) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: request not serialised\n", __func__));
        return NULL;
    }
    DEBUGMSGTL(("tarnMIB", "%s: XML sent to tgrd: size=%d\n%s\n", __func__, xml_len,
                reinterpret_cast<const char *>(xml.get())));

    unsigned char *pkt_buf = NULL;
    int pkt_len = tgr_create_pkt_buf(&pkt_buf, xml.get(), xml_len);
    heap_ptr<unsigned char> pkt(pkt_buf);
    if (pkt_len < 0)
        return NULL;
    if (send_all(sock, pkt.get(), static_cast<size_t>(pkt_len)) < 0) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: send pkt_buf\n", __func__));
        return NULL;
    }
    xml.reset();
    pkt.reset();

    unsigned char *body_buf = NULL;
    uint32_t body_len = 0;
    int rc = get_response(sock, &body_buf, &body_len);
    heap_ptr<unsigned char> body(body_buf);
    if (rc < 0) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: failed get_response\n", __func__));
        return NULL;
    }

    /* The reply text carries no terminator: trace exactly rp_len bytes. */
    const uint8_t *text;
    uint32_t text_len;
    reply_text(body.get(), body_len, &text, &text_len);
    DEBUGMSGTL(("tarnMIB", "%s: XML received from tgrd: size=%d\n%.*s\n", __func__,
                static_cast<int>(text_len), static_cast<int>(text_len),
                text ? reinterpret_cast<const char *>(text) : ""));

    return handle_resp(body.get(), body_len);
}
