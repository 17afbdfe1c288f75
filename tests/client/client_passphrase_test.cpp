/*
 * getpassphrase on a pseudo-terminal: the prompt is shown, the typed line
 * is not echoed, and the line comes back without its end.
 */
#include "passphrase.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

/* Reads from the terminal's master side until `until` was seen (waiting
 * up to 30 s for it: the child may start slowly on a busy machine) or,
 * with no `until`, the side goes quiet. */
std::string read_master(int fd, const std::string &until)
{
    std::string got;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, until.empty() ? 2000 : 30000) <= 0)
            return got;
        char buf[512];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0)
            return got;
        got.append(buf, size_t(n));
        if (!until.empty() && got.find(until) != std::string::npos)
            return got;
    }
}

struct typed_t {
    std::string shown;  /* what the terminal displayed after the prompt */
    std::string result; /* what getpassphrase returned, or "(null)" */
};

typed_t type_line(const std::string &line)
{
    int result[2];
    EXPECT_EQ(pipe(result), 0);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        close(result[0]);
        char *p = getpassphrase("Password: ");
        std::string r = p != nullptr ? p : "(null)";
        ssize_t w = write(result[1], r.data(), r.size());
        _exit(w == ssize_t(r.size()) ? 0 : 1);
    }
    close(result[1]);
    typed_t t;
    std::string prompt = read_master(master, "Password: ");
    EXPECT_NE(prompt.find("Password: "), std::string::npos);
    EXPECT_EQ(write(master, line.data(), line.size()), ssize_t(line.size()));
    char buf[1024];
    ssize_t n;
    while ((n = read(result[0], buf, sizeof(buf))) > 0)
        t.result.append(buf, size_t(n));
    close(result[0]);
    t.shown = read_master(master, "");
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return t;
}

TEST(Passphrase, NotEchoedAndReturnedWithoutLineEnd)
{
    typed_t t = type_line("s3cret word\n");
    EXPECT_EQ(t.result, "s3cret word");
    EXPECT_EQ(t.shown.find("s3cret"), std::string::npos) << t.shown;
}

TEST(Passphrase, LongLineIsCut)
{
    std::string typed(300, 'k');
    typed_t t = type_line(typed + "\n");
    EXPECT_EQ(t.result, std::string(PASSPHRASE_MAX, 'k'));
}

TEST(Passphrase, NoTerminal)
{
    pid_t pid = fork();
    if (pid == 0) {
        setsid(); /* no controlling terminal from here on */
        errno = 0;
        char *p = getpassphrase("Password: ");
        _exit(p == nullptr && errno != 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
