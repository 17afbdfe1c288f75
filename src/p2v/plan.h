// The plan of the guest domain being prepared: what the configuration and
// the command line chose, what the manifest described and what the steps
// built. One instance per run, owned by main, never freed; every string is
// a heap copy owned by the plan.
#ifndef P2V_PLAN_H
#define P2V_PLAN_H

#include <stdint.h>

enum {
    BACKEND_NONE = 0,
    BACKEND_ZVOL = 1,
    BACKEND_FILE = 2,
    BACKEND_DISK = 3,
};

enum {
    SLICE_UNUSED = 0,
    SLICE_UFS = 1,
    SLICE_SWAP = 2,
};

// One guest disk; index i is the guest's disk number.
struct vdisk_t {
    int32_t id;       // manifest disk id (i in existing-root mode)
    char *source;     // physical disk name from the manifest, or NULL
    char *ctl_name;   // "/dev/dsk/..." of the disk in the control domain
    char *guest_name; // "/dev/dsk/c0d<i>"
    char *vdisk_name; // virtual disk name in the control domain
    int32_t blocks;   // size in 512-byte blocks
    int32_t resized;  // 1 when a slice of the disk changed size
    int32_t on_ufs;   // 1 when the file back-end lies on UFS
};

struct slice_t {
    int32_t disk_id;
    char *special; // device path on the physical machine
    int32_t slice; // 0..7
    uint16_t tag;
    uint16_t flag;
    int32_t start, size, last; // 512-byte blocks
    int32_t use;               // SLICE_UNUSED, SLICE_UFS or SLICE_SWAP
};

struct fs_t {
    int32_t id;
    char *mntpt;         // mount point inside the guest, "/" for the root
    char *special;       // physical block device, or NULL
    char *ctl_special;   // block device in the control domain
    char *guest_special; // block device as the guest names it
    int32_t size, free;  // 512-byte blocks on the physical machine
    int32_t extra;       // sixth manifest ufs column, unused
};

struct vnet_t {
    int32_t id;
    char *name;  // "vnet<position>"
    char *extra; // third manifest net column, unused
    char *mac;   // or NULL
};

struct swapdev_t {
    int32_t id;
    char *special;
    int32_t size; // blocks
};

struct resize_t {
    char *name;     // a mount point, or "swap"
    int32_t blocks; // requested size in 512-byte blocks
    resize_t *next;
};

struct backend_t {
    char *backend; // ZFS volume, file path or device path, or NULL
    char *volume;  // volume name; finally "<volume>@<vds>"
    char *vdisk;   // guest virtual disk name
};

struct plan_t {
    int32_t vcpus;
    int32_t memory_mb;
    char *hostid;
    vdisk_t *disks;
    int32_t ndisks;
    slice_t *slices;
    int32_t nslices;
    fs_t *filesystems;
    int32_t nfilesystems;
    vnet_t *vnets;
    int32_t nvnets;
    swapdev_t *swaps;
    int32_t nswaps;
    char *domain;
    char *root;
    char *backend_prefix;
    int32_t backend_type;
    int32_t sparse;
    resize_t *resize_list;
    char *vsw;
    char *vds;
    int32_t nbackends;
    backend_t *backends;
};

// Lookups: each returns the first match in plan order, or NULL.
vdisk_t *get_disk_by_id(plan_t *plan, int32_t id);
slice_t *get_slice_by_disk_id(plan_t *plan, int32_t disk_id, int32_t slice);
slice_t *get_slice_by_special(plan_t *plan, const char *special);
swapdev_t *get_swap_by_id(plan_t *plan, int32_t id);
fs_t *get_ufs_by_mntpt(plan_t *plan, const char *mntpt);
// The disk whose source is directly followed by 's' in the special of the
// file system mounted at mntpt.
vdisk_t *get_disk_by_mntpt(plan_t *plan, const char *mntpt);

// For BACKEND_FILE: the on_ufs of the disk holding mntpt (fatal when no
// disk holds it); 0 for every other back-end type.
int is_backend_on_ufs(plan_t *plan, const char *mntpt);

#endif
