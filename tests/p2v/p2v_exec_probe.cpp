// Drives the tool's child-process helpers inside the sandbox, so the
// stand-ins can record how each child was started. Prints one result line
// per call. Descriptors 5 and 7 are left open on purpose: no child may
// inherit them. With the argument "sed-mkdir" only exec_sed and make_dir
// run (for a sandbox whose sed and mkdir are recording stand-ins).
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "util.h"

int main(int argc, char **argv)
{
    devnull = open("/dev/null", O_RDWR);
    int extra1 = open("/etc", O_RDONLY);
    int extra2 = open("/tmp/probe-extra", O_WRONLY | O_CREAT, 0600);
    if (devnull < 0 || extra1 < 0 || extra2 < 0 || dup2(extra1, 5) < 0 || dup2(extra2, 7) < 0)
        return 2;

    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc > 1 && strcmp(argv[1], "sed-mkdir") == 0) {
        printf("sed %d\n", exec_sed("/tmp/script", "/tmp/vfstab", "/tmp/rec.p2v"));
        printf("make_dir %d\n", make_dir("/tmp/rec/dir"));
        return 0;
    }
    printf("quiet %d\n",
           exec_cmd(1, "/usr/sbin/newfs", "newfs", "/dev/rdsk/c0d0s0", (char *)nullptr));
    printf("shown %d\n", exec_cmd(0, "/usr/sbin/zfs", "zfs", "create", "-pV", "1500M",
                                  "tank/tarns/g/disk0", (char *)nullptr));
    printf("mount %d\n", mount_fs("/var/run/tgrp2v/g", "/dev/dsk/c0d1s0", 1));
    printf("mount %d\n", mount_fs("/var/run/tgrp2v/g/usr", "/dev/dsk/c0d1s3", 0));
    printf("make_dir %d\n", make_dir("/tmp/made/a/b"));
    printf("sed %d\n", exec_sed("/tmp/script", "/tmp/vfstab", "/tmp/vfstab.p2v"));
    printf("sed again %d\n", exec_sed("/tmp/script", "/tmp/vfstab", "/tmp/vfstab.p2v"));
    printf("failing %d\n", exec_cmd(0, "/usr/sbin/ufsrestore", "ufsrestore", "rf",
                                    "/data/ufsdump.0", (char *)nullptr));
    printf("missing %d\n", exec_cmd(0, "/usr/sbin/none", "none", (char *)nullptr));
    return 0;
}
