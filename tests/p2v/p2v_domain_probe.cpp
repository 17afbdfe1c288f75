// Runs the domain-creation step inside the sandbox on a plan given on the
// command line:
//   p2v_domain_probe DOMAIN HOSTID|- VCPUS MB VSW [MAC|-]...
// one network interface per MAC argument ("-": none kept).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "main.h"
#include "util.h"

int main(int argc, char **argv)
{
    if (argc < 6)
        return 2;
    devnull = open("/dev/null", O_RDWR);
    verbose = 0;
    plan_t plan = {};
    plan.domain = argv[1];
    plan.hostid = strcmp(argv[2], "-") == 0 ? nullptr : argv[2];
    plan.vcpus = atoi(argv[3]);
    plan.memory_mb = atoi(argv[4]);
    plan.vsw = argv[5];
    plan.nvnets = argc - 6;
    plan.vnets = static_cast<vnet_t *>(Malloc(sizeof(vnet_t) * (size_t)plan.nvnets));
    for (int i = 0; i < plan.nvnets; i++) {
        plan.vnets[i].id = i;
        plan.vnets[i].name = Asprintf("vnet%d", i);
        plan.vnets[i].mac = strcmp(argv[6 + i], "-") == 0 ? nullptr : argv[6 + i];
    }
    create_domain(&plan);
    // Like the tool, end with the plan still in scope: it is never freed.
    exit(0);
}
