// Stand-in for the observability server on its local stream socket.
//
//   om_server_sim --journal FILE [--socket PATH] [--nego MODE]
//                 [--reply SPEC]...
//
// Serves one connection after the other. Every byte the client sends is
// checked against the layout of the negotiation and of the report request;
// the journal gets one line per event:
//   listening PATH
//   connect uid=U
//   init class=C major=M minor=N
//   request id=I flags=0x.. hours=H minutes=M domains=a,b   ("-": none)
//   disconnect
//   BAD <what was wrong>     (the connection is then closed)
//
// --nego: ack (default), nack, error, badtype (type 9), close (no answer),
// shortack (an ACK header without its body, then close).
// --reply, in order, the last one repeating: "CODE:TEXT" (TEXT with \n, \t
// and \\ escapes; sent with its NUL), or a fault: "close" (no answer),
// "badid" (the wrong request id), "short" (a payload of 8 bytes),
// "overlong" (a text length beyond the payload), "badtype" (type 7),
// "huge" (a header announcing 4 GiB, then close), "hangup:CODE:TEXT" (the
// answer, then close).
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const char *const default_socket = "/var/opt/KVRNtgr/om_server_socket";
const uint32_t max_request = 1 << 20;

FILE *journal;

void note(const std::string &line)
{
    fprintf(journal, "%s\n", line.c_str());
    fflush(journal);
}

// --- this simulator's own big-endian codec ---
uint32_t get32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t get16(const unsigned char *p)
{
    return uint16_t(p[0] << 8 | p[1]);
}
void put32(std::string &out, uint32_t v)
{
    out += char(v >> 24);
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
}
void put16(std::string &out, uint16_t v)
{
    out += char(v >> 8);
    out += char(v);
}

// Reads exactly n bytes; false at end of stream or error.
bool read_all(int fd, unsigned char *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

bool write_all(int fd, const std::string &data)
{
    size_t off = 0;
    while (off < data.size()) {
        ssize_t w = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        off += size_t(w);
    }
    return true;
}

std::string unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

struct options_t {
    std::string socket_path = default_socket;
    std::string nego = "ack";
    std::vector<std::string> replies;
};

// Checks and journals one negotiation; false when the connection ends.
bool negotiate(int fd, const options_t &opt)
{
    unsigned char m[16];
    if (!read_all(fd, m, sizeof m)) {
        note("BAD init: fewer than 16 bytes");
        return false;
    }
    uint32_t type = get32(m), len = get32(m + 4), cls = get32(m + 8);
    uint16_t major = get16(m + 12), minor = get16(m + 14);
    if (type != 0 || len != 8 || cls != 1 || major != 1 || minor != 0) {
        note("BAD init type=" + std::to_string(type) + " len=" + std::to_string(len) +
             " class=" + std::to_string(cls) + " major=" + std::to_string(major) +
             " minor=" + std::to_string(minor));
        return false;
    }
    note("init class=1 major=1 minor=0");
    std::string out;
    if (opt.nego == "ack") {
        put32(out, 1), put32(out, 2), put16(out, 0);
    } else if (opt.nego == "nack") {
        put32(out, 2), put32(out, 2), put16(out, 9);
    } else if (opt.nego == "error") {
        put32(out, 3), put32(out, 4), put32(out, 22);
    } else if (opt.nego == "badtype") {
        put32(out, 9), put32(out, 0);
    } else if (opt.nego == "shortack") {
        put32(out, 1), put32(out, 2);
    } else { // close
        return false;
    }
    write_all(fd, out);
    return opt.nego == "ack";
}

// Reads, checks and journals one request; false when the connection ends.
bool serve_request(int fd, uint32_t expected_id)
{
    unsigned char h[8];
    if (!read_all(fd, h, sizeof h)) {
        note("disconnect");
        return false;
    }
    uint32_t type = get32(h), plen = get32(h + 4);
    if (type != 4 || plen < 24 || plen > max_request) {
        note("BAD request header type=" + std::to_string(type) +
             " payload_len=" + std::to_string(plen));
        return false;
    }
    std::vector<unsigned char> p(plen);
    if (!read_all(fd, p.data(), plen)) {
        note("BAD request: payload shorter than payload_len " + std::to_string(plen));
        return false;
    }
    uint32_t rq_len = get32(&p[0]), rq_id = get32(&p[4]), len = get32(&p[8]);
    int32_t argc = int32_t(get32(&p[12]));
    if (rq_len != plen - 8 || len != rq_len) {
        note("BAD request: rq_len=" + std::to_string(rq_len) + " len=" + std::to_string(len) +
             " for payload_len " + std::to_string(plen));
        return false;
    }
    if (rq_id != expected_id) {
        note("BAD request: rq_id=" + std::to_string(rq_id) + " expected " +
             std::to_string(expected_id));
        return false;
    }
    if (argc < 4 || plen < 16 + 32) {
        note("BAD request: argc=" + std::to_string(argc));
        return false;
    }
    uint32_t ints[4];
    size_t off = 16;
    for (int i = 0; i < 4; i++, off += 8) {
        if (get32(&p[off]) != 4) {
            note("BAD request: integer block " + std::to_string(i) +
                 " arg_len=" + std::to_string(get32(&p[off])));
            return false;
        }
        ints[i] = get32(&p[off + 4]);
    }
    if (ints[3] != uint32_t(argc - 4)) {
        note("BAD request: num_domains=" + std::to_string(ints[3]) +
             " argc=" + std::to_string(argc));
        return false;
    }
    std::string names;
    for (int i = 0; i < argc - 4; i++) {
        if (plen - off < 4) {
            note("BAD request: domain block " + std::to_string(i) + " past the payload");
            return false;
        }
        uint32_t n = get32(&p[off]);
        off += 4;
        if (n < 1 || n > plen - off || p[off + n - 1] != 0 || memchr(&p[off], 0, n - 1)) {
            note("BAD request: domain block " + std::to_string(i) +
                 " arg_len=" + std::to_string(n));
            return false;
        }
        names += (names.empty() ? "" : ",") + std::string(reinterpret_cast<char *>(&p[off]));
        off += n;
    }
    if (off != plen) {
        note("BAD request: " + std::to_string(plen - off) + " bytes after the last block");
        return false;
    }
    char flags[16];
    snprintf(flags, sizeof flags, "0x%x", ints[0]);
    note("request id=" + std::to_string(rq_id) + " flags=" + flags +
         " hours=" + std::to_string(ints[1]) + " minutes=" + std::to_string(ints[2]) +
         " domains=" + (names.empty() ? "-" : names));
    return true;
}

// Sends the scripted answer to request `id`; false when the connection ends.
bool answer(int fd, uint32_t id, const std::string &spec)
{
    std::string out;
    if (spec.compare(0, 7, "hangup:") == 0) {
        answer(fd, id, spec.substr(7));
        return false;
    }
    if (spec == "close")
        return false;
    if (spec == "huge") {
        put32(out, 5), put32(out, 0xffffffffu);
        write_all(fd, out);
        return false;
    }
    if (spec == "short") {
        put32(out, 5), put32(out, 8), put32(out, 0), put32(out, id);
        return write_all(fd, out);
    }
    uint32_t code = 0;
    std::string text;
    if (spec == "overlong") {
        text = "cut";
    } else if (spec == "badid" || spec == "badtype") {
        text = "answer\n";
    } else {
        size_t colon = spec.find(':');
        code = uint32_t(strtoul(spec.substr(0, colon).c_str(), nullptr, 10));
        text = colon == std::string::npos ? "" : unescape(spec.substr(colon + 1));
    }
    uint32_t tlen = text.empty() ? 0 : uint32_t(text.size() + 1);
    uint32_t body = 8 + 12 + tlen;
    put32(out, spec == "badtype" ? 7 : 5);
    put32(out, body);
    put32(out, 12 + tlen);                     // rp_len
    put32(out, spec == "badid" ? id + 1 : id); // rp_reqid
    put32(out, 12 + tlen);                     // length
    put32(out, code);
    put32(out, spec == "overlong" ? tlen + 1000 : tlen);
    if (tlen > 0) {
        out += text;
        out += '\0';
    }
    return write_all(fd, out);
}

void serve(int fd, const options_t &opt, size_t &next_reply)
{
    struct ucred cred;
    socklen_t cl = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0)
        note("connect uid=?");
    else
        note("connect uid=" + std::to_string(cred.uid));
    if (!negotiate(fd, opt))
        return;
    for (uint32_t id = 1;; id++) {
        if (!serve_request(fd, id))
            return;
        const std::string &spec =
            opt.replies[next_reply < opt.replies.size() ? next_reply : opt.replies.size() - 1];
        next_reply++;
        if (!answer(fd, id, spec))
            return;
    }
}

const char usage_text[] =
    "usage: om_server_sim --journal FILE [--socket PATH] [--nego MODE] [--reply SPEC]...\n";

int usage(const char *why, const std::string &what)
{
    fprintf(stderr, "om_server_sim: %s '%s'\n%s", why, what.c_str(), usage_text);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    options_t opt;
    const char *journal_path = nullptr;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            fputs(usage_text, stdout);
            return 0;
        }
        if (i + 1 >= argc)
            return usage("option needs a value", a);
        const char *v = argv[++i];
        if (a == "--journal")
            journal_path = v;
        else if (a == "--socket")
            opt.socket_path = v;
        else if (a == "--nego")
            opt.nego = v;
        else if (a == "--reply")
            opt.replies.push_back(v);
        else
            return usage("unknown option", a);
    }
    if (journal_path == nullptr) {
        fprintf(stderr, "om_server_sim: --journal is required\n%s", usage_text);
        return 2;
    }
    if (opt.replies.empty())
        opt.replies.push_back("0:");
    journal = fopen(journal_path, "a");
    if (journal == nullptr) {
        perror("om_server_sim: journal");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);

    int ls = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (ls < 0 || opt.socket_path.size() >= sizeof addr.sun_path) {
        perror("om_server_sim: socket");
        return 1;
    }
    memcpy(addr.sun_path, opt.socket_path.c_str(), opt.socket_path.size() + 1);
    unlink(opt.socket_path.c_str());
    if (bind(ls, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(ls, 8) != 0) {
        perror("om_server_sim: bind");
        return 1;
    }
    // The directory, not the socket, decides who may connect.
    chmod(opt.socket_path.c_str(), 0666);
    note("listening " + opt.socket_path);

    size_t next_reply = 0;
    for (;;) {
        int fd = accept(ls, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            perror("om_server_sim: accept");
            return 1;
        }
        serve(fd, opt, next_reply);
        close(fd);
    }
}
