// Table-driven answers for the device, disk and mount-table interfaces
// the preparation tool uses (see p2vdev.h).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "p2vdev.h"

// Does nothing when no log is named or it cannot be opened, so logging never changes the answer a
// caller gets.
static void log_question(const std::string &what)
{
	const char *log = getenv("TARN_P2VDEV_LOG");
	if (log == nullptr || *log == '\0')
		return;
	int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
	if (fd < 0)
		return;
	// Built whole so that one appending write carries both the question and its newline.
	std::string line = what + "\n";
	(void)!write(fd, line.data(), line.size());
	close(fd);
}

// The fields of the first table line of this kind whose key equals key.
static bool table_lookup(const char *kind, const std::string &key, std::istringstream *rest)
{
	const char *path = getenv("TARN_P2VDEV_TABLE");
	if (path == nullptr || *path == '\0')
		return false;
	std::ifstream in(path);
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream f(line);
		std::string k, v;
		// Lines with fewer than two words are passed over like those of another kind or key.
		if (!(f >> k >> v) || k != kind || v != key)
			continue;
		std::string tail;
		std::getline(f, tail);
		// str() replaces the text but leaves the stream's state flags, so clear() is needed before
		// the caller extracts fields.
		rest->str(tail);
		rest->clear();
		return true;
	}
	return false;
}

// Lets a caller set errno and return -1 in one statement.
static int fail(int e)
{
	errno = e;
	return -1;
}

int modctl(int request, ...)
{
	if (request != MODGETNAME)
		return fail(EINVAL);
	// The arguments are fetched only after the request is known, because their types are defined
	// by MODGETNAME.
	va_list ap;
	va_start(ap, request);
	char *name = va_arg(ap, char *);
	size_t size = va_arg(ap, size_t);
	major_t *major = va_arg(ap, major_t *);
	va_end(ap);
	if (name == nullptr || major == nullptr)
		return fail(EINVAL);
	log_question("modctl MODGETNAME " + std::to_string(*major));
	std::istringstream rest;
	std::string driver;
	if (!table_lookup("driver", std::to_string(*major), &rest) || !(rest >> driver))
		return fail(EINVAL);
	// The terminator counts: a two-letter name needs a size of at least 3.
	if (driver.size() + 1 > size)
		return fail(ENAMETOOLONG);
	memcpy(name, driver.c_str(), driver.size() + 1);
	return 0;
}

// The file an open descriptor refers to, as its path inside the root.
static bool fd_path(int fd, std::string *path)
{
	char buf[PATH_MAX];
	std::string link = "/proc/self/fd/" + std::to_string(fd);
	ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
	// readlink adds no terminator, so the path is taken by its length n.
	if (n <= 0)
		return false;
	path->assign(buf, (size_t)n);
	return true;
}

// Reads into a wider type first, so 65536 is refused instead of being cut down to 0. A missing
// field also fails, and *v is then left unchanged.
static bool read_u16(std::istringstream &f, uint16_t *v)
{
	unsigned long x;
	if (!(f >> x) || x > 0xffff)
		return false;
	*v = (uint16_t)x;
	return true;
}

int dk_ioctl(int fd, int request, void *arg)
{
	// Tells a closed descriptor (EBADF) apart before any other argument is judged.
	if (fcntl(fd, F_GETFD) < 0)
		return fail(EBADF);
	if (arg == nullptr || (request != DKIOCINFO && request != DKIOCGGEOM))
		return fail(EINVAL);
	std::string path;
	if (!fd_path(fd, &path))
		return fail(ENOTTY);
	std::istringstream rest;
	if (request == DKIOCINFO) {
		log_question("ioctl DKIOCINFO " + path);
		// Filled locally and copied out only once every field has parsed, so a failed request
		// leaves arg untouched; fields the table does not give are zero.
		dk_cinfo info = {};
		if (!table_lookup("dkinfo", path, &rest) || !read_u16(rest, &info.dki_partition))
			return fail(ENOTTY);
		*static_cast<dk_cinfo *>(arg) = info;
		return 0;
	}
	log_question("ioctl DKIOCGGEOM " + path);
	dk_geom g = {};
	if (!table_lookup("geom", path, &rest) || !read_u16(rest, &g.dkg_ncyl) ||
	    !read_u16(rest, &g.dkg_nhead) || !read_u16(rest, &g.dkg_nsect))
		return fail(ENOTTY);
	*static_cast<dk_geom *>(arg) = g;
	return 0;
}

// True when the mount point dir holds path ("/" holds every path).
static bool holds(const char *dir, const char *path)
{
	size_t n = strlen(dir);
	if (n == 1 && dir[0] == '/')
		return path[0] == '/';
	// The character after the prefix must end a path component: "/export" holds "/export/home" but
	// not "/exports".
	return strncmp(dir, path, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

int statvfs_fstype(const char *path, char *type, size_t size)
{
	if (path == nullptr || type == nullptr)
		return fail(EINVAL);
	log_question(std::string("statvfs ") + path);
	// The figures are not used; the call makes a path that cannot be examined fail with the
	// system's own errno.
	struct statvfs sv;
	if (statvfs(path, &sv) < 0)
		return -1;
	const char *tab = getenv("TARN_MNTTAB");
	FILE *fp = fopen(tab != nullptr && *tab != '\0' ? tab : MNTTAB, "r");
	if (fp == nullptr)
		return -1;
	std::string best_dir, best_type;
	bool found = false;
	mnttab m;
	int rc;
	while ((rc = getmntent(fp, &m)) != -1) {
		// Malformed lines are skipped here, whereas getmntany returns their code to its caller.
		if (rc != 0 || !holds(m.mnt_mountp, path))
			continue;
		// On equal length the later entry wins, as a later mount on the same point covers the
		// earlier one.
		if (!found || strlen(m.mnt_mountp) >= best_dir.size()) {
			// Copied into strings because the next getmntent overwrites the buffer m points into.
			best_dir = m.mnt_mountp;
			best_type = m.mnt_fstype;
			found = true;
		}
	}
	fclose(fp);
	if (!found)
		return fail(ENOENT);
	if (best_type.size() + 1 > size)
		return fail(ENAMETOOLONG);
	memcpy(type, best_type.c_str(), best_type.size() + 1);
	return 0;
}

// The two extra bytes hold the newline and the terminator of a line of exactly MNT_LINE_MAX
// characters.
static char mnt_line[MNT_LINE_MAX + 2];

int getmntent(FILE *fp, struct mnttab *mp)
{
	if (fgets(mnt_line, sizeof(mnt_line), fp) == nullptr)
		return -1;
	size_t n = strlen(mnt_line);
	if (n > 0 && mnt_line[n - 1] == '\n') {
		// With no newline, either the buffer filled up or the table ended; a final line without
		// its newline is still accepted.
		mnt_line[--n] = '\0';
	} else if (!feof(fp)) {
		// Skip the rest of the over-long line.
		int c;
		while ((c = getc(fp)) != EOF && c != '\n')
			;
		return MNT_TOOLONG;
	}
	char *fields[5];
	char *cur = mnt_line;
	int nf = 0;
	for (;;) {
		char *tab = strchr(cur, '\t');
		// Checked before storing, so a sixth field is reported instead of written past fields[4].
		// Adjacent tabs make an empty field, which counts.
		if (nf == 5)
			return MNT_TOOMANY;
		fields[nf++] = cur;
		if (tab == nullptr)
			break;
		*tab = '\0';
		cur = tab + 1;
	}
	if (nf < 5)
		return MNT_TOOFEW;
	mp->mnt_special = fields[0];
	mp->mnt_mountp = fields[1];
	mp->mnt_fstype = fields[2];
	mp->mnt_mntopts = fields[3];
	mp->mnt_time = fields[4];
	return 0;
}

static bool field_matches(const char *want, const char *have)
{
	return want == nullptr || strcmp(want, have) == 0;
}

// A malformed line ends the search with its code, but the stream stands after that line, so
// calling again continues from there.
int getmntany(FILE *fp, struct mnttab *mp, const struct mnttab *ref)
{
	int rc;
	while ((rc = getmntent(fp, mp)) != -1) {
		if (rc != 0)
			return rc;
		if (field_matches(ref->mnt_special, mp->mnt_special) &&
		    field_matches(ref->mnt_mountp, mp->mnt_mountp) &&
		    field_matches(ref->mnt_fstype, mp->mnt_fstype) &&
		    field_matches(ref->mnt_mntopts, mp->mnt_mntopts) &&
		    field_matches(ref->mnt_time, mp->mnt_time))
			return 0;
	}
	return -1;
}
