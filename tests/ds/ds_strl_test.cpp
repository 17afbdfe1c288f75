/* The bounded string copy and append of the platform's C library. */
#include <gtest/gtest.h>

#include <string.h>

#include "strl.h"

namespace {

TEST(Strl, CopyCutsAndAlwaysTerminates)
{
    char b[5];
    memset(b, 'x', sizeof(b));
    EXPECT_EQ(strlcpy(b, "abcdefg", sizeof(b)), 7u);
    EXPECT_STREQ(b, "abcd");
    EXPECT_EQ(strlcpy(b, "ab", sizeof(b)), 2u);
    EXPECT_STREQ(b, "ab");
    b[0] = 'q';
    EXPECT_EQ(strlcpy(b, "zz", 0), 2u);          /* size 0: nothing written */
    EXPECT_EQ(b[0], 'q');
    EXPECT_EQ(strlcpy(b, "", 1), 0u);
    EXPECT_STREQ(b, "");
}

TEST(Strl, AppendCutsAndReportsTheWholeLength)
{
    char b[8] = "abc";
    EXPECT_EQ(strlcat(b, "de", sizeof(b)), 5u);
    EXPECT_STREQ(b, "abcde");
    EXPECT_EQ(strlcat(b, "fghij", sizeof(b)), 10u);
    EXPECT_STREQ(b, "abcdefg");
    /* No NUL within size: left as it was. */
    char full[4] = { 'w', 'x', 'y', 'z' };
    EXPECT_EQ(strlcat(full, "ab", sizeof(full)), 6u);
    EXPECT_EQ(memcmp(full, "wxyz", 4), 0);
}

} // namespace
