/*
 * The frames the channel builds, decoded byte by byte here with plain
 * shifts (not with the channel's own reader), and the codec's bounds.
 */
#include "mib_tgr_channel.h"
#include "test_be32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Owns the buffer that tgr_create_pkt_buf allocates and hands back through its pointer argument.
// The destructor frees it even when an ASSERT leaves the test early, and a pointer still null is
// harmless to free.
struct pkt_holder {
    unsigned char *p = nullptr;
    ~pkt_holder() { free(p); }
};

TEST(ChannelFrame, XmlRequestBytes)
{
    const std::string text = "<a/>";
    pkt_holder pkt;
    int len = tgr_create_pkt_buf(&pkt.p, reinterpret_cast<const unsigned char *>(text.data()), int(text.size()));
    // 16 bytes of framing plus the 4 bytes of text. This must stop the test on failure, because
    // the comparison below reads len bytes from the packet.
    ASSERT_EQ(len, 20);
    ASSERT_NE(pkt.p, nullptr);
    const unsigned char expected[20] = {
        0x00, 0x00, 0x00, 0x06, /* msg_type TGR_XML_REQ */
        0x00, 0x00, 0x00, 0x0c, /* payload_len n + 8 */
        0x00, 0x00, 0x00, 0x04, /* rq_len n */
        0x00, 0x00, 0x00, 0x01, /* rq_id 1 */
        '<',  'a',  '/',  '>',  /* text, no NUL */
    };
    EXPECT_EQ(std::vector<unsigned char>(pkt.p, pkt.p + len),
              std::vector<unsigned char>(expected, expected + sizeof(expected)));
}

/* A length spreading over three bytes shows the byte order of every word. */
TEST(ChannelFrame, LongTextLengthsAreBigEndian)
{
    // 0x010203 is 66051, so rq_len ends in the bytes 1, 2, 3 and payload_len, 8 more, in 1, 2,
    // 0x0b. Three different bytes make any swap visible, which a length below 256 could not do as
    // fully.
    const int n = 0x010203;
    std::string text(size_t(n), 'x');
    text.front() = '<';
    text.back() = '>';
    pkt_holder pkt;
    int len = tgr_create_pkt_buf(&pkt.p, reinterpret_cast<const unsigned char *>(text.data()), n);
    ASSERT_EQ(len, n + 16);
    const unsigned char head[16] = {0, 0, 0, 6, 0, 1, 2, 0x0b, 0, 1, 2, 3, 0, 0, 0, 1};
    EXPECT_EQ(std::vector<unsigned char>(pkt.p, pkt.p + 16), std::vector<unsigned char>(head, head + 16));
    EXPECT_EQ(be32(pkt.p + 4), uint32_t(n) + 8);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(pkt.p) + 16, size_t(n)), text);
}

TEST(ChannelFrame, EmptyAndInvalidLengths)
{
    // Empty text is valid and gives the 16 framing bytes alone; payload_len is then 8, covering
    // just rq_len and rq_id.
    pkt_holder empty;
    ASSERT_EQ(tgr_create_pkt_buf(&empty.p, reinterpret_cast<const unsigned char *>(""), 0), 16);
    EXPECT_EQ(be32(empty.p), 6u);
    EXPECT_EQ(be32(empty.p + 4), 8u);
    EXPECT_EQ(be32(empty.p + 8), 0u);
    EXPECT_EQ(be32(empty.p + 12), 1u);

    // A negative length, and two whose total with the 16 framing bytes does not fit an int.
    // INT32_MAX - 15 is the smallest such length: adding 16 gives INT32_MAX + 1.
    for (int n : {-1, INT32_MAX, INT32_MAX - 15}) {
        SCOPED_TRACE(n);
        // Starts non-null so that the check for nullptr below proves the failing call cleared the
        // pointer.
        unsigned char *p = reinterpret_cast<unsigned char *>(&n); /* never read */
        // The source holds far less than the claimed length, so the refusal has to come before any
        // copying.
        EXPECT_EQ(tgr_create_pkt_buf(&p, reinterpret_cast<const unsigned char *>("x"), n), -1);
        EXPECT_EQ(p, nullptr);
    }
}

TEST(ChannelCodec, WritesEveryLayoutBigEndian)
{
    unsigned char buf[64];
    wire_writer_t w;
    // One writer serves all five puts, each appending at w.off, so the order of the calls is the
    // order of the rows expected below.
    wire_writer_init(&w, buf, sizeof(buf));
    tgr_hdr_t h = {TGR_INIT_REQ, 8};
    tgr_init_req_t q = {CLIENT_CLASS_CLI, 2, 0};
    // Field values are chosen with differing bytes where possible, so a swapped field or a wrong
    // width shifts something the comparison sees.
    tgr_op_req_t o = {0x0a0b0c0d, 0x01020304};
    tgr_cmd_msg_t c = {0x11223344, 3};
    tgr_arg_hdr_t a = {TGR_ARG_STRING, 0x00000105};
    ASSERT_EQ(tgr_put_hdr(&w, &h), 0);
    ASSERT_EQ(tgr_put_init_req(&w, &q), 0);
    ASSERT_EQ(tgr_put_op_req(&w, &o), 0);
    ASSERT_EQ(tgr_put_cmd_msg(&w, &c), 0);
    ASSERT_EQ(tgr_put_arg_hdr(&w, &a), 0);
    const unsigned char expected[] = {
        0, 0, 0, 0, 0, 0, 0, 8,                 /* header: type 0, payload 8 */
        0, 0, 0, 1, 0, 2, 0, 0,                 /* class 1, major 2, minor 0 */
        0x0a, 0x0b, 0x0c, 0x0d, 1, 2, 3, 4,     /* rq_len, rq_id */
        0x11, 0x22, 0x33, 0x44, 0, 0, 0, 3,     /* len, argc */
        0, 0, 0, 1, 0, 0, 1, 5,                 /* arg_type, arg_len */
    };
    // Five layouts of 8 bytes each make 40. Checked first, since the offset also bounds the
    // comparison that follows.
    ASSERT_EQ(w.off, sizeof(expected));
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + w.off),
              std::vector<unsigned char>(expected, expected + sizeof(expected)));
}

/* Every cut of a valid reply: the readers fail without moving, never read past the end. */
TEST(ChannelCodec, TruncatedInputNeverReadsPastTheEnd)
{
    // 28 bytes in all: an 8-byte header, then a payload of 20 made of the 8-byte operation reply
    // and 12 bytes of reply data.
    const unsigned char msg[] = {
        0, 0, 0, 5, 0, 0, 0, 20,   /* header */
        0, 0, 0, 0, 0, 0, 0, 9,    /* rp_len, rp_reqid */
        0, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0, 0,  /* length, condition, text_length */
    };
    // Runs from no bytes at all up to and including the whole message, so the success path of each
    // reader is covered too.
    for (size_t cut = 0; cut <= sizeof(msg); cut++) {
        SCOPED_TRACE(cut);
        std::vector<unsigned char> copy(msg, msg + cut); /* exact-size heap copy: ASan sees overreads */
        wire_reader_t r;
        wire_reader_init(&r, copy.data(), copy.size());
        tgr_hdr_t h;
        tgr_op_reply_t o;
        tgr_cli_reply_data_t d;
        bool hdr_ok = tgr_get_hdr(&r, &h) == 0;
        EXPECT_EQ(hdr_ok, cut >= 8);
        if (!hdr_ok) {
            EXPECT_EQ(r.off, 0u);
            continue;
        }
        EXPECT_EQ(h.msg_type, 5u);
        EXPECT_EQ(h.payload_len, 20u);
        bool op_ok = tgr_get_op_reply(&r, &o) == 0;
        // With cut = 12 the header is read and r.off is 8, but 4 bytes remain where 8 are needed:
        // the call fails and the offset stays at 8.
        EXPECT_EQ(op_ok, cut >= 16);
        if (!op_ok) {
            EXPECT_EQ(r.off, 8u);
            continue;
        }
        EXPECT_EQ(o.rp_reqid, 9u);
        bool data_ok = tgr_get_cli_reply_data(&r, &d) == 0;
        EXPECT_EQ(data_ok, cut >= 28);
        EXPECT_EQ(r.off, data_ok ? 28u : 16u);
        if (data_ok) {
            EXPECT_EQ(d.condition_code, 1u);
            const uint8_t *rest = nullptr;
            // The message is used up here, so asking for even one more byte must fail.
            EXPECT_EQ(wire_get_bytes(&r, &rest, 1), -1);
        }
    }
}

TEST(ChannelCodec, WriterRefusesToOverflow)
{
    // A header takes 8 bytes, so every room from 0 to 7 is too small.
    for (size_t room = 0; room < 8; room++) {
        SCOPED_TRACE(room);
        // The extra last byte lies outside the room given to the writer and keeps 0xee unless the
        // writer oversteps.
        std::vector<unsigned char> buf(room + 1, 0xee);
        wire_writer_t w;
        wire_writer_init(&w, buf.data(), room);
        tgr_hdr_t h = {7, 7};
        EXPECT_EQ(tgr_put_hdr(&w, &h), -1);
        // A refused put is all or nothing: the offset does not advance even when the first word
        // would have fitted.
        EXPECT_EQ(w.off, 0u);
        EXPECT_EQ(buf[room], 0xee);
    }
}

} // namespace
