// Memory size words of the XMPP service simulator's model: what it reads
// from the client's memory requests and how it writes the sizes back.
#include "xmpp_model_size.h"

#include <gtest/gtest.h>

TEST(XmppModelSize, ReadsSizeWordsAndMblockLists)
{
    const struct {
        const char *word;
        bool ok;
        uint64_t bytes;
    } cases[] = {
        {"4G", true, 4ull << 30},
        {"512m", true, 512ull << 20},
        {"3k", true, 3072},
        {"1000", true, 1000},
        {"8589934592G", true, 1ull << 63},          // 2^63 exactly
        {"8589934593G", false, 0},                  // beyond
        {"99999999999999999999", false, 0},         // overflows the digits
        {"0", false, 0},
        {"", false, 0},
        {"G", false, 0},
        {"4GB", false, 0},
        {"4T", false, 0},
        {"-4G", false, 0},
        {"mblock=0x80000000:256M", true, 256ull << 20},
        {"mblock=0x80000000:256M,0x90000000:1G", true, (256ull << 20) + (1ull << 30)},
        {"mblock=", false, 0},
        {"mblock=0x8000", false, 0},
        {"mblock=:1G", false, 0},
        {"mblock=0x1:1G,", false, 0},
        {"mblock=0x1:8589934592G,0x2:1", false, 0},  // the sum beyond 2^63
    };
    for (const auto &c : cases) {
        uint64_t got = 0;
        EXPECT_EQ(xmpp_size_parse(c.word, &got), c.ok) << c.word;
        if (c.ok) {
            EXPECT_EQ(got, c.bytes) << c.word;
        }
    }
}

TEST(XmppModelSize, WritesTheLargestWholeUnit)
{
    EXPECT_EQ(xmpp_size_format(6ull << 30), "6G");
    EXPECT_EQ(xmpp_size_format(5632ull << 20), "5632M");
    EXPECT_EQ(xmpp_size_format(1536ull << 10), "1536K");
    EXPECT_EQ(xmpp_size_format(1025), "1025");
    EXPECT_EQ(xmpp_size_format(0), "0");
}
