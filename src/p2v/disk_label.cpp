// Slice removal, resizing and restacking, and the VTOC label written
// through fmthard.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include "p2vdev.h"

#include "disk.h"
#include "util.h"

// A slice taking part in the layout: numbers 0..7 but the whole-disk
// slice 2, and not empty.
static slice_t *kept_slice(plan_t *plan, const vdisk_t *disk, int j)
{
    // Slice 2 spans the whole disk and overlaps the others, so stacking it with them would count
    // the disk's blocks twice.
    if (j == 2)
        return nullptr;
    slice_t *s = get_slice_by_disk_id(plan, disk->id, j);
    // Start and last both 0 is the mark of an empty slice, which remove_unused_slices sets. The
    // size is not looked at.
    if (s == nullptr || (s->start == 0 && s->last == 0))
        return nullptr;
    return s;
}

// Emptied slices stay in plan->slices with zeroed fields, so the array keeps its length and order.
// The gaps they leave are closed later by recalc_vtoc.
void remove_unused_slices(plan_t *plan)
{
    msg(0, "Removing unused slices ...\n");
    for (int32_t k = 0; k < plan->nslices; k++) {
        slice_t *s = &plan->slices[k];
        if (s->use != SLICE_UNUSED || s->slice == 2)
            continue;
        msg(2, "Removing unused slice %s ...\n", s->special);
        vdisk_t *disk = get_disk_by_id(plan, s->disk_id);
        if (disk == nullptr)
            die("ERROR: no disk for %s.\n", s->special);
        // recalc_vtoc skips a disk without this flag, so the remaining slices would keep their old
        // starts and the gap would stay.
        disk->resized = 1;
        // Overlapping slices can add up past the disk; recalc_vtoc sets the
        // real size from the kept slices, so this only must not wrap.
        int64_t left = (int64_t)disk->blocks - s->size;
        // With 1000 blocks left and a slice of 1200, left is -200 and blocks becomes 0.
        disk->blocks = left > 0 ? (int32_t)left : 0;
        // Zero start and last make kept_slice pass over this slice in the restacking, the cylinder
        // layout and the table for fmthard.
        s->start = s->size = s->last = 0;
    }
}

// Goes from the swap id to its device, from there to the slice and then to the disk. An unknown id
// is a refused request and gives -1, while a swap device without a slice or disk means the plan
// contradicts itself and is fatal.
int resize_swap(plan_t *plan, const resize_t *r, int32_t swap_id)
{
    swapdev_t *sw = get_swap_by_id(plan, swap_id);
    if (sw == nullptr) {
        warn("ERROR: resize of swap partition %d requested but this swap partition "
             "is not defined.\n",
             swap_id);
        return -1;
    }
    slice_t *s = get_slice_by_special(plan, sw->special);
    if (s == nullptr)
        die("ERROR: no slice for swap partition %s.\n", sw->special);
    vdisk_t *disk = get_disk_by_id(plan, s->disk_id);
    if (disk == nullptr)
        die("ERROR: no disk for %s.\n", sw->special);
    msg(4, "Resize swap partiton %s: new size = %ld blocks.\n", sw->special, (long)r->blocks);
    // Start and last are out of date from here until recalc_vtoc restacks the disk.
    s->size = r->blocks;
    disk->resized = 1;
    // The old total no longer holds. recalc_vtoc stores the new sum, so blocks must not be used
    // before it has run.
    disk->blocks = 0;
    return 0;
}

// Checks the request against the space in use before anything is changed, so a refused request
// leaves slice and disk as they were.
int resize_filesystem(plan_t *plan, const resize_t *r)
{
    fs_t *fs = get_ufs_by_mntpt(plan, r->name);
    if (fs == nullptr) {
        warn("ERROR: resize of %s requested but this is not a mountpoint.\n", r->name);
        return -1;
    }
    slice_t *s = get_slice_by_special(plan, fs->special);
    if (s == nullptr)
        die("ERROR: no slice for %s.\n", fs->special);
    vdisk_t *disk = get_disk_by_id(plan, s->disk_id);
    if (disk == nullptr)
        die("ERROR: no disk for %s.\n", fs->special);
    int64_t used = (int64_t)fs->size - fs->free;
    // A quarter of the used space is kept as headroom. With size 1000000 and free 200000, used is
    // 800000 and minimum 1000000, so the smallest accepted request is 1000001 blocks.
    int64_t minimum = used + used / 4;
    msg(4, "Resize %s: new size = %ld blocks, used = %ld, (min size = %ld blocks).\n", fs->mntpt,
        (long)r->blocks, (long)used, (long)minimum);
    // Both tests refuse the request. This one covers a size the present data would not fit in, the
    // next one a size that holds the data but lacks the headroom.
    if (r->blocks <= used) {
        warn("ERROR: the requested size for file system %s is below its current usage.\n",
             fs->mntpt);
        return -1;
    }
    if (r->blocks <= minimum) {
        warn("ERROR: the requested size for file system %s is too small.\n", fs->mntpt);
        return -1;
    }
    s->size = r->blocks;
    disk->resized = 1;
    disk->blocks = 0;
    return 0;
}

int resize_partitions(plan_t *plan)
{
    msg(0, "Resizing partitions ...\n");
    int rc = 0;
    for (const resize_t *r = plan->resize_list; r != nullptr; r = r->next) {
        msg(2, "Resize %s\n", r->name);
        // The name "swap" stands for the swap device with id 0; other names are taken as mount
        // points.
        int one =
            strcmp(r->name, "swap") == 0 ? resize_swap(plan, r, 0) : resize_filesystem(plan, r);
        // The loop goes on after a refusal, so one run reports each bad request, and the good ones
        // are still entered in the plan.
        if (one < 0)
            rc = -1;
    }
    return rc;
}

// Restacks in slice-number order, whatever the order on the disk was. Slices 0, 1 and 7 of 1000,
// 500 and 200 blocks get starts 0, 1000 and 1500, and slice 2 becomes 0 to 1699 with 1700 blocks.
void recalc_vtoc(plan_t *plan)
{
    for (int32_t i = 0; i < plan->ndisks; i++) {
        vdisk_t *disk = &plan->disks[i];
        if (disk->resized != 1)
            continue;
        msg(1, "Partition(s) on disk %s were resized, adjusting disksize ...\n", disk->source);
        int64_t sum = 0, end = 0;
        for (int j = 0; j < 8; j++) {
            slice_t *s = kept_slice(plan, disk, j);
            if (s == nullptr)
                continue;
            // Checked before it is stored, so no slice wraps around.
            if (sum + s->size > INT32_MAX)
                die("Disk %s would need more than %d blocks.\n", disk->source, INT32_MAX);
            s->start = (int32_t)sum;
            sum += s->size;
            s->last = (int32_t)(sum - 1);
            // Kept apart from sum so that a disk with no kept slice gives slice 2 a last block of
            // 0 and not -1.
            end = s->last;
        }
        slice_t *s2 = get_slice_by_disk_id(plan, disk->id, 2);
        if (s2 == nullptr)
            die("No s2 on disk %s!\n", disk->source);
        s2->start = 0;
        s2->size = (int32_t)sum;
        s2->last = (int32_t)end;
        disk->blocks = (int32_t)sum;
    }
}

// Works in two passes: the first computes into local arrays and may fail, the second stores. Slice
// 2 and disk->blocks are not touched. spc must be above 0, which get_sect_per_cyl ensures for
// label_vdisk.
int layout_vdisk_slices(plan_t *plan, int i, int64_t spc)
{
    vdisk_t *disk = &plan->disks[i];
    int64_t size[8], start[8], sum = 0;
    for (int j = 0; j < 8; j++) {
        slice_t *s = kept_slice(plan, disk, j);
        if (s == nullptr)
            continue;
        // With spc 1000, a slice of 2500 blocks gets 3 cylinders, or 3000 blocks, and one of
        // exactly 2000 also gets 3.
        int64_t cylinders = s->size / spc + 1;
        size[j] = cylinders * spc;
        start[j] = sum;
        sum += size[j];
        if (sum > INT32_MAX) {
            warn("Slice %d of vdisk %s does not fit in %d blocks.\n", j,
                 disk->vdisk_name ? disk->vdisk_name : "?", INT32_MAX);
            return -1;
        }
    }
    // Storing does not change which slices kept_slice returns for the numbers still to come, so
    // each entry read here was filled in the first pass.
    for (int j = 0; j < 8; j++) {
        slice_t *s = kept_slice(plan, disk, j);
        if (s == nullptr)
            continue;
        s->size = (int32_t)size[j];
        s->start = (int32_t)start[j];
        s->last = (int32_t)(start[j] + size[j] - 1);
    }
    return 0;
}

int64_t get_sect_per_cyl(const char *rawdev)
{
    int fd = open(rawdev, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    dk_geom g;
    int rc = dk_ioctl(fd, DKIOCGGEOM, &g);
    close(fd);
    // A geometry without heads or sectors has no cylinder to round to.
    if (rc < 0 || g.dkg_nhead == 0 || g.dkg_nsect == 0)
        return -1;
    // The cast makes the product 64 bits wide. 16 heads with 63 sectors give 1008 blocks per
    // cylinder.
    return (int64_t)g.dkg_nhead * g.dkg_nsect;
}

// Needs ctl_name, so setup_disk_translations has to run first. The rounded slice sizes stay in the
// plan and are what fmthard then writes.
int label_vdisk(plan_t *plan, int i)
{
    const vdisk_t *disk = &plan->disks[i];
    // "/dev/dsk/" holds no 'c', so the first one starts the disk name: "/dev/dsk/c0d1" gives
    // "c0d1" and the raw device "/dev/rdsk/c0d1s2".
    const char *name = disk->ctl_name ? strchr(disk->ctl_name, 'c') : nullptr;
    if (name == nullptr)
        return -1;
    char *rawdev = Asprintf("/dev/rdsk/%ss2", name);
    msg(1, "Creating VTOC on %s (disk%d) ...\n", rawdev, i);
    int64_t spc = get_sect_per_cyl(rawdev);
    if (spc < 0) {
        warn("Cannot get disk geometry.\n");
        free(rawdev);
        return -1;
    }
    int rc = layout_vdisk_slices(plan, i, spc);
    if (rc == 0)
        rc = fmthard(plan, i, rawdev);
    free(rawdev);
    return rc;
}

int write_slice_table(int fd, plan_t *plan, int i)
{
    struct sigaction ign = {}, old;
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, &old);
    int rc = 0;
    for (int j = 0; j < 8 && rc == 0; j++) {
        const slice_t *s = kept_slice(plan, &plan->disks[i], j);
        if (s == nullptr)
            continue;
        char line[128];
        int n = snprintf(line, sizeof(line), "%8d%7d    %2d%11ld%10ld\n", j, s->tag, s->flag,
                         (long)s->start, (long)s->size);
        // A pipe may take just part of a line, so the rest is sent from off. A write that returns
        // 0 counts as failure, which keeps the loop from spinning.
        for (int off = 0; off < n;) {
            ssize_t w = write(fd, line + off, (size_t)(n - off));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                rc = -1;
                break;
            }
            off += (int)w;
        }
    }
    // Restoring the handler could overwrite errno, and the caller should see the error of the
    // write.
    int saved = errno;
    sigaction(SIGPIPE, &old, nullptr);
    errno = saved;
    return rc;
}

// The parent produces the table while the child reads it as standard input, so no temporary file
// is needed.
int fmthard(plan_t *plan, int i, const char *rawdev)
{
    int fds[2];
    if (pipe(fds) < 0) {
        warn("Cannot fork for %s", FMTHARD_PATH);
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        warn("Cannot fork for %s", FMTHARD_PATH);
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        // _exit leaves the stdio buffers copied from the parent unflushed; exit could print their
        // contents twice.
        if (dup2(fds[0], 0) < 0 || dup2(devnull, 1) < 0)
            _exit(1);
        char *argv[] = {const_cast<char *>("fmthard"), const_cast<char *>("-s"),
                        const_cast<char *>("-"), const_cast<char *>(rawdev), nullptr};
        exec_child(FMTHARD_PATH, argv);
    }
    // With the parent's read end gone, a write after fmthard has died can fail with EPIPE instead
    // of blocking on a full pipe.
    close(fds[0]);
    int written = write_slice_table(fds[1], plan, i);
    if (written < 0)
        warn("Cannot write the slice table for %s", rawdev);
    // fmthard cannot see the end of its input while this end is open, so closing it must come
    // before wait_child, or both processes could wait for each other.
    close(fds[1]);
    int rc = wait_child(pid);
    // fmthard may exit 0 on a table that was cut short, so its status alone does not prove
    // success.
    return (written == 0 && rc == 0) ? 0 : -1;
}
