/*
 * Statements for the memory reconfiguration scripts:
 *   mblock DOMAIN RADDR SIZE [PADDR]     binds a memory block to a domain
 *   check-text RECORD.FIELD "TEXT"|NULL  a text member of a domain record
 *   scale MS                             real ms per product second from here on
 */
#include <string.h>

#include "host_internal.h"
#include "script_internal.h"

namespace {

typedef struct text_field {
    const char *name;
    const char *(*get)(const tarn_t *t);
} text_field_t;

const text_field_t text_fields[] = {
    { .name = "mem_dr_state.dr_err_str",
      .get = [](const tarn_t *t) -> const char * { return t->mem_dr_state.dr_err_str; } },
};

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

bool st_check_text(runner &r, const stmt &s)
{
    const std::string &path = s.toks[1].text;
    size_t dot = path.find('.');
    tarn_t *t = dot != std::string::npos ? dshost_find_tarn(path.substr(0, dot).c_str()) : NULL;
    if (t == NULL)
        return r.fail("no domain record in \"%s\"", path.c_str());
    const text_field_t *f = NULL;
    for (const text_field_t &tf : text_fields)
        if (path.compare(dot + 1, std::string::npos, tf.name) == 0)
            f = &tf;
    if (f == NULL)
        return r.fail("a domain has no text field \"%s\"", path.substr(dot + 1).c_str());
    const token &want = s.toks[2];
    bool want_null = !want.quoted && want.text == "NULL";
    if (s.toks.size() != 3 || (!want.quoted && !want_null))
        return r.fail("usage: check-text RECORD.FIELD \"TEXT\"|NULL");
    pthread_mutex_lock(&host_lock);
    const char *v = f->get(t);
    std::string got = v != NULL ? v : "";
    bool got_null = v == NULL;
    pthread_mutex_unlock(&host_lock);
    if (got_null != want_null || got != (want_null ? "" : want.text))
        return r.fail("%s is %s, expected %s", path.c_str(),
                      got_null ? "NULL" : ("\"" + escaped(got) + "\"").c_str(),
                      want_null ? "NULL" : ("\"" + escaped(want.text) + "\"").c_str());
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
