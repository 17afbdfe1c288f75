/*
 * Checks the helpers for messages, running commands, directories, allocation and string splitting.
 * Code that writes to the standard streams or may end the process is passed to run_captured, and
 * the test then compares its exit status, output and error text. UtilTest prepares the shared
 * state these helpers read, while the allocation and splitting tests need none of it and use plain
 * TEST.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "test_capture.h"
#include "test_files.h"
#include "util.h"

namespace {

// The size check comes first, since the subtraction would wrap around when the tail is longer than
// the string.
bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class UtilTest : public ::testing::Test {
  protected:
    // exec_cmd in quiet mode sends the child's output to the global devnull, so it must be open
    // before a test runs a command. Resetting verbose stops one test's level from reaching the
    // next.
    void SetUp() override
    {
        ASSERT_FALSE(dir.empty());
        devnull = open("/dev/null", O_RDWR);
        verbose = 0;
    }
    void TearDown() override
    {
        close(devnull);
    }
    temp_dir tmp{"p2v_test_"};
    // Has to stay below tmp: members are initialised in the order of declaration, and this one
    // calls tmp.path().
    std::string dir = tmp.path();
};

TEST_F(UtilTest, MsgShowsLevelsUpToVerbosity)
{
    captured_t r = run_captured([] {
        verbose = 1;
        msg(0, "zero\n");
        msg(1, "one %d\n", 1);
        msg(2, "two\n");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "zero\none 1\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(UtilTest, WarnAddsErrnoTextOnlyWithoutNewline)
{
    // errno is set before each call, so the second and third messages show that a final newline
    // suppresses the error text even when an error is pending. Without the newline warn adds a
    // colon, the text and the line end itself.
    captured_t r = run_captured([] {
        errno = ENOENT;
        warn("Cannot open %s", "/no/such/file");
        errno = ENOENT;
        warn("Cannot open %s: %s\n", "/x", "gone");
        errno = EACCES;
        warn("plain\n");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Cannot open /no/such/file: No such file or directory\n"
                     "Cannot open /x: gone\nplain\n");
}

TEST_F(UtilTest, WarnKeepsErrno)
{
    errno = EPERM;
    captured_t r = run_captured([] {
        errno = EPERM;
        warn("x");
        // The lambda's process ends here, so the verdict travels in the exit status: 0 if errno
        // survived the call, 9 if not.
        _exit(errno == EPERM ? 0 : 9);
    });
    EXPECT_EQ(r.status, 0);
}

TEST_F(UtilTest, DieExitsOneAfterTheMessage)
{
    captured_t r = run_captured([] {
        errno = ENOENT;
        die("Cannot change directory to %s", "/var/run");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot change directory to /var/run: No such file or directory\n");
}

TEST_F(UtilTest, ExecCmdResultFollowsExitStatus)
{
    // Failure to start, a non-zero exit and death by a signal all come back as -1, so a caller
    // cannot tell them apart.
    struct {
        const char *path;
        const char *a1;
        int want;
    } cases[] = {
        {"/bin/true", nullptr, 0},         {"/bin/false", nullptr, -1},
        {"/bin/sh", "kill -KILL $$", -1},                        // killed by a signal
        {"/no/such/program", nullptr, -1}, {"sh", "exit 0", -1}, // no search along a PATH
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.path);
        // The "x" is the program's argv[0]. The list must end in a null of pointer type, because a
        // plain 0 passed through variable arguments is an int and need not be as wide as a
        // pointer.
        int got = c.a1 ? exec_cmd(1, c.path, "x", "-c", c.a1, (char *)nullptr)
                       : exec_cmd(1, c.path, "x", (char *)nullptr);
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(UtilTest, ExecCmdChildSeesOnlyTheSaneEnvironment)
{
    // Set in the parent to show that the child does not inherit it: env prints the single PATH
    // line and nothing else.
    setenv("P2V_LEAK", "1", 1);
    captured_t r = run_captured([] { exec_cmd(0, "/usr/bin/env", "env", (char *)nullptr); });
    unsetenv("P2V_LEAK");
    EXPECT_EQ(r.out, "PATH=/usr/bin:/usr/sbin\n");
}

TEST_F(UtilTest, ExecCmdPassesEachArgumentWhole)
{
    captured_t r = run_captured([] {
        // printf repeats its format for each argument left, so three arguments give three bracket
        // pairs. Splitting at the blank or expanding $HOME, as a shell would do, changes the
        // output.
        exec_cmd(0, "/usr/bin/printf", "printf", "[%s]", "a b", "$HOME", ";x", (char *)nullptr);
    });
    EXPECT_EQ(r.out, "[a b][$HOME][;x]");
}

TEST_F(UtilTest, QuietSendsOutputAndErrorToDevnull)
{
    captured_t r = run_captured([] {
        exec_cmd(1, "/bin/sh", "sh", "-c", "echo out; echo err >&2", (char *)nullptr);
        exec_cmd(0, "/bin/sh", "sh", "-c", "echo shown; echo shown2 >&2", (char *)nullptr);
    });
    EXPECT_EQ(r.out, "shown\n");
    EXPECT_EQ(r.err, "shown2\n");
}

TEST_F(UtilTest, FailedExecDoesNotFlushParentOutputTwice)
{
    // Standard output is a file, so "pending" sits in the stdio buffer
    // when the child is made; a child that exits through exit() would
    // write it a second time.
    captured_t r = run_captured([] {
        printf("pending");
        // The failed start must be reported to the parent, which carries on and prints the rest of
        // the line.
        int rc = exec_cmd(0, "/no/such/program", "x", (char *)nullptr);
        printf(" rc=%d", rc);
    });
    EXPECT_EQ(r.out, "pending rc=-1");
}

TEST_F(UtilTest, ExecSedWritesANewFileExclusively)
{
    std::string script = dir + "/script", in = dir + "/in", out = dir + "/out";
    // The script uses '!' as its separator because the paths contain slashes.
    write_file(script, "s!/dev/dsk/c1t0d0s!/dev/dsk/c0d0s!\n");
    write_file(in, "/dev/dsk/c1t0d0s0 / ufs\n");
    ASSERT_EQ(exec_sed(script.c_str(), in.c_str(), out.c_str()), 0);
    EXPECT_EQ(read_file(out), "/dev/dsk/c0d0s0 / ufs\n");
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~(unsigned)umask(umask(0)));

    // An existing output is never overwritten.
    write_file(out, "keep\n");
    EXPECT_EQ(exec_sed(script.c_str(), in.c_str(), out.c_str()), -1);
    EXPECT_EQ(read_file(out), "keep\n");
    // A sed failure (missing input) is -1.
    std::string out2 = dir + "/out2";
    EXPECT_EQ(exec_sed(script.c_str(), (dir + "/none").c_str(), out2.c_str()), -1);
}

TEST_F(UtilTest, MakeDirCreatesParents)
{
    std::string d = dir + "/a/b/c";
    EXPECT_EQ(make_dir(d.c_str()), 0);
    struct stat st;
    EXPECT_EQ(stat(d.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // A directory that already exists is success, so callers need no check of their own.
    EXPECT_EQ(make_dir(d.c_str()), 0);
}

TEST(UtilAlloc, ZreallocZeroFillsTheGrownPart)
{
    unsigned char *p = static_cast<unsigned char *>(Malloc(48));
    // A non-zero pattern lets the 48 old bytes be told from the 48 new ones, which must be zero.
    // The old size is an argument because zrealloc needs it to know where the zeroing starts.
    memset(p, 0xab, 48);
    p = static_cast<unsigned char *>(zrealloc(p, 48, 96));
    for (int i = 0; i < 48; i++)
        EXPECT_EQ(p[i], 0xab) << i;
    for (int i = 48; i < 96; i++)
        EXPECT_EQ(p[i], 0) << i;
    free(p);

    // The C standard lets malloc(0) return null, so the wrapper must not take that for running out
    // of memory.
    void *z = Malloc(0);
    EXPECT_NE(z, nullptr);
    free(z);
    char *s = Strdup("abc");
    EXPECT_STREQ(s, "abc");
    free(s);
    char *f = Asprintf("%s/manifest", "/data");
    EXPECT_STREQ(f, "/data/manifest");
    free(f);
}

TEST(UtilAlloc, OutOfMemoryIsFatal)
{
    // Half the range of size_t is more than an allocator can supply, so the failure path runs
    // without using up real memory.
    captured_t r = run_captured([] { Malloc((size_t)-1 / 2); });
    // (A sanitizer may add a line of its own before the message.)
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.err, "Malloc: out of memory.\n")) << r.err;
    r = run_captured([] { zrealloc(nullptr, 0, (size_t)-1 / 2); });
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.err, "Zrealloc: out of memory.\n")) << r.err;
}

TEST(UtilStrsep, SplitsAtEveryDelimiter)
{
    // Each delimiter ends a part, even an empty one, so n delimiters give n + 1 parts: "a b\tc\n"
    // has three and gives four, the last empty. Empty text still gives one empty part.
    struct {
        const char *text;
        const char *delim;
        std::vector<std::string> parts;
    } cases[] = {
        {"a::b", ":", {"a", "", "b"}},
        {"zvol", ":", {"zvol"}},
        {"", ":", {""}},
        {"x:", ":", {"x", ""}},
        {"a b\tc\n", " \t\n", {"a", "b", "c", ""}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        // strsep overwrites delimiters with NUL and moves the cursor, so it works on a copy, and
        // buf keeps the storage alive while the cursor walks through it.
        std::string buf = c.text;
        char *cursor = &buf[0];
        std::vector<std::string> got;
        char *p;
        while ((p = strsep(&cursor, c.delim)) != nullptr)
            got.push_back(p);
        EXPECT_EQ(got, c.parts);
        // The cursor becomes null with the last part, which is how the next call knows to return
        // null and not another empty part.
        EXPECT_EQ(cursor, nullptr);
        EXPECT_EQ(strsep(&cursor, c.delim), nullptr);
    }
}

} // namespace

// The out-of-memory test needs malloc to fail rather than the sanitizer
// to stop the process.
extern "C" const char *__asan_default_options()
{
    // AddressSanitizer calls this function at startup. With this option an oversized request
    // returns null, so the allocation helpers get to print their own message and exit with 1.
    return "allocator_may_return_null=1";
}
