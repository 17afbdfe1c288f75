// Guest file systems: the minimum sizes, the flash archive reader and its
// archivers (the real zcat, cpio and pax), the hand restore prompt and the
// mount points that may not leave the guest root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_capture.h"
#include "test_files.h"
#include "filesys.h"
#include "util.h"

namespace {

// Returns the raw status from system, which callers compare with 0. They put paths in single
// quotes, so a path must not contain one.
int sh(const std::string &cmd)
{
    return system(cmd.c_str());
}

// Gives each test its own tree: root is the guest root, data holds the archives and src is the
// content to be packed. The plan starts out empty except for its root.
class FilesysTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // With an empty top the paths below would become "/root" and "/data", and a later test
        // deletes root recursively. A fatal failure here keeps the test body from running.
        ASSERT_FALSE(top.empty());
        root = top + "/root";
        data = top + "/data";
        ASSERT_EQ(sh("mkdir -p '" + root + "' '" + data + "' '" + top + "/src/etc'"), 0);
        write_file(top + "/src/etc/system", "set x=1\n");
        write_file(top + "/src/etc/vfstab", "v\n");
        devnull = open("/dev/null", O_RDWR);
        verbose = 0;
        // The member has no initialiser, so it must be cleared before any field is set; the counts
        // and lists then read as empty.
        memset(&plan, 0, sizeof(plan));
        plan.root = strdup(root.c_str());
    }
    void TearDown() override
    {
        close(devnull);
    }
    // Writes data/<node>.flar: the cookie line, the given identification
    // lines, then the archive of src/ made by the shell command pack.
    void make_flar(const std::string &node, const std::vector<std::string> &ident,
                   const std::string &pack)
    {
        std::string f = data + "/" + node + ".flar";
        std::string head = "FlAsH-aRcHiVe-2.0\nsection_begin=identification\n";
        for (const std::string &l : ident)
            head += l + "\n";
        // The section between the identification and the archive has to be skipped by the reader.
        // The archive data must follow the last header line directly, with nothing in between.
        head += "section_end=identification\nsection_begin=predeployment\nx=1\n"
                "section_end=predeployment\nsection_begin=archive\n";
        write_file(f, head);
        // Packing from inside src gives relative names such as ./etc/system, which can then be
        // unpacked below another directory.
        ASSERT_EQ(sh("cd '" + top + "/src' && " + pack + " >> '" + f + "' 2>/dev/null"), 0);
    }
    captured_t run(const std::function<int()> &fn)
    {
        // Leaving through exit keeps the result, as a plain return would count as status 0. A
        // failure that fn returns becomes 3, which sets it apart from a fatal exit with status 1.
        return run_captured([&] { exit(fn() == 0 ? 0 : 3); });
    }
    // Must be declared before top, whose initialiser calls tmp.path(): members are initialised in
    // order of declaration.
    temp_dir tmp{"p2v_test_"};
    std::string top = tmp.path(), root, data;
    plan_t plan;
};

// The minimum for "/" is 10240 MB, less 5120 if /usr is separate and less 3072 if /var is. With
// /var alone that is 7168, with both 2048. The separate ones have 5120 and 3072 as their own
// minimums. A manifest without any rows still gets a request for "/".
TEST(FilesysSizes, SystemFileSystemsAreRaisedToTheirMinimums)
{
    struct {
        long root_mb, usr_mb, var_mb;
        std::vector<std::pair<std::string, long>> want;
    } cases[] = {
        {8192, 0, 0, {{"/", 10240}}},
        {10240, 0, 0, {}},
        {4096, 3072, 0, {{"/", 5120}, {"/usr", 5120}}},
        {8192, 0, 1024, {{"/var", 3072}}},
        {4096, 0, 1024, {{"/", 7168}, {"/var", 3072}}},
        {1024, 6000, 2048, {{"/", 2048}, {"/var", 3072}}},
        {0, 0, 0, {{"/", 10240}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.root_mb) + "/" + std::to_string(c.usr_mb) + "/" +
                     std::to_string(c.var_mb));
        manifest_t mf;
        memset(&mf, 0, sizeof(mf));
        mf_ufs_t rows[3];
        memset(rows, 0, sizeof(rows));
        const char *names[3] = {"/", "/usr", "/var"};
        long mb[3] = {c.root_mb, c.usr_mb, c.var_mb};
        for (int i = 0; i < 3; i++) {
            // A size of 0 means that the manifest has no row for this file system; the rows that
            // do exist stay packed from index 0.
            if (mb[i] == 0)
                continue;
            rows[mf.nufs].mntpt = const_cast<char *>(names[i]);
            // One block short of a whole MB more: sizes are truncated.
            rows[mf.nufs].size = (int32_t)(mb[i] * 2048 + 2047);
            mf.nufs++;
        }
        mf.ufs = rows;
        plan_t plan;
        memset(&plan, 0, sizeof(plan));
        std::string notices;
        for (const auto &w : c.want)
            notices += "NOTICE: the size of the " + w.first + " file system will be increased to " +
                       std::to_string(w.second) + " MB\n";
        captured_t r = run_captured([&] {
            adjust_filesystem_sizes(&mf, &plan);
            // The list is built in the child and has to be printed there. Its order is checked
            // too.
            for (resize_t *x = plan.resize_list; x; x = x->next)
                printf("%s %d\n", x->name, x->blocks);
        });
        std::string want;
        // Requests are in blocks while the notices are in MB: 10240 MB is 10240 * 2048 = 20971520
        // blocks.
        for (const auto &w : c.want)
            want += w.first + " " + std::to_string(w.second * 2048) + "\n";
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(r.err, notices);
    }
}

TEST(FilesysFlash, IdentificationSection)
{
    // Unknown keys are ignored, and of a repeated key the last value wins. A line without '=',
    // with nothing on one side of it, or opening another section is an error with a message. Text
    // that ends before section_end also gives -1, but silently and with the archiver already set,
    // so callers must go by the return value.
    struct {
        const char *text;
        int rc;
        const char *archiver, *compression, *err;
    } cases[] = {
        {"files_archived_method=pax\nfiles_compressed_method=compress\ncreation=x\n"
         "section_end=identification\n",
         0, "pax", "compress", ""},
        {"files_compressed_method=none\nfiles_compressed_method=compress\n"
         "section_end=identification\n",
         0, nullptr, "compress", ""},
        {"section_end=identification\n", 0, nullptr, nullptr, ""},
        {"files_archived_method=\nsection_end=identification\n", -1, nullptr, nullptr,
         "Bad Flash identification section.\n"},
        {"=cpio\nsection_end=identification\n", -1, nullptr, nullptr,
         "Bad Flash identification section.\n"},
        {"no equals sign\nsection_end=identification\n", -1, nullptr, nullptr,
         "Bad Flash identification section.\n"},
        {"section_begin=archive\n", -1, nullptr, nullptr, "Bad Flash identification section.\n"},
        {"files_archived_method=cpio\n", -1, "cpio", nullptr, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        captured_t r = run_captured([&] {
            // The stream is opened for reading only, so the cast literal is not written to. Its
            // length leaves out the terminating null byte.
            FILE *fp = fmemopen(const_cast<char *>(c.text), strlen(c.text), "r");
            char *a = nullptr, *z = nullptr;
            int rc = flash_id_section(fp, &a, &z);
            printf("%d %s %s", rc, a ? a : "-", z ? z : "-");
        });
        EXPECT_EQ(r.out, std::to_string(c.rc) + " " + (c.archiver ? c.archiver : "-") + " " +
                             (c.compression ? c.compression : "-"));
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(FilesysTest, FlashArchivesAreExtractedIntoTheGuestRoot)
{
    // The defaults are covered as well: no archiver named means cpio, and no compression named
    // means plain data. The compressed cases are packed with gzip, whose format zcat reads.
    struct {
        std::vector<std::string> ident;
        std::string pack;
    } cases[] = {
        // Compressed, no archiver named: cpio through zcat.
        {{"files_compressed_method=compress"}, "find . -depth -print | cpio -oc | gzip -c"},
        {{"files_archived_method=cpio", "files_compressed_method=none"},
         "find . -depth -print | cpio -oc"},
        {{"files_archived_method=pax"}, "pax -w -x ustar ."},
        {{"files_archived_method=pax", "files_compressed_method=compress"},
         "pax -w -x ustar . | gzip -c"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pack);
        // A new root for each case, so that files left by the previous one cannot satisfy the
        // checks below.
        ASSERT_EQ(sh("rm -rf '" + root + "' && mkdir '" + root + "'"), 0);
        make_flar("sparky", c.ident, c.pack);
        captured_t r = run([&] { return extract_flar(&plan, data.c_str(), "sparky"); });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(root + "/etc/system"), "set x=1\n");
        EXPECT_EQ(read_file(root + "/etc/vfstab"), "v\n");
    }
}

TEST_F(FilesysTest, BadFlashArchivesAreRefused)
{
    std::string f = data + "/n.flar";
    struct {
        std::string body;
        std::string err;
    } cases[] = {
        {"not an archive\nsection_begin=archive\n", "Not a valid Flash archive.\n"},
        {"FlAsH-aRcHiVe-2.0\nsection_begin=identification\nsection_end=identification\n",
         "Not a valid Flash archive.\n"},
        {"FlAsH-aRcHiVe-2.0\nsection_begin=identification\nfiles_archived_method=\n",
         "Bad Flash identification section.\n"},
        {"FlAsH-aRcHiVe-2.0\nsection_begin=identification\nfiles_compressed_method=gzip\n"
         "section_end=identification\nsection_begin=archive\ndata",
         "Unknown compression type 'gzip'.\n"},
        // Data that zcat cannot read: the decompressor's status counts.
        {"FlAsH-aRcHiVe-2.0\nsection_begin=identification\nfiles_compressed_method=compress\n"
         "section_end=identification\nsection_begin=archive\nnot compressed\n",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        write_file(f, c.body);
        captured_t r = run([&] { return extract_flar(&plan, data.c_str(), "n"); });
        // Status 3 shows that extract_flar returned the failure to its caller and did not end the
        // process.
        EXPECT_EQ(r.status, 3);
        // The unreadable data case leaves err empty: the message then comes from the external
        // programs, and its wording is not checked.
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
    }
    captured_t r = run([&] { return extract_flar(&plan, data.c_str(), "missing"); });
    EXPECT_EQ(r.err,
              "Cannot open Flash archive " + data + "/missing.flar: No such file or directory\n");
}

TEST_F(FilesysTest, HandRestoreWaitsForEnter)
{
    for (int confirm = 0; confirm < 2; confirm++) {
        SCOPED_TRACE(confirm);
        std::string in = top + "/stdin";
        // The first round reaches end of file without a newline, which must count as not
        // confirmed. The second has a newline at once, followed by text that must be left alone.
        write_file(in, confirm ? "\nrest" : "no newline");
        captured_t r = run([&] {
            int fd = open(in.c_str(), O_RDONLY);
            // Replaces standard input in the child only; the test program keeps its own.
            dup2(fd, 0);
            int rc = extract_none(&plan);
            // The rest of the input stays unread.
            if (rc == 0 && getchar() != 'r')
                return -1;
            return rc;
        });
        EXPECT_EQ(r.out, "Guest file systems have been mounted at " + root +
                             ".\nPlease start your restore and press <ENTER> when finished.\n");
        EXPECT_EQ(r.status, confirm ? 0 : 3) << r.err;
    }
}

TEST_F(FilesysTest, MountPointsMustStayInsideTheGuestRoot)
{
    // Joined to the guest root, "/usr/../../outside" would lead to top/outside, so checking for a
    // leading '/' is not enough: the components inside the path count as well.
    const char *bad[] = {"../../outside", "/usr/../../outside", "usr", "/./x", ""};
    for (const char *b : bad) {
        SCOPED_TRACE(b);
        memset(&plan, 0, sizeof(plan));
        plan.root = strdup(root.c_str());
        plan.filesystems = (fs_t *)calloc(2, sizeof(fs_t));
        plan.nfilesystems = 2;
        // A valid entry comes first, so a check made only when each file system's turn comes would
        // already have acted on "/" before it met the bad one.
        plan.filesystems[0].mntpt = strdup("/");
        plan.filesystems[0].ctl_special = strdup("/dev/dsk/c0d0s0");
        plan.filesystems[1].mntpt = strdup(b);
        plan.filesystems[1].ctl_special = strdup("/dev/dsk/c0d0s7");
        captured_t r =
            run([&] { return populate_filesystems(&plan, "flash", data.c_str(), "sparky"); });
        // No archive exists for this node, yet the only error is about the mount point: the
        // refusal comes before the archive is opened.
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err,
                  std::string("Populating file systems ...\nInvalid mount point '") + b + "'.\n");
    }
    // The guest root must still be empty and nothing may have been created beside it.
    EXPECT_EQ(sh("test -z \"$(ls -A '" + root + "')\" && test ! -e '" + top + "/outside'"), 0);
}

TEST_F(FilesysTest, UnknownArchiveMethodAfterMounting)
{
    // No file systems to mount: only the method is judged.
    captured_t r = run([&] { return populate_filesystems(&plan, "tar", data.c_str(), "n"); });
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Populating file systems ...\nUnsupported archive method 'tar'.\n");
}

} // namespace

// The plans built here are never freed, as in the tool.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}
