/*
 * Statements for the inventory and fault-management scripts:
 *   pri-fm-md NAME                               pri.fm_md is a copy of the MD literal
 *   latest-pri NAME|NULL [SIGNALS]               latest_pri agrees with the literal, or is
 *                                                empty (and pri_cond had SIGNALS signals)
 *   pri-iodevice NAME CFG_HANDLE CLI_NAME|NULL [free]   an I/O device of the inventory
 *   bind-iodevice DOMAIN NAME                    the inventory's device NAME is bound to DOMAIN
 *   cpu-owner CPU_ID DOMAIN                      the CPU belongs to DOMAIN
 *   fail-md-gen                                  the next serialisation of an MD fails
 */
#include "script_pri.h"

#include <unistd.h>

#include "host_internal.h"
#include "host_pri.h"
#include "tgrd_pri.h"

namespace {

md_t *literal(runner &r, const token &t)
{
    auto it = r.mds.find(t.text);
    if (it == r.mds.end()) {
        r.fail("no MD literal \"%s\"", t.text.c_str());
        return NULL;
    }
    return it->second;
}

bool is_null(const token &t)
{
    return !t.quoted && t.text == "NULL";
}


/* How latest_pri and the signal count differ from what is wanted, ""
 * when they agree. */
std::string latest_pri_diff(md_t *want, long long signals)
{
    std::string diff;
    mutex_lock(&pri_lock);
    if (want == NULL && latest_pri != NULL)
        diff = "latest_pri is set, expected NULL";
    else if (want != NULL && latest_pri == NULL)
        diff = "latest_pri is NULL";
    else if (want != NULL)
        diff = md_compare(latest_pri, want);
    mutex_unlock(&pri_lock);
    int got = __atomic_load_n(&host_pri_signals, __ATOMIC_SEQ_CST);
    if (diff.empty() && signals >= 0 && got != signals)
        diff = "pri_cond was signalled " + std::to_string(got) + " time(s), expected " +
               std::to_string(signals);
    return diff;
}

} // namespace

bool st_pri_fm_md(runner &r, const stmt &s)
{
    md_t *md = literal(r, s.toks[1]);
    if (md == NULL)
        return false;
    pthread_mutex_lock(&host_lock);
    md_fini(pri.fm_md);
    pri.fm_md = md_clone(md);
    pthread_mutex_unlock(&host_lock);
    return true;
}

/* The receive thread stores the inventory while the script goes on, so
 * the slot is given the time a message has to arrive. */
bool st_latest_pri(runner &r, const stmt &s)
{
    md_t *want = is_null(s.toks[1]) ? NULL : literal(r, s.toks[1]);
    long long signals = -1;
    if (want == NULL && !is_null(s.toks[1]))
        return false;
    if (s.toks.size() > 3 || (s.toks.size() == 3 && !parse_number(s.toks[2], &signals)))
        return r.fail("usage: latest-pri NAME|NULL [SIGNALS]");
    std::string diff;
    for (int waited = 0;; waited += 10) {
        diff = latest_pri_diff(want, signals);
        if (diff.empty() || waited >= EXPECT_REAL_MS)
            break;
        usleep(10000);
    }
    return diff.empty() ? true : r.fail("%s", diff.c_str());
}

bool st_pri_iodevice(runner &r, const stmt &s)
{
    long long handle;
    bool is_free = s.toks.size() == 5 && !s.toks[4].quoted && s.toks[4].text == "free";
    if (s.toks.size() < 4 || s.toks.size() > 5 || (s.toks.size() == 5 && !is_free) ||
        !parse_number(s.toks[2], &handle) || (!s.toks[3].quoted && !is_null(s.toks[3])))
        return r.fail("usage: pri-iodevice NAME CFG_HANDLE \"CLI_NAME\"|NULL [free]");
    host_add_pri_iodev(s.toks[1].text, (uint64_t)handle,
                       is_null(s.toks[3]) ? NULL : s.toks[3].text.c_str(), is_free);
    return true;
}

bool st_bind_iodevice(runner &r, const stmt &s)
{
    tarn_t *t = dshost_find_tarn(s.toks[1].text.c_str());
    if (t == NULL)
        return r.fail("no domain \"%s\"", s.toks[1].text.c_str());
    std::string why;
    return host_bind_pri_iodev(t, s.toks[2].text, &why) ? true : r.fail("%s", why.c_str());
}

bool st_cpu_owner(runner &r, const stmt &s)
{
    long long cpu;
    tarn_t *t = dshost_find_tarn(s.toks[2].text.c_str());
    if (!parse_number(s.toks[1], &cpu) || t == NULL)
        return r.fail("usage: cpu-owner CPU_ID DOMAIN (a domain of the script)");
    host_set_cpu_owner((uint32_t)cpu, t);
    return true;
}

bool st_fail_md_gen(runner &, const stmt &)
{
    host_md_gen_fail_next();
    return true;
}
