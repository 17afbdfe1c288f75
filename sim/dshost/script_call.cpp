/*
 * Calls of the routines plug-ins export, each on its own thread:
 *   call [@NAME] ROUTINE SIG ARG...
 * SIG has one letter per argument of the routine, in order:
 *   T domain      I int   H u16   W u32   U u64
 *   S string or NULL      B [ BYTES ] or NULL (the length is its own argument)
 *   M an MD literal's name               R the call's response (no token)
 *   X an XML node of the script (xmlnode) or NULL
 *   [I] [H] [W] [U]   an array given as [ N N ... ]
 *   i h w u           a pointer to an int/u16/u32/u64 the routine sets:
 *                     NAME or NAME=INITIAL (0 without)
 *   [i] [h] [w] [u]   an array the routine fills: NAME=[ INITIAL... ]
 *   s p               a pointer to a text / a byte buffer the routine
 *                     allocates for the caller: NAME
 *   *i *h *w *u       a pointer to an array the routine allocates: NAME
 * The routine returns an int. Buffers the routine hands out are freed
 * when the call is done with.
 */
#include <ctype.h>
#include <ffi.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <thread>

#include "script_internal.h"

/* The script line of the call running on this thread, 0 on others. */
static thread_local int call_line;

int calling_line(void)
{
    return call_line;
}

namespace {

struct arg_slot {
    char kind;                   /* the letter, '[' or '*' */
    char elem = 0;               /* the element letter of '[' and '*' */
    std::string name;            /* of an out-value */
    union {
        int32_t i;
        uint16_t h;
        uint32_t w;
        uint64_t u;
    } v = {};
    void *ptr = NULL;            /* what a pointer argument passes */
    void *heap = NULL;           /* what the routine allocated */
    bool null = false;           /* a pointer argument given as NULL */
    std::vector<uint8_t> mem;    /* strings, bytes, arrays */
    size_t count = 0;            /* elements of an array */
};

size_t elem_size(char e)
{
    switch (e) {
    case 'H': case 'h': return 2;
    case 'U': case 'u': return 8;
    default: return 4;
    }
}

} // namespace

struct call_state {
    std::string name;
    std::thread th;
    bool result_read = false;
    int result = 0;
    response_t *resp = NULL;
    std::vector<arg_slot> args;
    std::chrono::steady_clock::time_point start, end;

    ~call_state()
    {
        if (th.joinable())
            th.join();
        for (arg_slot &a : args)
            free(a.heap);
        dshost_response_free(resp);
    }
};

runner::runner() = default;

runner::~runner()
{
    calls.clear();
    for (auto &m : mds)
        md_fini(m.second);
}

namespace {

/* The element value at k of an array slot (sign-extended for int). */
long long elem_at(const arg_slot &a, const uint8_t *base, size_t k)
{
    const uint8_t *p = base + k * elem_size(a.elem);
    switch (a.elem) {
    case 'H': case 'h': { uint16_t x; memcpy(&x, p, 2); return x; }
    case 'W': case 'w': { uint32_t x; memcpy(&x, p, 4); return x; }
    case 'U': case 'u': { uint64_t x; memcpy(&x, p, 8); return (long long)x; }
    default: { int32_t x; memcpy(&x, p, 4); return x; }
    }
}

void put_elem(std::vector<uint8_t> &mem, char e, long long v)
{
    uint8_t b[8];
    size_t n = elem_size(e);
    uint16_t h = (uint16_t)v;
    uint32_t w = (uint32_t)v;
    uint64_t u = (uint64_t)v;
    memcpy(b, n == 2 ? (void *)&h : n == 4 ? (void *)&w : (void *)&u, n);
    mem.insert(mem.end(), b, b + n);
}

/* The numbers of a [ N N ... ] group (or NAME=[ ... ]) at t[*i]; *i
 * moves past it. */
bool number_group(runner &r, const std::vector<token> &t, size_t *i, std::vector<long long> *out)
{
    size_t end = group_end(t, *i);
    if (end == 0)
        return r.fail("expected [ NUMBER... ] at \"%s\"", *i < t.size() ? t[*i].text.c_str() : "");
    for (size_t k = *i + 1; k + 1 < end; k++) {
        long long v;
        if (!parse_number(t[k], &v))
            return r.fail("\"%s\" is not a number", t[k].text.c_str());
        out->push_back(v);
    }
    *i = end;
    return true;
}

bool parse_sig(runner &r, const std::string &sig, std::vector<arg_slot> *out)
{
    for (size_t i = 0; i < sig.size(); i++) {
        arg_slot a;
        a.kind = sig[i];
        if (a.kind == '[') {
            if (i + 2 >= sig.size() || sig[i + 2] != ']' || strchr("IHWUihwu", sig[i + 1]) == NULL)
                return r.fail("bad array in signature \"%s\"", sig.c_str());
            a.elem = sig[i + 1];
            i += 2;
        } else if (a.kind == '*') {
            if (i + 1 >= sig.size() || strchr("ihwu", sig[i + 1]) == NULL)
                return r.fail("bad heap array in signature \"%s\"", sig.c_str());
            a.elem = sig[++i];
        } else if (a.kind == 'X') {
            /* an XML node of the script */
        } else if (strchr("TIHWUSBMRihwusp", a.kind) == NULL) {
            return r.fail("unknown letter '%c' in signature \"%s\"", a.kind, sig.c_str());
        }
        out->push_back(a);
    }
    return true;
}

/* NAME or NAME=VALUE of an out-value; the value token (when given) in *init. */
bool out_name(runner &r, const std::vector<token> &t, size_t *i, arg_slot *a, bool *has_init,
              token *init)
{
    const std::string &s = t[*i].text;
    size_t eq = s.find('=');
    a->name = s.substr(0, eq);
    *has_init = eq != std::string::npos;
    if (t[*i].quoted || a->name.empty())
        return r.fail("\"%s\" is not a name for an out-value", s.c_str());
    (*i)++;
    if (*has_init) {
        init->text = s.substr(eq + 1);
        init->quoted = false;
    }
    return true;
}

bool parse_arg(runner &r, call_state &c, const std::vector<token> &t, size_t *i, arg_slot *a)
{
    if (a->kind == 'R')
        return true;
    if (*i >= t.size())
        return r.fail("too few arguments for the signature");
    const token &tok = t[*i];
    bool null = !tok.quoted && tok.text == "NULL";
    a->null = null;
    long long num;
    switch (a->kind) {
    case 'T':
        if (!null && (a->ptr = dshost_find_tarn(tok.text.c_str())) == NULL)
            return r.fail("no domain \"%s\"", tok.text.c_str());
        (*i)++;
        return true;
    case 'I': case 'H': case 'W': case 'U':
        if (!parse_number(tok, &num))
            return r.fail("\"%s\" is not a number", tok.text.c_str());
        a->v.u = 0;
        if (a->kind == 'I') a->v.i = (int32_t)num;
        else if (a->kind == 'H') a->v.h = (uint16_t)num;
        else if (a->kind == 'W') a->v.w = (uint32_t)num;
        else a->v.u = (uint64_t)num;
        (*i)++;
        return true;
    case 'S':
        if (!null && !tok.quoted)
            return r.fail("a string argument is \"quoted\" or NULL");
        if (!null)
            a->mem.assign(tok.text.c_str(), tok.text.c_str() + tok.text.size() + 1);
        (*i)++;
        return true;
    case 'X':
        (*i)++;
        return xmlnode_arg(r, tok, &a->ptr);
    case 'M': {
        auto m = r.mds.find(tok.text);
        if (!null && m == r.mds.end())
            return r.fail("no MD \"%s\"", tok.text.c_str());
        a->ptr = null ? NULL : m->second;
        (*i)++;
        return true;
    }
    case 'B': {
        if (null) {
            (*i)++;
            return true;
        }
        size_t end = tok.text == "[" ? group_end(t, *i) : 0;
        pattern p;
        if (end == 0)
            return r.fail("a byte buffer is [ BYTES ] or NULL");
        if (!parse_pattern(r, t, *i + 1, end - 1, FOR_SEND, &p))
            return false;
        a->mem = pattern_bytes(p);
        /* An empty buffer is still a buffer, not NULL. */
        a->mem.reserve(1);
        *i = end;
        return true;
    }
    case '[': {
        std::vector<long long> vals;
        bool fills = islower((unsigned char)a->elem) != 0;
        if (fills) {
            size_t eq = tok.text.find("=[");
            if (tok.quoted || eq == std::string::npos || eq == 0 || eq + 2 != tok.text.size())
                return r.fail("an array the routine fills is NAME=[ INITIAL... ]");
            a->name = tok.text.substr(0, eq);
        } else if (tok.text != "[" || tok.quoted) {
            return r.fail("an array is [ N... ]");
        }
        if (!number_group(r, t, i, &vals))
            return false;
        for (long long v : vals)
            put_elem(a->mem, a->elem, v);
        a->count = vals.size();
        a->mem.reserve(1);
        return true;
    }
    default: {                   /* out-values */
        token init;
        bool has_init;
        if (!out_name(r, t, i, a, &has_init, &init))
            return false;
        if (has_init && (strchr("ihwu", a->kind) == NULL || !parse_number(init, &num)))
            return r.fail("\"%s\" takes no initial value \"%s\"", a->name.c_str(), init.text.c_str());
        if (has_init)
            a->v.u = a->kind == 'i' ? (uint64_t)(uint32_t)(int32_t)num : (uint64_t)num;
        for (const arg_slot &o : c.args)
            if (&o != a && o.name == a->name)
                return r.fail("out-value \"%s\" is named twice", a->name.c_str());
        return true;
    }
    }
}

ffi_type *ffi_of(char k)
{
    switch (k) {
    case 'I': return &ffi_type_sint32;
    case 'H': return &ffi_type_uint16;
    case 'W': return &ffi_type_uint32;
    case 'U': return &ffi_type_uint64;
    default: return &ffi_type_pointer;
    }
}

/* Where each argument's value is, for libffi; pointers are set now that
 * the slots no longer move. */
void bind_args(call_state &c, std::vector<void *> *values)
{
    for (arg_slot &a : c.args) {
        switch (a.kind) {
        case 'R': a.ptr = c.resp; break;
        case 'S': case 'B': case '[': a.ptr = a.null ? NULL : a.mem.data(); break;
        case 'i': case 'h': case 'w': case 'u': a.ptr = &a.v; break;
        case 's': case 'p': case '*': a.ptr = &a.heap; break;
        default: break;
        }
        bool scalar = strchr("IHWU", a.kind) != NULL;
        values->push_back(scalar ? (void *)&a.v : (void *)&a.ptr);
    }
}

call_state *find_call(runner &r, const stmt &s, size_t *next)
{
    std::string name;
    *next = 1;
    if (s.toks.size() > 1 && !s.toks[1].quoted && s.toks[1].text[0] == '@') {
        name = s.toks[1].text.substr(1);
        *next = 2;
    }
    auto it = r.calls.find(name);
    if (it == r.calls.end()) {
        r.fail(name.empty() ? "no call was made" : "no call @%s was made", name.c_str());
        return NULL;
    }
    return it->second.get();
}

/* The call of a statement that reads its results: it must have ended. */
call_state *ended_call(runner &r, const stmt &s, size_t *next)
{
    call_state *c = find_call(r, s, next);
    if (c != NULL && !c->result_read) {
        r.fail("%s before the call's result", s.toks[0].text.c_str());
        return NULL;
    }
    return c;
}

} // namespace

bool call_start(runner &r, const stmt &s)
{
    std::string name;
    size_t i = 1;
    if (!s.toks[1].quoted && s.toks[1].text[0] == '@')
        name = s.toks[i++].text.substr(1);
    if (i + 1 >= s.toks.size())
        return r.fail("usage: call [@NAME] ROUTINE SIG ARG...");
    auto old = r.calls.find(name);
    if (old != r.calls.end() && !old->second->result_read)
        return r.fail("call %s%s is still running (no result read)", name.empty() ? "" : "@",
                      name.c_str());
    void *fn = dshost_find_routine(s.toks[i].text.c_str());
    if (fn == NULL)
        return r.fail("no loaded plug-in exports \"%s\"", s.toks[i].text.c_str());

    std::unique_ptr<call_state> c(new call_state());
    c->name = name;
    if (!parse_sig(r, s.toks[i + 1].text, &c->args))
        return false;
    i += 2;
    for (arg_slot &a : c->args)
        if (!parse_arg(r, *c, s.toks, &i, &a))
            return false;
    if (i != s.toks.size())
        return r.fail("more arguments than the signature has letters");

    c->resp = dshost_response_new();
    std::vector<void *> values;
    bind_args(*c, &values);
    call_state *cs = c.get();
    r.calls[name] = std::move(c);
    cs->start = std::chrono::steady_clock::now();
    int line = r.line;
    cs->th = std::thread([cs, fn, values, line]() mutable {
        call_line = line;
        std::vector<ffi_type *> types;
        for (const arg_slot &a : cs->args)
            types.push_back(ffi_of(a.kind));
        ffi_cif cif;
        ffi_arg rc = 0;
        if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, (unsigned)types.size(), &ffi_type_sint32,
                         types.data()) == FFI_OK)
            ffi_call(&cif, FFI_FN(fn), &rc, values.data());
        cs->result = (int)rc;
        cs->end = std::chrono::steady_clock::now();
    });
    return true;
}

bool call_result(runner &r, const stmt &s)
{
    size_t i;
    call_state *c = find_call(r, s, &i);
    long long want;
    if (c == NULL)
        return false;
    if (c->result_read)
        return r.fail("the call's result was read already");
    if (i + 1 != s.toks.size() || !parse_number(s.toks[i], &want))
        return r.fail("usage: result [@NAME] N");
    c->th.join();
    c->result_read = true;
    if (c->result != (int)want)
        return r.fail("result %d, expected %lld", c->result, want);
    return true;
}

bool call_out(runner &r, const stmt &s)
{
    size_t i;
    call_state *c = ended_call(r, s, &i);
    if (c == NULL)
        return false;
    if (i >= s.toks.size())
        return r.fail("usage: out [@NAME] OUT VALUE...");
    const std::string &name = s.toks[i].text;
    const arg_slot *a = NULL;
    for (const arg_slot &o : c->args)
        if (!o.name.empty() && o.name == name)
            a = &o;
    if (a == NULL)
        return r.fail("the call has no out-value \"%s\"", name.c_str());
    size_t v = i + 1;
    bool null = v + 1 == s.toks.size() && !s.toks[v].quoted && s.toks[v].text == "NULL";

    if (a->kind == 's' || a->kind == 'p' || a->kind == '*') {
        if (null || a->heap == NULL)
            return null == (a->heap == NULL) ? true
                   : r.fail("%s is %s", name.c_str(), a->heap == NULL ? "NULL" : "not NULL");
    }
    if (a->kind == 's') {
        if (v + 1 != s.toks.size() || !s.toks[v].quoted)
            return r.fail("usage: out %s \"TEXT\"|NULL", name.c_str());
        if (s.toks[v].text != (const char *)a->heap)
            return r.fail("%s is \"%s\", expected \"%s\"", name.c_str(),
                          escaped((const char *)a->heap).c_str(), escaped(s.toks[v].text).c_str());
        return true;
    }
    if (a->kind == 'p') {
        pattern p;
        if (!parse_pattern(r, s.toks, v, s.toks.size(), FOR_SEND, &p))
            return false;
        /* The routine's buffer is as long as the length it handed out,
         * which the script checks first; only the bytes written are read. */
        std::vector<uint8_t> want = pattern_bytes(p);
        std::vector<uint8_t> got((uint8_t *)a->heap, (uint8_t *)a->heap + want.size());
        if (got != want)
            return r.fail("%s holds %s, expected %s", name.c_str(), hex_of(got).c_str(),
                          hex_of(want).c_str());
        return true;
    }
    std::vector<long long> want;
    for (size_t k = v; k < s.toks.size(); k++) {
        long long x;
        if (!parse_number(s.toks[k], &x))
            return r.fail("\"%s\" is not a number", s.toks[k].text.c_str());
        want.push_back(x);
    }
    std::vector<long long> got;
    if (a->kind == '[' || a->kind == '*') {
        size_t n = a->kind == '[' ? a->count : want.size();
        for (size_t k = 0; k < n; k++)
            got.push_back(elem_at(*a, a->kind == '[' ? a->mem.data() : (const uint8_t *)a->heap, k));
    } else {
        got.push_back(a->kind == 'i' ? a->v.i : a->kind == 'h' ? a->v.h
                      : a->kind == 'w' ? a->v.w : (long long)a->v.u);
    }
    auto text = [](const std::vector<long long> &x) {
        std::string t;
        for (long long e : x)
            t += (t.empty() ? "" : " ") + std::to_string(e);
        return t;
    };
    /* Values compare as the routine's type holds them. */
    bool same = got.size() == want.size();
    for (size_t k = 0; same && k < got.size(); k++) {
        arg_slot tmp;
        tmp.elem = a->elem != 0 ? a->elem : a->kind;
        std::vector<uint8_t> m;
        put_elem(m, tmp.elem, want[k]);
        same = elem_at(tmp, m.data(), 0) == got[k];
    }
    if (!same)
        return r.fail("%s is %s, expected %s", name.c_str(), text(got).c_str(), text(want).c_str());
    return true;
}

bool call_response(runner &r, const stmt &s)
{
    size_t i;
    call_state *c = ended_call(r, s, &i);
    if (c == NULL)
        return false;
    std::string want;
    for (; i < s.toks.size(); i++)
        want += s.toks[i].text;
    const char *got = c->resp->text != NULL ? c->resp->text : "";
    if (want != got)
        return r.fail("response \"%s\", expected \"%s\"", escaped(got).c_str(), escaped(want).c_str());
    return true;
}

bool call_took_at_least(runner &r, const stmt &s)
{
    size_t i;
    call_state *c = ended_call(r, s, &i);
    if (c == NULL)
        return false;
    if (i + 1 != s.toks.size())
        return r.fail("usage: took-at-least [@NAME] SECONDS");
    long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(c->end - c->start).count();
    long want = (long)(atof(s.toks[i].text.c_str()) * dshost_ms_per_second());
    if (ms < want)
        return r.fail("the call took %ld ms, expected at least %ld ms", ms, want);
    return true;
}

std::vector<std::string> calls_running(const runner &r)
{
    std::vector<std::string> names;
    for (const auto &c : r.calls)
        if (!c.second->result_read)
            names.push_back(c.first);
    return names;
}

void calls_join_all(runner &r)
{
    for (auto &c : r.calls)
        if (c.second->th.joinable())
            c.second->th.join();
}
