/*
 * The statements of the configuration store's side of the daemon:
 *   bootset NAME TS [degraded]       a bootset created with that time
 *   bootsets ITEM... | none          exactly these bootsets are present:
 *                                    "NAME", "NAME" degraded
 * and set/check of text members (set brix.spconfig_name "initial",
 * check brix.spconfig_name NULL).
 */
#include <algorithm>
#include <string>
#include <vector>

#include "host_internal.h"
#include "script_internal.h"
#include "script_save.h"

// A quoted token is never a keyword, so a bootset that is really named "degraded" or "none" can
// still be written in quotes.
bool tok_is_word(const token &t, const char *w)
{
    return !t.quoted && t.text == w;
}

// Joins with ", ", so {"a", "b"} gives "a, b", and an empty list still shows up in a message as
// "none".
std::string listed_or_none(const std::vector<std::string> &v)
{
    std::string s;
    for (const std::string &e : v)
        s += (s.empty() ? "" : ", ") + e;
    return s.empty() ? "none" : s;
}

bool st_bootset(runner &r, const stmt &s)
{
    long long ts;
    if (!s.toks[1].quoted)
        return r.fail("a bootset name is \"quoted\"");
    if (!parse_number(s.toks[2], &ts))
        return r.fail("\"%s\" is not a timestamp", s.toks[2].text.c_str());
    // The fourth token is optional, but if present it must be the bare word; a quoted "degraded"
    // or a fifth token is rejected before anything is created.
    bool degraded = s.toks.size() == 4 && tok_is_word(s.toks[3], "degraded");
    if (s.toks.size() > 4 || (s.toks.size() == 4 && !degraded))
        return r.fail("usage: bootset NAME TS [degraded]");
    std::string why;
    if (!host_bootset_create(s.toks[1].text, degraded ? 1 : 0, (uint64_t)ts, &why))
        return r.fail("%s", why.c_str());
    return true;
}

bool st_bootsets(runner &r, const stmt &s)
{
    std::vector<std::string> want;
    bool none = s.toks.size() == 2 && tok_is_word(s.toks[1], "none");
    for (size_t i = 1; i < s.toks.size() && !none; i++) {
        // The word attaches to the name just before it, so "b" "a" degraded collects {"b", "a
        // degraded"}. With no name before it, it falls through to the usage error.
        if (tok_is_word(s.toks[i], "degraded") && !want.empty())
            want.back() += " degraded";
        else if (s.toks[i].quoted)
            want.push_back(s.toks[i].text);
        else
            return r.fail("usage: bootsets \"NAME\" [degraded]... | none");
    }
    // Sorting lets the statement name bootsets in any order. The comparison is of whole vectors,
    // so a missing, extra or repeated entry fails.
    std::sort(want.begin(), want.end());
    std::vector<std::string> got = host_bootsets_present();
    if (got != want)
        return r.fail("bootsets %s, expected %s", listed_or_none(got).c_str(), listed_or_none(want).c_str());
    return true;
}

bool text_field_set(runner &r, const stmt &s)
{
    const token &v = s.toks[2];
    if (!v.quoted && v.text != "NULL")
        return r.fail("%s takes a \"text\" or NULL", s.toks[1].text.c_str());
    // Quoting decides the meaning: a bare NULL passes a null pointer, while a quoted "NULL" passes
    // that text.
    host_text_field_set(s.toks[1].text, v.quoted ? v.text.c_str() : NULL);
    return true;
}

bool text_field_check(runner &r, const stmt &s)
{
    const token &v = s.toks[2];
    if (!v.quoted && v.text != "NULL")
        return r.fail("%s takes a \"text\" or NULL", s.toks[1].text.c_str());
    bool is_null;
    std::string got = host_text_field_get(s.toks[1].text, &is_null);
    // Only real text gets quotes, which keeps a null member (NULL) distinct from one holding those
    // four letters ("NULL"). The same rendered strings serve for the comparison and the message.
    std::string got_text = is_null ? "NULL" : "\"" + escaped(got) + "\"";
    std::string want_text = v.quoted ? "\"" + escaped(v.text) + "\"" : "NULL";
    if (got_text != want_text)
        return r.fail("%s is %s, expected %s", s.toks[1].text.c_str(), got_text.c_str(),
                      want_text.c_str());
    return true;
}
