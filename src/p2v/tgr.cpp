// Wrappers around the manager's command-line program.
#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "tgr.h"
#include "util.h"

// Builds argument lists for the manager's program, runs it as a child process and turns its exit
// status or its output into a result. Commands go through exec_cmd, which leaves the output on the
// caller's terminal or discards it, so only success or failure comes back. Queries go through
// tgr_query_stream, which pipes the output to a reader function: one reader hands line starts to a
// counting or summing callback, the other parses the bindings listing into linked lists. A
// bindings record is built once by tgr_get_bindings, searched by the lookup functions and released
// with tgr_free_bindings; the strings they return point into it.
int is_valid_domain_name(const char *name)
{
    if (name == nullptr)
        return 0;
    size_t n = strlen(name);
    if (n < 1 || n > 256)
        return 0;
    // isascii comes first because isalnum alone follows the locale and could accept bytes above
    // 127. A name such as "-x" fails here, although '-' is accepted from the second character on.
    if (!isascii((unsigned char)name[0]) || !isalnum((unsigned char)name[0]))
        return 0;
    for (size_t i = 1; i < n; i++) {
        unsigned char c = (unsigned char)name[i];
        // strchr would also match the terminator of its list, but c is never 0 here because i
        // stays below strlen(name).
        if (!(isascii(c) && isalnum(c)) && strchr("-_+#.:;~()", c) == nullptr)
            return 0;
    }
    return 1;
}

// Formats one argument into buf of the manager's size; a text that would
// be cut is refused instead of being passed on shortened.
static int bounded_arg(char *buf, size_t size, const char *prefix, const char *value)
{
    // snprintf returns the length the whole text would have had, so n >= size means it was cut.
    // With size 64 and the prefix "hostid=" (7 characters), a value of 56 characters gives 63 and
    // fits; one of 57 gives 64 and is refused.
    int n = snprintf(buf, size, "%s%s", prefix, value);
    if (n < 0 || (size_t)n >= size) {
        warn("Argument '%s%s' is longer than %zu characters.\n", prefix, value, size - 1);
        return -1;
    }
    return 0;
}

int tgr_add_domain(const char *domain, const char *hostid)
{
    // Without a host id the option is left out entirely rather than passed empty. The cast on the
    // end marker matters: exec_cmd fetches its variable arguments as char *, and a bare nullptr
    // would not have that type.
    if (hostid == nullptr)
        return exec_cmd(0, TGR_PATH, "tgr", "add-domain", domain, (char *)nullptr);
    char arg[64];
    if (bounded_arg(arg, sizeof(arg), "hostid=", hostid) < 0)
        return -1;
    return exec_cmd(0, TGR_PATH, "tgr", "add-domain", arg, domain, (char *)nullptr);
}

int tgr_set_vcpu(const char *domain, int32_t count)
{
    char arg[32];
    // No length check is needed: the longest int32_t text, "-2147483648", has 11 characters. The
    // "M" that tgr_set_memory appends makes it 12, still well below 32.
    snprintf(arg, sizeof(arg), "%d", count);
    return exec_cmd(0, TGR_PATH, "tgr", "set-vcpu", arg, domain, (char *)nullptr);
}

int tgr_set_memory(const char *domain, int32_t mb)
{
    char arg[32];
    snprintf(arg, sizeof(arg), "%dM", mb);
    return exec_cmd(0, TGR_PATH, "tgr", "set-mem", arg, domain, (char *)nullptr);
}

int tgr_add_vnet(const char *domain, const char *vnet, const char *vsw, const char *mac)
{
    if (mac == nullptr)
        return exec_cmd(0, TGR_PATH, "tgr", "add-vnet", vnet, vsw, domain, (char *)nullptr);
    char arg[64];
    // The buffer leaves 54 characters for mac after the 9 of "mac-addr=". On refusal nothing has
    // been run, so the domain is unchanged.
    if (bounded_arg(arg, sizeof(arg), "mac-addr=", mac) < 0)
        return -1;
    return exec_cmd(0, TGR_PATH, "tgr", "add-vnet", arg, vnet, vsw, domain, (char *)nullptr);
}

int tgr_domain_exists(const char *domain)
{
    // The quiet flag needs devnull to be open already. A result of 0 also covers a child that
    // could not be started, not just a domain the manager does not know.
    return exec_cmd(1, TGR_PATH, "tgr", "list-domain", domain, (char *)nullptr) == 0;
}

// Called for every line of the program's standard output: lines are read
// in pieces of up to 255 characters and only a piece that starts a line
// is passed on.
typedef void (*line_fn_t)(const char *line, void *arg);

// Reads the whole of the program's standard output; 0 or -1.
typedef int (*stream_fn_t)(FILE *fp, void *arg);

// Runs tgr with argv, handing its standard output to fn, which reads it
// to its end or to its first failure. 0 when fn returned 0 and the child
// exited 0, else -1.
static int tgr_query_stream(char *const argv[], stream_fn_t fn, void *arg)
{
    // fds[0] is the parent's reading end and fds[1] the child's writing end. Every return below
    // has to close whatever is still open and, once the fork has succeeded, reap the child.
    int fds[2];
    if (pipe(fds) < 0) {
        warn("Cannot fork for %s", TGR_PATH);
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        warn("Cannot fork for %s", TGR_PATH);
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        // Descriptor 1 must be redirected before exec_child, which closes everything from 3 up,
        // normally including both original pipe ends. Standard error is left alone, so the
        // program's own messages still reach the user.
        if (dup2(fds[1], 1) < 0)
            _exit(1);
        exec_child(TGR_PATH, argv);
    }
    // The parent must drop its copy of the writing end before reading; while it stays open the
    // pipe never reports end of file and fn would wait forever.
    close(fds[1]);
    FILE *fp = fdopen(fds[0], "r");
    if (fp == nullptr) {
        warn("fdopen() failed\n");
        close(fds[0]);
        // The reading end is closed first, so a child still writing gets an error instead of
        // blocking on a full pipe while it is being waited for.
        wait_child(pid);
        return -1;
    }
    int rc = fn(fp, arg);
    // Closing before waiting matters when fn stopped early: a child with more output than the pipe
    // holds would otherwise block in its write while the parent blocks in wait_child.
    fclose(fp);
    // A failed child overrides a successful fn, since its output may be incomplete. Anything fn
    // stored through arg stays there, and the caller has to discard or free it.
    if (wait_child(pid) < 0)
        return -1;
    return rc;
}

struct line_reader_t {
    line_fn_t fn;
    void *arg;
};

static int read_line_starts(FILE *fp, void *arg)
{
    line_reader_t *r = static_cast<line_reader_t *>(arg);
    char buf[256];
    int at_start = 1;
    while (fgets(buf, sizeof(buf), fp) != nullptr) {
        if (at_start)
            r->fn(buf, r->arg);
        // A piece without a newline means the line goes on, so the next piece is not a start. A
        // line of 600 characters arrives as 255, 255 and 90 plus the newline; only the first piece
        // reaches the callback.
        at_start = strchr(buf, '\n') != nullptr;
    }
    return 0;
}

static int tgr_query(char *const argv[], line_fn_t fn, void *arg)
{
    // r lives on this stack frame, which is enough because tgr_query_stream finishes calling the
    // reader before it returns.
    line_reader_t r = {fn, arg};
    return tgr_query_stream(argv, read_line_starts, &r);
}

static void count_vcpu(const char *line, void *arg)
{
    // Each free VCPU is one line starting with "|pid="; headings and other lines do not count.
    if (strncmp(line, "|pid=", 5) == 0)
        ++*static_cast<int *>(arg);
}

int tgr_vcpu_avail(void)
{
    char *argv[] = {const_cast<char *>("tgr"), const_cast<char *>("list-devices"),
                    const_cast<char *>("-p"), const_cast<char *>("vcpu"), nullptr};
    int count = 0;
    // A failed query discards the lines counted so far, so callers cannot tell a failure from no
    // free VCPUs.
    if (tgr_query(argv, count_vcpu, &count) < 0)
        return 0;
    return count;
}

static void sum_memory(const char *line, void *arg)
{
    // Only lines that start with a hexadecimal physical address describe a memory block; the size
    // is then looked up within the piece of at most 255 characters passed in.
    if (strncmp(line, "|pa=0x", 6) != 0)
        return;
    const char *p = strstr(line, "size=");
    if (p == nullptr)
        return;
    // strtoll leaves errno alone on success, so an old ERANGE would be mistaken for an overflow of
    // this number. Parsing stops at the first non-digit: "size=17179869184|" gives 17179869184
    // bytes, which adds 16384 MB.
    errno = 0;
    long long bytes = strtoll(p + 5, nullptr, 10);
    if (errno == ERANGE || bytes < 0)
        return;
    *static_cast<long *>(arg) += (long)(bytes / 1048576);
}

long tgr_mem_avail(void)
{
    char *argv[] = {const_cast<char *>("tgr"), const_cast<char *>("list-devices"),
                    const_cast<char *>("-p"), const_cast<char *>("memory"), nullptr};
    long mb = 0;
    if (tgr_query(argv, sum_memory, &mb) < 0)
        return 0;
    return mb;
}

int tgr_stop_domain(const char *domain)
{
    return exec_cmd(0, TGR_PATH, "tgr", "stop-domain", domain, (char *)nullptr);
}

int tgr_unbind_domain(const char *domain)
{
    return exec_cmd(0, TGR_PATH, "tgr", "unbind-domain", domain, (char *)nullptr);
}

int tgr_rm_domain(const char *domain)
{
    return exec_cmd(0, TGR_PATH, "tgr", "rm-domain", domain, (char *)nullptr);
}

int tgr_rm_vnet(const char *domain, const char *vnet)
{
    return exec_cmd(0, TGR_PATH, "tgr", "rm-vnet", vnet, domain, (char *)nullptr);
}

int tgr_add_vdsdev(const char *device, const char *volume)
{
    return exec_cmd(0, TGR_PATH, "tgr", "add-vdsdev", device, volume, (char *)nullptr);
}

int tgr_rm_vdsdev(const char *volume)
{
    return exec_cmd(0, TGR_PATH, "tgr", "rm-vdsdev", volume, (char *)nullptr);
}

int tgr_add_vdisk(const char *domain, const char *vdisk, const char *volume)
{
    return exec_cmd(0, TGR_PATH, "tgr", "add-vdisk", vdisk, volume, domain, (char *)nullptr);
}

int tgr_rm_vdisk(const char *domain, const char *vdisk)
{
    return exec_cmd(0, TGR_PATH, "tgr", "rm-vdisk", vdisk, domain, (char *)nullptr);
}

int tgr_set_variable(const char *domain, const char *key, const char *value)
{
    char arg[512];
    // The key and its '=' become the prefix, so the 511-character limit applies to the whole text:
    // a key of 10 characters leaves 500 for the value.
    std::string prefix = std::string(key) + "=";
    if (bounded_arg(arg, sizeof(arg), prefix.c_str(), value) < 0)
        return -1;
    return exec_cmd(0, TGR_PATH, "tgr", "set-variable", arg, domain, (char *)nullptr);
}

void tgr_free_bindings(bindings_t *b)
{
    if (b == nullptr)
        return;
    // Also used on a half-filled record: tgr_read_bindings zero-fills it first, so unset strings
    // and lists are NULL here, which free and the loops accept.
    free(b->state);
    for (vds_volume_t *v = b->vdsdevs, *next; v != nullptr; v = next) {
        // The link has to be read before the node holding it is freed.
        next = v->next;
        free(v->vol);
        free(v->dev);
        free(v);
    }
    for (vdisk_binding_t *d = b->vdisks, *next; d != nullptr; d = next) {
        next = d->next;
        free(d->name);
        free(d->dev);
        free(d->vol);
        free(d);
    }
    free(b);
}

// The value of field when it is key=value, else NULL.
static const char *field_value(const char *field, const char *key)
{
    size_t n = strlen(key);
    // An empty value still counts as found: "name=" yields a pointer to "", not NULL.
    return strncmp(field, key, n) == 0 ? field + n : nullptr;
}

// "DOMAIN|...": the first "state=" field gives the state.
static int read_domain_line(char *line, bindings_t *b)
{
    char *cur = line;
    // cur is not NULL yet, so this first call always returns a field. The caller tested just a
    // prefix; comparing the whole field lets a line such as "DOMAINS|..." pass as an unrelated one
    // with result 0.
    char *f = strsep(&cur, "|\n");
    if (strcmp(f, "DOMAIN") != 0)
        return 0;
    while ((f = strsep(&cur, "|\n")) != nullptr) {
        const char *v = field_value(f, "state=");
        if (v != nullptr) {
            // A later DOMAIN line replaces the state of an earlier one, whose copy would otherwise
            // leak.
            free(b->state);
            b->state = Strdup(v);
            return 0;
        }
    }
    return -1;
}

// "VDISK|...": name, dev and vol in any order.
static int read_vdisk_line(char *line, vdisk_binding_t ***tail)
{
    char *cur = line;
    char *f = strsep(&cur, "|\n");
    if (strcmp(f, "VDISK") != 0)
        return 0;
    const char *name = nullptr, *dev = nullptr, *vol = nullptr;
    while ((f = strsep(&cur, "|\n")) != nullptr) {
        const char *v;
        if ((v = field_value(f, "name=")) != nullptr)
            name = v;
        else if ((v = field_value(f, "dev=")) != nullptr)
            dev = v;
        else if ((v = field_value(f, "vol=")) != nullptr)
            vol = v;
        // The record is made as soon as all three are known, and the rest of the line is ignored.
        // name, dev and vol point into the line buffer, which the next getline overwrites, hence
        // the copies. tail holds the address of the last next pointer, so appending keeps output
        // order without walking the list.
        if (name != nullptr && dev != nullptr && vol != nullptr) {
            vdisk_binding_t *d = static_cast<vdisk_binding_t *>(Malloc(sizeof(*d)));
            d->name = Strdup(name);
            d->dev = Strdup(dev);
            d->vol = Strdup(vol);
            d->next = nullptr;
            **tail = d;
            *tail = &d->next;
            return 0;
        }
    }
    return -1;
}

// "|vol=...|dev=..." inside the server's block.
static int read_volume_line(char *line, vds_volume_t ***tail)
{
    // Lines of the block lacking either text are skipped as other details. Past this test both
    // must turn up as fields of their own, else the listing is rejected.
    if (strstr(line, "vol=") == nullptr || strstr(line, "dev=") == nullptr)
        return 0;
    char *cur = line, *f;
    const char *vol = nullptr, *dev = nullptr;
    // The leading '|' makes the first field empty; it matches neither key and is passed over.
    while ((f = strsep(&cur, "|\n")) != nullptr) {
        const char *v;
        if ((v = field_value(f, "vol=")) != nullptr)
            vol = v;
        else if ((v = field_value(f, "dev=")) != nullptr)
            dev = v;
        if (vol != nullptr && dev != nullptr) {
            vds_volume_t *e = static_cast<vds_volume_t *>(Malloc(sizeof(*e)));
            e->vol = Strdup(vol);
            e->dev = Strdup(dev);
            e->next = nullptr;
            **tail = e;
            *tail = &e->next;
            return 0;
        }
    }
    return -1;
}

int tgr_read_bindings(FILE *fp, const char *vds, bindings_t **out)
{
    *out = nullptr;
    bindings_t *b = static_cast<bindings_t *>(Malloc(sizeof(*b)));
    memset(b, 0, sizeof(*b));
    vds_volume_t **vol_tail = &b->vdsdevs;
    vdisk_binding_t **disk_tail = &b->vdisks;
    // The marker is compared whole, so a long server name is never cut.
    std::string marker = std::string("VDS|name=") + vds + "\n";
    // in_block says whether '|' lines belong to the wanted server. For vds "a", the line
    // "VDS|name=a" sets it, "|vol=v|dev=/d" is then collected, and "VDS|name=b" clears it, so the
    // volumes of b are skipped.
    int in_block = 0, rc = 0;
    char *line = nullptr;
    size_t cap = 0;
    // Lines are read whole: a long line is never split into a second one
    // that would be taken for a record of its own.
    while (rc == 0 && getline(&line, &cap, fp) != -1) {
        if (strncmp(line, "DOMAIN", 6) == 0)
            rc = read_domain_line(line, b);
        else if (strncmp(line, "VDISK", 5) == 0)
            rc = read_vdisk_line(line, &disk_tail);
        else if (marker == line)
            in_block = 1;
        else if (in_block && line[0] == '|')
            rc = read_volume_line(line, &vol_tail);
        else if (in_block)
            in_block = 0;
    }
    // getline allocates and enlarges one buffer for all lines, so it is freed once, also when
    // nothing was read.
    free(line);
    if (rc != 0) {
        tgr_free_bindings(b);
        return -1;
    }
    *out = b;
    return 0;
}

struct bindings_query_t {
    const char *vds;
    bindings_t *b;
};

static int read_bindings_stream(FILE *fp, void *arg)
{
    bindings_query_t *q = static_cast<bindings_query_t *>(arg);
    return tgr_read_bindings(fp, q->vds, &q->b);
}

bindings_t *tgr_get_bindings(const char *domain, const char *vds)
{
    char *argv[] = {const_cast<char *>("tgr"), const_cast<char *>("list-bindings"),
                    const_cast<char *>("-p"), const_cast<char *>(domain), nullptr};
    bindings_query_t q = {vds, nullptr};
    // q.b is still NULL when parsing failed, but holds a complete record when the child exited
    // with an error after a readable listing; that one is freed here.
    if (tgr_query_stream(argv, read_bindings_stream, &q) < 0) {
        tgr_free_bindings(q.b);
        return nullptr;
    }
    return q.b;
}

// The first virtual disk whose field equals key.
static const vdisk_binding_t *find_vdisk(const bindings_t *b, const char *key,
                                         char *vdisk_binding_t::*field)
{
    if (b == nullptr || key == nullptr)
        return nullptr;
    // When several disks share a value, such as one volume, the earliest in the listing wins. The
    // member pointer lets one loop serve all the lookups.
    for (const vdisk_binding_t *d = b->vdisks; d != nullptr; d = d->next)
        if (strcmp(d->*field, key) == 0)
            return d;
    return nullptr;
}

const char *tgr_get_vdisk_name_by_dev(const bindings_t *b, const char *dev)
{
    const vdisk_binding_t *d = find_vdisk(b, dev, &vdisk_binding_t::dev);
    return d ? d->name : nullptr;
}

const char *tgr_get_vol_name_by_vdisk(const bindings_t *b, const char *vdisk)
{
    const vdisk_binding_t *d = find_vdisk(b, vdisk, &vdisk_binding_t::name);
    return d ? d->vol : nullptr;
}

const char *tgr_get_vdisk_dev_by_vol(const bindings_t *b, const char *vol)
{
    const vdisk_binding_t *d = find_vdisk(b, vol, &vdisk_binding_t::vol);
    return d ? d->dev : nullptr;
}

const char *tgr_get_vdisk_name_by_vol(const bindings_t *b, const char *vol)
{
    const vdisk_binding_t *d = find_vdisk(b, vol, &vdisk_binding_t::vol);
    return d ? d->name : nullptr;
}
