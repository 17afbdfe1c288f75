/*
 * The statements of a configuration save:
 *   fragment OWNER SLOT PA SIZE      a fragment in a slot of a domain or "hv"
 *   fragments ITEM... | none         exactly these fragments (host_frags_view)
 *   pri-md NAME                      the PRI is the MD literal NAME
 *   probe-enable PROBE on|off        a static trace probe is enabled or not
 *   bootset-items "NAME" [degraded] TS ITEM...
 *                                    the bootset, its time (a number or a
 *                                    kept $name of 8 bytes), its items
 *   dumped FILE... | none            exactly these dump files
 *   dump-file "FILE" BYTES...        one dump file's bytes
 */
#include <algorithm>
#include <string>
#include <vector>

#include "host_internal.h"
#include "host_save.h"
#include "script_save.h"

namespace {

/* The tokens from..end as texts, or none for "none". */
std::vector<std::string> words(const stmt &s, size_t from)
{
    std::vector<std::string> v;
    if (s.toks.size() == from + 1 && tok_is_word(s.toks[from], "none"))
        return v;
    for (size_t i = from; i < s.toks.size(); i++)
        v.push_back(s.toks[i].text);
    return v;
}

/* A number, or "$name": 8 kept bytes, big-endian. */
bool time_arg(runner &r, const token &t, uint64_t *v)
{
    if (!t.quoted && t.text.size() > 1 && t.text[0] == '$') {
        auto it = r.captures.find(t.text.substr(1));
        if (it == r.captures.end() || it->second.size() != 8)
            return r.fail("no 8 bytes kept as %s", t.text.c_str());
        *v = 0;
        for (uint8_t b : it->second)
            *v = *v << 8 | b;
        return true;
    }
    long long n;
    if (!parse_number(t, &n))
        return r.fail("\"%s\" is not a time", t.text.c_str());
    *v = (uint64_t)n;
    return true;
}

} // namespace

bool st_fragment(runner &r, const stmt &s)
{
    long long pa, size;
    if (s.toks.size() != 5 || !parse_number(s.toks[3], &pa) || !parse_number(s.toks[4], &size))
        return r.fail("usage: fragment OWNER SLOT PA SIZE");
    std::string why;
    if (!host_frag_place(s.toks[1].text, s.toks[2].text, (uint64_t)pa, (uint64_t)size, &why))
        return r.fail("%s", why.c_str());
    return true;
}

bool st_fragments(runner &r, const stmt &s)
{
    std::vector<std::string> want = words(s, 1);
    std::vector<std::string> got = host_frags_view();
    if (got != want)
        return r.fail("fragments %s, expected %s", listed_or_none(got).c_str(), listed_or_none(want).c_str());
    return true;
}

bool st_pri_md(runner &r, const stmt &s)
{
    auto it = r.mds.find(s.toks[1].text);
    if (it == r.mds.end())
        return r.fail("no MD literal \"%s\"", s.toks[1].text.c_str());
    pthread_mutex_lock(&host_lock);
    md_fini(pri.md);
    pri.md = md_clone(it->second);
    pthread_mutex_unlock(&host_lock);
    return true;
}

bool st_probe_enable(runner &r, const stmt &s)
{
    bool on = tok_is_word(s.toks[2], "on");
    if (!on && !tok_is_word(s.toks[2], "off"))
        return r.fail("usage: probe-enable PROBE on|off");
    host_probe_enable(s.toks[1].text, on);
    return true;
}

bool st_bootset_items(runner &r, const stmt &s)
{
    size_t at = 2;
    int degraded = s.toks.size() > at && tok_is_word(s.toks[at], "degraded") ? 1 : 0;
    at += (size_t)degraded;
    uint64_t want_ts = 0;
    if (!s.toks[1].quoted || s.toks.size() <= at)
        return r.fail("usage: bootset-items \"NAME\" [degraded] TS ITEM...");
    if (!time_arg(r, s.toks[at], &want_ts))
        return false;
    std::vector<std::string> want = words(s, at + 1), got;
    std::sort(want.begin(), want.end());
    uint64_t ts;
    if (!host_bootset_items(s.toks[1].text, degraded, &ts, &got))
        return r.fail("no bootset \"%s\"%s", s.toks[1].text.c_str(), degraded ? " degraded" : "");
    if (ts != want_ts)
        return r.fail("bootset \"%s\" made at %llu, expected %llu", s.toks[1].text.c_str(),
                      (unsigned long long)ts, (unsigned long long)want_ts);
    if (got != want)
        return r.fail("bootset items %s, expected %s", listed_or_none(got).c_str(), listed_or_none(want).c_str());
    return true;
}

bool st_dumped(runner &r, const stmt &s)
{
    std::vector<std::string> want = words(s, 1);
    std::sort(want.begin(), want.end());
    std::vector<std::string> got = host_dump_files();
    if (got != want)
        return r.fail("dump files %s, expected %s", listed_or_none(got).c_str(), listed_or_none(want).c_str());
    return true;
}

bool st_dump_file(runner &r, const stmt &s)
{
    std::vector<uint8_t> got;
    if (!host_dump_read(s.toks[1].text, &got))
        return r.fail("no dump file \"%s\"", s.toks[1].text.c_str());
    pattern p;
    if (!parse_pattern(r, s.toks, 2, s.toks.size(), FOR_EXPECT, &p))
        return false;
    if (!pattern_match(r, p, got))
        return r.fail("dump file \"%s\" holds %s", s.toks[1].text.c_str(), hex_of(got).c_str());
    return true;
}
