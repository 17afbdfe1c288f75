// Runs the manager's command-line program and reads its parseable output.
#pragma once

#include <stdint.h>

#define TGR_PATH "/opt/KVRNtgr/bin/tgr"

// The commands below run tgr with their output shown and return 0 when it
// exits 0, else -1. An argument that does not fit the size the manager
// takes (a "key=value" of 63 characters, a number of 31) is refused with
// a warning before anything runs.

// "add-domain [hostid=<hostid>] <domain>"; hostid may be NULL.
int tgr_add_domain(const char *domain, const char *hostid);

// "set-vcpu <count> <domain>".
int tgr_set_vcpu(const char *domain, int32_t count);

// "set-mem <mb>M <domain>".
int tgr_set_memory(const char *domain, int32_t mb);

// "add-vnet [mac-addr=<mac>] <vnet> <vsw> <domain>"; mac may be NULL.
int tgr_add_vnet(const char *domain, const char *vnet, const char *vsw, const char *mac);

// 1 when name has 1 to 256 characters, the first an ASCII letter or digit
// and every other an ASCII letter, digit or one of "-_+#.:;~()"; else 0
// (also for NULL).
int is_valid_domain_name(const char *name);

// "tgr list-domain <domain>", output discarded: 1 when it exits 0, else 0.
int tgr_domain_exists(const char *domain);

// Number of free VCPUs from "tgr list-devices -p vcpu", or 0.
int tgr_vcpu_avail(void);

// Free memory in MB from "tgr list-devices -p memory" (each device's share
// truncated), or 0.
long tgr_mem_avail(void);
