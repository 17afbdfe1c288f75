/*
 * Exercises command-line parsing, option values, the config file and virtual network set-up by
 * calling the tool's functions directly. Accepted command lines are parsed in the test process, so
 * the filled plan and flags can be inspected. Refused ones go through run_captured, because a
 * refusal ends the process; its exit status and exact stderr are compared. The global verbose
 * outlives a parse and has to be reset between parses. The config tests lay a small file over a
 * plan that already holds default names, which shows what a key changes and what it leaves alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arg_vector.h"
#include "main.h"
#include "test_capture.h"
#include "test_files.h"
#include "util.h"

namespace {

// What a refused command line prints after its message, if it has one. The bare word "usage"
// prints USAGE without this heading, so that check compares with USAGE itself.
const std::string usage_text = std::string("Usage:\n") + USAGE;

// The program's name, then the words.
arg_vector command_line(std::vector<std::string> words)
{
    // Option parsing starts after argv[0], so without this entry the first real word would be
    // taken for the program name and skipped.
    words.insert(words.begin(), "tgrp2v_prepare");
    return arg_vector(std::move(words));
}

// The two structures that one parse_args call fills, returned together so that a test can check
// both.
struct parsed_t {
    plan_t plan;
    cmdline_t cl;
};

// Parses in this process (for command lines that are accepted).
parsed_t parse_ok(std::vector<std::string> words, arg_vector **keep)
{
    // The caller owns *keep and deletes it after its last check: a string field that points into
    // argv stays readable until then.
    parsed_t p;
    memset(&p, 0, sizeof(p));
    *keep = new arg_vector(command_line(std::move(words)));
    // verbose is a global that -v counts up. Without the reset, a parse with two -v after one with
    // a single -v would end at 3, not 2.
    verbose = 0;
    parse_args((*keep)->argc(), (*keep)->argv(), &p.plan, &p.cl);
    return p;
}

// Parses in a child (for command lines that are refused).
captured_t parse_child(std::vector<std::string> words)
{
    // The child's exit leaves the test program running. Capturing words by reference is enough, as
    // the lambda runs before parse_child returns, and command_line works on its own copy.
    return run_captured([&words] {
        arg_vector a = command_line(words);
        plan_t plan = {};
        cmdline_t cl;
        parse_args(a.argc(), a.argv(), &plan, &cl);
    });
}

TEST(Usage, TextIsVerbatim)
{
    // The text is spelled out here because usage_text is built from USAGE: the other checks would
    // follow a changed macro without noticing.
    EXPECT_STREQ(USAGE,
                 "tgrp2v prepare [-b zvol | file | disk ] [-B <backend:vol:vdisk> [-B ...]]\n"
                 "               [-c <cpu>] [-m <mountpoint>:<size> [-m ...]] [-M <memsize>]\n"
                 "               [-o keep-mac] [-o keep-hostid] [-p <prefix>]\n"
                 "               [-s] [-x no-auto-adjust-fs] [-x remove-unused-slices]\n"
                 "               [-v] -d <data_dir> <domain>\n"
                 "tgrp2v prepare -R <guest_root>  [-c <cpu>] [-o keep-mac] [-o keep-hostid]\n"
                 "               [-M <memsize>] [-v] -d <data_dir> <domain>\n"
                 "tgrp2v prepare -C <domain>\n"
                 "\n");
    captured_t r = run_captured([] { usage(); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, usage_text);
    EXPECT_EQ(r.out, "");

    // The single word "usage" gives the text alone, before any other check.
    r = run_captured([] {
        arg_vector a = command_line({"usage"});
        tgrp2v_main(a.argc(), a.argv());
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, USAGE);
}

// Where a row tests a bad value, the rest of the command line is complete (-d d g), so the refusal
// can come from that value alone. The message has to come first and the usage text right after it.
TEST(Options, RefusedValuesPrintTheirMessageAndTheUsage)
{
    // The four oversized -m rows reach the same limit through different units. A block is 512
    // bytes, so 1M is 2048 blocks and 1k is 2: 1048576M, 1073741824k and 2147483648b all make
    // 2^31, one more than an int32_t holds. Other rows catch silent wrapping: 4294967297 is 2^32 +
    // 1 and would become 1 VCPU in 32 bits, and 4294967296 would become 0 MB.
    struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-b", "nfs", "-d", "d", "g"}, "Invalid backend type 'nfs'\n"},
        {{"-b", "ZVOL", "-d", "d", "g"}, "Invalid backend type 'ZVOL'\n"},
        {{"-c", "0", "-d", "d", "g"}, "Invalid VCPU count '0'\n"},
        {{"-c", "four", "-d", "d", "g"}, "Invalid VCPU count 'four'\n"},
        {{"-c", "-3", "-d", "d", "g"}, "Invalid VCPU count '-3'\n"},
        {{"-c", "4294967297", "-d", "d", "g"}, "Invalid VCPU count '4294967297'\n"},
        {{"-m", "/usr", "-d", "d", "g"}, "Invalid resize specification '/usr'\n"},
        {{"-m", "/usr:", "-d", "d", "g"}, "Invalid resize specification '/usr:'\n"},
        {{"-m", ":8G", "-d", "d", "g"}, "Invalid resize specification ':8G'\n"},
        {{"-m", "/usr:0", "-d", "d", "g"}, "Invalid resize specification '/usr:0'\n"},
        {{"-m", "/usr:-5G", "-d", "d", "g"}, "Invalid resize specification '/usr:-5G'\n"},
        {{"-m", "/usr:5MB", "-d", "d", "g"}, "Invalid resize specification '/usr:5MB'\n"},
        {{"-m", "/usr:G", "-d", "d", "g"}, "Invalid resize specification '/usr:G'\n"},
        {{"-m", "/usr:5T", "-d", "d", "g"}, "Invalid size unit 'T'\n"},
        // 1024 GB are 2^31 blocks: more than a block count holds.
        {{"-m", "/usr:1024G", "-d", "d", "g"}, "Invalid resize specification '/usr:1024G'\n"},
        {{"-m", "swap:1048576M", "-d", "d", "g"}, "Invalid resize specification 'swap:1048576M'\n"},
        {{"-m", "/:1073741824k", "-d", "d", "g"}, "Invalid resize specification '/:1073741824k'\n"},
        {{"-m", "/:2147483648b", "-d", "d", "g"}, "Invalid resize specification '/:2147483648b'\n"},
        {{"-M", "0", "-d", "d", "g"}, "Invalid memory size '0'\n"},
        {{"-M", "5MB", "-d", "d", "g"}, "Invalid memory size '5MB'\n"},
        {{"-M", "lots", "-d", "d", "g"}, "Invalid memory size 'lots'\n"},
        {{"-M", "10T", "-d", "d", "g"}, "Invalid size unit 'T'\n"},
        {{"-M", "4k", "-d", "d", "g"}, "Invalid size unit 'k'\n"},
        // 2097152 GB are 2^31 MB.
        {{"-M", "2097152G", "-d", "d", "g"}, "Invalid memory size '2097152G'\n"},
        {{"-M", "4294967296", "-d", "d", "g"}, "Invalid memory size '4294967296'\n"},
        {{"-o", "keep-all", "-d", "d", "g"}, "Invalid option value 'keep-all'.\n"},
        {{"-x", "auto", "-d", "d", "g"}, "Invalid option value 'auto'.\n"},
        {{"-d"}, "Option -d requires an argument.\n"},
        {{"g", "-M"}, ""}, // options end at the operand: two extra operands
        {{"-z", "-d", "d", "g"}, "Invalid option -z.\n"},
    };
    for (auto &c : cases) {
        // Rows have no name, so their words are joined to identify the failing one.
        std::string trace;
        for (auto &a : c.args)
            trace += a + " ";
        SCOPED_TRACE(trace);
        captured_t r = parse_child(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message + usage_text);
    }
}

// These refusals print the usage text with no message before it, unlike the bad values above.
TEST(Options, ConflictsAndOperandsPrintTheUsage)
{
    // Options that -R excludes, one per row. The ones it allows (-c, -M, -o, -v) are parsed
    // successfully with -R in NormalModeSetsThePlan.
    const std::vector<std::string> with_R[] = {
        {"-b", "zvol"},
        {"-B", "tank/x"},
        {"-C"},
        {"-m", "/:8G"},
        {"-p", "pool"},
        {"-s"},
        {"-x", "no-auto-adjust-fs"},
    };
    for (auto &extra : with_R) {
        SCOPED_TRACE("-R with " + extra[0]);
        // -R /mnt with -d /data and one domain is complete in itself, so the option put in between
        // is the sole reason for the refusal. It has to stand before "g", since options end at the
        // first operand.
        std::vector<std::string> args = {"-R", "/mnt"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-d", "/data", "g"});
        captured_t r = parse_child(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, usage_text);
    }
    // -R is not repeated here because the table above already pairs it with -C.
    const std::vector<std::string> with_C[] = {
        {"-b", "zvol"}, {"-B", "tank/x"}, {"-c", "2"},
        {"-m", "/:8G"}, {"-M", "2g"},     {"-o", "keep-mac"},
        {"-p", "pool"}, {"-s"},           {"-x", "remove-unused-slices"},
    };
    for (auto &extra : with_C) {
        SCOPED_TRACE("-C with " + extra[0]);
        // No -d is added: cleanup does not need it, so its absence cannot be what causes the
        // refusal.
        std::vector<std::string> args = {"-C"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("g");
        captured_t r = parse_child(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, usage_text);
    }
    const std::vector<std::string> operands[] = {
        {"-d", "/data"},           // no domain
        {"-d", "/data", "g", "h"}, // two domains
        {"g"},                     // -d is required outside cleanup
        {"g", "-d", "/data"},      // options come first
        {"-C"},
        {"-C", "g", "h"},
    };
    for (auto &args : operands) {
        // The word count tells apart rows that start alike, such as the two that begin with -d (2
        // and 4 words).
        SCOPED_TRACE(args[0] + " ... (" + std::to_string(args.size()) + " words)");
        captured_t r = parse_child(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, usage_text);
    }
}

// The counterpart of the -C table above: -d and -v are tolerated in cleanup, and the second parse
// shows that the domain alone is enough.
TEST(Options, CleanupAcceptsDataDirAndVerbose)
{
    arg_vector *keep;
    parsed_t p = parse_ok({"-C", "-d", "/data", "-v", "guest1"}, &keep);
    EXPECT_TRUE(p.cl.Cflag);
    EXPECT_STREQ(p.cl.operand, "guest1");
    EXPECT_STREQ(p.cl.datadir, "/data");
    EXPECT_EQ(verbose, 1);
    // Deleted only after the string checks, and before the next parse_ok overwrites the pointer.
    delete keep;
    p = parse_ok({"-C", "guest1"}, &keep);
    EXPECT_STREQ(p.cl.operand, "guest1");
    delete keep;
}

// Repeated options add up instead of replacing each other: two -m build a list, two -v count to 2,
// and two -o or -x set separate flags. The second parse covers -R mode and the defaults of the -x
// flags.
TEST(Options, NormalModeSetsThePlan)
{
    arg_vector *keep;
    parsed_t p = parse_ok({"-b",
                           "file",
                           "-c",
                           "4",
                           "-m",
                           "/:8G",
                           "-m",
                           "swap:512k",
                           "-M",
                           "2g",
                           "-o",
                           "keep-mac",
                           "-o",
                           "keep-hostid",
                           "-p",
                           "pool/guests",
                           "-s",
                           "-x",
                           "no-auto-adjust-fs",
                           "-x",
                           "remove-unused-slices",
                           "-v",
                           "-v",
                           "-d",
                           "/data/",
                           "guest1"},
                          &keep);
    EXPECT_EQ(p.plan.backend_type, BACKEND_FILE);
    EXPECT_EQ(p.plan.vcpus, 4);
    // 2g is 2 * 1024 MB; memory is kept in megabytes, while resize sizes are kept in blocks.
    EXPECT_EQ(p.plan.memory_mb, 2048);
    EXPECT_STREQ(p.plan.backend_prefix, "pool/guests");
    EXPECT_EQ(p.plan.sparse, 1);
    EXPECT_TRUE(p.cl.keep_mac);
    EXPECT_TRUE(p.cl.keep_hostid);
    // The two -x flags have opposite defaults: auto_adjust is on until switched off, remove_unused
    // is off until switched on. The -R parse below, which has no -x, gives 1 and 0.
    EXPECT_EQ(p.cl.auto_adjust, 0);
    EXPECT_EQ(p.cl.remove_unused, 1);
    EXPECT_EQ(verbose, 2);
    EXPECT_STREQ(p.cl.datadir, "/data/");
    EXPECT_STREQ(p.cl.operand, "guest1");
    ASSERT_NE(p.plan.resize_list, nullptr);
    EXPECT_STREQ(p.plan.resize_list->name, "/");
    // 8G is 8 * 2097152 blocks of 512 bytes. The list keeps command-line order, so "/" comes
    // before "swap".
    EXPECT_EQ(p.plan.resize_list->blocks, 16777216);
    ASSERT_NE(p.plan.resize_list->next, nullptr);
    EXPECT_STREQ(p.plan.resize_list->next->name, "swap");
    EXPECT_EQ(p.plan.resize_list->next->blocks, 1024);
    EXPECT_EQ(p.plan.resize_list->next->next, nullptr);
    delete keep;

    p = parse_ok({"-R", "/mnt", "-c", "2", "-o", "keep-mac", "-M", "4096", "-v", "-d", "/d", "g"},
                 &keep);
    EXPECT_TRUE(p.cl.Rflag);
    EXPECT_STREQ(p.plan.root, "/mnt");
    EXPECT_EQ(p.cl.auto_adjust, 1);
    EXPECT_EQ(p.cl.remove_unused, 0);
    EXPECT_EQ(p.plan.memory_mb, 4096);
    delete keep;
}

// Covers accepted sizes up to the last value that fits; the table of refused values starts just
// beyond it. Units work in either case, and a number without a unit means megabytes for both
// options.
TEST(Options, SizeSuffixes)
{
    // 100 without a unit is 100 * 2048 = 204800 blocks. 1023G is the largest whole number of
    // gigabytes that fits, 2^31 - 2097152 blocks, and 2147483647b is the largest count of all.
    struct {
        const char *size;
        int32_t blocks;
    } msizes[] = {
        {"8G", 16777216},
        {"8g", 16777216},
        {"512k", 1024},
        {"512K", 1024},
        {"100", 204800},
        {"100M", 204800},
        {"100m", 204800},
        {"77b", 77},
        {"77B", 77},
        {"1023G", 2145386496},
        {"2147483647b", 2147483647},
    };
    for (auto &c : msizes) {
        SCOPED_TRACE(c.size);
        // A fresh plan for each row, because parse_mopt adds to the list and the checks look at
        // its first entry.
        plan_t plan = {};
        parse_mopt(&plan, (std::string("/usr:") + c.size).c_str());
        ASSERT_NE(plan.resize_list, nullptr);
        EXPECT_STREQ(plan.resize_list->name, "/usr");
        EXPECT_EQ(plan.resize_list->blocks, c.blocks);
    }
    // 2097151G is 2097151 * 1024 = 2147482624 MB, the last whole gigabyte below 2^31 MB.
    struct {
        const char *size;
        int32_t mb;
    } Msizes[] = {
        {"2g", 2048},  {"2G", 2048}, {"4096", 4096},           {"512M", 512},
        {"512m", 512}, {"1", 1},     {"2097151G", 2147482624},
    };
    for (auto &c : Msizes) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(parse_Mopt(c.size), c.mb);
    }
}

// A value is split at its colons into backend, volume and vdisk. An empty or absent field becomes
// null, and a fourth field is dropped. Even an empty value takes a slot, so an entry's index is
// the position of its -B option.
TEST(Options, BackendEntries)
{
    plan_t plan = {};
    parse_Bopt(&plan, "tank/a::");
    parse_Bopt(&plan, "/dev/dsk/c2t0d0s2:vol1:vd1:ignored");
    parse_Bopt(&plan, ":vol2");
    parse_Bopt(&plan, "::vd3");
    parse_Bopt(&plan, "");
    ASSERT_EQ(plan.nbackends, 5);
    EXPECT_STREQ(plan.backends[0].backend, "tank/a");
    EXPECT_EQ(plan.backends[0].volume, nullptr);
    EXPECT_EQ(plan.backends[0].vdisk, nullptr);
    EXPECT_STREQ(plan.backends[1].backend, "/dev/dsk/c2t0d0s2");
    EXPECT_STREQ(plan.backends[1].volume, "vol1");
    EXPECT_STREQ(plan.backends[1].vdisk, "vd1");
    EXPECT_EQ(plan.backends[2].backend, nullptr);
    EXPECT_STREQ(plan.backends[2].volume, "vol2");
    EXPECT_STREQ(plan.backends[3].vdisk, "vd3");
    // The array grew by four: the unused entries are zero.
    for (int i = 5; i < 8; i++) {
        // Five entries take two steps of growth, to 4 and then to 8 slots, so slots 5 to 7 exist
        // but have not been filled.
        EXPECT_EQ(plan.backends[i].backend, nullptr);
        EXPECT_EQ(plan.backends[i].volume, nullptr);
        EXPECT_EQ(plan.backends[i].vdisk, nullptr);
    }

    // These values clash with the entries added above: tank/a is entry 0, while vol1 and vd1
    // belong to entry 1. Each row has just one offending field, so the message shows which check
    // fired.
    struct {
        const char *value;
        const char *message;
    } dups[] = {
        {"tank/a:other", "Duplicate backend tank/a\n"},
        {"tank/b:vol1", "Duplicate volume name vol1\n"},
        {"tank/b:v@x", "Volume name cannot contain '@'.\n"},
        {"tank/b:vol9:vd1", "Duplicate vdisk name vd1\n"},
    };
    for (auto &c : dups) {
        SCOPED_TRACE(c.value);
        // The child works on its own copy of plan, so nothing is added to the parent's. That is
        // why tank/b can appear in three rows without becoming a duplicate itself.
        captured_t r = run_captured([&] { parse_Bopt(&plan, c.value); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message); // fatal, without the usage
    }
}

// Holds a plan with default names and a temporary directory for the config file. Because the
// defaults are non-empty, a test can tell a key that was ignored from one that was applied.
class ConfigTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Clears the whole plan, not just the names, because Keys calls SetUp again for each row
        // and the type and sparse settings must go back to 0.
        memset(&plan, 0, sizeof(plan));
        plan.vds = Strdup("primary-vds0");
        plan.vsw = Strdup("primary-vsw0");
        plan.backend_prefix = Strdup("tank/tarns");
    }
    // Reads the text over the plan as it stands: values from an earlier apply remain unless SetUp
    // runs in between.
    void apply(const std::string &text)
    {
        write_file(dir + "/conf", text);
        read_config(&plan, (dir + "/conf").c_str());
    }
    // tmp has to be declared before dir, since members are initialised in declaration order and
    // dir takes its path from tmp.
    temp_dir tmp{"p2v_test_"};
    std::string dir = tmp.path();
    plan_t plan;
};

// Keys and keywords match in any case, and quotes around a value are removed. Blanks may follow
// the "=" but not precede it, and an unquoted value ends at the next blank. The last line for a
// key wins, an empty value keeps the default, and the last line needs no newline. An unknown
// backend type resets an earlier one: zvol followed by nfs gives 0.
TEST_F(ConfigTest, Keys)
{
    struct {
        const char *text;
        const char *vds, *vsw, *prefix;
        int type, sparse;
    } cases[] = {
        {"", "primary-vds0", "primary-vsw0", "tank/tarns", 0, 0},
        {"vds=myvds\n", "myvds", "primary-vsw0", "tank/tarns", 0, 0},
        {"VDS=up\nVsw=\"sw1\"\n", "up", "sw1", "tank/tarns", 0, 0},
        {"vds = spaced\n", "primary-vds0", "primary-vsw0", "tank/tarns", 0, 0},
        {"backend_prefix=  \"pool/guests\"  # note\n", "primary-vds0", "primary-vsw0",
         "pool/guests", 0, 0},
        {"backend_type=ZVOL\n", "primary-vds0", "primary-vsw0", "tank/tarns", 1, 0},
        {"backend_type=File\n", "primary-vds0", "primary-vsw0", "tank/tarns", 2, 0},
        {"backend_type=disk\n", "primary-vds0", "primary-vsw0", "tank/tarns", 3, 0},
        {"backend_type=zvol\nbackend_type=nfs\n", "primary-vds0", "primary-vsw0", "tank/tarns", 0,
         0},
        {"backend_sparse=YES\n", "primary-vds0", "primary-vsw0", "tank/tarns", 0, 1},
        {"backend_sparse=yes\nbackend_sparse=no\n", "primary-vds0", "primary-vsw0", "tank/tarns", 0,
         0},
        {"vds=\nvsw=\"\"\nnoequals\nunknown=1\n\n", "primary-vds0", "primary-vsw0", "tank/tarns", 0,
         0},
        {"vds=a\nvds=b", "b", "primary-vsw0", "tank/tarns", 0, 0},
        {"vsw=\tsw9\tx\n", "primary-vds0", "sw9", "tank/tarns", 0, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The rows share one test, so the defaults must be restored by hand. Otherwise the "up" of
        // the third row would still be there when the fourth expects primary-vds0.
        SetUp();
        apply(c.text);
        EXPECT_STREQ(plan.vds, c.vds);
        EXPECT_STREQ(plan.vsw, c.vsw);
        EXPECT_STREQ(plan.backend_prefix, c.prefix);
        EXPECT_EQ(plan.backend_type, c.type);
        EXPECT_EQ(plan.sparse, c.sparse);
        TearDown();
    }
}

TEST_F(ConfigTest, MissingFileKeepsDefaultsAndLongLineIsFatal)
{
    // A missing config file is no error: the call returns and the defaults stand.
    read_config(&plan, (dir + "/none").c_str());
    EXPECT_STREQ(plan.vds, "primary-vds0");

    // A value cut at 255 characters would name another server.
    std::string line = "vds=" + std::string(300, 'v') + "\n";
    // The long line is put second so that the line number in the message is checked too.
    write_file(dir + "/conf", "vsw=x\n" + line);
    captured_t r = run_captured([this] { read_config(&plan, (dir + "/conf").c_str()); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Line 2 of " + dir + "/conf is longer than 255 characters.\n");

    // "vds=" and 251 characters make 255, the longest line accepted; the newline is not counted.
    std::string fits = "vds=" + std::string(251, 'v') + "\n";
    apply(fits);
    EXPECT_EQ(strlen(plan.vds), 251u);

    // An over-long line of no key of ours is ignored whole: its tail is
    // not read as a line of its own.
    apply("# " + std::string(300, '-') + "vsw=tail\n" + "note=" + std::string(300, 'n') +
          "\nvds=after\n");
    // Still the default: "vsw=x" above was read in a child, and "vsw=tail" is part of an over-long
    // line.
    EXPECT_STREQ(plan.vsw, "primary-vsw0");
    EXPECT_STREQ(plan.vds, "after");
}

// Interfaces are named by their row, not by their id: the row with id 7 becomes vnet1 but keeps 7
// as its id.
TEST(Vnets, OnePerNetRowMacOnlyWhenKept)
{
    // The fields are plain char pointers, hence the casts; the literals behind them must not be
    // written to.
    mf_net_t nets[2] = {
        {3, const_cast<char *>("bge0"), const_cast<char *>("x0"),
         const_cast<char *>("0:1:2:3:4:5")},
        {7, const_cast<char *>("ce1"), const_cast<char *>("x1"), const_cast<char *>("0:1:2:3:4:6")},
    };
    manifest_t mf = {};
    mf.nets = nets;
    mf.nnets = 2;
    for (int keep : {0, 1}) {
        SCOPED_TRACE(keep);
        // A fresh plan for each pass, so that a MAC set with keep on cannot show up in another
        // pass.
        plan_t plan = {};
        setup_vnets(&plan, &mf, keep);
        ASSERT_EQ(plan.nvnets, 2);
        EXPECT_EQ(plan.vnets[1].id, 7);
        EXPECT_STREQ(plan.vnets[0].name, "vnet0");
        EXPECT_STREQ(plan.vnets[1].name, "vnet1");
        EXPECT_STREQ(plan.vnets[1].extra, "x1");
        // Without keep the MAC is null, not an empty string, although the manifest row has one.
        if (keep)
            EXPECT_STREQ(plan.vnets[1].mac, "0:1:2:3:4:6");
        else
            EXPECT_EQ(plan.vnets[1].mac, nullptr);
    }
}

} // namespace

// The tool keeps its plan and manifest until the process ends and never
// frees them; the tests build many of them.
extern "C" const char *__asan_default_options()
{
    // AddressSanitizer's runtime looks this function up by its plain C name at start-up, so it has
    // to stay extern "C" and outside the unnamed namespace. Other memory checks stay on.
    return "detect_leaks=0";
}
