/*
 * The script runner: reads statements and runs each through the table of
 * statements, driving the host and playing the peers over the channels'
 * peer descriptors with its own frame reader. sim/dshost/README.md
 * describes every statement.
 */
#include "peer_script.h"

#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host_internal.h"
#include "script_save.h"
#include "script_pri.h"
#include "script_procdr.h"
#include "script_pm.h"
#include "script_internal.h"

namespace {

/* Largest message the peer accepts. */
const uint32_t MAX_MSG = 16u << 20;

long scaled_ms(double seconds)
{
    return (long)(seconds * dshost_ms_per_second());
}

/* Reads one frame (header and payload) from the peer end; 1 read, 0 no
 * frame within ms, -1 broken. */
int read_frame(int fd, long ms, std::vector<uint8_t> *out)
{
    // One deadline covers header and payload together, so a peer that trickles bytes cannot
    // stretch the wait beyond ms. The steady clock keeps it independent of changes to the wall
    // clock.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Fills p with exactly n bytes. first is true only while nothing of the frame has arrived:
    // running out of time then means no frame (0), but after the first byte it means a cut frame
    // (-1).
    auto read_n = [&](uint8_t *p, size_t n, bool first) -> int {
        while (n > 0) {
            long left = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()).count();
            struct pollfd pfd = { fd, POLLIN, 0 };
            // A negative time-out would make poll wait without limit, so a passed deadline is
            // clamped to 0. Bytes that are already there are still read then.
            int pr = poll(&pfd, 1, (int)(left > 0 ? left : 0));
            // After a signal the loop works out the remaining time again instead of starting the
            // full wait over.
            if (pr < 0 && errno == EINTR)
                continue;
            if (pr == 0)
                return first ? 0 : -1;
            ssize_t got = read(fd, p, n);
            // End of file counts as broken even before the first byte, so a closed channel is
            // never taken for a silent one.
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
    // The payload length is big-endian in header bytes 4 to 7: 00 00 01 02 gives 258. The casts
    // keep the shift by 24 in unsigned arithmetic.
    uint32_t plen = ((uint32_t)hdr[4] << 24) | ((uint32_t)hdr[5] << 16) |
                    ((uint32_t)hdr[6] << 8) | hdr[7];
    // Tested before the buffer grows, so a garbled length cannot ask for gigabytes. A payload of
    // exactly MAX_MSG still passes.
    if (plen > MAX_MSG)
        return -1;
    // The header stays in front of the payload because expect patterns describe the whole message,
    // type and length included.
    out->assign(hdr, hdr + 8);
    out->resize(8 + (size_t)plen);
    // The payload read passes first as false: the header has already come, so a time-out here is a
    // broken frame. An empty payload needs no read at all.
    return plen == 0 || read_n(out->data() + 8, plen, false) == 1 ? 1 : -1;
}

// Looks a channel up by the token's text. On NULL the failure has already been reported, so a
// caller only has to return false.
ds_channel_t *chan_arg(runner &r, const token &t)
{
    ds_channel_t *c = dshost_channel(t.text.c_str());
    if (c == NULL)
        r.fail("no channel \"%s\"", t.text.c_str());
    return c;
}

// Stores the number in v, or reports the token and returns false, which lets callers chain it with
// || before they use v.
bool number_arg(runner &r, const token &t, long long *v)
{
    return parse_number(t, v) ? true : r.fail("\"%s\" is not a number", t.text.c_str());
}

/* ---- domains and registrations ---- */

bool st_domain(runner &r, const stmt &s)
{
    // Without the optional third argument the domain is added as active. host_field_value
    // overwrites this default only when a state is written.
    long long id, state = TARN_STATE_ACTIVE;
    if (!number_arg(r, s.toks[2], &id))
        return false;
    if (s.toks.size() > 3 && !host_field_value(s.toks[3].text, &state))
        return r.fail("\"%s\" is not a domain state", s.toks[3].text.c_str());
    if (dshost_add_tarn(s.toks[1].text.c_str(), (uint64_t)id, (tarn_state_t)state) == NULL)
        return r.fail("cannot add domain \"%s\"", s.toks[1].text.c_str());
    return true;
}

// Two forms share this statement: a word in the third argument leaves the registration unfinished,
// anything else must be a handle followed by a version.
bool st_register(runner &r, const stmt &s)
{
    ds_channel_t *c = chan_arg(r, s.toks[1]);
    if (c == NULL)
        return false;
    const char *svc = s.toks[2].text.c_str();
    const std::string &how = s.toks[3].text;
    int rc;
    if (how == "pending" || how == "nacked") {
        rc = dshost_register_unfinished(c, svc, how == "nacked");
    } else {
        long long hdl;
        unsigned maj = 0, min = 0;
        // The table guarantees only four tokens, enough for the word forms, so the fifth is
        // checked here before toks[4] is read.
        if (s.toks.size() != 5 || !number_arg(r, s.toks[3], &hdl))
            return r.fail("usage: register CHAN SVC HDL MAJ.MIN | pending | nacked");
        // Both halves must convert: "1.0" gives 1 and 0, while a plain "1" converts one number and
        // is refused.
        if (sscanf(s.toks[4].text.c_str(), "%u.%u", &maj, &min) != 2)
            return r.fail("bad version \"%s\"", s.toks[4].text.c_str());
        rc = dshost_register(c, svc, (ds_handle_t)hdl, (uint16_t)maj, (uint16_t)min);
    }
    if (rc != 0)
        return r.fail("channel \"%s\" has no service \"%s\"", s.toks[1].text.c_str(), svc);
    return true;
}

bool st_unregister(runner &r, const stmt &s)
{
    ds_channel_t *c = chan_arg(r, s.toks[1]);
    if (c == NULL || dshost_unregister(c, s.toks[2].text.c_str()) != 0)
        return r.fail("cannot unregister \"%s\"", s.toks[2].text.c_str());
    return true;
}

/* ---- messages ---- */

bool st_send(runner &r, const stmt &s)
{
    // The || order matters: with no channel the pattern is not parsed, so only one failure is
    // printed for the line.
    ds_channel_t *c = chan_arg(r, s.toks[1]);
    pattern p;
    if (c == NULL || !parse_pattern(r, s.toks, 2, s.toks.size(), FOR_SEND, &p))
        return false;
    // The whole message is built before the first write, because a length item depends on what
    // follows it. A pattern that fails to parse therefore sends nothing.
    std::vector<uint8_t> b = pattern_bytes(p);
    int fd = dshost_peer_fd(c);
    // write may take only part of the buffer, so off advances by what was taken: 100 bytes of
    // which 60 are accepted leave a second write of 40.
    for (size_t off = 0; off < b.size();) {
        ssize_t w = write(fd, b.data() + off, b.size() - off);
        if (w <= 0)
            return r.fail("cannot send on channel \"%s\"", s.toks[1].text.c_str());
        off += (size_t)w;
    }
    return true;
}

bool st_expect(runner &r, const stmt &s)
{
    ds_channel_t *c = chan_arg(r, s.toks[1]);
    pattern p;
    if (c == NULL || !parse_pattern(r, s.toks, 2, s.toks.size(), FOR_EXPECT, &p))
        return false;
    std::vector<uint8_t> got;
    // The limit is EXPECT_REAL_MS as it stands, not passed through scaled_ms, so a script with a
    // short second does not cut the time a message has to arrive.
    int rc = read_frame(dshost_peer_fd(c), EXPECT_REAL_MS, &got);
    if (rc == 0)
        return r.fail("no message arrived on channel \"%s\"", s.toks[1].text.c_str());
    if (rc < 0)
        return r.fail("broken message on channel \"%s\"", s.toks[1].text.c_str());
    // Keeps the host's record of the send that belongs to this frame, for a timeout statement that
    // follows. It is replaced at each expect whose frame was read, so timeout speaks of the latest
    // one.
    r.have_send = dshost_take_send(c, &r.last_send) == 1;
    return pattern_match(r, p, got);
}

bool st_timeout(runner &r, const stmt &s)
{
    if (!r.have_send)
        return r.fail("timeout without a message expected before it");
    // The comparison is by text, with "none" standing for a one-way send. The script must write
    // the value just as std::to_string does; a leading zero would not match.
    std::string got = r.last_send.one_way ? "none" : std::to_string(r.last_send.timeout);
    if (got != s.toks[1].text)
        return r.fail("the message was sent with time-out %s, expected %s", got.c_str(),
                      s.toks[1].text.c_str());
    return true;
}

bool st_silent(runner &r, const stmt &s)
{
    ds_channel_t *c = chan_arg(r, s.toks[1]);
    if (c == NULL)
        return false;
    std::vector<uint8_t> got;
    // Success is the time running out with nothing read. The wait lasts the full scaled time when
    // the channel stays quiet, and a broken channel fails the statement just as a message does.
    int rc = read_frame(dshost_peer_fd(c), scaled_ms(atof(s.toks[2].text.c_str())), &got);
    if (rc != 0)
        return r.fail("unexpected message on channel \"%s\": %s", s.toks[1].text.c_str(),
                      hex_of(got).c_str());
    return true;
}

bool st_fail_send(runner &r, const stmt &s)
{
    ds_channel_t *c = chan_arg(r, s.toks[1]);
    long long err = 5;   /* EIO */
    if (c == NULL || (s.toks.size() > 2 && !number_arg(r, s.toks[2], &err)))
        return false;
    // Zero is turned down here because as an errno it means no error, so it could not stand for a
    // failed send.
    if (err == 0 || dshost_fail_next_send(c, (int)err) != 0)
        return r.fail("a send cannot fail with %lld", err);
    return true;
}

/* ---- the daemon: log, stand-ins, records, sequencer ---- */

/* The next entry of a journal against the statement's text, or "nothing". */
bool check_next(runner &r, const stmt &s, const char *what, char *(*take)(int))
{
    // Only the bare word has the special meaning. A quoted "nothing" is ordinary text, so an entry
    // that reads nothing can still be checked.
    bool nothing = s.toks.size() == 2 && !s.toks[1].quoted && s.toks[1].text == "nothing";
    // Expecting nothing passes a wait of 0 and so judges what the journal holds at this moment; an
    // entry that comes later is left for the next check or for check_end.
    char *got = take(nothing ? 0 : EXPECT_REAL_MS);
    // The text is copied so that the buffer can be freed once, ahead of all the returns. After
    // this got is only compared with NULL, which tells a missing entry from an empty one.
    std::string g = got != NULL ? got : "";
    free(got);
    if (nothing)
        return got == NULL ? true : r.fail("%s \"%s\", expected nothing more", what, escaped(g).c_str());
    // Log text is the tokens joined with nothing between them, so logged "ab" "cd" expects "abcd"
    // and spaces belong inside the quotes. For daemon calls tokens_text builds the text, and the
    // plain joining is used only when that comes out empty.
    std::string want = std::string(what) == "logged" ? "" : tokens_text(s.toks, 1);
    if (want.empty())
        for (size_t i = 1; i < s.toks.size(); i++)
            want += s.toks[i].text;
    if (got == NULL)
        return r.fail("nothing %s, expected \"%s\"", what, escaped(want).c_str());
    if (g != want)
        return r.fail("%s \"%s\", expected \"%s\"", what, escaped(g).c_str(), escaped(want).c_str());
    return true;
}

bool st_logged(runner &r, const stmt &s)
{
    return check_next(r, s, "logged", dshost_log_take);
}

bool st_called(runner &r, const stmt &s)
{
    return check_next(r, s, "called", dshost_daemon_take);
}

bool st_answer(runner &r, const stmt &s)
{
    // Each number is handed over as an answer of its own, in written order. A bad token stops the
    // loop, but the answers before it have already been given to the host.
    for (size_t i = 2; i < s.toks.size(); i++) {
        long long v;
        if (!number_arg(r, s.toks[i], &v))
            return false;
        if (dshost_daemon_answer(s.toks[1].text.c_str(), (long)v) != 0)
            return r.fail("the host stands in for no daemon function \"%s\"", s.toks[1].text.c_str());
    }
    return true;
}

// Like number_arg, but through host_field_value, the same conversion that reads the state of a
// domain statement.
bool value_arg(runner &r, const token &t, long long *v)
{
    return host_field_value(t.text, v) ? true : r.fail("\"%s\" is not a value", t.text.c_str());
}

bool st_set(runner &r, const stmt &s)
{
    // Text fields branch off before value_arg, which would reject their text as no value. st_check
    // makes the same split.
    if (host_text_field_known(s.toks[1].text))
        return text_field_set(r, s);
    long long v;
    std::string why;
    if (!value_arg(r, s.toks[2], &v))
        return false;
    return host_field_set(s.toks[1].text, v, &why) ? true : r.fail("%s", why.c_str());
}

bool st_check(runner &r, const stmt &s)
{
    if (host_text_field_known(s.toks[1].text))
        return text_field_check(r, s);
    long long want, got;
    std::string why;
    if (!value_arg(r, s.toks[2], &want))
        return false;
    if (!host_field_get(s.toks[1].text, &got, &why))
        return r.fail("%s", why.c_str());
    // Both sides are compared after conversion, so the message shows numbers even where the script
    // gave the value in another form.
    return got == want ? true
                       : r.fail("%s is %lld, expected %lld", s.toks[1].text.c_str(), got, want);
}

bool st_hold(runner &, const stmt &)
{
    // The hold lasts until a release statement or the clean-up at the end of peer_script_run, and
    // drain fails while it is in force.
    dshost_seq_hold(1);
    return true;
}

bool st_release(runner &, const stmt &)
{
    dshost_seq_hold(0);
    return true;
}

bool st_drain(runner &r, const stmt &)
{
    return dshost_seq_drain() == 0 ? true : r.fail("drain while the sequencer is held");
}

bool st_sleep(runner &, const stmt &s)
{
    // Blocks only the thread that runs the script; calls already started go on meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(scaled_ms(atof(s.toks[1].text.c_str()))));
    return true;
}

// One row of the statement table. min_tokens is a lower bound that run_stmt enforces, so run may
// index toks up to min_tokens - 1 unchecked but must test the size before it reads an optional
// argument.
typedef struct statement {
    const char *name;
    const char *usage;
    size_t min_tokens;           /* the name included */
    bool (*run)(runner &r, const stmt &s);
} statement_t;

// A new statement needs a row here to be recognised. Some rows share a handler, as tarn-var and
// tarn-key do; the handler is passed the whole statement, with the name that was used in toks[0].
// Designated initialisers must keep the order of the struct's fields.
const statement_t statements[] = {
    { .name = "domain", .usage = "domain NAME ID [STATE]", .min_tokens = 3, .run = st_domain },
    { .name = "register", .usage = "register CHAN SVC HDL MAJ.MIN | pending | nacked",
      .min_tokens = 4, .run = st_register },
    { .name = "unregister", .usage = "unregister CHAN SVC", .min_tokens = 3, .run = st_unregister },
    { .name = "call", .usage = "call [@NAME] ROUTINE SIG ARG...", .min_tokens = 3, .run = call_start },
    { .name = "result", .usage = "result [@NAME] N", .min_tokens = 2, .run = call_result },
    { .name = "out", .usage = "out [@NAME] OUT VALUE...", .min_tokens = 3, .run = call_out },
    { .name = "response", .usage = "response [@NAME] TEXT...", .min_tokens = 1, .run = call_response },
    { .name = "took-at-least", .usage = "took-at-least [@NAME] SECONDS", .min_tokens = 2,
      .run = call_took_at_least },
    { .name = "md", .usage = "md NAME node NAME PROPERTY... ...", .min_tokens = 2, .run = md_literal },
    { .name = "send", .usage = "send CHAN BYTES...", .min_tokens = 3, .run = st_send },
    { .name = "expect", .usage = "expect CHAN BYTES...", .min_tokens = 3, .run = st_expect },
    { .name = "timeout", .usage = "timeout SECONDS|none", .min_tokens = 2, .run = st_timeout },
    { .name = "silent", .usage = "silent CHAN SECONDS", .min_tokens = 3, .run = st_silent },
    { .name = "fail-send", .usage = "fail-send CHAN [ERRNO]", .min_tokens = 2, .run = st_fail_send },
    { .name = "logged", .usage = "logged TEXT... | logged nothing", .min_tokens = 2, .run = st_logged },
    { .name = "called", .usage = "called FUNCTION ARG... | called nothing", .min_tokens = 2,
      .run = st_called },
    { .name = "answer", .usage = "answer FUNCTION RESULT...", .min_tokens = 3, .run = st_answer },
    { .name = "set", .usage = "set RECORD.FIELD VALUE", .min_tokens = 3, .run = st_set },
    { .name = "check", .usage = "check RECORD.FIELD VALUE", .min_tokens = 3, .run = st_check },
    { .name = "hold", .usage = "hold", .min_tokens = 1, .run = st_hold },
    { .name = "release", .usage = "release", .min_tokens = 1, .run = st_release },
    { .name = "drain", .usage = "drain", .min_tokens = 1, .run = st_drain },
    { .name = "sleep", .usage = "sleep SECONDS", .min_tokens = 2, .run = st_sleep },
    { .name = "bootset", .usage = "bootset NAME TS [degraded]", .min_tokens = 3, .run = st_bootset },
    { .name = "bootsets", .usage = "bootsets \"NAME\" [degraded]... | none", .min_tokens = 2,
      .run = st_bootsets },
    { .name = "xmlnode", .usage = "xmlnode NAME ELEMENT [ATTR=\"VALUE\"]...", .min_tokens = 3,
      .run = st_xmlnode },
    { .name = "set-int", .usage = "set-int NAME VALUE", .min_tokens = 3, .run = st_set_int },
    { .name = "check-int", .usage = "check-int NAME VALUE", .min_tokens = 3, .run = st_check_int },
    { .name = "xmlcheck", .usage = "xmlcheck NAME TEXT...", .min_tokens = 3, .run = st_xmlcheck },
    { .name = "mblock", .usage = "mblock DOMAIN RADDR SIZE [PADDR]", .min_tokens = 4,
      .run = st_mblock },
    { .name = "scale", .usage = "scale MS", .min_tokens = 2, .run = st_scale },
    { .name = "fragment", .usage = "fragment OWNER SLOT PA SIZE", .min_tokens = 5, .run = st_fragment },
    { .name = "fragments", .usage = "fragments ITEM... | none", .min_tokens = 2, .run = st_fragments },
    { .name = "pri-md", .usage = "pri-md NAME", .min_tokens = 2, .run = st_pri_md },
    { .name = "probe-enable", .usage = "probe-enable PROBE on|off", .min_tokens = 3,
      .run = st_probe_enable },
    { .name = "bootset-items", .usage = "bootset-items \"NAME\" [degraded] TS ITEM...",
      .min_tokens = 4, .run = st_bootset_items },
    { .name = "pcie-dev", .usage = "pcie-dev IODEV CLI SKEL SLOT|NULL [MD]", .min_tokens = 5,
      .run = st_pcie_dev },
    { .name = "bind-pcie", .usage = "bind-pcie DOMAIN IODEV CLI [SKEL lost]", .min_tokens = 4,
      .run = st_bind_pcie },
    { .name = "card-md", .usage = "card-md CLI MD|NULL", .min_tokens = 3, .run = st_card_md },
    { .name = "md-slots", .usage = "md-slots NAME COUNT", .min_tokens = 3, .run = st_md_slots },
    { .name = "fail-thread", .usage = "fail-thread [ERRNO]", .min_tokens = 1, .run = st_fail_thread },
    { .name = "queued", .usage = "queued N", .min_tokens = 2, .run = st_queued },
    { .name = "dumped", .usage = "dumped FILE... | none", .min_tokens = 2, .run = st_dumped },
    { .name = "dump-file", .usage = "dump-file \"FILE\" BYTES...", .min_tokens = 3,
      .run = st_dump_file },
    { .name = "bootset-appears", .usage = "bootset-appears \"NAME\" TS [degraded]", .min_tokens = 3,
      .run = st_bootset_appears },
    { .name = "backups-taken", .usage = "backups-taken SECONDS [SUFFIXES]", .min_tokens = 2,
      .run = st_backups_taken },
    { .name = "bootset-parent", .usage = "bootset-parent GLOB [many]...", .min_tokens = 2,
      .run = st_bootset_parent },
    { .name = "private-responses", .usage = "private-responses on|off", .min_tokens = 2,
      .run = st_private_responses },
    { .name = "logged-match", .usage = "logged-match PIECE...", .min_tokens = 2,
      .run = st_logged_match },
    { .name = "vcpu", .usage = "vcpu DOMAIN VID [MAU_VID]", .min_tokens = 3, .run = st_vcpu },
    { .name = "answer-response", .usage = "answer-response FUNCTION \"TEXT\" RET",
      .min_tokens = 4, .run = st_answer_response },
    { .name = "await", .usage = "await RECORD.FIELD VALUE", .min_tokens = 3, .run = st_await },
    { .name = "wait-suspend", .usage = "wait-suspend DOMAIN", .min_tokens = 2,
      .run = st_wait_suspend },
    { .name = "pri-fm-md", .usage = "pri-fm-md NAME", .min_tokens = 2, .run = st_pri_fm_md },
    { .name = "latest-pri", .usage = "latest-pri NAME|NULL [SIGNALS]", .min_tokens = 2, .run = st_latest_pri },
    { .name = "pri-iodevice", .usage = "pri-iodevice NAME CFG_HANDLE \"CLI_NAME\"|NULL [free]",
      .min_tokens = 4, .run = st_pri_iodevice },
    { .name = "bind-iodevice", .usage = "bind-iodevice DOMAIN NAME", .min_tokens = 3,
      .run = st_bind_iodevice },
    { .name = "fail-md-gen", .usage = "fail-md-gen", .min_tokens = 1, .run = st_fail_md_gen },
    { .name = "cpu-owner", .usage = "cpu-owner CPU_ID DOMAIN", .min_tokens = 3, .run = st_cpu_owner },
    { .name = "pm-change", .usage = "pm-change DOMAIN", .min_tokens = 2, .run = st_pm_change },
    { .name = "pm-exit", .usage = "pm-exit DOMAIN", .min_tokens = 2, .run = st_pm_exit },
    { .name = "pm-ended", .usage = "pm-ended DOMAIN", .min_tokens = 2, .run = st_pm_ended },
    { .name = "pm-gate", .usage = "pm-gate start|read closed|open", .min_tokens = 3,
      .run = st_pm_gate },
    { .name = "tarn-var", .usage = "tarn-var DOMAIN \"NAME\" \"VALUE\"", .min_tokens = 4,
      .run = st_tarn_var },
    { .name = "tarn-key", .usage = "tarn-key DOMAIN \"NAME\" \"VALUE\"", .min_tokens = 4,
      .run = st_tarn_var },
    { .name = "tarn-vars", .usage = "tarn-vars DOMAIN [\"NAME\" \"VALUE\"]... | none",
      .min_tokens = 3, .run = st_tarn_vars },
    { .name = "tarn-keys", .usage = "tarn-keys DOMAIN [\"NAME\" \"VALUE\"]... | none",
      .min_tokens = 3, .run = st_tarn_vars },
};

bool run_stmt(runner &r, const stmt &s)
{
    // Names are compared whole, so set does not catch set-int and the order of the rows has no
    // effect. A quoted first token matches no row and ends as an unknown statement.
    for (const statement_t &st : statements)
        if (!s.toks[0].quoted && s.toks[0].text == st.name) {
            if (s.toks.size() < st.min_tokens)
                return r.fail("usage: %s", st.usage);
            return st.run(r, s);
        }
    return r.fail("unknown statement \"%s\"", s.toks[0].text.c_str());
}

/* What the run left unchecked fails it: log lines, daemon calls,
 * scripted answers, calls without their result. */
bool check_end(runner &r)
{
    // The loop returns in its first pass: one running call is enough to fail, and only the first
    // is named. A call without a name is shown without the "@".
    for (const std::string &name : calls_running(r))
        return r.fail("the script ends while call %s%s is running", name.empty() ? "" : "@",
                      name.c_str());
    // A wait of 0 is passed, since the script has no more statements that could cause output. The
    // checks run in turn and the first leftover found is the only one reported.
    char *line = dshost_log_take(0);
    if (line != NULL) {
        std::string l = line;
        free(line);
        return r.fail("the script ends with a log line it did not check: \"%s\"", escaped(l).c_str());
    }
    char *call = dshost_daemon_take(0);
    if (call != NULL) {
        std::string c = call;
        free(call);
        return r.fail("the script ends with a daemon call it did not check: %s", c.c_str());
    }
    char fn[128];
    // fn is filled with a function name for the message and is read only when left is above zero.
    int left = dshost_daemon_unanswered(fn, sizeof(fn));
    if (left > 0)
        return r.fail("the script ends with %d answer(s) no call took, the first for %s", left, fn);
    if (!procdr_check_end(r))
        return false;
    return true;
}

/* Where the run stands, for a fatal report that ends it. */
runner *current;

void report_fatal(const char *line)
{
    /* A report from a call names the call's line; one from a handler the
     * statement the script was at. */
    int at = calling_line() != 0 ? calling_line() : current != NULL ? current->line : 0;
    // Outside a run there is no script to name, so the bare report goes to stderr. During a run it
    // goes to the same stream as the script's other failures.
    if (current != NULL)
        fprintf(current->err, "%s:%d: %s\n", current->path, at, line);
    else
        fprintf(stderr, "%s\n", line);
}

} // namespace

// Prints the script's path and current line before the text and returns false in every case, so a
// handler can report and give up in one return statement. It relies on peer_script_run setting
// line before each statement.
bool runner::fail(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fprintf(err, "%s:%d: ", path, line);
    vfprintf(err, fmt, ap);
    fputc('\n', err);
    va_end(ap);
    return false;
}

int peer_script_run(const char *path, FILE *err)
{
    std::vector<stmt> stmts;
    // The whole script is read before anything runs, so a file that cannot be read or split into
    // statements leaves the host untouched.
    if (!read_script(path, &stmts, err))
        return 1;
    runner r;
    r.path = path;
    r.err = err;
    // Set before the hook is installed, so a fatal report finds the runner from the first
    // statement on. r lives on this function's stack, which is why current must be cleared before
    // the return.
    current = &r;
    dshost_set_fatal_hook(report_fatal);
    bool ok = true;
    for (const stmt &s : stmts) {
        r.line = s.line;
        // The first failure ends the run: later statements build on the state the earlier ones
        // were meant to leave.
        if (!run_stmt(r, s)) {
            ok = false;
            break;
        }
    }
    // Leftovers are looked for only after a clean run, as a script that stopped early would nearly
    // always have some and they would hide the real failure. They are reported at the last
    // statement's line, or at 0 for an empty script.
    if (ok) {
        r.line = stmts.empty() ? 0 : stmts.back().line;
        ok = check_end(r);
    }
    /* A failed script may leave calls waiting, some without a limit. */
    dshost_cancel_waits();
    // A script may end while it holds the sequencer. It is let go before the join so that calls
    // waiting on its work can finish.
    dshost_seq_hold(0);
    // The calls are joined while r and the XML nodes still exist, since a running call may be
    // using either. Moving xmlnodes_clear up would free nodes under it.
    calls_join_all(r);
    xmlnodes_clear();
    dshost_set_fatal_hook(NULL);
    current = NULL;
    return ok ? 0 : 1;
}
