// The process-privilege stand-ins and tgrpower's start-up reduction. Every
// change of the process sets is irreversible, so each runs in a child
// process that reports "ok" or what went wrong through a pipe.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "priv.h"
#include "tgrpower.h"

// Set arithmetic is tested directly in the test process, while changes to the process sets run in
// a body passed to in_child, whose returned string the test compares with "ok". Inside a body,
// CHECK returns a complaint at the first condition that fails. Results are read from two sides:
// in_process_set asks the privilege library under test, and kernel_has and kernel_count ask libcap
// what the kernel really holds. The PmPrivAsRoot tests need real capabilities to give away, so
// they are skipped unless the effective user is root.
extern char **environ;

namespace {

// Runs body in a child; its result ("ok" or a complaint) comes back. A child
// that dies or execs away reports nothing, which is never "ok".
std::string in_child(const std::function<std::string()> &body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    // If fork fails, pid is -1 and the parent path still runs: with its own write end closed, read
    // meets end of file at once and the result is an empty string.
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string r = body();
        if (write(fds[1], r.data(), r.size()) < 0)
            _exit(2);
        // _exit skips the exit handlers and the flush of stdio buffers copied from the parent,
        // which would otherwise print pending gtest output a second time.
        _exit(0);
    }
    // The parent has to close its copy of the write end first; while it stays open, the read loop
    // below never sees end of file and hangs.
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    // A complaint longer than 256 bytes arrives in pieces. Reading comes before waitpid because a
    // child blocked on a full pipe could never exit.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    // This reaps the child. The status is not looked at, since the text alone decides the outcome.
    waitpid(pid, &status, 0);
    return out;
}

// Returns from the enclosing function, so it fits only where a std::string is returned. The errno
// text is whatever the last failing call left, so it explains the failure only when the condition
// itself made a system call.
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond))                                                                               \
            return std::string("line ") + std::to_string(__LINE__) + ": " #cond + " (errno " +     \
                   strerror(errno) + ")";                                                          \
    } while (0)

// Goes through libcap rather than the library under test, so an error in that library's own
// bookkeeping cannot hide here. v starts as CAP_CLEAR, so a capability the lookup rejects counts
// as absent.
bool kernel_has(int cap, cap_flag_t flag)
{
    cap_t caps = cap_get_proc();
    cap_flag_value_t v = CAP_CLEAR;
    cap_get_flag(caps, cap, flag, &v);
    cap_free(caps);
    return v == CAP_SET;
}

// cap_max_bits gives the number of capabilities of the running kernel. A count of 1 together with
// one kernel_has that is true pins down the exact content of a set.
int kernel_count(cap_flag_t flag)
{
    int n = 0;
    for (int c = 0; c < cap_max_bits(); c++)
        n += kernel_has(c, flag);
    return n;
}

bool in_process_set(const char *which, const char *name)
{
    priv_set_t *s = priv_allocset();
    // A failing getppriv also gives false, the same answer as for a privilege that is not in the
    // set.
    bool in = getppriv(which, s) == 0 && priv_ismember(s, name);
    priv_freeset(s);
    return in;
}

TEST(PmPrivSets, NamesAndSetOperations)
{
    const char *end = nullptr;
    priv_set_t *basic = priv_str_to_set("basic", ",", &end);
    ASSERT_NE(basic, nullptr);
    const struct {
        const char *name;
        int in_basic;
    } members[] = {
        {PRIV_PROC_EXEC, 1},    {PRIV_PROC_FORK, 1},      {PRIV_PROC_INFO, 1},
        {PRIV_PROC_SESSION, 1}, {PRIV_FILE_DAC_READ, 0},  {PRIV_FILE_DAC_SEARCH, 0},
        {"cap_sys_admin", 0},   {"no_such_privilege", 0},
    };
    // Membership is a plain 1 or 0, and an unknown name gives 0 rather than an error. SCOPED_TRACE
    // adds the name to a failure, as all rows share one line.
    for (const auto &m : members) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(priv_ismember(basic, m.name), m.in_basic);
    }
    EXPECT_EQ(priv_ismember(basic, "PROC_FORK"), 1); // names ignore case

    // Each membership flips: PROC_FORK goes from 1 to 0, while file search and cap_net_admin,
    // which basic lacks, go from 0 to 1.
    priv_inverse(basic);
    EXPECT_EQ(priv_ismember(basic, PRIV_PROC_FORK), 0);
    EXPECT_EQ(priv_ismember(basic, PRIV_FILE_DAC_SEARCH), 1);
    EXPECT_EQ(priv_ismember(basic, "cap_net_admin"), 1);
    priv_freeset(basic);

    // Both blank and comma separate here, so the leading blank, the doubled comma and the trailing
    // blank make empty names that have to be skipped. A null end pointer is accepted.
    priv_set_t *s = priv_str_to_set(" basic,,file_dac_read ", ", ", nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(priv_ismember(s, PRIV_FILE_DAC_READ), 1);
    EXPECT_EQ(priv_delset(s, PRIV_FILE_DAC_READ), 0);
    EXPECT_EQ(priv_ismember(s, PRIV_FILE_DAC_READ), 0);
    // Cleared first, so that EINVAL below can only come from this call and not from an earlier
    // one.
    errno = 0;
    EXPECT_EQ(priv_addset(s, "bogus"), -1);
    EXPECT_EQ(errno, EINVAL);
    priv_fillset(s);
    EXPECT_EQ(priv_ismember(s, "cap_chown"), 1);
    priv_emptyset(s);
    EXPECT_EQ(priv_ismember(s, PRIV_PROC_FORK), 0);
    priv_freeset(s);

    const char *text = "basic,bogus,file_dac_read";
    errno = 0;
    EXPECT_EQ(priv_str_to_set(text, ",", &end), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // "basic," is 6 characters long, so end points at the "b" of "bogus", the name that could not
    // be read.
    EXPECT_EQ(end, text + 6);
    priv_freeset(nullptr);
}

TEST(PmPriv, DroppedForkStopsNewProcessesButNotThreads)
{
    EXPECT_EQ(in_child([] {
                  CHECK(priv_set(PRIV_OFF, PRIV_EFFECTIVE, PRIV_PROC_FORK, NULL) == 0);
                  errno = 0;
                  CHECK(fork() == -1 && errno == EPERM);
                  pid_t pid;
                  char *argv[] = {const_cast<char *>("/bin/true"), nullptr};
                  // posix_spawn returns its error number instead of setting errno, so EPERM is
                  // compared with the result itself.
                  CHECK(posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) == EPERM);
                  bool ran = false;
                  // A thread is also started through the clone family of calls, so the filter has
                  // to tell it from a new process. The join makes ran safe to read without a lock.
                  std::thread([&ran] { ran = true; }).join();
                  CHECK(ran);
                  // Still permitted, but the kernel cannot lift the filter.
                  CHECK(in_process_set(PRIV_PERMITTED, PRIV_PROC_FORK));
                  CHECK(!in_process_set(PRIV_EFFECTIVE, PRIV_PROC_FORK));
                  CHECK(priv_set(PRIV_ON, PRIV_EFFECTIVE, PRIV_PROC_FORK, NULL) == -1 &&
                        errno == EPERM);
                  return std::string("ok");
              }),
              "ok");
}

TEST(PmPriv, DroppedExecStopsExecve)
{
    EXPECT_EQ(in_child([] {
                  CHECK(priv_set(PRIV_OFF, PRIV_PERMITTED, PRIV_PROC_EXEC, NULL) == 0);
                  // Only Permitted was named in the call above; Effective must lose the privilege
                  // too, as it may not hold what Permitted lacks.
                  CHECK(!in_process_set(PRIV_EFFECTIVE, PRIV_PROC_EXEC));
                  char *argv[] = {const_cast<char *>("/bin/true"), nullptr};
                  errno = 0;
                  // execv returns only when it fails. If it succeeded, /bin/true would replace
                  // this child and nothing would reach the pipe.
                  execv("/bin/true", argv);
                  CHECK(errno == EPERM);
                  pid_t pid = fork(); // fork itself is still allowed
                  if (pid == 0)
                      _exit(7);
                  int status = 0;
                  // Exit code 7 shows that the grandchild really ran its own _exit. Leaving there
                  // also keeps it from writing a second result into the pipe.
                  CHECK(pid > 0 && waitpid(pid, &status, 0) == pid && WEXITSTATUS(status) == 7);
                  return std::string("ok");
              }),
              "ok");
}

class PmPrivAsRoot : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running at all.
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to hand capabilities to another user";
    }
};

// An unprivileged user that keeps all capabilities in its permitted set
// only, as a process with the privileges but not yet using them.
std::string become_nobody_keeping_caps()
{
    // The order matters. Without PR_SET_KEEPCAPS, moving all user ids away from 0 empties the
    // permitted set. The group changes before the user because the user change clears the
    // effective set, after which setresgid would be refused.
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0)
        return std::string("cannot become uid 65534: ") + strerror(errno);
    return "";
}

TEST_F(PmPrivAsRoot, FileSearchIsEnforcedByTheKernel)
{
    char dir[] = "/tmp/pm_priv_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr); // mode 0700, owned by root
    std::string file = std::string(dir) + "/f";
    // With mode 0644 under a usual umask, it is the closed directory and not the file's own mode
    // that stops uid 65534.
    int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);

    // The result is kept and compared only after the file and directory are removed, so a failing
    // child leaves nothing in /tmp.
    std::string r = in_child([&file] {
        std::string e = become_nobody_keeping_caps();
        if (!e.empty())
            return e;
        priv_set_t *only = priv_allocset();
        priv_emptyset(only);
        priv_addset(only, PRIV_FILE_DAC_SEARCH);
        // PRIV_SET replaces the whole set, so everything but file search is given up in one call.
        CHECK(setppriv(PRIV_SET, PRIV_PERMITTED, only) == 0);
        priv_freeset(only);
        CHECK(kernel_count(CAP_PERMITTED) == 1 && kernel_has(CAP_DAC_READ_SEARCH, CAP_PERMITTED));
        CHECK(kernel_count(CAP_EFFECTIVE) == 0);

        CHECK(open(file.c_str(), O_RDONLY) == -1 && errno == EACCES);
        CHECK(priv_set(PRIV_ON, PRIV_EFFECTIVE, PRIV_FILE_DAC_SEARCH, NULL) == 0);
        int fd = open(file.c_str(), O_RDONLY);
        CHECK(fd >= 0);
        close(fd);
        CHECK(priv_set(PRIV_OFF, PRIV_EFFECTIVE, PRIV_FILE_DAC_SEARCH, NULL) == 0);
        CHECK(open(file.c_str(), O_RDONLY) == -1 && errno == EACCES);
        // File read was not kept in Permitted. It rests on the same kernel capability as file
        // search, which is still permitted, so this refusal has to come from the library's own
        // record of the sets.
        CHECK(priv_set(PRIV_ON, PRIV_EFFECTIVE, PRIV_FILE_DAC_READ, NULL) == -1 && errno == EPERM);

        // The Inheritable set is what an executed program would receive.
        CHECK(priv_set(PRIV_SET, PRIV_INHERITABLE, PRIV_FILE_DAC_SEARCH, NULL) == 0);
        // The kernel passes ambient capabilities on through execve of an ordinary program, and
        // accepts one only while it is both permitted and inheritable.
        CHECK(prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_DAC_READ_SEARCH, 0, 0) == 1);
        // NULL ends the name list, so with no names PRIV_SET asks for the empty set. The ambient
        // entry must go along with the inheritable one.
        CHECK(priv_set(PRIV_SET, PRIV_INHERITABLE, NULL) == 0);
        CHECK(prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_DAC_READ_SEARCH, 0, 0) == 0);
        CHECK(kernel_count(CAP_INHERITABLE) == 0);

        // Out of Permitted for good.
        CHECK(priv_set(PRIV_OFF, PRIV_PERMITTED, PRIV_FILE_DAC_SEARCH, NULL) == 0);
        CHECK(kernel_count(CAP_PERMITTED) == 0);
        CHECK(priv_set(PRIV_ON, PRIV_EFFECTIVE, PRIV_FILE_DAC_SEARCH, NULL) == -1 &&
              errno == EPERM);
        // Permitted can only shrink: a privilege taken out cannot be put back, even by naming
        // Permitted itself.
        CHECK(priv_set(PRIV_ON, PRIV_PERMITTED, PRIV_FILE_DAC_SEARCH, NULL) == -1 &&
              errno == EPERM);
        return std::string("ok");
    });
    unlink(file.c_str());
    rmdir(dir);
    EXPECT_EQ(r, "ok");
}

TEST_F(PmPrivAsRoot, SharedCapabilityStaysWhileEitherPrivilegeHoldsIt)
{
    EXPECT_EQ(in_child([] {
                  CHECK(priv_set(PRIV_ON, PRIV_EFFECTIVE, PRIV_FILE_DAC_READ, PRIV_FILE_DAC_SEARCH,
                                 NULL) == 0);
                  // Both privileges map to CAP_DAC_READ_SEARCH. Dropping search changes the
                  // library's view, but the kernel capability stays for file read and goes only
                  // when that is dropped as well.
                  CHECK(priv_set(PRIV_OFF, PRIV_PERMITTED, PRIV_FILE_DAC_SEARCH, NULL) == 0);
                  CHECK(!in_process_set(PRIV_EFFECTIVE, PRIV_FILE_DAC_SEARCH));
                  CHECK(in_process_set(PRIV_EFFECTIVE, PRIV_FILE_DAC_READ));
                  CHECK(kernel_has(CAP_DAC_READ_SEARCH, CAP_EFFECTIVE));
                  CHECK(priv_set(PRIV_OFF, PRIV_PERMITTED, PRIV_FILE_DAC_READ, NULL) == 0);
                  CHECK(!kernel_has(CAP_DAC_READ_SEARCH, CAP_PERMITTED));
                  CHECK(!kernel_has(CAP_DAC_READ_SEARCH, CAP_EFFECTIVE));
                  return std::string("ok");
              }),
              "ok");
}

TEST_F(PmPrivAsRoot, LimitOnlyShrinksAndBadRequestsAreRefused)
{
    EXPECT_EQ(in_child([] {
                  priv_set_t *none = priv_allocset();
                  priv_emptyset(none);
                  CHECK(setppriv(PRIV_SET, PRIV_LIMIT, none) == 0);
                  CHECK(prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1);
                  // cap_get_bound gives 1 for a capability in the bounding set and 0 for one
                  // dropped from it. Dropping needs CAP_SETPCAP, which is why this test runs as
                  // root.
                  CHECK(cap_get_bound(CAP_SYS_ADMIN) == 0); // root holds CAP_SETPCAP
                  CHECK(priv_set(PRIV_ON, PRIV_LIMIT, PRIV_PROC_FORK, NULL) == -1 &&
                        errno == EPERM);
                  // From here on the requests are malformed, by set name, operation, null set or
                  // privilege name, and must give EINVAL, unlike the EPERM for a well-formed
                  // request that asks for too much.
                  CHECK(setppriv(PRIV_ON, "Bogus", none) == -1 && errno == EINVAL);
                  CHECK(setppriv(priv_op_t(7), PRIV_EFFECTIVE, none) == -1 && errno == EINVAL);
                  CHECK(setppriv(PRIV_ON, PRIV_EFFECTIVE, nullptr) == -1 && errno == EINVAL);
                  CHECK(getppriv("Bogus", none) == -1 && errno == EINVAL);
                  CHECK(priv_set(PRIV_ON, PRIV_EFFECTIVE, "no_such_privilege", NULL) == -1 &&
                        errno == EINVAL);
                  priv_freeset(none);
                  return std::string("ok");
              }),
              "ok");
}

TEST_F(PmPrivAsRoot, TgrpowerKeepsOnlyFileSearchAndStartsNothing)
{
    EXPECT_EQ(in_child([] {
                  CHECK(tgrpwr_priv_init() == 0);
                  CHECK(kernel_count(CAP_PERMITTED) == 1 &&
                        kernel_has(CAP_DAC_READ_SEARCH, CAP_PERMITTED));
                  CHECK(kernel_count(CAP_EFFECTIVE) == 0);
                  CHECK(kernel_count(CAP_INHERITABLE) == 0);
                  CHECK(prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_DAC_READ_SEARCH, 0, 0) ==
                        0);
                  CHECK(prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1);
                  errno = 0;
                  CHECK(fork() == -1 && errno == EPERM);
                  char *argv[] = {const_cast<char *>("/bin/true"), nullptr};
                  execv("/bin/true", argv);
                  CHECK(errno == EPERM);
                  CHECK(in_process_set(PRIV_PERMITTED, PRIV_FILE_DAC_SEARCH));
                  CHECK(!in_process_set(PRIV_PERMITTED, PRIV_FILE_DAC_READ));
                  // Start-up leaves file search permitted but not effective, so the program must
                  // still be able to raise it when it needs it.
                  CHECK(priv_set(PRIV_ON, PRIV_EFFECTIVE, PRIV_FILE_DAC_SEARCH, NULL) == 0);
                  CHECK(kernel_has(CAP_DAC_READ_SEARCH, CAP_EFFECTIVE));
                  return std::string("ok");
              }),
              "ok");
}

} // namespace
