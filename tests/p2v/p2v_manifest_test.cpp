/*
 * Runs read_manifest on a complete fixture manifest and on altered copies of it. The fixture text
 * is loaded before each test, changed in memory by adding lines or dropping a keyword, and written
 * to a temporary directory. Reads whose exit status or messages matter run in a child through
 * run_captured; reads whose result is inspected run in the test process. The written file stays in
 * place after the child ends, and some tests read it a second time for its values.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "manifest.h"
#include "test_capture.h"
#include "test_files.h"
#include "util.h"

namespace {

// TARN_SOURCE_DIR has to be a string literal, as it is joined to the path at compile time. The
// fixture is only read; altered copies go to the temporary directory.
const std::string fixture_dir = TARN_SOURCE_DIR "/tests/data/p2v/datadir";

class ManifestTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so an empty dir cannot lead
        // to a write to "/manifest" in the root directory.
        ASSERT_FALSE(dir.empty());
        good = read_file(fixture_dir + "/manifest");
        ASSERT_FALSE(good.empty());
    }

    // Writes text as the manifest and reads it in a child.
    captured_t read_text(const std::string &text)
    {
        // The file is left behind on purpose: UnknownKeywordsOnlyWarn reads it again in its own
        // process.
        write_file(dir + "/manifest", text);
        return run_captured([this] {
            manifest_t mf = {};
            read_manifest(dir.c_str(), &mf);
        });
    }
    // The good manifest without the lines whose first field is keyword.
    std::string without(const std::string &keyword)
    {
        // Compares the whole first word, so dropping "cpu" would not drop a line that starts with
        // "cpus". A blank line gives an empty word and is kept. The source is the member good, so
        // a changed good changes the result.
        std::istringstream in(good);
        std::string line, out;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string first;
            f >> first;
            if (first != keyword)
                out += line + "\n";
        }
        return out;
    }
    // The closing message after one or more bad rows; warnings about single rows come before it.
    std::string failed_text()
    {
        return "Could not parse manifest " + dir + "/manifest\n";
    }

    // tmp comes first because dir is initialised from it.
    temp_dir tmp{"p2v_test_"};
    std::string dir = tmp.path(), good;
};

// Looks mainly at the second row of the larger tables, which would be wrong if rows overwrote each
// other or landed in the wrong slot.
TEST_F(ManifestTest, ReadsEveryKeywordOfTheFixture)
{
    manifest_t mf = {};
    read_manifest(fixture_dir.c_str(), &mf);
    EXPECT_STREQ(mf.archive_method, "ufsdump");
    EXPECT_EQ(mf.cpus, 4);
    EXPECT_EQ(mf.memory_mb, 8192);
    EXPECT_STREQ(mf.hostid, "84f0a1b2");
    EXPECT_STREQ(mf.nodename, "sparky");
    EXPECT_STREQ(mf.os_release, "5.10");

    ASSERT_EQ(mf.nnets, 2);
    EXPECT_EQ(mf.nets[1].id, 1);
    EXPECT_STREQ(mf.nets[1].ifname, "ce1");
    EXPECT_STREQ(mf.nets[1].extra, "192.0.2.11");
    EXPECT_STREQ(mf.nets[1].mac, "0:14:4f:aa:bb:cd");

    ASSERT_EQ(mf.ndisks, 2);
    EXPECT_EQ(mf.disks[1].id, 1);
    EXPECT_STREQ(mf.disks[1].name, "/dev/dsk/c1t1d0");
    EXPECT_EQ(mf.disks[1].size, 71087625);

    ASSERT_EQ(mf.nvtoc, 5);
    const mf_vtoc_t &v = mf.vtoc[1];
    EXPECT_EQ(v.disk_id, 0);
    EXPECT_STREQ(v.special, "/dev/dsk/c1t0d0s1");
    EXPECT_EQ(v.slice, 1);
    EXPECT_EQ(v.tag, 3);
    EXPECT_EQ(v.flag, 1);
    EXPECT_EQ(v.start, 20972736);
    EXPECT_EQ(v.size, 4194828);
    // The last block is inclusive: 20972736 + 4194828 - 1 = 25167563.
    EXPECT_EQ(v.last, 25167563);
    EXPECT_EQ(mf.vtoc[3].tag, 14);

    ASSERT_EQ(mf.nufs, 2);
    EXPECT_STREQ(mf.ufs[0].mntpt, "/");
    EXPECT_STREQ(mf.ufs[1].mntpt, "/export");
    EXPECT_STREQ(mf.ufs[1].special, "/dev/dsk/c1t1d0s0");
    EXPECT_EQ(mf.ufs[1].size, 71087625);
    EXPECT_EQ(mf.ufs[1].free, 70000000);
    EXPECT_EQ(mf.ufs[1].extra, 0); // the seventh field is ignored

    ASSERT_EQ(mf.nswaps, 1);
    EXPECT_STREQ(mf.swaps[0].special, "/dev/dsk/c1t0d0s1");
    EXPECT_EQ(mf.swaps[0].size, 4194828);
    ASSERT_EQ(mf.nqorm, 1);
    EXPECT_STREQ(mf.qorm[0].volume_dev, "/dev/md/dsk/d10");
    EXPECT_STREQ(mf.qorm[0].slice_dev, "/dev/dsk/c1t0d0s0");
    ASSERT_EQ(mf.nvxvm, 1);
    EXPECT_STREQ(mf.vxvm[0].volume_dev, "/dev/vx/dsk/rootdg/vol01");

    // The read above does not capture stderr, so the fixture is read again in a child to show that
    // it causes no warning.
    captured_t r = run_captured([] {
        manifest_t m = {};
        read_manifest(fixture_dir.c_str(), &m);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(ManifestTest, EveryRequiredKeywordIsChecked)
{
    // Drops one keyword at a time, so the message has to name exactly that one.
    for (const char *kw : {"archive_method", "cpu", "disk", "hostid", "ip", "memory", "net",
                           "nodename", "os_release", "ufs", "vtoc"}) {
        SCOPED_TRACE(kw);
        captured_t r = read_text(without(kw));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Invalid manifest: no '") + kw + "' entry found.\n");
    }
    // Several missing: the first in table order is named.
    write_file(dir + "/m", "");
    // Many keywords are missing here, yet a single message is printed.
    captured_t r = read_text("cpu 1\nvtoc 0 /d 0 0 0 0 1 0\n");
    EXPECT_EQ(r.err, "Invalid manifest: no 'archive_method' entry found.\n");
}

TEST_F(ManifestTest, OptionalKeywordsMayBeAbsent)
{
    std::string text = good;
    for (const char *kw : {"swap", "qorm", "vxvm"}) {
        // without() works on good, so the last result is stored there before the next keyword is
        // dropped. Otherwise only vxvm would be missing at the end.
        good = text;
        text = without(kw);
    }
    write_file(dir + "/manifest", text);
    manifest_t mf = {};
    read_manifest(dir.c_str(), &mf);
    EXPECT_EQ(mf.nswaps, 0);
    EXPECT_EQ(mf.nqorm, 0);
    EXPECT_EQ(mf.nvxvm, 0);
    // With no rows the array pointer is still set, so the count, not a null check, tells whether
    // there are any.
    EXPECT_NE(mf.swaps, nullptr);
    EXPECT_EQ(mf.ndisks, 2);
}

TEST_F(ManifestTest, UnknownKeywordsOnlyWarn)
{
    std::string longcomment = "#" + std::string(400, 'x') + "\n";
    // Blank lines pass without a warning. The long comment is over 255 characters but is not
    // refused, since its keyword is unknown; the warning shows only its first 15 characters.
    captured_t r = read_text("# a comment\nbogus 1 2\n\n   \t\n" + longcomment + good + "cpu 12\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Ignoring unknown resource type '#'.\n"
                     "Ignoring unknown resource type 'bogus'.\n"
                     "Ignoring unknown resource type '#xxxxxxxxxxxxxx'.\n");

    // Two cpu lines: the last one wins.
    manifest_t mf = {};
    // Reads the file that read_text left. The added "cpu 12" comes after the fixture's own cpu
    // line, which says 4.
    read_manifest(dir.c_str(), &mf);
    EXPECT_EQ(mf.cpus, 12);
}

// Digits count up to the first other character, so "6cores" is 6, and "many" is 0 without making
// the manifest fail.
TEST_F(ManifestTest, IntegersFollowTheLeadingDigitsRule)
{
    std::string text = without("cpu");
    text = text + "cpu 6cores\n";
    write_file(dir + "/manifest", text);
    manifest_t mf = {};
    read_manifest(dir.c_str(), &mf);
    EXPECT_EQ(mf.cpus, 6);

    write_file(dir + "/manifest", without("cpu") + "cpu many\n");
    manifest_t mf2 = {};
    read_manifest(dir.c_str(), &mf2);
    EXPECT_EQ(mf2.cpus, 0);
}

TEST_F(ManifestTest, BadRowsAreCountedAndFailTheManifestAtTheEnd)
{
    // Rows with too few fields add no warning of their own. The oversized values would look
    // plausible if cut: 4294968320 is 2^32 + 1024 and would become 1024 MB, and 65538 is 2^16 + 2
    // and would become tag 2.
    struct {
        const char *name;
        std::string line;
        std::string warning; // printed before the final error
    } cases[] = {
        {"vtoc with seven fields", "vtoc 0 /dev/dsk/c1t0d0s3 3 0 0 0 10\n", ""},
        {"disk with two fields", "disk 2 /dev/dsk/c2t0d0\n", ""},
        {"net with three fields", "net 2 bge2 x\n", ""},
        {"cpu without a value", "cpu\n", ""},
        {"ufs with five fields", "ufs 2 /u /dev/dsk/x 10 5\n", ""},
        {"swap with two fields", "swap 1 /dev/dsk/x\n", ""},
        {"qorm with one field", "qorm /dev/md/dsk/d0\n", ""},
        {"memory above 32 bits", "memory 4294968320\n",
         "Invalid value '4294968320' in manifest entry 'memory'.\n"},
        {"negative cpu count", "cpu -2\n", "Invalid value '-2' in manifest entry 'cpu'.\n"},
        {"disk size beyond a signed block count", "disk 5 /dev/dsk/c5t0d0 2147483648\n",
         "Invalid value '2147483648' in manifest entry 'disk'.\n"},
        {"vtoc tag beyond 16 bits", "vtoc 0 /dev/dsk/c1t0d0s4 4 65538 0 0 1 0\n",
         "Invalid value '65538' in manifest entry 'vtoc'.\n"},
        {"negative vtoc start", "vtoc 0 /dev/dsk/c1t0d0s4 4 0 0 -1 1 0\n",
         "Invalid value '-1' in manifest entry 'vtoc'.\n"},
        {"negative ufs free", "ufs 3 /u /dev/dsk/x 10 -5 0\n",
         "Invalid value '-5' in manifest entry 'ufs'.\n"},
        {"huge swap size", "swap 1 /dev/dsk/x 99999999999999999999\n",
         "Invalid value '99999999999999999999' in manifest entry 'swap'.\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An unknown keyword after the bad row is still read and warned.
        captured_t r = read_text(good + c.line + "later 1\n");
        EXPECT_EQ(r.status, 1);
        // The warning for "later" stands between the row's own warning and the final error, which
        // shows that a bad row does not stop the reading.
        EXPECT_EQ(r.err, c.warning + "Ignoring unknown resource type 'later'.\n" + failed_text());
    }
}

TEST_F(ManifestTest, LongLinesAreRefusedNotCut)
{
    // A ufs row whose mount point pushes its last fields past 255
    // characters: cut, it would read a wrong free count; split, its tail
    // would become a row of its own.
    std::string mnt = "/" + std::string(240, 'm');
    std::string line = "ufs 2 " + mnt + " /dev/dsk/c1t1d0s3 1000 200 0\n";
    // size() includes the newline, so more than 256 means more than 255 characters of text.
    ASSERT_GT(line.size(), 256u);
    captured_t r = read_text(good + line);
    EXPECT_EQ(r.status, 1);
    // The added line follows the fixture's last newline, so its number is the count of newlines
    // plus one.
    std::string lineno = std::to_string(std::count(good.begin(), good.end(), '\n') + 1);
    EXPECT_EQ(r.err, "Line " + lineno + " of " + dir +
                         "/manifest is longer than 255 characters.\n" + failed_text());

    // 255 characters are still one line.
    std::string fits = "hostid " + std::string(255 - 7, 'h') + "\n";
    write_file(dir + "/manifest", good + fits);
    manifest_t mf = {};
    read_manifest(dir.c_str(), &mf);
    EXPECT_EQ(strlen(mf.hostid), 248u);
}

TEST_F(ManifestTest, KeywordIsTakenFromTheFirstFifteenCharacters)
{
    // The counting pass sees "disks" (no disk row), the parsing pass only
    // "disk" in the first 15 characters: the row must not be written past
    // the array.
    captured_t r = read_text(good + "           disks 9 /dev/dsk/c9t0d0 100\n");
    // Eleven blanks and "disk" fill the 15 characters exactly, and the "s" falls outside. The row
    // was not counted when the array was sized, so it is refused.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Unexpected manifest entry 'disk'.\n" + failed_text());

    // A keyword that starts after column 15 is no field: the line is skipped.
    r = read_text(good + std::string(15, ' ') + "bogus\n");
    // The blanks use up all 15 characters, so there is not even the unknown-keyword warning that
    // "bogus" gets at the start of a line.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(ManifestTest, MissingManifestIsFatal)
{
    // The directory itself does not exist. read_manifest appends "/manifest" to the path it is
    // given, which is why the message ends that way.
    captured_t r = run_captured([this] {
        manifest_t mf = {};
        read_manifest((dir + "/none").c_str(), &mf);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open " + dir + "/none/manifest: No such file or directory\n");
}

} // namespace

// The tool keeps its plan and manifest until the process ends and never
// frees them; the tests build many of them.
extern "C" const char *__asan_default_options()
{
    // Turns off the leak report alone; AddressSanitizer's other checks still apply to these tests.
    return "detect_leaks=0";
}
