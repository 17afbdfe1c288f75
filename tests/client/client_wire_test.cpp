/*
 * The client's manager-channel messages: the command message byte by byte,
 * the negotiation, and every reply reader fed through a socket pair, with
 * a truncation loop over one valid command reply.
 */
#include "tgr.h"
#include "test_be32.h"
#include "test_capture.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Feeds hand-built big-endian messages to the client's channel code and compares what it writes,
// prints or returns. peer_chan queues the daemon's whole answer before the client code runs, so a
// single process plays both sides without a thread, and a reader that wants more meets end of file
// instead of blocking. cli_reply and xml_reply build consistent replies, which the tests then
// damage at known offsets. Readers that end the process on bad input run in death-test children,
// where exit status and standard error carry the result.
typedef std::vector<unsigned char> bytes;

void put_text(bytes &b, const std::string &s) { b.insert(b.end(), s.begin(), s.end()); }

/* A channel whose peer has already written `from_peer` and closed its
 * end; what the client writes is kept in the peer end, readable by
 * written(). */
struct peer_chan {
    int fds[2] = {-1, -1};
    tgr_chan_t chan;
    explicit peer_chan(const bytes &from_peer)
    {
        // Google Test's ASSERT macros can't be used in a constructor, so a failed setup aborts.
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            abort();
        // Nobody reads yet, so the answer has to fit into the socket buffer; a larger one would
        // block here.
        if (!from_peer.empty() && write(fds[1], from_peer.data(), from_peer.size()) != ssize_t(from_peer.size()))
            abort();
        // Only this direction is closed. The client can still write, and written() can still read
        // it.
        shutdown(fds[1], SHUT_WR);
        tgr_chan_init(&chan, fds[0]);
    }
    bytes written()
    {
        // Ends the client's direction so that the loop below reaches end of file. The client code
        // can't send on this channel afterwards, so this is called last.
        shutdown(fds[0], SHUT_WR);
        bytes out;
        unsigned char buf[4096];
        ssize_t n;
        while ((n = read(fds[1], buf, sizeof(buf))) > 0)
            out.insert(out.end(), buf, buf + n);
        return out;
    }
    ~peer_chan()
    {
        close(fds[0]);
        close(fds[1]);
    }
};

/* A TGR_CLI_RESP with reply id, condition and text (NUL included in
 * text_length, as the daemon sends it). */
bytes cli_reply(uint32_t reqid, uint32_t cond, const std::string &text)
{
    bytes body;
    // An empty text stays at length 0 and gets no NUL.
    std::string t = text.empty() ? text : text + std::string(1, '\0');
    // rp_len and length both count from the length field on: three words of 4 bytes plus the text.
    // For "ok" the text is 3 bytes with its NUL, so both are 15, and the payload length, which
    // adds rp_len and rp_reqid, is 23.
    put_be32(body, uint32_t(12 + t.size())); /* rp_len */
    put_be32(body, reqid);                   /* rp_reqid */
    put_be32(body, uint32_t(12 + t.size())); /* length */
    put_be32(body, cond);                    /* condition_code */
    put_be32(body, uint32_t(t.size()));      /* text_length */
    put_text(body, t);
    bytes msg;
    put_be32(msg, TGR_CLI_RESP);
    put_be32(msg, uint32_t(body.size()));
    msg.insert(msg.end(), body.begin(), body.end());
    return msg;
}

// rp_len is a parameter of its own so that a test can make it disagree with the document. The
// payload length is always right: the document plus 8 bytes for rp_len and the request id. No NUL
// follows the document.
bytes xml_reply(const std::string &doc, uint32_t rp_len)
{
    bytes msg;
    put_be32(msg, TGR_XML_RESP);
    put_be32(msg, uint32_t(doc.size() + 8));
    put_be32(msg, rp_len);
    put_be32(msg, 1);
    put_text(msg, doc);
    return msg;
}

TEST(ClientCommand, NoWordsIsTheBareHeader)
{
    unsigned char *msg = nullptr;
    // The three lengths are nested: the message has 24 bytes, payload_len leaves out the first 8
    // (16), and rq_len leaves out the next 8 as well (8). The buffer belongs to the caller, who
    // frees it.
    size_t n = serialize_cmd(0, nullptr, 1, &msg);
    ASSERT_EQ(n, 24u);
    const unsigned char want[24] = {
        0, 0, 0, 4,  /* msg_type TGR_CLI_REQ */
        0, 0, 0, 16, /* payload_len */
        0, 0, 0, 8,  /* rq_len */
        0, 0, 0, 1,  /* rq_id = seqno */
        0, 0, 0, 8,  /* len */
        0, 0, 0, 0,  /* argc */
    };
    EXPECT_EQ(bytes(msg, msg + n), bytes(want, want + 24));
    free(msg);
}

TEST(ClientCommand, WordsBecomeStringBlocksWithTheirNul)
{
    char list[] = "list", dash_l[] = "-l";
    char *words[] = {list, dash_l};
    peer_chan p({});
    // A value other than the first id shows that rq_id is taken from the channel.
    p.chan.seqno = 7;
    send_cli_cmd(2, words, &p.chan);
    bytes want;
    // Each word takes 4 bytes of type, 4 of length and its text with the NUL: 13 for "list", 11
    // for "-l", so a is 24. That makes payload_len 40, and rq_len and len 32.
    uint32_t a = (4 + 1 + 8) + (2 + 1 + 8);
    put_be32(want, TGR_CLI_REQ);
    put_be32(want, a + 16); /* payload_len */
    put_be32(want, a + 8);  /* rq_len */
    put_be32(want, 7);      /* rq_id */
    put_be32(want, a + 8);  /* len */
    put_be32(want, 2);      /* argc */
    put_be32(want, TGR_ARG_STRING);
    put_be32(want, 5);
    put_text(want, std::string("list", 5));
    put_be32(want, TGR_ARG_STRING);
    put_be32(want, 3);
    put_text(want, std::string("-l", 3));
    EXPECT_EQ(p.written(), want);
}

// The command class asks for major version 2 and the XML class for 1, each in two bytes after the
// four-byte class. The ACK is already queued, so the call returns without a daemon.
TEST(ClientNegotiation, RequestCarriesClassAndVersion)
{
    struct {
        uint32_t cls;
        unsigned char major;
    } cases[] = {{CLIENT_CLASS_CLI, 2}, {CLIENT_CLASS_XML, 1}};
    for (auto c : cases) {
        SCOPED_TRACE(c.cls);
        bytes ack;
        put_be32(ack, TGR_INIT_ACK);
        put_be32(ack, 2);
        ack.push_back(0);
        ack.push_back(0);
        peer_chan p(ack);
        EXPECT_EQ(tgr_negotiate(&p.chan, c.cls), 0);
        const unsigned char want[16] = {0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, (unsigned char)c.cls, 0, c.major, 0, 0};
        EXPECT_EQ(p.written(), bytes(want, want + 16));
    }
}

// Two kinds of failure are kept apart. A complete answer that isn't an ACK ends the process with
// status 1, while a cut or absent one makes tgr_negotiate return -1, which the child turns into
// status 7. The texts are matched against standard error from start to end.
TEST(ClientNegotiationDeathTest, AnswersOtherThanAck)
{
    struct {
        const char *name;
        bytes answer;
        bool exits;
        const char *text;
    } cases[] = {
        {"nack", {0, 0, 0, 2, 0, 0, 0, 2, 0, 1}, true, "^Version mismatch\n$"},
        {"error", {0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 1}, true, "^Protocol error\n$"},
        {"unknown type", {0, 0, 0, 9, 0, 0, 0, 2, 0, 0}, true, "^Unknown response msg type\n$"},
        {"short ack", {0, 0, 0, 1, 0, 0, 0, 2, 0}, false, "^Failed to receive TGR_INIT_ACK msg\n$"},
        {"short nack", {0, 0, 0, 2, 0, 0, 0, 2}, false, "^Failed to receive TGR_INIT_NACK msg\n$"},
        {"short error", {0, 0, 0, 3, 0, 0, 0, 4, 0, 0}, false, "^Failed to receive TGR_ERROR msg\n$"},
        {"closed", {}, false, "^Failed to receive version negotiation response from tarn manager: .+\n$"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.exits) {
            EXPECT_EXIT({
                peer_chan p(c.answer);
                tgr_negotiate(&p.chan, CLIENT_CLASS_CLI);
                exit(0);
            }, testing::ExitedWithCode(1), c.text);
        } else {
            EXPECT_EXIT({
                peer_chan p(c.answer);
                exit(tgr_negotiate(&p.chan, CLIENT_CLASS_CLI) == -1 ? 7 : 0);
            }, testing::ExitedWithCode(7), c.text);
        }
    }
}

/* Runs get_cli_response on the bytes in a child: exit status 100 + the
 * condition code, or the reader's own exit. */
void cli_reply_child(const bytes &b)
{
    peer_chan p(b);
    exit_showing_stdout([&] { return int(get_cli_response(&p.chan)); });
}

// The offset of 100 separates a returned condition from the reader's own exit(1): condition 3
// shows as 103. The brackets make empty output visible.
TEST(ClientCommandReplyDeathTest, TextAndCondition)
{
    EXPECT_EXIT(cli_reply_child(cli_reply(1, 0, "NAME STATE\nprimary active\n")), testing::ExitedWithCode(100),
                "^\\[NAME STATE\nprimary active\n\\]$");
    EXPECT_EXIT(cli_reply_child(cli_reply(1, 3, "")), testing::ExitedWithCode(103), "^\\[\\]$");
}

TEST(ClientCommandReplyDeathTest, MalformedReplies)
{
    bytes good = cli_reply(1, 0, "ok");
    bytes wrong_id = cli_reply(2, 0, "ok");
    bytes wrong_type = good;
    wrong_type[3] = TGR_XML_RESP;
    /* text_length one beyond the payload */
    bytes long_text = good;
    // The text_length field lies at payload bytes 16 to 19, after the 8-byte message header, so
    // this is its lowest byte. It turns 3 into 4 while only 3 bytes of text are there.
    long_text[8 + 19] += 1;
    /* payload of only the operation header */
    bytes op_only = {0, 0, 0, 5, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 1};
    /* a payload length that must not be allocated */
    bytes huge = {0, 0, 0, 5, 0xff, 0xff, 0xff, 0xf0};
    // The header still announces 23 bytes, but 22 arrive, so the receive itself fails and not the
    // check of the fields.
    bytes short_payload(good.begin(), good.end() - 1);
    struct {
        const char *name;
        bytes reply;
        const char *text;
    } cases[] = {
        {"request id", wrong_id, "^Invalid response id\n$"},
        {"type", wrong_type, "^Invalid response\n$"},
        {"text beyond payload", long_text, "^Invalid response\n$"},
        {"no reply fields", op_only, "^Invalid response\n$"},
        {"huge payload", huge, "^Invalid response\n$"},
        {"payload cut", short_payload, "^Receive message failed: .+\n$"},
        {"closed", {}, "^Receive failed: tarn manager not responding\n$"},
        {"header cut", bytes(good.begin(), good.begin() + 5), "^Receive failed: tarn manager not responding\n$"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(cli_reply_child(c.reply), testing::ExitedWithCode(1), c.text);
    }
}

/* Every cut of a valid reply is refused, never read past. */
TEST(ClientCommandReplyDeathTest, EveryTruncationFails)
{
    bytes good = cli_reply(1, 0, "text");
    for (size_t keep = 0; keep < good.size(); keep++) {
        SCOPED_TRACE(keep);
        /* Cut the payload and its announced length together. */
        bytes cut(good.begin(), good.begin() + keep);
        // From 8 bytes on the header is complete, and its length is lowered to what is really
        // there. The receive then succeeds and only the inner lengths can reveal the cut: of the
        // 33 bytes of this reply, keeping 32 announces 24 bytes of payload, while text_length
        // still says 5 and 4 bytes of text follow.
        if (keep >= 8) {
            uint32_t plen = uint32_t(keep - 8);
            cut[4] = uint8_t(plen >> 24);
            cut[5] = uint8_t(plen >> 16);
            cut[6] = uint8_t(plen >> 8);
            cut[7] = uint8_t(plen);
        }
        EXPECT_EXIT(cli_reply_child(cut), testing::ExitedWithCode(1), "");
    }
}

void xml_reply_child(const bytes &b)
{
    // libxml2's default handler prints parse errors to standard error, where they would mix with
    // the message the death test matches.
    xmlSetGenericErrorFunc(nullptr, xmlerr);
    peer_chan p(b);
    exit(100 + get_xml_response(&p.chan));
}

// Status 100 and 101 are returned results, 1 is the reader's own exit. An empty payload counts as
// success. In the case "not XML" both lengths are right (7 bytes), so the refusal comes from the
// parser.
TEST(ClientXmlReplyDeathTest, Replies)
{
    const std::string ok = "<TGR_interface><response><status>success</status></response></TGR_interface>";
    const std::string bad = "<TGR_interface><response><status>failure</status><resp_msg>no</resp_msg></response></TGR_interface>";
    bytes empty = {0, 0, 0, 7, 0, 0, 0, 0};
    bytes four = {0, 0, 0, 7, 0, 0, 0, 4, 0, 0, 0, 0};
    bytes cli = cli_reply(1, 0, "x");
    struct {
        const char *name;
        bytes reply;
        int status;
        const char *text;
    } cases[] = {
        {"success", xml_reply(ok, uint32_t(ok.size())), 100, ""},
        {"failure", xml_reply(bad, uint32_t(bad.size())), 101, ""},
        {"empty payload", empty, 100, ""},
        {"rp_len beyond payload", xml_reply(ok, uint32_t(ok.size() + 1)), 1, "^Invalid response\n$"},
        {"payload shorter than its header", four, 1, "^Invalid response\n$"},
        {"huge payload", {0, 0, 0, 7, 0xff, 0xff, 0xff, 0xff}, 1, "^Invalid response\n$"},
        {"command reply", cli, 1, "^Unexpected response message type\n$"},
        {"not XML", xml_reply("no <xml", 7), 1, "^Invalid XML response document\n$"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(xml_reply_child(c.reply), testing::ExitedWithCode(c.status), c.text);
    }
}

} // namespace
