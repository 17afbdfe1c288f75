/*
 * Saving into the bootset store: creating a bootset and storing its items,
 * one file each in the bootset's directory ("database", "guest.DOMAIN",
 * "hv-md", "pri", "db-md"), and the daemon's dumps of MDs into files of a
 * private directory. Every call is journalled without its buffer and
 * timestamp; an item stamped otherwise than its bootset is logged, and a
 * scripted non-zero answer fails the call before anything is written.
 */
#include <dirent.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <libxml/tree.h>

#include "host_internal.h"
#include "host_save.h"
#include "util.h"

namespace {

// The item writers journal their call first and hand back a non-zero answer as their result;
// otherwise store_item checks the bootset and writes the files. host_bootset_items and
// host_bootset_md read the same files back, so both sides depend on the same file names and text
// layout. Dumps go another way: dump_to_file makes a temporary directory on first use,
// host_dump_files and host_dump_read look into it, and host_dumps_fini removes it. dump_lock
// guards the path of that directory, not the files in it.
pthread_mutex_t dump_lock = PTHREAD_MUTEX_INITIALIZER;
// Empty until the first dump and again after host_dumps_fini; the readers take empty as "no
// dumps".
std::string dump_dir;

std::string arg_hex(uint64_t v)
{
    // Room for "0x", 16 digits and the terminator, 19 bytes at most. 4096 gives "0x1000".
    char b[24];
    snprintf(b, sizeof(b), "0x%llx", (unsigned long long)v);
    return b;
}

bool write_file(const std::string &path, const void *buf, size_t len)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == NULL)
        return false;
    bool ok = fwrite(buf, 1, len, f) == len;
    // fclose stands first so that the file is closed even after a short write. It also flushes
    // buffered bytes, so its failure means the data did not all get out.
    return fclose(f) == 0 && ok;
}

bool read_file(const std::string &path, std::vector<uint8_t> *out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (f == NULL)
        return false;
    out->clear();
    uint8_t b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof(b), f)) > 0)
        out->insert(out->end(), b, b + n);
    fclose(f);
    return true;
}

// A directory that cannot be opened gives an empty list, the same as one without entries. Sorting
// makes the result independent of the order in which readdir returns names.
std::vector<std::string> files_of(const std::string &dir)
{
    std::vector<std::string> v;
    DIR *d = opendir(dir.c_str());
    if (d == NULL)
        return v;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            v.push_back(e->d_name);
    closedir(d);
    std::sort(v.begin(), v.end());
    return v;
}

// The bootset's time is kept as decimal text in the file "timestamp". *ts is changed only on
// success, and callers take a failure to mean that there is no such bootset.
bool read_ts(const std::string &dir, uint64_t *ts)
{
    FILE *f = fopen((dir + "/timestamp").c_str(), "r");
    unsigned long long v;
    bool ok = f != NULL && fscanf(f, "%llu", &v) == 1;
    if (f != NULL)
        fclose(f);
    if (ok)
        *ts = v;
    return ok;
}

/* Stores one item of a bootset that must exist, with the bootset's own
 * time when ts is given; an MD also keeps its type and address, in the
 * hidden file ".ITEM", for sending the bootset again. */
int store_item(const char *fn, const char *name, int degraded, const std::string &item,
               const void *buf, size_t len, const uint64_t *ts, const host_md_place *place)
{
    // The name becomes part of a path, so it is checked before bootset_path uses it.
    if (name == NULL || !host_bootset_name_ok(name) || brix.bootset_dir == NULL) {
        warning("host: %s: no bootset name", fn);
        return -1;
    }
    std::string dir = bootset_path(name, degraded);
    uint64_t made;
    if (!read_ts(dir, &made)) {
        warning("host: %s: no bootset \"%s\"", fn, name);
        return -1;
    }
    // A different stamp is only logged and the item is stored all the same. The database passes no
    // stamp and skips the comparison.
    if (ts != NULL && *ts != made)
        warning("host: %s: stamped %llu, the bootset %llu", fn, (unsigned long long)*ts,
                (unsigned long long)made);
    // The place goes out before the item, and if it cannot be written the item is not written
    // either. Type 1 at address 4096 becomes the text "1 4096", which host_bootset_md parses
    // again.
    if (place != NULL) {
        std::string text = std::to_string(place->type) + " " + std::to_string(place->pa) + "\n";
        if (!write_file(dir + "/." + item, text.data(), text.size()))
            return -1;
    }
    return write_file(dir + "/" + item, buf, len) ? 0 : -1;
}

/* Journals fn of bootset name with its other arguments: its scripted
 * answer. */
long journal_item(const char *fn, const char *name, int degraded,
                  const std::vector<std::string> &more)
{
    // The bootset's name and the degraded flag come first for every function, then what is
    // particular to the call. Scripts that match journal lines depend on this order.
    std::vector<std::string> args = {host_arg_text(name), host_arg_num(degraded)};
    args.insert(args.end(), more.begin(), more.end());
    return host_daemon_called(fn, args);
}

} // namespace

bool host_bootset_items(const std::string &name, int degraded, uint64_t *ts,
                        std::vector<std::string> *items)
{
    if (brix.bootset_dir == NULL || !host_bootset_name_ok(name))
        return false;
    std::string dir = bootset_path(name, degraded);
    if (!read_ts(dir, ts))
        return false;
    /* The time and the hidden places are no items. */
    auto not_item = [](const std::string &f) { return f == "timestamp" || f[0] == '.'; };
    *items = files_of(dir);
    // remove_if only moves the kept names to the front, in their sorted order; erase then cuts off
    // the rest.
    items->erase(std::remove_if(items->begin(), items->end(), not_item), items->end());
    return true;
}

bool host_bootset_md(const std::string &name, int degraded, const std::string &item,
                     std::vector<uint8_t> *md, host_md_place *place)
{
    std::string dir = bootset_path(name, degraded);
    std::vector<uint8_t> text;
    // Both files must be readable. The database is stored without a place file, so asking for it
    // here gives false.
    if (!read_file(dir + "/." + item, &text) || !read_file(dir + "/" + item, md))
        return false;
    // The bytes read from the file have no terminator, and sscanf needs one.
    text.push_back(0);
    unsigned long long pa;
    if (sscanf((const char *)text.data(), "%d %llu", &place->type, &pa) != 2)
        return false;
    place->pa = pa;
    return true;
}

std::vector<std::string> host_dump_files(void)
{
    // The path is copied under the lock and the directory is read after it is released, so a long
    // listing does not hold up a dump.
    pthread_mutex_lock(&dump_lock);
    std::string dir = dump_dir;
    pthread_mutex_unlock(&dump_lock);
    return dir.empty() ? std::vector<std::string>() : files_of(dir);
}

bool host_dump_read(const std::string &file, std::vector<uint8_t> *bytes)
{
    pthread_mutex_lock(&dump_lock);
    std::string dir = dump_dir;
    pthread_mutex_unlock(&dump_lock);
    // A name with a slash is refused, which keeps the read to files directly in the dump
    // directory.
    return !dir.empty() && file.find('/') == std::string::npos &&
           read_file(dir + "/" + file, bytes);
}

void host_dumps_fini(void)
{
    pthread_mutex_lock(&dump_lock);
    if (!dump_dir.empty())
        host_remove_tree(dump_dir);
    // With the path empty again, a later dump_to_file makes a new directory instead of writing
    // into the removed one.
    dump_dir.clear();
    pthread_mutex_unlock(&dump_lock);
}

extern "C" {

int bootset_add(const char *name, int degraded, uint64_t ts)
{
    // Zero from the journal means "carry on"; any other answer becomes the result and no bootset
    // is created.
    if (long a = journal_item("bootset_add", name, degraded, {}))
        return (int)a;
    std::string why;
    if (name == NULL || !host_bootset_create(name, degraded, ts, &why))
        return -1;
    return 0;
}

int bootset_add_database(const char *name, int degraded, struct _xmlDoc *db)
{
    if (long a = journal_item("bootset_add_database", name, degraded, {}))
        return (int)a;
    xmlChar *text = NULL;
    int len = 0;
    // Without a document, text stays NULL and len 0, and the item is stored as an empty file.
    if (db != NULL)
        xmlDocDumpMemory(db, &text, &len);
    int rc = store_item("bootset_add_database", name, degraded, "database", text, (size_t)len,
                        NULL, NULL);
    // libxml2 allocated the text for the caller, so it is released with xmlFree, after store_item
    // has written it.
    xmlFree(text);
    return rc;
}

int bootset_add_guest_md(const char *name, int degraded, const char *tarn_name, int type,
                         uint64_t pa, void *md, int size, uint64_t ts)
{
    if (long a = journal_item("bootset_add_guest_md", name, degraded,
                              {host_arg_text(tarn_name), host_arg_num(type), arg_hex(pa),
                               host_arg_num(size)}))
        return (int)a;
    // The domain's name becomes part of the file name: "alpha" is stored as "guest.alpha", with
    // its place in ".guest.alpha". The check comes after the journal entry, so a refused call is
    // still recorded.
    if (tarn_name == NULL || !host_bootset_name_ok(tarn_name))
        return -1;
    host_md_place place = {type, pa};
    return store_item("bootset_add_guest_md", name, degraded, std::string("guest.") + tarn_name,
                      md, (size_t)size, &ts, &place);
}

int bootset_add_hv_md(const char *name, int degraded, uint64_t pa, void *md, int size, uint64_t ts)
{
    if (long a = journal_item("bootset_add_hv_md", name, degraded,
                              {arg_hex(pa), host_arg_num(size)}))
        return (int)a;
    host_md_place place = {2, pa};
    return store_item("bootset_add_hv_md", name, degraded, "hv-md", md, (size_t)size, &ts, &place);
}

int bootset_add_pri(const char *name, int degraded, uint64_t pa, void *md, int size, uint64_t ts)
{
    if (long a = journal_item("bootset_add_pri", name, degraded, {arg_hex(pa), host_arg_num(size)}))
        return (int)a;
    host_md_place place = {1, pa};
    return store_item("bootset_add_pri", name, degraded, "pri", md, (size_t)size, &ts, &place);
}

int bootset_add_db_md(const char *name, int degraded, void *md, int size, uint64_t ts)
{
    if (long a = journal_item("bootset_add_db_md", name, degraded, {host_arg_num(size)}))
        return (int)a;
    // This call has no address argument, so 0 is recorded; the place file is still needed for
    // host_bootset_md to accept the item.
    host_md_place place = {16, 0};
    return store_item("bootset_add_db_md", name, degraded, "db-md", md, (size_t)size, &ts, &place);
}

/* Into the host's dump directory; a name that would leave it is refused
 * (logged). */
int dump_to_file(void *buf, int len, const char *fmt, ...)
{
    char name[256];
    va_list ap;
    va_start(ap, fmt);
    // A formatted name longer than 255 characters is cut to fit. The journal, the check and the
    // file all use the cut name.
    vsnprintf(name, sizeof(name), fmt, ap);
    va_end(ap);
    host_daemon_called("dump_to_file", {host_arg_text(name), host_arg_num(len)});
    if (!host_bootset_name_ok(name) || len < 0) {
        warning("host: dump_to_file: \"%s\" is no file name", name);
        return -1;
    }
    pthread_mutex_lock(&dump_lock);
    // Tested and set under the lock, so that two first dumps at once share one directory. If none
    // could be made the path stays empty, this call returns -1 and the next one tries again.
    if (dump_dir.empty())
        dump_dir = host_make_temp_dir("dshost-dumps");
    std::string dir = dump_dir;
    pthread_mutex_unlock(&dump_lock);
    return !dir.empty() && write_file(dir + "/" + name, buf, (size_t)len) ? 0 : -1;
}

} /* extern "C" */
