// Access to files inside a guest image that never leaves it: every path is
// resolved one component at a time from an open directory of the guest
// root, a symbolic link in any component is refused (errno ELOOP) and so
// is a ".." component (errno EXDEV). A leading '/' and empty or "."
// components are ignored. The restored image comes from the physical
// machine and may hold links to anywhere, so the tool's edits go through
// these calls only. Every descriptor returned is close-on-exec and owned
// by the caller.
#ifndef P2V_GUEST_PATH_H
#define P2V_GUEST_PATH_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// Opens the directory at path (absolute, on the control domain) as the
// start of later lookups; -1 with errno on failure.
int guest_root_open(const char *path);

// Opens the directory holding the last component of rel and stores that
// component in *last. -1 with errno; EINVAL when rel has no last
// component (it is empty or names the root).
int guest_open_parent(int rootfd, const char *rel, std::string *last);

// openat() of rel with flags (O_NOFOLLOW is added) and mode. An empty rel
// or "/" opens the root itself (flags must then suit a directory).
int guest_open(int rootfd, const char *rel, int flags, mode_t mode);

// fstatat() of rel without following a final symbolic link.
int guest_lstat(int rootfd, const char *rel, struct stat *st);

// unlinkat() of rel, with AT_REMOVEDIR when dir is set.
int guest_unlink(int rootfd, const char *rel, int dir);

// renameat() of from to to, both inside the guest.
int guest_rename(int rootfd, const char *from, const char *to);

// mkdirat() of rel with mode.
int guest_mkdir(int rootfd, const char *rel, mode_t mode);

// symlinkat(): makes rel a symbolic link whose text is target.
int guest_symlink(const char *target, int rootfd, const char *rel);

// readlinkat() of rel into *text; 0 or -1.
int guest_readlink(int rootfd, const char *rel, std::string *text);

// 1 when path is an absolute mount point that stays inside the guest (no
// "." or ".." component), else 0. "/" is accepted.
int guest_mntpt_ok(const char *path);

#endif
