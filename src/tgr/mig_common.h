#ifndef TARN_MIG_COMMON_H
#define TARN_MIG_COMMON_H
/*
 * Memory reconfiguration and live migration of a domain over the daemon's
 * XMPP service: the verbs' word checks and option parsers, the request
 * elements they send, the migration password, and the two drivers.
 *
 * Request elements are built without a document; the exchange that sends
 * one owns it from then on. Main flow of the client only.
 */
#include <libxml/tree.h>

/* Migration options, zero-filled before parsing. The strings are heap
 * copies owned by the caller (migrate_free_options). */
typedef struct {
    int dry_run;          /* -n, --dry-run */
    char *password_file;  /* -p, --password-file */
    char *source;         /* the domain to migrate */
    char *user;           /* user on the target host, or NULL */
    char *target_host;
    char *target_tarn;    /* domain name on the target, or NULL */
    int force;            /* -f, --force */
} migrate_opts_t;

/* Longest migration password. */
#define MIG_PASSWORD_MAX 256

/* 1 when verb is one of the eight memory verbs, else 0 (also for NULL). */
int is_memdr_command(const char *verb);
/* 1 for "migrate", "migrate-dom", "migrate-domain", else 0 (also NULL). */
int is_migrate_command(const char *verb);

/* 1 when words[0..argc-1] (verb first) form a memory request, else 0. An
 * mblock= size together with --auto-adj prints "Cannot use both ..." to
 * standard error. */
int is_valid_memdr_cmd(int argc, char *const *argv);
/* Prints the memory verbs' usage for verb to standard output. */
void memdr_usage(const char *verb);
/* The request for a checked memory command (verb first): root element of
 * no document, or NULL when it cannot be built. */
xmlNodePtr create_memdr_XML(int argc, char *const *argv);
/* The memory driver (verb first): the exit status. */
int do_memdr(int argc, char **argv);

/* Parses the words after the verb into opts (zero-filled by the caller):
 * 0, -1 (out of memory) or -2 (usage). */
int migrate_parse_options(int argc, char *const *argv, migrate_opts_t *opts);
/* Splits "[user@]host[:tarn]" into opts: 0, -1 or -2 as above. */
int parse_target(const char *text, migrate_opts_t *opts);
/* 1 when host differs from this host's name; otherwise 0 after its
 * message on standard output. */
int verify_target_hostname(const char *host);
/* The migration password from the file of opts or the terminal: 1 with
 * *password a heap string (the caller clears and frees it), 0 after the
 * reason on standard error. The file is read with the caller's own
 * rights. */
int get_target_password(const migrate_opts_t *opts, char **password);
int get_target_password_from_user(char **password);
int get_target_password_from_file(const char *path, char **password);
/* The migrate-domain request for opts: root element of no document. User
 * name, password and encoding failures print their message and end the
 * process with status 1. */
xmlNodePtr create_migrate_XML(const migrate_opts_t *opts);
/* Prints the migration usage for verb to standard output. */
void migrate_usage(const char *verb);
/* Releases the strings of opts (not opts itself). */
void migrate_free_options(migrate_opts_t *opts);
/* The migration driver (verb first): the exit status. */
int do_migration(int argc, char **argv);

/*
 * Request building blocks shared with init-system. All attributes and
 * element names are stored as written ("xsi:type", "ovf:id").
 */

/* A new TGR_interface element (version "1.3" and the interface
 * attributes), in doc when doc is not NULL (it becomes its root). */
xmlNodePtr mig_new_request_root(xmlDocPtr doc);
/* Appends cmd/action/data(version 3.0)/Envelope/References to root and,
 * when tarn is not NULL, a Content for tarn under the Envelope. Returns
 * that Content, or the Envelope when tarn is NULL; NULL on failure. */
xmlNodePtr mig_add_command(xmlNodePtr root, const char *action, const char *tarn);

#endif
