/*
 * tgr_probe: runs one domain, CPU, memory or resource-pool query against
 * the manager on this host and prints the result, for checks by eye and
 * for end-to-end tests.
 *
 *   tgr_probe [-u USER] [-d] names
 *   tgr_probe [-u USER] [-d] all
 *   tgr_probe [-u USER] [-d] info DOMAIN
 *   tgr_probe [-u USER] [-d] vcpu|vmem|physbind DOMAIN
 *   tgr_probe [-u USER] [-d] rp RESOURCE RP_TYPE
 *   tgr_probe [-u USER] [-d] mgmt DOMAIN STATE
 *
 * The first line is "rc=R count=N"; then one line per record, its fields
 * as name=value separated by tabs, in record order. -d turns on the
 * module's debug tokens. USER defaults to "probe". Exit status 0 when the
 * query returned 0, 1 when it failed, 2 on a usage error.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mib_tgr_queries.h"

static void usage(void)
{
    fprintf(stderr, "usage: tgr_probe [-u USER] [-d] names | all | info DOMAIN | vcpu DOMAIN |\n"
                    "       vmem DOMAIN | physbind DOMAIN | rp RESOURCE RP_TYPE | mgmt DOMAIN STATE\n");
    exit(2);
}

static void print_tarninfo(const tarninfo_t *r)
{
    printf("index=%llu\tname=%s\tstate=%d\tnum_vcpu=%lld\tmem_size=%lld\tmem_unit=%d\t"
           "num_crypto=%lld\tnum_iobus=%lld\tuuid=%s\tmac_addr=%s\thostid=%s\t"
           "failure_policy=%s\tmaster=%s\textended_mapin_space=%s\tthreading=%s\t"
           "wcore=%lld\tcpu_arch=%s\tshutdown_group=%lld\n",
           (unsigned long long)r->index, r->name, r->state, (long long)r->num_vcpu,
           (long long)r->mem_size, r->mem_unit, (long long)r->num_crypto,
           (long long)r->num_iobus, r->uuid, r->mac_addr, r->hostid, r->failure_policy,
           r->master, r->extended_mapin_space, r->threading, (long long)r->wcore, r->cpu_arch,
           (long long)r->shutdown_group);
}

static void print_vcpu(const vcpu_info_t *r)
{
    printf("index=%llu\ttarn_index=%llu\tvid=%s\tstatus=%d\tpid=%s\tphys_bind_usage=%lld\t"
           "cid=%s\tutil_percent=%s\n",
           (unsigned long long)r->index, (unsigned long long)r->tarn_index, r->vid, r->status,
           r->pid, (long long)r->phys_bind_usage, r->cid, r->util_percent);
}

static void print_vmem(const vmem_info_t *r)
{
    printf("index=%llu\ttarn_index=%llu\tnum_mblocks=%lld\n", (unsigned long long)r->index,
           (unsigned long long)r->tarn_index, (long long)r->num_mblocks);
}

static void print_physbind(const vmem_physbind_info_t *r)
{
    printf("index=%llu\ttarn_index=%llu\tphysbind=%s\n", (unsigned long long)r->index,
           (unsigned long long)r->tarn_index, r->physbind);
}

template <typename T>
static int print_list(int rc, int count, T **list, void (*print)(const T *))
{
    printf("rc=%d count=%d\n", rc, count);
    for (int i = 0; i < count; i++)
        print(list[i]);
    tgr_free_list(list, count);
    return rc;
}

int main(int argc, char **argv)
{
    const char *user = "probe";
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (strcmp(argv[i], "-u") == 0 && i + 1 < argc)
            user = argv[++i];
        else if (strcmp(argv[i], "-d") == 0) {
            snmp_set_do_debugging(1);
            debug_register_tokens("tarnMIB");
        } else
            usage();
    }
    if (i >= argc)
        usage();
    const char *what = argv[i++];
    int rest = argc - i;
    int rc;

    if (strcmp(what, "names") == 0 && rest == 0) {
        int count = 0;
        tarninfo_t **list = NULL;
        rc = get_tarn_names(user, &count, &list);
        rc = print_list(rc, count, list, print_tarninfo);
    } else if (strcmp(what, "all") == 0 && rest == 0) {
        int count = 0;
        tarninfo_t **list = NULL;
        rc = get_all_tarninfo(user, &count, &list);
        rc = print_list(rc, count, list, print_tarninfo);
    } else if (strcmp(what, "info") == 0 && rest == 1) {
        tarninfo_t *rec = NULL;
        rc = get_tarninfo(user, argv[i], &rec);
        printf("rc=%d count=%d\n", rc, rec != NULL ? 1 : 0);
        if (rec != NULL)
            print_tarninfo(rec);
        free(rec);
    } else if (strcmp(what, "vcpu") == 0 && rest == 1) {
        int count = 0;
        vcpu_info_t **list = NULL;
        rc = get_vcpu(user, argv[i], &count, &list);
        rc = print_list(rc, count, list, print_vcpu);
    } else if (strcmp(what, "vmem") == 0 && rest == 1) {
        int count = 0;
        vmem_info_t **list = NULL;
        rc = get_vmem(user, argv[i], &count, &list);
        rc = print_list(rc, count, list, print_vmem);
    } else if (strcmp(what, "physbind") == 0 && rest == 1) {
        int count = 0;
        vmem_physbind_info_t **list = NULL;
        rc = get_vmem_physbind(user, argv[i], &count, &list);
        rc = print_list(rc, count, list, print_physbind);
    } else if (strcmp(what, "rp") == 0 && rest == 2) {
        uint64_t qty = 0;
        int unit = 0;
        rc = get_rp(user, atoi(argv[i]), atoi(argv[i + 1]), &qty, &unit);
        printf("rc=%d count=1\nqty=%llu\tunit=%d\n", rc, (unsigned long long)qty, unit);
    } else if (strcmp(what, "mgmt") == 0 && rest == 2) {
        rc = send_tarn_active_mgmt(user, argv[i], atoi(argv[i + 1]));
        printf("rc=%d count=0\n", rc);
    } else {
        usage();
        return 2;
    }
    fflush(stdout);
    return rc == 0 ? 0 : 1;
}
