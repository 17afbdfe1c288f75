// Command line, configuration file and start-up of tgrp2v_prepare.
#ifndef P2V_MAIN_H
#define P2V_MAIN_H

#include <stdint.h>

#include "manifest.h"
#include "plan.h"

#define P2V_CONF_PATH "/etc/tgrp2v.conf"
// Longest configuration line, newline excluded.
#define P2V_CONF_LINE_MAX 255

// The usage text, every line ended by a newline, then an empty line.
extern const char USAGE[];

// Command-line state kept beside the plan.
struct cmdline_t {
    char *datadir;
    int bflag, Bflag, cflag, Cflag, dflag, mflag, Mflag;
    int oflag, pflag, Rflag, sflag, vflag, xflag;
    int keep_mac;
    int keep_hostid;
    int auto_adjust;   // default 1
    int remove_unused; // default 0
    char *operand;     // the domain name
};

// Writes "Usage:\n" and USAGE to standard error and exits with status 1.
[[noreturn]] void usage(void);

// The compiled-in defaults, then P2V_CONF_PATH when it exists.
void set_defaults(plan_t *plan);

// Applies the key=value lines of the configuration file at path; a
// missing file changes nothing. A line of one of the keys that is longer
// than P2V_CONF_LINE_MAX is fatal; any other over-long line is ignored.
void read_config(plan_t *plan, const char *path);

// -B backend:volume:vdisk: appends a backend_t; duplicates are fatal.
void parse_Bopt(plan_t *plan, const char *value);

// -m mountpoint:size: appends a resize_t in 512-byte blocks; a bad value
// prints its message and the usage.
void parse_mopt(plan_t *plan, const char *value);

// -M size: the size in MB; a bad value prints its message and the usage.
int32_t parse_Mopt(const char *value);

// Reads the options into plan and cl (cl is filled with its defaults
// first), applies the conflict rules and takes the single operand. Any
// refusal prints its message and the usage (exit 1).
void parse_args(int argc, char **argv, plan_t *plan, cmdline_t *cl);

// VCPU and memory choice against what the manager reports as free.
void allocate_cpu(plan_t *plan, const manifest_t *mf);
void allocate_mem(plan_t *plan, const manifest_t *mf);

// One vnet_t per manifest net row; MAC addresses only with keep_mac.
void setup_vnets(plan_t *plan, const manifest_t *mf, int keep_mac);

// Creates the domain with its VCPUs, memory and network interfaces
// through the manager; every failure is fatal.
void create_domain(plan_t *plan);

// The whole program; never returns.
[[noreturn]] void tgrp2v_main(int argc, char **argv);

#endif
