/*
 * Statements for the power-policy and the variable and key scripts:
 *   pm-change DOMAIN, pm-exit DOMAIN      the daemon flags the policy thread and signals
 *   pm-ended DOMAIN                       every policy thread of the domain has ended
 *   pm-gate start|read closed|open        policy threads wait before their body, or
 *                                         before reading the policy
 *   tarn-var|tarn-key DOMAIN "NAME" "VALUE"           the daemon holds that variable or key
 *   tarn-vars|tarn-keys DOMAIN ["NAME" "VALUE"]... | none   exactly these
 */
#include "script_pm.h"

#include "host_pm.h"
#include "host_vars.h"

namespace {

tarn_t *domain_arg(runner &r, const token &t)
{
    tarn_t *d = dshost_find_tarn(t.text.c_str());
    if (d == NULL)
        r.fail("no domain \"%s\"", t.text.c_str());
    return d;
}

bool pm_signal(runner &r, const stmt &s, bool change)
{
    tarn_t *d = domain_arg(r, s.toks[1]);
    std::string why;
    if (d == NULL)
        return false;
    return host_pm_signal(d, change, &why) ? true : r.fail("%s", why.c_str());
}

host_var_kind kind_of(const stmt &s)
{
    return s.toks[0].text.compare(0, 8, "tarn-key") == 0 ? HOST_KEYS : HOST_VARIABLES;
}

std::string store_text(const std::map<std::string, std::string> &m)
{
    std::string t;
    for (const auto &kv : m)
        t += " \"" + escaped(kv.first) + "\" \"" + escaped(kv.second) + "\"";
    return t.empty() ? " none" : t;
}

} // namespace

bool st_pm_change(runner &r, const stmt &s)
{
    return pm_signal(r, s, true);
}

bool st_pm_exit(runner &r, const stmt &s)
{
    return pm_signal(r, s, false);
}

bool st_pm_ended(runner &r, const stmt &s)
{
    tarn_t *d = domain_arg(r, s.toks[1]);
    if (d == NULL)
        return false;
    return host_pm_ended(d, EXPECT_REAL_MS)
               ? true
               : r.fail("a policy thread of \"%s\" is still running", s.toks[1].text.c_str());
}

bool st_pm_gate(runner &r, const stmt &s)
{
    const std::string &where = s.toks[1].text, &how = s.toks[2].text;
    if ((where != "start" && where != "read") || (how != "closed" && how != "open"))
        return r.fail("usage: pm-gate start|read closed|open");
    host_pm_gate(where == "start" ? PM_GATE_START : PM_GATE_READ, how == "closed");
    return true;
}

bool st_tarn_var(runner &r, const stmt &s)
{
    tarn_t *d = domain_arg(r, s.toks[1]);
    if (d == NULL)
        return false;
    if (s.toks.size() != 4 || !s.toks[2].quoted || !s.toks[3].quoted)
        return r.fail("usage: %s DOMAIN \"NAME\" \"VALUE\"", s.toks[0].text.c_str());
    host_vars_set(kind_of(s), d, s.toks[2].text, s.toks[3].text);
    return true;
}

bool st_tarn_vars(runner &r, const stmt &s)
{
    tarn_t *d = domain_arg(r, s.toks[1]);
    if (d == NULL)
        return false;
    std::map<std::string, std::string> want;
    bool none = s.toks.size() == 3 && !s.toks[2].quoted && s.toks[2].text == "none";
    if (!none) {
        if (s.toks.size() % 2 != 0)
            return r.fail("usage: %s DOMAIN [\"NAME\" \"VALUE\"]... | none",
                          s.toks[0].text.c_str());
        for (size_t i = 2; i + 1 < s.toks.size(); i += 2)
            want[s.toks[i].text] = s.toks[i + 1].text;
    }
    std::map<std::string, std::string> got = host_vars_of(kind_of(s), d);
    if (got == want)
        return true;
    return r.fail("%s of \"%s\":%s, expected%s", kind_of(s) == HOST_KEYS ? "keys" : "variables",
                  s.toks[1].text.c_str(), store_text(got).c_str(), store_text(want).c_str());
}
