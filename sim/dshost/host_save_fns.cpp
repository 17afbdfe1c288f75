/*
 * Stand-ins for what the daemon does for a save: finding the control
 * domain, its port conversion, generating guest MDs and their back-end
 * adjustment, the configuration database, the automatic-save copy and
 * the static trace probes. Calls are journalled as host_daemon.cpp says;
 * a fired probe as "probe NAME ARG...".
 */
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>

#include <set>
#include <string>

#include <libxml/tree.h>

#include "host_internal.h"
#include "host_save.h"

namespace {

pthread_mutex_t save_lock = PTHREAD_MUTEX_INITIALIZER;
std::set<std::string> enabled_probes;
/* The daemon's own database document, made anew for every get_dbase. */
xmlDocPtr dbase;

void prepare_guest_md(tarn_t *tarnp, md_t *md)
{
    (void)md;
    host_daemon_called("backend.prepare_guest_md", {host_arg_tarn(tarnp)});
}

std::string arg_hex(uint64_t v)
{
    char b[24];
    snprintf(b, sizeof(b), "0x%llx", (unsigned long long)v);
    return b;
}

} // namespace

xmlDocPtr host_database_doc(void)
{
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr top = xmlNewNode(NULL, BAD_CAST "database");
    xmlDocSetRootElement(doc, top);
    for (tarn_t *t = brix.tarn_list; t != NULL; t = t->link)
        xmlNewProp(xmlNewChild(top, NULL, BAD_CAST "domain", NULL), BAD_CAST "name",
                   BAD_CAST t->namep);
    return doc;
}

void host_probe_enable(const std::string &probe, bool on)
{
    pthread_mutex_lock(&save_lock);
    if (on)
        enabled_probes.insert(probe);
    else
        enabled_probes.erase(probe);
    pthread_mutex_unlock(&save_lock);
}

void host_save_fini(void)
{
    pthread_mutex_lock(&save_lock);
    enabled_probes.clear();
    xmlFreeDoc(dbase);
    dbase = NULL;
    pthread_mutex_unlock(&save_lock);
    host_frags_fini();
    host_dumps_fini();
}

extern "C" {

backend_ops_t backend = { .prepare_guest_md = prepare_guest_md };

tarn_t *find_tarn_by_name(const char *name)
{
    host_daemon_called("find_tarn_by_name", {host_arg_text(name)});
    return name != NULL ? dshost_find_tarn(name) : NULL;
}

void conv_vqch_ports_to_ds(tarn_t *tarnp)
{
    host_daemon_called("conv_vqch_ports_to_ds", {host_arg_tarn(tarnp)});
}

void conv_ds_ports_to_vqch(tarn_t *tarnp)
{
    host_daemon_called("conv_ds_ports_to_vqch", {host_arg_tarn(tarnp)});
}

/* A small MD naming the domain, of generation 0; a scripted non-zero
 * answer gives none (NULL), which cannot be serialised. */
md_t *seq_gen_guest_md(tarn_t *tarnp)
{
    if (host_daemon_called("seq_gen_guest_md", {host_arg_tarn(tarnp)}) != 0)
        return NULL;
    md_t *md = md_new_md();
    mde_cookie_t root = md_new_node(md, "root");
    md_add_str_property(md, root, "name", tarnp->namep);
    md_add_val_property(md, root, "md-generation#", 0);
    return md;
}

struct _xmlDoc *get_dbase(void)
{
    xmlDocPtr doc = host_database_doc();
    pthread_mutex_lock(&save_lock);
    xmlFreeDoc(dbase);
    dbase = doc;
    pthread_mutex_unlock(&save_lock);
    return doc;
}

/* A scripted non-zero answer: no copy. */
struct _xmlDoc *database_copy(struct _xmlDoc *db)
{
    if (host_daemon_called("database_copy", {}) != 0 || db == NULL)
        return NULL;
    return xmlCopyDoc(db, 1);
}

/* The document's text as the data property "xml" of a one-node MD. A
 * scripted non-zero answer fails it (0). */
int wrap_database(struct _xmlDoc *db, void **bufp)
{
    *bufp = NULL;
    if (host_daemon_called("wrap_database", {}) != 0 || db == NULL)
        return 0;
    xmlChar *text = NULL;
    int len = 0;
    xmlDocDumpMemory(db, &text, &len);
    md_t *md = md_new_md();
    md_add_data_property(md, md_new_node(md, "database"), "xml", text, len);
    xmlFree(text);
    int n = md_gen_bin(md, bufp);
    md_fini(md);
    return n;
}

void autosave_gen_guest_md(tarn_t *tarnp, uint64_t pa, void *md, int size)
{
    (void)md;
    host_daemon_called("autosave_gen_guest_md",
                       {host_arg_tarn(tarnp), arg_hex(pa), host_arg_num(size)});
}

void autosave_gen_hv_md(uint64_t pa, void *md, int size)
{
    (void)md;
    host_daemon_called("autosave_gen_hv_md", {arg_hex(pa), host_arg_num(size)});
}

void autosave_gen_sp_pri_md(void *md, int size)
{
    (void)md;
    host_daemon_called("autosave_gen_sp_pri_md", {host_arg_num(size)});
}

void autosave_gen_database(const char *name, struct _xmlDoc *db)
{
    host_daemon_called("autosave_gen_database", {host_arg_text(name), db != NULL ? "DB" : "NULL"});
}

void autosave_gen_database_md(void *md, int size)
{
    (void)md;
    host_daemon_called("autosave_gen_database_md", {host_arg_num(size)});
}

void autosave_set_spconfig_timestamp(const char *name)
{
    host_daemon_called("autosave_set_spconfig_timestamp", {host_arg_text(name)});
}

int autosave_rename_default(const char *name, response_t *resp)
{
    (void)resp;
    return (int)host_daemon_called("autosave_rename_default", {host_arg_text(name)});
}

int tgrd_probe_enabled(const char *probe)
{
    pthread_mutex_lock(&save_lock);
    int on = probe != NULL && enabled_probes.count(probe) != 0;
    pthread_mutex_unlock(&save_lock);
    return on;
}

void tgrd_probe_fire(const char *probe, const char *sig, ...)
{
    std::vector<std::string> args = {probe != NULL ? probe : "NULL"};
    va_list ap;
    va_start(ap, sig);
    for (const char *p = sig; p != NULL && *p != '\0'; p++) {
        if (*p == 's')
            args.push_back(host_arg_text(va_arg(ap, const char *)));
        else if (*p == 'u')
            args.push_back(host_arg_num(va_arg(ap, unsigned int)));
        else
            args.push_back(host_arg_num(va_arg(ap, int)));
    }
    va_end(ap);
    host_daemon_called("probe", args);
}

} /* extern "C" */
