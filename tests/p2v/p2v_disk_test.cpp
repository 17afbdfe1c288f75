/*
 * Checks how disks get from manifest rows into the plan, how they are given back-ends, resized and
 * repacked, and how their slices are laid out for the label. Most tests build a plan with plan_of,
 * change one thing in it and call one step of the tool. Steps that may exit or that print messages
 * run in a forked child through run_captured. What the child does to a plan is lost to the parent,
 * so such tests check the plan inside the child and report by exit code or printed text. The
 * verbosity level and the environment variables are shared by the whole process.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "disk.h"
#include "manifest.h"
#include "test_capture.h"
#include "test_files.h"
#include "plan.h"
#include "util.h"

namespace {

// The rows common to all manifests here. The text ends in a newline so that disk rows can be
// appended directly.
const char HEAD[] =
    "archive_method ufsdump\ncpu 1\nmemory 1024\nhostid 1\nnodename n\nos_release 5.10\n"
    "ip 1 2\nnet 0 bge0 x 0:1:2:3:4:5\n";

// A manifest of the given disk, vtoc, ufs and swap rows, read the way the
// tool reads it.
static manifest_t manifest_of(const std::string &rows)
{
    temp_dir tmp("p2v_test_");
    std::string dir = tmp.path();
    write_file(dir + "/manifest", HEAD + rows);
    manifest_t mf = {};
    read_manifest(dir.c_str(), &mf);
    return mf;
}

// Names that are not given are built from these three fields: disk 1 of this plan gets the
// back-end "tank/tarns/g/disk1" and the volume "g-vol1@primary-vds0". They point at literals, so
// no step may write to or free them. The plan is returned by value, and copies share the arrays it
// points to.
static plan_t plan_of(const std::string &rows)
{
    manifest_t mf = manifest_of(rows);
    plan_t plan = {};
    plan.domain = const_cast<char *>("g");
    plan.vds = const_cast<char *>("primary-vds0");
    plan.backend_prefix = const_cast<char *>("tank/tarns");
    setup_vdisks(&mf, &plan);
    return plan;
}

// One disk: slices 0 ("/"), 1 (swap), 2 (whole disk), 5 (unused) and 7
// ("/export"); a tag-14 row and a tag-15 row that are not carried over.
const char ONE_DISK[] = "disk 0 /dev/dsk/c1t0d0 100000\n"
                        "vtoc 0 /dev/dsk/c1t0d0s0 0 2 0 0 40000 39999\n"
                        "vtoc 0 /dev/dsk/c1t0d0s1 1 3 1 40000 10000 49999\n"
                        "vtoc 0 /dev/dsk/c1t0d0s2 2 5 1 0 100000 99999\n"
                        "vtoc 0 /dev/dsk/c1t0d0s3 3 14 1 50000 100 50099\n"
                        "vtoc 0 /dev/dsk/c1t0d0s4 4 15 1 50100 100 50199\n"
                        "vtoc 0 /dev/dsk/c1t0d0s5 5 0 0 50200 5000 55199\n"
                        "vtoc 0 /dev/dsk/c1t0d0s7 7 8 0 60000 20000 79999\n"
                        "ufs 0 / /dev/dsk/c1t0d0s0 40000 8000 0\n"
                        "ufs 1 /export /dev/dsk/c1t0d0s7 20000 10000 0\n"
                        "swap 0 /dev/dsk/c1t0d0s1 10000\n";

// After the device, a vtoc row holds slice, tag, flag, start, size and last block, where last is
// start + size - 1: 40000 + 10000 - 1 = 49999. Seven rows give five slices, so an index into
// plan.slices is not a slice number: index 4 is slice 7.
TEST(DiskPlan, FromTheManifest)
{
    plan_t plan = plan_of(ONE_DISK);
    ASSERT_EQ(plan.ndisks, 1);
    EXPECT_EQ(plan.disks[0].blocks, 100000);
    EXPECT_STREQ(plan.disks[0].source, "/dev/dsk/c1t0d0");
    // The control domain name is still null at this stage; labelling depends on it being filled in
    // later.
    EXPECT_EQ(plan.disks[0].ctl_name, nullptr);
    ASSERT_EQ(plan.nslices, 5);
    const int numbers[] = {0, 1, 2, 5, 7};
    // The use comes from the ufs and swap rows, not from the tag. Slice 2 has a tag of its own but
    // no such row names it, so it counts as unused.
    const int uses[] = {SLICE_UFS, SLICE_SWAP, SLICE_UNUSED, SLICE_UNUSED, SLICE_UFS};
    for (int k = 0; k < 5; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(plan.slices[k].slice, numbers[k]);
        EXPECT_EQ(plan.slices[k].use, uses[k]);
    }
    EXPECT_EQ(plan.slices[1].flag, 1);
    EXPECT_EQ(plan.slices[4].start, 60000);
    ASSERT_EQ(plan.nfilesystems, 2);
    EXPECT_STREQ(plan.filesystems[1].mntpt, "/export");
    EXPECT_EQ(plan.filesystems[1].free, 10000);
    ASSERT_EQ(plan.nswaps, 1);
    EXPECT_EQ(plan.swaps[0].size, 10000);
}

TEST(DiskPlan, RowsWithoutTheirSliceAreFatal)
{
    // The ufs row's special names a tag-14 row, which is not carried over.
    auto r = run_captured([] {
        plan_of("disk 0 /dev/dsk/c1t0d0 100\nvtoc 0 /dev/dsk/c1t0d0s0 0 14 0 0 100 99\n"
                "ufs 0 / /dev/dsk/c1t0d0s0 100 10 0\n");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "No slice found for /dev/dsk/c1t0d0s0\n");
    // Here no vtoc row describes s1 at all, and the swap row fails in the same way as a ufs row.
    r = run_captured([] {
        plan_of("disk 0 /dev/dsk/c1t0d0 100\nvtoc 0 /dev/dsk/c1t0d0s0 0 2 0 0 100 99\n"
                "ufs 0 / /dev/dsk/c1t0d0s0 100 10 0\nswap 0 /dev/dsk/c1t0d0s1 10\n");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "No slice found for /dev/dsk/c1t0d0s1\n");
}

// Two disks with one slice each, the least that makes two back-ends necessary.
const char TWO_DISKS[] =
    "disk 0 /dev/dsk/c1t0d0 100\ndisk 1 /dev/dsk/c1t1d0 100\n"
    "vtoc 0 /dev/dsk/c1t0d0s0 0 2 0 0 100 99\nvtoc 1 /dev/dsk/c1t1d0s0 0 2 0 0 100 99\n"
    "ufs 0 / /dev/dsk/c1t0d0s0 100 10 0\n";

// Appends one entry. The old size passed to zrealloc is computed before the count is raised, and
// is 0 for the first entry. A null part stays null, which marks it for setup_backend_devices to
// fill in. The strings are copied, so the caller's may go away.
static void add_backend(plan_t *plan, const char *backend, const char *volume, const char *vdisk)
{
    plan->backends = static_cast<backend_t *>(
        zrealloc(plan->backends, sizeof(backend_t) * (size_t)plan->nbackends,
                 sizeof(backend_t) * (size_t)(plan->nbackends + 1)));
    backend_t *b = &plan->backends[plan->nbackends++];
    b->backend = backend ? Strdup(backend) : nullptr;
    b->volume = volume ? Strdup(volume) : nullptr;
    b->vdisk = vdisk ? Strdup(vdisk) : nullptr;
}

// Only disk 0 has an entry, and an incomplete one: its volume gets the server appended and its
// virtual disk gets the name "disk0". Disk 1 has none, so a whole entry is added and the count
// goes from 1 to 2.
TEST(Backends, DefaultsFillTheDisksWithoutOne)
{
    plan_t plan = plan_of(TWO_DISKS);
    plan.backend_type = BACKEND_ZVOL;
    add_backend(&plan, "pool/given", "myvol", nullptr);
    setup_backend_devices(&plan);
    ASSERT_EQ(plan.nbackends, 2);
    EXPECT_STREQ(plan.backends[0].backend, "pool/given");
    EXPECT_STREQ(plan.backends[0].volume, "myvol@primary-vds0");
    EXPECT_STREQ(plan.backends[0].vdisk, "disk0");
    EXPECT_STREQ(plan.backends[1].backend, "tank/tarns/g/disk1");
    EXPECT_STREQ(plan.backends[1].volume, "g-vol1@primary-vds0");
    EXPECT_STREQ(plan.backends[1].vdisk, "disk1");

    // A new plan is needed because the first one now has all its back-ends filled in. For files
    // the same default name gets a leading '/', which makes it an absolute path.
    plan = plan_of(TWO_DISKS);
    plan.backend_type = BACKEND_FILE;
    add_backend(&plan, nullptr, nullptr, "boot");
    setup_backend_devices(&plan);
    EXPECT_STREQ(plan.backends[0].backend, "/tank/tarns/g/disk0");
    EXPECT_STREQ(plan.backends[0].vdisk, "boot");
    EXPECT_STREQ(plan.backends[1].backend, "/tank/tarns/g/disk1");
}

TEST(Backends, CountsAndChecks)
{
    temp_dir tmp("p2v_test_");
    std::string dir = tmp.path();
    std::string existing = dir + "/taken";
    write_file(existing, "");
    // Zvol and file back-ends have default names, so too few of them is no error. A disk has no
    // default: the count must suffice and no entry may lack its device. Too many entries only
    // cause a notice, with status 0.
    struct {
        const char *what;
        const char *rows;
        int type;
        std::vector<std::string> backends;
        int status;
        std::string err;
    } cases[] = {
        {"three for one disk",
         ONE_DISK,
         BACKEND_ZVOL,
         {"a/b", "c/d", "e/f"},
         0,
         "NOTICE: 3 backend devices have been specified, but only 1 backend device is "
         "required. Excess backends will be ignored.\n"},
        {"disk type, one for two",
         TWO_DISKS,
         BACKEND_DISK,
         {"/dev/null"},
         1,
         "2 backend devices are required, but only 1 backend device was specified.\n"},
        {"disk type, none given for disk 0",
         TWO_DISKS,
         BACKEND_DISK,
         {"", "/dev/null"},
         1,
         "No backend specified for disk 0.\n"},
        {"zvol with a leading '/'",
         ONE_DISK,
         BACKEND_ZVOL,
         {"/tank/x"},
         1,
         "/tank/x is not a valid name for a ZFS volume.\n"},
        {"zvol without '/'",
         ONE_DISK,
         BACKEND_ZVOL,
         {"tank"},
         1,
         "tank is not a valid name for a ZFS volume.\n"},
        {"relative file",
         ONE_DISK,
         BACKEND_FILE,
         {"disk0.img"},
         1,
         "Backend file disk0.img is not an absolute pathname.\n"},
        {"existing file",
         ONE_DISK,
         BACKEND_FILE,
         {existing},
         1,
         "Backend " + existing + " is not a valid 'file' backend: " + existing +
             " already exists.\n"},
        {"missing disk",
         ONE_DISK,
         BACKEND_DISK,
         {dir + "/none"},
         1,
         "Backend " + dir + "/none does not exist.\n"},
        {"disk that is a file",
         ONE_DISK,
         BACKEND_DISK,
         {existing},
         1,
         "Backend " + existing + " is not a block or character device.\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The plan is built inside the child as well, and standard error is compared as a whole,
        // so any extra message from either step fails the case.
        auto r = run_captured([&] {
            plan_t plan = plan_of(c.rows);
            plan.backend_type = c.type;
            // An empty string in the table becomes an entry without a back-end, which is not the
            // same as having no entry.
            for (auto &b : c.backends)
                add_backend(&plan, b.empty() ? nullptr : b.c_str(), nullptr, nullptr);
            setup_backend_devices(&plan);
        });
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

// A disk back-end is judged by the driver behind its major number. The number of /dev/null is read
// at run time, and the table file then gives it a different driver name in each case: md and vxio
// are accepted, mm is not, and an unknown number is fatal too.
TEST(Backends, DiskDriverFromTheMajorNumber)
{
    temp_dir tmp("p2v_test_");
    std::string dir = tmp.path();
    std::string table = dir + "/table", log = dir + "/log";
    // Set before the fork, so that the child running the check inherits both paths.
    setenv("TARN_P2VDEV_TABLE", table.c_str(), 1);
    setenv("TARN_P2VDEV_LOG", log.c_str(), 1);
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    std::string maj = std::to_string(major(st.st_rdev));
    struct {
        std::string table;
        int status;
        std::string err;
    } cases[] = {
        {"driver " + maj + " md\n", 0, ""},
        {"driver " + maj + " vxio\n", 0, ""},
        {"driver " + maj + " mm\n", 1, "Backend /dev/null is not a valid 'disk' backend.\n"},
        {"", 1, "Cannot get driver name for /dev/null\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.table);
        write_file(table, c.table);
        // Emptied for each case, so the comparison below sees the calls of this case alone and
        // proves that there was exactly one lookup.
        write_file(log, "");
        auto r = run_captured([] { check_disk_backend("/dev/null"); });
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(log), "modctl MODGETNAME " + maj + "\n");
    }
    unsetenv("TARN_P2VDEV_TABLE");
    unsetenv("TARN_P2VDEV_LOG");
}

// Puts a request in front of next, so nested calls give a list in reading order: request("swap",
// 99, request("/", 60)) is tried with swap first.
static resize_t *request(const char *name, int32_t blocks, resize_t *next = nullptr)
{
    resize_t *r = static_cast<resize_t *>(Malloc(sizeof(resize_t)));
    r->name = Strdup(name);
    r->blocks = blocks;
    r->next = next;
    return r;
}

TEST(Resize, FileSystemLimits)
{
    // "/" has 40000 blocks, 8000 free: used 32000, minimum 40000.
    struct {
        // Both limits are themselves refused: 32000 equals the usage and gets the usage message,
        // 40000 equals the minimum and is too small, and 40001 is the first size accepted.
        int32_t blocks;
        int rc;
        std::string err;
    } cases[] = {
        {32000, -1,
         "Resizing partitions ...\nERROR: the requested size for file system / is below its "
         "current usage.\n"},
        {40000, -1,
         "Resizing partitions ...\nERROR: the requested size for file system / is too small.\n"},
        {40001, 0, "Resizing partitions ...\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.blocks);
        auto r = run_captured([&] {
            plan_t plan = plan_of(ONE_DISK);
            plan.resize_list = request("/", c.blocks);
            int rc = resize_partitions(&plan);
            // The changed plan exists only in the child, so its checks run here; codes 10 and 11
            // tell the parent which one failed.
            if (rc != c.rc)
                exit(10);
            // A successful resize also marks the disk and sets its block count to 0, so the old
            // total cannot be mistaken for the new one.
            if (rc == 0 && (plan.slices[0].size != c.blocks || plan.disks[0].resized != 1 ||
                            plan.disks[0].blocks != 0))
                exit(11);
        });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
    }
}

// One failed request makes the result -1 but does not end the loop. The good request stands last
// in the list to show this.
TEST(Resize, EveryRequestIsTriedAndSwapNeedsItsId)
{
    auto r = run_captured([] {
        // Swap rows with ids 1 and 2 only: "swap" (id 0) is not defined.
        plan_t plan = plan_of(
            "disk 0 /dev/dsk/c1t0d0 100\nvtoc 0 /dev/dsk/c1t0d0s0 0 2 0 0 50 49\n"
            "vtoc 0 /dev/dsk/c1t0d0s1 1 3 0 50 20 69\nvtoc 0 /dev/dsk/c1t0d0s3 3 3 0 70 20 89\n"
            "ufs 0 / /dev/dsk/c1t0d0s0 50 40 0\n"
            "swap 1 /dev/dsk/c1t0d0s1 20\nswap 2 /dev/dsk/c1t0d0s3 20\n");
        plan.resize_list = request("swap", 99, request("/nowhere", 10, request("/", 60)));
        // This level brings out the "Resize" lines. It is set in the child, so later tests keep
        // their own level. In the last line, used is 50 - 40 = 10 blocks, and the minimum is a
        // quarter more, 12.5, cut to 12.
        verbose = 4;
        if (resize_partitions(&plan) != -1)
            exit(10);
        // The last request was still applied.
        if (plan.slices[0].size != 60)
            exit(11);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(
        r.err,
        "Resizing partitions ...\n"
        "Resize swap\n"
        "ERROR: resize of swap partition 0 requested but this swap partition is not defined.\n"
        "Resize /nowhere\n"
        "ERROR: resize of /nowhere requested but this is not a mountpoint.\n"
        "Resize /\n"
        "Resize /: new size = 60 blocks, used = 10, (min size = 12 blocks).\n");

    // With a swap row of id 0, plain "swap" finds slice 1. Shrinking it from 10000 to 7 blocks is
    // accepted, as the usage limits of file systems do not apply to swap.
    r = run_captured([] {
        plan_t plan = plan_of(ONE_DISK);
        plan.resize_list = request("swap", 7);
        if (resize_partitions(&plan) != 0 || plan.slices[1].size != 7 || plan.disks[0].blocks)
            exit(10);
    });
    EXPECT_EQ(r.status, 0);
}

// Writes each slice as number:start+size-last, for example "s1:40000+10000-49999 ", so that one
// string comparison covers all slices, their order and their count.
static std::string layout(const plan_t &plan)
{
    std::string r;
    for (int32_t k = 0; k < plan.nslices; k++) {
        const slice_t &s = plan.slices[k];
        r += "s" + std::to_string(s.slice) + ":" + std::to_string(s.start) + "+" +
             std::to_string(s.size) + "-" + std::to_string(s.last) + " ";
    }
    return r;
}

TEST(Restack, RemovedSlicesAndResizedDisks)
{
    plan_t plan = plan_of(ONE_DISK);
    verbose = 0;
    // The child works on its own copy of the plan, so the outcome has to be printed. The sum is
    // 40000 + 10000 + 20000 = 70000 blocks, and slice 7 now starts at 50000.
    auto r = run_captured([&] {
        remove_unused_slices(&plan);
        recalc_vtoc(&plan);
        printf("%d %s", plan.disks[0].blocks, layout(plan).c_str());
    });
    EXPECT_EQ(r.status, 0);
    // Slice 5 is emptied and its blocks go; slice 2 stays and is set to
    // the sum; the others are packed from block 0 in slice-number order.
    EXPECT_EQ(r.out, "70000 s0:0+40000-39999 s1:40000+10000-49999 s2:0+70000-69999 "
                     "s5:0+0-0 s7:50000+20000-69999 ");
    EXPECT_EQ(r.err, "Removing unused slices ...\n");

    // A resized disk without a slice 2 stops the run.
    r = run_captured([] {
        plan_t p = plan_of("disk 0 /dev/dsk/c1t0d0 100\nvtoc 0 /dev/dsk/c1t0d0s0 0 2 0 0 50 49\n"
                           "ufs 0 / /dev/dsk/c1t0d0s0 50 40 0\n");
        // 80 blocks is above the minimum of 12, so the resize succeeds and the fatal error comes
        // from recalc_vtoc.
        p.resize_list = request("/", 80);
        resize_partitions(&p);
        recalc_vtoc(&p);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Resizing partitions ...\nNo s2 on disk /dev/dsk/c1t0d0!\n");

    // Untouched disks are left as the manifest has them.
    plan = plan_of(ONE_DISK);
    // Nothing was removed or resized, so the gap before slice 7 must survive. Repacking would have
    // moved its start from 60000 to 55000.
    recalc_vtoc(&plan);
    EXPECT_EQ(plan.disks[0].blocks, 100000);
    EXPECT_EQ(plan.slices[4].start, 60000);
}

TEST(Label, WholeCylindersFromBlockZero)
{
    // 2048 blocks a cylinder: 4096 blocks and 4097 blocks both become
    // three cylinders; empty slice 1 and slice 2 are left where they are.
    plan_t plan = plan_of("disk 0 /dev/dsk/c1t0d0 100000\n"
                          "vtoc 0 /dev/dsk/c1t0d0s0 0 2 0 0 4096 4095\n"
                          "vtoc 0 /dev/dsk/c1t0d0s1 1 3 0 0 0 0\n"
                          "vtoc 0 /dev/dsk/c1t0d0s2 2 5 0 0 100000 99999\n"
                          "vtoc 0 /dev/dsk/c1t0d0s6 6 4 0 9000 4097 13096\n"
                          "vtoc 0 /dev/dsk/c1t0d0s7 7 8 0 30000 20480 50479\n"
                          "ufs 0 / /dev/dsk/c1t0d0s0 4096 100 0\n");
    // The size in cylinders is size / 2048 + 1, so an exact multiple grows too: 20480 blocks are
    // 10 cylinders and become 11, or 22528 blocks. Each non-empty slice starts where the one
    // before it ends: 0, 6144, 12288.
    ASSERT_EQ(layout_vdisk_slices(&plan, 0, 2048), 0);
    EXPECT_EQ(layout(plan), "s0:0+6144-6143 s1:0+0-0 s2:0+100000-99999 s6:6144+6144-12287 "
                            "s7:12288+22528-34815 ");

    // A layout past the largest block count is refused, nothing changed.
    plan = plan_of("disk 0 /dev/dsk/c1t0d0 100\n"
                   "vtoc 0 /dev/dsk/c1t0d0s0 0 2 0 0 2000000000 1999999999\n"
                   "vtoc 0 /dev/dsk/c1t0d0s1 1 3 0 2000000000 147483000 2147482999\n"
                   "ufs 0 / /dev/dsk/c1t0d0s0 2000000000 100 0\n");
    // The error message names the virtual disk, and plan_of does not set that name.
    plan.disks[0].vdisk_name = Strdup("g-disk0");
    auto r = run_captured([&] {
        // One such cylinder is 4294836225 blocks, more than an int32_t can hold, so already slice
        // 0 cannot fit. The LL suffix keeps the product from overflowing an int.
        int rc = layout_vdisk_slices(&plan, 0, 65535LL * 65535);
        printf("%d %s", rc, layout(plan).c_str());
    });
    EXPECT_EQ(r.out, "-1 s0:0+2000000000-1999999999 s1:2000000000+147483000-2147482999 ");
    EXPECT_EQ(r.err, "Slice 0 of vdisk g-disk0 does not fit in 2147483647 blocks.\n");
}

TEST(Label, SliceTableLines)
{
    // With 1000 blocks a cylinder, slice 0 grows from 40000 to 41000 blocks and slice 1 starts
    // there.
    plan_t plan = plan_of(ONE_DISK);
    ASSERT_EQ(layout_vdisk_slices(&plan, 0, 1000), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The table is small enough for the pipe's buffer, so it can be written in full before anyone
    // reads.
    ASSERT_EQ(write_slice_table(fds[1], &plan, 0), 0);
    close(fds[1]);
    char buf[1024];
    ssize_t n = read(fds[0], buf, sizeof(buf));
    close(fds[0]);
    // The columns are slice, tag, flag, start and size. Slice 2 gets no line, while the unused
    // slice 5 does.
    EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0),
              "       0      2     0          0     41000\n"
              "       1      3     1      41000     11000\n"
              "       5      0     0      52000      6000\n"
              "       7      8     0      58000     21000\n");
}

TEST(Label, AReaderThatWentAwayIsAFailureNotASignal)
{
    plan_t plan = plan_of(ONE_DISK);
    auto r = run_captured([&] {
        // The disposition may have been inherited as ignored. With the default one, an unguarded
        // write to a pipe without a reader would kill the child.
        signal(SIGPIPE, SIG_DFL);
        int fds[2];
        if (pipe(fds) < 0)
            exit(20);
        close(fds[0]);
        int rc = write_slice_table(fds[1], &plan, 0);
        // Saved at once, since the calls that follow may change errno.
        int e = errno;
        // The caller's disposition is back in place afterwards.
        struct sigaction now;
        sigaction(SIGPIPE, nullptr, &now);
        printf("%d %d %d", rc, e == EPIPE, now.sa_handler == SIG_DFL);
    });
    // A child killed by SIGPIPE would show 128 plus the signal number here.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "-1 1 1");
}

// The result is the product of the last two numbers of the geom row, 16 * 128 = 2048; the first
// number plays no part. 65535 * 65535 needs the 64-bit result type. A zero factor or a device
// without a row gives -1.
TEST(Label, Geometry)
{
    temp_dir tmp("p2v_test_");
    std::string dir = tmp.path();
    std::string table = dir + "/table", dev = dir + "/rdsk-c0d0s2", other = dir + "/other";
    write_file(dev, "");
    write_file(other, "");
    setenv("TARN_P2VDEV_TABLE", table.c_str(), 1);
    struct {
        std::string table;
        int64_t spc;
    } cases[] = {
        {"geom " + dev + " 1000 16 128\n", 2048},
        {"geom " + dev + " 1000 65535 65535\n", 65535LL * 65535},
        {"geom " + dev + " 1000 0 128\n", -1},
        {"geom " + dev + " 1000 16 0\n", -1},
        {"geom " + other + " 1000 16 128\n", -1},
        {"", -1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.table);
        write_file(table, c.table);
        EXPECT_EQ(get_sect_per_cyl(dev.c_str()), c.spc);
    }
    EXPECT_EQ(get_sect_per_cyl((dir + "/missing").c_str()), -1);
    // A symbolic link is answered for the file it leads to.
    ASSERT_EQ(symlink(dev.c_str(), (dir + "/link").c_str()), 0);
    // The row names the target, not the link, and its product 2 * 3 = 6 differs from the results
    // above, so an old answer cannot pass.
    write_file(table, "geom " + dev + " 1 2 3\n");
    EXPECT_EQ(get_sect_per_cyl((dir + "/link").c_str()), 6);
    unsetenv("TARN_P2VDEV_TABLE");
}

// Both a null name and a bare directory without a device name after it must be refused.
TEST(Label, DiskWithoutAControlDomainNameIsNotLabelled)
{
    plan_t plan = plan_of(ONE_DISK);
    EXPECT_EQ(label_vdisk(&plan, 0), -1);
    plan.disks[0].ctl_name = Strdup("/dev/dsk/");
    EXPECT_EQ(label_vdisk(&plan, 0), -1);
}

} // namespace

// AddressSanitizer calls this hook at start-up. Leak detection is off because the plans built here
// are never freed.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}
