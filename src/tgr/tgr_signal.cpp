/*
 * Cancel on signal. A memory reconfiguration or a migration that is
 * interrupted is cancelled at the daemon with the command "cancel-op",
 * kind, domain. The command is built when the operation is recorded, so
 * that the handler itself only connects, writes and reads.
 */
#include "tgr.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The prepared cancel command, or NULL when there is nothing to cancel. */
static unsigned char *cancel_msg = NULL;
static size_t cancel_len = 0;
/* Room for the cancel reply; a longer one is refused. */
static unsigned char reply_buf[64 * 1024];

static const char *cancel_kind(const char *cmd)
{
    static const char *const migrate[] = {"migrate", "migrate-dom", "migrate-domain", NULL};
    static const char *const mem[] = {"add-mem", "add-memory", "set-mem", "set-memory",
                                      "remove-mem", "remove-memory", "rm-mem", "rm-memory", NULL};
    for (int i = 0; migrate[i] != NULL; i++)
        if (strcmp(cmd, migrate[i]) == 0)
            return "migration";
    for (int i = 0; mem[i] != NULL; i++)
        if (strcmp(cmd, mem[i]) == 0)
            return "memdr";
    return NULL;
}

void tgr_set_running_op(const char *cmd, const char *tarn)
{
    tgr_msgs_init();
    /* Block the handler while the request is swapped. */
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, &old);
    cmd_name = cmd;
    tarn_name = tarn;
    free(cancel_msg);
    cancel_msg = NULL;
    cancel_len = 0;
    const char *kind = cmd != NULL ? cancel_kind(cmd) : NULL;
    if (kind != NULL && tarn != NULL) {
        char *words[3] = {(char *)"cancel-op", (char *)kind, (char *)tarn};
        cancel_len = serialize_cmd(3, words, 1, &cancel_msg);
        if (cancel_len == 0) {
            free(cancel_msg);
            cancel_msg = NULL;
        }
    }
    sigprocmask(SIG_SETMASK, &old, NULL);
}

int tgr_install_signal_handlers(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = tgr_sig_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &sa, NULL) != 0) {
        perror("Warning: sigaction SIGINT");
        return 1;
    }
    if (sigaction(SIGTERM, &sa, NULL) != 0) {
        perror("Warning: sigaction SIGTERM");
        return 1;
    }
    return 0;
}

void tgr_sig_handler(int sig)
{
    (void)sig;
    tgr_in_handler = 1;
    /* Nothing to cancel: the command was still interrupted. */
    if (cmd_name == NULL || tarn_name == NULL || cancel_msg == NULL)
        _exit(1);

    int sock = connect_local(TGR_PORT);
    if (sock < 0)
        _exit(TGR_EXIT_NO_DAEMON);
    tgr_chan_t chan;
    tgr_chan_init(&chan, sock);
    if (tgr_negotiate(&chan, CLIENT_CLASS_CLI) != 0)
        _exit(1);
    if (tgr_chan_write(&chan, cancel_msg, cancel_len) != (ssize_t)cancel_len) {
        tgr_ereport(tgr_msg(TM_UNABLE_SEND), errno);
        _exit(1);
    }

    tgr_hdr_t h;
    tgr_read_reply_header(&chan, &h);
    if (h.msg_type != TGR_CLI_RESP || h.payload_len < TGR_OP_REPLY_SIZE || h.payload_len > sizeof(reply_buf)) {
        tgr_report_raw(tgr_msg(TM_INVALID_RESPONSE));
        _exit(1);
    }
    ssize_t n = tgr_chan_read(&chan, reply_buf, h.payload_len);
    if (n != (ssize_t)h.payload_len) {
        tgr_ereport(tgr_msg(TM_RECV_MSG_FAILED), n < 0 ? errno : ECONNRESET);
        _exit(1);
    }
    handle_cli_response(&chan, reply_buf, h.payload_len);
    /* Cancelled or not, the operation did not complete. */
    _exit(1);
}
