/*
 * Checks the three name tests behind cleanup: a numbered name after a prefix, a virtual disk's
 * volume@server text against a volume, and the volume name inside a zvol path. Tables pair near
 * misses with the wanted answer, and each test ends with a null pointer case.
 */
#include <gtest/gtest.h>

#include <string>

#include "cleanup.h"
#include "util.h"

namespace {

// The forms with a sign or a blank are ones strtol would accept, so the number must be checked
// digit by digit or by an equally strict test.
TEST(CleanupNames, OnlyThePrefixAndADecimalNumber)
{
    struct {
        const char *name;
        int want;
    } cases[] = {
        {"g1-disk0", 1},      {"g1-disk12", 1}, {"g1-disk", 0}, // no number
        {"g1-disk-disk0", 0},                                   // the disks of domain "g1-disk"
        {"g1-disk0a", 0},     {"g1-disk+1", 0}, {"g1-disk 1", 0}, {"g1-disk-1", 0},
        {"g2-disk0", 0},      {"xg1-disk0", 0}, {"iso", 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_numbered_name(c.name, "g1-disk"), c.want);
    }
    EXPECT_EQ(is_numbered_name(nullptr, "g1-disk"), 0);
}

// The near misses are one character longer or shorter on either side of the '@', so a prefix
// comparison in either direction would fail here.
TEST(CleanupVolumes, VolumeAndServerMustBothMatch)
{
    struct {
        const char *vdisk_vol;
        int want;
    } cases[] = {
        {"g1-vol0@primary-vds0", 1},
        {"g1-vol0@other-vds", 0}, // same volume name, another server
        {"g1-vol0@primary-vds01", 0},
        {"g1-vol0@primary-vds", 0},
        {"g1-vol0@", 0},
        {"g1-vol0", 0}, // no server at all
        {"g1-vol01@primary-vds0", 0},
        {"g1-vol@primary-vds0", 0},
        {"x@g1-vol0@primary-vds0", 0},
    };
    // The casts only satisfy the char * fields; the literals must not be written to.
    vds_volume_t vol = {const_cast<char *>("g1-vol0"), const_cast<char *>("/dev/zvol/dsk/t/d0"),
                        nullptr};
    for (auto &c : cases) {
        SCOPED_TRACE(c.vdisk_vol);
        vdisk_binding_t vd = {const_cast<char *>("g1-disk0"), const_cast<char *>("disk@0"),
                              const_cast<char *>(c.vdisk_vol), nullptr};
        EXPECT_EQ(vdisk_uses_volume(&vd, &vol, "primary-vds0"), c.want);
    }
    // A binding without volume text is answered with no match.
    vdisk_binding_t novol = {const_cast<char *>("d"), const_cast<char *>("disk@0"), nullptr,
                             nullptr};
    EXPECT_EQ(vdisk_uses_volume(&novol, &vol, "primary-vds0"), 0);
}

// The prefix "/dev/zvol/dsk/" has 14 characters. A path of just those 14 leaves no name and gives
// a null pointer, not an empty name.
TEST(CleanupVolumes, ZvolNameNeedsTheZvolDirectory)
{
    struct {
        const char *path;
        const char *want; // nullptr: no volume name
    } cases[] = {
        {"/dev/zvol/dsk/tank/tarns/g1/disk0", "tank/tarns/g1/disk0"},
        {"/dev/zvol/dsk/v", "v"},
        {"/dev/zvol/dsk/", nullptr},
        {"/dev/zvol/rdsk/tank/tarns/g1/disk0", nullptr}, // cut at 14: "/tank/..."
        {"/devices/pseudo/zfs@0:1c", nullptr},           // cut at 14: "zfs@0:1c"
        {"/dev/zvol/dsk", nullptr},
        {"/dev/z", nullptr}, // shorter than the prefix
        {"", nullptr},
        {"/dev/dsk/c0d0s2", nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.path);
        const char *got = zvol_name_of(c.path);
        // A null result is mapped to "(none)" because a std::string must not be built from a null
        // pointer.
        EXPECT_EQ(std::string(got ? got : "(none)"), std::string(c.want ? c.want : "(none)"));
    }
    EXPECT_EQ(zvol_name_of(nullptr), nullptr);
}

} // namespace
