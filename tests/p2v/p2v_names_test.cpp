/*
 * Checks how disk and slice names are translated into control-domain and guest names, how a device
 * name is taken from a disk link, and how the boot-device setting gets its slice letter. Plans are
 * built on the stack from small helpers whose strings are copies that are not freed. Calls whose
 * messages matter run inside run_captured, and where the return value matters too, it is turned
 * into an exit status: 0 for the expected result, 10 for another.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "disk.h"
#include "test_capture.h"
#include "test_files.h"
#include "plan.h"
#include "util.h"

namespace {

// A null argument leaves that field null; the refusal cases rely on this to build a disk whose
// names are not set.
static vdisk_t disk(const char *source, const char *ctl, const char *guest)
{
    vdisk_t d = {};
    d.source = source ? Strdup(source) : nullptr;
    d.ctl_name = ctl ? Strdup(ctl) : nullptr;
    d.guest_name = guest ? Strdup(guest) : nullptr;
    return d;
}

// guest_special stays null here: the translation has to fill it in, and the boot-device test sets
// it by itself.
static fs_t fs(const char *mntpt, const char *special, const char *ctl_special)
{
    fs_t f = {};
    f.mntpt = Strdup(mntpt);
    f.special = special ? Strdup(special) : nullptr;
    f.ctl_special = ctl_special ? Strdup(ctl_special) : nullptr;
    return f;
}

// Building a std::string from a null pointer is undefined, so an unset name is turned into visible
// text that fails the comparison instead.
static std::string str(const char *s)
{
    return s ? s : "(unset)";
}

TEST(FsTranslations, NormalModeTakesTheDiskTheSpecialBelongsTo)
{
    // c1t0d1 is a prefix of c1t0d10: its slices must not be taken for it.
    vdisk_t disks[] = {disk("/dev/dsk/c1t0d1", "/dev/dsk/c0d3", "/dev/dsk/c0d0"),
                       disk("/dev/dsk/c1t0d10", "/dev/dsk/c0d4", "/dev/dsk/c0d1")};
    // "/dev/dsk/c1t0d10s0" also begins with "/dev/dsk/c1t0d1", but "0s0" follows there instead of
    // a slice suffix, so disk 1 has to be chosen and s0 carried over to c0d4s0 and c0d1s0. The s11
    // entry checks that a slice number of two digits is carried over whole.
    fs_t fss[] = {fs("/", "/dev/dsk/c1t0d10s0", nullptr), fs("/var", "/dev/dsk/c1t0d1s3", nullptr),
                  fs("/usr", "/dev/dsk/c1t0d1s11", nullptr)};
    plan_t plan = {};
    plan.disks = disks;
    plan.ndisks = 2;
    plan.filesystems = fss;
    plan.nfilesystems = 3;
    ASSERT_EQ(setup_fs_translations(&plan), 0);
    EXPECT_EQ(str(fss[0].ctl_special), "/dev/dsk/c0d4s0");
    EXPECT_EQ(str(fss[0].guest_special), "/dev/dsk/c0d1s0");
    EXPECT_EQ(str(fss[1].ctl_special), "/dev/dsk/c0d3s3");
    EXPECT_EQ(str(fss[1].guest_special), "/dev/dsk/c0d0s3");
    EXPECT_EQ(str(fss[2].guest_special), "/dev/dsk/c0d0s11");
}

TEST(FsTranslations, ExistingRootModeMatchesControlDomainNames)
{
    // The guest name of disk 1 is the control-domain name of disk 0. A name must therefore be
    // translated once only: c0d10s0 becomes c0d1s0, and a second pass would turn that into c0d0s0.
    vdisk_t disks[] = {disk(nullptr, "/dev/dsk/c0d1", "/dev/dsk/c0d0"),
                       disk(nullptr, "/dev/dsk/c0d10", "/dev/dsk/c0d1")};
    fs_t fss[] = {fs("/", nullptr, "/dev/dsk/c0d1s0"), fs("/var", nullptr, "/dev/dsk/c0d10s0"),
                  fs("/usr", nullptr, "/dev/dsk/c0d1s3")};
    plan_t plan = {};
    plan.disks = disks;
    plan.ndisks = 2;
    plan.filesystems = fss;
    plan.nfilesystems = 3;
    ASSERT_EQ(setup_fs_translations(&plan), 0);
    EXPECT_EQ(str(fss[0].guest_special), "/dev/dsk/c0d0s0");
    EXPECT_EQ(str(fss[1].guest_special), "/dev/dsk/c0d1s0");
    EXPECT_EQ(str(fss[2].guest_special), "/dev/dsk/c0d0s3");
    // In this mode ctl_special is input and must come out unchanged.
    EXPECT_EQ(str(fss[1].ctl_special), "/dev/dsk/c0d10s0");
}

TEST(FsTranslations, Refusals)
{
    struct {
        const char *what;
        vdisk_t d;
        fs_t f;
        std::string err;
    } cases[] = {
        {"disk without names", disk("/dev/dsk/c1t0d0", nullptr, "/dev/dsk/c0d0"),
         fs("/", "/dev/dsk/c1t0d0s0", nullptr), "Names not set for disk 0\n"},
        {"disk without source", disk(nullptr, "/dev/dsk/c0d2", "/dev/dsk/c0d0"),
         fs("/", "/dev/dsk/c1t0d0s0", nullptr), "Names not set for disk 0\n"},
        {"no slice number after the 's'", disk("/dev/dsk/c1t0d0", "/dev/dsk/c0d2", "/dev/dsk/c0d0"),
         fs("/", "/dev/dsk/c1t0d0s", nullptr), "Invalid slice device name '/dev/dsk/c1t0d0s'.\n"},
        {"letters after the 's'", disk("/dev/dsk/c1t0d0", "/dev/dsk/c0d2", "/dev/dsk/c0d0"),
         fs("/", "/dev/dsk/c1t0d0sx/../../s", nullptr),
         "Invalid slice device name '/dev/dsk/c1t0d0sx/../../s'.\n"},
        {"a special on no disk", disk("/dev/dsk/c1t0d0", "/dev/dsk/c0d2", "/dev/dsk/c0d0"),
         fs("/export", "/dev/md/dsk/d10", nullptr),
         "No disk found for file system /export on /dev/md/dsk/d10.\n"},
    };
    // The reference is not const because the plan points straight at the disk and file system of
    // the case, and the translation writes its results into them.
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        plan_t plan = {};
        plan.disks = &c.d;
        plan.ndisks = 1;
        plan.filesystems = &c.f;
        plan.nfilesystems = 1;
        auto r = run_captured([&] { exit(setup_fs_translations(&plan) == -1 ? 0 : 10); });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(DeviceNames, FromTheDiskLink)
{
    temp_dir tmp("p2v_test_");
    std::string dir = tmp.path();
    struct {
        const char *target;
        const char *dev;
        std::string err;
    } cases[] = {
        {"../../devices/virtual-devices@100/channel-devices@200/disk@1:c", "disk@1", ""},
        {"../../devices/virtual-devices@100/channel-devices@200/disk@12:c,raw", "disk@12", ""},
        {"../../devices/pci@0/scsi@1/sd@0,0:c", nullptr, "Error: disk L is not a virtual disk.\n"},
        {"../../devices/virtual-devices@100/disk@1", nullptr, "Cannot get device for disk L.\n"},
        {"disk@1:c", nullptr, "Cannot get device for disk L.\n"},
        // The last ':' before the last '/': no name between them.
        {"../../devices/virtual-devices@100:x/disk@1", nullptr, "Cannot get device for disk L.\n"},
        {"../../devices/virtual-devices@100/:c", nullptr, "Cannot get device for disk L.\n"},
    };
    int k = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(c.target);
        // The counter gives each case a link of its own, since symlink fails on a path that
        // exists.
        std::string link = dir + "/l" + std::to_string(k++);
        ASSERT_EQ(symlink(c.target, link.c_str()), 0);
        // The link path is known only at run time, so " L" in the expected text stands for it; the
        // space is matched too, then put back.
        std::string err = c.err;
        if (err.find(" L") != std::string::npos)
            err.replace(err.find(" L"), 2, " " + link);
        // The returned pointer means nothing outside the child, so the name is passed back as
        // printed output, with "(none)" for null.
        auto r = run_captured([&] {
            char *dev = get_disk_dev_name(link.c_str());
            printf("%s", dev ? dev : "(none)");
        });
        EXPECT_EQ(r.out, c.dev ? c.dev : "(none)");
        EXPECT_EQ(r.err, err);
    }
    auto r = run_captured([&] { get_disk_dev_name((dir + "/missing").c_str()); });
    EXPECT_EQ(r.err, "Cannot get device for disk " + dir + "/missing.\n");
}

TEST(DeviceNames, ListingDeviceNamesAreChecked)
{
    // A device name that is not "<node>@<number>" is refused at once,
    // without waiting for a link that cannot exist.
    for (const char *dev : {"../../../etc@1", "disk", "disk@", "@1", "disk@1x", ""}) {
        SCOPED_TRACE(dev);
        auto r = run_captured([&] { exit(get_disk_pri_name(dev) == nullptr ? 0 : 10); });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, std::string("Invalid device name '") + dev + "'.\n");
    }
}

TEST(DeviceNames, HaveDisk)
{
    // The middle disk has no control-domain name, so the search has to get past a null entry to
    // reach c0d10.
    vdisk_t disks[] = {disk(nullptr, "/dev/dsk/c0d1", nullptr), disk(nullptr, nullptr, nullptr),
                       disk(nullptr, "/dev/dsk/c0d10", nullptr)};
    // The match is entry 2 but the result is 1: a flag, not an index. With a count of 2 that entry
    // is out of range, and the bare prefix c0d must match nothing.
    EXPECT_EQ(have_disk(disks, 3, "/dev/dsk/c0d10"), 1);
    EXPECT_EQ(have_disk(disks, 2, "/dev/dsk/c0d10"), 0);
    EXPECT_EQ(have_disk(disks, 3, "/dev/dsk/c0d"), 0);
}

// The letter is 'a' plus the slice number, so s3 gives d, and only slices 0 to 7 are accepted. The
// root is found by its mount point, not its position. A plan without a root shows '?', while a
// root with an unusable name stops with an error.
TEST(BootDevice, SliceLetterOfTheRootFileSystem)
{
    // The value is shown before the manager is asked (the manager is not
    // there in a unit test, so the setting itself then fails).
    struct {
        const char *what;
        std::vector<std::pair<const char *, const char *>> fss;
        std::string err;
    } cases[] = {
        {"root on slice 3",
         {{"/var", "/dev/dsk/c0d1s0"}, {"/", "/dev/dsk/c0d0s3"}},
         "Setting boot-device to disk0:d\n"},
        {"root on slice 0", {{"/", "/dev/dsk/c0d0s0"}}, "Setting boot-device to disk0:a\n"},
        {"no root", {{"/var", "/dev/dsk/c0d0s0"}}, "Setting boot-device to disk0:?\n"},
        {"no 's'", {{"/", "/dev/dsk/c0d0"}}, "Cannot determine root slice.\n"},
        {"slice 8", {{"/", "/dev/dsk/c0d0s8"}}, "Cannot determine root slice.\n"},
        {"two digits", {{"/", "/dev/dsk/c0d0s10"}}, "Cannot determine root slice.\n"},
        {"unset", {{"/", nullptr}}, "Cannot determine root slice.\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<fs_t> fss;
        for (auto &f : c.fss) {
            fs_t x = fs(f.first, nullptr, nullptr);
            x.guest_special = f.second ? Strdup(f.second) : nullptr;
            fss.push_back(x);
        }
        plan_t plan = {};
        plan.domain = const_cast<char *>("g");
        plan.filesystems = fss.data();
        plan.nfilesystems = (int32_t)fss.size();
        auto r = run_captured([&] {
            // Set inside the child, so the globals of the test process keep their values for later
            // tests.
            verbose = 1;
            devnull = open("/dev/null", O_RDWR);
            exit(set_bootdev(&plan, "disk0") == -1 ? 0 : 10);
        });
        EXPECT_EQ(r.status, 0);
        // Only the start is compared, because the failing manager call may add its own messages.
        // As -1 is expected in every case, this text is what tells a good slice from a refused
        // one.
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    }
}

} // namespace

// AddressSanitizer looks this function up by its unmangled name at startup, hence the C linkage.
// Leak detection is off because the copied names are not freed.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}
