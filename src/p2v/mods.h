// Edits of the restored guest OS image under plan->root so that it boots
// as a guest. Every file is reached beneath the guest root without
// following symbolic links (guest_path.h); an edited file is written as an
// exclusive "<file>.p2v" copy that then replaces it. Single-threaded.
#ifndef P2V_MODS_H
#define P2V_MODS_H

#include "manifest.h"
#include "plan.h"

#define PATH_TO_INST_BOOTSTRAP "#path_to_inst_bootstrap_1"
#define DSK_LINK_FMT           "../../devices/virtual-devices@100/channel-devices@200/disk@%d:%c"
#define RDSK_LINK_FMT          "../../devices/virtual-devices@100/channel-devices@200/disk@%d:%c,raw"
#define MODS_DISABLED          "## tgrp2v ##"
#define MODS_TMPF_TEMPLATE     "/var/run/tgrp2v_XXXXXX"
#define FINISH_SCRIPT_SRC      "/opt/KVRNtgrp2v/lib/tgrp2v_finish"
#define FINISH_SCRIPT_DST      "/etc/rc2.d/S01tgrp2v_finish"
#define SED_PATH               "/usr/bin/sed"

// Runs every edit below in order; 0, or -1 at the first failed edit. A
// root that is unset, not absolute or "/" is refused.
int modify_guest_image(const manifest_t *mf, plan_t *plan, int existing_root);

// The edits, each 0 or -1 after a warning. The root must be valid.
int sanity_check(const manifest_t *mf, plan_t *plan);
int mod_qorm(const manifest_t *mf, plan_t *plan, int existing_root);
int mod_vxvm(const manifest_t *mf, plan_t *plan, int existing_root);
int mod_vfstab(const manifest_t *mf, plan_t *plan, int existing_root);
int mod_interfaces(const manifest_t *mf, plan_t *plan);
int mod_devices(plan_t *plan);
int mod_disk_links(plan_t *plan);
int mod_fmd(plan_t *plan);
int mod_platform_svcs(const manifest_t *mf, plan_t *plan);
int mod_path_to_inst(plan_t *plan);

// Copies the control-domain file src to target inside the image (created
// exclusively with src's mode, owner and group); the target is removed
// again on a failure. 0 or -1.
int copy_file(plan_t *plan, const char *src, const char *target);

// 1 when a manifest device or volume name may be put into a sed script
// and a path: letters, digits, '_', '-', '.', and '/' where slash is set.
int mods_name_ok(const char *name, int slash);

// The part of a disk's device path that the vfstab renames put into a sed
// script (from its first 'c', "c1t0d0" of "/dev/dsk/c1t0d0"), or NULL when
// there is none or mods_name_ok refuses it.
const char *mods_disk_name(const char *name);

#endif
