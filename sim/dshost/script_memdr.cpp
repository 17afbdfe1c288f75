/*
 * Statements for the memory reconfiguration scripts:
 *   mblock DOMAIN RADDR SIZE [PADDR]     binds a memory block to a domain
 *   set-text RECORD.FIELD "TEXT"|NULL    a text member of a domain record
 *   check-text RECORD.FIELD "TEXT"|NULL
 *   scale MS                             real ms per product second from here on
 */
#include <stdlib.h>
#include <string.h>

#include "host_internal.h"
#include "script_internal.h"

namespace {

/* Text members are heap strings the daemon and the plug-ins replace. */
typedef struct text_field {
    const char *name;
    char **(*at)(tarn_t *t);
} text_field_t;

const text_field_t text_fields[] = {
    { .name = "mem_dr_state.dr_err_str",
      .at = [](tarn_t *t) -> char ** { return &t->mem_dr_state.dr_err_str; } },
};

/* The member a statement names and its "TEXT"|NULL token. */
char **text_arg(runner &r, const stmt &s, bool *null)
{
    const std::string &path = s.toks[1].text;
    size_t dot = path.find('.');
    tarn_t *t = dot != std::string::npos ? dshost_find_tarn(path.substr(0, dot).c_str()) : NULL;
    if (t == NULL) {
        r.fail("no domain record in \"%s\"", path.c_str());
        return NULL;
    }
    const text_field_t *f = NULL;
    for (const text_field_t &tf : text_fields)
        if (path.compare(dot + 1, std::string::npos, tf.name) == 0)
            f = &tf;
    if (f == NULL) {
        r.fail("a domain has no text field \"%s\"", path.substr(dot + 1).c_str());
        return NULL;
    }
    const token &v = s.toks[2];
    *null = !v.quoted && v.text == "NULL";
    if (s.toks.size() != 3 || (!v.quoted && !*null)) {
        r.fail("usage: %s RECORD.FIELD \"TEXT\"|NULL", s.toks[0].text.c_str());
        return NULL;
    }
    return f->at(t);
}

bool number(runner &r, const token &t, long long *v)
{
    return parse_number(t, v) ? true : r.fail("\"%s\" is not a number", t.text.c_str());
}

} // namespace

bool st_mblock(runner &r, const stmt &s)
{
    tarn_t *t = dshost_find_tarn(s.toks[1].text.c_str());
    long long raddr, size, paddr;
    if (t == NULL)
        return r.fail("no domain \"%s\"", s.toks[1].text.c_str());
    if (s.toks.size() > 5 || !number(r, s.toks[2], &raddr) || !number(r, s.toks[3], &size))
        return r.fail("usage: mblock DOMAIN RADDR SIZE [PADDR]");
    paddr = raddr;
    if (s.toks.size() == 5 && !number(r, s.toks[4], &paddr))
        return false;
    pthread_mutex_lock(&host_lock);
    dshost_bind_mblock(t, (uint64_t)raddr, (uint64_t)paddr, (uint64_t)size);
    pthread_mutex_unlock(&host_lock);
    return true;
}

bool st_set_text(runner &r, const stmt &s)
{
    bool null;
    char **at = text_arg(r, s, &null);
    if (at == NULL)
        return false;
    pthread_mutex_lock(&host_lock);
    free(*at);
    *at = null ? NULL : strdup(s.toks[2].text.c_str());
    pthread_mutex_unlock(&host_lock);
    return true;
}

bool st_check_text(runner &r, const stmt &s)
{
    bool want_null;
    char **at = text_arg(r, s, &want_null);
    if (at == NULL)
        return false;
    const std::string &want = s.toks[2].text;
    pthread_mutex_lock(&host_lock);
    bool got_null = *at == NULL;
    std::string got = got_null ? "" : *at;
    pthread_mutex_unlock(&host_lock);
    if (got_null != want_null || (!want_null && got != want))
        return r.fail("%s is %s, expected %s", s.toks[1].text.c_str(),
                      got_null ? "NULL" : ("\"" + escaped(got) + "\"").c_str(),
                      want_null ? "NULL" : ("\"" + escaped(want) + "\"").c_str());
    return true;
}

bool st_scale(runner &r, const stmt &s)
{
    long long ms;
    if (!number(r, s.toks[1], &ms) || ms <= 0)
        return r.fail("usage: scale MS (more than 0)");
    dshost_set_ms_per_second((unsigned)ms);
    return true;
}
