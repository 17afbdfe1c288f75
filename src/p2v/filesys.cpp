// Guest file systems: sizing, newfs, mounting, archive extraction and the
// mount table.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "p2vdev.h"

#include "filesys.h"
#include "guest_path.h"
#include "util.h"

// Has to run before the file systems are mounted, filled or unmounted, as their directories are
// all formed from plan->root.
void set_root(plan_t *plan)
{
    plan->root = Asprintf(GUEST_ROOT_FMT, plan->domain);
}

void resize(plan_t *plan, const char *mntpt, long mb)
{
    resize_t *r = (resize_t *)Malloc(sizeof(*r));
    r->name = Strdup(mntpt);
    // A megabyte is 2048 blocks of 512 bytes, so 10240 MB become 20971520 blocks. The count is 32
    // bits wide and signed, so mb must not exceed 1048575.
    r->blocks = (int32_t)(mb * 2048);
    r->next = nullptr;
    // Appending keeps the requests in call order. resize_partitions goes through them in that
    // order, so of two accepted requests for one mount point the later one decides.
    resize_t **tail = &plan->resize_list;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = r;
}

// Rounds down to whole megabytes. The result 0 is what the caller reads as no such file system.
static long ufs_mb(const manifest_t *mf, const char *mntpt)
{
    for (int i = 0; i < mf->nufs; i++)
        if (mf->ufs[i].mntpt != nullptr && strcmp(mf->ufs[i].mntpt, mntpt) == 0)
            return mf->ufs[i].size / 2048;
    return 0;
}

// Picks minimums by which of /usr and /var are separate, then queues a request for each file
// system below its own. The requests take effect when resize_partitions runs.
void adjust_filesystem_sizes(const manifest_t *mf, plan_t *plan)
{
    static const char *const names[3] = {"/", "/usr", "/var"};
    long have[3];
    for (int i = 0; i < 3; i++)
        have[i] = ufs_mb(mf, names[i]);
    bool usr = have[1] != 0, var = have[2] != 0;
    // Minimums in MB; 0 where none applies.
    long min[3];
    // The minimums add up to 10240 MB in each of the four cases. What a separate /usr or /var
    // takes over is taken off the root: with /var alone, 7168 and 3072.
    if (!usr && !var) {
        min[0] = 10240, min[1] = 0, min[2] = 0;
    } else if (usr && !var) {
        min[0] = 5120, min[1] = 5120, min[2] = 0;
    } else if (!usr && var) {
        min[0] = 7168, min[1] = 0, min[2] = 3072;
    } else {
        min[0] = 2048, min[1] = 5120, min[2] = 3072;
    }
    for (int i = 0; i < 3; i++) {
        // With a separate /usr, a root of 4096 MB is raised to 5120 while a /usr of 6000 MB is
        // left alone. Nothing is ever made smaller here.
        if (min[i] == 0 || have[i] >= min[i])
            continue;
        warn("NOTICE: the size of the %s file system will be increased to %ld MB\n", names[i],
             min[i]);
        resize(plan, names[i], min[i]);
    }
}

int newfs(const char *rawdev)
{
    char *argv[] = {const_cast<char *>("newfs"), const_cast<char *>(rawdev), nullptr};
    pid_t pid = fork();
    if (pid < 0) {
        warn("Cannot fork for %s", NEWFS_PATH);
        return -1;
    }
    if (pid == 0) {
        // All three standard streams go to devnull, so newfs has no terminal to ask on and prints
        // nothing. Its exit status is all that reports a failure.
        if (dup2(devnull, 0) < 0 || dup2(devnull, 1) < 0 || dup2(devnull, 2) < 0)
            _exit(1);
        exec_child(NEWFS_PATH, argv);
    }
    return wait_child(pid);
}

// Needs ctl_special from setup_fs_translations; a file system without it ends the run with -1. It
// also stops at the first newfs that fails, leaving the remaining slices without a file system.
int create_filesystems(plan_t *plan)
{
    msg(0, "Creating file systems ...\n");
    for (int i = 0; i < plan->nfilesystems; i++) {
        const char *s = plan->filesystems[i].ctl_special;
        // The first 'c' starts the disk name, so "/dev/dsk/c0d1s3" becomes the raw device
        // "/dev/rdsk/c0d1s3".
        const char *c = s != nullptr ? strchr(s, 'c') : nullptr;
        if (c == nullptr)
            return -1;
        char *raw = Asprintf("/dev/rdsk/%s", c);
        msg(1, "Creating UFS file system on %s ...\n", raw);
        int rc = newfs(raw);
        free(raw);
        if (rc < 0)
            return -1;
    }
    return 0;
}

// The control-domain directory of file system i: the root itself for "/"
// (or, when the caller asks for it, for the first file system), else the root
// followed by the mount point.
static char *fs_dir(const plan_t *plan, const fs_t *fs, bool is_root)
{
    if (is_root)
        return Strdup(plan->root);
    // The mount point brings its own leading '/', so "/var" is appended as it is. The caller frees
    // the result.
    return Asprintf("%s%s", plan->root, fs->mntpt);
}

// Opens the directory of a file system beneath the guest root, refusing
// any symbolic link on the way; -1 with errno.
static int open_fs_dir(const plan_t *plan, const fs_t *fs, bool is_root)
{
    int rootfd = guest_root_open(plan->root);
    // For the root the descriptor just opened is the answer, and a failed open is passed on with
    // its errno untouched.
    if (rootfd < 0 || is_root)
        return rootfd;
    int fd = guest_open(rootfd, fs->mntpt, O_RDONLY | O_DIRECTORY, 0);
    // close may change errno, and the callers' messages should reflect the failed open.
    int saved = errno;
    close(rootfd);
    errno = saved;
    return fd;
}

// Checks all mount points, then mounts the file systems in plan order, and only then extracts, so
// that each file lands on its own file system. The root has to come before the others, and /usr
// before /usr/local, or a later mount would hide the directories made beneath it. On failure, what
// was mounted so far stays mounted.
int populate_filesystems(plan_t *plan, const char *method, const char *datadir,
                         const char *nodename)
{
    msg(0, "Populating file systems ...\n");
    // A manifest mount point is joined to the guest root; one that is not
    // absolute or climbs with ".." would put a mount outside it.
    for (int i = 0; i < plan->nfilesystems; i++) {
        if (!guest_mntpt_ok(plan->filesystems[i].mntpt)) {
            warn("Invalid mount point '%s'.\n",
                 plan->filesystems[i].mntpt ? plan->filesystems[i].mntpt : "");
            return -1;
        }
    }
    for (int i = 0; i < plan->nfilesystems; i++) {
        fs_t *fs = &plan->filesystems[i];
        bool is_root = strcmp(fs->mntpt, "/") == 0;
        char *dir = fs_dir(plan, fs, is_root);
        if (make_dir(dir) < 0) {
            warn("Cannot create mountpoint %s.\n", dir);
            free(dir);
            return -1;
        }
        // Opened just to learn that the directory can be reached without a symbolic link; the
        // mount below works by path, so the descriptor is closed again.
        int dfd = open_fs_dir(plan, fs, is_root);
        if (dfd < 0) {
            warn("Cannot create mountpoint %s.\n", dir);
            free(dir);
            return -1;
        }
        close(dfd);
        int nologging = 0;
        // A file back-end that itself lies on UFS is mounted without logging. This is decided for
        // each file system, and the ufsdump method is refused in that case.
        if (plan->backend_type == BACKEND_FILE && is_backend_on_ufs(plan, fs->mntpt)) {
            if (strcmp(method, "ufsdump") == 0) {
                warn("The 'ufsdump' archive method is not supported on UFS file-based vdisks.\n");
                free(dir);
                return -1;
            }
            nologging = 1;
        }
        msg(2, "Mounting %s ...\n", dir);
        if (mount_fs(dir, fs->ctl_special, nologging) < 0) {
            warn("Cannot mount %s on %s.\n", fs->ctl_special, dir);
            free(dir);
            return -1;
        }
        free(dir);
    }
    // The method name is compared only after mounting, so an unsupported one returns -1 with the
    // file systems mounted.
    if (strcmp(method, "ufsdump") == 0)
        return extract_ufsdump(plan, datadir);
    if (strcmp(method, "flash") == 0 || strcmp(method, "flar") == 0)
        return extract_flar(plan, datadir, nodename);
    if (strcmp(method, "none") == 0)
        return extract_none(plan);
    warn("Unsupported archive method '%s'.\n", method);
    return -1;
}

// ufsrestore writes into the current directory, so the process moves into each file system in turn
// and back again. Since the dump is opened after that move, a relative datadir would be looked up
// inside the guest.
int extract_ufsdump(plan_t *plan, const char *datadir)
{
    for (int i = 0; i < plan->nfilesystems; i++) {
        fs_t *fs = &plan->filesystems[i];
        // Index 0 is taken as the root whatever its mount point says, so the plan must list "/"
        // first. unmount_filesystems relies on the same order.
        bool is_root = i == 0;
        char *dir = fs_dir(plan, fs, is_root);
        // A descriptor finds the way back even if the directory's path changes, and O_CLOEXEC
        // keeps it out of ufsrestore.
        int cwd = open(".", O_RDONLY | O_CLOEXEC);
        if (cwd < 0) {
            warn("Cannot get current directory");
            free(dir);
            return -1;
        }
        int dfd = open_fs_dir(plan, fs, is_root);
        if (dfd < 0 || fchdir(dfd) < 0) {
            warn("Cannot change directory to %s", dir);
            if (dfd >= 0)
                close(dfd);
            close(cwd);
            free(dir);
            return -1;
        }
        close(dfd);
        // Dumps are numbered by position in the plan: the first file system is read from
        // "ufsdump.0", the next from "ufsdump.1".
        char *dump = Asprintf("%s/ufsdump.%d", datadir, i);
        msg(1, "Restoring %s to %s ...\n", dump, dir);
        // With "r", ufsrestore leaves a file restoresymtable in the current directory. It is
        // deleted further down, while the process is still in there.
        int rc = exec_cmd(1, UFSRESTORE_PATH, "ufsrestore", "rf", dump, (char *)nullptr);
        if (rc < 0)
            warn("Restore of archive %s failed.\n", dump);
        free(dump);
        free(dir);
        if (rc < 0) {
            // Leave the mounted file system before returning.
            (void)fchdir(cwd);
            close(cwd);
            return -1;
        }
        (void)unlink("restoresymtable");
        // A process that stays inside keeps the file system busy, and unmounting it would fail.
        if (fchdir(cwd) < 0) {
            warn("Cannot return to previous directory");
            close(cwd);
            return -1;
        }
        close(cwd);
    }
    return 0;
}

// Reads one line of at most FLASH_LINE_MAX characters (and its newline);
// false at the end of the file.
static bool read_line(FILE *fp, char *buf, size_t size)
{
    return fgets(buf, (int)size, fp) != nullptr;
}

// Reads key=value lines until the section ends and picks out two keys, passing over the rest. A
// key that does not occur leaves its output as it was. The caller frees both strings, after a
// failure too.
int flash_id_section(FILE *fp, char **archiver, char **compression)
{
    // Two bytes more than the longest line, for the newline and the terminator.
    char line[FLASH_LINE_MAX + 2];
    while (read_line(fp, line, sizeof(line))) {
        // Tested before the split below, which writes a terminator over the '=' and would make
        // this comparison fail.
        if (strcmp(line, "section_end=identification\n") == 0)
            return 0;
        char *eq = strchr(line, '=');
        // Refuses a line without '=', with nothing before it, or with nothing after it.
        if (eq == nullptr || eq == line || strcmp(eq, "=\n") == 0 || eq[1] == '\0') {
            warn("Bad Flash identification section.\n");
            return -1;
        }
        *eq = '\0';
        char *value = eq + 1;
        value[strcspn(value, "\n")] = '\0';
        // A new section inside this one means that its end line is missing.
        if (strcmp(line, "section_begin") == 0) {
            warn("Bad Flash identification section.\n");
            return -1;
        }
        if (strcmp(line, "files_archived_method") == 0) {
            // When a key is repeated the last value counts, and the earlier copy is released.
            free(*archiver);
            *archiver = Strdup(value);
        } else if (strcmp(line, "files_compressed_method") == 0) {
            free(*compression);
            *compression = Strdup(value);
        }
    }
    // The file ended before the section did.
    return -1;
}

// Runs the archiver on fd, with zcat in between when the data is compressed: fd to zcat, zcat
// through the pipe to the archiver. The files land in the current directory, which the caller has
// to set, and fd must stand at the first byte of the archive.
int exec_archiver(int fd, const char *archiver, const char *compression)
{
    int pfd[2];
    if (pipe(pfd) < 0) {
        warn("Cannot create archiver pipe.\n");
        return -1;
    }
    // A missing method counts as uncompressed, like "none". "compress" is the one compression
    // accepted.
    bool decompress = compression != nullptr && strcmp(compression, "none") != 0;
    if (decompress && strcmp(compression, "compress") != 0) {
        warn("Unknown compression type '%s'.\n", compression);
        close(pfd[0]);
        close(pfd[1]);
        return -1;
    }
    // Stays -1 when no zcat is started, which the wait further down takes as nothing to wait for.
    pid_t zpid = -1;
    if (decompress) {
        char *zargv[] = {const_cast<char *>("zcat"), nullptr};
        zpid = fork();
        if (zpid < 0) {
            warn("Cannot fork for %s", ZCAT_PATH);
            close(pfd[0]);
            close(pfd[1]);
            return -1;
        }
        if (zpid == 0) {
            if (dup2(fd, 0) < 0 || dup2(pfd[1], 1) < 0)
                _exit(1);
            exec_child(ZCAT_PATH, zargv);
        }
    }
    // Without a method the archive is read with cpio; a method other than "cpio" goes to pax.
    bool pax = archiver != nullptr && strcmp(archiver, "cpio") != 0;
    const char *path = pax ? PAX_PATH : CPIO_PATH;
    char *pax_argv[] = {const_cast<char *>("pax"), const_cast<char *>("-r"),
                        const_cast<char *>("-p"), const_cast<char *>("e"), nullptr};
    char *cpio_argv[] = {const_cast<char *>("cpio"), const_cast<char *>("-icdum"), nullptr};
    pid_t apid = fork();
    // There is no return here, because a zcat already started still has to lose the pipe and be
    // waited for.
    if (apid < 0) {
        warn("Cannot fork for %s", path);
    } else if (apid == 0) {
        if (dup2(decompress ? pfd[0] : fd, 0) < 0)
            _exit(1);
        exec_child(path, pax ? pax_argv : cpio_argv);
    }
    // Both copies must go before the waits. While the parent holds the write end, the archiver
    // cannot see the end of the data; while it holds the read end, a zcat whose archiver has died
    // could block on the full pipe.
    close(pfd[0]);
    close(pfd[1]);
    int arc = apid < 0 ? -1 : wait_child(apid);
    int zrc = zpid < 0 ? 0 : wait_child(zpid);
    // A zcat that fails part-way ends the stream early, which the archiver may take for a normal
    // end, so its failure overrides the archiver's result.
    if (zrc != 0)
        return -1;
    return arc;
}

// Reads the text header with stdio, then hands the same open file to the archiver for the binary
// part. The archive is opened before the change of directory, so a relative datadir works here.
int extract_flar(plan_t *plan, const char *datadir, const char *nodename)
{
    char *archive = Asprintf("%s/%s.flar", datadir, nodename);
    msg(1, "Extracting Flash archive %s to %s ...\n", archive, plan->root);
    FILE *fp = fopen(archive, "re");
    if (fp == nullptr) {
        warn("Cannot open Flash archive %s", archive);
        free(archive);
        return -1;
    }
    free(archive);
    // Both stay null when the archive has no identification section, and exec_archiver then reads
    // it as uncompressed cpio. They are set before the first goto, since the code at out frees
    // them.
    char *archiver = nullptr, *compression = nullptr;
    int rc = -1;
    char line[FLASH_LINE_MAX + 2];
    bool found = false;
    if (!read_line(fp, line, sizeof(line)) || strstr(line, FLASH_COOKIE) == nullptr) {
        warn("Not a valid Flash archive.\n");
        goto out;
    }
    // Lines of other sections are passed over. The archive's data starts right after its
    // section_begin line, so reading must stop exactly there.
    while (read_line(fp, line, sizeof(line))) {
        if (strcmp(line, "section_begin=archive\n") == 0) {
            found = true;
            break;
        }
        if (strcmp(line, "section_begin=identification\n") == 0 &&
            flash_id_section(fp, &archiver, &compression) < 0)
            goto out;
    }
    if (!found) {
        warn("Not a valid Flash archive.\n");
        goto out;
    }
    {
        // stdio reads ahead, so the descriptor is usually past the data's start. If the header
        // ends at byte 600 and 4096 were buffered, the descriptor stands at 4096 and has to go
        // back to 600, or the archiver would miss the beginning. The braces are needed because a
        // goto may not jump into the scope of an initialised variable.
        off_t off = ftello(fp);
        if (off < 0 || lseek(fileno(fp), off, SEEK_SET) < 0) {
            warn("Cannot position Flash archive");
            goto out;
        }
        int cwd = open(".", O_RDONLY | O_CLOEXEC);
        if (cwd < 0) {
            warn("Cannot get current directory");
            goto out;
        }
        // Both archivers extract into the current directory.
        if (chdir(plan->root) < 0) {
            warn("Cannot cd to %s", plan->root);
            close(cwd);
            goto out;
        }
        int arc = exec_archiver(fileno(fp), archiver, compression);
        // rc is still -1 here, so failing to get back counts as an error even after a good
        // extraction.
        if (fchdir(cwd) < 0) {
            warn("Cannot return to previous directory");
            close(cwd);
            goto out;
        }
        close(cwd);
        rc = arc;
    }
out:
    fclose(fp);
    free(archiver);
    free(compression);
    return rc;
}

// Leaves the restore to the user and waits for a line on standard input.
int extract_none(plan_t *plan)
{
    printf("Guest file systems have been mounted at %s.\n"
           "Please start your restore and press <ENTER> when finished.\n",
           plan->root);
    // The prompt has no guarantee of being shown before the wait unless it is flushed.
    fflush(stdout);
    int c;
    // Reads to the end of the line, so extra characters typed before ENTER do not answer a later
    // question. c is an int so that EOF differs from every character.
    while ((c = getchar()) != EOF && c != '\n')
        ;
    if (c == EOF) {
        // Nobody confirmed the restore; the image must not be edited as
        // if it had been made.
        warn("Standard input ended before the restore was confirmed.\n");
        return -1;
    }
    return 0;
}

int unmount_filesystems(plan_t *plan)
{
    msg(0, "Unmounting file systems ...\n");
    // Goes backwards because a file system cannot be unmounted while another is mounted beneath
    // it: /usr/local goes before /usr, and the root last.
    for (int i = plan->nfilesystems - 1; i >= 0; i--) {
        char *dir = fs_dir(plan, &plan->filesystems[i], i == 0);
        msg(1, "Unmounting %s ...\n", dir);
        if (umount(dir) < 0) {
            warn("Cannot unmount %s", dir);
            free(dir);
            return -1;
        }
        free(dir);
    }
    return 0;
}

// Collects the mounted UFS file systems at or below plan->root, sorts them and stores them in the
// plan. Returns their number; with 0 the plan is left unchanged.
int get_mounted_filesystems(plan_t *plan, int relative)
{
    FILE *fp = fopen(MNTTAB, "re");
    if (fp == nullptr) {
        warn("Cannot open /etc/mnttab.\n");
        return -1;
    }
    // With an empty root, n is 0 and each absolute mount point passes the test below, so all
    // mounted UFS file systems are taken.
    const char *root = plan->root != nullptr ? plan->root : "";
    size_t n = strlen(root);
    // Just the type is set; null fields match anything.
    struct mnttab ref = {nullptr, nullptr, const_cast<char *>("ufs"), nullptr, nullptr};
    struct mnttab m;
    std::vector<fs_t> found;
    int rc;
    while ((rc = getmntany(fp, &m, &ref)) != -1) {
        // A positive result reports a malformed mnttab line, which is skipped; -1 ends the loop.
        if (rc != 0)
            continue;
        const char *mp = m.mnt_mountp;
        bool at_root = strcmp(mp, root) == 0;
        // The '/' after the prefix keeps root "/a/g1" from taking in "/a/g10". With relative set,
        // "/a/g1/var" is stored as "/var".
        if (!at_root && !(strncmp(mp, root, n) == 0 && mp[n] == '/'))
            continue;
        fs_t fs;
        // Zeroing leaves special null, and setup_fs_translations recognises existing-root mode by
        // that.
        memset(&fs, 0, sizeof(fs));
        if (relative)
            fs.mntpt = Strdup(at_root ? "/" : mp + n);
        else
            fs.mntpt = Strdup(mp);
        // getmntany reuses its buffer on the next call, so the strings must be copied.
        fs.ctl_special = Strdup(m.mnt_special);
        found.push_back(fs);
    }
    fclose(fp);
    if (found.empty())
        return 0;
    // Byte order puts a parent before what lies beneath it: "/", "/usr", "/usr/local". Unmounting
    // in reverse and treating index 0 as the root depend on this.
    std::stable_sort(found.begin(), found.end(),
                     [](const fs_t &a, const fs_t &b) { return strcmp(a.mntpt, b.mntpt) < 0; });
    plan->filesystems = (fs_t *)Malloc(found.size() * sizeof(fs_t));
    for (size_t i = 0; i < found.size(); i++) {
        // Copies the pointers too, so the strings now belong to the plan and must not be freed
        // with the vector.
        plan->filesystems[i] = found[i];
        plan->filesystems[i].id = (int32_t)i;
    }
    plan->nfilesystems = (int32_t)found.size();
    return plan->nfilesystems;
}
