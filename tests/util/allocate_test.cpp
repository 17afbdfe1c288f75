/*
 * Tests the allocation wrappers, which take the caller's line and file and name them in their
 * reports. Fatal cases run as death tests that must end in SIGABRT with a matching report on
 * standard error; the zero-size xmalloc only warns, so it is captured in this process. The other
 * tests check the content and size of the memory and free it themselves.
 */
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "stamp.h"
#include "test_capture.h"
#include "util.h"

namespace {

// One failing call and its expected report; what only labels the case in a test failure.
struct fatal_case {
    const char *what;
    std::function<void()> call;
    const char *report; /* ERE of the whole report line after the stamp */
};

TEST(Allocate, FailuresAreFatalReportsNamingTheCaller)
{
    // Each call passes a different literal line number, so a report can be tied to its case.
    // Parentheses and dots are escaped because the texts are regular expressions.
    const fatal_case cases[] = {
        {"xmalloc negative", [] { xmalloc(-1, 12, "f.c"); },
         "fatal error: xmalloc of negative size \\(-1\\) at 12 in f\\.c"},
        {"xcalloc count 0", [] { xcalloc(0, 4, 13, "g.c"); },
         "fatal error: xcalloc\\(0,4\\) : one of number or size is <= 0 at line 13 of g\\.c"},
        {"xcalloc size 0", [] { xcalloc(4, 0, 14, "g.c"); },
         "fatal error: xcalloc\\(4,0\\) : one of number or size is <= 0 at line 14 of g\\.c"},
        {"xcalloc negative count", [] { xcalloc(-2, 4, 15, "g.c"); },
         "fatal error: xcalloc\\(-2,4\\) : one of number or size is <= 0 at line 15 of g\\.c"},
        {"xcalloc overflow", [] { xcalloc(INT_MAX, INT_MAX, 16, "g.c"); },
         "fatal error: calloc of 2147483647 of size 2147483647 at 16 in g\\.c"},
        {"xrealloc to zero", [] { xrealloc(malloc(8), 0, 17, "h.c"); },
         "fatal error: xrealloc to zero size at 17 in h\\.c"},
        {"xrealloc negative", [] { xrealloc(NULL, -3, 18, "h.c"); },
         "fatal error: xrealloc to negative size -3 at 18 in h\\.c"},
        {"p2align rounding past INT_MAX", [] {
             // Rounding 2147483644 up to a multiple of 64 gives 2147483648, one past INT_MAX; the
             // report is expected to show it as -2147483648.
             int size = INT_MAX - 3;
             xmalloc_p2align(&size, 64, 19, "p.c");
         },
         "fatal error: xmalloc of negative size \\(-2147483648\\) at 19 in p\\.c"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The call runs in the death test's child, so the abort does not end this program. The
        // report must start a line and be the last thing written.
        EXPECT_EXIT(c.call(), testing::KilledBySignal(SIGABRT),
                    /* the sanitizer may print a line of its own first */
                    std::string("(^|\n)" STAMP_RE) + c.report + "\n$");
    }
}

TEST(Allocate, ZeroSizeMallocWarnsAndGivesNull)
{
    // Starts non-null, so the check below proves that xmalloc's result was NULL and not that p was
    // left untouched.
    void *p = (void *)1;
    std::string err = capture_stderr([&] { p = xmalloc(0, 7, "a.c"); });
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(stamped_equal(err, "@warning: xmalloc of zero size at 7 in a.c\n")) << err;
}

TEST(Allocate, SuccessfulAllocations)
{
    char *p = (char *)xrealloc(NULL, 10, __LINE__, __FILE__);
    ASSERT_NE(p, nullptr);
    // Ten bytes: nine digits and the terminating NUL, filling the block exactly. The text must
    // survive the growth to 4000 bytes.
    memcpy(p, "123456789", 10);
    p = (char *)xrealloc(p, 4000, __LINE__, __FILE__);
    EXPECT_STREQ(p, "123456789");
    free(p);

    unsigned char *z = (unsigned char *)xcalloc(3, 100, __LINE__, __FILE__);
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(z[i], 0) << i;
    free(z);

    char *d = xstrdup("a copy", __LINE__, __FILE__);
    EXPECT_STREQ(d, "a copy");
    free(d);
}

TEST(Allocate, P2alignRoundsUpAndStoresTheSize)
{
    // The size is rounded up to a multiple of align: 100 with 64 becomes 128, while 128 stays. An
    // align of 1 changes nothing, and 4097 with 4096 takes a second page's worth, 8192.
    struct { int size, align, stored; } cases[] = {
        {100, 64, 128}, {128, 64, 128}, {1, 8, 8}, {129, 1, 129}, {4097, 4096, 8192},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " align " << c.align);
        int size = c.size;
        unsigned char *p = (unsigned char *)xmalloc_p2align(&size, c.align, __LINE__, __FILE__);
        EXPECT_EQ(size, c.stored);
        ASSERT_NE(p, nullptr);
        p[size - 1] = 0xa5; /* the whole rounded size is there (ASan checks) */
        free(p);
    }
}

TEST(Allocate, XstrldupCutsAndEndsWithNewline)
{
    // The size counts the newline and the NUL. With "abc", size 3 leaves room for one character,
    // giving "a\n"; size 2 leaves only the newline, and size 1 only the NUL. A newline already at
    // the end of the input is not doubled.
    struct { const char *in; int size; const char *out; } cases[] = {
        {"abc", 3, "a\n"},
        {"abc", 4, "ab\n"},
        {"abc", 5, "abc\n"},
        {"abc", 10, "abc\n"},
        {"ab\n", 10, "ab\n"},
        {"ab\n", 4, "ab\n"},
        {"ab\n", 3, "a\n"},
        {"", 5, "\n"},
        {"abc", 2, "\n"},
        {"abc", 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.in << "\" size " << c.size);
        char *s = xstrldup(c.in, c.size, __LINE__, __FILE__);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, c.out);
        EXPECT_LT(strlen(s), (size_t)c.size);
        free(s);
    }
}

} // namespace
