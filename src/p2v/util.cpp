// Reporters, child processes and checked allocation of the preparation tool.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "util.h"

// Provides the reporting, process, allocation and string helpers the other units build on.
// Programs are started by forking, redirecting the child's output where wanted and calling
// exec_child, which strips descriptors and environment; the parent then reduces the exit status to
// 0 or -1 in wait_child. Reports and fatal allocation errors share vreport, which takes the errno
// its caller saved on entry. The shared state is the verbosity level and devnull, which must be
// opened before the first quiet command.
int verbose = 0;
// Until it is opened, dup2 fails on -1 and a quiet child exits with 1, so the command counts as
// failed.
int devnull = -1;

static char sane_path[] = "PATH=/usr/bin:/usr/sbin";
char *const sane_env[] = {sane_path, nullptr};

static void vreport(int saved_errno, const char *fmt, va_list ap)
{
    vfprintf(stderr, fmt, ap);
    // The format decides, not the finished text: a newline inside an argument does not suppress
    // the errno text. The number was saved earlier because vfprintf may change errno.
    if (strchr(fmt, '\n') == nullptr)
        fprintf(stderr, ": %s\n", strerror(saved_errno));
}

void msg(int level, const char *fmt, ...)
{
    if (verbose < level)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

void warn(const char *fmt, ...)
{
    int saved = errno;
    va_list ap;
    va_start(ap, fmt);
    vreport(saved, fmt, ap);
    va_end(ap);
    // Callers can still examine the errno of the failure they reported.
    errno = saved;
}

void die(const char *fmt, ...)
{
    int saved = errno;
    va_list ap;
    va_start(ap, fmt);
    vreport(saved, fmt, ap);
    va_end(ap);
    exit(1);
}

void close_from(int lowfd)
{
#ifdef SYS_close_range
    // A kernel without this call returns an error, and the loop below does the work instead.
    if (syscall(SYS_close_range, (unsigned)lowfd, ~0U, 0) == 0)
        return;
#endif
    long max = sysconf(_SC_OPEN_MAX);
    // sysconf gives -1 for no limit, and a huge limit would make the loop very long or overflow
    // fd; descriptors from 65536 up are then not reached.
    if (max < 0 || max > INT_MAX)
        max = 65536;
    for (int fd = lowfd; fd < max; fd++)
        close(fd);
}

void exec_child(const char *path, char *const argv[])
{
    close_from(3);
    execve(path, argv, sane_env);
    // Reached only if execve failed, since it does not return on success.
    _exit(1);
}

int wait_child(int pid)
{
    int status;
    for (;;) {
        if (waitpid(pid, &status, 0) == pid)
            break;
        // A signal handler may interrupt the wait; retrying keeps the child from being left
        // unreaped.
        if (errno != EINTR)
            return -1;
    }
    return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? 0 : -1;
}

int exec_cmdv(int quiet, const char *path, char *const argv[])
{
    pid_t pid = fork();
    if (pid < 0) {
        warn("Cannot fork for %s", path);
        return -1;
    }
    if (pid == 0) {
        if (quiet && (dup2(devnull, 1) < 0 || dup2(devnull, 2) < 0))
            _exit(1);
        // Does not return, so the child never runs the parent's code below.
        exec_child(path, argv);
    }
    return wait_child(pid);
}

int exec_cmd(int quiet, const char *path, const char *arg0, ...)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(arg0));
    va_list ap;
    va_start(ap, arg0);
    for (;;) {
        char *a = va_arg(ap, char *);
        // The NULL is stored before the loop ends, because execve needs it as the end of the
        // vector.
        argv.push_back(a);
        if (a == nullptr)
            break;
    }
    va_end(ap);
    return exec_cmdv(quiet, path, argv.data());
}

int exec_sed(const char *script, const char *input, const char *output)
{
    char *argv[] = {const_cast<char *>("sed"), const_cast<char *>("-f"), const_cast<char *>(script),
                    const_cast<char *>(input), nullptr};
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Opened in the child, so the parent has no descriptor to close. An existing output file
        // makes the open fail, and the caller sees -1.
        int fd = open(output, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0 || dup2(fd, 1) < 0)
            _exit(1);
        exec_child("/usr/bin/sed", argv);
    }
    return wait_child(pid);
}

int mount_fs(const char *dir, const char *special, int nologging)
{
    if (nologging)
        return exec_cmd(0, "/usr/sbin/mount", "mount", "-o", "nologging", special, dir,
                        (char *)nullptr);
    return exec_cmd(0, "/usr/sbin/mount", "mount", special, dir, (char *)nullptr);
}

int make_dir(const char *path)
{
    return exec_cmd(1, "/usr/bin/mkdir", "mkdir", "-p", path, (char *)nullptr);
}

void *Malloc(size_t size)
{
    // malloc(0) may return NULL without being out of memory, which would wrongly end the process.
    void *p = malloc(size ? size : 1);
    if (p == nullptr)
        die("Malloc: out of memory.\n");
    return p;
}

void *zrealloc(void *block, size_t old_size, size_t new_size)
{
    void *p = realloc(block, new_size ? new_size : 1);
    if (p == nullptr)
        die("Zrealloc: out of memory.\n");
    // old_size must be the block's true size. Growing from 16 to 24 clears bytes 16 to 23;
    // shrinking clears nothing.
    if (new_size > old_size)
        memset(static_cast<char *>(p) + old_size, 0, new_size - old_size);
    return p;
}

char *Strdup(const char *s)
{
    char *p = strdup(s);
    if (p == nullptr)
        die("Strdup: out of memory.\n");
    return p;
}

char *Asprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *p = nullptr;
    int n = vasprintf(&p, fmt, ap);
    va_end(ap);
    // The result is tested through n because p is not reliable after a failure.
    if (n < 0)
        die("Malloc: out of memory.\n");
    return p;
}

char *strsep(char **cursor, const char *delim)
{
    char *start = *cursor;
    if (start == nullptr)
        return nullptr;
    // Splitting "a||b" at '|' returns "a", "" and "b", then NULL. The text is modified in place,
    // so it must be writable and outlive the returned parts.
    char *end = start + strcspn(start, delim);
    if (*end == '\0') {
        *cursor = nullptr;
    } else {
        *end = '\0';
        *cursor = end + 1;
    }
    return start;
}
