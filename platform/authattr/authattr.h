// Named authorizations of users.
//
// Linux counterpart: one table of our own at a compiled-in path
// (AUTHATTR_TABLE_PATH, "/etc/security/tarn_auths"), one user per line:
//
//   name:auth[,auth...]
//
// Blanks around names are ignored, so are empty lines and lines starting
// with "#". A user may have several lines. The table is trusted only when
// it is a regular file owned by root that neither its group nor others may
// write; otherwise, or when it is missing, nobody holds any authorization.
#ifndef TARN_PLATFORM_AUTHATTR_H
#define TARN_PLATFORM_AUTHATTR_H

#ifdef __cplusplus
extern "C" {
#endif

#define AUTHATTR_TABLE_PATH "/etc/security/tarn_auths"

// 1 when the user named `username` holds the authorization `authname`
// (exact name), 0 otherwise, also for NULL or empty arguments.
int chkauthattr(const char *authname, const char *username);

#ifdef __cplusplus
}
#endif

#endif
