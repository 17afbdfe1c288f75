// The guest's UFS file systems on the control domain: minimum sizes, file
// system creation, mounting under the guest root, filling them from the
// collected archives, unmounting, and the mount-table reader of the
// existing-root and cleanup modes. Single-threaded.
#ifndef P2V_FILESYS_H
#define P2V_FILESYS_H

#include "manifest.h"
#include "plan.h"

#define NEWFS_PATH      "/usr/sbin/newfs"
#define UFSRESTORE_PATH "/usr/sbin/ufsrestore"
#define ZCAT_PATH       "/usr/bin/zcat"
#define PAX_PATH        "/usr/bin/pax"
#define CPIO_PATH       "/usr/bin/cpio"
#define FLASH_COOKIE    "FlAsH-aRcHiVe"
// Guest root of a normal run, with the domain name.
#define GUEST_ROOT_FMT "/var/run/tgrp2v/%s"
// Longest flash archive line read, newline excluded.
#define FLASH_LINE_MAX 255

// Sets plan->root to the normal-mode guest root of plan->domain.
void set_root(plan_t *plan);

// Appends {mntpt, mb * 2048 blocks} to the end of plan->resize_list.
void resize(plan_t *plan, const char *mntpt, long mb);

// Raises "/", "/usr" and "/var" to the minimum sizes a guest needs, as
// resize requests, with a NOTICE for each.
void adjust_filesystem_sizes(const manifest_t *mf, plan_t *plan);

// newfs on the raw device of every planned file system; 0, or -1 at the
// first failure.
int create_filesystems(plan_t *plan);

// Runs "newfs <rawdev>" with devnull on its standard streams; 0 when it
// exits 0, else -1.
int newfs(const char *rawdev);

// Makes the mount points, mounts every file system under plan->root and
// fills them by the archive method ("ufsdump", "flash", "flar", "none").
// Mount points must be absolute and stay inside the guest root. 0 or -1.
int populate_filesystems(plan_t *plan, const char *method, const char *datadir,
                         const char *nodename);

// The extractors of populate_filesystems; 0 or -1 after a warning.
int extract_ufsdump(plan_t *plan, const char *datadir);
int extract_flar(plan_t *plan, const char *datadir, const char *nodename);
int extract_none(plan_t *plan);

// Reads the flash identification section from fp up to its end line and
// sets *archiver and *compression (heap copies, or left NULL when the
// section has no such key). 0, or -1 for a bad line or an early end.
int flash_id_section(FILE *fp, char **archiver, char **compression);

// Extracts the archive data on descriptor fd (positioned at the archive
// section) into the current directory through pax or cpio, with zcat
// before it for "compress". 0 when every child exited 0, else -1.
int exec_archiver(int fd, const char *archiver, const char *compression);

// Unmounts the file systems from the last to the first; 0, or -1 at the
// first failure.
int unmount_filesystems(plan_t *plan);

// Fills plan->filesystems with the UFS mounts at or below plan->root
// (every UFS mount when the root is empty), sorted by mount point; with
// relative, the mount points are made relative to the root. The number
// found (0 leaves the plan unchanged), or -1.
int get_mounted_filesystems(plan_t *plan, int relative);

#endif
