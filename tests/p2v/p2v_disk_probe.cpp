// Runs the preparation steps that talk to the manager and create the
// disks, in the order of a normal run, inside the sandbox:
//   p2v_disk_probe [tool options] -d DATADIR DOMAIN
// domain check, manifest, VCPUs, memory, vnets, the disk plan and its
// creation, the domain and the attachment of its disks with the boot
// device. The file-system and image steps in between touch neither the
// manager nor the back-ends and are not run here.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "disk.h"
#include "main.h"
#include "tgr.h"
#include "util.h"

int main(int argc, char **argv)
{
    devnull = open("/dev/null", O_RDWR);
    plan_t plan = {};
    manifest_t mf = {};
    cmdline_t cl = {};
    set_defaults(&plan);
    verbose = 0;
    parse_args(argc, argv, &plan, &cl);
    plan.domain = cl.operand;
    if (tgr_domain_exists(plan.domain))
        die("Domain %s already exists.\n", plan.domain);
    read_manifest(cl.datadir, &mf);
    allocate_cpu(&plan, &mf);
    allocate_mem(&plan, &mf);
    setup_vnets(&plan, &mf, cl.keep_mac);
    setup_vdisks(&mf, &plan);
    setup_backend_devices(&plan);
    if (create_vdisks(&plan, cl.remove_unused) < 0)
        die("Cannot create vdisks.\n");
    create_domain(&plan);
    if (attach_vdisks(&plan, 0) < 0)
        die("Cannot attach vdisks to domain.\n");
    // What the later file-system steps read from the plan.
    for (int i = 0; i < plan.ndisks; i++)
        printf("disk%d %s on_ufs=%d\n", i, plan.disks[i].ctl_name, plan.disks[i].on_ufs);
    exit(0);
}
