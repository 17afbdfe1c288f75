/*
 * The script runner: reads statements, drives the host and plays the
 * peers over the channels' peer descriptors with its own frame reader.
 */
#include "peer_script.h"

#include <ctype.h>
#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dshost.h"

namespace {

struct token {
    std::string text;
    bool quoted;
};

struct stmt {
    int line;
    std::vector<token> toks;
};

struct call_state {
    std::thread th;
    bool active = false;
    int result = 0;
    response_t *resp = NULL;
    std::chrono::steady_clock::time_point start, end;
};

/* Real time allowed for a message the host is about to send. */
const int EXPECT_REAL_MS = 10000;
/* Largest message the peer accepts. */
const uint32_t MAX_MSG = 16u << 20;

struct runner {
    const char *path;
    FILE *err;
    int line = 0;
    call_state call;

    bool fail(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, fmt);
        fprintf(err, "%s:%d: ", path, line);
        vfprintf(err, fmt, ap);
        fputc('\n', err);
        va_end(ap);
        return false;
    }
};

bool tokenize(const std::string &s, std::vector<token> *out, std::string *why)
{
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            i++;
            continue;
        }
        if (c == '#')
            break;
        token t;
        if (c == '"') {
            t.quoted = true;
            i++;
            bool closed = false;
            while (i < s.size()) {
                char d = s[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d == '\\' && i < s.size()) {
                    char e = s[i++];
                    t.text += e == 'n' ? '\n' : e == 't' ? '\t' : e == '0' ? '\0' : e;
                } else {
                    t.text += d;
                }
            }
            if (!closed) {
                *why = "unterminated string";
                return false;
            }
            if (i < s.size() && s[i] == '*') {
                size_t j = ++i;
                while (i < s.size() && isdigit((unsigned char)s[i]))
                    i++;
                long n = atol(s.substr(j, i - j).c_str());
                if (j == i || n < 0 || n > 1 << 20) {
                    *why = "bad repeat count";
                    return false;
                }
                std::string one = t.text;
                t.text.clear();
                for (long k = 0; k < n; k++)
                    t.text += one;
            }
        } else {
            t.quoted = false;
            while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '#')
                t.text += s[i++];
        }
        out->push_back(t);
    }
    return true;
}

bool read_script(const char *path, std::vector<stmt> *out, FILE *err)
{
    std::ifstream in(path);
    if (!in) {
        fprintf(err, "%s: cannot open the script\n", path);
        return false;
    }
    std::string l;
    int n = 0;
    while (std::getline(in, l)) {
        n++;
        std::vector<token> toks;
        std::string why;
        if (!tokenize(l, &toks, &why)) {
            fprintf(err, "%s:%d: %s\n", path, n, why.c_str());
            return false;
        }
        if (toks.empty())
            continue;
        bool cont = !l.empty() && (l[0] == ' ' || l[0] == '\t');
        if (cont && !out->empty())
            out->back().toks.insert(out->back().toks.end(), toks.begin(), toks.end());
        else
            out->push_back(stmt{n, toks});
    }
    return true;
}

int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool parse_bytes(runner &r, const std::vector<token> &t, size_t from, std::vector<uint8_t> *out)
{
    for (size_t i = from; i < t.size(); i++) {
        const std::string &s = t[i].text;
        if (t[i].quoted) {
            out->insert(out->end(), s.begin(), s.end());
            continue;
        }
        size_t star = s.find('*');
        std::string hex = s.substr(0, star);
        if (hex.size() % 2 != 0 || hex.empty())
            return r.fail("\"%s\" is not a whole number of hex bytes", s.c_str());
        std::vector<uint8_t> b;
        for (size_t k = 0; k < hex.size(); k += 2) {
            int hi = hexval(hex[k]), lo = hexval(hex[k + 1]);
            if (hi < 0 || lo < 0)
                return r.fail("\"%s\" is not hex", s.c_str());
            b.push_back((uint8_t)(hi * 16 + lo));
        }
        long n = 1;
        if (star != std::string::npos) {
            n = atol(s.c_str() + star + 1);
            if (n < 0 || n > 1 << 20)
                return r.fail("bad repeat count in \"%s\"", s.c_str());
        }
        for (long k = 0; k < n; k++)
            out->insert(out->end(), b.begin(), b.end());
    }
    return true;
}

long scaled_ms(double seconds)
{
    return (long)(seconds * dshost_ms_per_second());
}

/* Reads one frame (header and payload) from the peer end; 1 read, 0 no
 * frame within ms, -1 broken. */
int read_frame(int fd, int ms, std::vector<uint8_t> *out)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    auto read_n = [&](uint8_t *p, size_t n, bool first) -> int {
        while (n > 0) {
            long left = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()).count();
            if (left < 0)
                left = 0;
            struct pollfd pfd = { fd, POLLIN, 0 };
            int pr = poll(&pfd, 1, (int)left);
            if (pr < 0 && errno == EINTR)
                continue;
            if (pr == 0)
                return first ? 0 : -1;
            ssize_t got = read(fd, p, n);
            if (got <= 0)
                return -1;
            first = false;
            p += got;
            n -= (size_t)got;
        }
        return 1;
    };
    uint8_t hdr[8];
    int rc = read_n(hdr, 8, true);
    if (rc <= 0)
        return rc;
    uint32_t plen = ((uint32_t)hdr[4] << 24) | ((uint32_t)hdr[5] << 16) |
                    ((uint32_t)hdr[6] << 8) | hdr[7];
    if (plen > MAX_MSG)
        return -1;
    out->assign(hdr, hdr + 8);
    out->resize(8 + (size_t)plen);
    return read_n(out->data() + 8, plen, false) == 1 || plen == 0 ? 1 : -1;
}

std::string hex_of(const std::vector<uint8_t> &b)
{
    std::string s;
    char x[4];
    for (size_t i = 0; i < b.size(); i++) {
        snprintf(x, sizeof(x), "%02x", b[i]);
        s += x;
        if (i % 4 == 3 && i + 1 < b.size())
            s += ' ';
    }
    return s;
}

std::string escaped(const char *s)
{
    std::string o;
    for (; s != NULL && *s != '\0'; s++) {
        if (*s == '\n')
            o += "\\n";
        else if (*s == '"' || *s == '\\')
            o += std::string("\\") + *s;
        else
            o += *s;
    }
    return o;
}

bool need(runner &r, const stmt &s, size_t n, const char *usage)
{
    if (s.toks.size() < n)
        return r.fail("usage: %s", usage);
    return true;
}

ds_channel_t *chan_arg(runner &r, const std::string &name)
{
    ds_channel_t *c = dshost_channel(name.c_str());
    if (c == NULL)
        r.fail("no channel \"%s\"", name.c_str());
    return c;
}

typedef int (*sig_tusir_t)(tarn_t *, uint64_t, char *, int, response_t *);

bool do_call(runner &r, const stmt &s)
{
    if (!need(r, s, 3, "call ROUTINE SIG ARG..."))
        return false;
    if (r.call.active)
        return r.fail("a call is still running (no result read)");
    const std::string &routine = s.toks[1].text;
    const std::string &sig = s.toks[2].text;
    if (sig != "TUSIR")
        return r.fail("call signature \"%s\" is not supported", sig.c_str());
    if (!need(r, s, 7, "call ROUTINE TUSIR DOMAIN U64 STRING INT"))
        return false;
    tarn_t *t = dshost_find_tarn(s.toks[3].text.c_str());
    if (t == NULL)
        return r.fail("no domain \"%s\"", s.toks[3].text.c_str());
    void *fn = dshost_find_routine(routine.c_str());
    if (fn == NULL)
        return r.fail("no loaded plug-in exports \"%s\"", routine.c_str());
    uint64_t u = strtoull(s.toks[4].text.c_str(), NULL, 0);
    bool null_str = !s.toks[5].quoted && s.toks[5].text == "NULL";
    std::string str = s.toks[5].text;
    int iv = (int)strtol(s.toks[6].text.c_str(), NULL, 0);

    dshost_response_free(r.call.resp);
    r.call.resp = dshost_response_new();
    r.call.active = true;
    r.call.start = std::chrono::steady_clock::now();
    sig_tusir_t f = (sig_tusir_t)fn;
    call_state *cs = &r.call;
    r.call.th = std::thread([cs, f, t, u, null_str, str, iv]() {
        std::string copy = str;
        cs->result = f(t, u, null_str ? NULL : &copy[0], iv, cs->resp);
        cs->end = std::chrono::steady_clock::now();
    });
    return true;
}

bool end_call(runner &r)
{
    if (!r.call.active && !r.call.th.joinable())
        return r.fail("no call was made");
    if (r.call.th.joinable())
        r.call.th.join();
    r.call.active = false;
    return true;
}

bool run_stmt(runner &r, const stmt &s)
{
    const std::string &cmd = s.toks[0].text;
    if (cmd == "domain") {
        if (!need(r, s, 3, "domain NAME ID"))
            return false;
        if (dshost_add_tarn(s.toks[1].text.c_str(), strtoull(s.toks[2].text.c_str(), NULL, 0),
                            TARN_STATE_ACTIVE) == NULL)
            return r.fail("cannot add domain \"%s\"", s.toks[1].text.c_str());
        return true;
    }
    if (cmd == "register") {
        if (!need(r, s, 5, "register CHAN SVC HDL MAJ.MIN"))
            return false;
        ds_channel_t *c = chan_arg(r, s.toks[1].text);
        unsigned maj = 0, min = 0;
        if (c == NULL)
            return false;
        if (sscanf(s.toks[4].text.c_str(), "%u.%u", &maj, &min) != 2)
            return r.fail("bad version \"%s\"", s.toks[4].text.c_str());
        if (dshost_register(c, s.toks[2].text.c_str(), strtoull(s.toks[3].text.c_str(), NULL, 0),
                            (uint16_t)maj, (uint16_t)min) != 0)
            return r.fail("channel \"%s\" has no service \"%s\"", s.toks[1].text.c_str(),
                          s.toks[2].text.c_str());
        return true;
    }
    if (cmd == "unregister") {
        if (!need(r, s, 3, "unregister CHAN SVC"))
            return false;
        ds_channel_t *c = chan_arg(r, s.toks[1].text);
        if (c == NULL || dshost_unregister(c, s.toks[2].text.c_str()) != 0)
            return r.fail("cannot unregister \"%s\"", s.toks[2].text.c_str());
        return true;
    }
    if (cmd == "call")
        return do_call(r, s);
    if (cmd == "expect" || cmd == "send") {
        if (!need(r, s, 3, "expect|send CHAN BYTES..."))
            return false;
        ds_channel_t *c = chan_arg(r, s.toks[1].text);
        std::vector<uint8_t> want;
        if (c == NULL || !parse_bytes(r, s.toks, 2, &want))
            return false;
        int fd = dshost_peer_fd(c);
        if (cmd == "send") {
            size_t off = 0;
            while (off < want.size()) {
                ssize_t w = write(fd, want.data() + off, want.size() - off);
                if (w <= 0)
                    return r.fail("cannot send on channel \"%s\"", s.toks[1].text.c_str());
                off += (size_t)w;
            }
            return true;
        }
        std::vector<uint8_t> got;
        int rc = read_frame(fd, EXPECT_REAL_MS, &got);
        if (rc == 0)
            return r.fail("no message arrived on channel \"%s\"", s.toks[1].text.c_str());
        if (rc < 0)
            return r.fail("broken message on channel \"%s\"", s.toks[1].text.c_str());
        if (got != want) {
            size_t k = 0;
            while (k < got.size() && k < want.size() && got[k] == want[k])
                k++;
            return r.fail("message differs at byte %zu\n  expected (%zu bytes): %s\n  received (%zu bytes): %s",
                          k, want.size(), hex_of(want).c_str(), got.size(), hex_of(got).c_str());
        }
        return true;
    }
    if (cmd == "silent") {
        if (!need(r, s, 3, "silent CHAN SECONDS"))
            return false;
        ds_channel_t *c = chan_arg(r, s.toks[1].text);
        if (c == NULL)
            return false;
        std::vector<uint8_t> got;
        int rc = read_frame(dshost_peer_fd(c), (int)scaled_ms(atof(s.toks[2].text.c_str())), &got);
        if (rc != 0)
            return r.fail("unexpected message on channel \"%s\": %s", s.toks[1].text.c_str(),
                          hex_of(got).c_str());
        return true;
    }
    if (cmd == "result") {
        if (!need(r, s, 2, "result N") || !end_call(r))
            return false;
        int want = (int)strtol(s.toks[1].text.c_str(), NULL, 0);
        if (r.call.result != want)
            return r.fail("result %d, expected %d", r.call.result, want);
        return true;
    }
    if (cmd == "response") {
        if (r.call.resp == NULL || r.call.active)
            return r.fail("response before the call's result");
        std::string want;
        for (size_t i = 1; i < s.toks.size(); i++)
            want += s.toks[i].text;
        const char *got = r.call.resp->text != NULL ? r.call.resp->text : "";
        if (want != got)
            return r.fail("response \"%s\", expected \"%s\"", escaped(got).c_str(),
                          escaped(want.c_str()).c_str());
        return true;
    }
    if (cmd == "took-at-least") {
        if (!need(r, s, 2, "took-at-least SECONDS") || r.call.active)
            return r.fail("took-at-least before the call's result");
        long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                      r.call.end - r.call.start).count();
        long want = scaled_ms(atof(s.toks[1].text.c_str()));
        if (ms < want)
            return r.fail("the call took %ld ms, expected at least %ld ms", ms, want);
        return true;
    }
    if (cmd == "sleep") {
        if (!need(r, s, 2, "sleep SECONDS"))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(scaled_ms(atof(s.toks[1].text.c_str()))));
        return true;
    }
    if (cmd == "drain") {
        dshost_seq_drain();
        return true;
    }
    return r.fail("unknown statement \"%s\"", cmd.c_str());
}

} // namespace

int peer_script_run(const char *path, FILE *err)
{
    std::vector<stmt> stmts;
    if (!read_script(path, &stmts, err))
        return 1;
    runner r;
    r.path = path;
    r.err = err;
    bool ok = true;
    for (const stmt &s : stmts) {
        r.line = s.line;
        if (!run_stmt(r, s)) {
            ok = false;
            break;
        }
    }
    if (ok && r.call.active) {
        r.line = stmts.empty() ? 0 : stmts.back().line;
        ok = r.fail("the script ends while a call is running");
    }
    /* A failed script may leave a call waiting for its time-out. */
    if (r.call.th.joinable())
        r.call.th.join();
    dshost_response_free(r.call.resp);
    return ok ? 0 : 1;
}
