// Stand-in for the mount command that really mounts: it records its run
// in the journal like the other command stand-ins, then binds a directory
// of its own for the device, "/sim/fs/<device name>", onto the mount
// point. What the tool writes into a mounted guest file system thus stays
// in /sim/fs after the tool has unmounted it, and an unmount of a path
// that is not mounted fails as it would on the real system.
//   mount [-o options] special directory
// "/sim/answers/mount" with a non-zero first line makes it fail without
// mounting.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "journal.h"

extern char **environ;

int main(int argc, char **argv)
{
    if (journal_append(journal_describe("mount", argc, argv, environ)) < 0)
        return 99;
    std::ifstream ans("/sim/answers/mount");
    if (ans) {
        std::string first;
        std::getline(ans, first);
        if (atoi(first.c_str()) != 0)
            return atoi(first.c_str());
    }
    int i = 1;
    if (i < argc && strcmp(argv[i], "-o") == 0)
        i += 2;
    if (argc - i != 2) {
        fprintf(stderr, "mount: usage: mount [-o options] special directory\n");
        return 2;
    }
    const char *special = argv[i], *dir = argv[i + 1];
    const char *name = strrchr(special, '/');
    std::string backing = std::string("/sim/fs/") + (name ? name + 1 : special);
    mkdir("/sim/fs", 0755);
    if (mkdir(backing.c_str(), 0755) < 0 && errno != EEXIST) {
        perror(backing.c_str());
        return 32;
    }
    if (mount(backing.c_str(), dir, nullptr, MS_BIND, nullptr) < 0) {
        fprintf(stderr, "mount: %s on %s: %s\n", special, dir, strerror(errno));
        return 32;
    }
    return 0;
}
