/*
 * dshost: loads a plug-in into the host stand-in and shows its
 * registration, or plays a peer script against it.
 *   dshost info [-s RECORD.FIELD=VALUE]... PLUGIN.so
 *   dshost run [-m MS_PER_SECOND] [-l LIBRARY]... [-s RECORD.FIELD=VALUE]...
 *              PLUGIN.so... SCRIPT
 * -l loads a library of further daemon functions (in the global scope,
 * before the plug-ins, which find them there). run loads every plug-in named (partners that find each other's routines
 * through the host) before it plays the script. -s sets a member of the
 * daemon's records before any plug-in is loaded.
 * Exit 0 on success, 1 on failure, 2 on a usage error.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ds_registry.h"
#include "dshost.h"
#include "peer_script.h"
#include "symtab.h"

// Runs one of two commands against the host. The info command renders a plug-in's registration as
// text twice, from the loaded record and from the registration table, and prints it when the two
// agree; run loads plug-ins and hands the script to the peer player. Options are read first, then
// the host starts, records are set, plug-ins load and the command's work follows. Once the host
// has started, each way out of main goes through dshost_fini.
static const char *const DASH = "\xe2\x80\x93";   /* an empty handler slot */

// Joins the versions with single blanks, so {1,0} and {1,1} give "1.0 1.1". The table holds its
// versions as ready text, which must be written in this form to compare equal.
static std::string vers_text(const prot_version_t *v, int n)
{
    std::string s;
    for (int i = 0; i < n; i++) {
        if (i > 0)
            s += ' ';
        s += std::to_string(v[i].major_number) + "." + std::to_string(v[i].minor_number);
    }
    return s;
}

static std::string quoted_list(char *const *v, int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += std::string(i > 0 ? ", \"" : "\"") + v[i] + "\"";
    return s;
}

// Turns a handler's address back into its symbol name, since the table knows handlers by name. A
// handler without a symbol shows as "(unnamed)", which keeps it apart from an empty slot.
static std::string handler_name(void *fn)
{
    if (fn == NULL)
        return DASH;
    std::string n = symtab_name_of(fn);
    return n.empty() ? "(unnamed)" : n;
}

static std::string plugin_name(const char *path)
{
    const char *b = strrchr(path, '/');
    std::string n = b != NULL ? b + 1 : path;
    // "/x/ab.so" becomes "ab", the key for the table lookup. A name that is just ".so" is kept, as
    // cutting it would leave nothing.
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0)
        n.resize(n.size() - 3);
    return n;
}

/* The registration as the daemon sees it, one field per line. */
static std::string describe_plugin(const std::string &name, const dshost_plugin_t *p)
{
    const svc_info_t *si = dshost_plugin_info(p);
    std::string s = "plug-in: " + name + "\n";
    if (si == NULL)
        return s + "services: none\n";
    s += "services: " + quoted_list(si->svcs, si->num_svcs) + "\n";
    s += "channels: " + quoted_list(si->chan_names, si->num_chans) + "\n";
    s += "props:";
    for (int i = 0; i < si->num_svcs; i++)
        s += " " + std::to_string(si->props[i]);
    s += "\nversions: " + vers_text(si->versions, si->num_vers) + "\n";
    s += "library capability versions: ";
    // One NULL here means that no service has library versions. Otherwise the array is read for
    // every service: versions are separated by blanks, services by "; ".
    if (si->libds_svcs == NULL) {
        s += "none";
    } else {
        for (int i = 0; i < si->num_svcs; i++) {
            const ds_capability_t *c = si->libds_svcs[i]->cap;
            if (i > 0)
                s += "; ";
            for (unsigned k = 0; k < c->nvers; k++)
                s += (k > 0 ? " " : "") + std::to_string(c->vers[k].major) + "." +
                     std::to_string(c->vers[k].minor);
        }
    }
    s += "\n";
    for (int i = 0; i < si->num_svcs; i++) {
        svc_ops_t *o = dshost_plugin_ops(p, i);
        s += std::string("handlers \"") + si->svcs[i] + "\": " +
             handler_name((void *)o->reg_handler) + " / " + handler_name((void *)o->unreg_handler) +
             " / " + handler_name((void *)o->data_handler) + " / " +
             handler_name((void *)o->seq_handler) + "\n";
    }
    return s;
}

static std::string handler_slot(const char *name)
{
    return name != NULL ? name : DASH;
}

/* The same lines from the registration table. */
static std::string describe_row(const ds_reg_row_t *r)
{
    int nsvcs = ds_reg_num_svcs(r), nchans = ds_reg_num_chans(r);
    std::string s = std::string("plug-in: ") + r->plugin + "\n";
    s += "services: ";
    for (int i = 0; i < nsvcs; i++)
        s += std::string(i > 0 ? ", \"" : "\"") + r->svcs[i].id + "\"";
    s += "\nchannels: ";
    for (int i = 0; i < nchans; i++)
        s += std::string(i > 0 ? ", \"" : "\"") + r->chans[i] + "\"";
    s += "\nprops:";
    for (int i = 0; i < nsvcs; i++)
        s += " " + std::to_string(r->svcs[i].props);
    s += std::string("\nversions: ") + r->versions + "\n";
    s += "library capability versions: ";
    // The first service decides for the whole row: if it has no library versions, the line says
    // "none" and the other services are not looked at.
    if (r->svcs[0].lib_versions == NULL) {
        s += "none";
    } else {
        for (int i = 0; i < nsvcs; i++)
            s += std::string(i > 0 ? "; " : "") + r->svcs[i].lib_versions;
    }
    s += "\n";
    for (int i = 0; i < nsvcs; i++) {
        const ds_reg_handlers_t &h = r->svcs[i].handlers;
        s += std::string("handlers \"") + r->svcs[i].id + "\": " + handler_slot(h.reg) + " / " +
             handler_slot(h.unreg) + " / " + handler_slot(h.data) + " / " + handler_slot(h.seq) +
             "\n";
    }
    return s;
}

static int usage(void)
{
    fprintf(stderr, "usage: dshost info [-s RECORD.FIELD=VALUE]... PLUGIN.so\n"
                    "       dshost run [-m MS_PER_SECOND] [-l LIBRARY]... [-s RECORD.FIELD=VALUE]...\n"
                    "                  PLUGIN.so... SCRIPT\n");
    return 2;
}

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    std::string cmd = argv[1];
    int ai = 2;
    if (cmd == "run" && strcmp(argv[ai], "-m") == 0) {
        // The smallest valid form is "dshost run -m N PLUGIN SCRIPT", which is six arguments. A
        // value that atoi reads as zero or less is a usage error.
        if (argc < 6 || atoi(argv[ai + 1]) <= 0)
            return usage();
        // dshost_init reads this variable, so it has to be set before the host starts.
        setenv("DSHOST_MS_PER_SECOND", argv[ai + 1], 1);
        ai += 2;
    }
    // The options have a fixed order: -m, then every -l, then every -s. The bound ai + 2 < argc
    // makes sure that the option has its value and that something follows it.
    for (; cmd == "run" && ai + 2 < argc && strcmp(argv[ai], "-l") == 0; ai += 2)
        if (dlopen(argv[ai + 1], RTLD_NOW | RTLD_GLOBAL) == NULL) {
            fprintf(stderr, "dshost: %s\n", dlerror());
            return 1;
        }
    std::vector<const char *> sets;
    for (; ai + 2 < argc && strcmp(argv[ai], "-s") == 0; ai += 2)
        sets.push_back(argv[ai + 1]);
    // info takes exactly one argument after its options; run needs at least two, a plug-in and the
    // script.
    if ((cmd == "info" && argc != ai + 1) || (cmd == "run" && argc < ai + 2) ||
        (cmd != "info" && cmd != "run"))
        return usage();
    const char *path = argv[ai];

    if (dshost_init() != 0) {
        fprintf(stderr, "dshost: cannot start the host\n");
        return 1;
    }
    char err[512];
    // Plug-ins read these records in info(), so they are set after the host starts and before the
    // first load. A refused assignment counts as a usage error, exit 2.
    for (const char *a : sets)
        if (dshost_set_record(a, err, sizeof(err)) != 0) {
            fprintf(stderr, "dshost: -s %s: %s\n", a, err);
            dshost_fini();
            return 2;
        }
    // For run the last argument is the script. "dshost run -m 50 a.so b.so s" has argc 7 and ai 4,
    // which gives two plug-ins.
    int nplugins = cmd == "info" ? 1 : argc - ai - 1;
    dshost_plugin_t *p = NULL;
    int rc = 0;
    // Loading stops at the first failure. For info there is one round, so p is afterwards the
    // plug-in to describe.
    for (int i = 0; i < nplugins && rc == 0; i++) {
        p = dshost_load_plugin(argv[ai + i], err, sizeof(err));
        if (p == NULL) {
            fprintf(stderr, "dshost: %s\n", err);
            rc = 1;
        }
    }
    if (rc == 0 && cmd == "info") {
        std::string name = plugin_name(path);
        std::string got = describe_plugin(name, p);
        const ds_reg_row_t *row = ds_registration_find(name.c_str());
        /* A plug-in may offer nothing at all (info gives NULL). */
        if (row == NULL) {
            fprintf(stderr, "dshost: plug-in \"%s\" has no row in the service table\n", path);
            rc = 1;
        } else if (dshost_plugin_info(p) != NULL && describe_row(row) != got) {
            fprintf(stderr, "dshost: plug-in \"%s\" does not register what the service table gives\n"
                            "table:\n%splug-in:\n%s",
                    path, describe_row(row).c_str(), got.c_str());
            rc = 1;
        } else {
            fputs(got.c_str(), stdout);
        }
    } else if (rc == 0) {
        rc = peer_script_run(argv[argc - 1], stderr);
    }
    dshost_fini();
    return rc;
}
