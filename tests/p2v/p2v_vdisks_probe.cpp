// Runs the existing-root disk steps inside the sandbox on file systems
// given on the command line:
//   p2v_vdisks_probe DOMAIN MNTPT=CTL_SPECIAL...
// finds the guest disks from the mounted devices (get_vdisks), prints the
// disks and the file systems' guest devices, then moves the disks to the
// domain with its boot device (attach_vdisks in existing-root mode).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "disk.h"
#include "util.h"

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    devnull = open("/dev/null", O_RDWR);
    plan_t plan = {};
    plan.domain = argv[1];
    plan.vds = const_cast<char *>("primary-vds0");
    plan.nfilesystems = argc - 2;
    plan.filesystems = static_cast<fs_t *>(Malloc(sizeof(fs_t) * (size_t)plan.nfilesystems));
    memset(plan.filesystems, 0, sizeof(fs_t) * (size_t)plan.nfilesystems);
    for (int i = 0; i < plan.nfilesystems; i++) {
        char *arg = Strdup(argv[2 + i]);
        char *eq = strchr(arg, '=');
        if (eq == nullptr)
            return 2;
        *eq = '\0';
        plan.filesystems[i].mntpt = arg;
        plan.filesystems[i].ctl_special = eq + 1;
    }
    if (get_vdisks(&plan) < 0)
        die("Cannot determine vdisk configuration.\n");
    for (int i = 0; i < plan.ndisks; i++)
        printf("disk %s %s %s\n", plan.disks[i].ctl_name, plan.disks[i].guest_name,
               plan.disks[i].vdisk_name);
    for (int i = 0; i < plan.nfilesystems; i++)
        printf("fs %s %s\n", plan.filesystems[i].mntpt, plan.filesystems[i].guest_special);
    fflush(stdout);
    if (attach_vdisks(&plan, 1) < 0)
        die("Cannot attach vdisks to domain.\n");
    exit(0);
}
