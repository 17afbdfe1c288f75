/*
 * Statements for the card configuration scripts:
 *   pcie-dev IODEV CLI SKEL SLOT|NULL [MD]   a PCIe device of the inventory
 *   bind-pcie DOMAIN IODEV CLI               binds the inventory's device CLI
 *   bind-pcie DOMAIN IODEV CLI SKEL lost     an entry without its device
 *   card-md CLI MD|NULL                      the device's stored card MD
 *   md-slots NAME COUNT                      a card MD of COUNT slots
 *   fail-thread [ERRNO]                      the next thread creation fails
 *   queued N                                 the held sequencer has N items
 */
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "host_internal.h"
#include "script_internal.h"
#include "thr.h"

namespace {

/* The MD literal a token names; *md NULL for NULL. */
bool md_arg(runner &r, const token &t, md_t **md)
{
    *md = NULL;
    if (!t.quoted && t.text == "NULL")
        return true;
    auto it = r.mds.find(t.text);
    if (it == r.mds.end())
        return r.fail("no MD literal \"%s\"", t.text.c_str());
    *md = it->second;
    return true;
}

} // namespace

bool st_pcie_dev(runner &r, const stmt &s)
{
    md_t *md = NULL;
    if (s.toks.size() > 6)
        return r.fail("usage: pcie-dev IODEV CLI SKEL SLOT|NULL [MD]");
    if (s.toks.size() == 6 && !md_arg(r, s.toks[5], &md))
        return false;
    const token &slot = s.toks[4];
    bool no_slot = !slot.quoted && slot.text == "NULL";
    pthread_mutex_lock(&host_lock);
    host_pcie_add(s.toks[1].text.c_str(), s.toks[2].text.c_str(), s.toks[3].text.c_str(),
                  no_slot ? NULL : slot.text.c_str(), md);
    pthread_mutex_unlock(&host_lock);
    return true;
}

bool st_bind_pcie(runner &r, const stmt &s)
{
    tarn_t *t = dshost_find_tarn(s.toks[1].text.c_str());
    if (t == NULL)
        return r.fail("no domain \"%s\"", s.toks[1].text.c_str());
    bool lost = s.toks.size() == 6 && s.toks[5].text == "lost";
    if (s.toks.size() != 4 && !lost)
        return r.fail("usage: bind-pcie DOMAIN IODEV CLI | bind-pcie DOMAIN IODEV CLI SKEL lost");
    pthread_mutex_lock(&host_lock);
    pri_pcie_dev_t *p = lost ? NULL : host_pcie_find(s.toks[3].text.c_str());
    if (p != NULL)
        host_pcie_bind(t, s.toks[2].text.c_str(), p->cli_name, p->skel_path, p);
    else if (lost)
        host_pcie_bind(t, s.toks[2].text.c_str(), s.toks[3].text.c_str(), s.toks[4].text.c_str(),
                       NULL);
    pthread_mutex_unlock(&host_lock);
    return p != NULL || lost ? true : r.fail("no PCIe device \"%s\"", s.toks[3].text.c_str());
}

bool st_card_md(runner &r, const stmt &s)
{
    md_t *want;
    if (!md_arg(r, s.toks[2], &want))
        return false;
    pthread_mutex_lock(&host_lock);
    pri_pcie_dev_t *p = host_pcie_find(s.toks[1].text.c_str());
    std::string diff;
    bool found = p != NULL;
    if (found && (p->ds_card_md == NULL) != (want == NULL))
        diff = p->ds_card_md == NULL ? "it holds none" : "it holds one";
    else if (found && want != NULL)
        diff = md_compare(p->ds_card_md, want);
    pthread_mutex_unlock(&host_lock);
    if (!found)
        return r.fail("no PCIe device \"%s\"", s.toks[1].text.c_str());
    return diff.empty() ? true
                        : r.fail("card MD of \"%s\": %s", s.toks[1].text.c_str(), diff.c_str());
}

bool st_md_slots(runner &r, const stmt &s)
{
    long long count;
    const std::string &name = s.toks[1].text;
    if (!parse_number(s.toks[2], &count) || count < 0)
        return r.fail("usage: md-slots NAME COUNT");
    if (r.mds.count(name) != 0)
        return r.fail("MD literal \"%s\" exists already", name.c_str());
    md_t *md = md_new_md();
    mde_cookie_t root = md_new_node(md, "root");
    mde_cookie_t slots = md_link_new_node(md, "hotplug-slots", root, "fwd", "back");
    for (long long i = 1; i <= count; i++) {
        mde_cookie_t n = md_link_new_node(md, "hotplug-slot", slots, "fwd", "back");
        md_add_str_property(md, n, "slot-names", ("S" + std::to_string(i)).c_str());
    }
    r.mds[name] = md;
    return true;
}

bool st_fail_thread(runner &r, const stmt &s)
{
    long long err = THR_EAGAIN;
    if (s.toks.size() > 2 || (s.toks.size() == 2 && (!parse_number(s.toks[1], &err) || err == 0)))
        return r.fail("usage: fail-thread [ERRNO] (not 0)");
    thr_fail_next_create((int)err);
    return true;
}

bool st_queued(runner &r, const stmt &s)
{
    long long want;
    if (!parse_number(s.toks[1], &want))
        return r.fail("usage: queued N");
    /* Work is queued by other threads: wait for it to arrive. */
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(EXPECT_REAL_MS);
    int got;
    while ((got = dshost_seq_pending()) != want && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return got == want ? true : r.fail("the sequencer holds %d items, expected %lld", got, want);
}
