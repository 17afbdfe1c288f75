// The disk plan, the back-end checks and the creation of back-ends,
// volumes and control-domain virtual disks.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "p2vdev.h"

#include "disk.h"
#include "tgr.h"
#include "util.h"

// Turns a manifest into a disk plan and then into real back-ends, volumes and control-domain
// virtual disks. setup_vdisks fills the plan's disks, slices, file systems and swaps;
// setup_backend_devices then relies on the disk count to check or name one back-end per disk, and
// create_vdisks on the names it leaves in the plan. The check functions end the program on a bad
// back-end, whereas the creation helpers return a negative value and leave the decision to their
// caller.
void setup_vdisks(const manifest_t *mf, plan_t *plan)
{
    plan->ndisks = mf->ndisks;
    plan->disks = static_cast<vdisk_t *>(Malloc(sizeof(vdisk_t) * (size_t)mf->ndisks));
    // The zeroed entries matter later: create_vdisks frees vdisk_name before setting it, which is
    // harmless on the first run only because it is NULL here.
    memset(plan->disks, 0, sizeof(vdisk_t) * (size_t)mf->ndisks);
    for (int32_t i = 0; i < mf->ndisks; i++) {
        plan->disks[i].id = mf->disks[i].id;
        plan->disks[i].blocks = mf->disks[i].size;
        plan->disks[i].source = Strdup(mf->disks[i].name);
    }

    // Sized for every VTOC entry, though skipped ones leave the tail unused; nslices, not nvtoc,
    // is the number of valid slices.
    plan->slices = static_cast<slice_t *>(Malloc(sizeof(slice_t) * (size_t)mf->nvtoc));
    plan->nslices = 0;
    for (int32_t i = 0; i < mf->nvtoc; i++) {
        const mf_vtoc_t *v = &mf->vtoc[i];
        if (v->tag == 14 || v->tag == 15)
            continue;
        slice_t *s = &plan->slices[plan->nslices++];
        s->disk_id = v->disk_id;
        s->special = Strdup(v->special);
        s->slice = v->slice;
        s->tag = v->tag;
        s->flag = v->flag;
        s->start = v->start;
        s->size = v->size;
        s->last = v->last;
        // Unused until a file system or swap device below claims the slice, so both loops have to
        // run after this one.
        s->use = SLICE_UNUSED;
    }

    plan->nfilesystems = mf->nufs;
    plan->filesystems = static_cast<fs_t *>(Malloc(sizeof(fs_t) * (size_t)mf->nufs));
    memset(plan->filesystems, 0, sizeof(fs_t) * (size_t)mf->nufs);
    for (int32_t i = 0; i < mf->nufs; i++) {
        const mf_ufs_t *u = &mf->ufs[i];
        fs_t *fs = &plan->filesystems[i];
        fs->id = u->id;
        fs->mntpt = Strdup(u->mntpt);
        fs->special = Strdup(u->special);
        fs->size = u->size;
        fs->free = u->free;
        fs->extra = u->extra;
        slice_t *s = get_slice_by_special(plan, u->special);
        if (s == nullptr)
            die("No slice found for %s\n", u->special);
        s->use = SLICE_UFS;
    }

    plan->nswaps = mf->nswaps;
    plan->swaps = static_cast<swapdev_t *>(Malloc(sizeof(swapdev_t) * (size_t)mf->nswaps));
    for (int32_t i = 0; i < mf->nswaps; i++) {
        swapdev_t *sw = &plan->swaps[i];
        sw->id = mf->swaps[i].id;
        sw->special = Strdup(mf->swaps[i].special);
        sw->size = mf->swaps[i].size;
        slice_t *s = get_slice_by_special(plan, sw->special);
        if (s == nullptr)
            die("No slice found for %s\n", sw->special);
        // Swaps are handled last, so a slice named by both a file system and a swap device ends up
        // as swap.
        s->use = SLICE_SWAP;
    }
}

// Accepts a device whose driver is md or vxio, or else one that is_slice2 confirms as slice 2 of a
// disk. Returning at all means the path was accepted; every refusal is fatal.
void check_disk_backend(const char *path)
{
    struct stat st;
    if (stat(path, &st) < 0) {
        if (errno == ENOENT)
            die("Backend %s does not exist.\n", path);
        die("Cannot stat %s", path);
    }
    if (!S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode))
        die("Backend %s is not a block or character device.\n", path);
    char driver[256];
    major_t maj = major(st.st_rdev);
    if (modctl(MODGETNAME, driver, sizeof(driver), &maj) < 0)
        die("Cannot get driver name for %s\n", path);
    if (strcmp(driver, "md") == 0 || strcmp(driver, "vxio") == 0 || is_slice2(path))
        return;
    die("Backend %s is not a valid 'disk' backend.\n", path);
}

// Asks the disk driver for the partition number instead of trusting the suffix of the name. Paths
// outside the two disk directories, and devices that cannot be opened or queried, count as no.
int is_slice2(const char *path)
{
    char *raw;
    // The query goes to the raw device, so /dev/dsk/c0t0d0s2 becomes /dev/rdsk/c0t0d0s2; 9 and 10
    // are the lengths of the two prefixes.
    if (strncmp(path, "/dev/dsk/", 9) == 0)
        raw = Asprintf("/dev/rdsk/%s", path + 9);
    else if (strncmp(path, "/dev/rdsk/", 10) == 0)
        raw = Strdup(path);
    else
        return 0;
    int fd = open(raw, O_RDONLY | O_NONBLOCK);
    free(raw);
    if (fd < 0)
        return 0;
    dk_cinfo info;
    int rc = dk_ioctl(fd, DKIOCINFO, &info);
    close(fd);
    return rc == 0 && info.dki_partition == 2;
}

void check_zvol_backend(const char *name)
{
    // A volume lives inside a pool, so tank/vol passes while tank and /tank/vol are refused.
    if (name[0] == '/' || strchr(name, '/') == nullptr)
        die("%s is not a valid name for a ZFS volume.\n", name);
    char *dev = Asprintf("/dev/zvol/dsk/%s", name);
    struct stat st;
    // lstat does not follow links, so even a dangling link under this name counts as existing.
    if (lstat(dev, &st) == 0)
        die("Backend %s is not a valid 'zvol' backend: %s already exists.\n", name, dev);
    free(dev);
}

void check_file_backend(const char *path)
{
    if (path[0] != '/')
        die("Backend file %s is not an absolute pathname.\n", path);
    struct stat st;
    if (lstat(path, &st) == 0)
        die("Backend %s is not a valid 'file' backend: %s already exists.\n", path, path);
}

// Completes the word "device" in a message: 1 gives "device is", 2 gives "devices are".
static const char *are(int n)
{
    return n <= 1 ? " is" : "s are";
}

// Leaves the first ndisks back-ends with a device or path, a full volume name and a disk name. Run
// it once per plan, since a second pass would append the server to the volume names again.
void setup_backend_devices(plan_t *plan)
{
    int n = plan->ndisks, b = plan->nbackends;
    if (b > n)
        warn("NOTICE: %d backend devices have been specified, but only %d backend "
             "device%s required. Excess backends will be ignored.\n",
             b, n, are(n));
    if (plan->backend_type == BACKEND_DISK) {
        // Existing devices cannot be invented, so this type needs one per disk; the other two
        // types get generated names for whatever is absent.
        if (b < n)
            die("%d backend device%s required, but only %d backend device%s specified.\n", n,
                are(n), b, b <= 1 ? " was" : "s were");
        for (int i = 0; i < n; i++) {
            if (plan->backends[i].backend == nullptr)
                die("No backend specified for disk %d.\n", i);
            check_disk_backend(plan->backends[i].backend);
        }
    } else if (plan->backend_type == BACKEND_ZVOL || plan->backend_type == BACKEND_FILE) {
        if (b < n) {
            // The loop below tells a named entry from an added one by a NULL backend, so the added
            // tail has to be zeroed.
            plan->backends = static_cast<backend_t *>(zrealloc(
                plan->backends, sizeof(backend_t) * (size_t)b, sizeof(backend_t) * (size_t)n));
            plan->nbackends = n;
        }
        for (int i = 0; i < n; i++) {
            backend_t *be = &plan->backends[i];
            if (be->backend != nullptr) {
                if (plan->backend_type == BACKEND_ZVOL)
                    check_zvol_backend(be->backend);
                else
                    check_file_backend(be->backend);
            } else if (plan->backend_type == BACKEND_ZVOL) {
                // With prefix tank, domain ldg1 and disk 0 this gives tank/ldg1/disk0; the file
                // variant below puts a slash in front to make the path absolute.
                be->backend = Asprintf("%s/%s/disk%d", plan->backend_prefix, plan->domain, i);
            } else {
                be->backend = Asprintf("/%s/%s/disk%d", plan->backend_prefix, plan->domain, i);
            }
        }
    }
    for (int i = 0; i < n; i++) {
        backend_t *be = &plan->backends[i];
        // Domain ldg1 and server vds0 give ldg1-vol0@vds0 for disk 0. The new string is built
        // before the old name is freed because it may be made from it.
        char *vol = be->volume != nullptr ? Asprintf("%s@%s", be->volume, plan->vds)
                                          : Asprintf("%s-vol%d@%s", plan->domain, i, plan->vds);
        free(be->volume);
        be->volume = vol;
        if (be->vdisk == nullptr)
            be->vdisk = Asprintf("disk%d", i);
        msg(4, "disk%d: backend %s, volume %s, vdisk %s\n", i, be->backend, be->volume, be->vdisk);
    }
}

// The size argument of zfs and mkfile: whole MB.
static char *size_arg(int64_t blocks)
{
    // 2048 blocks of 512 bytes make one MB, and the division rounds down: 5000 blocks give 2M.
    return Asprintf("%lldM", (long long)(blocks / 2048));
}

int create_zvol(const char *name, int64_t blocks, int sparse)
{
    char *size = size_arg(blocks);
    msg(2, "Creating %sZFS volume %s ...\n", sparse ? "sparse " : "", name);
    // V comes last in the option group because the size that follows is its argument; p creates
    // missing parent datasets, such as the domain level of a generated name.
    int rc = exec_cmd(0, ZFS_PATH, "zfs", "create", sparse ? "-psV" : "-pV", size, name,
                      (char *)nullptr);
    free(size);
    return rc;
}

int create_file(const char *path, int64_t blocks, int sparse)
{
    char *size = size_arg(blocks);
    msg(2, "Creating %sfile %s ...\n", sparse ? "sparse " : "", path);
    char *dir = Strdup(path);
    char *slash = strrchr(dir, '/');
    // A file directly under the root has its only slash at the start; cutting there would leave an
    // empty directory name.
    if (slash != nullptr && slash != dir) {
        *slash = '\0';
        (void)make_dir(dir);
    }
    free(dir);
    // With -n mkfile records the size but allocates no blocks until data is written.
    int rc = sparse ? exec_cmd(0, MKFILE_PATH, "mkfile", "-n", size, path, (char *)nullptr)
                    : exec_cmd(0, MKFILE_PATH, "mkfile", size, path, (char *)nullptr);
    free(size);
    return rc;
}

// Creates the back-end of disk i when its type calls for one, then exports it as volume. The same
// index selects the back-end and the disk.
int create_vdsdev(plan_t *plan, const char *volume, int i)
{
    const backend_t *be = &plan->backends[i];
    vdisk_t *disk = &plan->disks[i];
    // The back-end is made larger than the disk by a fixed reserve; widening first keeps the sum
    // in 64 bits.
    int64_t blocks = (int64_t)disk->blocks + BACKEND_EXTRA_BLOCKS;
    const char *device = nullptr;
    char *zdev = nullptr;

    switch (plan->backend_type) {
    case BACKEND_ZVOL:
    case BACKEND_FILE:
        msg(1, "Creating volume %s (%ld MB)...\n", volume, (long)(blocks / 2048));
        if (plan->backend_type == BACKEND_ZVOL) {
            if (create_zvol(be->backend, blocks, plan->sparse) < 0) {
                warn("Cannot create ZFS volume %s.\n", be->backend);
                return -1;
            }
            // zdev holds the only string owned here. For the other types device borrows the plan's
            // name and zdev stays NULL, so the free at the end never touches the plan.
            device = zdev = Asprintf("/dev/zvol/dsk/%s", be->backend);
        } else {
            if (create_file(be->backend, blocks, plan->sparse) < 0) {
                warn("Cannot create backend file %s.\n", be->backend);
                return -1;
            }
            char type[64];
            // The file system type is read from the new file itself, so this has to follow
            // create_file.
            if (statvfs_fstype(be->backend, type, sizeof(type)) < 0) {
                warn("Cannot statvfs() %s", be->backend);
                return -1;
            }
            disk->on_ufs = strcmp(type, "ufs") == 0;
            device = be->backend;
        }
        break;
    case BACKEND_DISK:
        msg(1, "Creating volume %s ...\n", volume);
        device = be->backend;
        break;
    default:
        die("Unknown backend type (%d)\n", plan->backend_type);
    }
    int rc = tgr_add_vdsdev(device, volume);
    free(zdev);
    return rc;
}

// Settles the slice layout first, then creates the disks, and writes labels last, once the disks
// and name translations exist. Returns -1 on a failed resize or label; failures in between end the
// program.
int create_vdisks(plan_t *plan, int remove_unused)
{
    msg(0, "Creating vdisks ...\n");
    if (remove_unused)
        remove_unused_slices(plan);
    if (plan->resize_list != nullptr && resize_partitions(plan) < 0) {
        warn("Resize failed.\n");
        return -1;
    }
    recalc_vtoc(plan);

    for (int i = 0; i < plan->ndisks; i++) {
        vdisk_t *disk = &plan->disks[i];
        free(disk->vdisk_name);
        // cleanup finds leftovers by this exact form, the domain, "-disk" and a decimal number, as
        // in ldg1-disk0, so both places must change together.
        disk->vdisk_name = Asprintf("%s-disk%d", plan->domain, i);
        msg(1, "Creating vdisk %s ...\n", disk->vdisk_name);
        const char *volume = plan->backends[i].volume;
        if (create_vdsdev(plan, volume, i) < 0)
            die("Cannot create %s.\n", volume);
        // The volume must exist before a disk can refer to it. The disk goes to the control
        // domain, not to the domain being prepared.
        if (tgr_add_vdisk("primary", disk->vdisk_name, volume) < 0)
            die("Cannot add vdisk %s.\n", disk->vdisk_name);
    }

    if (setup_disk_translations(plan) < 0)
        die("Cannot setup disk name translations.\n");
    if (setup_fs_translations(plan) < 0)
        die("Cannot setup file system name translations.\n");

    for (int i = 0; i < plan->ndisks; i++) {
        if (label_vdisk(plan, i) < 0) {
            warn("Cannot create a VTOC on vdisk %s\n", plan->disks[i].vdisk_name);
            return -1;
        }
    }
    return 0;
}
