// Device names of the guest's disks in the control domain and in the
// guest, and the move of the virtual disks to the guest.
#include <ctype.h>
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include "disk.h"
#include "tgr.h"
#include "util.h"

// The ending ":c" is slice 2, by the same a to h lettering set_bootdev uses, so one link per disk
// is looked for and not one per slice.
#define LINK_TARGET_FMT   "../../devices/virtual-devices@100/channel-devices@200/%s:c"
// Stops at the '@', so that get_disk_dev_name accepts any node number after it, unlike the fixed
// path above.
#define VDISK_LINK_PREFIX "../../devices/virtual-devices@"
// The first pass runs at once and each later one after a second's sleep, so a search that finds
// nothing sleeps 59 seconds in all.
#define LINK_PASSES       60

// A slice suffix: 's' and the slice number's digits, nothing else.
static int is_slice_suffix(const char *suffix)
{
    // "s0" and "s12" pass, "s" and "s1a" do not. The number has no upper limit here; set_bootdev
    // checks for 0 to 7 itself.
    if (suffix == nullptr || suffix[0] != 's' || suffix[1] == '\0')
        return 0;
    for (const char *p = suffix + 1; *p != '\0'; p++)
        if (!isdigit((unsigned char)*p))
            return 0;
    return 1;
}

// A device name of the manager's listing: "<node>@<number>", no '/'.
static int is_device_name(const char *dev)
{
    // "disk@1" passes; "@1", "disk@", "disk@1x" and anything with a '/' are refused before the
    // name is built into a link target.
    const char *at = strrchr(dev, '@');
    if (at == nullptr || at == dev || at[1] == '\0' || strchr(dev, '/') != nullptr)
        return 0;
    for (const char *p = at + 1; *p != '\0'; p++)
        if (!isdigit((unsigned char)*p))
            return 0;
    return 1;
}

// Builds the link target the device must have and compares it with each link in /dev/dsk. For
// "disk@1" a matching entry "c0d1s2" gives "c0d1". The caller frees the result.
char *get_disk_pri_name(const char *dev)
{
    if (dev == nullptr || !is_device_name(dev)) {
        warn("Invalid device name '%s'.\n", dev ? dev : "");
        return nullptr;
    }
    char *target = Asprintf(LINK_TARGET_FMT, dev);
    size_t tlen = strlen(target);
    DIR *dir = opendir("/dev/dsk");
    if (dir == nullptr) {
        free(target);
        return nullptr;
    }
    char *found = nullptr;
    // A new virtual disk's link may not be there yet, hence the repeated passes. rewinddir makes
    // readdir start over, as it would otherwise stay at the end of the directory.
    for (int pass = 0; pass < LINK_PASSES && found == nullptr; pass++) {
        if (pass > 0) {
            sleep(1);
            rewinddir(dir);
        }
        struct dirent *e;
        while ((e = readdir(dir)) != nullptr) {
            char *path = Asprintf("/dev/dsk/%s", e->d_name);
            char link[1024];
            ssize_t n = readlink(path, link, sizeof(link) - 1);
            free(path);
            // readlink does not terminate its result, so length and bytes are compared. Entries
            // that are not links, such as "." and "..", give -1 and are skipped.
            if (n < 0 || (size_t)n != tlen || memcmp(link, target, tlen) != 0)
                continue;
            // The slice-2 entry names the disk once its slice is cut off.
            const char *s = strrchr(e->d_name, 's');
            if (s == nullptr || s == e->d_name || !is_slice_suffix(s))
                continue;
            found = Strdup(e->d_name);
            found[s - e->d_name] = '\0';
            break;
        }
    }
    closedir(dir);
    free(target);
    return found;
}

// Pairs disks and bindings by virtual disk name. A disk found in no binding is not an error here
// and keeps the names it had; setup_fs_translations fails when it comes to a disk without them.
int setup_disk_translations(plan_t *plan)
{
    bindings_t *b = tgr_get_bindings("primary", plan->vds);
    if (b == nullptr)
        die("Cannot get vdisk bindings.\n");
    for (int32_t i = 0; i < plan->ndisks; i++) {
        vdisk_t *disk = &plan->disks[i];
        for (const vdisk_binding_t *d = b->vdisks; d != nullptr; d = d->next) {
            if (disk->vdisk_name == nullptr || strcmp(d->name, disk->vdisk_name) != 0)
                continue;
            char *name = get_disk_pri_name(d->dev);
            if (name == nullptr) {
                warn("Cannot determine disk name for device %s\n", d->dev);
                tgr_free_bindings(b);
                return -1;
            }
            // Names from an earlier call are released first, so the translation can be run again.
            free(disk->ctl_name);
            free(disk->guest_name);
            disk->ctl_name = Asprintf("/dev/dsk/%s", name);
            // The guest's disk number is the index in plan->disks. attach_vdisks adds the disks in
            // that same order, and the two have to stay in step.
            disk->guest_name = Asprintf("/dev/dsk/c0d%d", i);
            free(name);
        }
    }
    tgr_free_bindings(b);
    return 0;
}

// 1 when special names a slice of the disk: the disk's name directly
// followed by 's'.
static int belongs_to(const char *special, const char *disk)
{
    // The check for 's' keeps "/dev/dsk/c0d1" from claiming "/dev/dsk/c0d10s0", where the next
    // character is '0'.
    size_t n = strlen(disk);
    return strncmp(special, disk, n) == 0 && special[n] == 's';
}

// Swaps the disk part of a device name and keeps the slice suffix. With source "/dev/dsk/c1t0d0",
// ctl_name "/dev/dsk/c0d1" and guest_name "/dev/dsk/c0d0", the device "/dev/dsk/c1t0d0s3" becomes
// "/dev/dsk/c0d1s3" in the control domain and "/dev/dsk/c0d0s3" in the guest.
int setup_fs_translations(plan_t *plan)
{
    for (int32_t k = 0; k < plan->nfilesystems; k++) {
        fs_t *fs = &plan->filesystems[k];
        // The mode is read from each file system: with special set it came from the manifest,
        // without it ctl_special is already the control domain's name and only guest_special is
        // derived.
        int normal = fs->special != nullptr;
        const char *dev = normal ? fs->special : fs->ctl_special;
        if (dev == nullptr)
            continue;
        int matched = 0;
        for (int32_t i = 0; i < plan->ndisks && !matched; i++) {
            const vdisk_t *disk = &plan->disks[i];
            // get_vdisks leaves source null, so a missing source counts as an error just for
            // manifest file systems.
            if ((normal && disk->source == nullptr) || disk->ctl_name == nullptr ||
                disk->guest_name == nullptr) {
                warn("Names not set for disk %d\n", i);
                return -1;
            }
            if (!belongs_to(dev, normal ? disk->source : disk->ctl_name))
                continue;
            const char *suffix = strrchr(dev, 's');
            if (!is_slice_suffix(suffix)) {
                warn("Invalid slice device name '%s'.\n", dev);
                return -1;
            }
            if (normal) {
                // dev points to special in this mode, so freeing ctl_special does not pull the
                // string away. In the other mode dev is ctl_special itself and must be kept.
                free(fs->ctl_special);
                fs->ctl_special = Asprintf("%s%s", disk->ctl_name, suffix);
            }
            free(fs->guest_special);
            fs->guest_special = Asprintf("%s%s", disk->guest_name, suffix);
            matched = 1;
        }
        // A file system of the manifest must live on one of its disks;
        // without names it could be neither made nor mounted.
        if (normal && !matched) {
            warn("No disk found for file system %s on %s.\n", fs->mntpt, fs->special);
            return -1;
        }
    }
    return 0;
}

int have_disk(const vdisk_t *disks, int n, const char *name)
{
    for (int i = 0; i < n; i++)
        if (disks[i].ctl_name != nullptr && strcmp(disks[i].ctl_name, name) == 0)
            return 1;
    return 0;
}

// Reads the link text and does not open the device.
// "../../devices/virtual-devices@100/channel-devices@200/disk@1:c" gives "disk@1", the form the
// bindings use. The caller frees the result.
char *get_disk_dev_name(const char *path)
{
    char link[1024];
    ssize_t n = readlink(path, link, sizeof(link) - 1);
    if (n < 0) {
        warn("Cannot get device for disk %s.\n", path);
        return nullptr;
    }
    // readlink adds no terminator; the size passed above leaves one byte for it.
    link[n] = '\0';
    const char *slash = strrchr(link, '/');
    const char *colon = strrchr(link, ':');
    // The device name lies between the last '/' and the last ':'.
    if (slash == nullptr || colon == nullptr || colon <= slash + 1) {
        warn("Cannot get device for disk %s.\n", path);
        return nullptr;
    }
    // A physical disk's link also has a '/' and a ':', so the path prefix is what tells a virtual
    // disk apart.
    if (strncmp(link, VDISK_LINK_PREFIX, strlen(VDISK_LINK_PREFIX)) != 0) {
        warn("Error: disk %s is not a virtual disk.\n", path);
        return nullptr;
    }
    char *dev = Strdup(slash + 1);
    dev[colon - slash - 1] = '\0';
    return dev;
}

// Works backwards from file systems to disks: cut the slice off each device, keep each disk once,
// then find its virtual disk through its slice-2 link. Needs plan->filesystems with ctl_special
// set, as get_mounted_filesystems leaves it.
int get_vdisks(plan_t *plan)
{
    msg(0, "Determining vdisks ...\n");
    bindings_t *b = tgr_get_bindings("primary", plan->vds);
    if (b == nullptr) {
        warn("Cannot get vdisk bindings.\n");
        return -1;
    }
    int n = 0;
    // Each file system adds at most one disk, so their number is the upper bound. The minimum of
    // one entry avoids a request for 0 bytes.
    vdisk_t *disks = static_cast<vdisk_t *>(
        Malloc(sizeof(vdisk_t) * (size_t)(plan->nfilesystems > 0 ? plan->nfilesystems : 1)));
    for (int32_t k = 0; k < plan->nfilesystems; k++) {
        const char *special = plan->filesystems[k].ctl_special;
        const char *s = special ? strrchr(special, 's') : nullptr;
        if (s == nullptr || strncmp(special, "/dev/dsk/", 9) != 0 || !is_slice_suffix(s)) {
            warn("Invalid disk device name '%s'.\n", special ? special : "");
            tgr_free_bindings(b);
            return -1;
        }
        char *name = Strdup(special);
        name[s - special] = '\0';
        // Root on c0d0s0 and /var on c0d0s3 share a disk, which must be entered just once or it
        // would later be moved twice.
        if (have_disk(disks, n, name)) {
            free(name);
            continue;
        }
        vdisk_t *d = &disks[n];
        // Zeroing leaves source and vdisk_name null until they are set; setup_disk_translations
        // and setup_fs_translations test for that.
        memset(d, 0, sizeof(*d));
        d->id = n;
        d->blocks = -1;
        d->ctl_name = name;
        d->guest_name = Asprintf("/dev/dsk/c0d%d", n);
        n++;
    }
    // realloc with size 0 may free the block and return null, which would look like lack of
    // memory, so one entry is kept even for n of 0.
    void *shrunk = realloc(disks, sizeof(vdisk_t) * (size_t)(n > 0 ? n : 1));
    if (shrunk == nullptr)
        die("Out of memory\n");
    plan->disks = static_cast<vdisk_t *>(shrunk);
    plan->ndisks = n;

    for (int i = 0; i < n; i++) {
        vdisk_t *d = &plan->disks[i];
        char *s2 = Asprintf("%ss2", d->ctl_name);
        char *dev = get_disk_dev_name(s2);
        free(s2);
        if (dev == nullptr) {
            tgr_free_bindings(b);
            return -1;
        }
        const char *vname = tgr_get_vdisk_name_by_dev(b, dev);
        if (vname == nullptr) {
            warn("Cannot get vdisk name for dev %s.\n", dev);
            free(dev);
            tgr_free_bindings(b);
            return -1;
        }
        // The plan gets its own copy of the name, as the bindings are freed before the function
        // returns.
        d->vdisk_name = Strdup(vname);
        free(dev);
    }
    tgr_free_bindings(b);
    (void)setup_fs_translations(plan);
    return 0;
}

// Needs guest_special of the root file system, so setup_fs_translations has to run first.
int set_bootdev(plan_t *plan, const char *vdisk)
{
    char letter = '?';
    for (int32_t k = 0; k < plan->nfilesystems; k++) {
        const fs_t *fs = &plan->filesystems[k];
        if (fs->mntpt == nullptr || strcmp(fs->mntpt, "/") != 0)
            continue;
        const char *s = fs->guest_special ? strrchr(fs->guest_special, 's') : nullptr;
        // Slices 0..7 are the letters a..h; anything else names no slice.
        if (s == nullptr || !is_slice_suffix(s) || s[2] != '\0' || s[1] > '7') {
            warn("Cannot determine root slice.\n");
            return -1;
        }
        // "/dev/dsk/c0d0s3" gives 'd', and with the virtual disk "disk0" the variable becomes
        // "disk0:d".
        letter = (char)('a' + (s[1] - '0'));
        break;
    }
    char *value = Asprintf("%s:%c", vdisk, letter);
    msg(1, "Setting boot-device to %s\n", value);
    int rc = tgr_set_variable(plan->domain, "boot-device", value);
    free(value);
    if (rc < 0) {
        warn("Cannot set boot disk variable.\n");
        return -1;
    }
    return 0;
}

// The bindings are read once, before the first removal, and kept to the end of the loop to find
// the volume of each disk. A failure returns at once and leaves the disks moved so far with the
// guest.
int attach_vdisks(plan_t *plan, int existing_root)
{
    msg(0, "Attaching vdisks to domain %s ...\n", plan->domain);
    bindings_t *b = tgr_get_bindings("primary", plan->vds);
    if (b == nullptr) {
        warn("Cannot get bindings for primary domain.\n");
        return -1;
    }
    for (int32_t i = 0; i < plan->ndisks; i++) {
        const char *cur = plan->disks[i].vdisk_name;
        const char *volume = tgr_get_vol_name_by_vdisk(b, cur);
        if (volume == nullptr) {
            warn("Cannot determine volume for vdisk %s.\n", cur ? cur : "");
            tgr_free_bindings(b);
            return -1;
        }
        // The volume was looked up first because the guest's virtual disk is made from it. The
        // control domain gives the disk up before the guest receives it.
        if (tgr_rm_vdisk("primary", cur) < 0) {
            warn("Cannot remove vdisk %s from control domain.\n", cur);
            tgr_free_bindings(b);
            return -1;
        }
        // Backend i belongs to disk i, so plan->backends needs an entry per disk, which
        // setup_backend_devices provides. In existing-root mode the backends are not read.
        const char *guest = existing_root ? cur : plan->backends[i].vdisk;
        msg(1, "Attaching volume %s as vdisk %s ...\n", volume, guest);
        if (tgr_add_vdisk(plan->domain, guest, volume) < 0) {
            warn("Cannot add vdisk %s.\n", guest);
            tgr_free_bindings(b);
            return -1;
        }
    }
    tgr_free_bindings(b);
    if (plan->ndisks == 0) {
        warn("No vdisks to attach to domain %s.\n", plan->domain);
        return -1;
    }
    // Disk 0 is the boot disk in both modes. set_bootdev takes just the slice letter from the root
    // file system, so the root has to be on the first disk. The check above ensures that disk 0
    // exists.
    const char *boot = existing_root ? plan->disks[0].vdisk_name : plan->backends[0].vdisk;
    return set_bootdev(plan, boot);
}
