// Runs the manager's command-line program and reads its parseable output.
#ifndef P2V_TGR_H
#define P2V_TGR_H

#include <stdint.h>
#include <stdio.h>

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

// "stop-domain <domain>", "unbind-domain <domain>", "rm-domain <domain>".
int tgr_stop_domain(const char *domain);
int tgr_unbind_domain(const char *domain);
int tgr_rm_domain(const char *domain);

// "rm-vnet <vnet> <domain>".
int tgr_rm_vnet(const char *domain, const char *vnet);

// "add-vdsdev <device> <volume>": exports the back-end device as the
// volume "<name>@<server>". "rm-vdsdev <volume>".
int tgr_add_vdsdev(const char *device, const char *volume);
int tgr_rm_vdsdev(const char *volume);

// "add-vdisk <vdisk> <volume> <domain>", "rm-vdisk <vdisk> <domain>".
int tgr_add_vdisk(const char *domain, const char *vdisk, const char *volume);
int tgr_rm_vdisk(const char *domain, const char *vdisk);

// "set-variable <key>=<value> <domain>"; a "key=value" longer than 511
// characters is refused like the other bounded arguments.
int tgr_set_variable(const char *domain, const char *key, const char *value);

// A volume of the disk server named in the bindings query.
struct vds_volume_t {
    char *vol; // volume name
    char *dev; // its back-end path
    vds_volume_t *next;
};

// A virtual disk of the domain named in the bindings query.
struct vdisk_binding_t {
    char *name; // virtual disk name
    char *dev;  // device name in the domain: "<node>@<number>"
    char *vol;  // "<volume>@<server>"
    vdisk_binding_t *next;
};

// What "tgr list-bindings -p <domain>" reports of one domain. Owned by the
// caller of tgr_get_bindings; free with tgr_free_bindings.
struct bindings_t {
    char *state;             // the DOMAIN line's state, e.g. "active"
    vds_volume_t *vdsdevs;   // volumes of the named server, output order
    vdisk_binding_t *vdisks; // the domain's virtual disks, output order
};

// Runs "list-bindings -p <domain>" and reads it with tgr_read_bindings.
// NULL when the program fails, the listing is malformed or anything
// cannot be started (after its warning).
bindings_t *tgr_get_bindings(const char *domain, const char *vds);

// Reads a parseable bindings listing from fp, collecting the volumes of
// the server vds. 0 with *out set to a new record, or -1 (*out NULL) when
// the DOMAIN line has no state, a VDISK line lacks its name, dev or vol,
// or a volume line of the server has "vol=" and "dev=" but not as fields.
int tgr_read_bindings(FILE *fp, const char *vds, bindings_t **out);

// Frees the record, its lists and their strings; NULL is accepted.
void tgr_free_bindings(bindings_t *b);

// Lookups over b->vdisks: the first virtual disk whose field matches key,
// or NULL (also for a NULL record or key). Results belong to the record.
const char *tgr_get_vdisk_name_by_dev(const bindings_t *b, const char *dev);
const char *tgr_get_vol_name_by_vdisk(const bindings_t *b, const char *vdisk);
const char *tgr_get_vdisk_dev_by_vol(const bindings_t *b, const char *vol);
const char *tgr_get_vdisk_name_by_vol(const bindings_t *b, const char *vol);

#endif
