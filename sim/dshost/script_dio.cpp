/*
 * Statements for the direct-I/O and platform notification scripts:
 *   await RECORD.FIELD VALUE   waits (up to 10 real seconds) until a member
 *                              holds VALUE: a thread's work shows on its
 *                              own schedule
 *   wait-suspend DOMAIN        a daemon thread waits on the domain's
 *                              suspend outcome; woken, it journals it
 */
#include <unistd.h>

#include <chrono>

#include "host_internal.h"
#include "script_internal.h"

bool st_await(runner &r, const stmt &s)
{
    long long want, got = 0;
    std::string why;
    if (s.toks.size() != 3 || !host_field_value(s.toks[2].text, &want))
        return r.fail("usage: await RECORD.FIELD VALUE");
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(EXPECT_REAL_MS);
    for (;;) {
        if (!host_field_get(s.toks[1].text, &got, &why))
            return r.fail("%s", why.c_str());
        if (got == want)
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return r.fail("%s is %lld, awaited %lld", s.toks[1].text.c_str(), got, want);
        usleep(1000);
    }
}

bool st_wait_suspend(runner &r, const stmt &s)
{
    tarn_t *t = dshost_find_tarn(s.toks[1].text.c_str());
    if (t == NULL)
        return r.fail("no domain \"%s\"", s.toks[1].text.c_str());
    return host_dio_wait_suspend(t) ? true : r.fail("cannot start a suspend waiter");
}
