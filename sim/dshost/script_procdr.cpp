/*
 * Statements for the CPU, crypto-unit and physical-domain scripts:
 *   vcpu DOMAIN VID [MAU_VID]                 a virtual CPU, with a crypto unit
 *   answer-response FUNCTION "TEXT" RET       the next call's response text and ret
 */
#include "script_procdr.h"

#include "host_procdr.h"

bool st_vcpu(runner &r, const stmt &s)
{
    tarn_t *t = dshost_find_tarn(s.toks[1].text.c_str());
    long long vid, mau = 0;
    if (t == NULL)
        return r.fail("no domain \"%s\"", s.toks[1].text.c_str());
    if (s.toks.size() > 4 || !parse_number(s.toks[2], &vid) ||
        (s.toks.size() == 4 && !parse_number(s.toks[3], &mau)))
        return r.fail("usage: vcpu DOMAIN VID [MAU_VID]");
    host_add_vcpu(t, (uint64_t)vid, s.toks.size() == 4, (uint64_t)mau);
    return true;
}

bool st_answer_response(runner &r, const stmt &s)
{
    long long ret;
    if (s.toks.size() != 4 || !s.toks[2].quoted || !parse_number(s.toks[3], &ret))
        return r.fail("usage: answer-response FUNCTION \"TEXT\" RET");
    if (!host_response_fn_known(s.toks[1].text))
        return r.fail("the host has no stand-in \"%s\" that writes a response",
                      s.toks[1].text.c_str());
    host_answer_response(s.toks[1].text, s.toks[2].text, (int)ret);
    return true;
}

bool procdr_check_end(runner &r)
{
    std::string fn;
    int left = host_responses_unanswered(&fn);
    if (left == 0)
        return true;
    return r.fail("the script ends with %d response answer(s) no call took, the first for %s", left,
                  fn.c_str());
}
