// The platform stand-in for driver names, disk ioctls and the mount table.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "test_files.h"
#include "p2vdev.h"

namespace {

TEST(MountTable, EntriesAndMalformedLines)
{
    temp_dir tmp("p2v_test_");
    std::string dir = tmp.path();
    std::string tab = dir + "/mnttab";
    // Good and bad lines are mixed so that each error can be seen to leave the reader at the start
    // of the next line. The tmpfs entry has two tabs in a row, which is an empty options field and
    // not one wide separator.
    write_file(tab, "/dev/dsk/c0d0s0\t/\tufs\trw,intr\t1700000000\n"
                    "/dev/dsk/c0d0s3\t/var\tufs\trw\t1700000001\n"
                    "swap\t/tmp\ttmpfs\t\t1700000002\n"
                    "too\tfew\tfields\n"
                    "a\tb\tc\td\te\tsixth\n" +
                        std::string(MNT_LINE_MAX + 10, 'x') +
                        "\n"
                        "/dev/dsk/c0d1s0\t/export home\tufs\t-\t1");
    FILE *fp = fopen(tab.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    mnttab m;
    ASSERT_EQ(getmntent(fp, &m), 0);
    EXPECT_STREQ(m.mnt_special, "/dev/dsk/c0d0s0");
    EXPECT_STREQ(m.mnt_mountp, "/");
    EXPECT_STREQ(m.mnt_fstype, "ufs");
    EXPECT_STREQ(m.mnt_mntopts, "rw,intr");
    EXPECT_STREQ(m.mnt_time, "1700000000");
    // Passes over the /var entry; the next call reads the tmpfs one.
    ASSERT_EQ(getmntent(fp, &m), 0);
    ASSERT_EQ(getmntent(fp, &m), 0);
    EXPECT_STREQ(m.mnt_mntopts, "");
    // A bad line is used up by the call that reports it: three fields, then six, then a line
    // beyond MNT_LINE_MAX, and after these the last entry still reads normally.
    EXPECT_EQ(getmntent(fp, &m), MNT_TOOFEW);
    EXPECT_EQ(getmntent(fp, &m), MNT_TOOMANY);
    EXPECT_EQ(getmntent(fp, &m), MNT_TOOLONG);
    // Blanks belong to a field; the last line needs no newline.
    ASSERT_EQ(getmntent(fp, &m), 0);
    EXPECT_STREQ(m.mnt_mountp, "/export home");
    // End of file is -1, distinct from the codes for malformed lines.
    EXPECT_EQ(getmntent(fp, &m), -1);

    // The search by type only.
    rewind(fp);
    // Fields left null in the pattern match anything, so the type alone decides.
    mnttab ref = {};
    ref.mnt_fstype = const_cast<char *>("tmpfs");
    ASSERT_EQ(getmntany(fp, &m, &ref), 0);
    EXPECT_STREQ(m.mnt_mountp, "/tmp");
    // The search goes on from the current position and stops at the three-field line with its
    // error, where it could have skipped it and reported end of file.
    EXPECT_EQ(getmntany(fp, &m, &ref), MNT_TOOFEW);
    fclose(fp);
}

TEST(MountTable, FileSystemTypeOfAPath)
{
    temp_dir tmp("p2v_test_");
    std::string dir = tmp.path();
    std::string tab = dir + "/mnttab";
    mkdir((dir + "/u").c_str(), 0755);
    mkdir((dir + "/uu").c_str(), 0755);
    write_file(dir + "/u/f", "");
    write_file(dir + "/uu/f", "");
    // The root entry comes first and also holds the path under /u, so the answer "ufs" shows that
    // the longer mount point wins over the order of the lines.
    write_file(tab, "rpool\t/\tzfs\t-\t0\n/dev/dsk/c0d0s7\t" + dir + "/u\tufs\t-\t0\n");
    setenv("TARN_MNTTAB", tab.c_str(), 1);
    char type[16];
    ASSERT_EQ(statvfs_fstype((dir + "/u/f").c_str(), type, sizeof(type)), 0);
    EXPECT_STREQ(type, "ufs");
    // A mount point that is only a prefix of the name does not hold it.
    ASSERT_EQ(statvfs_fstype((dir + "/uu/f").c_str(), type, sizeof(type)), 0);
    EXPECT_STREQ(type, "zfs");
    // Cleared so that ENOENT below can come from no earlier call.
    errno = 0;
    EXPECT_EQ(statvfs_fstype((dir + "/missing").c_str(), type, sizeof(type)), -1);
    EXPECT_EQ(errno, ENOENT);
    // "ufs" needs four bytes with its NUL, so a buffer of three is one short and gives an error,
    // not a cut name.
    EXPECT_EQ(statvfs_fstype((dir + "/u/f").c_str(), type, 3), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // With no entries not even the root holds the path, so there is no type to return.
    write_file(tab, "");
    EXPECT_EQ(statvfs_fstype((dir + "/u/f").c_str(), type, sizeof(type)), -1);
    unsetenv("TARN_MNTTAB");
}

TEST(DeviceAnswers, OnlyForTheFileAndRequestAsked)
{
    temp_dir tmp("p2v_test_");
    std::string dir = tmp.path();
    std::string table = dir + "/table", dev = dir + "/rdsk";
    write_file(dev, "");
    // The three records give a driver name by major number, a partition number by path, and
    // cylinders, heads and sectors by path. The answers below are these numbers.
    write_file(table, "driver 7 sd\ndkinfo " + dev + " 2\ngeom " + dev + " 10 20 30\n");
    setenv("TARN_P2VDEV_TABLE", table.c_str(), 1);

    char name[8];
    major_t maj = 7;
    ASSERT_EQ(modctl(MODGETNAME, name, sizeof(name), &maj), 0);
    EXPECT_STREQ(name, "sd");
    // "sd" takes three bytes with its NUL, one more than the size given.
    EXPECT_EQ(modctl(MODGETNAME, name, (size_t)2, &maj), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    maj = 8;
    EXPECT_EQ(modctl(MODGETNAME, name, sizeof(name), &maj), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(modctl(MODGETNAME + 1, name, sizeof(name), &maj), -1);

    int fd = open(dev.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    dk_cinfo info;
    ASSERT_EQ(dk_ioctl(fd, DKIOCINFO, &info), 0);
    EXPECT_EQ(info.dki_partition, 2);
    dk_geom g;
    ASSERT_EQ(dk_ioctl(fd, DKIOCGGEOM, &g), 0);
    EXPECT_EQ(g.dkg_ncyl, 10);
    EXPECT_EQ(g.dkg_nhead, 20);
    EXPECT_EQ(g.dkg_nsect, 30);
    EXPECT_EQ(dk_ioctl(fd, 0x9999, &g), -1);
    EXPECT_EQ(errno, EINVAL);
    close(fd);
    // The number in fd is no longer open, which is told apart from an open file without a record.
    EXPECT_EQ(dk_ioctl(fd, DKIOCGGEOM, &g), -1);
    EXPECT_EQ(errno, EBADF);

    // The table itself is an open file that no record names, so it is answered as something that
    // is not a disk.
    fd = open(table.c_str(), O_RDONLY);
    EXPECT_EQ(dk_ioctl(fd, DKIOCGGEOM, &g), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(fd);

    // The same device that answered above now fails, as its answers came from the table alone.
    // Clearing the variable also keeps it from later tests in this process.
    unsetenv("TARN_P2VDEV_TABLE");
    fd = open(dev.c_str(), O_RDONLY);
    EXPECT_EQ(dk_ioctl(fd, DKIOCINFO, &info), -1);
    close(fd);
}

} // namespace
