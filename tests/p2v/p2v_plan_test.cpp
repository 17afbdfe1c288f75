/*
 * Checks the searches over a plan: by id, device name, mount point and swap id, and the test for a
 * disk image kept on UFS. The fixture builds one small plan out of arrays it owns, and gtest makes
 * a new fixture for each test, so a test may change the plan without affecting the next. Results
 * are compared as addresses, which shows which array entry was chosen as well as that its contents
 * fit.
 */
#include <gtest/gtest.h>

#include "test_capture.h"
#include "plan.h"
#include "util.h"

namespace {

// Two disks whose names are prefixes of each other, so a lookup that does
// not check the 's' after the disk name takes the wrong one.
struct PlanFixture : public ::testing::Test {
    vdisk_t disks[2] = {};
    slice_t slices[3] = {};
    fs_t fss[3] = {};
    swapdev_t swaps[2] = {};
    plan_t plan = {};

    void SetUp() override
    {
        disks[0].id = 7;
        disks[0].source = const_cast<char *>("/dev/dsk/c1t0d1");
        disks[0].on_ufs = 0;
        disks[1].id = 9;
        disks[1].source = const_cast<char *>("/dev/dsk/c1t0d10");
        disks[1].on_ufs = 1;
        plan.disks = disks;
        plan.ndisks = 2;

        slices[0] = {7, const_cast<char *>("/dev/dsk/c1t0d1s0"), 0, 2, 0, 0, 100, 99, SLICE_UFS};
        // Shares disk id 7 and slice number 0 with the entry above, so array order decides between
        // them.
        slices[1] = {7, const_cast<char *>("/dev/dsk/c1t0d1s0b"), 0, 3, 0, 0, 50, 49, 0};
        slices[2] = {9, const_cast<char *>("/dev/dsk/c1t0d10s1"), 1, 3, 1, 0, 10, 9, SLICE_SWAP};
        plan.slices = slices;
        plan.nslices = 3;

        fss[0].mntpt = const_cast<char *>("/");
        fss[0].special = const_cast<char *>("/dev/dsk/c1t0d1s0");
        fss[1].mntpt = const_cast<char *>("/export");
        fss[1].special = const_cast<char *>("/dev/dsk/c1t0d10s3");
        fss[2].mntpt = const_cast<char *>("/lost");
        // On neither disk of the plan: the mount point is found, but the step from its device to a
        // disk fails.
        fss[2].special = const_cast<char *>("/dev/dsk/c9t9d9s0");
        plan.filesystems = fss;
        plan.nfilesystems = 3;

        swaps[0] = {1, const_cast<char *>("/dev/dsk/c1t0d10s1"), 10};
        swaps[1] = {1, const_cast<char *>("/dev/dsk/other"), 20};
        plan.swaps = swaps;
        plan.nswaps = 2;
    }
};

TEST_F(PlanFixture, LookupsReturnTheFirstMatch)
{
    EXPECT_EQ(get_disk_by_id(&plan, 9), &disks[1]);
    EXPECT_EQ(get_disk_by_id(&plan, 8), nullptr);
    // Two slices of one disk with the same number: the earlier one.
    EXPECT_EQ(get_slice_by_disk_id(&plan, 7, 0), &slices[0]);
    EXPECT_EQ(get_slice_by_disk_id(&plan, 9, 1), &slices[2]);
    EXPECT_EQ(get_slice_by_disk_id(&plan, 9, 0), nullptr);
    EXPECT_EQ(get_slice_by_special(&plan, "/dev/dsk/c1t0d10s1"), &slices[2]);
    // The leading part of a stored name is no match; the whole string must be equal.
    EXPECT_EQ(get_slice_by_special(&plan, "/dev/dsk/c1t0d10s"), nullptr);
    EXPECT_EQ(get_swap_by_id(&plan, 1), &swaps[0]);
    EXPECT_EQ(get_swap_by_id(&plan, 0), nullptr);
    EXPECT_EQ(get_ufs_by_mntpt(&plan, "/export"), &fss[1]);
    EXPECT_EQ(get_ufs_by_mntpt(&plan, "/usr"), nullptr);
}

TEST_F(PlanFixture, DiskByMountPointNeedsTheSliceLetterAfterTheName)
{
    EXPECT_EQ(get_disk_by_mntpt(&plan, "/"), &disks[0]);
    // c1t0d1 also begins the device c1t0d10s3, but the next character there is '0' and not 's', so
    // the search must go on to disks[1].
    EXPECT_EQ(get_disk_by_mntpt(&plan, "/export"), &disks[1]);
    EXPECT_EQ(get_disk_by_mntpt(&plan, "/lost"), nullptr);
    EXPECT_EQ(get_disk_by_mntpt(&plan, "/none"), nullptr);
}

TEST_F(PlanFixture, BackendOnUfsOnlyForFileBackends)
{
    plan.backend_type = BACKEND_ZVOL;
    EXPECT_EQ(is_backend_on_ufs(&plan, "/export"), 0);
    // The backend type settles the answer before any disk is looked up, so the mount point without
    // a disk does no harm here.
    EXPECT_EQ(is_backend_on_ufs(&plan, "/lost"), 0);
    plan.backend_type = BACKEND_FILE;
    EXPECT_EQ(is_backend_on_ufs(&plan, "/export"), 1);
    EXPECT_EQ(is_backend_on_ufs(&plan, "/"), 0);
    // With file backends the missing disk ends the process with status 1, so the call has to run
    // captured.
    captured_t r = run_captured([this] { is_backend_on_ufs(&plan, "/lost"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: no disk for mountpoint /lost\n");
}

} // namespace
