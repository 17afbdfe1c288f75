#ifndef TARN_AUTH_TARN_H
#define TARN_AUTH_TARN_H
/*
 * Authorization checks for the daemon's clients, and the command-line
 * client's process privileges.
 *
 * Every check returns 0 when the request is allowed and 1 when it is
 * denied; a user, id or peer that cannot be resolved denies. The read
 * authorization "corvane.tarns.read" allows reading the configuration; the
 * write authorization "corvane.tarns.write" allows changing it and
 * everything the read authorization allows.
 */
#include <sys/types.h>

#define TARN_AUTH_READ  "corvane.tarns.read"
#define TARN_AUTH_WRITE "corvane.tarns.write"

/* An XML request's action: one beginning with "list" needs the read or the
 * write authorization, any other the write authorization. NULL or empty
 * user or action: denied. */
int auth_check_xml_username(const char *username, const char *action);
/* As auth_check_xml_username for the password-file user of euid. */
int auth_check_xml_euid(uid_t euid, const char *action);
/* As auth_check_xml_euid for the peer of the connected socket fd. */
int auth_check_xml_fd(int fd, const char *action);

/* A client class: CLIENT_CLASS_CLI_RO needs the read or the write
 * authorization, every other class the write authorization. */
int auth_check_username(const char *username, int client_class);
int auth_check_euid(uid_t euid, int client_class);
int auth_check_fd(int fd, int client_class);

/* The effective user id of the peer of the connected socket fd, or
 * (uid_t)-1 when it cannot be obtained. Allocates nothing: safe in a
 * signal handler. */
uid_t socket_peer_euid(int fd);

/* Start-up reduction of the process privileges: keeps the basic set
 * without process creation, execution, observation and session control,
 * keeps the file-read overrides only in the Permitted set, and passes
 * nothing on. Prints "Cannot setup privileges" for each failed step and
 * always returns. Call before any thread is started. */
void tgr_priv_init(void);

/* Raises the file-read overrides in the Effective set for one step that
 * reads protected files; priv_off lowers them again. Either ends the
 * process with status 1 after "Cannot enable/disable ... privilege". */
void priv_on(void);
void priv_off(void);

#endif
