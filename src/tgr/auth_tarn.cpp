/*
 * Authorization checks and the client's process privileges.
 */
#include "auth_tarn.h"

#include <libintl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "authattr.h"
#include "tgr_proto.h"
#include "priv.h"
#include "ucred.h"

// Decides whether a client may make a request, and manages the process's own privileges. The
// checks form a chain: a socket gives the peer's effective user id, the id gives a password-file
// name, and the name is tested against the authorizations; a failure at any link denies.
// tgr_priv_init runs at start-up, after which priv_on and priv_off raise and lower the two
// file-read overrides around a read.
static int allowed_read(const char *username)
{
    return chkauthattr(TARN_AUTH_READ, username) == 1 || chkauthattr(TARN_AUTH_WRITE, username) == 1;
}

static int allowed_write(const char *username) { return chkauthattr(TARN_AUTH_WRITE, username) == 1; }

int auth_check_xml_username(const char *username, const char *action)
{
    if (username == NULL || *username == '\0' || action == NULL || *action == '\0')
        return 1;
    // Compares four characters only: "list-bindings" passes with the read authorization, while
    // "set-vcpu" needs write.
    if (strncmp(action, "list", 4) == 0)
        return allowed_read(username) ? 0 : 1;
    return allowed_write(username) ? 0 : 1;
}

/* The password-file name of euid into name; false when it has none. */
static bool user_name_of(uid_t euid, std::vector<char> &name)
{
    if (euid == (uid_t)-1)
        return false;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit; 16384 bytes then serve.
    std::vector<char> buf(size > 0 ? (size_t)size : 16384);
    struct passwd pw, *res = NULL;
    // getpwuid_r also returns 0 when there is no such user; a NULL res is what tells the two
    // apart.
    if (getpwuid_r(euid, &pw, buf.data(), buf.size(), &res) != 0 || res == NULL || pw.pw_name == NULL)
        return false;
    // pw_name points into buf, which is gone after the return, so the name is copied out. The + 1
    // takes the NUL along, as callers use name.data() as a C string.
    name.assign(pw.pw_name, pw.pw_name + strlen(pw.pw_name) + 1);
    return true;
}

int auth_check_xml_euid(uid_t euid, const char *action)
{
    if (action == NULL || *action == '\0')
        return 1;
    std::vector<char> name;
    if (!user_name_of(euid, name))
        return 1;
    return auth_check_xml_username(name.data(), action);
}

int auth_check_xml_fd(int fd, const char *action)
{
    if (action == NULL || *action == '\0')
        return 1;
    uid_t euid = socket_peer_euid(fd);
    if (euid == (uid_t)-1)
        return 1;
    return auth_check_xml_euid(euid, action);
}

int auth_check_username(const char *username, int client_class)
{
    if (username == NULL || *username == '\0')
        return 1;
    if (client_class == CLIENT_CLASS_CLI_RO)
        return allowed_read(username) ? 0 : 1;
    return allowed_write(username) ? 0 : 1;
}

int auth_check_euid(uid_t euid, int client_class)
{
    std::vector<char> name;
    if (!user_name_of(euid, name))
        return 1;
    return auth_check_username(name.data(), client_class);
}

int auth_check_fd(int fd, int client_class)
{
    uid_t euid = socket_peer_euid(fd);
    if (euid == (uid_t)-1)
        return 1;
    return auth_check_euid(euid, client_class);
}

uid_t socket_peer_euid(int fd)
{
    /* A credential record of our own, so nothing is allocated. */
    alignas(16) unsigned char store[64];
    if (ucred_size() > sizeof(store))
        return (uid_t)-1;
    // With a non-NULL pointer getpeerucred fills the record given; with NULL it would allocate
    // one.
    ucred_t *uc = (ucred_t *)store;
    if (getpeerucred(fd, &uc) != 0)
        return (uid_t)-1;
    return ucred_geteuid(uc);
}

static void cannot_setup(void)
{
    fputs(gettext("Cannot setup privileges\n"), stdout);
    fflush(stdout);
}

void tgr_priv_init(void)
{
    priv_set_t *set = priv_str_to_set("basic", ",", NULL);
    if (set == NULL) {
        cannot_setup();
        return;
    }
    priv_addset(set, PRIV_FILE_DAC_SEARCH);
    priv_addset(set, PRIV_FILE_DAC_READ);
    priv_delset(set, PRIV_PROC_EXEC);
    priv_delset(set, PRIV_PROC_FORK);
    priv_delset(set, PRIV_PROC_INFO);
    priv_delset(set, PRIV_PROC_SESSION);
    /* Permitted keeps only what it had of the set. */
    priv_inverse(set);
    // PRIV_PROC_FORK was deleted before the inversion, so it is in the set now and is switched
    // off; PRIV_FILE_DAC_READ was added, so it is absent and stays.
    if (setppriv(PRIV_OFF, PRIV_PERMITTED, set) != 0)
        cannot_setup();
    priv_freeset(set);

    priv_set_t *none = priv_allocset();
    if (none == NULL) {
        cannot_setup();
        return;
    }
    if (setppriv(PRIV_SET, PRIV_INHERITABLE, none) != 0 || setppriv(PRIV_SET, PRIV_LIMIT, none) != 0)
        cannot_setup();
    priv_freeset(none);

    priv_set(PRIV_OFF, PRIV_EFFECTIVE, PRIV_FILE_DAC_SEARCH, NULL);
    priv_set(PRIV_OFF, PRIV_EFFECTIVE, PRIV_FILE_DAC_READ, NULL);
}

static void priv_change(priv_op_t op, const char *priv, const char *shown)
{
    if (priv_set(op, PRIV_EFFECTIVE, priv, NULL) == 0)
        return;
    printf(gettext("Cannot %s %s privilege\n"), op == PRIV_ON ? "enable" : "disable", shown);
    fflush(stdout);
    // Going on would mean reading without the needed access, or running with an override still
    // raised.
    exit(1);
}

void priv_on(void)
{
    priv_change(PRIV_ON, PRIV_FILE_DAC_READ, "FILE_DAC_READ");
    priv_change(PRIV_ON, PRIV_FILE_DAC_SEARCH, "FILE_DAC_SEARCH");
}

void priv_off(void)
{
    priv_change(PRIV_OFF, PRIV_FILE_DAC_SEARCH, "FILE_DAC_SEARCH");
    priv_change(PRIV_OFF, PRIV_FILE_DAC_READ, "FILE_DAC_READ");
}
