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
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <unistd.h>

// One peer's credentials. getpeerucred starts with the ids at -1 and has_euid 0; a TCP peer yields
// just the user id, so egid and pid are -1 for it.
struct ucred_s {
    uid_t euid;
    gid_t egid;
    pid_t pid;
    int has_euid;
};

namespace {

// A TCP endpoint: 16 address bytes (IPv4 as an IPv4-mapped IPv6 address)
// and the port in host order.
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

bool mapped_v4(const endpoint_t &ep)
{
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return memcmp(ep.addr, prefix, sizeof(prefix)) == 0;
}

// Asks the kernel's socket diagnostics for the one TCP socket whose local
// end is `local` and whose remote end is `remote` (an exact lookup, not a
// dump of the table); 1 found with its owner in uid, 0 no such socket, -1
// the kernel could not be asked.
int diag_lookup(const endpoint_t &local, const endpoint_t &remote, uid_t &uid)
{
    // An IPv6 socket can carry an IPv4 connection under mapped addresses; such a pair is asked for
    // as AF_INET, with the last 4 bytes of each address.
    bool v4 = mapped_v4(local) && mapped_v4(remote);
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return -1;
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
    } msg;
    memset(&msg, 0, sizeof(msg));
    msg.nlh.nlmsg_len = sizeof(msg);
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST;
    msg.req.sdiag_family = v4 ? AF_INET : AF_INET6;
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = ~0u;
    // The request wants ports in network order, so the host order kept in endpoint_t is turned
    // back.
    msg.req.id.idiag_sport = htons(uint16_t(local.port));
    msg.req.id.idiag_dport = htons(uint16_t(remote.port));
    if (v4) {
        memcpy(msg.req.id.idiag_src, local.addr + 12, 4);
        memcpy(msg.req.id.idiag_dst, remote.addr + 12, 4);
    } else {
        memcpy(msg.req.id.idiag_src, local.addr, 16);
        memcpy(msg.req.id.idiag_dst, remote.addr, 16);
    }
    // INET_DIAG_NOCOOKIE makes the kernel match by addresses and ports alone, since the socket's
    // cookie is not known here.
    msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel;
    memset(&kernel, 0, sizeof(kernel));
    kernel.nl_family = AF_NETLINK;
    ssize_t n;
    do
        n = sendto(fd, &msg, sizeof(msg), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel));
    while (n < 0 && errno == EINTR);
    if (n != ssize_t(sizeof(msg))) {
        close(fd);
        return -1;
    }
    alignas(nlmsghdr) char buf[8192];
    do
        n = recv(fd, buf, sizeof(buf), 0);
    while (n < 0 && errno == EINTR);
    // close may change errno, so the return value carries the outcome and tcp_peer sets errno from
    // it.
    close(fd);
    if (n < 0)
        return -1;
    int result = 0;
    int len = int(n);
    for (const nlmsghdr *h = reinterpret_cast<const nlmsghdr *>(buf); NLMSG_OK(h, len);
         h = NLMSG_NEXT(h, len)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            const nlmsgerr *e = static_cast<const nlmsgerr *>(NLMSG_DATA(h));
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(*e)))
                return -1;
            // ENOENT is the kernel's answer that no socket matches, a normal result; another error
            // means the query itself failed.
            return e->error == -ENOENT ? 0 : -1;
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        const inet_diag_msg *m = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
        uid = uid_t(m->idiag_uid);
        result = 1;
        break;
    }
    return result;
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
    // For a server on port 8080 and a client on port 50000, the server asks for local 50000 and
    // remote 8080, which is the client's socket. A peer on another host has no socket in this
    // kernel, so the lookup finds none and the call fails with ENOENT.
    int r = diag_lookup(peer, me, uid);
    if (r != 1) {
        errno = r == 0 ? ENOENT : EIO;
        return -1;
    }
    c.euid = uid;
    c.egid = gid_t(-1);
    c.pid = -1;
    c.has_euid = 1;
    return 0;
}

// Chooses the source by the family of the socket's own name: SO_PEERCRED for Unix sockets, the
// diagnostics lookup for IP stream sockets. Others, such as UDP, end in EINVAL.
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
        // The kernel reports pid 0 for a Unix socket with no recorded peer, so this is treated as
        // not connected.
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
    // Filled on the stack first, so a failure leaves *uc and what it points to unchanged.
    ucred_s c{uid_t(-1), gid_t(-1), -1, 0};
    if (fill(fd, c) != 0)
        return -1;
    // malloc runs only when *uc is NULL, and the caller then releases the block with ucred_free. A
    // signal handler, where malloc may not be called, must pass a block of ucred_size() bytes
    // obtained beforehand.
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
    // uid_t(-1) is also the value of an id not filled in, so errno EINVAL is what marks the
    // failure.
    if (uc == nullptr || !uc->has_euid) {
        errno = EINVAL;
        return uid_t(-1);
    }
    return uc->euid;
}

void ucred_free(ucred_t *uc) { free(uc); }

} // extern "C"
