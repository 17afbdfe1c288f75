// Cleanup mode: the domain, the leftover control-domain disks, their
// volumes, back-ends and mounts.
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "p2vdev.h"

#include "cleanup.h"
#include "disk.h"
#include "filesys.h"
#include "tgr.h"
#include "util.h"

#define ZVOL_DSK_PREFIX "/dev/zvol/dsk/"
// Marks a mounted file system to be unmounted (in its free field).
#define FS_UNMOUNT (-1)

int is_numbered_name(const char *name, const char *prefix)
{
    if (name == nullptr || prefix == nullptr)
        return 0;
    size_t n = strlen(prefix);
    if (strncmp(name, prefix, n) != 0)
        return 0;
    const char *p = name + n;
    if (*p == '\0')
        return 0;
    for (; *p != '\0'; p++)
        if (*p < '0' || *p > '9')
            return 0;
    return 1;
}

// The server is part of the match: a volume of the same name on another
// server is not ours, and neither is its back-end.
int vdisk_uses_volume(const vdisk_binding_t *vd, const vds_volume_t *vol, const char *vds)
{
    if (vd == nullptr || vol == nullptr || vd->vol == nullptr || vol->vol == nullptr ||
        vds == nullptr)
        return 0;
    size_t n = strlen(vol->vol);
    return strncmp(vd->vol, vol->vol, n) == 0 && vd->vol[n] == '@' &&
           strcmp(vd->vol + n + 1, vds) == 0;
}

const char *zvol_name_of(const char *path)
{
    size_t n = strlen(ZVOL_DSK_PREFIX);
    if (path == nullptr || strncmp(path, ZVOL_DSK_PREFIX, n) != 0 || path[n] == '\0')
        return nullptr;
    return path + n;
}

// The first volume of v that vd uses, or NULL.
static const vds_volume_t *used_volume(const bindings_t *v, const vdisk_binding_t *vd,
                                       const char *vds)
{
    for (const vds_volume_t *vol = v->vdsdevs; vol != nullptr; vol = vol->next)
        if (vdisk_uses_volume(vd, vol, vds))
            return vol;
    return nullptr;
}

int remove_vdsdev(const char *volume, const char *backend)
{
    msg(2, "Removing volume %s ...\n", volume);
    if (tgr_rm_vdsdev(volume) < 0) {
        warn("Cannot remove volume %s\n", volume);
        return -1;
    }
    if (backend == nullptr)
        return 0;
    struct stat st;
    if (stat(backend, &st) < 0) {
        warn("Cannot stat %s", backend);
        return -1;
    }
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) {
        char driver[256];
        major_t maj = major(st.st_rdev);
        if (modctl(MODGETNAME, driver, sizeof(driver), &maj) < 0)
            die("Cannot get driver name for %s\n", backend);
        if (strcmp(driver, "zfs") != 0)
            return 0;
        // Only a path under the zvol directory names its volume; any
        // other path cut at that length would name some other dataset.
        const char *name = zvol_name_of(backend);
        if (name == nullptr) {
            warn("Cannot determine the ZFS volume of %s.\n", backend);
            return -1;
        }
        msg(2, "Removing ZFS volume %s ...\n", name);
        return exec_cmd(1, ZFS_PATH, "zfs", "destroy", name, (char *)nullptr);
    }
    if (S_ISREG(st.st_mode)) {
        msg(2, "Removing backend file %s ...\n", backend);
        return unlink(backend) < 0 ? -1 : 0;
    }
    return 0;
}

void remove_vdisks(const bindings_t *v, const bindings_t *d, const char *domain, const char *prefix,
                   const char *vds)
{
    for (const vdisk_binding_t *vd = d->vdisks; vd != nullptr; vd = vd->next) {
        if (prefix != nullptr && !is_numbered_name(vd->name, prefix))
            continue;
        const vds_volume_t *vol = used_volume(v, vd, vds);
        if (vol == nullptr)
            continue;
        msg(2, "Removing vdisk %s ...\n", vd->name);
        if (tgr_rm_vdisk(domain, vd->name) < 0)
            warn("Cannot remove vdisk %s\n", vd->name);
        // An ISO image is the user's: only its volume goes.
        const char *backend = strcmp(vd->name, "iso") == 0 ? nullptr : vol->dev;
        if (remove_vdsdev(vd->vol, backend) < 0)
            warn("Cannot remove %s (%s)\n", vd->vol, vol->dev);
    }
}

static void remove_domain(plan_t *plan, bindings_t *dom)
{
    if (dom->state != nullptr && strcmp(dom->state, "active") == 0) {
        msg(2, "Stopping domain %s ...\n", plan->domain);
        tgr_stop_domain(plan->domain);
        tgr_unbind_domain(plan->domain);
    } else if (dom->state != nullptr && strcmp(dom->state, "bound") == 0) {
        tgr_unbind_domain(plan->domain);
    }
    bindings_t *pri = tgr_get_bindings("primary", plan->vds);
    if (pri != nullptr) {
        remove_vdisks(pri, dom, plan->domain, nullptr, plan->vds);
        tgr_free_bindings(pri);
    }
    tgr_free_bindings(dom);
    msg(2, "Removing domain %s ...\n", plan->domain);
    if (tgr_rm_domain(plan->domain) < 0)
        die("Cannot delete domain.\n");
}

// Marks the mounted file systems on the slices of the control domain's
// leftover disks; 1 when any was marked.
static int mark_leftover_mounts(plan_t *plan, const bindings_t *pri, const char *prefix)
{
    int marked = 0;
    for (const vdisk_binding_t *vd = pri->vdisks; vd != nullptr; vd = vd->next) {
        if (!is_numbered_name(vd->name, prefix))
            continue;
        for (const vds_volume_t *vol = pri->vdsdevs; vol != nullptr; vol = vol->next) {
            if (!vdisk_uses_volume(vd, vol, plan->vds))
                continue;
            char *disk = get_disk_pri_name(vd->dev);
            if (disk == nullptr)
                continue;
            char *slices = Asprintf("/dev/dsk/%ss", disk);
            size_t n = strlen(slices);
            for (int i = 0; i < plan->nfilesystems; i++) {
                fs_t *fs = &plan->filesystems[i];
                if (fs->ctl_special != nullptr && strncmp(fs->ctl_special, slices, n) == 0) {
                    fs->free = FS_UNMOUNT;
                    marked = 1;
                }
            }
            free(slices);
            free(disk);
        }
    }
    return marked;
}

void cleanup(plan_t *plan)
{
    // The control domain is never a prepared guest: "cleaning" it would
    // remove every disk it serves to itself and destroy their back-ends.
    if (strcmp(plan->domain, "primary") == 0)
        die("Cannot clean up the control domain %s.\n", plan->domain);
    msg(0, "Cleaning up domain %s ...\n", plan->domain);

    bindings_t *dom = tgr_get_bindings(plan->domain, plan->vds);
    if (dom != nullptr)
        remove_domain(plan, dom);

    free(plan->root);
    plan->root = Strdup("");
    if (get_mounted_filesystems(plan, 0) < 0)
        die("Cannot determine mounted file systems.\n");

    bindings_t *pri = tgr_get_bindings("primary", plan->vds);
    if (pri == nullptr)
        die("Cannot get bindings for primary domain.\n");
    char *prefix = Asprintf("%s-disk", plan->domain);

    // Sorted by mount point, so from the last to the first a nested
    // mount comes off before its parent.
    if (mark_leftover_mounts(plan, pri, prefix)) {
        for (int i = plan->nfilesystems - 1; i >= 0; i--) {
            const fs_t *fs = &plan->filesystems[i];
            if (fs->free != FS_UNMOUNT)
                continue;
            msg(2, "Unmounting %s ...\n", fs->mntpt);
            if (umount(fs->mntpt) < 0)
                warn("Cannot unmount %s", fs->mntpt);
        }
    }

    remove_vdisks(pri, pri, "primary", prefix, plan->vds);
    tgr_free_bindings(pri);
    free(prefix);
    exit(0);
}
