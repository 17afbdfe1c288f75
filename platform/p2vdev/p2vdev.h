#ifndef PLATFORM_P2VDEV_H
#define PLATFORM_P2VDEV_H
/*
 * Device and mount-table interfaces of the control domain that Linux
 * lacks, for the preparation tool:
 *  - modctl(MODGETNAME, ...): the driver name bound to a major number;
 *  - dk_ioctl(fd, DKIOCINFO / DKIOCGGEOM, ...): a disk's controller
 *    information and geometry, as the disk ioctls give them;
 *  - statvfs_fstype(): the type name of the file system holding a path;
 *  - getmntent() over the platform's mount table, one mount a line of
 *    five tab-separated fields: special, mount point, type, options, time.
 *
 * The driver names and the disk answers come from a table file named by
 * the environment variable TARN_P2VDEV_TABLE, one answer a line:
 *     driver <major> <name>
 *     dkinfo <path> <partition>
 *     geom <path> <ncyl> <nhead> <nsect>
 * where <path> is the file the descriptor has open (after symbolic links),
 * so an answer is only given for the file it was written for. Without the
 * table nothing answers. When TARN_P2VDEV_LOG names a file, every question
 * is appended to it ("modctl MODGETNAME <major>", "ioctl DKIOCINFO <path>",
 * "statvfs <path>"), so a caller can be shown to have asked about the right
 * file. The file-system type comes from the mount table MNTTAB (the
 * environment variable TARN_MNTTAB overrides its path).
 *
 * Single-threaded callers; no state is kept between calls.
 */
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* modctl requests. */
#define MODGETNAME 12

typedef uint32_t major_t;

/* modctl(MODGETNAME, char *name, size_t size, major_t *major): copies the
 * driver name of *major (terminated) into name and returns 0; -1 with
 * errno EINVAL for an unknown major, a NULL argument or another request,
 * ENAMETOOLONG when name is too small. */
int modctl(int request, ...);

/* Disk ioctl requests. */
#define DKIOCINFO  0x0403
#define DKIOCGGEOM 0x0401

/* Controller information of a disk device. */
struct dk_cinfo {
	char dki_cname[16];      /* controller name */
	uint16_t dki_ctype;
	uint16_t dki_cnum;
	char dki_dname[16];      /* drive name */
	uint16_t dki_unit;
	uint16_t dki_partition;  /* partition (slice) the device opens */
};

/* Geometry of a disk device. */
struct dk_geom {
	uint16_t dkg_ncyl;       /* data cylinders */
	uint16_t dkg_acyl;       /* alternate cylinders */
	uint16_t dkg_nhead;      /* heads */
	uint16_t dkg_nsect;      /* sectors per track */
};

/* Answers request for the open descriptor fd into arg and returns 0;
 * -1 with errno EBADF for a closed descriptor, ENOTTY when the table has
 * no answer of that kind for the file, EINVAL for another request or a
 * NULL arg. */
int dk_ioctl(int fd, int request, void *arg);

/* The real statvfs of path must succeed (its errno is kept otherwise);
 * then the type of the mount-table entry whose mount point is the longest
 * one holding path is copied into type (terminated) and 0 returned. No
 * entry holds it: -1 with errno ENOENT; type too small: ENAMETOOLONG. */
int statvfs_fstype(const char *path, char *type, size_t size);

#define MNTTAB "/etc/mnttab"

/* One mount-table entry; the strings point into a buffer of the reader
 * and stay valid until the next getmntent on any stream. */
struct mnttab {
	char *mnt_special;
	char *mnt_mountp;
	char *mnt_fstype;
	char *mnt_mntopts;
	char *mnt_time;
};

/* getmntent results besides 0 (an entry) and -1 (end of the table). */
#define MNT_TOOLONG 1    /* a line longer than MNT_LINE_MAX */
#define MNT_TOOMANY 2    /* more than five fields */
#define MNT_TOOFEW  3    /* fewer than five fields */
#define MNT_LINE_MAX 1024

/* Reads the next entry of fp into *mp. The library's getmntent of
 * <mntent.h> has another form, so this one links under its own name. */
#define getmntent p2vdev_getmntent
int getmntent(FILE *fp, struct mnttab *mp);

/* getmntany: the next entry whose fields equal every non-NULL field of
 * *ref; the same results as getmntent. */
#define getmntany p2vdev_getmntany
int getmntany(FILE *fp, struct mnttab *mp, const struct mnttab *ref);

#ifdef __cplusplus
}
#endif
#endif
