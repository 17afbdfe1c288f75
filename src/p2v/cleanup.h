// Cleanup mode: removes a domain that a failed preparation left behind,
// with the virtual disks and volumes it has on the tool's disk server,
// and the control-domain virtual disks "<domain>-disk<n>" with their
// volumes, back-ends and the file systems still mounted from them.
// Single-threaded.
#ifndef P2V_CLEANUP_H
#define P2V_CLEANUP_H

#include "plan.h"
#include "tgr.h"

// Cleans up plan->domain on the server plan->vds: stops, unbinds and
// removes the domain when it exists, unmounts (deepest first) what is
// mounted from the control domain's "<domain>-disk<n>" virtual disks and
// removes those disks, their volumes and back-ends. Exits with status 0
// when done; the fatal errors (no mount table, no bindings of "primary",
// a domain that cannot be removed, a device without a driver name, the
// control domain itself) exit with status 1.
[[noreturn]] void cleanup(plan_t *plan);

// For each virtual disk of d (with a prefix, only those named the prefix
// followed by a decimal number) that uses a volume of the server vds
// listed in v: removes the disk from domain, then the volume and, unless
// the disk is named "iso", the volume's back-end. A disk using no such
// volume is left alone; failures only warn.
void remove_vdisks(const bindings_t *v, const bindings_t *d, const char *domain, const char *prefix,
                   const char *vds);

// Removes volume ("<name>@<server>") from its server, then its back-end
// when one is given: a ZFS volume device is destroyed, a regular file
// removed, any other device or file left. 0, or -1 after a warning.
int remove_vdsdev(const char *volume, const char *backend);

// 1 when the virtual disk's volume is exactly "<vol->vol>@<vds>", else 0
// (also for NULL fields).
int vdisk_uses_volume(const vdisk_binding_t *vd, const vds_volume_t *vol, const char *vds);

// 1 when name is prefix followed by one or more decimal digits and
// nothing else, else 0.
int is_numbered_name(const char *name, const char *prefix);

// The ZFS volume name of the device path "/dev/zvol/dsk/<name>" (a
// pointer into path), or NULL when path does not begin with that prefix
// or the name is empty.
const char *zvol_name_of(const char *path);

#endif
