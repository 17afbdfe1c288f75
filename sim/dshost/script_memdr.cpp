/*
 * Statements for the memory reconfiguration scripts:
 *   mblock DOMAIN RADDR SIZE [PADDR]     binds a memory block to a domain
 *   scale MS                             real ms per product second from here on
 */
#include <stdlib.h>
#include <string.h>

#include "host_internal.h"
#include "script_internal.h"

namespace {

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

bool st_scale(runner &r, const stmt &s)
{
    long long ms;
    if (!number(r, s.toks[1], &ms) || ms <= 0)
        return r.fail("usage: scale MS (more than 0)");
    dshost_set_ms_per_second((unsigned)ms);
    return true;
}
