// Peer credentials; see ucred.h. Everything on the lookup path sticks to
// system calls and stack buffers so that a signal handler may use it.
#include "ucred.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

struct ucred_s {
    uid_t euid;
    gid_t egid;
    pid_t pid;
    int has_euid;
};

namespace {

// A TCP endpoint in the form of the kernel's table: 16 address bytes
// (IPv4 as an IPv4-mapped IPv6 address) and the port in host order.
struct endpoint_t {
    uint8_t addr[16];
    unsigned port;
};

bool endpoint_from(const sockaddr_storage &ss, endpoint_t &ep)
{
    memset(&ep, 0, sizeof(ep));
    if (ss.ss_family == AF_INET) {
        const sockaddr_in *in = reinterpret_cast<const sockaddr_in *>(&ss);
        ep.addr[10] = 0xff;
        ep.addr[11] = 0xff;
        memcpy(ep.addr + 12, &in->sin_addr, 4);
        ep.port = ntohs(in->sin_port);
        return true;
    }
    if (ss.ss_family == AF_INET6) {
        const sockaddr_in6 *in6 = reinterpret_cast<const sockaddr_in6 *>(&ss);
        memcpy(ep.addr, &in6->sin6_addr, 16);
        ep.port = ntohs(in6->sin6_port);
        return true;
    }
    return false;
}

int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads n hex digits as a number; false when one is not a digit.
bool hex_word(const char *p, int n, uint32_t &v)
{
    v = 0;
    for (int i = 0; i < n; i++) {
        int d = hexval(p[i]);
        if (d < 0)
            return false;
        v = (v << 4) | uint32_t(d);
    }
    return true;
}

// "AAAAAAAA:PPPP" (words = 1) or 32 address digits (words = 4). The kernel
// prints each 32-bit word of the address as the number it holds in memory,
// so storing the number back gives the address bytes.
const char *parse_endpoint(const char *p, int words, endpoint_t &ep)
{
    memset(&ep, 0, sizeof(ep));
    uint8_t raw[16];
    for (int w = 0; w < words; w++) {
        uint32_t v;
        if (!hex_word(p, 8, v))
            return nullptr;
        memcpy(raw + 4 * w, &v, 4);
        p += 8;
    }
    if (words == 1) {
        ep.addr[10] = 0xff;
        ep.addr[11] = 0xff;
        memcpy(ep.addr + 12, raw, 4);
    } else {
        memcpy(ep.addr, raw, 16);
    }
    if (*p++ != ':')
        return nullptr;
    uint32_t port;
    if (!hex_word(p, 4, port))
        return nullptr;
    ep.port = port;
    return p + 4;
}

const char *skip_blanks(const char *p)
{
    while (*p == ' ')
        p++;
    return p;
}

const char *skip_field(const char *p)
{
    while (*p != ' ' && *p != '\0')
        p++;
    return skip_blanks(p);
}

bool same(const endpoint_t &a, const endpoint_t &b)
{
    return a.port == b.port && memcmp(a.addr, b.addr, 16) == 0;
}

// One line of the table: "sl: local remote st tx:rx tr:when retr uid ...".
// Sets uid when the entry's local end is `local` and its remote `remote`.
bool match_line(const char *line, int words, const endpoint_t &local, const endpoint_t &remote, uid_t &uid)
{
    const char *p = skip_blanks(line);
    p = skip_field(p); /* "sl:" */
    endpoint_t l, r;
    p = parse_endpoint(p, words, l);
    if (p == nullptr || *p != ' ')
        return false;
    p = parse_endpoint(skip_blanks(p), words, r);
    if (p == nullptr || !same(l, local) || !same(r, remote))
        return false;
    p = skip_blanks(p);
    for (int i = 0; i < 4; i++) /* st, tx:rx, tr:when, retrnsmt */
        p = skip_field(p);
    if (*p < '0' || *p > '9')
        return false;
    unsigned long v = 0;
    while (*p >= '0' && *p <= '9')
        v = v * 10 + unsigned(*p++ - '0');
    uid = uid_t(v);
    return true;
}

// Searches one table file; 1 found, 0 not there, -1 unreadable.
int search_table(const char *path, int words, const endpoint_t &local, const endpoint_t &remote, uid_t &uid)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buf[4096];
    char line[512];
    size_t used = 0;
    bool overlong = false;
    int found = 0;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n && !found; i++) {
            if (buf[i] != '\n') {
                if (used + 1 < sizeof(line))
                    line[used++] = buf[i];
                else
                    overlong = true;
                continue;
            }
            line[used] = '\0';
            if (!overlong && match_line(line, words, local, remote, uid))
                found = 1;
            used = 0;
            overlong = false;
        }
        if (found)
            break;
    }
    close(fd);
    return found;
}

int tcp_peer(int fd, ucred_s &c)
{
    sockaddr_storage mine, theirs;
    socklen_t ml = sizeof(mine), tl = sizeof(theirs);
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&mine), &ml) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr *>(&theirs), &tl) != 0)
        return -1;
    endpoint_t me, peer;
    if (!endpoint_from(mine, me) || !endpoint_from(theirs, peer)) {
        errno = EINVAL;
        return -1;
    }
    /* The peer's socket has our peer address as its local end. */
    uid_t uid = 0;
    int r = search_table("/proc/net/tcp", 1, peer, me, uid);
    if (r != 1)
        r = search_table("/proc/net/tcp6", 4, peer, me, uid);
    if (r != 1) {
        errno = ENOENT;
        return -1;
    }
    c.euid = uid;
    c.egid = gid_t(-1);
    c.pid = -1;
    c.has_euid = 1;
    return 0;
}

int fill(int fd, ucred_s &c)
{
    int type = 0;
    socklen_t tl = sizeof(type);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tl) != 0)
        return -1;
    sockaddr_storage ss;
    socklen_t sl = sizeof(ss);
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &sl) != 0)
        return -1;
    if (ss.ss_family == AF_UNIX) {
        struct ucred pc;
        socklen_t pl = sizeof(pc);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &pc, &pl) != 0)
            return -1;
        if (pc.pid == 0) {
            errno = ENOTCONN;
            return -1;
        }
        c.euid = pc.uid;
        c.egid = pc.gid;
        c.pid = pc.pid;
        c.has_euid = 1;
        return 0;
    }
    if ((ss.ss_family == AF_INET || ss.ss_family == AF_INET6) && type == SOCK_STREAM)
        return tcp_peer(fd, c);
    errno = EINVAL;
    return -1;
}

} // namespace

extern "C" {

size_t ucred_size(void) { return sizeof(ucred_s); }

int getpeerucred(int fd, ucred_t **uc)
{
    if (uc == nullptr) {
        errno = EINVAL;
        return -1;
    }
    ucred_s c{uid_t(-1), gid_t(-1), -1, 0};
    if (fill(fd, c) != 0)
        return -1;
    if (*uc == nullptr) {
        ucred_s *n = static_cast<ucred_s *>(malloc(sizeof(ucred_s)));
        if (n == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        *uc = n;
    }
    **uc = c;
    return 0;
}

uid_t ucred_geteuid(const ucred_t *uc)
{
    if (uc == nullptr || !uc->has_euid) {
        errno = EINVAL;
        return uid_t(-1);
    }
    return uc->euid;
}

void ucred_free(ucred_t *uc) { free(uc); }

} // extern "C"
