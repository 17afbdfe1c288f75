// Records how a stand-in was started.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>

#include "journal.h"

// Names what a descriptor refers to. Character devices also get their numbers, because the kind
// alone would not tell them apart: /dev/null on Linux gives "chr 1:3".
static std::string fd_kind(int fd)
{
    struct stat st;
    if (fstat(fd, &st) < 0)
        return "unknown";
    if (S_ISCHR(st.st_mode))
        return "chr " + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    if (S_ISFIFO(st.st_mode))
        return "fifo";
    if (S_ISREG(st.st_mode))
        return "file";
    if (S_ISDIR(st.st_mode))
        return "dir";
    if (S_ISSOCK(st.st_mode))
        return "socket";
    return "other";
}

// Builds one line per fact under a "=== prog" heading; journal_append adds the closing "end" line.
std::string journal_describe(const char *prog, int argc, char **argv, char **envp)
{
    std::string r = "=== " + std::string(prog) + "\n";
    for (int i = 0; i < argc; i++)
        r += "arg " + std::to_string(i) + " " + argv[i] + "\n";
    char cwd[PATH_MAX];
    r += std::string("cwd ") + (getcwd(cwd, sizeof(cwd)) ? cwd : "?") + "\n";
    for (char **e = envp; *e != nullptr; e++)
        r += std::string("env ") + *e + "\n";
    // F_GETFD fails on a closed number, so probing finds the open descriptors without opening one
    // that would then appear in the list.
    for (int fd = 0; fd < 1024; fd++)
        if (fcntl(fd, F_GETFD) != -1)
            r += "fd " + std::to_string(fd) + " " + fd_kind(fd) + "\n";
    return r;
}

int journal_append(const std::string &text)
{
    // O_APPEND places each write at the current end of the file, so runs that overlap do not
    // overwrite each other's records.
    int fd = open(SIM_JOURNAL, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    std::string rec = text + "end\n";
    ssize_t n = write(fd, rec.data(), rec.size());
    close(fd);
    // A short write counts as failure too, since the record would lack its end.
    return n == (ssize_t)rec.size() ? 0 : -1;
}
