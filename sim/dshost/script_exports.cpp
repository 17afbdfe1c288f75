/*
 * The int variables loaded plug-ins export, which the daemon may change:
 *   set-int NAME VALUE      check-int NAME VALUE
 */
#include "script_internal.h"

namespace {

/* The variable and the number of "STATEMENT NAME VALUE". */
bool int_args(runner &r, const stmt &s, int **p, long long *v)
{
    *p = (int *)dshost_find_routine(s.toks[1].text.c_str());
    if (*p == NULL)
        return r.fail("no loaded plug-in exports \"%s\"", s.toks[1].text.c_str());
    if (!parse_number(s.toks[2], v))
        return r.fail("\"%s\" is not a number", s.toks[2].text.c_str());
    return true;
}

} // namespace

bool st_set_int(runner &r, const stmt &s)
{
    int *p;
    long long v;
    if (!int_args(r, s, &p, &v))
        return false;
    __atomic_store_n(p, (int)v, __ATOMIC_SEQ_CST);
    return true;
}

bool st_check_int(runner &r, const stmt &s)
{
    int *p;
    long long want;
    if (!int_args(r, s, &p, &want))
        return false;
    int got = __atomic_load_n(p, __ATOMIC_SEQ_CST);
    return got == (int)want ? true
                            : r.fail("%s is %d, expected %lld", s.toks[1].text.c_str(), got, want);
}
