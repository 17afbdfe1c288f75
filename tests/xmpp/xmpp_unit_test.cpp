// The XMPP client's reader, SASL message, base64, cookie request and reply,
// and connecting with a time limit. The reader runs over a SOCK_SEQPACKET
// pair, so each chunk the peer writes is exactly one read of the client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libxml/parser.h>

#include <string>
#include <vector>

#include "test_doc.h"
#include "xmpp_client.h"

namespace {

// Leaves stream:stream open, so the chunks that follow are parsed as its children and only a later
// </stream:stream> completes the document.
const std::string header =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>";

// A plain client record over one end of a packet pair; the peer end is
// peer_fd.
struct plain_conn {
    cli_conn *conn = nullptr;
    int peer_fd = -1;

    // Puts the record in the state it has before any stream is read. The record is also the
    // parser's user data, which is how start_element and end_element reach the connection whose
    // state they change.
    explicit plain_conn(int local)
    {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
        conn = xmpp_new_conn();
        conn->fd = sv[0];
        conn->local_socket = local;
        conn->state = CONN_INIT;
        static xmlSAXHandler h;
        // Zeroing leaves the other SAX events without a callback and keeps libxml2 on its SAX1
        // interface, which reports names with their prefix, such as "stream:features". No tree is
        // built from the stream.
        memset(&h, 0, sizeof(h));
        h.startElement = start_element;
        h.endElement = end_element;
        h.error = error_func;
        conn->parser = xmlCreatePushParserCtxt(&h, conn, nullptr, 0, nullptr);
        peer_fd = sv[1];
    }
    // The peer end is not part of the record, so it is closed separately.
    ~plain_conn()
    {
        xmpp_close_conn(conn);
        close(peer_fd);
    }
    // The socket pair queues the packets, so a test can write the whole conversation first and run
    // the reader afterwards in the same thread. A failed write returns from this function only;
    // the test records the failure and goes on.
    void send_chunks(const std::vector<std::string> &chunks)
    {
        for (const std::string &c : chunks)
            ASSERT_EQ(write(peer_fd, c.data(), c.size()), (ssize_t)c.size());
    }
    // Everything the client wrote so far, one packet per element.
    std::vector<std::string> written()
    {
        std::vector<std::string> out;
        char buf[4096];
        for (;;) {
            // MSG_DONTWAIT ends the loop when the queue is empty; a blocking call would hang while
            // the client's end is open. A packet has to fit in buf, because the rest of a longer
            // one is dropped.
            ssize_t n = recv(peer_fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n <= 0)
                break;
            out.emplace_back(buf, (size_t)n);
        }
        return out;
    }
};

// The kept text begins with the chunk in which TGR_interface starts, not with the tag itself: in
// the last case <stream:features/> shares that chunk and is part of the reply. The peer neither
// closes nor ends the stream, so the reader has to stop by itself at the closing tag.
TEST(XmppReader, ReplyIsTheChunksFromItsStartToItsEnd)
{
    struct {
        const char *name;
        std::vector<std::string> chunks;
        std::string reply;
    } cases[] = {
        {"three reads",
         {header, "<TGR_interface version='1.3'><cmd>", "<response><status>success</status>",
          "</response></cmd></TGR_interface>"},
         "<TGR_interface version='1.3'><cmd><response><status>success</status></response></cmd>"
         "</TGR_interface>"},
        {"one read", {header, "<TGR_interface version='1.3'/>"},
         "<TGR_interface version='1.3'/>"},
        {"reply starting after other text",
         {header, "<stream:features/><TGR_interface><a/>", "</TGR_interface>"},
         "<stream:features/><TGR_interface><a/></TGR_interface>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        plain_conn pc(1);
        pc.send_chunks(c.chunks);
        ASSERT_EQ(xmpp_client_reader(pc.conn), 0);
        EXPECT_EQ(pc.conn->state, TGR_INTERFACE_FINISHED);
        ASSERT_NE(pc.conn->buf, nullptr);
        EXPECT_EQ(std::string(pc.conn->buf), c.reply);
        // buf_size counts the text without its terminating NUL.
        EXPECT_EQ(pc.conn->buf_size, (int)c.reply.size());
    }
}

// A stream that reaches its </stream:stream> gives 0 and STREAM_DONE, even after a <failure/>. A
// connection that closes earlier, or a chunk with mismatched tags, gives -1 and leaves the state
// at CONN_INIT.
TEST(XmppReader, StreamEndsWithoutAReply)
{
    struct {
        const char *name;
        std::vector<std::string> chunks;
        int result;
        conn_state_t state;
    } cases[] = {
        // No starttls among the features: the client says nothing more.
        {"no starttls offered", {header + "<stream:features/>", "</stream:stream>"}, 0,
         STREAM_DONE},
        {"failure then end", {header, "<failure/>", "</stream:stream>"}, 0, STREAM_DONE},
        {"connection closed", {header}, -1, CONN_INIT},
        {"malformed chunk", {header, "<a></b>"}, -1, CONN_INIT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        plain_conn pc(1);
        pc.send_chunks(c.chunks);
        // Shutting down only the write side gives the reader an end of input after the queued
        // chunks, while the peer can still receive what the client sends.
        shutdown(pc.peer_fd, SHUT_WR);
        EXPECT_EQ(xmpp_client_reader(pc.conn), c.result);
        EXPECT_EQ(pc.conn->state, c.state);
        EXPECT_EQ(pc.conn->buf, nullptr);
        EXPECT_TRUE(pc.written().empty());
    }
}

// The request must go out once and as a single packet. The stream then ends without a <proceed/>,
// so no handshake is tried and the reader returns 0.
TEST(XmppReader, StarttlsInFeaturesIsAnswered)
{
    plain_conn pc(1);
    pc.send_chunks({header + "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'>"
                             "<required/></starttls></stream:features>",
                    "</stream:stream>"});
    ASSERT_EQ(xmpp_client_reader(pc.conn), 0);
    EXPECT_EQ(pc.written(), std::vector<std::string>{XMPP_STARTTLS_REQUEST});
}

// A <proceed/> the client did not ask for, or a second one for the same
// STARTTLS, ends the exchange at once instead of starting another
// handshake (whose session would replace the one in use).
TEST(XmppReader, ProceedOnlyAnswersOneStarttls)
{
    const std::string proceed = "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
    const std::string offer = "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'>"
                              "<required/></starttls></stream:features>";
    struct {
        const char *name;
        std::vector<std::string> chunks;
        std::vector<std::string> written;
    } cases[] = {
        {"unasked", {header + "<stream:features/>", proceed, "</stream:stream>"}, {}},
        // No TLS context here: the first handshake fails and the stream goes on.
        {"twice", {header + offer, proceed, proceed, "</stream:stream>"}, {XMPP_STARTTLS_REQUEST}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        plain_conn pc(1);
        pc.send_chunks(c.chunks);
        shutdown(pc.peer_fd, SHUT_WR);
        // The closing chunk is still queued behind the refused <proceed/>. A reader that went on
        // to it would return 0 with STREAM_DONE, so -1 and XMPP_FAILURE show that it stopped at
        // the refusal.
        EXPECT_EQ(xmpp_client_reader(pc.conn), -1);
        EXPECT_EQ(pc.conn->state, XMPP_FAILURE);
        EXPECT_EQ(pc.written(), c.written);
    }

    // Once TLS runs, a <proceed/> inside it is refused the same way and the
    // session stays the one of the first handshake.
    plain_conn pc(1);
    // The address serves only as a recognisable non-null value to compare with later; it must
    // never be used as a session. Calling end_element directly keeps the reader, and any read
    // through this pointer, out of the check.
    SSL *session = reinterpret_cast<SSL *>(&pc);
    pc.conn->tls_started = 1;
    pc.conn->ssl = session;
    pc.conn->state = TLS_STARTED;
    end_element(pc.conn, BAD_CAST "proceed");
    EXPECT_EQ(pc.conn->state, XMPP_FAILURE);
    EXPECT_EQ(pc.conn->ssl, session);
    // Not a real session: nothing to release.
    pc.conn->tls_started = 0;
    // This has to happen before pc's destructor hands the record to xmpp_close_conn.
    pc.conn->ssl = nullptr;
}

// Every truncation and many bit flips of one valid stream: the reader ends
// with 0 or -1, and a reply it keeps is exactly the text it was given.
TEST(XmppReader, MutatedStreams)
{
    const std::vector<std::string> valid = {
        header + "<stream:features/>",
        "<TGR_interface version='1.3'><cmd><response><status>success</status>",
        "</response></cmd></TGR_interface>"};
    std::string whole;
    for (const std::string &c : valid)
        whole += c;
    // Cuts a text at the byte offsets of the valid chunks, whatever its tags look like, so a
    // damaged stream arrives in the same read sizes. A truncated text gives fewer chunks, the last
    // one possibly short, and an empty text gives none.
    auto rechunk = [&](const std::string &text) {
        std::vector<std::string> out;
        size_t at = 0;
        for (const std::string &c : valid) {
            if (at >= text.size())
                break;
            out.push_back(text.substr(at, c.size()));
            at += c.size();
        }
        return out;
    };
    std::vector<std::string> inputs;
    for (size_t n = 0; n < whole.size(); n++)
        inputs.push_back(whole.substr(0, n));
    for (size_t i = 0; i < whole.size(); i++) {
        // 0x01 turns '<' into '=', 0x20 changes the case of a letter, and 0x80 makes an ASCII byte
        // into one that is not valid UTF-8 by itself.
        for (unsigned char bit : {0x01, 0x20, 0x80}) {
            std::string m = whole;
            m[i] = (char)(m[i] ^ bit);
            inputs.push_back(m);
        }
    }
    for (const std::string &in : inputs) {
        plain_conn pc(1);
        std::vector<std::string> chunks = rechunk(in);
        pc.send_chunks(chunks);
        shutdown(pc.peer_fd, SHUT_WR);
        int rc = xmpp_client_reader(pc.conn);
        ASSERT_TRUE(rc == 0 || rc == -1);
        if (pc.conn->buf != nullptr) {
            // A space flipped with 0x20 becomes a NUL byte, so the two lengths would differ if
            // such a byte got into the kept reply. The search then shows that the reply is one
            // unbroken piece of the input.
            ASSERT_EQ((size_t)pc.conn->buf_size, strlen(pc.conn->buf));
            ASSERT_NE(in.find(pc.conn->buf), std::string::npos);
        }
        if (rc == 0 && pc.conn->state == TGR_INTERFACE_FINISHED && in == whole) {
            EXPECT_EQ(std::string(pc.conn->buf), valid[1] + valid[2]);
        }
    }
}

// The message is NUL, user, NUL, password. For alice and s3cret that is 1 + 5 + 1 + 6 = 13 bytes,
// which encode to 20 characters ending in "==". With both strings empty the two NULs remain and
// give "AAA=". The length therefore has to be computed from the parts, as strlen would stop at the
// first byte.
TEST(XmppSasl, AuthCarriesNulUserNulPassword)
{
    struct {
        const char *user, *password, *auth;
    } cases[] = {
        {"alice", "s3cret", "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>AGFsaWNlAHMzY3JldA==</auth>"},
        {"alice", "", "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>AGFsaWNlAA==</auth>"},
        {"", "", "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>AAA=</auth>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.auth);
        plain_conn pc(0);
        pc.conn->uname = strdup(c.user);
        pc.conn->password = strdup(c.password);
        start_client_sasl(pc.conn);
        EXPECT_EQ(pc.written(), std::vector<std::string>{c.auth});
    }
}

TEST(XmppSasl, NothingGoesOutWithoutTls)
{
    // A server that answers success and offers features without STARTTLS
    // gets the restarted stream header, but neither the request nor
    // credentials.
    struct {
        const char *name;
        int local;
    } cases[] = {{"local", 1}, {"remote", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        plain_conn pc(c.local);
        pc.conn->uname = strdup("alice");
        pc.conn->password = strdup("s3cret");
        const char *request = "<TGR_interface version=\"1.3\"><cmd/></TGR_interface>";
        xmlDocPtr doc = xmlReadMemory(request, (int)strlen(request), nullptr, nullptr, 0);
        // The document is handed over along with its root element, so the test does not free doc
        // itself.
        pc.conn->xml_command = xmlDocGetRootElement(doc);
        // The header comes twice because <success/> restarts the stream: a parser still inside the
        // first document would reject the second XML declaration. The final element is a reply,
        // which lets the reader finish with 0 although the client never sent its request.
        pc.send_chunks({header, "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>",
                        header + "<stream:features/>", "<TGR_interface/>"});
        // After each stream restart the next chunk starts a new document.
        ASSERT_EQ(xmpp_client_reader(pc.conn), 0);
        EXPECT_STREQ(pc.conn->buf, "<TGR_interface/>");
        // The request or an <auth> would show up here as a further packet.
        EXPECT_EQ(pc.written(), std::vector<std::string>{XMPP_STREAM_HEADER});
    }
}

// An expected text made of '?' stands for its length only. 100 bytes need 34 groups of 4
// characters, that is 136, so the check also fails if long output is broken into lines.
TEST(XmppBase64, StandardWithPadding)
{
    struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {std::string("\0u\0p", 4), "AHUAcA=="},
        {std::string(100, 'x'), std::string(136, '?')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in.size());
        char *out = nullptr;
        // Success is 1 here, not 0 as with the connection functions. The explicit length lets NUL
        // bytes in the input through, and empty input must still yield an allocated empty string.
        ASSERT_EQ(encode_string_base64((const unsigned char *)c.in.data(), (unsigned)c.in.size(), &out),
                  1);
        ASSERT_NE(out, nullptr);
        if (c.out.find('?') == std::string::npos)
            EXPECT_EQ(std::string(out), c.out);
        else
            EXPECT_EQ(strlen(out), c.out.size());
        free(out);
    }
}

TEST(XmppCookie, RequestDocument)
{
    xmlNodePtr root = create_get_cookie_XML();
    ASSERT_NE(root, nullptr);
    // Owning the document also covers root, which is a node inside it.
    xml_doc_ptr doc(root->doc);
    EXPECT_EQ(dump_node(root),
              "<TGR_interface version=\"1.3\"><cmd><action>get-migration-cookie</action>"
              "<data version=\"3.0\"/></cmd></TGR_interface>");
}

// Only a failure status withholds the cookie; a missing status does not. The failure case carries
// a cookie all the same, so its null result must come from the status and not from an absent
// element.
TEST(XmppCookie, ReplyCookieUnlessFailure)
{
    struct {
        const char *name, *reply, *cookie;
    } cases[] = {
        {"success",
         "<TGR_interface><cmd><response><status>success</status></response>"
         "<data><cookie>abc</cookie></data></cmd></TGR_interface>",
         "abc"},
        {"no status", "<TGR_interface><cmd><data><cookie>abc</cookie></data></cmd></TGR_interface>",
         "abc"},
        {"failure",
         "<TGR_interface><cmd><response><status>failure</status></response>"
         "<data><cookie>abc</cookie></data></cmd></TGR_interface>",
         nullptr},
        {"no cookie", "<TGR_interface><cmd><data/></cmd></TGR_interface>", nullptr},
        {"no cmd", "<TGR_interface/>", nullptr},
        {"unparsable", "<TGR_interface><cmd>", nullptr},
        {"empty", "", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cli_conn *conn = xmpp_new_conn();
        // For the empty case buf stays as xmpp_new_conn left it, so the handler sees a record that
        // never received a reply.
        if (*c.reply != '\0') {
            conn->buf = strdup(c.reply);
            conn->buf_size = (int)strlen(c.reply);
        }
        char *cookie = handle_cookie_resp(conn);
        if (c.cookie == nullptr)
            EXPECT_EQ(cookie, nullptr);
        else
            EXPECT_STREQ(cookie, c.cookie);
        // The cookie is the caller's own allocation, released apart from the record; free accepts
        // the null of the failing cases.
        free(cookie);
        xmpp_close_conn(conn);
    }
}

TEST(XmppCookie, TruncatedRepliesGiveTheCookieOrNothing)
{
    const std::string reply = "<TGR_interface><cmd><response><status>success</status></response>"
                              "<data><cookie>abc</cookie></data></cmd></TGR_interface>";
    // At n = 0 buf is an empty string, unlike the unset buf of the empty case above. Prefixes that
    // reach past </cookie> already hold the complete value, yet they must give null because the
    // document around it is unfinished.
    for (size_t n = 0; n <= reply.size(); n++) {
        cli_conn *conn = xmpp_new_conn();
        conn->buf = strdup(reply.substr(0, n).c_str());
        conn->buf_size = (int)n;
        char *cookie = handle_cookie_resp(conn);
        if (n == reply.size())
            EXPECT_STREQ(cookie, "abc");
        else
            EXPECT_EQ(cookie, nullptr) << n;
        free(cookie);
        xmpp_close_conn(conn);
    }
}

// A listening socket on a free loopback port, and a port with nothing on it.
struct loopback_ports {
    int listener = -1;
    struct sockaddr_in open_addr {}, closed_addr {};

    // Binding to port 0 lets the kernel choose a free port, and getsockname writes the chosen
    // number back into the address, so no fixed port can collide with another program.
    loopback_ports()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        open_addr.sin_family = AF_INET;
        open_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener, (struct sockaddr *)&open_addr, sizeof(open_addr)), 0);
        socklen_t len = sizeof(open_addr);
        getsockname(listener, (struct sockaddr *)&open_addr, &len);
        // The kernel completes connections into this backlog without an accept, so the tests need
        // no server thread.
        listen(listener, 4);
        // A port that was bound and released has nobody listening.
        int tmp = socket(AF_INET, SOCK_STREAM, 0);
        // The copy keeps the family and the loopback address. The listener still holds its port,
        // so the kernel picks a different one here.
        closed_addr = open_addr;
        closed_addr.sin_port = 0;
        bind(tmp, (struct sockaddr *)&closed_addr, sizeof(closed_addr));
        len = sizeof(closed_addr);
        getsockname(tmp, (struct sockaddr *)&closed_addr, &len);
        close(tmp);
    }
    ~loopback_ports() { close(listener); }
};

TEST(XmppConnect, TimedConnectReportsRefusalAndRestoresBlocking)
{
    loopback_ports ports;
    struct {
        const char *name;
        bool open;
        int timeout_ms;
        int result;
    } cases[] = {
        {"listening, with limit", true, 1000, 0},
        {"listening, plain connect", true, 0, 0},
        // A refused non-blocking connect turns writable too; it is a failure.
        {"refused, with limit", false, 1000, -1},
        {"refused, plain connect", false, 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int s = socket(AF_INET, SOCK_STREAM, 0);
        const struct sockaddr_in &a = c.open ? ports.open_addr : ports.closed_addr;
        // Cleared so that ECONNREFUSED below can only come from this call. With a limit, the
        // refusal arrives as the socket's pending error, which timed_connect has to turn into
        // errno.
        errno = 0;
        EXPECT_EQ(timed_connect(s, (const struct sockaddr *)&a, sizeof(a), c.timeout_ms), c.result);
        if (c.result != 0) {
            EXPECT_EQ(errno, ECONNREFUSED);
        }
        // The flag must be off after success and failure alike, since a timed attempt needs it on
        // while it waits.
        EXPECT_EQ(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
        close(s);
    }
}

TEST(XmppConnect, HostPortConnectsOrFails)
{
    loopback_ports ports;
    // The address structure holds the port in network byte order, while the function takes it in
    // host order.
    int s = connect_to_host_port("127.0.0.1", ntohs(ports.open_addr.sin_port), 1000);
    EXPECT_GE(s, 0);
    if (s >= 0)
        close(s);
    EXPECT_EQ(connect_to_host_port("127.0.0.1", ntohs(ports.closed_addr.sin_port), 1000), -1);
    // errno has to outlast any clean-up the function does on the socket that failed to connect.
    EXPECT_EQ(errno, ECONNREFUSED);
}

TEST(XmppConnect, NonblockingFlagChangesOnlyWhenItDiffers)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(set_sock_nonblocking(s), 0);
    EXPECT_NE(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
    // Setting a mode that is already in force is a success, not an error.
    EXPECT_EQ(set_sock_nonblocking(s), 0);
    EXPECT_EQ(set_sock_blocking(s), 0);
    EXPECT_EQ(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
    close(s);
    // The descriptor is closed by now, so reading its flags fails and the helper must pass that on
    // as -1.
    EXPECT_EQ(set_sock_blocking(s), -1);
}

TEST(XmppIo, NoConnectionOrNoBytes)
{
    char buf[XMPP_READ_SIZE];
    EXPECT_EQ(iowrite(nullptr, "x", 1), -1);
    EXPECT_EQ(ioread(nullptr, buf), -1);
    cli_conn *conn = xmpp_new_conn();
    // Writing nothing succeeds even though this record was never given a socket.
    EXPECT_EQ(iowrite(conn, "x", 0), 0);
    xmpp_close_conn(conn);
    // Closing a null record must do nothing, which lets clean-up code call it unconditionally.
    xmpp_close_conn(nullptr);
}

} // namespace
