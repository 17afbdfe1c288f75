// Lookups over the preparation plan.
#include <string.h>

#include "plan.h"
#include "util.h"

vdisk_t *get_disk_by_id(plan_t *plan, int32_t id)
{
    // The id is the manifest's, not the array index, so the array is scanned: id 5 may sit at
    // index 0.
    for (int32_t i = 0; i < plan->ndisks; i++)
        if (plan->disks[i].id == id)
            return &plan->disks[i];
    return nullptr;
}

slice_t *get_slice_by_disk_id(plan_t *plan, int32_t disk_id, int32_t slice)
{
    // Slices of all disks share one array and numbers 0..7 repeat per disk, so both keys must
    // match.
    for (int32_t i = 0; i < plan->nslices; i++)
        if (plan->slices[i].disk_id == disk_id && plan->slices[i].slice == slice)
            return &plan->slices[i];
    return nullptr;
}

slice_t *get_slice_by_special(plan_t *plan, const char *special)
{
    if (special == nullptr)
        return nullptr;
    for (int32_t i = 0; i < plan->nslices; i++)
        if (plan->slices[i].special != nullptr && strcmp(plan->slices[i].special, special) == 0)
            return &plan->slices[i];
    return nullptr;
}

swapdev_t *get_swap_by_id(plan_t *plan, int32_t id)
{
    for (int32_t i = 0; i < plan->nswaps; i++)
        if (plan->swaps[i].id == id)
            return &plan->swaps[i];
    return nullptr;
}

fs_t *get_ufs_by_mntpt(plan_t *plan, const char *mntpt)
{
    if (mntpt == nullptr)
        return nullptr;
    // The whole string must match: "/usr/local" does not find "/usr".
    for (int32_t i = 0; i < plan->nfilesystems; i++)
        if (plan->filesystems[i].mntpt != nullptr && strcmp(plan->filesystems[i].mntpt, mntpt) == 0)
            return &plan->filesystems[i];
    return nullptr;
}

vdisk_t *get_disk_by_mntpt(plan_t *plan, const char *mntpt)
{
    fs_t *fs = get_ufs_by_mntpt(plan, mntpt);
    if (fs == nullptr || fs->special == nullptr)
        return nullptr;
    for (int32_t i = 0; i < plan->ndisks; i++) {
        const char *src = plan->disks[i].source;
        if (src == nullptr)
            continue;
        size_t n = strlen(src);
        // Equal prefixes guarantee that special has at least n characters, so special[n] is at
        // worst its terminator. The 's' test keeps "/dev/dsk/c1t0d1" from claiming
        // "/dev/dsk/c1t0d10s0", where '0' follows the prefix.
        if (strncmp(fs->special, src, n) == 0 && fs->special[n] == 's')
            return &plan->disks[i];
    }
    return nullptr;
}

int is_backend_on_ufs(plan_t *plan, const char *mntpt)
{
    // Tested first so that other back-end types never reach the fatal lookup below.
    if (plan->backend_type != BACKEND_FILE)
        return 0;
    vdisk_t *disk = get_disk_by_mntpt(plan, mntpt);
    // The dereference below relies on die() not returning.
    if (disk == nullptr)
        die("ERROR: no disk for mountpoint %s\n", mntpt);
    return disk->on_ufs;
}
