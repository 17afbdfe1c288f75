/*
 * Checks the formatted-print functions: when output gets a timestamp, how text is formatted into a
 * heap string, and whether a locked run of prints stays in one piece. The stamp test runs in a
 * death-test child because the print state carries over from call to call within a process.
 */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "stamp.h"
#include "test_capture.h"
#include "util.h"

namespace {

// The format decides, not the text printed: "four\n" goes through "%s", so "five" follows without
// a stamp. An empty output counts too: "%s" with "" takes the stamp, and the bare newline after it
// gets none.
TEST(Zprintf, StampFollowsTheFormatOfThePreviousOutput)
{
    /* In a new process: the first output is stamped; an output is stamped
     * only when the format before it ended with a newline. */
    EXPECT_EXIT({
        zprintf("one");
        zprintf("two\n");
        zprintf("three\n");
        zprintf("%s", "four\n");
        zprintf("five%s", "\n");
        zprintf("%d\n", 6);
        zprintf("%s", "");
        zprintf("\n");
        zprintf("%.0d", 0);
        zprintf("seven\n");
        _exit(0);
    }, testing::ExitedWithCode(0),
       "^" STAMP_RE "onetwo\n" STAMP_RE "three\n" STAMP_RE "four\nfive\n6\n" STAMP_RE "\n"
       STAMP_RE "seven\n$");
}

TEST(Zsprintf, FormatsIntoExactSizedHeapString)
{
    char *s = zsprintf("%s-%05d-%x", "id", 42, 255);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "id-00042-ff");
    free(s);

    // 5000 characters and the two brackets must come out as 5002, with nothing cut off.
    std::string big(5000, 'x');
    s = zsprintf("<%s>", big.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(strlen(s), big.size() + 2);
    free(s);
}

TEST(Zprintf, LockedBlockComesOutWhole)
{
    std::string out = capture_stderr([] {
        std::thread other;
        zprintf_lock();
        zprintf("block ");
        other = std::thread([] { zprintf("other\n"); });
        // The sleep gives the other thread time to reach its zprintf while the lock is held. The
        // holder goes on printing in the meantime, so the lock must not shut out its own thread.
        usleep(100 * 1000);
        zprintf("still ");
        zprintf("mine\n");
        // Unlocking comes before the join: the other thread is waiting for the lock, so a join
        // first would not return.
        zprintf_unlock();
        other.join();
    });
    EXPECT_TRUE(stamped_equal(out, "@block still mine\n@other\n")) << out;
}

} // namespace
