// Runs the manager's command-line program and reads its parseable output.
#pragma once

#define TGR_PATH "/opt/KVRNtgr/bin/tgr"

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
