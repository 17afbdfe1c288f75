#ifndef TESTS_MIB_TRAP_FAKE_MANAGER_H
#define TESTS_MIB_TRAP_FAKE_MANAGER_H
/*
 * Link-time stand-ins for what the poller calls: the manager queries (over
 * an in-memory model), the eleven senders (recorded as one text each), and
 * the agent's alarm registration and log (recorded). The poller's own unit
 * is compiled unchanged against them.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "mib_tarnMIB_trap.h"

struct fake_domain {
    std::string name;
    int32_t state = TARN_OPER_ACTIVE;
    int64_t num_vcpu = 2;
    int64_t mem_size = 4;
    int32_t mem_unit = MEM_UNIT_GB;
    std::vector<vds_info_t> vds;
    std::vector<vdisk_info_t> vdisk;
    std::vector<vsw_info_t> vsw;
    std::vector<vnet_info_t> vnet;
    std::vector<vcc_info_t> vcc;
    std::vector<vcons_info_t> vcons;
};

struct fake_manager {
    std::vector<fake_domain> domains;
    bool list_fails = false;       /* get_all_tarninfo and get_tarn_names fail */
    bool details_fail = false;     /* get_all_tarninfo fails, get_tarn_names works */
    bool names_fail = false;       /* get_tarn_names alone fails */
    /* Domain names get_tarn_names answers instead of the model's, when set. */
    bool names_override = false;
    std::vector<std::string> names;
    std::vector<std::string> failing_queries; /* "vdisk:ldg1": that query fails */
    bool empty_list_ok = false;    /* no domain: get_all_tarninfo 0 with count 0 */
};

/* The model the stand-ins answer from; tests change it between cycles. */
extern fake_manager fake;

/* Every query made, as "KIND USER DOMAIN" ("list snmpTrap -", "vds snmpTrap ldg1"). */
extern std::vector<std::string> fake_queries;

/* Every notification "sent", as "KIND INDEX DOMAIN [VALUES...]", e.g.
 * "create 1 ldg1", "state 2 ldg1 3 1" (previous, new), "vmem 1 p 4 8 3 3",
 * "vdisk 2 ldg1 disk0 1" (resource name, change flag). */
extern std::vector<std::string> fake_traps;

/* snmp_alarm_register calls and what they get back (0: failure). */
struct fake_alarm_call {
    unsigned int when;
    unsigned int flags;
    void (*callback)(unsigned int, void *);
    void *clientarg;
};
extern std::vector<fake_alarm_call> fake_alarms;
extern unsigned int fake_alarm_result;

/* snmp_log lines, as "PRIORITY TEXT". */
extern std::vector<std::string> fake_log;

/* Record builders, the domain-name field filled as the manager does. */
vds_info_t make_vds(const std::string &service, int64_t avail, int64_t used);
vdisk_info_t make_vdisk(const std::string &name, const std::string &service, const std::string &vol,
                        int64_t timeout, const std::string &id);
vsw_info_t make_vsw(const std::string &service);
vnet_info_t make_vnet(const std::string &name, const std::string &service);
vcc_info_t make_vcc(const std::string &service, int32_t min_port, int32_t max_port);
vcons_info_t make_vcons(const std::string &group, int32_t port, const std::string &service);

#endif
