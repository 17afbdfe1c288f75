/*
 * The listener on 127.0.0.1:5311 and one thread per connection: the
 * negotiation, then XML requests (class 2) or argument-vector commands
 * (class 1), each answered through the fault switches of the moment the
 * connection was accepted.
 */
#include "tgrd_cli_script.h"
#include "tgrd_codec.h"
#include "model.h"
#include "tgrd_sim.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tgrd {

namespace {

// Accepts loopback connections and runs each on a detached thread: serve copies the fault
// switches, negotiates, then reads and answers requests until the peer closes, a request cannot be
// followed or a fault ends it. A message is an 8-byte header, type and payload length, followed by
// the payload. Protocol breaches are noted in the journal entry and, where possible, the request
// is still answered. The lock covers the listening descriptor, shared by the accept thread and the
// refuse switch; the atomic count of open connections is what server_wait_idle watches.
const uint16_t listen_port = 5311;
/* The simulator's own bound on a request body. */
const uint32_t max_request = 64u * 1024 * 1024;
/* Bodies up to this size are really sent by the huge-length switch. */
const uint64_t huge_sent_limit = 256u * 1024 * 1024;

std::mutex listen_lock;
// -1 before the server starts and while connections are refused; accept_loop then only sleeps and
// looks again.
int listen_fd = -1;
// Incremented before use, so the first connection is number 1.
std::atomic<int> conn_counter{0};
/* Accepted connections whose journal line is not written yet. */
std::atomic<int> open_connections{0};

// Loops because recv may return less than asked for. False means the peer closed or an error
// occurred before n bytes came. With n 0 it returns true at once, which empty payloads rely on.
bool recv_exact(int fd, void *buf, size_t n)
{
    uint8_t *p = static_cast<uint8_t *>(buf);
    while (n > 0) {
        ssize_t got = recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

bool send_all(int fd, const void *buf, size_t n)
{
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    while (n > 0) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE.
        ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        n -= size_t(put);
    }
    return true;
}

bool send_buf(int fd, const writer &w) { return send_all(fd, w.buf.data(), w.buf.size()); }

/* Holds the connection open, reading and dropping, until the peer closes. */
void wait_for_close(int fd)
{
    char sink[4096];
    for (;;) {
        ssize_t got = recv(fd, sink, sizeof(sink), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
    }
}

void header(writer &w, uint32_t type, uint32_t payload_len)
{
    w.u32(type);
    w.u32(payload_len);
}

/* Sends the header announcing `huge` payload bytes; when that is not
 * absurd, also sends them: the operation header, as much of the text as
 * fits, then blanks. A receiver that accepts the length gets a valid reply. */
void send_huge(int fd, uint32_t type, uint64_t huge, uint32_t reqid, const std::string &text)
{
    writer w;
    header(w, type, uint32_t(huge));
    // Below 8 there is no room for the length and id words; above the limit only the claim is
    // sent.
    if (huge > huge_sent_limit || huge < 8) {
        send_buf(fd, w);
        return;
    }
    // The payload is made to add up to huge. For huge 100 and a 30-byte text that is 8 bytes of
    // length and id, 30 of text and 62 blanks; for huge 20 the text is cut to 12 bytes and no
    // blanks follow.
    size_t fit = std::min<uint64_t>(text.size(), huge - 8);
    w.u32(uint32_t(fit));
    w.u32(reqid);
    w.bytes(text.substr(0, fit));
    if (!send_buf(fd, w))
        return;
    std::string blanks(1 << 16, ' ');
    uint64_t left = huge - 8 - fit;
    while (left > 0) {
        size_t n = size_t(std::min<uint64_t>(left, blanks.size()));
        if (!send_all(fd, blanks.data(), n))
            return;
        left -= n;
    }
}

/* Common reply path; `op_and_body` is everything after the 8-byte header.
 * Returns what was answered, for the journal. */
std::string send_reply(int fd, const faults &f, uint32_t type, uint32_t reqid, const std::string &text,
                       const writer &payload)
{
    // The order of these tests decides which switch wins: no-reply hides all that follow,
    // huge-length beats payload-short, and reply-type changes the header of both.
    if (f.delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(f.delay_ms));
    if (f.no_reply) {
        wait_for_close(fd);
        return "silent";
    }
    if (f.reply_type >= 0)
        type = uint32_t(f.reply_type);
    if (f.huge_length > 0) {
        send_huge(fd, type, f.huge_length, reqid, text);
        return "huge";
    }
    writer w;
    // The header announces 4 bytes and 4 are sent, but they hold only the text length; the request
    // id and the text are left out.
    if (f.payload_short) {
        header(w, type, 4);
        w.u32(uint32_t(text.size()));
        send_buf(fd, w);
        return "payload-short";
    }
    header(w, type, uint32_t(payload.buf.size()));
    w.buf.insert(w.buf.end(), payload.buf.begin(), payload.buf.end());
    send_buf(fd, w);
    return "reply=" + std::to_string(type);
}

// The script is asked first and the model second; when neither handles the action, a failure
// document is built. The fail switches then alter whichever body resulted, and non-xml replaces it
// altogether.
std::string xml_reply(int fd, const faults &f, uint32_t reqid, const request_fields &req, const std::string &text)
{
    std::string body;
    if (!req.parsed) {
        body = reply_failure_doc("Invalid XML request document");
    } else {
        sim_xml_request q;
        q.action = req.action;
        q.user = req.user;
        q.domain = req.domain;
        q.text = text;
        sim_xml_answer a = cli_script_xml_answer(q);
        if (!a.handled)
            a = sim_model_answer(q);
        body = a.handled ? a.body : reply_failure_doc("Unknown action '" + req.action + "'");
        if ((!f.fail_action.empty() && f.fail_action == req.action) ||
            (!f.fail_user.empty() && req.has_user && f.fail_user == req.user))
            body = reply_force_failure(body);
    }
    if (f.non_xml)
        body = "this is no XML document <";
    // This wait comes on top of the general delay in send_reply.
    if (!f.delay_action.empty() && req.parsed && f.delay_action == req.action)
        std::this_thread::sleep_for(std::chrono::milliseconds(f.delay_action_ms));
    writer p;
    // rp-len-large falsifies just this inner length: a 100-byte body gives 101 here while the
    // outer header still says 108.
    p.u32(uint32_t(body.size()) + (f.rp_len_large ? 1 : 0));
    p.u32(reqid);
    p.bytes(body);
    return send_reply(fd, f, MSG_XML_RESP, reqid, body, p);
}

std::string cli_reply(int fd, const faults &f, uint32_t reqid, const std::vector<std::string> &words)
{
    cli_answer a = cli_answer_for(words);
    // The terminating NUL is sent and counted, but an empty text has none. "ok" gives 3 text
    // bytes, a body_len of 15 and a payload of 23 bytes.
    std::string text = a.text.empty() ? std::string() : a.text + '\0';
    uint32_t body_len = 12 + uint32_t(text.size());
    writer p;
    p.u32(body_len);
    p.u32(reqid);
    p.u32(body_len);
    p.u32(a.condition);
    p.u32(uint32_t(text.size()));
    p.bytes(text);
    return send_reply(fd, f, MSG_CLI_RESP, reqid, text, p);
}

void note(journal_entry &e, const std::string &what) { e.broke.push_back(what); }

// Wrong lengths and ids are noted, not fatal. A payload under 8 bytes leaves text untouched, so
// serve goes on with an empty text, which does not parse and gets a failure document.
void decode_xml_request(journal_entry &e, reader &r, uint32_t payload_len, uint32_t &reqid, std::string &text)
{
    if (payload_len < 8) {
        note(e, "payload_len=" + std::to_string(payload_len) + "<8");
        reqid = 0;
        return;
    }
    uint32_t rq_len = r.u32();
    reqid = r.u32();
    if (rq_len != payload_len - 8)
        note(e, "rq_len=" + std::to_string(rq_len) + "!=payload_len-8=" + std::to_string(payload_len - 8));
    if (reqid != 1)
        note(e, "rq_id=" + std::to_string(reqid) + "!=1");
    // Clamped to what is left, so an overlong rq_len cannot make the read fail: a payload of 50
    // bytes claiming 60 yields 42 bytes of text.
    text = r.bytes(std::min<size_t>(rq_len, r.left()));
    if (text.find('\0') != std::string::npos)
        note(e, "text_has_nul");
}

// False means the arguments could not be followed to the end; serve then sends an error and
// closes. Lesser breaches are noted and the words are still used.
bool decode_cli_request(journal_entry &e, reader &r, uint32_t payload_len, uint32_t &reqid,
                        std::vector<std::string> &words)
{
    if (payload_len < 16) {
        note(e, "payload_len=" + std::to_string(payload_len) + "<16");
        return false;
    }
    uint32_t rq_len = r.u32();
    reqid = r.u32();
    uint32_t len = r.u32();
    uint32_t argc = r.u32();
    if (rq_len != payload_len - 8)
        note(e, "rq_len=" + std::to_string(rq_len) + "!=payload_len-8=" + std::to_string(payload_len - 8));
    if (len != rq_len)
        note(e, "len=" + std::to_string(len) + "!=rq_len=" + std::to_string(rq_len));
    // An argc that is too large ends at the first read past the payload, as each turn uses up at
    // least 8 bytes.
    for (uint32_t i = 0; i < argc; i++) {
        std::string tag = "arg" + std::to_string(i);
        uint32_t type = r.u32();
        uint32_t alen = r.u32();
        if (r.failed) {
            note(e, tag + "_past_end");
            return false;
        }
        // For an integer the second word is the value itself, with no bytes after it.
        if (type == ARG_INT) {
            words.push_back(std::to_string(alen));
            continue;
        }
        if (type != ARG_STRING) {
            note(e, tag + "_type=" + std::to_string(type));
            return false;
        }
        std::string s = r.bytes(alen);
        if (r.failed) {
            note(e, tag + "_past_end");
            return false;
        }
        // The length counts the NUL: "ls" arrives as 3 bytes. Testing alen first keeps back() off
        // an empty string.
        if (alen == 0 || s.back() != '\0') {
            note(e, tag + "_no_nul");
        } else {
            s.pop_back();
            if (s.find('\0') != std::string::npos)
                note(e, tag + "_inner_nul");
        }
        // A word is cut at its first inner NUL; without one, find gives npos and the whole string
        // is kept.
        words.push_back(s.substr(0, s.find('\0')));
    }
    if (r.left() > 0)
        note(e, "trailing=" + std::to_string(r.left()));
    return true;
}

/* The negotiation; true when the connection goes on to requests. */
bool negotiate(int fd, const faults &f, journal_entry &e, uint32_t &cls)
{
    uint8_t h[8];
    if (!recv_exact(fd, h, sizeof(h))) {
        e.answer = "closed-before-init";
        return false;
    }
    reader hr(h, sizeof(h));
    uint32_t type = hr.u32(), plen = hr.u32();
    if (type != MSG_INIT_REQ)
        note(e, "first_type=" + std::to_string(type));
    if (plen != 8)
        note(e, "init_payload_len=" + std::to_string(plen));
    std::string body;
    // At most the 8 bytes that are understood are read here; a shorter body makes br fail below
    // and is answered with an error.
    body.resize(std::min<uint32_t>(plen, 8));
    if (!recv_exact(fd, &body[0], body.size())) {
        e.answer = "closed-in-init";
        return false;
    }
    reader br(body.data(), body.size());
    cls = br.u32();
    uint16_t major = br.u16(), minor = br.u16();
    if (br.failed) {
        cls = 0;
        note(e, "init_body_short");
    } else {
        e.cls = std::to_string(cls);
        e.version = std::to_string(major) + "." + std::to_string(minor);
        if (minor != 0)
            note(e, "minor_vers=" + std::to_string(minor));
    }
    if (plen > 8) {
        /* Drop what the announced length adds, so the next header is read where it starts. */
        if (plen - 8 > 65536) {
            e.answer = "closed";
            return false;
        }
        std::string extra(plen - 8, '\0');
        if (!recv_exact(fd, &extra[0], extra.size())) {
            e.answer = "closed-in-init";
            return false;
        }
    }

    writer w;
    // These switches are tested after the init message has been read in full, and the first match
    // wins. Each of the four ends the connection, even init-type=1, which is the acknowledging
    // type.
    if (f.close_before_ack) {
        e.answer = "closed";
        return false;
    }
    if (f.no_ack) {
        e.answer = "silent";
        wait_for_close(fd);
        return false;
    }
    if (f.short_ack) {
        header(w, MSG_INIT_ACK, 2);
        w.buf.push_back(0);
        send_buf(fd, w);
        e.answer = "short-ack";
        return false;
    }
    if (f.init_type >= 0) {
        header(w, uint32_t(f.init_type), 2);
        w.u16(0);
        send_buf(fd, w);
        e.answer = "init-type=" + std::to_string(f.init_type);
        return false;
    }
    bool known_class = cls == CLASS_XML || cls == CLASS_CLI;
    // XML clients must speak major version 1, command-line clients 2. Class 3 is not among the
    // known classes here and gets the error answer.
    uint16_t want_major = cls == CLASS_XML ? 1 : 2;
    bool accepted = type == MSG_INIT_REQ && known_class && !br.failed && major == want_major && minor == 0;
    if (f.error || type != MSG_INIT_REQ || !known_class || br.failed) {
        header(w, MSG_ERROR, 4);
        w.u32(1);
        send_buf(fd, w);
        e.answer = "error";
        return false;
    }
    // Type, class and body length have been checked by now, so !accepted can only mean a version
    // mismatch. The reply carries the expected major version.
    if (f.nack || !accepted) {
        header(w, MSG_INIT_NACK, 2);
        w.u16(want_major);
        send_buf(fd, w);
        e.answer = "nack";
        return false;
    }
    header(w, MSG_INIT_ACK, 2);
    w.u16(0);
    if (!send_buf(fd, w)) {
        e.answer = "closed";
        return false;
    }
    e.answer = "ack";
    return true;
}

// Runs on its own thread and owns fd. The request fields of the journal entry come from the first
// request, while answer holds the latest outcome and the notes add up over all requests.
void serve(int fd, int conn)
{
    faults f = faults_snapshot();
    journal_entry e;
    e.conn = conn;
    uint32_t cls = 0;
    if (negotiate(fd, f, e, cls)) {
        // Command requests are expected to be numbered 1, 2, 3 and so on; a wrong number is noted
        // but still answered.
        uint32_t seqno = 1;
        for (;;) {
            uint8_t h[8];
            if (!recv_exact(fd, h, sizeof(h)))
                break;
            reader hr(h, sizeof(h));
            uint32_t type = hr.u32(), plen = hr.u32();
            // Tested before the payload string is allocated, since the length comes from the peer.
            if (plen > max_request) {
                note(e, "payload_len=" + std::to_string(plen) + "_too_large");
                break;
            }
            std::string payload(plen, '\0');
            if (!recv_exact(fd, &payload[0], plen)) {
                note(e, "payload_short_of=" + std::to_string(plen));
                break;
            }
            bool first = e.requests++ == 0;
            reader r(payload.data(), payload.size());
            uint32_t reqid = 0;
            if (first) {
                e.type = std::to_string(type);
            }
            if (type == MSG_XML_REQ) {
                // A request type that does not fit the negotiated class is only noted; the type
                // alone decides how it is answered.
                if (cls != CLASS_XML)
                    note(e, "type=6_on_class_" + std::to_string(cls));
                std::string text;
                decode_xml_request(e, r, plen, reqid, text);
                request_fields req = request_decode(text);
                if (!req.parsed)
                    note(e, "text_not_xml");
                else if (req.root != "TGR_interface")
                    note(e, "root=" + journal_escape(req.root));
                else if (req.root_version != "1.3")
                    note(e, "root_version=" + journal_escape(req.root_version));
                if (first) {
                    e.reqid = std::to_string(reqid);
                    if (req.has_user)
                        e.user = journal_escape(req.user);
                    if (req.parsed)
                        e.action = journal_escape(req.action);
                    if (req.has_domain)
                        e.domain = journal_escape(req.domain);
                }
                e.answer = xml_reply(fd, f, reqid, req, text);
            } else if (type == MSG_CLI_REQ) {
                if (cls != CLASS_CLI)
                    note(e, "type=4_on_class_" + std::to_string(cls));
                std::vector<std::string> words;
                bool ok = decode_cli_request(e, r, plen, reqid, words);
                if (reqid != seqno)
                    note(e, "rq_id=" + std::to_string(reqid) + "!=seqno=" + std::to_string(seqno));
                if (first) {
                    e.reqid = std::to_string(reqid);
                    std::string args;
                    for (const std::string &w : words)
                        args += (args.empty() ? "" : ",") + journal_escape(w);
                    // An empty word is escaped to two quote marks, so "-" can only mean that there
                    // were no words.
                    e.args = words.empty() ? "-" : args;
                }
                if (!ok) {
                    writer w;
                    header(w, MSG_ERROR, 4);
                    w.u32(2);
                    send_buf(fd, w);
                    e.answer = "error";
                    break;
                }
                e.answer = cli_reply(fd, f, reqid, words);
                seqno++;
            } else {
                note(e, "type=" + std::to_string(type));
                writer w;
                header(w, MSG_ERROR, 4);
                w.u32(3);
                send_buf(fd, w);
                e.answer = "error";
                break;
            }
            // "silent" comes from no-reply, where wait_for_close has already read until the peer
            // closed or recv failed.
            if (e.answer == "silent")
                break;
        }
    }
    // The order matters: the line is written before the close that the peer can see and before the
    // count drops, so a test that waits for either can then read the journal.
    journal_write(e);
    close(fd);
    open_connections--;
}

int open_listener(std::string &err)
{
    /* Non-blocking: accept never waits with the listener's lock held. */
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        err = std::string("socket: ") + strerror(errno);
        return -1;
    }
    int one = 1;
    // Lets the port be bound again at once when the listener is reopened while old connections are
    // still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(listen_port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) < 0 || listen(fd, 128) < 0) {
        err = "cannot listen on 127.0.0.1:" + std::to_string(listen_port) + ": " + strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

void accept_loop()
{
    for (;;) {
        int fd;
        {
            std::lock_guard<std::mutex> g(listen_lock);
            fd = listen_fd;
        }
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        // Polls without the lock so that a refuse switch can get in; the descriptor is therefore
        // compared again under the lock before accepting. The 50 ms limit bounds how long a
        // changed descriptor goes unnoticed.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        std::lock_guard<std::mutex> g(listen_lock);
        if (listen_fd != fd)
            continue; /* closed meanwhile by a refuse switch */
        // On Linux the accepted socket does not inherit the listener's non-blocking mode, so
        // recv_exact can wait for data. If a reopened listener got the same descriptor number and
        // nobody is waiting, accept4 merely returns an error.
        int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        // Counted before the thread starts, so server_wait_idle cannot miss a connection just
        // accepted.
        open_connections++;
        std::thread(serve, c, ++conn_counter).detach();
    }
}

} // namespace

// Asking for the state already in force does nothing and returns true. Connections already
// accepted go on either way. If reopening fails, listen_fd stays -1 and a later call may try
// again.
bool server_set_refuse(bool refuse, std::string &err)
{
    std::lock_guard<std::mutex> g(listen_lock);
    if (refuse && listen_fd >= 0) {
        /* shutdown stops the listening at once, even while the accept
         * thread's poll still holds the socket. */
        shutdown(listen_fd, SHUT_RDWR);
        close(listen_fd);
        listen_fd = -1;
    } else if (!refuse && listen_fd < 0) {
        listen_fd = open_listener(err);
        if (listen_fd < 0)
            return false;
    }
    return true;
}

// Adds up 10 ms sleeps instead of reading a clock, so the timeout is approximate. Connections
// still waiting in the listen backlog are not counted.
bool server_wait_idle(int timeout_ms)
{
    for (int waited = 0; open_connections > 0; waited += 10) {
        if (waited >= timeout_ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The listener is opened on the calling thread, so bind errors reach the caller and clients can
// connect as soon as this returns true.
bool server_start(std::string &err)
{
    {
        std::lock_guard<std::mutex> g(listen_lock);
        listen_fd = open_listener(err);
        if (listen_fd < 0)
            return false;
    }
    std::thread(accept_loop).detach();
    return true;
}

} // namespace tgrd
