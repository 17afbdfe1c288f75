// Keyword-driven reader of the collection step's manifest.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "manifest.h"
#include "mods.h"
#include "util.h"

// Turns the text manifest into a manifest_t by reading the same open file twice. The first pass
// counts the rows of each cmdtab keyword, ends the program when a required one is absent, and
// sizes the row arrays. The second pass looks up the first field of a line and lets the parser
// found there split the line in place and store heap copies. The passes share the counters in
// cmdtab and the cap_ variables, so allocate_items has to run before the row parsers. Bad rows are
// counted and end the program only after the last line has been read.
static const char fieldsep[] = " \t\n";

// Gets the whole line, keyword included, and cuts it up in place. Returns 0 when the row was taken
// and -1 when it was refused.
typedef int (*row_parser_t)(char *line, manifest_t *mf);

struct cmd_t {
    const char *name;
    row_parser_t parser;
    int required;
    int count;
};

static int parse_archive_method(char *line, manifest_t *mf);
static int parse_cpu(char *line, manifest_t *mf);
static int parse_disk(char *line, manifest_t *mf);
static int parse_hostid(char *line, manifest_t *mf);
static int parse_null(char *line, manifest_t *mf);
static int parse_memory(char *line, manifest_t *mf);
static int parse_net(char *line, manifest_t *mf);
static int parse_nodename(char *line, manifest_t *mf);
static int parse_os_release(char *line, manifest_t *mf);
static int parse_qorm(char *line, manifest_t *mf);
static int parse_swap(char *line, manifest_t *mf);
static int parse_ufs(char *line, manifest_t *mf);
static int parse_vtoc(char *line, manifest_t *mf);
static int parse_vxvm(char *line, manifest_t *mf);

// A new keyword that stores rows in an array also needs its own cap_ variable and an allocation in
// allocate_items. That function looks names up here and uses the result unchecked, so an entry it
// asks for must not be removed. The "ip" rows are required but their contents are dropped by
// parse_null.
static cmd_t cmdtab[] = {
    {"archive_method", parse_archive_method, 1, 0},
    {"cpu", parse_cpu, 1, 0},
    {"disk", parse_disk, 1, 0},
    {"hostid", parse_hostid, 1, 0},
    {"ip", parse_null, 1, 0},
    {"memory", parse_memory, 1, 0},
    {"net", parse_net, 1, 0},
    {"nodename", parse_nodename, 1, 0},
    {"os_release", parse_os_release, 1, 0},
    {"qorm", parse_qorm, 0, 0},
    {"swap", parse_swap, 0, 0},
    {"ufs", parse_ufs, 1, 0},
    {"vtoc", parse_vtoc, 1, 0},
    {"vxvm", parse_vxvm, 0, 0},
};
static const int ncmds = sizeof(cmdtab) / sizeof(cmdtab[0]);

// Room of each row array, as sized by the counting pass; a parser never
// writes past it.
static int32_t cap_disks, cap_vtoc, cap_ufs, cap_nets, cap_swaps, cap_qorm, cap_vxvm;

// The result points into cmdtab itself, which lets allocate_items raise the counter of the entry
// it finds.
static cmd_t *find_cmd(const char *name)
{
    for (int i = 0; i < ncmds; i++)
        if (strcmp(cmdtab[i].name, name) == 0)
            return &cmdtab[i];
    return nullptr;
}

// Next non-empty field of the line, or NULL.
static char *next_field(char **cursor)
{
    char *f;
    // strsep returns an empty string between two adjacent separators, so "disk  1" yields "disk",
    // "" and "1"; the loop drops the empty one. After the last field the cursor is NULL and
    // further calls return NULL too.
    while ((f = strsep(cursor, fieldsep)) != nullptr)
        if (*f != '\0')
            return f;
    return nullptr;
}

// Splits the line after its keyword into n fields; -1 when fewer exist.
static int get_fields(char *line, char **fields, int n)
{
    char *cursor = line;
    if (next_field(&cursor) == nullptr)
        return -1;
    // Fields beyond the n-th are left unread, so a row with extra columns is still accepted.
    for (int i = 0; i < n; i++)
        if ((fields[i] = next_field(&cursor)) == nullptr)
            return -1;
    return 0;
}

// Reads a decimal integer by the C library's leading-digits rule (no
// digits reads as 0) and refuses values outside [min, max] instead of
// letting them wrap.
static int get_int(const char *keyword, const char *field, long long min, long long max,
                   int32_t *out)
{
    // strtoll sets errno on overflow but does not clear it on success; an ERANGE left by an
    // earlier call would refuse a good value.
    errno = 0;
    long long v = strtoll(field, nullptr, 10);
    // Two checks are needed: 3000000000 fits a long long and raises no ERANGE, yet it is above
    // INT32_MAX and must be refused here.
    if (errno == ERANGE || v < min || v > max) {
        warn("Invalid value '%s' in manifest entry '%s'.\n", field, keyword);
        return -1;
    }
    *out = (int32_t)v;
    return 0;
}

static int get_count(const char *keyword, const char *field, int32_t *out)
{
    return get_int(keyword, field, 0, INT32_MAX, out);
}

static int get_id(const char *keyword, const char *field, int32_t *out)
{
    return get_int(keyword, field, INT32_MIN, INT32_MAX, out);
}

// A row beyond what the counting pass found (the parsing pass can see a
// keyword where the counting pass saw a longer word) is refused.
static int have_room(const char *keyword, int32_t used, int32_t cap)
{
    // With cap 2 the rows at index 0 and 1 pass and a third is refused. Such a row can come from
    // eleven blanks followed by "diskette": read_manifest looks at 15 characters and sees "disk",
    // while the counting pass saw the full word.
    if (used < cap)
        return 0;
    warn("Unexpected manifest entry '%s'.\n", keyword);
    return -1;
}

// A repeated keyword replaces the earlier value, so the last row wins. The free on the first row
// relies on the caller having zeroed the manifest. The copy is needed because the field points
// into a line buffer that the next read overwrites.
static int parse_string(char *line, char **dst)
{
    char *f[1];
    if (get_fields(line, f, 1) < 0)
        return -1;
    free(*dst);
    *dst = Strdup(f[0]);
    return 0;
}

static int parse_archive_method(char *line, manifest_t *mf)
{
    return parse_string(line, &mf->archive_method);
}

static int parse_hostid(char *line, manifest_t *mf)
{
    return parse_string(line, &mf->hostid);
}

static int parse_nodename(char *line, manifest_t *mf)
{
    return parse_string(line, &mf->nodename);
}

static int parse_os_release(char *line, manifest_t *mf)
{
    return parse_string(line, &mf->os_release);
}

static int parse_null(char *, manifest_t *)
{
    return 0;
}

static int parse_cpu(char *line, manifest_t *mf)
{
    char *f[1];
    int32_t v;
    // The order matters: f[0] is not set until get_fields succeeds. The manifest is written after
    // both checks, so a refused row keeps the earlier value.
    if (get_fields(line, f, 1) < 0 || get_count("cpu", f[0], &v) < 0)
        return -1;
    mf->cpus = v;
    return 0;
}

static int parse_memory(char *line, manifest_t *mf)
{
    char *f[1];
    int32_t v;
    if (get_fields(line, f, 1) < 0 || get_count("memory", f[0], &v) < 0)
        return -1;
    mf->memory_mb = v;
    return 0;
}

static int parse_disk(char *line, manifest_t *mf)
{
    char *f[3];
    mf_disk_t d;
    memset(&d, 0, sizeof(d));
    // get_fields comes first because it fills f. Nothing is copied to the heap until every check
    // has passed, so a refused row leaves neither an allocation nor a changed row count behind.
    if (get_fields(line, f, 3) < 0 || have_room("disk", mf->ndisks, cap_disks) < 0 ||
        get_id("disk", f[0], &d.id) < 0 || get_count("disk", f[2], &d.size) < 0)
        return -1;
    // The image edits would refuse the name only after the disk's back-end,
    // volume and virtual disk were made for it: refuse it before anything is.
    if (mods_disk_name(f[1]) == nullptr) {
        warn("Invalid disk name '%s' in manifest.\n", f[1]);
        return -1;
    }
    d.name = Strdup(f[1]);
    mf->disks[mf->ndisks++] = d;
    return 0;
}

static int parse_vtoc(char *line, manifest_t *mf)
{
    char *f[8];
    mf_vtoc_t v;
    int32_t tag, flag;
    memset(&v, 0, sizeof(v));
    // The columns after the keyword are disk id, device, slice, tag, flag, start, size and last.
    // Tag and flag are checked against 65535 while still 32 bits wide, since a cast would turn
    // 65536 into 0.
    if (get_fields(line, f, 8) < 0 || have_room("vtoc", mf->nvtoc, cap_vtoc) < 0 ||
        get_id("vtoc", f[0], &v.disk_id) < 0 || get_id("vtoc", f[2], &v.slice) < 0 ||
        get_int("vtoc", f[3], 0, UINT16_MAX, &tag) < 0 ||
        get_int("vtoc", f[4], 0, UINT16_MAX, &flag) < 0 || get_count("vtoc", f[5], &v.start) < 0 ||
        get_count("vtoc", f[6], &v.size) < 0 || get_count("vtoc", f[7], &v.last) < 0)
        return -1;
    v.tag = (uint16_t)tag;
    v.flag = (uint16_t)flag;
    v.special = Strdup(f[1]);
    mf->vtoc[mf->nvtoc++] = v;
    return 0;
}

static int parse_ufs(char *line, manifest_t *mf)
{
    char *f[6];
    mf_ufs_t u;
    memset(&u, 0, sizeof(u));
    if (get_fields(line, f, 6) < 0 || have_room("ufs", mf->nufs, cap_ufs) < 0 ||
        get_id("ufs", f[0], &u.id) < 0 || get_count("ufs", f[3], &u.size) < 0 ||
        get_count("ufs", f[4], &u.free) < 0)
        return -1;
    // The sixth column is never used: read it without judging its range.
    long long extra = strtoll(f[5], nullptr, 10);
    // Clamps instead of refusing, so 5000000000 is stored as 2147483647 and the row is kept.
    u.extra = extra > INT32_MAX ? INT32_MAX : extra < INT32_MIN ? INT32_MIN : (int32_t)extra;
    u.mntpt = Strdup(f[1]);
    u.special = Strdup(f[2]);
    mf->ufs[mf->nufs++] = u;
    return 0;
}

static int parse_net(char *line, manifest_t *mf)
{
    char *f[4];
    mf_net_t n;
    memset(&n, 0, sizeof(n));
    // Only the id is checked here; the three strings are stored as they stand, and mod_interfaces
    // tests the interface name before building a file name from it.
    if (get_fields(line, f, 4) < 0 || have_room("net", mf->nnets, cap_nets) < 0 ||
        get_id("net", f[0], &n.id) < 0)
        return -1;
    n.ifname = Strdup(f[1]);
    n.extra = Strdup(f[2]);
    n.mac = Strdup(f[3]);
    mf->nets[mf->nnets++] = n;
    return 0;
}

static int parse_swap(char *line, manifest_t *mf)
{
    char *f[3];
    mf_swap_t s;
    memset(&s, 0, sizeof(s));
    if (get_fields(line, f, 3) < 0 || have_room("swap", mf->nswaps, cap_swaps) < 0 ||
        get_id("swap", f[0], &s.id) < 0 || get_count("swap", f[2], &s.size) < 0)
        return -1;
    s.special = Strdup(f[1]);
    mf->swaps[mf->nswaps++] = s;
    return 0;
}

// Shared by the qorm and vxvm rows, which differ only in their array, counter and capacity. It can
// write straight into the array because nothing after the room check refuses the row.
static int parse_volmap(const char *keyword, char *line, mf_volmap_t *arr, int32_t *n, int32_t cap)
{
    char *f[2];
    if (get_fields(line, f, 2) < 0 || have_room(keyword, *n, cap) < 0)
        return -1;
    arr[*n].volume_dev = Strdup(f[0]);
    arr[*n].slice_dev = Strdup(f[1]);
    (*n)++;
    return 0;
}

static int parse_qorm(char *line, manifest_t *mf)
{
    return parse_volmap("qorm", line, mf->qorm, &mf->nqorm, cap_qorm);
}

static int parse_vxvm(char *line, manifest_t *mf)
{
    return parse_volmap("vxvm", line, mf->vxvm, &mf->nvxvm, cap_vxvm);
}

int parse_type(const char *keyword, char *line, manifest_t *mf)
{
    cmd_t *cmd = find_cmd(keyword);
    if (cmd == nullptr) {
        warn("Ignoring unknown resource type '%s'.\n", keyword);
        return 0;
    }
    // The parser leaves the line cut into pieces, so the caller cannot use it as a whole
    // afterwards.
    return cmd->parser(line, mf);
}

// Reads one line into buf (MANIFEST_LINE_MAX + 2 bytes). A longer line is
// read to its end and *too_long set; its first MANIFEST_LINE_MAX
// characters stay in buf. 0 at end of file.
static int read_line(FILE *fp, char *buf, int *too_long)
{
    *too_long = 0;
    // The buffer holds 255 characters, the newline and the terminating NUL. A 255-character line
    // therefore still arrives with its newline, while 256 characters without one mean that the
    // line is too long or ends the file.
    if (fgets(buf, MANIFEST_LINE_MAX + 2, fp) == nullptr)
        return 0;
    size_t n = strlen(buf);
    if (n > 0 && buf[n - 1] == '\n')
        return 1;
    if (n <= MANIFEST_LINE_MAX)
        return 1; // last line without a newline
    *too_long = 1;
    buf[MANIFEST_LINE_MAX] = '\0';
    int c;
    // Drops the rest of the line; otherwise the next call would take the remainder for a new line
    // with a keyword of its own.
    while ((c = getc(fp)) != EOF && c != '\n')
        ;
    return 1;
}

template <typename T> static T *alloc_rows(int32_t n)
{
    return static_cast<T *>(Malloc(sizeof(T) * (size_t)n));
}

void allocate_items(FILE *fp, manifest_t *mf)
{
    char buf[MANIFEST_LINE_MAX + 2];
    int too_long;

    // The table is static, so counts from an earlier call would otherwise add to these.
    for (int i = 0; i < ncmds; i++)
        cmdtab[i].count = 0;
    while (read_line(fp, buf, &too_long)) {
        char *cursor = buf;
        char *kw = next_field(&cursor);
        cmd_t *cmd = kw ? find_cmd(kw) : nullptr;
        // Over-long lines are counted as well, although the parsing pass refuses them; the arrays
        // may be larger than needed but not smaller.
        if (cmd != nullptr && cmd->count < INT32_MAX)
            cmd->count++;
    }
    for (int i = 0; i < ncmds; i++)
        if (cmdtab[i].required && cmdtab[i].count == 0)
            die("Invalid manifest: no '%s' entry found.\n", cmdtab[i].name);

    // The capacity is recorded in the same expression that sizes the array, so the two cannot
    // drift apart. An optional keyword without rows gets capacity 0, and have_room then refuses
    // any row for it.
    mf->disks = alloc_rows<mf_disk_t>(cap_disks = find_cmd("disk")->count);
    mf->vtoc = alloc_rows<mf_vtoc_t>(cap_vtoc = find_cmd("vtoc")->count);
    mf->ufs = alloc_rows<mf_ufs_t>(cap_ufs = find_cmd("ufs")->count);
    mf->nets = alloc_rows<mf_net_t>(cap_nets = find_cmd("net")->count);
    mf->swaps = alloc_rows<mf_swap_t>(cap_swaps = find_cmd("swap")->count);
    mf->qorm = alloc_rows<mf_volmap_t>(cap_qorm = find_cmd("qorm")->count);
    mf->vxvm = alloc_rows<mf_volmap_t>(cap_vxvm = find_cmd("vxvm")->count);
    rewind(fp);
}

void read_manifest(const char *datadir, manifest_t *mf)
{
    char *path = Asprintf("%s/manifest", datadir);
    FILE *fp = fopen(path, "r");
    if (fp == nullptr)
        die("Cannot open %s: %s\n", path, strerror(errno));

    allocate_items(fp, mf);

    char buf[MANIFEST_LINE_MAX + 2];
    int too_long, lineno = 0, failed = 0;
    while (read_line(fp, buf, &too_long)) {
        lineno++;
        // The keyword is the first field within the first 15 characters.
        char head[16];
        size_t k = strnlen(buf, 15);
        // The keyword is cut from a copy because strsep writes a NUL behind it; the row parser
        // needs buf still whole to skip the keyword itself.
        memcpy(head, buf, k);
        head[k] = '\0';
        char *cursor = head;
        char *kw = next_field(&cursor);
        // Also skips a line whose first 15 characters are all blanks.
        if (kw == nullptr)
            continue;
        // An over-long line with an unknown keyword falls through to parse_type, which warns about
        // it and does not count it as a failure.
        if (too_long && find_cmd(kw) != nullptr) {
            // Its fields would be cut: refuse the row rather than
            // read a wrong value.
            warn("Line %d of %s is longer than %d characters.\n", lineno, path, MANIFEST_LINE_MAX);
            failed++;
            continue;
        }
        // Reading goes on after a bad row, so one run reports all of them.
        if (parse_type(kw, buf, mf) < 0)
            failed++;
    }
    fclose(fp);
    if (failed != 0)
        die("Could not parse manifest %s\n", path);
    free(path);
}
