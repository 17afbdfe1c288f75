/*
 * The command-line client's entry: privileges, locale, signal handlers and
 * the dispatch of one verb to a driver or to the manager channel.
 */
#include "tgr.h"

#include <errno.h>
#include <libintl.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/xmlversion.h>

#include "auth_tarn.h"

// Prepares the process, then routes one verb either to a driver with its own connection or over
// the manager channel, where a reply decides the exit status. The output helpers share the flag
// tgr_in_handler: while it is set they use plain write and _exit, otherwise stdio and exit.
// Message texts are looked up once at the start, so that a signal handler finds them ready; this
// is why the locale, the messages and the handlers are set up in that order.
const char *prog = "tgr";
const char *cmd_name = NULL;
const char *tarn_name = NULL;
volatile int tgr_in_handler = 0;

// Indexed by tgr_msg_id_t, so the order must match the enum exactly. Entries ending in a newline
// are meant for tgr_report_raw; tgr_report would add a second one.
static const char *const msg_keys[TM_COUNT] = {
    "Failed to create socket",
    "Failed to connect to tarn manager",
    "Failed to send version negotiation to tarn manager",
    "Failed to receive version negotiation response from tarn manager",
    "Failed to receive TGR_INIT_ACK msg",
    "Failed to receive TGR_INIT_NACK msg",
    "Failed to receive TGR_ERROR msg",
    "Version mismatch",
    "Protocol error",
    "Unknown response msg type",
    "Unable to send message",
    "Receive failed",
    "tarn manager not responding",
    "Invalid response\n",
    "Receive message failed",
    "Invalid response id\n",
    "Unexpected response message type",
    "Invalid XML input document %s\n",
    "Invalid XML response document\n",
};
static const char *msg_text[TM_COUNT];

void tgr_msgs_init(void)
{
    for (int i = 0; i < TM_COUNT; i++)
        msg_text[i] = gettext(msg_keys[i]);
}

// Falls back to the untranslated key when no lookup has been done, so the result is never NULL for
// a valid id.
const char *tgr_msg(tgr_msg_id_t id)
{
    /* Inside the handler only what was looked up before is used. */
    if (msg_text[id] == NULL && !tgr_in_handler)
        msg_text[id] = gettext(msg_keys[id]);
    return msg_text[id] != NULL ? msg_text[id] : msg_keys[id];
}

// Continues after short writes and interrupted calls, and gives up silently on any other error, as
// there is nowhere left to report it.
static void write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= (size_t)w;
    }
}

// Writes up to three pieces in order; b and c may be NULL. The flush after each stdio message
// keeps it ahead of anything a handler later writes directly to the descriptor.
static void emit(FILE *f, int fd, const char *a, const char *b, const char *c)
{
    if (tgr_in_handler) {
        write_all(fd, a, strlen(a));
        if (b != NULL)
            write_all(fd, b, strlen(b));
        if (c != NULL)
            write_all(fd, c, strlen(c));
        return;
    }
    fputs(a, f);
    if (b != NULL)
        fputs(b, f);
    if (c != NULL)
        fputs(c, f);
    fflush(f);
}

void tgr_report(const char *msg) { emit(stderr, 2, msg, "\n", NULL); }

void tgr_report_raw(const char *msg) { emit(stderr, 2, msg, NULL, NULL); }

void tgr_ereport_text(const char *msg, const char *detail) { emit(stderr, 2, msg, ": ", detail); emit(stderr, 2, "\n", NULL, NULL); }

void tgr_ereport(const char *msg, int err)
{
    /* strerror may translate and allocate; the handler takes the plain
     * description. */
    const char *text = tgr_in_handler ? strerrordesc_np(err) : strerror(err);
    // strerrordesc_np returns NULL for a number it does not know, hence the fixed text.
    tgr_ereport_text(msg, text != NULL ? text : "Unknown error");
}

void tgr_out(const void *buf, size_t n)
{
    if (tgr_in_handler) {
        write_all(1, (const char *)buf, n);
        return;
    }
    fwrite(buf, 1, n, stdout);
    fflush(stdout);
}

// exit would run atexit handlers and flush stdio, which is not allowed while a signal has
// interrupted the main flow.
void tgr_exit(int status)
{
    if (tgr_in_handler)
        _exit(status);
    exit(status);
}

static int is_one_of(const char *verb, const char *const *names)
{
    for (; *names != NULL; names++)
        if (strcmp(verb, *names) == 0)
            return 1;
    return 0;
}

// mig_common.cpp holds its own copies of these two tables for its verb checks, so a new verb has
// to be added in both places.
static const char *const migrate_verbs[] = {"migrate", "migrate-dom", "migrate-domain", NULL};
static const char *const mem_verbs[] = {"add-mem", "add-memory", "set-mem", "set-memory",
                                        "remove-mem", "remove-memory", "rm-mem", "rm-memory", NULL};

int tgr_main(int argc, char **argv)
{
    int status = 0;

    tgr_priv_init();
    setlocale(LC_MESSAGES, "");
    textdomain("SYS_TEST");
    tgr_msgs_init();

    const char *slash = argc > 0 ? strrchr(argv[0], '/') : NULL;
    // prog keeps pointing into argv[0]: "/usr/sbin/tgr" gives "tgr".
    if (argc > 0)
        prog = slash != NULL ? slash + 1 : argv[0];
    if (argc > 0) {
        // From here argv[0] is the verb, the form the drivers and the command senders expect.
        argc--;
        argv++;
    }

    if (tgr_install_signal_handlers() != 0)
        status = 1;

    const char *verb = argc > 0 ? argv[0] : NULL;
    if (verb != NULL && is_one_of(verb, migrate_verbs))
        return tgr_migrate(argc, argv);
    if (verb != NULL && is_one_of(verb, mem_verbs))
        return tgr_mem_dr(argc, argv);
    if (verb != NULL && strcmp(verb, "init-system") == 0)
        return do_init_system(argc, argv);

    int sock = connect_local(TGR_PORT);
    if (sock < 0)
        return 1;
    char *path = NULL;
    // The path must be known before negotiating, because a file selects the XML client class and
    // its absence the command-line class.
    fix_file_opts(argc, argv, &path);

    if (path == NULL) {
        tgr_chan_t *chan = create_connection(sock, CLIENT_CLASS_CLI);
        if (chan == NULL)
            exit(1);
        send_cli_cmd(argc, argv, chan);
        if (get_cli_response(chan) != 0)
            status = 1;
        return status;
    }

    tgr_chan_t *chan = create_connection(sock, CLIENT_CLASS_XML);
    if (chan == NULL)
        exit(1);
    xmlCheckVersion(20623);
    xmlSetGenericErrorFunc(NULL, xmlerr);
    // When the verb takes no XML file nothing was sent, so no reply is awaited.
    if (send_xml_cmd(path, chan, argc, argv) == -1)
        status = 1;
    else if (get_xml_response(chan) != 0)
        status = 1;
    free(path);
    return status;
}
