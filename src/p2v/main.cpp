// Entry, command line, configuration file and the preparation sequence.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include "main.h"
#include "cleanup.h"
#include "disk.h"
#include "filesys.h"
#include "mods.h"
#include "tgr.h"
#include "util.h"

// Shared by usage() and by the "usage" argument that tgrp2v_main handles itself.
const char USAGE[] = "tgrp2v prepare [-b zvol | file | disk ] [-B <backend:vol:vdisk> [-B ...]]\n"
                     "               [-c <cpu>] [-m <mountpoint>:<size> [-m ...]] [-M <memsize>]\n"
                     "               [-o keep-mac] [-o keep-hostid] [-p <prefix>]\n"
                     "               [-s] [-x no-auto-adjust-fs] [-x remove-unused-slices]\n"
                     "               [-v] -d <data_dir> <domain>\n"
                     "tgrp2v prepare -R <guest_root>  [-c <cpu>] [-o keep-mac] [-o keep-hostid]\n"
                     "               [-M <memsize>] [-v] -d <data_dir> <domain>\n"
                     "tgrp2v prepare -C <domain>\n"
                     "\n";

// Does not return. The refuse helpers and the option switch in parse_args depend on that.
void usage(void)
{
    fprintf(stderr, "Usage:\n%s", USAGE);
    exit(1);
}

// fmt must hold exactly one %s, which receives value.
[[noreturn]] static void refuse(const char *fmt, const char *value)
{
    warn(fmt, value);
    usage();
}

[[noreturn]] static void refuse_unit(char unit)
{
    warn("Invalid size unit '%c'\n", unit);
    usage();
}

// The old string is freed before the copy is made, so value must not point into *dst. A null *dst
// is fine, which is why the plan has to be zeroed before first use.
static void set_string(char **dst, const char *value)
{
    free(*dst);
    *dst = Strdup(value);
}

// An unknown word gives BACKEND_NONE, which prepare() later rejects unless -b or -R was given.
static int32_t backend_type_of(const char *value)
{
    if (strcasecmp(value, "zvol") == 0)
        return BACKEND_ZVOL;
    if (strcasecmp(value, "file") == 0)
        return BACKEND_FILE;
    if (strcasecmp(value, "disk") == 0)
        return BACKEND_DISK;
    return BACKEND_NONE;
}

// Must list the same keys as the comparisons at the end of read_config, since only keys found here
// make an overlong line fatal.
static int is_config_key(const char *key)
{
    static const char *const keys[] = {"vds", "vsw", "backend_prefix", "backend_type",
                                       "backend_sparse"};
    for (const char *k : keys)
        if (strcasecmp(key, k) == 0)
            return 1;
    return 0;
}

// Settings found in the file replace those already in plan, and a later line wins over an earlier
// one with the same key. A file that cannot be opened leaves the plan as it was.
void read_config(plan_t *plan, const char *path)
{
    FILE *fp = fopen(path, "r");
    if (fp == nullptr)
        return;
    // The two extra bytes hold the newline and the terminator, so a line of exactly
    // P2V_CONF_LINE_MAX characters still fits whole.
    char line[P2V_CONF_LINE_MAX + 2];
    int lineno = 0;
    while (fgets(line, sizeof(line), fp) != nullptr) {
        lineno++;
        size_t n = strlen(line);
        // The length test comes first, which also keeps line[n - 1] from being evaluated when n is
        // 0.
        int too_long = n > P2V_CONF_LINE_MAX && line[n - 1] != '\n';
        if (too_long) {
            int c;
            // Consumes the rest of the long line; otherwise the next fgets() would read its tail
            // as a line of its own.
            while ((c = getc(fp)) != EOF && c != '\n')
                ;
        }
        // A line without '=' is ignored. The key is everything before the first '=' with blanks
        // kept, so "vds =x" matches no key.
        char *eq = strchr(line, '=');
        if (eq == nullptr)
            continue;
        *eq = '\0';
        const char *key = line;
        // A value cut to the line buffer would name another server or
        // prefix: refuse it rather than use it.
        if (too_long && is_config_key(key))
            die("Line %d of %s is longer than %d characters.\n", lineno, path, P2V_CONF_LINE_MAX);
        if (too_long)
            continue;
        // Skips leading blanks and quotes, then cuts at the next blank, quote or newline: '
        // "tank/a" ' becomes 'tank/a'. An empty value leaves the earlier setting in place.
        char *value = eq + 1 + strspn(eq + 1, " \t\"");
        value[strcspn(value, " \t\"\n")] = '\0';
        if (*value == '\0')
            continue;
        if (strcasecmp(key, "vds") == 0)
            set_string(&plan->vds, value);
        else if (strcasecmp(key, "vsw") == 0)
            set_string(&plan->vsw, value);
        else if (strcasecmp(key, "backend_prefix") == 0)
            set_string(&plan->backend_prefix, value);
        else if (strcasecmp(key, "backend_type") == 0)
            plan->backend_type = backend_type_of(value);
        else if (strcasecmp(key, "backend_sparse") == 0)
            plan->sparse = strcasecmp(value, "yes") == 0;
    }
    fclose(fp);
}

// Expects a zeroed plan, because the string fields are assigned without freeing old values. They
// are heap copies so that set_string can free them later.
void set_defaults(plan_t *plan)
{
    plan->vds = Strdup("primary-vds0");
    plan->vsw = Strdup("primary-vsw0");
    plan->backend_prefix = Strdup("tank/tarns");
    plan->backend_type = BACKEND_NONE;
    plan->sparse = 0;
    // Read last, so that the file overrides the built-in values above.
    read_config(plan, P2V_CONF_PATH);
}

// A missing part never equals anything, so several -B options may all omit the same field.
static int same(const char *a, const char *b)
{
    return a != nullptr && b != nullptr && strcmp(a, b) == 0;
}

void parse_Bopt(plan_t *plan, const char *value)
{
    char *copy = Strdup(value);
    char *cursor = copy;
    char *part[3] = {nullptr, nullptr, nullptr};
    // strsep() keeps empty fields, so "::disk1" sets only the vdisk and leaves the other two null.
    // Once the string is used up it returns null, which covers short forms such as "tank/a".
    for (int i = 0; i < 3; i++) {
        char *p = strsep(&cursor, ":");
        if (p != nullptr && *p != '\0')
            part[i] = p;
    }
    // Every duplicate check runs before the array grows, so a refused option adds no entry.
    for (int32_t i = 0; i < plan->nbackends; i++) {
        const backend_t *b = &plan->backends[i];
        if (same(part[0], b->backend))
            die("Duplicate backend %s\n", part[0]);
    }
    if (part[1] != nullptr && strchr(part[1], '@') != nullptr)
        die("Volume name cannot contain '@'.\n");
    for (int32_t i = 0; i < plan->nbackends; i++) {
        const backend_t *b = &plan->backends[i];
        if (same(part[1], b->volume))
            die("Duplicate volume name %s\n", part[1]);
        if (same(part[2], b->vdisk))
            die("Duplicate vdisk name %s\n", part[2]);
    }
    // The array grows four entries at a time: at counts 0, 4, 8 and so on it is full, and zrealloc
    // gets the old and new byte sizes. This holds only while nbackends alone tracks the capacity.
    if (plan->nbackends % 4 == 0)
        plan->backends = static_cast<backend_t *>(
            zrealloc(plan->backends, sizeof(backend_t) * (size_t)plan->nbackends,
                     sizeof(backend_t) * (size_t)(plan->nbackends + 4)));
    backend_t *b = &plan->backends[plan->nbackends++];
    b->backend = part[0] ? Strdup(part[0]) : nullptr;
    b->volume = part[1] ? Strdup(part[1]) : nullptr;
    b->vdisk = part[2] ? Strdup(part[2]) : nullptr;
    // The parts point into copy, so it can be freed only after the entry has its own duplicates.
    free(copy);
}

// Reads "<digits>[unit]": 0 and the unit character ('\0' when none) when
// the number is at least 1 and fits a long long, with at most one
// trailing character; -1 otherwise.
static int read_size(const char *text, long long *num, char *unit)
{
    char *end;
    // strtoll() reports overflow only through errno, so a stale value has to be cleared first.
    errno = 0;
    long long v = strtoll(text, &end, 10);
    // Text without digits converts to 0 and fails the v < 1 test. "10G" leaves "G" and passes;
    // "10GB" leaves two characters and is refused.
    if (errno == ERANGE || v < 1 || strlen(end) > 1)
        return -1;
    *num = v;
    *unit = *end;
    return 0;
}

void parse_mopt(plan_t *plan, const char *value)
{
    // The split is at the first colon, and both sides must be non-empty: "/var:4G" is accepted,
    // ":4G" and "/var:" are not.
    const char *colon = strchr(value, ':');
    if (colon == nullptr || colon == value || colon[1] == '\0')
        refuse("Invalid resize specification '%s'\n", value);
    long long num;
    char unit;
    if (read_size(colon + 1, &num, &unit) < 0)
        refuse("Invalid resize specification '%s'\n", value);
    // Number of blocks per unit, with 2048 blocks to a megabyte. A bare number means megabytes,
    // and 'B' counts blocks, not bytes.
    long long per;
    switch (unit) {
    case '\0':
    case 'M':
    case 'm':
        per = 2048;
        break;
    case 'G':
    case 'g':
        per = 2097152;
        break;
    case 'K':
    case 'k':
        per = 2;
        break;
    case 'B':
    case 'b':
        per = 1;
        break;
    default:
        // refuse_unit never returns, so per is set on every path past the switch.
        refuse_unit(unit);
    }
    // Block counts are signed 32-bit: refuse what would wrap.
    if (num > INT32_MAX / per)
        refuse("Invalid resize specification '%s'\n", value);

    resize_t *r = static_cast<resize_t *>(Malloc(sizeof(resize_t)));
    r->name = static_cast<char *>(Malloc((size_t)(colon - value) + 1));
    memcpy(r->name, value, (size_t)(colon - value));
    r->name[colon - value] = '\0';
    r->blocks = (int32_t)(num * per);
    r->next = nullptr;
    // Walks to the null link at the tail, so requests stay in command-line order and an empty list
    // needs no special case.
    resize_t **tail = &plan->resize_list;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = r;
}

// The result is in megabytes: "4G" gives 4096 and a bare "4096" gives the same. K and B are
// refused here, unlike in parse_mopt.
int32_t parse_Mopt(const char *value)
{
    long long num;
    char unit;
    if (read_size(value, &num, &unit) < 0)
        refuse("Invalid memory size '%s'\n", value);
    long long per;
    switch (unit) {
    case '\0':
    case 'M':
    case 'm':
        per = 1;
        break;
    case 'G':
    case 'g':
        per = 1024;
        break;
    default:
        refuse_unit(unit);
    }
    if (num > INT32_MAX / per)
        refuse("Invalid memory size '%s'\n", value);
    return (int32_t)(num * per);
}

// -c: the C library's leading-digits reading; 0, negative and values that
// do not fit the count are refused.
static int32_t parse_copt(const char *value)
{
    errno = 0;
    long long v = strtoll(value, nullptr, 10);
    if (errno == ERANGE || v < 1 || v > INT32_MAX)
        refuse("Invalid VCPU count '%s'\n", value);
    return (int32_t)v;
}

// Expects set_defaults to have filled plan, since options overwrite its values. cl->datadir and
// cl->operand point into argv and are not copies.
void parse_args(int argc, char **argv, plan_t *plan, cmdline_t *cl)
{
    memset(cl, 0, sizeof(*cl));
    cl->auto_adjust = 1;
    cl->remove_unused = 0;

    optind = 0; // full reset, so the parser can run more than once
    int c;
    // '+': options end at the first operand, as the usage shows.
    while ((c = getopt(argc, argv, "+:b:B:c:Cd:m:M:o:p:R:svx:")) != -1) {
        switch (c) {
        case 'b':
            cl->bflag = 1;
            if (strcmp(optarg, "zvol") == 0)
                plan->backend_type = BACKEND_ZVOL;
            else if (strcmp(optarg, "file") == 0)
                plan->backend_type = BACKEND_FILE;
            else if (strcmp(optarg, "disk") == 0)
                plan->backend_type = BACKEND_DISK;
            else
                refuse("Invalid backend type '%s'\n", optarg);
            break;
        case 'B':
            // -B may be repeated; each use adds one backend to the plan.
            cl->Bflag = 1;
            parse_Bopt(plan, optarg);
            break;
        case 'c':
            cl->cflag = 1;
            plan->vcpus = parse_copt(optarg);
            break;
        case 'C':
            cl->Cflag = 1;
            break;
        case 'd':
            cl->dflag = 1;
            cl->datadir = optarg;
            break;
        case 'm':
            cl->mflag = 1;
            parse_mopt(plan, optarg);
            break;
        case 'M':
            cl->Mflag = 1;
            plan->memory_mb = parse_Mopt(optarg);
            break;
        case 'o':
            cl->oflag = 1;
            if (strcmp(optarg, "keep-mac") == 0)
                cl->keep_mac = 1;
            else if (strcmp(optarg, "keep-hostid") == 0)
                cl->keep_hostid = 1;
            else
                refuse("Invalid option value '%s'.\n", optarg);
            break;
        case 'p':
            cl->pflag = 1;
            set_string(&plan->backend_prefix, optarg);
            break;
        case 'R':
            cl->Rflag = 1;
            set_string(&plan->root, optarg);
            break;
        case 's':
            cl->sflag = 1;
            plan->sparse = 1;
            break;
        case 'v':
            cl->vflag = 1;
            verbose++;
            break;
        case 'x':
            cl->xflag = 1;
            if (strcmp(optarg, "no-auto-adjust-fs") == 0)
                cl->auto_adjust = 0;
            else if (strcmp(optarg, "remove-unused-slices") == 0)
                cl->remove_unused = 1;
            else
                refuse("Invalid option value '%s'.\n", optarg);
            break;
        case ':':
            warn("Option -%c requires an argument.\n", optopt);
            usage();
        default:
            warn("Invalid option -%c.\n", optopt);
            usage();
        }
    }

    // With an existing root the disks and file systems are already there, so options that shape
    // them are refused. -c, -M, -o, -d and -v remain usable.
    if (cl->Rflag &&
        (cl->bflag || cl->Bflag || cl->Cflag || cl->mflag || cl->pflag || cl->sflag || cl->xflag))
        usage();
    // The check above has already excluded -R, so only -d and -v can accompany -C.
    if (cl->Cflag && (cl->bflag || cl->Bflag || cl->cflag || cl->mflag || cl->Mflag || cl->oflag ||
                      cl->pflag || cl->sflag || cl->xflag))
        usage();
    // Exactly one operand, the domain name, must follow the options.
    if (argc - optind != 1)
        usage();
    if (!cl->Cflag && !cl->dflag)
        usage();
    cl->operand = argv[optind];
}

// Zero means that -c was not given, as parse_copt refuses 0, so the count from the manifest is
// used. A shortage only warns, and preparation goes on.
void allocate_cpu(plan_t *plan, const manifest_t *mf)
{
    if (plan->vcpus == 0)
        plan->vcpus = mf->cpus;
    int avail = tgr_vcpu_avail();
    msg(2, "Available VCPUs: %d\n", avail);
    if (avail < plan->vcpus)
        warn("WARNING: there are insufficient free VCPUs available for the guest "
             "domain (need: %d, available: %d).\n",
             plan->vcpus, avail);
}

void allocate_mem(plan_t *plan, const manifest_t *mf)
{
    if (plan->memory_mb == 0)
        plan->memory_mb = mf->memory_mb;
    // The floor applies to a -M value as well as to the manifest's: 512 from either source becomes
    // 1024.
    if (plan->memory_mb < 1024) {
        plan->memory_mb = 1024;
        warn("NOTICE: setting guest memory to %ld MB\n", (long)plan->memory_mb);
    }
    long avail = tgr_mem_avail();
    msg(2, "Available memory: %ld MB\n", avail);
    if (avail < plan->memory_mb)
        warn("WARNING: there is insufficient memory available for the guest domain "
             "(need: %ld MB, available: %ld MB)\n",
             (long)plan->memory_mb, avail);
}

// Interfaces are named by their position in the manifest, vnet0 upwards, while id keeps the
// manifest's own number. Without keep_mac the address stays null.
void setup_vnets(plan_t *plan, const manifest_t *mf, int keep_mac)
{
    plan->vnets = static_cast<vnet_t *>(Malloc(sizeof(vnet_t) * (size_t)mf->nnets));
    plan->nvnets = mf->nnets;
    for (int32_t i = 0; i < mf->nnets; i++) {
        vnet_t *v = &plan->vnets[i];
        v->id = mf->nets[i].id;
        v->name = Asprintf("vnet%d", i);
        v->extra = Strdup(mf->nets[i].extra);
        v->mac = keep_mac ? Strdup(mf->nets[i].mac) : nullptr;
    }
}

// The domain has to be added before CPUs, memory and networks can be assigned to it by name.
// plan->hostid is null unless keep-hostid was requested.
void create_domain(plan_t *plan)
{
    msg(0, "Creating domain ...\n");
    if (tgr_add_domain(plan->domain, plan->hostid) < 0)
        die("Cannot create domain.\n");
    if (tgr_set_vcpu(plan->domain, plan->vcpus) < 0)
        die("Cannot assign required number of VCPUs.\n");
    if (tgr_set_memory(plan->domain, plan->memory_mb) < 0)
        die("Cannot assign required memory.\n");
    for (int32_t i = 0; i < plan->nvnets; i++) {
        const vnet_t *v = &plan->vnets[i];
        if (tgr_add_vnet(plan->domain, v->name, plan->vsw, v->mac) < 0)
            die("Cannot add virtual network interface %s.\n", v->name);
    }
}

static void check_domain_name(plan_t *plan, const char *name)
{
    if (!is_valid_domain_name(name))
        die("Invalid domain name %s\n", name);
    set_string(&plan->domain, name);
}

// An existing root is where the image edits write; one that is not an
// absolute directory other than "/" (an empty -R included) would make them
// edit the control domain's own files.
static void check_guest_root(const char *root)
{
    // strspn() skips all leading slashes, so "//" and "///" are refused just like "/".
    if (root == nullptr || root[0] != '/' || root[strspn(root, "/")] == '\0')
        die("Invalid guest root '%s'.\n", root != nullptr ? root : "");
}

static void prepare(plan_t *plan, manifest_t *mf, cmdline_t *cl)
{
    // Runs before anything else in the sequence, as later steps write beneath this root.
    if (cl->Rflag)
        check_guest_root(plan->root);
    size_t n = strlen(cl->datadir);
    // Removes a single trailing slash by editing the argument string in place.
    if (n > 0 && cl->datadir[n - 1] == '/')
        cl->datadir[n - 1] = '\0';
    check_domain_name(plan, cl->operand);

    // Checked before any disk is created or changed, so a name already in use stops the run early.
    if (tgr_domain_exists(plan->domain))
        die("Domain %s already exists.\n", plan->domain);

    // The steps below take their CPU, memory, host ID and network values from the manifest, so it
    // must be read first.
    read_manifest(cl->datadir, mf);
    allocate_cpu(plan, mf);
    allocate_mem(plan, mf);
    if (cl->keep_hostid)
        plan->hostid = Strdup(mf->hostid);
    setup_vnets(plan, mf, cl->keep_mac);

    if (cl->Rflag) {
        // Zero is an error here too: without mounted file systems there is no image to edit. The 1
        // asks for mount points relative to the root.
        if (get_mounted_filesystems(plan, 1) <= 0)
            die("No file system mounted at %s.\n", plan->root);
        if (get_vdisks(plan) < 0)
            die("Cannot determine vdisk configuration.\n");
    } else {
        if (plan->backend_type == BACKEND_NONE)
            die("Backend type not specified.\n");
        if (plan->backend_type == BACKEND_DISK && plan->nbackends == 0)
            die("Backend type 'disk' requires -B option.\n");
        // The root path is built from plan->domain, which check_domain_name has set by now.
        set_root(plan);
        setup_vdisks(mf, plan);
        setup_backend_devices(plan);
        // A single -m turns off all automatic size adjustment, even for file systems it does not
        // name.
        if (!cl->mflag && cl->auto_adjust)
            adjust_filesystem_sizes(mf, plan);
        // The order is fixed: newfs needs the disks to exist, and populating mounts and fills the
        // new file systems.
        if (create_vdisks(plan, cl->remove_unused) < 0)
            die("Cannot create vdisks.\n");
        if (create_filesystems(plan) < 0)
            die("Cannot create file systems.\n");
        if (populate_filesystems(plan, mf->archive_method, cl->datadir, mf->nodename) < 0)
            die("Cannot populate file systems.\n");
    }
    // Edits files under plan->root, so it has to run while the file systems are still mounted.
    if (modify_guest_image(mf, plan, cl->Rflag) < 0)
        die("Cannot modify guest OS image.\n");
    if (unmount_filesystems(plan) < 0)
        die("Cannot unmount guest file systems.\n");
    // In a normal run the mount directory is the tool's own and is removed once empty; with -R it
    // is the user's and stays. A failure only warns, since the image is already complete.
    if (!cl->Rflag && rmdir(plan->root) < 0)
        warn("Cannot remove %s", plan->root);
    // The domain is created only after the image is finished and unmounted, and it must exist
    // before the disks can be attached.
    create_domain(plan);
    if (attach_vdisks(plan, cl->Rflag) < 0)
        die("Cannot attach vdisks to domain.\n");
}

void tgrp2v_main(int argc, char **argv)
{
    // Handled before the root check, so any user can print the usage text.
    if (argc == 2 && strcmp(argv[1], "usage") == 0) {
        fputs(USAGE, stderr);
        exit(1);
    }
    // Opened once for the whole run; newfs, for one, uses it as the standard streams of its child.
    if ((devnull = open("/dev/null", O_RDWR)) < 0)
        die("Cannot open /dev/null\n");
    if (getuid() != 0)
        die("You must be root to run this program.\n");
    if (chdir("/var/run") < 0)
        die("Cannot change directory to %s", "/var/run");

    plan_t plan;
    manifest_t mf;
    cmdline_t cl;
    // The zeros carry meaning: null strings can be passed to set_string, and 0 CPUs or memory
    // means "take it from the manifest".
    memset(&plan, 0, sizeof(plan));
    memset(&mf, 0, sizeof(mf));
    // Defaults and the configuration file come before the command line, so that options win.
    set_defaults(&plan);
    verbose = 0;
    parse_args(argc, argv, &plan, &cl);

    if (cl.Cflag) {
        check_domain_name(&plan, cl.operand);
        // An empty root makes get_mounted_filesystems consider every UFS mount instead of one
        // guest's tree.
        set_string(&plan.root, "");
        cleanup(&plan);
    }
    prepare(&plan, &mf, &cl);
    exit(0);
}
