// Guest OS image edits.
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "guest_path.h"
#include "mods.h"
#include "util.h"

namespace {

// A descriptor closed when it goes out of scope.
struct fd_guard {
    int fd;
    // Takes a failed open's -1 as well, so a result can be wrapped at once and tested through fd;
    // the destructor skips negative values.
    explicit fd_guard(int f) : fd(f) {}
    ~fd_guard()
    {
        if (fd >= 0)
            close(fd);
    }
    // Two guards holding the same number would close it twice, and the second close could hit an
    // unrelated descriptor opened in between.
    fd_guard(const fd_guard &) = delete;
    fd_guard &operator=(const fd_guard &) = delete;
};

} // namespace

// The path of rel inside the image as the control domain sees it, for
// messages.
static std::string full(const plan_t *plan, const char *rel)
{
    std::string s = plan->root;
    // Adds the separator only when needed: with root "/g", both "etc/system" and "/etc/system"
    // become "/g/etc/system".
    if (rel[0] != '/')
        s += '/';
    return s + rel;
}

// The root must be absolute and hold something besides slashes. "/" and "//" are refused, because
// the edits would then work on the control domain's own files; "/g" passes.
static bool root_ok(const char *root)
{
    if (root == nullptr || root[0] != '/')
        return false;
    return root[strspn(root, "/")] != '\0';
}

// Opens an existing regular file of the image. A link, a device or a fifo
// in its place is refused (errno EINVAL), so neither a read nor a
// truncation reaches anything outside the image.
static int open_guest_file(int rootfd, const char *rel, int flags)
{
    // O_NONBLOCK keeps the open from hanging on a fifo that has no writer, since the file type can
    // be tested only once the descriptor exists.
    int fd = guest_open(rootfd, rel, flags | O_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    struct stat st;
    // Testing the open descriptor rather than the path means that the file judged is the file
    // used.
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        // Set after close, which may change errno itself.
        errno = EINVAL;
        return -1;
    }
    // The flag was needed for the open alone. Failing to clear it is ignored, as the descriptor is
    // known to be a regular file by now.
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        (void)fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

static bool file_exists(int rootfd, const char *rel)
{
    // A failed guest_lstat of whatever cause reads as absent, and the kind of entry found is not
    // looked at.
    struct stat st;
    return guest_lstat(rootfd, rel, &st) == 0;
}

static bool is_dir(int rootfd, const char *rel)
{
    struct stat st;
    return guest_lstat(rootfd, rel, &st) == 0 && S_ISDIR(st.st_mode);
}

// Accepts ASCII letters, digits, '_', '-' and '.', plus '/' when slash is set; NULL and the empty
// name are refused. The names end up in sed scripts between '!' delimiters, so widening the set to
// '!', '&', a backslash or a newline would let a name change the script.
int mods_name_ok(const char *name, int slash)
{
    if (name == nullptr || name[0] == '\0')
        return 0;
    for (const char *p = name; *p != '\0'; p++) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.' || (slash && c == '/');
        if (!ok)
            return 0;
    }
    return 1;
}

const char *mods_disk_name(const char *name)
{
    // Takes everything from the first 'c', so "/dev/dsk/c0t0d0" gives "c0t0d0". A path such as
    // "/devices/x" gives "ces/x", whose '/' makes it fail. The result points into name and lives
    // as long as it does.
    const char *ctd = name != nullptr ? strchr(name, 'c') : nullptr;
    return ctd != nullptr && mods_name_ok(ctd, 0) ? ctd : nullptr;
}

// A checked name as a basic regular expression that matches it literally.
// Of the accepted characters only '.' is special there; the replacement
// side needs no escape.
static std::string sed_literal(const char *name)
{
    std::string s;
    for (const char *p = name; *p != '\0'; p++) {
        // For example "vol.1" becomes "vol\.1" and no longer matches "volx1".
        if (*p == '.')
            s += '\\';
        s += *p;
    }
    return s;
}

// Substitutes the device path from by to where it is a whole field of the
// line (between the line's ends and blanks), so /dev/md/dsk/d1 never
// rewrites /dev/md/dsk/d10.
static void write_field_subst(FILE *fp, const std::string &from, const std::string &to)
{
    const std::string f = sed_literal(from.c_str());
    // One rule for each place a field can have: the whole line, its start, its end and its middle.
    // The groups put the surrounding blanks back. In a line "/dev/md/dsk/d1 /dev/md/rdsk/d1 / ufs"
    // the second rule rewrites the first field; the raw device needs a call of its own, where the
    // fourth rule matches.
    fprintf(fp, "s!^%s$!%s!\n", f.c_str(), to.c_str());
    fprintf(fp, "s!^%s\\([[:blank:]]\\)!%s\\1!\n", f.c_str(), to.c_str());
    fprintf(fp, "s!\\([[:blank:]]\\)%s$!\\1%s!\n", f.c_str(), to.c_str());
    fprintf(fp, "s!\\([[:blank:]]\\)%s\\([[:blank:]]\\)!\\1%s\\2!\n", f.c_str(), to.c_str());
}

// mkstemp writes the chosen name into tmpl, so the caller must pass a writable array with a fresh
// copy of the template and use that array as the script's path from then on.
static FILE *create_tmpf(char *tmpl)
{
    int fd = mkstemp(tmpl);
    if (fd < 0) {
        warn("Cannot create temporary file: mkstemp()");
        return nullptr;
    }
    FILE *fp = fdopen(fd, "w");
    if (fp == nullptr) {
        warn("Cannot create temporary file: fdopen()");
        // A failed fdopen does not take over the descriptor, so it is closed here and the empty
        // file removed.
        close(fd);
        unlink(tmpl);
        return nullptr;
    }
    return fp;
}

// Closes a finished script; -1 (and the script removed) when it could not
// be written completely.
static int close_script(FILE *fp, const char *path)
{
    // Has to be read before fclose, which destroys the stream. fclose flushes what is still
    // buffered, so its own failure also means an incomplete script.
    bool bad = ferror(fp) != 0;
    if (fclose(fp) != 0 || bad) {
        warn("Cannot write %s", path);
        unlink(path);
        return -1;
    }
    return 0;
}

// Drops an unfinished script (fp may be NULL: none was started yet).
static void discard_script(FILE *fp, const char *path)
{
    if (fp == nullptr)
        return;
    fclose(fp);
    unlink(path);
}

// Runs "sed -f script" with the image file in on its standard input and
// the new copy out on its standard output, so sed itself opens no path
// inside the image. 0 when sed exits 0.
static int run_sed(const char *script, int in, int out)
{
    char *argv[] = {const_cast<char *>("sed"), const_cast<char *>("-f"), const_cast<char *>(script),
                    nullptr};
    pid_t pid = fork();
    if (pid < 0) {
        warn("Cannot fork for %s", SED_PATH);
        return -1;
    }
    if (pid == 0) {
        // Makes the image files the child's standard input and output before sed starts. The child
        // leaves through _exit so that stdio buffers copied from the parent are not flushed a
        // second time.
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0)
            _exit(1);
        exec_child(SED_PATH, argv);
    }
    // The parent waits here, so the guards of the caller keep both files open until sed has ended.
    return wait_child(pid);
}

// Runs script over rel into "rel.p2v" (new, mode 0644), then puts the copy
// in rel's place. The script is removed in every case. 0 or -1.
static int sed_into(const char *script, plan_t *plan, const char *rel, bool replace)
{
    std::string copy = std::string(rel) + ".p2v";
    fd_guard rootfd(guest_root_open(plan->root));
    int rc = -1;
    if (rootfd.fd < 0) {
        warn("Cannot open %s", plan->root);
    } else {
        fd_guard in(open_guest_file(rootfd.fd, rel, O_RDONLY));
        if (in.fd < 0) {
            warn("Cannot open %s", full(plan, rel).c_str());
        } else {
            // O_EXCL makes the step fail when a "rel.p2v" already exists instead of writing into
            // it. The input and output guards end with this block, so both files are closed before
            // the rename below.
            fd_guard out(guest_open(rootfd.fd, copy.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
            if (out.fd < 0)
                warn("Cannot create %s", full(plan, copy.c_str()).c_str());
            else
                rc = run_sed(script, in.fd, out.fd);
        }
    }
    unlink(script);
    // With replace false the finished copy stays under its ".p2v" name and the caller has to
    // rename it, as mod_vfstab does.
    if (rc < 0 || !replace)
        return rc;
    if (guest_rename(rootfd.fd, copy.c_str(), rel) < 0) {
        warn("Cannot rename %s to %s", full(plan, copy.c_str()).c_str(), full(plan, rel).c_str());
        return -1;
    }
    return 0;
}

// The tool's sed step: script over rel, the result replacing rel.
static int sed(const char *script, plan_t *plan, const char *rel)
{
    return sed_into(script, plan, rel, true);
}

// Writes text as a one-off script and runs it over rel.
static int sed_text(plan_t *plan, const char *rel, const std::string &text)
{
    char tmpl[] = MODS_TMPF_TEMPLATE;
    FILE *fp = create_tmpf(tmpl);
    if (fp == nullptr)
        return -1;
    // The result needs no check here because close_script looks at the stream's error flag.
    fputs(text.c_str(), fp);
    if (close_script(fp, tmpl) < 0)
        return -1;
    // From here on the script belongs to sed_into, which unlinks it on success and on failure.
    return sed(tmpl, plan, rel);
}

static bool is_release(const manifest_t *mf, const char *rel)
{
    // A manifest without os_release matches no release. The comparison is exact.
    return mf->os_release != nullptr && strcmp(mf->os_release, rel) == 0;
}

int sanity_check(const manifest_t *mf, plan_t *plan)
{
    static const char *const files[] = {
        "/etc/system", "/etc/vfstab", "/var/sadm/system/admin/INST_RELEASE", "/kernel/drv/md.conf"};
    fd_guard rootfd(guest_root_open(plan->root));
    for (const char *f : files) {
        // On 5.8 mod_qorm edits the database block in etc/system and leaves md.conf alone, so that
        // file is not demanded.
        if (strcmp(f, "/kernel/drv/md.conf") == 0 && is_release(mf, "5.8"))
            continue;
        // A root that cannot be opened is reported as the first file being missing.
        if (rootfd.fd < 0 || !file_exists(rootfd.fd, f)) {
            warn("File %s does not exist in the guest OS image.\n", f);
            return -1;
        }
    }
    return 0;
}

// The two parts of a volume-manager row that reach the vfstab script, or
// false after a warning when either is missing or has other characters.
static bool volmap_names(const mf_volmap_t *row, const char *vol, bool slash, std::string *volname,
                         std::string *disk)
{
    const char *c = mods_disk_name(row->slice_dev);
    // A NULL vol means that the caller could not cut a volume name from the row. The output
    // strings are set only when both names have passed, so after false they keep what they held.
    if (vol == nullptr || !mods_name_ok(vol, slash) || c == nullptr) {
        warn("Invalid volume mapping '%s' '%s' in manifest.\n",
             row->volume_dev ? row->volume_dev : "", row->slice_dev ? row->slice_dev : "");
        return false;
    }
    *volname = vol;
    *disk = c;
    return true;
}

int mod_qorm(const manifest_t *mf, plan_t *plan, int existing_root)
{
    if (mf->nqorm > 0)
        msg(0, "Modifying QORM configuration ...\n");
    // In a basic regular expression a '*' right after '^' stands for itself, so this matches lines
    // that begin "* Begin MDD root info". The range runs to the End line and needs it: sed deletes
    // to the end of the file when none follows.
    std::string sys = "/^* Begin MDD root info /,/^* End MDD root info /d\n";
    if (is_release(mf, "5.8"))
        sys += "/^* Begin MDD database /,/^* End MDD database /d\n";
    // Runs even without qorm rows and for an existing root; only the vfstab part further down
    // depends on those two.
    if (sed_text(plan, "etc/system", sys) < 0)
        return -1;
    if (!is_release(mf, "5.8") &&
        sed_text(plan, "kernel/drv/md.conf", "/^# Begin MDD database /,/^# End MDD database /d\n") <
            0)
        return -1;
    if (mf->nqorm == 0 || existing_root)
        return 0;
    char tmpl[] = MODS_TMPF_TEMPLATE;
    FILE *fp = nullptr;
    for (int i = 0; i < mf->nqorm; i++) {
        const mf_volmap_t *row = &mf->qorm[i];
        // Takes the part from the last 'd', so "/dev/md/dsk/d10" gives "d10".
        const char *d = row->volume_dev != nullptr ? strrchr(row->volume_dev, 'd') : nullptr;
        std::string m, s;
        if (!volmap_names(row, d, false, &m, &s)) {
            discard_script(fp, tmpl);
            return -1;
        }
        // The script is created at the first good row, so fp may still be NULL when a bad row
        // calls discard_script. After the loop it is set, because nqorm is above 0 here.
        if (fp == nullptr && (fp = create_tmpf(tmpl)) == nullptr)
            return -1;
        msg(5, "%s: md = %s, disk = %s\n", "mod_qorm", m.c_str(), s.c_str());
        // Block and raw paths are separate substitutions. With volume d10 on c0t0d0s0,
        // "/dev/md/dsk/d10" becomes "/dev/dsk/c0t0d0s0" and "/dev/md/rdsk/d10" becomes
        // "/dev/rdsk/c0t0d0s0".
        write_field_subst(fp, "/dev/md/dsk/" + m, "/dev/dsk/" + s);
        write_field_subst(fp, "/dev/md/rdsk/" + m, "/dev/rdsk/" + s);
    }
    if (close_script(fp, tmpl) < 0)
        return -1;
    return sed(tmpl, plan, "etc/vfstab");
}

int mod_vxvm(const manifest_t *mf, plan_t *plan, int existing_root)
{
    if (mf->nvxvm > 0)
        msg(0, "Modifying VxVM configuration ...\n");
    // The '*' after '^' and the parentheses are literal in a basic regular expression. As in
    // mod_qorm, this edit does not depend on the manifest having rows.
    if (sed_text(plan, "etc/system",
                 "/^* vxvm_START (do not remove)/,/^* vxvm_END (do not remove)/d\n") < 0)
        return -1;
    {
        fd_guard rootfd(guest_root_open(plan->root));
        const char *state = "etc/vx/reconfig.d/state.d";
        // An image without this directory needs neither file, and the block is skipped without an
        // error.
        if (rootfd.fd >= 0 && is_dir(rootfd.fd, state)) {
            (void)guest_unlink(rootfd.fd, "etc/vx/reconfig.d/state.d/root-done", 0);
            const char *db = "etc/vx/reconfig.d/state.d/install-db";
            int fd = guest_open(rootfd.fd, db, O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) {
                warn("Cannot create %s", full(plan, db).c_str());
                return -1;
            }
            close(fd);
        }
    }
    if (mf->nvxvm == 0 || existing_root)
        return 0;
    char tmpl[] = MODS_TMPF_TEMPLATE;
    FILE *fp = nullptr;
    for (int i = 0; i < mf->nvxvm; i++) {
        const mf_volmap_t *row = &mf->vxvm[i];
        // 12 is the length of "/dev/vx/dsk/", so "/dev/vx/dsk/rootvol" gives "rootvol". Requiring
        // more than 12 characters keeps the pointer inside the string and the name non-empty.
        const char *vol = row->volume_dev != nullptr && strlen(row->volume_dev) > 12
                              ? row->volume_dev + 12
                              : nullptr;
        std::string v, s;
        // Slashes are allowed in this name, unlike in mod_qorm, so a volume part such as "dg/vol"
        // is accepted.
        if (!volmap_names(row, vol, true, &v, &s)) {
            discard_script(fp, tmpl);
            return -1;
        }
        if (fp == nullptr && (fp = create_tmpf(tmpl)) == nullptr)
            return -1;
        msg(5, "%s: %s, vol = %s, disk = %s\n", "mod_vxvm", row->volume_dev, v.c_str(), s.c_str());
        write_field_subst(fp, "/dev/vx/dsk/" + v, "/dev/dsk/" + s);
        write_field_subst(fp, "/dev/vx/rdsk/" + v, "/dev/rdsk/" + s);
    }
    // fp is set here, since nvxvm above 0 means the loop ran and each of its passes either has a
    // script or returns.
    fputs("/^#NOTE: volume /d\n", fp);
    if (close_script(fp, tmpl) < 0)
        return -1;
    return sed(tmpl, plan, "etc/vfstab");
}

// Creates copy beside the open file fd exclusively, with fd's mode, owner
// and group, as a writable stream; NULL (nothing left behind) on failure.
static FILE *create_file(int rootfd, int fd, const char *copy)
{
    struct stat st;
    if (fstat(fd, &st) < 0)
        return nullptr;
    int out = guest_open(rootfd, copy, O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 07777);
    if (out < 0)
        return nullptr;
    FILE *fp = nullptr;
    // Ownership is set while the file is still a bare descriptor, so one cleanup path serves a
    // failed fchown and a failed fdopen.
    if (fchown(out, st.st_uid, st.st_gid) == 0)
        fp = fdopen(out, "w");
    if (fp == nullptr) {
        // close and guest_unlink may change errno, and the caller should see the cause of the
        // first failure.
        int saved = errno;
        close(out);
        (void)guest_unlink(rootfd, copy, 0);
        errno = saved;
    }
    return fp;
}

static bool in_swap_list(const plan_t *plan, const char *dev)
{
    // The device must match as a complete string, slice included; another spelling of the same
    // device does not count.
    for (int i = 0; i < plan->nswaps; i++)
        if (plan->swaps[i].special != nullptr && strcmp(plan->swaps[i].special, dev) == 0)
            return true;
    return false;
}

// File systems are matched by mount point, not by device as the swap entries are.
static bool in_ufs_list(const plan_t *plan, const char *mntpt)
{
    for (int i = 0; i < plan->nfilesystems; i++)
        if (plan->filesystems[i].mntpt != nullptr && strcmp(plan->filesystems[i].mntpt, mntpt) == 0)
            return true;
    return false;
}

static const char VFSTAB[] = "etc/vfstab";
// Must stay VFSTAB followed by ".p2v": sed_into derives its copy's name that way, and mod_vfstab
// then renames the copy through this constant.
static const char VFSTAB_COPY[] = "etc/vfstab.p2v";

// Opens the vfstab and its new copy; false after the warning.
static bool open_vfstab(plan_t *plan, int rootfd, FILE **in, FILE **out)
{
    int fd = open_guest_file(rootfd, VFSTAB, O_RDONLY);
    // Once fdopen succeeds the stream owns the descriptor, so the plain close below is only for
    // the case where fdopen failed. After false neither stream is left open for the caller.
    if (fd < 0 || (*in = fdopen(fd, "r")) == nullptr) {
        warn("Cannot open %s", full(plan, VFSTAB).c_str());
        if (fd >= 0)
            close(fd);
        return false;
    }
    *out = create_file(rootfd, fd, VFSTAB_COPY);
    if (*out == nullptr) {
        warn("Cannot create %s", full(plan, VFSTAB_COPY).c_str());
        fclose(*in);
        return false;
    }
    return true;
}

// Closes both streams and puts the copy in the vfstab's place.
static int finish_vfstab(plan_t *plan, int rootfd, FILE *in, FILE *out)
{
    fclose(in);
    // Read before fclose for the same reason as in close_script. The original vfstab stays in
    // place unless the copy was written completely.
    bool bad = ferror(out) != 0;
    if (fclose(out) != 0 || bad) {
        warn("Cannot write %s", full(plan, VFSTAB_COPY).c_str());
        return -1;
    }
    if (guest_rename(rootfd, VFSTAB_COPY, VFSTAB) < 0) {
        warn("Cannot rename %s to %s", full(plan, VFSTAB_COPY).c_str(), full(plan, VFSTAB).c_str());
        return -1;
    }
    return 0;
}

static void write_disabled(FILE *out, const char *line)
{
    // The line still carries its own newline, so none is added.
    fprintf(out, "%s %s", MODS_DISABLED, line);
}

// Normal mode: keeps the vfstab lines of the swap devices and file systems
// the guest carries and disables the other device lines.
static int disable_mounts(plan_t *plan, int rootfd)
{
    FILE *in, *out;
    if (!open_vfstab(plan, rootfd, &in, &out))
        return -1;
    char *line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, in) > 0) {
        // strsep overwrites separators with NULs, so the fields are cut from a copy and the
        // original line can be written out unchanged.
        std::string dup = line;
        char *cur = &dup[0];
        const char *f[4] = {nullptr, nullptr, nullptr, nullptr};
        int nf = 0;
        char *tok;
        // Stops at the fourth field; the ones used are the device f[0], the mount point f[2] and
        // the type f[3].
        while (nf < 4 && (tok = strsep(&cur, " \t\n")) != nullptr)
            if (*tok != '\0')
                f[nf++] = tok;
        bool off = false;
        // Comments, short lines and entries not under /dev/ are kept. A line "/dev/dsk/c0t0d0s5
        // /dev/rdsk/c0t0d0s5 /opt ufs 2 yes -" is kept if the plan has a file system for /opt and
        // disabled if not. Device lines of a type other than swap and ufs are disabled in any
        // case.
        if (nf == 4 && strncmp(f[0], "/dev/", 5) == 0) {
            if (strcmp(f[3], "swap") == 0)
                off = !in_swap_list(plan, f[0]);
            else if (strcmp(f[3], "ufs") == 0)
                off = !in_ufs_list(plan, f[2]);
            else
                off = true;
        }
        if (off)
            write_disabled(out, line);
        else
            fputs(line, out);
    }
    // getline reuses and grows one buffer for all lines, so it is freed once after the loop.
    free(line);
    return finish_vfstab(plan, rootfd, in, out);
}

// Existing-root mode: disables every device line and appends the plan's
// file systems under their guest names.
static int rewrite_vfstab_existing(plan_t *plan, int rootfd)
{
    FILE *in, *out;
    if (!open_vfstab(plan, rootfd, &in, &out))
        return -1;
    char *line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, in) > 0) {
        // Skips leading blanks so that an indented device line is disabled too.
        const char *p = line + strspn(line, " \t\n");
        if (strncmp(p, "/dev/", 5) == 0)
            write_disabled(out, line);
        else
            fputs(line, out);
    }
    free(line);
    for (int i = 0; i < plan->nfilesystems; i++) {
        const fs_t *fs = &plan->filesystems[i];
        // The raw path is built from the block path: "/dev/dsk/c0d0s0" gives "dsk/c0d0s0" here,
        // and the format puts "/dev/r" before it, making "/dev/rdsk/c0d0s0".
        const char *dsk = fs->guest_special ? strstr(fs->guest_special, "dsk/") : nullptr;
        if (dsk == nullptr) {
            warn("No special device for mountpoint %s\n", fs->mntpt);
            fclose(in);
            fclose(out);
            // Returning before finish_vfstab means no rename takes place, so the old vfstab is
            // untouched.
            return -1;
        }
        // These three get fsck pass 1 and "no" in the mount-at-boot column; other file systems get
        // pass 2 and "yes".
        bool sys = strcmp(fs->mntpt, "/") == 0 || strcmp(fs->mntpt, "/usr") == 0 ||
                   strcmp(fs->mntpt, "/var") == 0;
        fprintf(out, "%s\t/dev/r%s\t%s\tufs\t%d\t%s\t-\n", fs->guest_special, dsk, fs->mntpt,
                sys ? 1 : 2, sys ? "no" : "yes");
    }
    return finish_vfstab(plan, rootfd, in, out);
}

// The disk renames of the vfstab, each line renamed at most once per
// device kind: a guest name may equal another disk's physical name, and
// a renamed entry must not be renamed again.
static int write_disk_renames(FILE *fp, const plan_t *plan)
{
    for (int kind = 0; kind < 2; kind++) {
        const char *dir = kind == 0 ? "/dev/dsk/" : "/dev/rdsk/";
        // The label starts the raw-device half of the script; a successful block-device rename
        // jumps here and skips the remaining block renames.
        if (kind == 1)
            fputs(":rdsk\n", fp);
        for (int i = 0; i < plan->ndisks; i++) {
            const vdisk_t *d = &plan->disks[i];
            const char *src = mods_disk_name(d->source);
            const char *dst = mods_disk_name(d->guest_name);
            if (src == nullptr || dst == nullptr) {
                warn("Invalid disk name '%s' in manifest.\n", d->source ? d->source : "");
                return -1;
            }
            // The 's' that starts the slice number ends the match, so c0t0d1 does not touch
            // c0t0d10s0. With source c0t1d0 and guest name c0d0, "/dev/dsk/c0t1d0s3" becomes
            // "/dev/dsk/c0d0s3". The pattern is not tied to the line start, so disabled lines are
            // renamed as well.
            fprintf(fp, "s!%s%ss!%s%ss!\n", dir, sed_literal(src).c_str(), dir, dst);
            // In sed, t branches if a substitution has succeeded since the last t. Take disks c0d1
            // to c0d0 and c0d0 to c0d1: without the branch a c0d1 entry would become c0d0 and then
            // c0d1 again. The bare t of the raw half ends the script for that line.
            fputs(kind == 0 ? "t rdsk\n" : "t\n", fp);
        }
    }
    return 0;
}

int mod_vfstab(const manifest_t *mf, plan_t *plan, int existing_root)
{
    (void)mf;
    msg(1, "Modifying /etc/vfstab ...\n");
    fd_guard rootfd(guest_root_open(plan->root));
    if (rootfd.fd < 0) {
        warn("Cannot open %s", plan->root);
        return -1;
    }
    // No renaming follows in this mode, because the appended entries already use guest device
    // names.
    if (existing_root)
        return rewrite_vfstab_existing(plan, rootfd.fd);
    // Has to come before the renames, since it compares the device names as they stand in the file
    // with those in the plan. It also moves its own copy away, which frees the ".p2v" name for
    // sed_into.
    if (disable_mounts(plan, rootfd.fd) < 0)
        return -1;
    char tmpl[] = MODS_TMPF_TEMPLATE;
    FILE *fp = create_tmpf(tmpl);
    if (fp == nullptr)
        return -1;
    if (write_disk_renames(fp, plan) < 0) {
        discard_script(fp, tmpl);
        return -1;
    }
    if (close_script(fp, tmpl) < 0)
        return -1;
    // replace is false so that the rename below goes through the root descriptor already open
    // here.
    if (sed_into(tmpl, plan, VFSTAB, false) < 0)
        return -1;
    if (guest_rename(rootfd.fd, VFSTAB_COPY, VFSTAB) < 0) {
        warn("Cannot rename %s to %s", full(plan, VFSTAB_COPY).c_str(), full(plan, VFSTAB).c_str());
        return -1;
    }
    return 0;
}

int mod_interfaces(const manifest_t *mf, plan_t *plan)
{
    msg(1, "Modifying network interfaces ...\n");
    fd_guard rootfd(guest_root_open(plan->root));
    // Interfaces are paired by position, vnets[i] with nets[i], so both arrays must keep the
    // manifest's row order.
    for (int i = 0; i < plan->nvnets && i < mf->nnets; i++) {
        const char *ifname = mf->nets[i].ifname;
        // The name becomes part of a file name in /etc; a '/' would
        // reach another directory.
        if (ifname == nullptr || ifname[0] == '\0' || strchr(ifname, '/') != nullptr) {
            warn("Invalid interface name '%s' in manifest.\n", ifname ? ifname : "");
            return -1;
        }
        std::string from = std::string("etc/hostname.") + ifname;
        std::string to = std::string("etc/hostname.") + plan->vnets[i].name;
        // A missing hostname file fails the step here, and the renames of earlier interfaces are
        // not undone.
        if (rootfd.fd < 0 || guest_rename(rootfd.fd, from.c_str(), to.c_str()) < 0) {
            warn("Cannot rename %s to %s\n", full(plan, from.c_str()).c_str(),
                 full(plan, to.c_str()).c_str());
            return -1;
        }
    }
    return 0;
}

// The package inventory and the state of the current walk (nftw passes no
// argument to its callback).
static char **pkg_objs;
// parse_contents appends at this index but starts with its own capacity at 0, so the count must be
// 0 when it begins; free_inventory restores that.
static size_t pkg_cnt;
static const char *walk_root;
static int walk_rootfd = -1;

static int pkg_obj_compare(const void *a, const void *b)
{
    // qsort and bsearch pass pointers to the array elements, which are themselves pointers, hence
    // the extra dereference. Both must use this same order or the lookup would miss entries.
    return strcmp(*(char *const *)a, *(char *const *)b);
}

static void free_inventory(void)
{
    for (size_t i = 0; i < pkg_cnt; i++)
        free(pkg_objs[i]);
    free(pkg_objs);
    pkg_objs = nullptr;
    pkg_cnt = 0;
}

static bool is_dev_path(const char *p)
{
    // Comparing with the slash included keeps out names such as "/devel", which the plain
    // four-character test in parse_contents lets through.
    return strcmp(p, "/dev") == 0 || strcmp(p, "/devices") == 0 || strncmp(p, "/dev/", 5) == 0 ||
           strncmp(p, "/devices/", 9) == 0;
}

// Reads the "/dev" and "/devices" paths of the package database, each as
// the root followed by the path, sorted. 0 or -1.
static int parse_contents(plan_t *plan, int rootfd)
{
    const char *rel = "var/sadm/install/contents";
    int fd = open_guest_file(rootfd, rel, O_RDONLY);
    if (fd < 0) {
        warn("Cannot open %s", full(plan, rel).c_str());
        return -1;
    }
    struct stat st;
    // An empty file ends here, since a mapping of length 0 is an error.
    if (fstat(fd, &st) < 0 || st.st_size == 0) {
        close(fd);
        return -1;
    }
    if ((uint64_t)st.st_size >= (uint64_t)4 << 30) {
        warn("File %s too large.\n", full(plan, rel).c_str());
        close(fd);
        return -1;
    }
    size_t len = (size_t)st.st_size;
    // The loop writes NULs into the text to end its strings. MAP_PRIVATE keeps those writes in
    // memory, so a descriptor opened read-only is enough and the image's file does not change.
    char *map = (char *)mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    // The mapping stays valid without the descriptor.
    close(fd);
    if (map == MAP_FAILED) {
        warn("Cannot map contents file");
        return -1;
    }
    size_t cap = 0;
    char *p = map, *end = map + len;
    while (p < end) {
        char *nl = (char *)memchr(p, '\n', end - p);
        // A last line without a newline is not taken, as there is no byte in the mapping to turn
        // into its terminator.
        if (nl == nullptr)
            break;
        *nl = '\0';
        if (*p != '#' && *p != '\0' && strncmp(p, "/dev", 4) == 0) {
            // Keeps the path alone: "/dev/a=../devices/b s none" is cut to "/dev/a", and
            // "/devices/c d none 0755" to "/devices/c".
            p[strcspn(p, " =")] = '\0';
            if (is_dev_path(p)) {
                if (pkg_cnt == cap) {
                    // Grows by 256 pointers at a time, passing the old and the new size in bytes.
                    pkg_objs = (char **)zrealloc(pkg_objs, cap * sizeof(char *),
                                                 (cap + 256) * sizeof(char *));
                    cap += 256;
                }
                // The path begins with '/', so no separator is added. With root "/g" the entry
                // reads "/g/dev/null", the same form in which nftw reports it to is_pkg_obj.
                pkg_objs[pkg_cnt++] = Asprintf("%s%s", plan->root, p);
            }
        }
        p = nl + 1;
    }
    munmap(map, len);
    if (pkg_cnt > 0)
        qsort(pkg_objs, pkg_cnt, sizeof(char *), pkg_obj_compare);
    return 0;
}

static bool is_pkg_obj(const char *path)
{
    // The array pointer is NULL when nothing was collected, so bsearch is not called with it.
    if (pkg_cnt == 0)
        return false;
    return bsearch(&path, pkg_objs, pkg_cnt, sizeof(char *), pkg_obj_compare) != nullptr;
}

// Removes a walked entry through the guest root, never through a link.
static int remove_entry(const char *path, int type)
{
    // walk starts nftw at a path that begins with walk_root, so skipping that many characters
    // leaves the path inside the image, such as "/dev/old" for "/g/dev/old".
    const char *rel = path + strlen(walk_root);
    // The last argument tells guest_unlink that the entry is a directory. In a depth-first walk
    // those arrive as FTW_DP, or as FTW_DNR when they cannot be read.
    return guest_unlink(walk_rootfd, rel, type == FTW_DP || type == FTW_DNR);
}

static int clean_non_pkg_obj(const char *path, const struct stat *, int type, struct FTW *)
{
    // FTW_NS marks an entry whose stat failed; its kind is unknown, so it is left alone. Returning
    // 0 lets the walk go on, while any other value would stop nftw.
    if (type == FTW_NS || is_pkg_obj(path))
        return 0;
    if (remove_entry(path, type) < 0) {
        // A directory that still holds package objects stays.
        bool dir = type == FTW_DP || type == FTW_DNR;
        // Children are visited first, so a directory can still be non-empty because something
        // below it was kept. Systems report that as either of these two errors, and neither
        // deserves a warning.
        if (!(dir && (errno == ENOTEMPTY || errno == EEXIST)))
            warn("Cannot remove %s", path);
    }
    return 0;
}

// The part of path from its n-th '/' counted from the end; the first
// character is never taken. NULL when there are fewer.
static const char *tail(const char *path, int n)
{
    size_t len = strlen(path);
    // With n 1 a path ending in "/fmd/ckpt" gives "/ckpt"; with n 2 one ending in "/ckpt/ckpt"
    // gives "/ckpt/ckpt". The counter drops only when a '/' is met.
    for (size_t i = len; i-- > 1;)
        if (path[i] == '/' && --n == 0)
            return path + i;
    return nullptr;
}

static int clean_fmd(const char *path, const struct stat *, int type, struct FTW *ftw)
{
    bool keep;
    // Level 0 is the walked directory itself and stays. At level 1 the directories ckpt, rsrc and
    // xprt stay, at level 2 only the files ckpt/ckpt and rsrc/rsrc; anything deeper goes. So xprt
    // ends up empty.
    if (ftw->level == 0) {
        keep = true;
    } else if (ftw->level == 1) {
        const char *t = tail(path, 1);
        keep = type == FTW_DP && t != nullptr &&
               (strcmp(t, "/ckpt") == 0 || strcmp(t, "/rsrc") == 0 || strcmp(t, "/xprt") == 0);
    } else if (ftw->level == 2) {
        const char *t = tail(path, 2);
        keep = type == FTW_F && t != nullptr &&
               (strcmp(t, "/ckpt/ckpt") == 0 || strcmp(t, "/rsrc/rsrc") == 0);
    } else {
        keep = false;
    }
    if (!keep && type != FTW_NS && remove_entry(path, type) < 0)
        warn("Cannot remove %s", path);
    return 0;
}

// Walks the image directory rel depth first, physically and on one file
// system; removals go through walk_rootfd.
static int walk(plan_t *plan, int rootfd, const char *rel,
                int (*fn)(const char *, const struct stat *, int, struct FTW *))
{
    std::string path = full(plan, rel);
    // The callbacks read these two variables, so they must be set before nftw starts. The
    // descriptor is borrowed and has to stay open for the whole walk.
    walk_root = plan->root;
    walk_rootfd = rootfd;
    // The 4 limits how many directories nftw holds open at once. FTW_DEPTH is what allows a
    // directory to be removed after its contents.
    int rc = nftw(path.c_str(), fn, 4, FTW_PHYS | FTW_MOUNT | FTW_DEPTH);
    walk_root = nullptr;
    walk_rootfd = -1;
    return rc;
}

int mod_devices(plan_t *plan)
{
    fd_guard rootfd(guest_root_open(plan->root));
    // The inventory must be complete before the first removal, because an entry missing from it
    // would be deleted. On failure nothing has been removed yet, and the partial list is freed.
    if (rootfd.fd < 0 || parse_contents(plan, rootfd.fd) < 0) {
        warn("Cannot build package inventory\n");
        free_inventory();
        return -1;
    }
    int rc = 0;
    msg(1, "Modifying /devices ...\n");
    // /dev is cleaned only after /devices went through; a failure here leaves /dev as it was.
    if (walk(plan, rootfd.fd, "devices", clean_non_pkg_obj) != 0) {
        warn("Clean /devices failed.\n");
        rc = -1;
    } else {
        msg(1, "Modifying /dev ...\n");
        if (walk(plan, rootfd.fd, "dev", clean_non_pkg_obj) != 0) {
            warn("Clean /dev failed.\n");
            rc = -1;
        }
    }
    free_inventory();
    return rc;
}

static int make_link_dir(plan_t *plan, int rootfd, const char *rel)
{
    // An existing directory is fine, but another kind of entry under that name is refused, as
    // links could not be made below it.
    if (guest_mkdir(rootfd, rel, 0755) == 0 || (errno == EEXIST && is_dir(rootfd, rel)))
        return 0;
    warn("Cannot create directory %s", full(plan, rel).c_str());
    return -1;
}

int mod_disk_links(plan_t *plan)
{
    msg(1, "Creating disk device links ...\n");
    fd_guard rootfd(guest_root_open(plan->root));
    if (rootfd.fd < 0) {
        warn("Cannot create directory %s", full(plan, "dev/dsk").c_str());
        return -1;
    }
    if (make_link_dir(plan, rootfd.fd, "dev/dsk") < 0 ||
        make_link_dir(plan, rootfd.fd, "dev/rdsk") < 0)
        return -1;
    for (int i = 0; i < plan->ndisks; i++) {
        // Eight slices per disk, where slice j has the letter 'a' + j in the target: disk 1, slice
        // 3 is "c0d1s3" with letter 'd'. The disk's position in the plan is its number in the link
        // name.
        for (int j = 0; j < 8; j++) {
            char link[64], target[128];
            snprintf(link, sizeof(link), "dev/dsk/c0d%ds%d", i, j);
            snprintf(target, sizeof(target), DSK_LINK_FMT, i, 'a' + j);
            if (guest_symlink(target, rootfd.fd, link) < 0) {
                warn("Cannot create symlink %s\n", full(plan, link).c_str());
                return -1;
            }
            snprintf(link, sizeof(link), "dev/rdsk/c0d%ds%d", i, j);
            snprintf(target, sizeof(target), RDSK_LINK_FMT, i, 'a' + j);
            if (guest_symlink(target, rootfd.fd, link) < 0) {
                warn("Cannot create symlink %s\n", full(plan, link).c_str());
                return -1;
            }
        }
    }
    return 0;
}

int mod_fmd(plan_t *plan)
{
    fd_guard rootfd(guest_root_open(plan->root));
    // An image without this directory has nothing to clean, which counts as success.
    if (rootfd.fd < 0 || !is_dir(rootfd.fd, "var/fm/fmd"))
        return 0;
    msg(1, "Cleaning /var/fm/fmd ...\n");
    if (walk(plan, rootfd.fd, "var/fm/fmd", clean_fmd) != 0) {
        warn("Clean /var/fm/fmd failed.\n");
        return -1;
    }
    return 0;
}

static const char SVC_PROFILE_DIR[] = "/var/svc/profile";
// A bare file name, so the new link resolves within its own directory.
static const char PLATFORM_PROFILE[] = "platform_vx9p.xml";

// The root element when the document is a service profile, else NULL.
static xmlNodePtr get_service_bundle_node(xmlDocPtr doc)
{
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (root == nullptr || xmlStrcmp(root->name, BAD_CAST "service_bundle") != 0)
        return nullptr;
    // xmlGetProp returns a copy that has to be freed, or NULL when the attribute is missing. The
    // node returned at the end belongs to doc and is valid until xmlFreeDoc.
    xmlChar *type = xmlGetProp(root, BAD_CAST "type");
    bool ok = type != nullptr && xmlStrcmp(type, BAD_CAST "profile") == 0;
    xmlFree(type);
    return ok ? root : nullptr;
}

// Saves doc as rel through an exclusive copy; the outcome is not needed.
static void save_profile(int rootfd, xmlDocPtr doc, const std::string &rel)
{
    std::string copy = rel + ".p2v";
    xmlChar *buf = nullptr;
    int len = 0;
    xmlDocDumpMemory(doc, &buf, &len);
    // xmlDocDumpMemory leaves the pointer NULL when it fails, and no file is created then.
    if (buf == nullptr)
        return;
    int fd = guest_open(rootfd, copy.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
        bool ok = write(fd, buf, len) == len;
        // close comes first in the expression so that it runs even after a failed write. A short
        // write counts as a failure, and the copy is then removed without touching an existing
        // file at rel.
        ok = close(fd) == 0 && ok;
        if (!ok || guest_rename(rootfd, copy.c_str(), rel.c_str()) < 0)
            (void)guest_unlink(rootfd, copy.c_str(), 0);
    }
    xmlFree(buf);
}

// Disables every instance of the old profile; the count changed.
static int disable_instances(xmlNodePtr bundle)
{
    int n = 0;
    for (xmlNodePtr s = bundle->children; s != nullptr; s = s->next) {
        // The children of a node include text and comments, so the type is tested before the name.
        // Only instances directly below a service directly below the bundle are reached.
        if (s->type != XML_ELEMENT_NODE || xmlStrcmp(s->name, BAD_CAST "service") != 0)
            continue;
        for (xmlNodePtr in = s->children; in != nullptr; in = in->next) {
            if (in->type != XML_ELEMENT_NODE || xmlStrcmp(in->name, BAD_CAST "instance") != 0)
                continue;
            // xmlSetProp replaces the attribute or adds it. An instance that was already disabled
            // is counted too.
            xmlSetProp(in, BAD_CAST "enabled", BAD_CAST "false");
            n++;
        }
    }
    return n;
}

int mod_platform_svcs(const manifest_t *mf, plan_t *plan)
{
    if (!is_release(mf, "5.10"))
        return 0;
    msg(1, "Modifying platform specific services ...\n");
    fd_guard rootfd(guest_root_open(plan->root));
    std::string dir = std::string(SVC_PROFILE_DIR) + "/";
    std::string link = dir + "platform.xml";
    std::string target;
    // The old target has to be read before the link is replaced, since it is what names the
    // profile whose services are disabled below.
    if (rootfd.fd < 0 || guest_readlink(rootfd.fd, link.c_str(), &target) < 0) {
        warn("Cannot read symlink %s", full(plan, link.c_str()).c_str());
        return -1;
    }
    // Keeps the last path component, so a relative and an absolute target give the same name; a
    // target without '/' is used whole.
    size_t slash = target.rfind('/');
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // The link already points to the wanted profile, so there is no old one to process.
    if (name == PLATFORM_PROFILE)
        return 0;
    (void)guest_unlink(rootfd.fd, link.c_str(), 0);
    if (guest_symlink(PLATFORM_PROFILE, rootfd.fd, link.c_str()) < 0) {
        warn("Cannot create %s symlink", full(plan, link.c_str()).c_str());
        return -1;
    }
    std::string old = dir + name;
    std::string old_full = full(plan, old.c_str());
    xmlDocPtr doc = nullptr;
    // A target ending in '/' leaves an empty name, which would mean the directory itself; it is
    // treated like a profile that cannot be opened.
    int fd = name.empty() ? -1 : open_guest_file(rootfd.fd, old.c_str(), O_RDONLY);
    if (fd >= 0) {
        // No network and no external DTD: the profile is read as it is.
        doc = xmlReadFd(fd, old_full.c_str(), nullptr,
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        // xmlReadFd leaves the descriptor open, so it is closed here whether parsing worked or
        // not.
        close(fd);
    }
    if (doc == nullptr) {
        // The link has been switched by now, so trouble with the old profile brings a warning and
        // the function still returns 0.
        warn("Cannot parse service profile %s\n", old_full.c_str());
    } else {
        xmlNodePtr bundle = get_service_bundle_node(doc);
        if (bundle == nullptr) {
            warn("%s is not a smf(5) service profile.\n", old_full.c_str());
        } else if (disable_instances(bundle) > 0) {
            // Replaces the text of the first comment at the top level of the document and stops
            // there; a document without one is saved with no such note.
            for (xmlNodePtr n = doc->children; n != nullptr; n = n->next) {
                if (n->type != XML_COMMENT_NODE)
                    continue;
                std::string text =
                    "\n\n    Service profile to disable obsolete platform specific services.\n\n"
                    "    Generated by tgrp2v from " +
                    name + ".\n\n";
                xmlNodeSetContent(n, BAD_CAST text.c_str());
                break;
            }
            // The edited tree goes to site.xml; the old profile's own file is left as it was.
            save_profile(rootfd.fd, doc, dir + "site.xml");
        }
        xmlFreeDoc(doc);
    }
    // Releases the library's global state, so it comes after the last use of doc.
    xmlCleanupParser();
    return 0;
}

int mod_path_to_inst(plan_t *plan)
{
    msg(1, "Modifying /etc/path_to_inst ...\n");
    fd_guard rootfd(guest_root_open(plan->root));
    const char *rel = "etc/path_to_inst";
    std::string path = std::string(plan->root) + "/" + rel;
    struct stat st;
    // Only a regular file is truncated: no link, device or fifo.
    if (rootfd.fd < 0 || guest_lstat(rootfd.fd, rel, &st) < 0 ||
        (!S_ISREG(st.st_mode) && (errno = EINVAL))) {
        warn("Cannot open %s", path.c_str());
        return -1;
    }
    int fd = open_guest_file(rootfd.fd, rel, O_WRONLY | O_TRUNC);
    if (fd < 0) {
        warn("Cannot open %s", path.c_str());
        return -1;
    }
    size_t n = strlen(PATH_TO_INST_BOOTSTRAP);
    bool ok = write(fd, PATH_TO_INST_BOOTSTRAP, n) == (ssize_t)n;
    // close stands first so that the descriptor is released even when the write failed.
    ok = close(fd) == 0 && ok;
    if (!ok) {
        warn("Write error on %s", path.c_str());
        return -1;
    }
    return 0;
}

int copy_file(plan_t *plan, const char *src, const char *target)
{
    // Used in messages only. target has to begin with '/', as no separator is added.
    std::string tpath = std::string(plan->root) + target;
    // src lies in the control domain, so it is opened directly; target is created through the
    // guest root.
    int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        warn("Cannot open %s", src);
        return -1;
    }
    fd_guard inguard(in);
    struct stat st;
    if (fstat(in, &st) < 0) {
        warn("Cannot fstat() %s", src);
        return -1;
    }
    fd_guard rootfd(guest_root_open(plan->root));
    // O_EXCL refuses a target that already exists, which also means that the removal at the end
    // can only hit a file made here. Its mode and owner are taken from src.
    int out = rootfd.fd < 0
                  ? -1
                  : guest_open(rootfd.fd, target, O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 07777);
    if (out < 0) {
        warn("Cannot create %s", tpath.c_str());
        return -1;
    }
    bool ok = true;
    if (fchown(out, st.st_uid, st.st_gid) < 0) {
        warn("Cannot fchown() %s", tpath.c_str());
        ok = false;
    }
    char buf[1024];
    while (ok) {
        ssize_t n = read(in, buf, sizeof(buf));
        if (n < 0) {
            warn("Read error on %s", src);
            ok = false;
        } else if (n == 0) {
            break;
        } else if (write(out, buf, n) != n) {
            warn("Write error on %s", tpath.c_str());
            ok = false;
        }
    }
    // out has no guard, so every path after its creation must reach this close. The close runs
    // even when ok is false; the test of ok only prevents a second message.
    if (close(out) < 0 && ok) {
        warn("Write error on %s", tpath.c_str());
        ok = false;
    }
    if (!ok) {
        (void)guest_unlink(rootfd.fd, target, 0);
        return -1;
    }
    return 0;
}

int modify_guest_image(const manifest_t *mf, plan_t *plan, int existing_root)
{
    msg(0, "Modifying guest OS image ...\n");
    // Checked before the first step, since each of them opens files relative to this root.
    if (!root_ok(plan->root)) {
        warn("Guest root is not set!\n");
        return -1;
    }
    // The first failure ends the chain, and edits already made stay. The order matters: volume
    // names must become disk slices before mod_vfstab renames disks, and mod_devices must run
    // before mod_disk_links, because it would remove new links that are not in the package
    // inventory.
    if (sanity_check(mf, plan) < 0 || mod_qorm(mf, plan, existing_root) < 0 ||
        mod_vxvm(mf, plan, existing_root) < 0 || mod_vfstab(mf, plan, existing_root) < 0 ||
        mod_interfaces(mf, plan) < 0 || mod_devices(plan) < 0 || mod_disk_links(plan) < 0 ||
        mod_fmd(plan) < 0 || mod_platform_svcs(mf, plan) < 0 || mod_path_to_inst(plan) < 0 ||
        copy_file(plan, FINISH_SCRIPT_SRC, FINISH_SCRIPT_DST) < 0)
        return -1;
    return 0;
}
