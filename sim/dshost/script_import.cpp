/*
 * The statements of an import and of the bootset store moved aside:
 *   bootset-appears "NAME" TS [degraded]
 *                           the bootset is made once the next get_bootsets
 *                           has answered, as by another writer of the store
 *   backups-taken SECONDS [SUFFIXES]
 *                           non-empty directories where the store would be
 *                           moved aside in the next SECONDS seconds of local
 *                           time: "bootsets.backup_TIME", and with SUFFIXES
 *                           also "-0" ... up to SUFFIXES - 1
 *   logged-match PIECE...   the next log line matches the glob the pieces
 *                           make, joined; the bare word bootset_dir stands
 *                           for the store's directory, matched as it is
 *   private-responses on|off
 *                           a private response released with text is
 *                           journalled as fini_response "TEXT" from now on
 *   bootset-parent ITEM...  the store's parent directory holds exactly what
 *                           the items match: each ITEM is a glob of a path
 *                           below the parent (directories, three levels
 *                           deep) that one path matches, or "GLOB" many
 *                           that one or more match
 */
#include <dirent.h>
#include <errno.h>
#include <fnmatch.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_internal.h"
#include "host_save.h"
#include "script_save.h"

namespace {

const int PARENT_DEPTH = 3;

/* The directories below dir, as paths relative to the parent. */
void list_dirs(const std::string &root, const std::string &rel, int depth,
               std::vector<std::string> *out)
{
    DIR *d = opendir((root + (rel.empty() ? "" : "/" + rel)).c_str());
    if (d == NULL)
        return;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        std::string path = rel.empty() ? e->d_name : rel + "/" + e->d_name;
        struct stat st;
        if (lstat((root + "/" + path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        out->push_back(path);
        if (depth > 1)
            list_dirs(root, path, depth - 1, out);
    }
    closedir(d);
}

bool make_taken(const std::string &path)
{
    return (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) &&
           (mkdir((path + "/taken").c_str(), 0755) == 0 || errno == EEXIST);
}

} // namespace

bool st_bootset_appears(runner &r, const stmt &s)
{
    long long ts;
    bool degraded = s.toks.size() == 4 && tok_is_word(s.toks[3], "degraded");
    if (!s.toks[1].quoted || !parse_number(s.toks[2], &ts) || s.toks.size() > 4 ||
        (s.toks.size() == 4 && !degraded))
        return r.fail("usage: bootset-appears \"NAME\" TS [degraded]");
    host_bootset_appear(s.toks[1].text, degraded ? 1 : 0, (uint64_t)ts);
    return true;
}

bool st_backups_taken(runner &r, const stmt &s)
{
    long long seconds, suffixes = 0;
    if (!parse_number(s.toks[1], &seconds) || seconds < 1 ||
        (s.toks.size() == 3 && (!parse_number(s.toks[2], &suffixes) || suffixes < 0)) ||
        s.toks.size() > 3)
        return r.fail("usage: backups-taken SECONDS [SUFFIXES]");
    std::string dir = brix.bootset_dir != NULL ? brix.bootset_dir : "";
    time_t now = time(NULL);
    for (long long i = 0; i < seconds; i++) {
        time_t t = now + (time_t)i;
        struct tm tm;
        char stamp[32];
        localtime_r(&t, &tm);
        strftime(stamp, sizeof(stamp), "%F_%H:%M:%S", &tm);
        std::string name = dir + ".backup_" + stamp;
        bool ok = make_taken(name);
        for (long long k = 0; k < suffixes && ok; k++)
            ok = make_taken(name + "-" + std::to_string(k));
        if (!ok)
            return r.fail("cannot make %s", name.c_str());
    }
    return true;
}

bool st_bootset_parent(runner &r, const stmt &s)
{
    std::vector<std::string> got;
    list_dirs(host_bootsets_parent(), "", PARENT_DEPTH, &got);
    std::sort(got.begin(), got.end());
    std::vector<bool> matched(got.size(), false);
    for (size_t i = 1; i < s.toks.size(); i++) {
        if (tok_is_word(s.toks[i], "many"))
            continue;
        bool many = i + 1 < s.toks.size() && tok_is_word(s.toks[i + 1], "many");
        const std::string &glob = s.toks[i].text;
        size_t n = 0;
        for (size_t k = 0; k < got.size(); k++)
            if (fnmatch(glob.c_str(), got[k].c_str(), FNM_PATHNAME) == 0) {
                matched[k] = true;
                n++;
            }
        if (n == 0 || (n > 1 && !many))
            return r.fail("%zu of %s match \"%s\"", n, listed_or_none(got).c_str(), glob.c_str());
    }
    for (size_t k = 0; k < got.size(); k++)
        if (!matched[k])
            return r.fail("\"%s\" matches no item (%s)", got[k].c_str(),
                          listed_or_none(got).c_str());
    return true;
}

bool st_private_responses(runner &r, const stmt &s)
{
    bool on = tok_is_word(s.toks[1], "on");
    if (!on && !tok_is_word(s.toks[1], "off"))
        return r.fail("usage: private-responses on|off");
    host_journal_private_responses(on);
    return true;
}

bool st_logged_match(runner &r, const stmt &s)
{
    std::string glob;
    for (size_t i = 1; i < s.toks.size(); i++) {
        if (!tok_is_word(s.toks[i], "bootset_dir")) {
            glob += s.toks[i].text;
            continue;
        }
        for (const char *p = brix.bootset_dir != NULL ? brix.bootset_dir : ""; *p != '\0'; p++)
            glob += strchr("*?[\\", *p) != NULL ? std::string("\\") + *p : std::string(1, *p);
    }
    char *got = dshost_log_take(EXPECT_REAL_MS);
    if (got == NULL)
        return r.fail("nothing logged, expected a line matching \"%s\"", escaped(glob).c_str());
    std::string line = got;
    free(got);
    if (fnmatch(glob.c_str(), line.c_str(), 0) != 0)
        return r.fail("logged \"%s\", expected a line matching \"%s\"", escaped(line).c_str(),
                      escaped(glob).c_str());
    return true;
}
