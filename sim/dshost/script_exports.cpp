/*
 * The int variables loaded plug-ins export, which the daemon may change:
 *   set-int NAME VALUE      check-int NAME VALUE
 */
#include "script_internal.h"

namespace {

int *export_of(runner &r, const token &t)
{
    int *v = (int *)dshost_find_routine(t.text.c_str());
    if (v == NULL)
        r.fail("no loaded plug-in exports \"%s\"", t.text.c_str());
    return v;
}

} // namespace

bool st_set_int(runner &r, const stmt &s)
{
    long long v;
    int *p = export_of(r, s.toks[1]);
    if (p == NULL)
        return false;
    if (!parse_number(s.toks[2], &v))
        return r.fail("\"%s\" is not a number", s.toks[2].text.c_str());
    __atomic_store_n(p, (int)v, __ATOMIC_SEQ_CST);
    return true;
}

bool st_check_int(runner &r, const stmt &s)
{
    long long want;
    int *p = export_of(r, s.toks[1]);
    if (p == NULL)
        return false;
    if (!parse_number(s.toks[2], &want))
        return r.fail("\"%s\" is not a number", s.toks[2].text.c_str());
    int got = __atomic_load_n(p, __ATOMIC_SEQ_CST);
    return got == (int)want ? true
                            : r.fail("%s is %d, expected %lld", s.toks[1].text.c_str(), got, want);
}
