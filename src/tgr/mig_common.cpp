/*
 * Memory reconfiguration and live migration over the daemon's XMPP
 * service: word checks, option and target parsing, the migration password,
 * the request elements and the two drivers.
 */
#include "mig_common.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <libintl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "passphrase.h"
#include "tgr.h"
#include "util.h"
#include "xml_common.h"
#include "xmpp_client.h"
#include "xmpp_common.h"

// Turns a memory or migration command line into one XML request, sends it over a local socket and
// evaluates the reply. Both drivers check the words, connect, build the tree from
// mig_new_request_root, mig_add_command and a section, hand socket and tree to send_request, and
// let handle_xml_resp decide the exit status. The memory driver records the running operation
// before connecting, the migration driver only after the request, and with it the password, is
// complete. Migration options travel as heap strings in one migrate_opts_t, which must be zeroed
// before parsing and is released on each return from the driver.
static const xmlChar *X(const char *s) { return (const xmlChar *)s; }

// Walks the table up to its NULL entry, so a table without that terminator would be read past its
// end.
static int is_one_of(const char *verb, const char *const *names)
{
    if (verb == NULL)
        return 0;
    for (; *names != NULL; names++)
        if (strcmp(verb, *names) == 0)
            return 1;
    return 0;
}

static int starts_with(const char *s, const char *prefix)
{
    // A string shorter than the prefix differs at its terminating NUL, so it is a plain mismatch
    // and nothing beyond it is read.
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

int is_memdr_command(const char *verb)
{
    static const char *const verbs[] = {"add-mem", "add-memory", "set-mem", "set-memory", "remove-mem",
                                        "remove-memory", "rm-mem", "rm-memory", NULL};
    return is_one_of(verb, verbs);
}

int is_migrate_command(const char *verb)
{
    static const char *const verbs[] = {"migrate", "migrate-dom", "migrate-domain", NULL};
    return is_one_of(verb, verbs);
}

/* Clears a password before its memory is released; the compiler may not
 * drop the stores. */
static void clear_secret(char *s, size_t n)
{
    if (s != NULL)
        explicit_bzero(s, n);
}

static void free_secret(char *s)
{
    if (s != NULL) {
        // The length is taken from the string itself, so clearing has to come before the release
        // and covers the bytes up to the first NUL.
        clear_secret(s, strlen(s));
        free(s);
    }
}

/* ---- request building blocks ---- */

xmlNodePtr mig_new_request_root(xmlDocPtr doc)
{
    // Without a document the element stands alone, and whoever holds it must release it with
    // xmlFreeNode until it is handed to the exchange.
    xmlNodePtr root = doc != NULL ? xmlNewDocNode(doc, NULL, X("TGR_interface"), NULL)
                                  : xmlNewNode(NULL, X("TGR_interface"));
    if (root == NULL)
        return NULL;
    if (doc != NULL)
        xmlDocSetRootElement(doc, root);
    xmlNewProp(root, X("version"), X("1.3"));
    xml_add_tgr_interface_properties(root);
    return root;
}

/* A Content for tarn appended to envelope. */
static xmlNodePtr add_content(xmlNodePtr envelope, const char *tarn)
{
    xmlNodePtr content = xmlNewChild(envelope, NULL, X("Content"), NULL);
    if (content == NULL)
        return NULL;
    xmlNewProp(content, X("xsi:type"), X("ovf:VirtualSystem_Type"));
    xmlNewProp(content, X("ovf:id"), X(tarn));
    return content;
}

// Each call appends one more cmd, so the order of calls is the order of commands in the request.
// On failure the partly built cmd stays attached to root; the caller gets rid of it by freeing
// root.
xmlNodePtr mig_add_command(xmlNodePtr root, const char *action, const char *tarn)
{
    xmlNodePtr cmd = xmlNewChild(root, NULL, X("cmd"), NULL);
    // xmlNewTextChild escapes characters such as & in the text, which the content argument of
    // xmlNewChild does not do.
    if (cmd == NULL || xmlNewTextChild(cmd, NULL, X("action"), X(action)) == NULL)
        return NULL;
    xmlNodePtr data = xmlNewChild(cmd, NULL, X("data"), NULL);
    if (data == NULL)
        return NULL;
    xmlNewProp(data, X("version"), X("3.0"));
    xmlNodePtr envelope = xmlNewChild(data, NULL, X("Envelope"), NULL);
    if (envelope == NULL || xmlNewChild(envelope, NULL, X("References"), NULL) == NULL)
        return NULL;
    return tarn != NULL ? add_content(envelope, tarn) : envelope;
}

/* ---- memory reconfiguration ---- */

int is_valid_memdr_cmd(int argc, char *const *argv)
{
    // The count includes the verb, so verb, size and domain make the minimum of 3; this check also
    // makes argv[1] and argv[2] valid for the tests below.
    if (argc < 3 || strcmp(argv[1], "-?") == 0 || strcmp(argv[1], "--help") == 0)
        return 0;
    if (strcmp(argv[1], "--auto-adj") != 0) {
        // The reversed order "mblock=... --auto-adj tarn" has 4 words and is refused by the count
        // below anyway; this test only adds the reason.
        if (starts_with(argv[1], "mblock=") && argc > 3 && strcmp(argv[2], "--auto-adj") == 0)
            fputs(gettext("Cannot use both 'mblock=' and '--auto-adj' options\n"), stderr);
        return argc == 3;
    }
    if (starts_with(argv[2], "mblock=")) {
        fputs(gettext("Cannot use both 'mblock=' and '--auto-adj' options\n"), stderr);
        return 0;
    }
    // With --auto-adj in front the form is verb, option, size, domain, hence exactly 4 words.
    return argc == 4;
}

void memdr_usage(const char *verb)
{
    printf("\n%s:\n", gettext("Usage"));
    printf("\ttgr %s %s\n", verb,
           " [--auto-adj] <number>[GMK] |\n\t\t     mblock=<PA[GMK]:size[GMK]>\n"
           "\t\t     [,<PA[GMK]:size[GMK]>[,...]] <tarn>");
    fflush(stdout);
}

// Only the start of the verb counts: "rm-mem" and "remove-memory" both give "remove-memory",
// "set-mem" gives "set-memory", and whatever is left is taken as an add.
static const char *memdr_action(const char *verb)
{
    if (starts_with(verb, "remove") || starts_with(verb, "rm"))
        return "remove-memory";
    if (starts_with(verb, "set"))
        return "set-memory";
    return "add-memory";
}

xmlNodePtr create_memdr_XML(int argc, char *const *argv)
{
    // Size and domain are counted from the end, so one expression serves both forms: in "add-mem
    // 4G dom1" the size is argv[1], in "add-mem --auto-adj 4G dom1" it is argv[2]. The words must
    // have passed is_valid_memdr_cmd.
    const char *tarn = argv[argc - 1];
    const char *size = argv[argc - 2];
    xmlNodePtr root = mig_new_request_root(NULL);
    if (root == NULL)
        return NULL;
    xmlNodePtr content = mig_add_command(root, memdr_action(argv[0]), tarn);
    xmlNodePtr item = content != NULL
        ? create_v3_section(content, "ovf:VirtualHardwareSection_Type", "memory") : NULL;
    // The size goes out as the text the user typed, with its unit letter or mblock= list; nothing
    // is converted here. Freeing root also drops the command and section already hanging from it.
    if (item == NULL || xmlNewTextChild(item, NULL, X("rasd:AllocationUnits"), X(size)) == NULL) {
        xmlFreeNode(root);
        return NULL;
    }
    if (strcmp(argv[1], "--auto-adj") == 0)
        xmlNewTextChild(item, NULL, X("auto-adj"), X("--auto-adj"));
    return root;
}

static void report_xmpp_connect_failure(const char *what)
{
    fprintf(stderr, "%s\n", gettext(what));
}

/* Sends req over sock and returns the daemon's reply (NULL on failure);
 * the socket is closed either way, also when there is no request. */
static char *send_request(int sock, xmlNodePtr req)
{
    // A request that could not be built looks to the driver like a failed exchange, so both end in
    // the same message and status 1.
    if (req == NULL) {
        close(sock);
        return NULL;
    }
    return tgr_send_async_command(sock, req);
}

int do_memdr(int argc, char **argv)
{
    if (!is_valid_memdr_cmd(argc, argv)) {
        memdr_usage(argv[0]);
        return 1;
    }
    /* From here on an interrupt cancels the operation on the domain. */
    tgr_set_running_op(xstrdup(argv[0], __LINE__, __FILE__),
                       xstrdup(argv[argc - 1], __LINE__, __FILE__));

    int sock = connect_local(TGR_XMPP_PORT);
    if (sock < 0) {
        report_xmpp_connect_failure("XMPP connection failed");
        return 1;
    }
    xmlNodePtr req = create_memdr_XML(argc, argv);
    char *reply = send_request(sock, req);
    if (reply == NULL) {
        fputs(gettext("Failed to send memory dr command\n"), stdout);
        fflush(stdout);
        return 1;
    }
    int rc = handle_xml_resp(reply, strlen(reply));
    free(reply);
    return rc;
}

int tgr_mem_dr(int argc, char **argv) { return do_memdr(argc, argv); }

/* ---- migration ---- */

void migrate_free_options(migrate_opts_t *opts)
{
    // Unset strings are NULL and free ignores them, so this also works after a parse that stopped
    // halfway; resetting the pointers makes a second call harmless.
    free(opts->password_file);
    free(opts->source);
    free(opts->user);
    free(opts->target_host);
    free(opts->target_tarn);
    opts->password_file = opts->source = opts->user = opts->target_host = opts->target_tarn = NULL;
}

// Splits at the first '@' and then at the first ':' after it: "root@hostb:dom2" gives user "root",
// host "hostb" and domain "dom2", while "hostb" alone leaves user and domain NULL. Parts stored
// before an error stay in opts for migrate_free_options.
int parse_target(const char *text, migrate_opts_t *opts)
{
    const char *rest = text;
    const char *at = strchr(text, '@');
    if (at != NULL) {
        // An '@' with nothing before it or nothing after it is a usage error, not a missing user.
        if (at == text || at[1] == '\0')
            return -2;
        if ((opts->user = strndup(text, (size_t)(at - text))) == NULL)
            return -1;
        rest = at + 1;
    }
    const char *colon = strchr(rest, ':');
    if (colon != NULL) {
        if (colon[1] == '\0')
            return -2;
        if ((opts->target_tarn = strdup(colon + 1)) == NULL)
            return -1;
        opts->target_host = strndup(rest, (size_t)(colon - rest));
    } else {
        opts->target_host = strdup(rest);
    }
    return opts->target_host != NULL ? 0 : -1;
}

int migrate_parse_options(int argc, char *const *argv, migrate_opts_t *opts)
{
    // Both the source domain and the target are required, so fewer than two words can never be
    // complete.
    if (argc <= 1)
        return -2;
    /* The parser takes the first word as the program's name. */
    std::vector<char *> words;
    words.push_back((char *)"migrate");
    for (int i = 0; i < argc; i++)
        words.push_back(argv[i]);
    words.push_back(NULL);
    // The closing NULL is not counted, just as argc does not count the one after argv.
    int n = (int)words.size() - 1;

    static const struct option longopts[] = {{"force", no_argument, NULL, 'f'},
                                             {"dry-run", no_argument, NULL, 'n'},
                                             {"password-file", required_argument, NULL, 'p'},
                                             {NULL, 0, NULL, 0}};
    int saved_opterr = opterr;
    // getopt's own messages are switched off because the driver answers a bad option with the
    // usage text.
    opterr = 0;
    // Zero makes the GNU parser start afresh, including its hidden position inside a word,
    // whatever was scanned before.
    optind = 0;
    int rc = 0, c;
    /* "+": no reordering, the scan ends at the first operand. */
    while (rc == 0 && (c = getopt_long(n, words.data(), "+:fnp:", longopts, NULL)) != -1) {
        switch (c) {
        case 'f':
            opts->force = 1;
            break;
        case 'n':
            opts->dry_run = 1;
            break;
        case 'p':
            // A repeated -p replaces the earlier path, so the old copy is released first and the
            // last one wins.
            free(opts->password_file);
            if ((opts->password_file = strdup(optarg)) == NULL)
                rc = -1;
            break;
        // Unknown options arrive here as '?', and a missing argument as ':' because of the colon
        // in the option string.
        default:
            rc = -2;
            break;
        }
    }
    // Index of the first operand, saved before optind is reset. For "-n dom1 hostb" the list is
    // migrate, -n, dom1, hostb: n is 4, first is 2, and the difference of 2 is what the next check
    // demands.
    int first = optind;
    opterr = saved_opterr;
    optind = 1;
    if (rc != 0)
        return rc;
    if (n - first != 2)
        return -2;
    if ((opts->source = strdup(words[first])) == NULL)
        return -1;
    return parse_target(words[first + 1], opts);
}

void migrate_usage(const char *verb)
{
    printf("\n%s:\n", gettext("Usage"));
    printf("\ttgr %s [-f] [-n] [-p <password_file>] <source_tarn>\n"
           "\t\t[<user>@]<target_host>[:<target_tarn>]\n\n",
           verb);
    fflush(stdout);
}

int verify_target_hostname(const char *host)
{
    char name[257];
    // Zero-filling and passing one byte less than the size keep the name terminated even if
    // gethostname cuts it off.
    memset(name, 0, sizeof(name));
    if (gethostname(name, sizeof(name) - 1) != 0) {
        fputs(gettext("Failed to get hostname of source host\n"), stdout);
        fflush(stdout);
        return 0;
    }
    if (strcmp(host, name) == 0) {
        printf(gettext("Source and target hosts (%s) are identical\n"), host);
        fflush(stdout);
        return 0;
    }
    return 1;
}

int get_target_password_from_user(char **password)
{
    char *answer = getpassphrase(gettext("Target Password: "));
    if (answer == NULL)
        return 0;
    *password = strdup(answer);
    // The prompt's buffer is wiped whether or not the copy succeeded, so the heap string is the
    // one the caller has to look after.
    clear_secret(answer, strlen(answer));
    return *password != NULL;
}

int get_target_password_from_file(const char *path, char **password)
{
    /* Opened with the caller's own rights: raising the file-read
     * overrides here would let a user send a file they may not read. */
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        tgr_ereport(gettext("Unable to open specified password file"), errno);
        return 0;
    }
    struct stat st;
    // Checks the open descriptor, not the path, so type, mode and owner belong to the very file
    // that is read below.
    if (fstat(fd, &st) != 0) {
        tgr_ereport(gettext("Unable to stat specified password file"), errno);
        close(fd);
        return 0;
    }
    if (!S_ISREG(st.st_mode)) {
        fputs(gettext("Specified password file is not a plain text file\n"), stderr);
        close(fd);
        return 0;
    }
    // Loose permissions and a foreign owner only cause warnings; the password is still used.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        fputs(gettext("warning: users other than the owner can access specified password file\n"),
              stderr);
    if (st.st_uid != 0)
        fputs(gettext("warning: specified password file is not owned by root\n"), stderr);

    // The extra byte leaves room for the newline after a password of full length, or shows that
    // the line is too long.
    char buf[MIG_PASSWORD_MAX + 1];
    size_t got = 0;
    // read may deliver less than asked for, so it is repeated until end of file or a full buffer.
    // Bytes beyond the buffer are never read, since only the first line matters.
    while (got < sizeof(buf)) {
        ssize_t n = read(fd, buf + got, sizeof(buf) - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // errno is saved because clearing and closing come before the report and could change
            // it.
            int err = errno;
            clear_secret(buf, got);
            close(fd);
            tgr_ereport(gettext("Error reading specified password file"), err);
            return 0;
        }
        if (n == 0)
            break;
        got += (size_t)n;
    }
    close(fd);
    if (got == 0) {
        fputs(gettext("Specified password file is empty\n"), stderr);
        return 0;
    }
    const char *nl = (const char *)memchr(buf, '\n', got);
    // With a limit of 256 the buffer holds 257 bytes: 256 characters plus newline pass, 257 bytes
    // without a newline are too long, and 256 characters ending the file without a newline pass
    // too.
    if (nl == NULL && got == sizeof(buf)) {
        clear_secret(buf, got);
        fprintf(stderr, gettext("Password cannot be longer than %d characters\n"), MIG_PASSWORD_MAX);
        return 0;
    }
    /* A last line without its newline is taken as it is. */
    size_t len = nl != NULL ? (size_t)(nl - buf) : got;
    *password = strndup(buf, len);
    clear_secret(buf, got);
    return *password != NULL;
}

int get_target_password(const migrate_opts_t *opts, char **password)
{
    *password = NULL;
    if (opts->password_file == NULL)
        return get_target_password_from_user(password);
    return get_target_password_from_file(opts->password_file, password);
}

// Returns a new heap string, or NULL when encoding fails; the input stays with the caller, which
// can wipe it right afterwards.
static char *base64_text(const char *s)
{
    char *out = NULL;
    if (!encode_string_base64((const unsigned char *)s, (unsigned)strlen(s), &out))
        return NULL;
    return out;
}

xmlNodePtr create_migrate_XML(const migrate_opts_t *opts)
{
    const char *user = opts->user;
    // Without "user@" in the target, the name belonging to the real user id is used. It is
    // borrowed from the password database's storage, so it is encoded before anything else is
    // looked up.
    if (user == NULL) {
        struct passwd *pw = getpwuid(getuid());
        if (pw == NULL || pw->pw_name == NULL) {
            fputs(gettext("User name lookup failed\n"), stderr);
            exit(1);
        }
        user = pw->pw_name;
    }
    char *b64_user = base64_text(user);
    if (b64_user == NULL) {
        fputs(gettext("Failed to encode user name\n"), stderr);
        exit(1);
    }
    char *password = NULL;
    if (!get_target_password(opts, &password))
        exit(1);
    char *b64_password = base64_text(password);
    // The plain password is wiped as soon as it is encoded, before the result is checked, so the
    // failure path does not leave it behind either.
    free_secret(password);
    if (b64_password == NULL) {
        fputs(gettext("Failed to encode password\n"), stderr);
        exit(1);
    }

    xmlNodePtr root = mig_new_request_root(NULL);
    xmlNodePtr first = root != NULL ? mig_add_command(root, "migrate-domain", opts->source) : NULL;
    // The first Content's parent is the Envelope, so source and target become two Contents of the
    // same command. Without a target name the domain keeps its source name.
    xmlNodePtr second = first != NULL
        ? add_content(first->parent, opts->target_tarn != NULL ? opts->target_tarn : opts->source)
        : NULL;
    xmlNodePtr item = second != NULL
        ? create_v3_section(second, "ovf:ResourceAllocationSection_Type", "tarn_info") : NULL;
    if (item != NULL) {
        create_v3_property(item, "target", opts->target_host);
        create_v3_property(item, "username", b64_user);
        create_v3_property(item, "password", b64_password);
        // dry_run and force are marked by the property's presence and carry no value; they are
        // left out when not requested.
        if (opts->dry_run)
            create_v3_property(item, "dry_run", NULL);
        if (opts->force)
            create_v3_property(item, "force", NULL);
    } else if (root != NULL) {
        xmlFreeNode(root);
        root = NULL;
    }
    free(b64_user);
    // Base64 is only an encoding, so this string is wiped like the plain password.
    free_secret(b64_password);
    return root;
}

int do_migration(int argc, char **argv)
{
    const char *verb = argv[0];
    migrate_opts_t opts;
    memset(&opts, 0, sizeof(opts));
    // Skips the verb, because the parser puts its own first word in front.
    int rc = migrate_parse_options(argc - 1, argv + 1, &opts);
    if (rc == -2) {
        migrate_usage(verb);
        migrate_free_options(&opts);
        return 1;
    }
    if (rc == -1) {
        fprintf(stderr, "%s\n", strerror(ENOMEM));
        migrate_free_options(&opts);
        return 1;
    }
    // Runs before the connection and the password prompt, so a migration to this same host ends
    // without asking for anything.
    if (!verify_target_hostname(opts.target_host)) {
        migrate_free_options(&opts);
        return 1;
    }
    int sock = connect_local(TGR_XMPP_PORT);
    if (sock < 0) {
        report_xmpp_connect_failure("XMPP connection failed");
        migrate_free_options(&opts);
        return 1;
    }
    xmlNodePtr req = create_migrate_XML(&opts);
    /* Only now can an interrupt cancel anything: the password prompt is
     * behind us. */
    tgr_set_running_op(xstrdup(verb, __LINE__, __FILE__), xstrdup(opts.source, __LINE__, __FILE__));
    char *reply = send_request(sock, req);
    if (reply == NULL) {
        printf(gettext("Failed to send '%s' command to tgrd(1m)\n"), verb);
        fflush(stdout);
        rc = 1;
    } else {
        // From here rc no longer holds a parse result but the exit status taken from the reply.
        rc = handle_xml_resp(reply, strlen(reply));
        free(reply);
    }
    migrate_free_options(&opts);
    return rc;
}

int tgr_migrate(int argc, char **argv) { return do_migration(argc, argv); }
