/*
 * The daemon's bootset store: the local copy of each configuration saved
 * on the service processor, one directory per configuration and degraded
 * flag under brix.bootset_dir ("normal/NAME" or "degraded/NAME"), holding
 * its creation time in the file "timestamp". The store is "bootsets" in a
 * private directory the host makes at start and removes at the end, so
 * that the store can be moved aside beside itself.
 */
#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_internal.h"
#include "host_save.h"
#include "util.h"

namespace {

/* The directory the host made, to be removed at the end: the store's
 * parent. */
std::string made_dir;

const char *kind_dir(int degraded)
{
    return degraded ? "degraded" : "normal";
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}


struct found_bootset {
    std::string name;
    int degraded;
    uint64_t ts;
};

/* Bootsets that appear in the store once the next get_bootsets has
 * answered. */
pthread_mutex_t appear_lock = PTHREAD_MUTEX_INITIALIZER;
std::vector<found_bootset> appearing;

/* The bootsets of one kind; those without a readable timestamp are not
 * bootsets. */
void scan_kind(int degraded, std::vector<found_bootset> *out)
{
    std::string dir = std::string(brix.bootset_dir) + "/" + kind_dir(degraded);
    DIR *d = opendir(dir.c_str());
    if (d == NULL)
        return;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        FILE *f = fopen((dir + "/" + e->d_name + "/timestamp").c_str(), "r");
        unsigned long long ts;
        if (f == NULL)
            continue;
        if (fscanf(f, "%llu", &ts) == 1)
            out->push_back(found_bootset{e->d_name, degraded, (uint64_t)ts});
        fclose(f);
    }
    closedir(d);
}

} // namespace

int host_remove_tree(const std::string &path)
{
    return nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string host_make_temp_dir(const char *prefix)
{
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp != NULL && tmp[0] != '\0' ? tmp : "/tmp") + "/" + prefix +
                        ".XXXXXX";
    std::vector<char> path(templ.begin(), templ.end());
    path.push_back('\0');
    return mkdtemp(path.data()) != NULL ? std::string(path.data()) : std::string();
}

std::string bootset_path(const std::string &name, int degraded)
{
    return std::string(brix.bootset_dir) + "/" + kind_dir(degraded) + "/" + name;
}

bool host_bootset_name_ok(const std::string &name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (unsigned char c : name)
        if (c == '/' || c < 0x20 || c == 0x7f)
            return false;
    return true;
}

int host_bootsets_init(void)
{
    if (brix.bootset_dir != NULL)
        return 0;
    made_dir = host_make_temp_dir("dshost-bootsets");
    std::string store = made_dir + "/bootsets";
    if (made_dir.empty() || mkdir(store.c_str(), 0755) != 0)
        return -1;
    brix.bootset_dir = xstrdup(store.c_str(), __LINE__, __FILE__);
    return 0;
}

void host_bootsets_fini(void)
{
    if (!made_dir.empty())
        host_remove_tree(made_dir);
    made_dir.clear();
    free(brix.bootset_dir);
    brix.bootset_dir = NULL;
    pthread_mutex_lock(&appear_lock);
    appearing.clear();
    pthread_mutex_unlock(&appear_lock);
}

std::string host_bootsets_parent(void)
{
    return made_dir;
}

void host_bootset_appear(const std::string &name, int degraded, uint64_t ts)
{
    pthread_mutex_lock(&appear_lock);
    appearing.push_back(found_bootset{name, degraded, ts});
    pthread_mutex_unlock(&appear_lock);
}

bool host_bootset_create(const std::string &name, int degraded, uint64_t ts, std::string *why)
{
    if (!host_bootset_name_ok(name)) {
        *why = "\"" + name + "\" is no bootset name";
        return false;
    }
    std::string kind = std::string(brix.bootset_dir) + "/" + kind_dir(degraded);
    std::string dir = bootset_path(name, degraded);
    if ((mkdir(kind.c_str(), 0755) != 0 && errno != EEXIST) || mkdir(dir.c_str(), 0755) != 0) {
        *why = "cannot create bootset \"" + name + "\": " + strerror(errno);
        return false;
    }
    FILE *f = fopen((dir + "/timestamp").c_str(), "w");
    if (f == NULL || fprintf(f, "%llu\n", (unsigned long long)ts) < 0 || fclose(f) != 0) {
        *why = "cannot write the timestamp of bootset \"" + name + "\"";
        return false;
    }
    return true;
}

std::vector<std::string> host_bootsets_present(void)
{
    std::vector<found_bootset> found;
    scan_kind(0, &found);
    scan_kind(1, &found);
    std::vector<std::string> out;
    for (const found_bootset &b : found)
        out.push_back(b.name + (b.degraded ? " degraded" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

extern "C" {

/* Bootsets in ascending timestamp order, then by name, normal first. */
int get_bootsets(md_set_list_t *list)
{
    *list = md_set_list_t{};
    if (host_daemon_called("get_bootsets", {}) != 0)
        return -1;
    std::vector<found_bootset> found;
    scan_kind(0, &found);
    scan_kind(1, &found);
    std::sort(found.begin(), found.end(), [](const found_bootset &a, const found_bootset &b) {
        return a.ts != b.ts ? a.ts < b.ts : a.name != b.name ? a.name < b.name : a.degraded < b.degraded;
    });
    for (const found_bootset &b : found) {
        md_set_t *s = (md_set_t *)xcalloc(1, sizeof(*s), __LINE__, __FILE__);
        s->name = xstrdup(b.name.c_str(), __LINE__, __FILE__);
        s->index = (uint16_t)list->count;
        s->ts = b.ts;
        s->degraded = (uint8_t)b.degraded;
        s->prev = list->tail;
        if (list->tail != NULL)
            list->tail->next = s;
        else
            list->head = s;
        list->tail = s;
        list->count++;
    }
    pthread_mutex_lock(&appear_lock);
    std::vector<found_bootset> now;
    now.swap(appearing);
    pthread_mutex_unlock(&appear_lock);
    for (const found_bootset &b : now) {
        std::string why;
        if (!host_bootset_create(b.name, b.degraded, b.ts, &why))
            warning("host: get_bootsets: %s", why.c_str());
    }
    return 0;
}

/* Answered by the store itself; a name that would leave the store is
 * refused and nothing is removed. */
int bootset_remove(const char *name, int degraded)
{
    host_daemon_called("bootset_remove", {host_arg_text(name), host_arg_num(degraded)});
    if (name == NULL || !host_bootset_name_ok(name) || brix.bootset_dir == NULL)
        return -1;
    std::string dir = bootset_path(name, degraded);
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return -1;
    return host_remove_tree(dir) == 0 ? 0 : -1;
}

} /* extern "C" */
