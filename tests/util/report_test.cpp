/*
 * Tests the warning and fatal reports: their text, the errno wording that the e-variants add, and
 * their silence while tgrd_is_terminating is set. Warnings are captured in this process and
 * compared with a stamp in front, while fatal calls run as death tests because they abort. errno
 * is set right before a call whose result may depend on it.
 */
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "stamp.h"
#include "test_capture.h"
#include "util.h"

namespace {

// An '@' within text would be read as one more timestamp by stamped_equal, so text must not hold
// one.
bool stamped_line(const std::string &out, const std::string &text)
{
    return stamped_equal(out, "@" + text + "\n");
}

TEST(Report, WarningFormats)
{
    struct {
        const char *what;
        void (*report)(const char *, ...);
        int err;
        const char *line;
    } cases[] = {
        {"warning, errno set", warning, ENOENT, "warning: cannot open \"x\" (3)"},
        {"ewarning, errno set", ewarning, ENOENT,
         "warning: No such file or directory: cannot open \"x\" (3)"},
        {"ewarning, errno 0", ewarning, 0, "warning: cannot open \"x\" (3)"},
        {"warning, errno 0", warning, 0, "warning: cannot open \"x\" (3)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = capture_stderr([&] {
            // Set inside the captured function, as the capture's own system calls may change errno
            // before it runs.
            errno = c.err;
            c.report("cannot open \"%s\" (%d)", "x", 3);
        });
        EXPECT_TRUE(stamped_line(out, c.line)) << out;
    }
}

TEST(Report, FatalFormatsAndAbort)
{
    // errno is set here too, to show that fatal leaves it out of the report where efatal prints
    // its message.
    EXPECT_EXIT({ errno = EACCES; fatal("no %s", "way"); }, testing::KilledBySignal(SIGABRT),
                "(^|\n)" STAMP_RE "fatal error: no way\n$");
    EXPECT_EXIT({ errno = EACCES; efatal("no %s", "way"); }, testing::KilledBySignal(SIGABRT),
                "(^|\n)" STAMP_RE "fatal error: Permission denied: no way\n$");
    /* efatal with errno 0 prints exactly what fatal prints. */
    EXPECT_EXIT({ errno = 0; efatal("no %s", "way"); }, testing::KilledBySignal(SIGABRT),
                "(^|\n)" STAMP_RE "fatal error: no way\n$");
}

TEST(Report, UnformattableMessageNeverReachesPercentS)
{
    /* A wide character the C locale cannot encode makes the text
     * unmeasurable: zsprintf warns about the zero-size request and gives
     * NULL, and a report made with such a format still prints safely. */
    char *s = (char *)1;
    // s starts as a non-null value, so the NULL seen below must come from zsprintf.
    std::string out = capture_stderr([&] { s = zsprintf("%ls", L"\u00e9t\u00e9"); });
    EXPECT_EQ(s, nullptr);
    EXPECT_NE(out.find("warning: xmalloc of zero size at "), std::string::npos) << out;

    out = capture_stderr([] { warning("%ls", L"\u00e9t\u00e9"); });
    // The report falls back to the bare format string, so "%ls" itself is expected in the output.
    EXPECT_NE(out.find("warning: %ls\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("(null)"), std::string::npos) << out;
}

TEST(Report, TerminatingSilencesReports)
{
    tgrd_is_terminating = 1;
    void *p = (void *)1;
    std::string out = capture_stderr([&] {
        warning("quiet %d", 1);
        errno = EIO;
        ewarning("quiet %d", 2);
        p = xmalloc(0, 1, "t.c");
    });
    // The flag is global; left set, it would silence the reports that later tests in this process
    // wait for.
    tgrd_is_terminating = 0;
    EXPECT_EQ(out, "");
    EXPECT_EQ(p, nullptr);
}

} // namespace
