/*
 * Checks the rules for domain names and the reading of a bindings listing into a bindings_t. The
 * listing text goes through an in-memory stream to tgr_read_bindings, which keeps the domain
 * state, the volumes of one named server and the virtual disks. Two helpers flatten the resulting
 * linked lists into strings, so one comparison covers contents, order and length. The caller owns
 * a result that was read successfully and gives it back with tgr_free_bindings.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "tgr.h"

namespace {

TEST(DomainName, Rules)
{
    // The length limit is 256 characters. The first one must be a letter or digit, while the
    // punctuation in "a-_+#.:;~()z" is accepted later on: "web(1)" passes and "(x)" does not.
    // Bytes outside ASCII fail at any position, whatever the locale would call a letter.
    struct {
        std::string name;
        int valid;
    } cases[] = {
        {std::string(256, 'a'), 1},
        {std::string(257, 'a'), 0},
        {"g", 1},
        {"9lives", 1},
        {"web(1)", 1},
        {"a-_+#.:;~()z", 1},
        {"", 0},
        {"-lead", 0},
        {"_lead", 0},
        {"(x)", 0},
        {"has space", 0},
        {"semi;colon/slash", 0},
        {"caf\xc3\xa9", 0},
        {"\xc3\xa9t\xc3\xa9", 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_domain_name(c.name.c_str()), c.valid);
    }
    EXPECT_EQ(is_valid_domain_name(nullptr), 0);
}

// Reads a listing through the reader the bindings query uses.
static int read_listing(const std::string &text, const char *vds, bindings_t **out)
{
    // The stream reads straight from the string's own storage, so text has to live until fclose.
    // Mode "r" never writes to it, which makes the cast harmless.
    FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    int rc = tgr_read_bindings(fp, vds, out);
    fclose(fp);
    return rc;
}

static std::string volumes(const bindings_t *b)
{
    // Gives "vol=dev;" for each node in list order, so a missing, extra or swapped volume changes
    // the string.
    std::string r;
    for (const vds_volume_t *v = b->vdsdevs; v; v = v->next)
        r += std::string(v->vol) + "=" + v->dev + ";";
    return r;
}

static std::string vdisks(const bindings_t *b)
{
    std::string r;
    for (const vdisk_binding_t *d = b->vdisks; d; d = d->next)
        r += std::string(d->name) + "," + d->dev + "," + d->vol + ";";
    return r;
}

TEST(Bindings, ReadsStateVolumesOfTheNamedServerAndVdisks)
{
    // Fields are found by key and not by place: the iso line has dev= before vol=. Where a key is
    // repeated the first one counts, so the state is "active" and the last disk is "g-disk0". The
    // servers other-vds and primary-vds0x must both be passed over, the second although the wanted
    // name begins it.
    const std::string text =
        "VERSION 1.6\n"
        "DOMAIN|name=primary|flags=normal|state=active|state=bound|ncpu=8\n"
        "VDS|name=other-vds\n"
        "|vol=x|opts=|dev=/dev/x|mpgroup=\n"
        "VDS|name=primary-vds0\n"
        "|vol=g-vol0|opts=|dev=/dev/zvol/dsk/tank/tarns/g/disk0|mpgroup=\n"
        "|vol=novdev|opts=ro\n"
        "|dev=/first|vol=iso\n"
        "VCC|name=primary-vcc0\n"
        "|vol=after|dev=/after-the-block\n"
        "VDS|name=primary-vds0x\n"
        "|vol=lookalike|dev=/other\n"
        "VDISK|dev=disk@1|name=g-disk1|timeout=|vol=g-vol1@primary-vds0\n"
        "VDISK|name=g-disk0|vol=g-vol0@primary-vds0|timeout=|dev=disk@0|name=ignored\n";
    bindings_t *b = nullptr;
    ASSERT_EQ(read_listing(text, "primary-vds0", &b), 0);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->state, "active");
    // Only the server's own block; a '|' line without dev= is skipped, and
    // any other record line ends the block.
    EXPECT_EQ(volumes(b), "g-vol0=/dev/zvol/dsk/tank/tarns/g/disk0;iso=/first;");
    EXPECT_EQ(vdisks(b), "g-disk1,disk@1,g-vol1@primary-vds0;g-disk0,disk@0,g-vol0@primary-vds0;");

    EXPECT_STREQ(tgr_get_vdisk_name_by_dev(b, "disk@0"), "g-disk0");
    EXPECT_STREQ(tgr_get_vol_name_by_vdisk(b, "g-disk1"), "g-vol1@primary-vds0");
    EXPECT_STREQ(tgr_get_vdisk_dev_by_vol(b, "g-vol0@primary-vds0"), "disk@0");
    EXPECT_STREQ(tgr_get_vdisk_name_by_vol(b, "g-vol1@primary-vds0"), "g-disk1");
    // An unknown key, a null key and a null listing all give null, so callers can chain lookups
    // with one check at the end.
    EXPECT_EQ(tgr_get_vdisk_name_by_dev(b, "disk@9"), nullptr);
    EXPECT_EQ(tgr_get_vol_name_by_vdisk(b, nullptr), nullptr);
    EXPECT_EQ(tgr_get_vdisk_name_by_dev(nullptr, "disk@0"), nullptr);
    tgr_free_bindings(b);
    tgr_free_bindings(nullptr);
}

TEST(Bindings, MalformedListingsGiveNone)
{
    // One bad record fails the whole read; no partial result is handed out. In the last case
    // "xvol=" and "xdev=" contain the key text, but a key counts only directly after the '|'.
    struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"DOMAIN without state", "DOMAIN|name=g|flags=normal\nVDISK|name=a|dev=disk@0|vol=v@s\n"},
        {"VDISK without dev", "DOMAIN|state=active\nVDISK|name=a|vol=v@s\n"},
        {"VDISK without vol", "DOMAIN|state=active\nVDISK|name=a|dev=disk@0\n"},
        {"volume line with vol= and dev= only inside fields",
         "DOMAIN|state=active\nVDS|name=primary-vds0\n|xvol=a|xdev=b\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as a non-null marker, so the null below must have been stored by the reader on
        // failure.
        bindings_t *b = reinterpret_cast<bindings_t *>(1);
        EXPECT_EQ(read_listing(c.text, "primary-vds0", &b), -1);
        EXPECT_EQ(b, nullptr);
    }
}

TEST(Bindings, LongLinesAreReadWhole)
{
    // A volume path longer than the manager's usual lines: it is kept
    // whole, and its tail is never read as a line of its own.
    std::string dev = "/" + std::string(600, 'p') + "|vol=fake|dev=/fake";
    std::string text = "DOMAIN|state=bound\nVDS|name=primary-vds0\n|vol=long|opts=|dev=" + dev +
                       "\n|vol=next|dev=/n\nVDISK|name=d|vol=" + std::string(700, 'v') +
                       "@primary-vds0|dev=disk@3\n";
    bindings_t *b = nullptr;
    ASSERT_EQ(read_listing(text, "primary-vds0", &b), 0);
    EXPECT_EQ(volumes(b), "long=/" + std::string(600, 'p') + ";next=/n;");
    EXPECT_STREQ(b->vdisks->dev, "disk@3");
    tgr_free_bindings(b);

    // A server name too long for a fixed marker buffer still matches only
    // its own block.
    std::string vds(600, 's');
    // The second server's name is the first 500 characters of the wanted one, so a comparison cut
    // short at or below that length would take volume b as well.
    text = "DOMAIN|state=active\nVDS|name=" + vds +
           "\n|vol=a|dev=/a\nVDS|name=" + vds.substr(0, 500) + "\n|vol=b|dev=/b\n";
    ASSERT_EQ(read_listing(text, vds.c_str(), &b), 0);
    EXPECT_EQ(volumes(b), "a=/a;");
    tgr_free_bindings(b);
}

} // namespace
