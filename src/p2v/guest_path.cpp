// Component-wise lookups beneath a guest root.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "guest_path.h"

// Splits rel into its components; "." and empty ones are dropped, ".."
// makes the whole path invalid.
static int split_path(const char *rel, std::vector<std::string> *parts)
{
    // Each pass skips slashes and then takes the text up to the next one, so "/etc//./hosts"
    // yields "etc" and "hosts".
    const char *p = rel;
    while (*p != '\0') {
        while (*p == '/')
            p++;
        const char *e = p;
        while (*e != '\0' && *e != '/')
            e++;
        std::string c(p, e - p);
        // The comparison covers the whole component, so a name such as "..data" stays legal. On
        // this error parts may already hold earlier components.
        if (c == "..") {
            errno = EXDEV;
            return -1;
        }
        // A trailing slash produces an empty last component, which is dropped here. "/" therefore
        // yields an empty list, a case every caller has to handle.
        if (!c.empty() && c != ".")
            parts->push_back(c);
        p = e;
    }
    return 0;
}

int guest_root_open(const char *path)
{
    return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Closes fd without disturbing errno, so a failed call's errno survives
// the cleanup; returns rc.
static int close_keeping_errno(int fd, int rc)
{
    int saved = errno;
    close(fd);
    errno = saved;
    return rc;
}

// Walks the first n components of parts from rootfd; a new descriptor.
static int walk_dirs(int rootfd, const std::vector<std::string> &parts, size_t n)
{
    // Works on a duplicate so that the loop can close cur at every step and leave the caller's
    // rootfd open. With n = 0 the duplicate itself is the result.
    int cur = fcntl(rootfd, F_DUPFD_CLOEXEC, 0);
    if (cur < 0)
        return -1;
    for (size_t i = 0; i < n; i++) {
        int next = openat(cur, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close() may overwrite errno, so the value from openat() is saved first. The parent is
        // closed on success and failure alike, which keeps the walk from leaking descriptors.
        int saved = errno;
        close(cur);
        if (next < 0) {
            errno = saved;
            return -1;
        }
        cur = next;
    }
    return cur;
}

int guest_open_parent(int rootfd, const char *rel, std::string *last)
{
    std::vector<std::string> parts;
    if (split_path(rel, &parts) < 0)
        return -1;
    if (parts.empty()) {
        errno = EINVAL;
        return -1;
    }
    *last = parts.back();
    // For "etc/inet/hosts" this opens "etc/inet"; for plain "hosts" it returns a duplicate of the
    // root. *last is already set even if this walk fails.
    return walk_dirs(rootfd, parts, parts.size() - 1);
}

int guest_open(int rootfd, const char *rel, int flags, mode_t mode)
{
    std::vector<std::string> parts;
    if (split_path(rel, &parts) < 0)
        return -1;
    // flags and mode play no part here: the result is a duplicate of rootfd and shares its file
    // offset.
    if (parts.empty())
        return walk_dirs(rootfd, parts, 0);
    int dir = walk_dirs(rootfd, parts, parts.size() - 1);
    if (dir < 0)
        return -1;
    // walk_dirs stops before the last component, so O_NOFOLLOW has to be added again for it.
    int fd = openat(dir, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    return close_keeping_errno(dir, fd);
}

int guest_lstat(int rootfd, const char *rel, struct stat *st)
{
    std::vector<std::string> parts;
    if (split_path(rel, &parts) < 0)
        return -1;
    // The root has no parent to look it up from, so its own descriptor is examined.
    if (parts.empty())
        return fstat(rootfd, st);
    int dir = walk_dirs(rootfd, parts, parts.size() - 1);
    if (dir < 0)
        return -1;
    int rc = fstatat(dir, parts.back().c_str(), st, AT_SYMLINK_NOFOLLOW);
    return close_keeping_errno(dir, rc);
}

int guest_unlink(int rootfd, const char *rel, int isdir)
{
    std::string last;
    int dir = guest_open_parent(rootfd, rel, &last);
    if (dir < 0)
        return -1;
    int rc = unlinkat(dir, last.c_str(), isdir ? AT_REMOVEDIR : 0);
    return close_keeping_errno(dir, rc);
}

int guest_rename(int rootfd, const char *from, const char *to)
{
    std::string lf, lt;
    int df = guest_open_parent(rootfd, from, &lf);
    if (df < 0)
        return -1;
    // Both parents stay open until renameat() has run, so a failure here must release the first
    // one.
    int dt = guest_open_parent(rootfd, to, &lt);
    if (dt < 0)
        return close_keeping_errno(df, -1);
    int rc = renameat(df, lf.c_str(), dt, lt.c_str());
    close_keeping_errno(df, rc);
    return close_keeping_errno(dt, rc);
}

int guest_mkdir(int rootfd, const char *rel, mode_t mode)
{
    std::string last;
    int dir = guest_open_parent(rootfd, rel, &last);
    if (dir < 0)
        return -1;
    int rc = mkdirat(dir, last.c_str(), mode);
    return close_keeping_errno(dir, rc);
}

int guest_symlink(const char *target, int rootfd, const char *rel)
{
    std::string last;
    int dir = guest_open_parent(rootfd, rel, &last);
    if (dir < 0)
        return -1;
    // target is stored as given and is not checked; what it points to matters only when something
    // later follows the link.
    int rc = symlinkat(target, dir, last.c_str());
    return close_keeping_errno(dir, rc);
}

int guest_readlink(int rootfd, const char *rel, std::string *text)
{
    std::string last;
    int dir = guest_open_parent(rootfd, rel, &last);
    if (dir < 0)
        return -1;
    char buf[PATH_MAX];
    ssize_t n = readlinkat(dir, last.c_str(), buf, sizeof(buf));
    // The descriptor is finished with on both outcomes, and errno from readlinkat() survives for
    // the check below.
    close_keeping_errno(dir, 0);
    if (n < 0)
        return -1;
    // readlinkat() cuts long text silently and adds no terminator. A completely filled buffer may
    // therefore be a cut one and is refused, and the copy below goes by length.
    if ((size_t)n >= sizeof(buf)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    text->assign(buf, n);
    return 0;
}

// Judges the text alone and touches no file. Unlike split_path it also refuses ".", instead of
// dropping it.
int guest_mntpt_ok(const char *path)
{
    if (path == nullptr || path[0] != '/')
        return 0;
    const char *p = path;
    while (*p != '\0') {
        while (*p == '/')
            p++;
        const char *e = p;
        while (*e != '\0' && *e != '/')
            e++;
        size_t n = e - p;
        // "/export/./home" and "/.." fail here, while "/.snap" passes because its length is not 1
        // or 2.
        if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.'))
            return 0;
        p = e;
    }
    return 1;
}
