// Stand-in for the operating-system commands the tool runs by full path
// (fmthard, newfs, mount, mkfile, zfs, ufsrestore). It records its run in
// the journal, keeps whatever arrives on a piped standard input (the
// slice table fed to fmthard), and answers as the file
// "/sim/answers/<name>" says: its first line is the exit status, the rest
// goes to standard output. Without that file it succeeds silently.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "journal.h"

extern char **environ;

static std::string base_name(const char *path)
{
    const char *s = strrchr(path, '/');
    return s ? s + 1 : path;
}

int main(int argc, char **argv)
{
    // argv[0] is the tool's choice; the program's own name tells which
    // command this copy stands in for.
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string name = n > 0 ? base_name((self[n] = '\0', self)) : base_name(argv[0]);
    std::string rec = journal_describe(name.c_str(), argc, argv, environ);

    struct stat st;
    if (fstat(0, &st) == 0 && S_ISFIFO(st.st_mode)) {
        std::string line;
        char c;
        while (read(0, &c, 1) == 1) {
            if (c == '\n') {
                rec += "stdin " + line + "\n";
                line.clear();
            } else {
                line += c;
            }
        }
        if (!line.empty())
            rec += "stdin " + line + "\n";
    }
    if (journal_append(rec) < 0)
        return 99;

    // mkfile leaves the file it was asked for, so later steps find it.
    if (name == "mkfile" && argc > 1) {
        int fd = open(argv[argc - 1], O_WRONLY | O_CREAT, 0600);
        if (fd >= 0)
            close(fd);
    }

    std::ifstream ans("/sim/answers/" + name);
    if (!ans)
        return 0;
    int status = 0;
    std::string first;
    std::getline(ans, first);
    status = atoi(first.c_str());
    std::stringstream rest;
    rest << ans.rdbuf();
    std::string out = rest.str();
    if (!out.empty())
        (void)!write(1, out.data(), out.size());
    return status;
}
