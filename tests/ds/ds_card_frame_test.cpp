/* The card configuration message: its length and padding for an MD of any
 * length, and what a reader takes from a message whatever its msg_info
 * declares. */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "card_frame.h"

namespace {

/* A received message (from the handle on) of msg_info info with n bytes
 * after the ap_id, each 0xab. */
std::vector<uint8_t> received(uint32_t info, size_t n)
{
    std::vector<uint8_t> m(CARD_MIN_LEN + n, 0);
    wire_writer_t w;
    wire_writer_init(&w, m.data(), m.size());
    wire_put_u64(&w, 0x10);          /* handle */
    wire_put_u64(&w, 7);             /* msg_num */
    wire_put_u32(&w, CARD_MSG_REPLY);
    wire_put_u32(&w, info);
    memcpy(m.data() + 24, "ap0", 3);
    memset(m.data() + CARD_MIN_LEN, 0xab, n);
    return m;
}

TEST(CardFrame, BodyIsPaddedToEight)
{
    struct { size_t md, body; } cases[] = { { 0, 1024 }, { 1, 1032 }, { 100, 1128 },
                                            { 104, 1128 }, { 105, 1136 } };
    for (auto &c : cases) {
        EXPECT_EQ(card_body_len(c.md), c.body) << c.md;
        EXPECT_EQ(card_msg_info(c.md), 1024 + c.md) << c.md;
    }
    /* With the frame header, the handle and the agent header: 1160 in all. */
    EXPECT_EQ(16 + 16 + card_body_len(100), 1160u);
}

TEST(CardFrame, BodyHoldsApIdMdAndZeros)
{
    std::vector<uint8_t> buf(card_body_len(5), 0xee);
    memset(buf.data(), 0, buf.size());
    uint8_t ap[CARD_AP_ID_LEN] = { 'x' };
    wire_writer_t w;
    wire_writer_init(&w, buf.data(), buf.size());
    ASSERT_EQ(card_put_body(&w, ap, "hello", 5), 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(memcmp(buf.data() + CARD_AP_ID_LEN, "hello", 5), 0);
    for (size_t i = CARD_AP_ID_LEN + 5; i < buf.size(); i++)
        EXPECT_EQ(buf[i], 0) << i;

    /* No room: nothing written, the cursor where it was. */
    wire_writer_t small;
    wire_writer_init(&small, buf.data(), CARD_AP_ID_LEN + 2);
    EXPECT_EQ(card_put_body(&small, NULL, "hello", 5), -1);
    EXPECT_EQ(small.off, 0u);
}

TEST(CardFrame, ReadTakesOnlyADeclaredMdThatArrived)
{
    struct { const char *what; uint32_t info; size_t extra; bool md; size_t md_len; } cases[] = {
        { "an MD of 8 bytes", 1024 + 8, 8, true, 8 },
        { "padding after the MD is not the MD's", 1024 + 5, 8, true, 5 },
        { "no MD", 1024, 0, true, 0 },
        { "below 1024 declares none (no wrap)", 1023, 8, false, 0 },
        { "info 0 declares none", 0, 8, false, 0 },
        { "more than arrived", 1024 + 9, 8, false, 0 },
        { "the largest info", 0xffffffffu, 8, false, 0 },
    };
    for (auto &c : cases) {
        std::vector<uint8_t> m = received(c.info, c.extra);
        card_msg_view_t v;
        ASSERT_EQ(card_read(m.data(), (uint32_t)m.size(), &v), 0) << c.what;
        EXPECT_EQ(v.hdr.msg_num, 7u) << c.what;
        EXPECT_EQ(v.hdr.msg_info, c.info) << c.what;
        EXPECT_EQ(v.md != NULL, c.md) << c.what;
        EXPECT_EQ(v.md_len, c.md_len) << c.what;
        EXPECT_EQ(v.ap_id, m.data() + 24) << c.what;
    }
}

TEST(CardFrame, ReadRefusesAMessageWithoutTheWholeApId)
{
    std::vector<uint8_t> m = received(1024, 0);
    card_msg_view_t v;
    EXPECT_EQ(card_read(m.data(), CARD_MIN_LEN - 1, &v), -1);
    EXPECT_EQ(card_read(m.data(), CARD_MIN_LEN, &v), 0);
}

} // namespace
