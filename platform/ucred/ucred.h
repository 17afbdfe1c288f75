// Credentials of a socket's peer.
//
// Linux counterpart: a local (AF_UNIX) socket answers from SO_PEERCRED, the
// peer's credentials when it connected. For TCP over the loopback
// SO_PEERCRED tells nothing, so the kernel's socket diagnostics are asked
// for the peer's one socket by the connection's exact address pair (the
// cost does not grow with the sockets of the host), and its owner (the
// user that created it) is the peer's effective user id; such a credential
// carries no process id or group. A TCP peer on another host has no such
// socket here: ENOENT.
//
// getpeerucred, ucred_geteuid and ucred_free allocate nothing when the
// caller passes a credential to fill, and use only calls that are safe in a
// signal handler then.
#ifndef TARN_PLATFORM_UCRED_H
#define TARN_PLATFORM_UCRED_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ucred_s ucred_t;

// Size of a credential record, for callers that keep one of their own
// (a buffer of ucred_size() bytes, suitably aligned, may be passed in *uc).
size_t ucred_size(void);

// Fills *uc with the credentials of the peer of the connected socket fd.
// When *uc is NULL a new record is allocated and stored there (the caller
// releases it with ucred_free); otherwise the record *uc points to is
// reused. 0, or -1 with errno: EBADF/ENOTSOCK for fd, ENOTCONN when not
// connected, ENOENT when a TCP peer is not on this host, EINVAL for other
// socket families, ENOMEM.
int getpeerucred(int fd, ucred_t **uc);

// The peer's effective user id, or (uid_t)-1 with errno EINVAL when the
// record holds none.
uid_t ucred_geteuid(const ucred_t *uc);

// Releases a record allocated by getpeerucred; NULL is accepted.
void ucred_free(ucred_t *uc);

#ifdef __cplusplus
}
#endif

#endif
