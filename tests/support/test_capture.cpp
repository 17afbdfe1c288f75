/*
 * Redirects descriptors to unlinked temporary files and reads the text back. output_capture does
 * it within the process, and the capture_* calls wrap it around a function; run_captured forks
 * instead, so fn may exit or die by a signal. Stdio buffers are flushed before each switch, or
 * text would land on the wrong side.
 */
#include "test_capture.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

/* A temporary file nobody else can open: it has no name from the start. */
static int unnamed_file()
{
    char path[] = "/tmp/tarn_capture_XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0)
        unlink(path);
    return fd;
}

static std::string content_of(int fd)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    // pread keeps its own position, so the file need not be rewound after the writes moved its
    // shared offset.
    for (off_t at = 0; (n = pread(fd, buf, sizeof(buf), at)) > 0; at += n)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

output_capture::output_capture(int fd) : fd_(fd)
{
    file_ = unnamed_file();
    if (file_ < 0)
        return;
    fflush(nullptr);
    saved_ = dup(fd_);
    dup2(file_, fd_);
}

output_capture::~output_capture()
{
    finish();
}

std::string output_capture::finish()
{
    // True when no file could be made and after an earlier finish(), which makes the destructor's
    // call harmless.
    if (file_ < 0)
        return "";
    fflush(nullptr);
    if (saved_ >= 0) {
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
    }
    std::string out = content_of(file_);
    close(file_);
    file_ = -1;
    return out;
}

std::string capture_stdout(const std::function<void()> &fn)
{
    output_capture c(STDOUT_FILENO);
    fn();
    return c.finish();
}

std::string capture_stderr(const std::function<void()> &fn)
{
    output_capture c(STDERR_FILENO);
    fn();
    return c.finish();
}

void exit_showing_stdout(const std::function<int()> &fn)
{
    int rc = 0;
    std::string out = capture_stdout([&] { rc = fn(); });
    fprintf(stderr, "[%s]", out.c_str());
    exit(100 + rc);
}

captured_t run_captured(const std::function<void()> &fn)
{
    captured_t r = {-1, "", ""};
    int out = unnamed_file();
    int err = unnamed_file();
    // Text still buffered at the fork would be copied into the child and written twice.
    fflush(nullptr);
    pid_t pid = out >= 0 && err >= 0 ? fork() : -1;
    if (pid == 0) {
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        close(out);
        close(err);
        fn();
        // _exit does not flush stdio, so fn's buffered output would be lost without this.
        fflush(nullptr);
        _exit(0);
    }
    int st = 0;
    if (pid > 0 && waitpid(pid, &st, 0) == pid) {
        // A child that returns 3 gives 3; one killed by SIGABRT (6) gives 134.
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        r.out = content_of(out);
        r.err = content_of(err);
    }
    if (out >= 0)
        close(out);
    if (err >= 0)
        close(err);
    return r;
}
