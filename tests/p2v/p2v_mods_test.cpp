// Edits of a restored guest image, built in a temporary directory: the
// file-system table, the volume-manager entries, interface names, device
// tree, disk links, fault-manager state, platform profile, path_to_inst
// and the first-boot script, and that no edit leaves the guest root.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "test_capture.h"
#include "test_files.h"
#include "mods.h"
#include "util.h"

namespace {

const std::string DATA = std::string(TARN_SOURCE_DIR) + "/tests/data/p2v/mods/";

mode_t current_umask()
{
    mode_t um = umask(0);
    umask(um);
    return um;
}

void mkdirs(const std::string &path)
{
    (void)!system(("mkdir -p '" + path + "'").c_str());
}

// Every path below dir (relative), links shown with their targets.
std::set<std::string> tree(const std::string &dir)
{
    std::set<std::string> out;
    std::vector<std::string> todo{""};
    while (!todo.empty()) {
        std::string rel = todo.back();
        todo.pop_back();
        DIR *d = opendir((dir + rel).c_str());
        if (d == nullptr)
            continue;
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..")
                continue;
            std::string r = rel + "/" + n;
            struct stat st;
            lstat((dir + r).c_str(), &st);
            if (S_ISLNK(st.st_mode)) {
                char buf[512];
                ssize_t k = readlink((dir + r).c_str(), buf, sizeof(buf) - 1);
                buf[k > 0 ? k : 0] = '\0';
                out.insert(r + " -> " + buf);
            } else if (S_ISDIR(st.st_mode)) {
                out.insert(r + "/");
                todo.push_back(r);
            } else {
                out.insert(r);
            }
        }
        closedir(d);
    }
    return out;
}

class ModsTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(top.empty());
        root = top + "/root";
        outside = top + "/outside";
        mkdirs(root + "/etc");
        mkdirs(outside);
        devnull = open("/dev/null", O_RDWR);
        verbose = 0;
        memset(&plan, 0, sizeof(plan));
        memset(&mf, 0, sizeof(mf));
        plan.root = strdup(root.c_str());
        mf.os_release = strdup("5.10");
    }
    void TearDown() override
    {
        close(devnull);
    }
    void add_disk(const char *source, const char *guest)
    {
        plan.disks = (vdisk_t *)realloc(plan.disks, (plan.ndisks + 1) * sizeof(vdisk_t));
        vdisk_t *d = &plan.disks[plan.ndisks++];
        memset(d, 0, sizeof(*d));
        d->source = source ? strdup(source) : nullptr;
        d->guest_name = strdup(guest);
    }
    void add_fs(const char *mntpt, const char *guest_special)
    {
        plan.filesystems =
            (fs_t *)realloc(plan.filesystems, (plan.nfilesystems + 1) * sizeof(fs_t));
        fs_t *f = &plan.filesystems[plan.nfilesystems++];
        memset(f, 0, sizeof(*f));
        f->mntpt = strdup(mntpt);
        f->guest_special = guest_special ? strdup(guest_special) : nullptr;
    }
    void add_swap(const char *special)
    {
        plan.swaps = (swapdev_t *)realloc(plan.swaps, (plan.nswaps + 1) * sizeof(swapdev_t));
        swapdev_t *s = &plan.swaps[plan.nswaps++];
        memset(s, 0, sizeof(*s));
        s->special = strdup(special);
    }
    void add_volmap(int *n, mf_volmap_t **rows, const char *vol, const char *slice)
    {
        *rows = (mf_volmap_t *)realloc(*rows, (*n + 1) * sizeof(mf_volmap_t));
        (*rows)[*n].volume_dev = strdup(vol);
        (*rows)[*n].slice_dev = strdup(slice);
        (*n)++;
    }
    void add_net(const char *ifname, const char *vnet)
    {
        mf.nets = (mf_net_t *)realloc(mf.nets, (mf.nnets + 1) * sizeof(mf_net_t));
        memset(&mf.nets[mf.nnets], 0, sizeof(mf_net_t));
        mf.nets[mf.nnets++].ifname = strdup(ifname);
        plan.vnets = (vnet_t *)realloc(plan.vnets, (plan.nvnets + 1) * sizeof(vnet_t));
        memset(&plan.vnets[plan.nvnets], 0, sizeof(vnet_t));
        plan.vnets[plan.nvnets++].name = strdup(vnet);
    }
    // The standard plan of the vfstab fixture: disk 0 was c1t0d0, disk 1
    // was c0d0, the very name disk 0 gets in the guest.
    void vfstab_plan()
    {
        add_disk("/dev/dsk/c1t0d0", "/dev/dsk/c0d0");
        add_disk("/dev/dsk/c0d0", "/dev/dsk/c0d1");
        add_fs("/", "/dev/dsk/c0d0s0");
        add_fs("/export", "/dev/dsk/c0d1s0");
        add_swap("/dev/dsk/c1t0d0s1");
    }
    // Runs fn in a child (reports captured); its result is the status.
    captured_t run(const std::function<int()> &fn)
    {
        return run_captured([&] { exit(fn() == 0 ? 0 : 3); });
    }
    temp_dir tmp{"p2v_test_"};
    std::string top = tmp.path(), root, outside;
    plan_t plan;
    manifest_t mf;
};

TEST_F(ModsTest, NormalVfstabKeepsCarriedMountsAndRenamesDisksOnce)
{
    vfstab_plan();
    write_file(root + "/etc/vfstab", read_file(DATA + "vfstab.in"));
    captured_t r = run([&] { return mod_vfstab(&mf, &plan, 0); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(root + "/etc/vfstab"), read_file(DATA + "vfstab.normal"));
    struct stat st;
    ASSERT_EQ(stat((root + "/etc/vfstab").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~current_umask());
    EXPECT_EQ(tree(root + "/etc"), std::set<std::string>{"/vfstab"});
}

TEST_F(ModsTest, ExistingRootVfstabDisablesDevicesAndAppendsThePlan)
{
    add_fs("/", "/dev/dsk/c0d0s0");
    add_fs("/var", "/dev/dsk/c0d0s3");
    add_fs("/export", "/dev/dsk/c0d1s0");
    write_file(root + "/etc/vfstab", read_file(DATA + "vfstab.in"));
    captured_t r = run([&] { return mod_vfstab(&mf, &plan, 1); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(root + "/etc/vfstab"), read_file(DATA + "vfstab.existing"));

    // A file system without a guest device name fails the step.
    write_file(root + "/etc/vfstab", "x\n");
    free(plan.filesystems[1].guest_special);
    plan.filesystems[1].guest_special = strdup("c0d0s3");
    r = run([&] { return mod_vfstab(&mf, &plan, 1); });
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "No special device for mountpoint /var\n");
}

TEST_F(ModsTest, ALeftOverCopyFailsTheVfstabStep)
{
    vfstab_plan();
    write_file(root + "/etc/vfstab", "a\n");
    write_file(root + "/etc/vfstab.p2v", "old\n");
    for (int existing = 0; existing < 2; existing++) {
        SCOPED_TRACE(existing);
        captured_t r = run([&] { return mod_vfstab(&mf, &plan, existing); });
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "Cannot create " + root + "/etc/vfstab.p2v: File exists\n");
        EXPECT_EQ(read_file(root + "/etc/vfstab"), "a\n");
        EXPECT_EQ(read_file(root + "/etc/vfstab.p2v"), "old\n");
    }
}

TEST_F(ModsTest, MetadevicesAreReplacedAsWholeFields)
{
    mkdirs(root + "/kernel/drv");
    write_file(root + "/etc/system",
               "set a=1\n* Begin MDD root info (do not edit)\nforceload: md\n"
               "* End MDD root info (do not edit)\n* Begin MDD database info\nx\n"
               "* End MDD database info\nset b=2\n");
    write_file(root + "/kernel/drv/md.conf", "name=md;\n# Begin MDD database info\nmddb=1;\n"
                                             "# End MDD database info\n");
    write_file(root + "/etc/vfstab", "/dev/md/dsk/d1\t-\t-\tswap\t-\tno\t-\n"
                                     "/dev/md/dsk/d10\t/dev/md/rdsk/d10\t/\tufs\t1\tno\t-\n"
                                     "/dev/md/dsk/d1.0\t/dev/md/rdsk/d1.0\t/x\tufs\t2\tyes\t-\n");
    add_volmap(&mf.nqorm, &mf.qorm, "/dev/md/dsk/d1", "/dev/dsk/c1t0d0s1");
    add_volmap(&mf.nqorm, &mf.qorm, "/dev/md/dsk/d10", "/dev/dsk/c1t0d0s0");
    captured_t r = run([&] { return mod_qorm(&mf, &plan, 0); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(root + "/etc/vfstab"),
              "/dev/dsk/c1t0d0s1\t-\t-\tswap\t-\tno\t-\n"
              "/dev/dsk/c1t0d0s0\t/dev/rdsk/c1t0d0s0\t/\tufs\t1\tno\t-\n"
              "/dev/md/dsk/d1.0\t/dev/md/rdsk/d1.0\t/x\tufs\t2\tyes\t-\n");
    EXPECT_EQ(read_file(root + "/etc/system"),
              "set a=1\n* Begin MDD database info\nx\n* End MDD database info\nset b=2\n");
    EXPECT_EQ(read_file(root + "/kernel/drv/md.conf"), "name=md;\n");
    EXPECT_EQ(r.err, "Modifying QORM configuration ...\n");

    // Release 5.8 keeps the database lines in /etc/system, has no md.conf
    // edit, and existing-root mode leaves the vfstab alone.
    write_file(root + "/etc/system", "* Begin MDD database info\nx\n* End MDD database info\nk\n");
    write_file(root + "/etc/vfstab", "/dev/md/dsk/d1\t-\t-\tswap\t-\tno\t-\n");
    unlink((root + "/kernel/drv/md.conf").c_str());
    free(mf.os_release);
    mf.os_release = strdup("5.8");
    r = run([&] { return mod_qorm(&mf, &plan, 1); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(root + "/etc/system"), "k\n");
    EXPECT_EQ(read_file(root + "/etc/vfstab"), "/dev/md/dsk/d1\t-\t-\tswap\t-\tno\t-\n");
}

TEST_F(ModsTest, VxvmVolumesAndStateFiles)
{
    mkdirs(root + "/etc/vx/reconfig.d/state.d");
    write_file(root + "/etc/vx/reconfig.d/state.d/root-done", "");
    write_file(root + "/etc/system", "a\n* vxvm_START (do not remove)\nforceload: vx\n"
                                     "* vxvm_END (do not remove)\nb\n");
    write_file(root + "/etc/vfstab",
               "#NOTE: volume rootvol (/) encapsulated partition c1t1d0s0\n"
               "/dev/vx/dsk/rootdg/vol01\t/dev/vx/rdsk/rootdg/vol01\t/export\tufs\t2\tyes\t-\n"
               "/dev/vx/dsk/rootdg/vol010\t/dev/vx/rdsk/rootdg/vol010\t/y\tufs\t2\tyes\t-\n");
    add_volmap(&mf.nvxvm, &mf.vxvm, "/dev/vx/dsk/rootdg/vol01", "/dev/dsk/c1t1d0s0");
    captured_t r = run([&] { return mod_vxvm(&mf, &plan, 0); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(root + "/etc/system"), "a\nb\n");
    EXPECT_EQ(read_file(root + "/etc/vfstab"),
              "/dev/dsk/c1t1d0s0\t/dev/rdsk/c1t1d0s0\t/export\tufs\t2\tyes\t-\n"
              "/dev/vx/dsk/rootdg/vol010\t/dev/vx/rdsk/rootdg/vol010\t/y\tufs\t2\tyes\t-\n");
    EXPECT_EQ(tree(root + "/etc/vx/reconfig.d/state.d"), std::set<std::string>{"/install-db"});

    // install-db exists already: the step fails.
    r = run([&] { return mod_vxvm(&mf, &plan, 1); });
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Modifying VxVM configuration ...\nCannot create " + root +
                         "/etc/vx/reconfig.d/state.d/install-db: File exists\n");
}

TEST_F(ModsTest, ManifestNamesThatCouldChangeTheSedScriptAreRefused)
{
    write_file(root + "/etc/system", "s\n");
    mkdirs(root + "/kernel/drv");
    write_file(root + "/kernel/drv/md.conf", "m\n");
    const std::string vfstab = "/dev/md/dsk/d1\t-\t-\tswap\t-\tno\t-\n";
    const std::string marker = top + "/ran";
    struct {
        const char *vol, *slice;
    } bad[] = {
        {"/dev/md/dsk/d1", "/dev/dsk/c1!e touch /tmp/x!"},
        {"/dev/md/dsk/d1!w /tmp/p2v_w!", "/dev/dsk/c1t0d0s0"},
        {"/dev/md/dsk/d1", "/dev/dsk/c1t0d0s0\\1"},
        {"/dev/md/dsk/d1", "/dev/dsk/c1t0d0s0&"},
        {"/dev/md/dsk/d1", "/dev/dsk/"}, // no slice name
        {"/dev/md/dsk/d1*", "/dev/dsk/c1t0d0s0"},
        {"/dev/md/dsk/d1", "/dev/dsk/c1/../s0"}, // no '/' in a slice name
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(std::string(b.vol) + " " + b.slice);
        write_file(root + "/etc/vfstab", vfstab);
        manifest_t m = mf;
        m.nqorm = 0;
        m.qorm = nullptr;
        add_volmap(&m.nqorm, &m.qorm, b.vol, b.slice);
        captured_t r = run([&] { return mod_qorm(&m, &plan, 0); });
        EXPECT_EQ(r.status, 3);
        EXPECT_NE(r.err.find("Invalid volume mapping"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(root + "/etc/vfstab"), vfstab);
    }
    // The vxvm volume name and the disk names meet the same check.
    manifest_t m = mf;
    add_volmap(&m.nvxvm, &m.vxvm, "/dev/vx/dsk/rootdg/v!e id!", "/dev/dsk/c1t1d0s0");
    write_file(root + "/etc/vfstab", vfstab);
    EXPECT_EQ(run([&] { return mod_vxvm(&m, &plan, 0); }).status, 3);
    EXPECT_EQ(read_file(root + "/etc/vfstab"), vfstab);
    add_disk("/dev/dsk/c1t0d0;e id", "/dev/dsk/c0d0");
    captured_t r = run([&] { return mod_vfstab(&mf, &plan, 0); });
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("Invalid disk name '/dev/dsk/c1t0d0;e id' in manifest."),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(tree(top + "/ran").empty());

    // A '.' in an accepted name matches only itself.
    EXPECT_EQ(mods_name_ok("rootdg/vol.01", 1), 1);
    EXPECT_EQ(mods_name_ok("rootdg/vol01", 0), 0);
    EXPECT_EQ(mods_name_ok("", 0), 0);
}

TEST_F(ModsTest, InterfaceFilesAreRenamedAndNamesMayNotLeaveEtc)
{
    write_file(root + "/etc/hostname.bge0", "sparky\n");
    write_file(root + "/etc/hostname.ce1", "sparky-1\n");
    add_net("bge0", "vnet0");
    add_net("ce1", "vnet1");
    captured_t r = run([&] { return mod_interfaces(&mf, &plan); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tree(root + "/etc"), (std::set<std::string>{"/hostname.vnet0", "/hostname.vnet1"}));
    EXPECT_EQ(read_file(root + "/etc/hostname.vnet1"), "sparky-1\n");

    // Missing file: the first failure ends the step.
    r = run([&] { return mod_interfaces(&mf, &plan); });
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "Cannot rename " + root + "/etc/hostname.bge0 to " + root + "/etc/hostname.vnet0\n");

    write_file(outside + "/secret", "keep\n");
    const char *bad[] = {"../../outside/secret", "x/../../../outside/secret", "/abs", ""};
    for (const char *b : bad) {
        SCOPED_TRACE(b);
        free(mf.nets[0].ifname);
        mf.nets[0].ifname = strdup(b);
        r = run([&] { return mod_interfaces(&mf, &plan); });
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, std::string("Invalid interface name '") + b + "' in manifest.\n");
    }
    EXPECT_EQ(tree(outside), std::set<std::string>{"/secret"});
}

TEST_F(ModsTest, DeviceTreeKeepsOnlyPackageObjects)
{
    mkdirs(root + "/var/sadm/install");
    write_file(root + "/var/sadm/install/contents", read_file(DATA + "contents"));
    mkdirs(root + "/devices/pseudo");
    mkdirs(root + "/devices/pci@1f,0/scsi@1");
    write_file(root + "/devices/pseudo/mm@0:null", "");
    write_file(root + "/devices/pci@1f,0/scsi@1/sd@0,0:a", "");
    mkdirs(root + "/dev/dsk");
    mkdirs(root + "/dev/rdsk");
    mkdirs(root + "/dev/last-line-without-newline");
    symlink("../devices/pseudo/mm@0:null", (root + "/dev/null").c_str());
    symlink("../../devices/pci@1f,0/scsi@1/sd@0,0:a", (root + "/dev/dsk/c1t0d0s0").c_str());
    // A link to a directory outside: removed itself, never walked into.
    write_file(outside + "/precious", "x\n");
    symlink(outside.c_str(), (root + "/dev/outside").c_str());
    captured_t r = run([&] { return mod_devices(&plan); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tree(root + "/devices"), (std::set<std::string>{"/pseudo/", "/pseudo/mm@0:null"}));
    EXPECT_EQ(tree(root + "/dev"),
              (std::set<std::string>{"/dsk/", "/rdsk/", "/null -> ../devices/pseudo/mm@0:null"}));
    EXPECT_EQ(tree(outside), std::set<std::string>{"/precious"});

    // No package database: the step fails.
    unlink((root + "/var/sadm/install/contents").c_str());
    r = run([&] { return mod_devices(&plan); });
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Cannot open " + root +
                         "/var/sadm/install/contents: "
                         "No such file or directory\nCannot build package inventory\n");
}

TEST_F(ModsTest, DiskLinksPointAtTheVirtualDevices)
{
    mkdirs(root + "/dev");
    add_disk("/dev/dsk/c1t0d0", "/dev/dsk/c0d0");
    add_disk("/dev/dsk/c1t1d0", "/dev/dsk/c0d1");
    captured_t r = run([&] { return mod_disk_links(&plan); });
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> t = tree(root + "/dev");
    EXPECT_EQ(t.size(), 2u + 2 * 2 * 8);
    EXPECT_TRUE(t.count("/dsk/c0d0s0 -> ../../devices/virtual-devices@100/"
                        "channel-devices@200/disk@0:a"));
    EXPECT_TRUE(t.count("/rdsk/c0d1s7 -> ../../devices/virtual-devices@100/"
                        "channel-devices@200/disk@1:h,raw"));

    // /dev/dsk as a link out of the image: nothing is made there.
    remove_tree(root + "/dev");
    (void)!system(("rm -rf '" + root + "/dev'").c_str());
    mkdirs(root + "/dev");
    symlink(outside.c_str(), (root + "/dev/dsk").c_str());
    r = run([&] { return mod_disk_links(&plan); });
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Cannot create directory " + root + "/dev/dsk: File exists\n");
    EXPECT_TRUE(tree(outside).empty());
}

TEST_F(ModsTest, FaultManagerStateKeepsOnlyCheckpointsAndTransports)
{
    std::string fmd = root + "/var/fm/fmd";
    mkdirs(fmd + "/ckpt/sub");
    mkdirs(fmd + "/rsrc");
    mkdirs(fmd + "/xprt/x");
    mkdirs(fmd + "/other");
    for (const char *f : {"/ckpt/ckpt", "/ckpt/extra", "/ckpt/sub/ckpt", "/rsrc/rsrc", "/xprt/x/f",
                          "/xprt/file", "/other/rsrc", "/errlog", "/fltlog"})
        write_file(fmd + f, "x");
    mkdirs(fmd + "/rsrc/rsrc.d");
    captured_t r = run([&] { return mod_fmd(&plan); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tree(fmd),
              (std::set<std::string>{"/ckpt/", "/ckpt/ckpt", "/rsrc/", "/rsrc/rsrc", "/xprt/"}));

    // No fmd directory, or a link in its place: nothing is done.
    (void)!system(("rm -rf '" + root + "/var'").c_str());
    mkdirs(root + "/var/fm");
    mkdirs(outside + "/fmd/junk");
    symlink((outside + "/fmd").c_str(), fmd.c_str());
    r = run([&] { return mod_fmd(&plan); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tree(outside), (std::set<std::string>{"/fmd/", "/fmd/junk/"}));
}

TEST_F(ModsTest, PlatformProfileIsSwitchedAndTheOldOneDisabled)
{
    std::string prof = root + "/var/svc/profile";
    mkdirs(prof);
    write_file(prof + "/platform_ws7.xml", read_file(DATA + "platform_ws7.xml"));
    symlink("platform_ws7.xml", (prof + "/platform.xml").c_str());
    write_file(prof + "/site.xml", "old site\n");
    captured_t r = run([&] { return mod_platform_svcs(&mf, &plan); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tree(prof), (std::set<std::string>{"/platform.xml -> platform_vx9p.xml",
                                                 "/platform_ws7.xml", "/site.xml"}));
    std::string site = read_file(prof + "/site.xml");
    EXPECT_NE(site.find("<!--\n\n    Service profile to disable obsolete platform specific "
                        "services.\n\n    Generated by tgrp2v from platform_ws7.xml.\n\n-->"),
              std::string::npos)
        << site;
    EXPECT_EQ(site.find("enabled=\"true\""), std::string::npos) << site;
    size_t n = 0;
    for (size_t p = 0; (p = site.find("enabled=\"false\"", p)) != std::string::npos; p++)
        n++;
    EXPECT_EQ(n, 3u) << site;
    EXPECT_EQ(read_file(prof + "/platform_ws7.xml"), read_file(DATA + "platform_ws7.xml"));

    // Already switched: untouched. Another release: nothing done.
    write_file(prof + "/site.xml", "mine\n");
    EXPECT_EQ(run([&] { return mod_platform_svcs(&mf, &plan); }).status, 0);
    EXPECT_EQ(read_file(prof + "/site.xml"), "mine\n");
    unlink((prof + "/platform.xml").c_str());
    free(mf.os_release);
    mf.os_release = strdup("5.9");
    r = run([&] { return mod_platform_svcs(&mf, &plan); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(ModsTest, PlatformProfileOutsideTheImageIsNotRead)
{
    std::string prof = root + "/var/svc/profile";
    mkdirs(prof);
    write_file(outside + "/p.xml", read_file(DATA + "platform_ws7.xml"));
    symlink((outside + "/p.xml").c_str(), (prof + "/p.xml").c_str());
    symlink("../../../../outside/p.xml", (prof + "/platform.xml").c_str());
    captured_t r = run([&] { return mod_platform_svcs(&mf, &plan); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Cannot parse service profile " + prof + "/p.xml\n");
    EXPECT_EQ(tree(prof), (std::set<std::string>{"/platform.xml -> platform_vx9p.xml",
                                                 "/p.xml -> " + outside + "/p.xml"}));
    // A document of another kind is only reported.
    unlink((prof + "/platform.xml").c_str());
    write_file(prof + "/q.xml", "<service_bundle type=\"manifest\"/>\n");
    symlink("q.xml", (prof + "/platform.xml").c_str());
    r = run([&] { return mod_platform_svcs(&mf, &plan); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, prof + "/q.xml is not a smf(5) service profile.\n");
}

TEST_F(ModsTest, PathToInstIsResetButNeverThroughALink)
{
    write_file(root + "/etc/path_to_inst", "\"/pci@1f,0\" 0 \"pcipsy\"\n");
    captured_t r = run([&] { return mod_path_to_inst(&plan); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(root + "/etc/path_to_inst"), "#path_to_inst_bootstrap_1");

    // A link to a file of the control domain, a missing file, a fifo.
    write_file(outside + "/path_to_inst", "control domain\n");
    unlink((root + "/etc/path_to_inst").c_str());
    symlink((outside + "/path_to_inst").c_str(), (root + "/etc/path_to_inst").c_str());
    r = run([&] { return mod_path_to_inst(&plan); });
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(read_file(outside + "/path_to_inst"), "control domain\n");
    unlink((root + "/etc/path_to_inst").c_str());
    r = run([&] { return mod_path_to_inst(&plan); });
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Cannot open " + root + "/etc/path_to_inst: No such file or directory\n");
    EXPECT_EQ(tree(root + "/etc"), std::set<std::string>{});
    mkfifo((root + "/etc/path_to_inst").c_str(), 0644);
    EXPECT_EQ(run([&] { return mod_path_to_inst(&plan); }).status, 3);
}

TEST_F(ModsTest, FirstBootScriptIsCopiedExclusively)
{
    mkdirs(root + "/etc/rc2.d");
    std::string src = top + "/finish";
    std::string body(3000, 'x');
    write_file(src, body);
    chmod(src.c_str(), 0750);
    captured_t r = run([&] { return copy_file(&plan, src.c_str(), "/etc/rc2.d/S01finish"); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(root + "/etc/rc2.d/S01finish"), body);
    struct stat st;
    ASSERT_EQ(stat((root + "/etc/rc2.d/S01finish").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u & ~current_umask());

    // The target exists; the rc2.d directory is a link out of the image;
    // the source is missing.
    r = run([&] { return copy_file(&plan, src.c_str(), "/etc/rc2.d/S01finish"); });
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Cannot create " + root + "/etc/rc2.d/S01finish: File exists\n");
    (void)!system(("rm -rf '" + root + "/etc/rc2.d'").c_str());
    symlink(outside.c_str(), (root + "/etc/rc2.d").c_str());
    EXPECT_EQ(run([&] { return copy_file(&plan, src.c_str(), "/etc/rc2.d/S01finish"); }).status, 3);
    EXPECT_TRUE(tree(outside).empty());
    r = run([&] { return copy_file(&plan, "/no/such", "/etc/S01finish"); });
    EXPECT_EQ(r.err, "Cannot open /no/such: No such file or directory\n");
}

TEST_F(ModsTest, GuestRootMustBeAnAbsoluteDirectoryOtherThanSlash)
{
    for (const char *bad : {"", "/", "//", "relative/root"}) {
        SCOPED_TRACE(bad);
        free(plan.root);
        plan.root = strdup(bad);
        captured_t r = run([&] { return modify_guest_image(&mf, &plan, 1); });
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "Modifying guest OS image ...\nGuest root is not set!\n");
    }
    free(plan.root);
    plan.root = nullptr;
    EXPECT_EQ(run([&] { return modify_guest_image(&mf, &plan, 1); }).status, 3);
}

TEST_F(ModsTest, SanityCheckNamesTheFirstMissingFile)
{
    mkdirs(root + "/var/sadm/system/admin");
    mkdirs(root + "/kernel/drv");
    struct {
        const char *release;
        std::vector<const char *> present;
        const char *missing;
    } cases[] = {
        {"5.10", {}, "/etc/system"},
        {"5.10", {"/etc/system"}, "/etc/vfstab"},
        {"5.10", {"/etc/system", "/etc/vfstab"}, "/var/sadm/system/admin/INST_RELEASE"},
        {"5.10",
         {"/etc/system", "/etc/vfstab", "/var/sadm/system/admin/INST_RELEASE"},
         "/kernel/drv/md.conf"},
        {"5.8", {"/etc/system", "/etc/vfstab", "/var/sadm/system/admin/INST_RELEASE"}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.missing ? c.missing : "none");
        for (const char *f : {"/etc/system", "/etc/vfstab", "/var/sadm/system/admin/INST_RELEASE",
                              "/kernel/drv/md.conf"})
            unlink((root + f).c_str());
        for (const char *f : c.present)
            write_file(root + f, "");
        free(mf.os_release);
        mf.os_release = strdup(c.release);
        captured_t r = run([&] { return sanity_check(&mf, &plan); });
        if (c.missing == nullptr) {
            EXPECT_EQ(r.status, 0) << r.err;
        } else {
            EXPECT_EQ(r.status, 3);
            EXPECT_EQ(r.err, std::string("File ") + c.missing +
                                 " does not exist in the guest OS image.\n");
        }
    }
}

// An image whose /etc is a link to a directory of the control domain: no
// edit reads, writes or renames anything there.
TEST_F(ModsTest, EtcLinkedOutOfTheImageIsNeverEdited)
{
    (void)!system(("rm -rf '" + root + "/etc'").c_str());
    symlink(outside.c_str(), (root + "/etc").c_str());
    write_file(outside + "/system", "* Begin MDD root info x\n* End MDD root info x\n");
    write_file(outside + "/vfstab", read_file(DATA + "vfstab.in"));
    write_file(outside + "/path_to_inst", "p\n");
    write_file(outside + "/hostname.bge0", "h\n");
    std::set<std::string> before = tree(outside);
    vfstab_plan();
    add_net("bge0", "vnet0");
    for (int existing = 0; existing < 2; existing++) {
        EXPECT_EQ(run([&] { return mod_qorm(&mf, &plan, existing); }).status, 3);
        EXPECT_EQ(run([&] { return mod_vxvm(&mf, &plan, existing); }).status, 3);
        EXPECT_EQ(run([&] { return mod_vfstab(&mf, &plan, existing); }).status, 3);
    }
    EXPECT_EQ(run([&] { return mod_interfaces(&mf, &plan); }).status, 3);
    EXPECT_EQ(run([&] { return mod_path_to_inst(&plan); }).status, 3);
    EXPECT_EQ(run([&] { return sanity_check(&mf, &plan); }).status, 3);
    EXPECT_EQ(tree(outside), before);
    EXPECT_EQ(read_file(outside + "/vfstab"), read_file(DATA + "vfstab.in"));
    EXPECT_EQ(read_file(outside + "/path_to_inst"), "p\n");
}

} // namespace

// The plans built here are never freed, as in the tool.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}
