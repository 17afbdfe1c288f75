// The guest's disks: the plan of disks, slices, file systems and swap from
// the manifest, the back-end devices and their checks, creation of the
// back-ends, volumes and control-domain virtual disks, the slice layout
// and VTOC label, the translation of disk names between the physical
// machine, the control domain and the guest, and the final move of the
// virtual disks to the guest. Single-threaded; every string put into the
// plan is a heap copy the plan owns.
#ifndef P2V_DISK_H
#define P2V_DISK_H

#include <stdint.h>

#include "manifest.h"
#include "plan.h"

#define FMTHARD_PATH "/usr/sbin/fmthard"
#define ZFS_PATH     "/usr/sbin/zfs"
#define MKFILE_PATH  "/usr/sbin/mkfile"

// Blocks added to every zvol and file back-end (500 MB).
#define BACKEND_EXTRA_BLOCKS 1024000

// One vdisk_t per manifest disk, one slice_t per VTOC row whose tag is
// neither 14 nor 15, one fs_t per ufs row and one swapdev_t per swap row,
// marking the slice each uses. Fatal when a ufs or swap row names no slice.
void setup_vdisks(const manifest_t *mf, plan_t *plan);

// Completes plan->backends to one entry per disk (default names for zvol
// and file back-ends), checks every back-end given on the command line and
// sets each entry's final volume and vdisk name. Fatal on a bad back-end.
void setup_backend_devices(plan_t *plan);

// Fatal unless path is an existing block or character device whose driver
// is "md" or "vxio", or that is slice 2 of a disk.
void check_disk_backend(const char *path);
// Fatal unless name is a relative ZFS volume name with a '/' whose device
// does not exist yet.
void check_zvol_backend(const char *name);
// Fatal unless path is absolute and does not exist yet.
void check_file_backend(const char *path);

// 1 when the /dev/dsk or /dev/rdsk device at path is slice 2 of its disk,
// else 0 (also on any failure).
int is_slice2(const char *path);

// Drops unused slices, applies the resize requests and restacks, creates
// every disk's back-end and volume and attaches it to "primary" as
// "<domain>-disk<i>", learns the device names and labels each disk.
// 0, or -1 after a resize or label failure; other failures are fatal.
int create_vdisks(plan_t *plan, int remove_unused);

// Creates disk i's back-end and exports it as volume; 0 or -1.
int create_vdsdev(plan_t *plan, const char *volume, int i);

// "zfs create -pV|-psV <MB>M <name>" / "mkfile [-n] <MB>M <path>" for a
// back-end of the given blocks; 0 when the command exits 0, else -1.
int create_zvol(const char *name, int64_t blocks, int sparse);
int create_file(const char *path, int64_t blocks, int sparse);

// Empties every unused slice but slice 2 and takes its blocks off its disk.
void remove_unused_slices(plan_t *plan);

// Applies every resize_t in order (all are tried); 0, or -1 when any was
// refused.
int resize_partitions(plan_t *plan);
int resize_swap(plan_t *plan, const resize_t *r, int32_t swap_id);
int resize_filesystem(plan_t *plan, const resize_t *r);

// Lays the slices of every resized disk out contiguously from block 0 and
// sets slice 2 and the disk's size to their sum. Fatal when a resized disk
// has no slice 2, or when the sum does not fit a signed 32-bit count.
void recalc_vtoc(plan_t *plan);

// Rounds every kept slice of disk i (numbers 0..7 but 2, not empty) up to
// whole cylinders of spc blocks, one cylinder more for an exact multiple,
// and lays them out contiguously from block 0 in slice-number order.
// 0, or -1 (after a warning, nothing changed) when a slice would not fit
// a signed 32-bit count.
int layout_vdisk_slices(plan_t *plan, int i, int64_t spc);

// Labels disk i through its raw slice-2 device: geometry, layout and
// fmthard. 0 or -1.
int label_vdisk(plan_t *plan, int i);

// Heads times sectors per track of the raw device, or -1 when it cannot
// be read or either is 0.
int64_t get_sect_per_cyl(const char *rawdev);

// Writes disk i's slice table to fd, one line per kept slice. SIGPIPE is
// ignored meanwhile, so a reader that went away gives -1 (errno EPIPE)
// instead of ending the process. 0 or -1.
int write_slice_table(int fd, plan_t *plan, int i);

// Feeds disk i's slice table to "fmthard -s - <rawdev>"; 0 when the whole
// table was written and fmthard exited 0, else -1.
int fmthard(plan_t *plan, int i, const char *rawdev);

// Every disk's ctl_name ("/dev/dsk/<name>") and guest_name ("/dev/dsk/c0d<i>")
// from "primary"'s bindings and the device links. 0 or -1.
int setup_disk_translations(plan_t *plan);

// Every file system's ctl_special (normal mode) and guest_special from the
// disk names and the slice suffix of its device. 0 or -1.
int setup_fs_translations(plan_t *plan);

// The control domain's controller-and-disk name (heap, e.g. "c0d1") of the
// virtual disk device dev ("disk@1"), found among the /dev/dsk links; the
// links are looked for once a second for up to 60 passes. NULL when none
// is found or dev is not a device name.
char *get_disk_pri_name(const char *dev);

// Existing-root mode: builds plan->disks from the file systems' devices
// and names each after its "primary" virtual disk. 0 or -1.
int get_vdisks(plan_t *plan);

// The virtual disk device name (heap) the link at path points to, e.g.
// "disk@1" of "../../devices/virtual-devices@100/.../disk@1:c"; NULL after
// a warning.
char *get_disk_dev_name(const char *path);

// 1 when one of the first n disks has ctl_name name, else 0.
int have_disk(const vdisk_t *disks, int n, const char *name);

// Moves every disk's virtual disk from "primary" to the domain (named
// after its back-end entry, or unchanged in existing-root mode) and sets
// the boot device. 0 or -1.
int attach_vdisks(plan_t *plan, int existing_root);

// Sets the domain's "boot-device" to "<vdisk>:<root slice letter>". 0 or -1.
int set_bootdev(plan_t *plan, const char *vdisk);

#endif
