#ifndef TARN_TGR_H
#define TARN_TGR_H
/*
 * The manager's command-line client: entry, verb dispatch, the manager
 * channel on port 5311 (negotiation, argument-vector commands, XML requests
 * read from a file), evaluation of XML replies, and the cancel-on-signal
 * path.
 *
 * The client is single-threaded. Everything a signal handler may reach
 * (connect_local, the negotiation, the cancel request) uses system calls
 * and buffers prepared beforehand only; failures there end the process
 * with _exit instead of exit.
 */
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "tgr_proto.h"

/* The XMPP service's local port. */
#define TGR_XMPP_PORT 6482

/* Largest reply payload the client accepts from the daemon. */
#define TGR_CLI_MAX_PAYLOAD TGR_MAX_PAYLOAD

/* Status of a signal handler that could not reach the daemon. */
#define TGR_EXIT_NO_DAEMON 134

typedef struct tgr_chan tgr_chan_t;

/* The client's manager channel: one per connection, never shared. */
struct tgr_chan {
    /* One recv with MSG_WAITALL: the whole length, or less when the peer
     * closed, or -1. */
    ssize_t (*chan_read)(tgr_chan_t *chan, void *buf, size_t len);
    /* One send, no flags besides MSG_NOSIGNAL. */
    ssize_t (*chan_write)(tgr_chan_t *chan, const void *buf, size_t len);
    int sockfd;
    uint32_t seqno; /* request id of the next command, from 1 */
};

/* One command argument in memory; the client makes only TGR_ARG_STRING. */
typedef struct {
    uint32_t arg_type;
    uint32_t arg_len;   /* strlen + 1 */
    char *arg_data;     /* heap copy of the word */
} tgr_cmd_arg_t;

/* Process state (unit tgr). prog names the program in messages; cmd_name
 * and tarn_name are the verb and domain of a running memory
 * reconfiguration, migration or init-system, NULL otherwise. */
extern const char *prog;
extern const char *cmd_name;
extern const char *tarn_name;

/* Records the running operation for the signal handler (cmd_name and
 * tarn_name; either may be NULL) and, when it can be cancelled, prepares
 * the cancel request so that the handler needs no allocation. The strings
 * must live until the process ends. Main flow only. */
void tgr_set_running_op(const char *cmd, const char *tarn);

/* Installs tgr_sig_handler for SIGINT, then SIGTERM (empty mask,
 * SA_RESTART). 0, or 1 after "Warning: sigaction SIG..." and the system
 * error on standard error. */
int tgr_install_signal_handlers(void);

/* The SIGINT and SIGTERM handler; never returns. Nothing to cancel: status
 * 1 (the command was interrupted). Otherwise sends "cancel-op", the kind
 * ("migration" or "memdr") and the domain as one command: 134 when the
 * daemon cannot be reached, else 1 once the reply is printed. */
void tgr_sig_handler(int sig);

/* Verb dispatch and everything after it; the exit status. argv[0] is the
 * invocation name. */
int tgr_main(int argc, char **argv);

/* TCP to 127.0.0.1:port. On port 5311 the peer must run as root; when
 * connecting fails and the effective user id is not 0 the port numbered by
 * the effective user id is tried, whose peer must run as that user.
 * The socket, or -1 after "Failed to connect to tarn manager" (or "Failed
 * to create socket") and the system error on standard error. */
int connect_local(int port);

/* A new channel over sock with seqno 1; the caller frees it with free(). */
tgr_chan_t *open_local_connection(int sock);
/* Fills a caller-provided channel as open_local_connection does. */
void tgr_chan_init(tgr_chan_t *chan, int sock);

/* Every read and write of the client goes through the channel's
 * operations: the count chan_read / chan_write returned. */
ssize_t tgr_chan_read(tgr_chan_t *chan, void *buf, size_t len);
ssize_t tgr_chan_write(tgr_chan_t *chan, const void *buf, size_t len);

/* Negotiates the client class over chan: 0 after TGR_INIT_ACK; -1 after an
 * I/O failure (message printed). A refusal or an unknown answer ends the
 * process with status 1. */
int tgr_negotiate(tgr_chan_t *chan, uint32_t client_class);

/* A negotiated new channel over sock, or NULL after an I/O failure; a
 * refusal by the daemon ends the process. */
tgr_chan_t *create_connection(int sock, uint32_t client_class);

/* Builds one TGR_CLI_REQ of words[0..argc-1] into a new buffer (*msg, the
 * caller frees it) and returns its size, or 0 when the words cannot fit
 * the 32-bit lengths. */
size_t serialize_cmd(int argc, char *const *argv, uint32_t seqno, unsigned char **msg);

/* Writes one TGR_CLI_REQ of argv[0..argc-1]; a failed write prints "Unable
 * to send message" and ends the process with status 1. */
void send_cli_cmd(int argc, char *const *argv, tgr_chan_t *chan);

/* Reads one reply: *type, and for TGR_CLI_RESP and TGR_XML_RESP the payload
 * (*payload, heap, caller frees; NULL when *len is 0) and its length. A
 * failed read or a payload above TGR_CLI_MAX_PAYLOAD ends the process with
 * status 1 after its message. */
void get_response(tgr_chan_t *chan, uint32_t *type, unsigned char **payload, uint32_t *len);

/* Step 1 of every reply: the header, or the end of the process after the
 * receive failure's report. Allocates nothing: the signal handler uses it
 * too. */
void tgr_read_reply_header(tgr_chan_t *chan, tgr_hdr_t *h);

/* Checks one command reply payload against chan's seqno, advances it,
 * prints the reply's text and returns the condition code. A malformed
 * payload ends the process with status 1 ("Invalid response" or "Invalid
 * response id"). The payload stays the caller's. */
uint32_t handle_cli_response(tgr_chan_t *chan, const unsigned char *payload, uint32_t len);

/* Reads the command reply and returns its condition code after
 * handle_cli_response printed its text. */
uint32_t get_cli_response(tgr_chan_t *chan);

/* The input file of the option -i/--input among words[1..], made absolute,
 * in *path (heap, caller frees) or NULL when none. */
void fix_file_opts(int argc, char *const *argv, char **path);

/* 1 when a word after the verb (argv[1..]) equals flag, else 0. */
int cmd_flag_in_argv(int argc, char *const *argv, const char *flag);

/* Sends the XML file at path as the action mapped from the verb argv[0]:
 * 0, or -1 when the verb takes no XML file (message printed). An
 * unreadable file or a failed write ends the process with status 1. */
int send_xml_cmd(const char *path, tgr_chan_t *chan, int argc, char *const *argv);

/* Reads the XML reply and evaluates it: 0 success, 1 failure. */
int get_xml_response(tgr_chan_t *chan);

/* Evaluates a reply document text and prints its messages: 0 when it
 * reports no failure, 1 otherwise. An unparsable text ends the process
 * with status 1. */
int handle_xml_resp(const char *text, size_t len);

/* An XML-library error handler that prints nothing. */
void xmlerr(void *ctx, const char *msg, ...);

/* The drivers of the verbs served over the XMPP service; each returns the
 * exit status. Without an XMPP transport they fail with a message. */
int tgr_migrate(int argc, char **argv);
int tgr_mem_dr(int argc, char **argv);
int do_init_system(int argc, char **argv);

/* Output helpers shared by the client's units; in a signal handler they
 * write straight to the descriptor. tgr_report prints "%s\n", and
 * tgr_ereport "%s: %s\n" with the text of err, on standard error;
 * tgr_out writes n bytes to standard output. */
void tgr_report(const char *msg);
/* msg as it is (the catalogue texts that carry their own line end). */
void tgr_report_raw(const char *msg);
void tgr_ereport(const char *msg, int err);
void tgr_ereport_text(const char *msg, const char *detail);
void tgr_out(const void *buf, size_t n);
/* exit in the main flow, _exit inside the signal handler. */
void tgr_exit(int status) __attribute__((noreturn));
/* 1 while the signal handler runs. */
extern volatile int tgr_in_handler;

/* The client's messages, looked up once in the text domain "SYS_TEST". */
typedef enum {
    TM_CREATE_SOCKET,
    TM_CONNECT,
    TM_SEND_VERSION,
    TM_RECV_VERSION,
    TM_RECV_ACK,
    TM_RECV_NACK,
    TM_RECV_ERROR,
    TM_VERSION_MISMATCH,
    TM_PROTOCOL_ERROR,
    TM_UNKNOWN_TYPE,
    TM_UNABLE_SEND,
    TM_RECV_FAILED,
    TM_NOT_RESPONDING,
    TM_INVALID_RESPONSE,
    TM_RECV_MSG_FAILED,
    TM_INVALID_RESPONSE_ID,
    TM_UNEXPECTED_TYPE,
    TM_INVALID_XML_INPUT,
    TM_INVALID_XML_RESPONSE,
    TM_COUNT
} tgr_msg_id_t;

/* Looks every message up (main flow; also done by tgr_set_running_op). */
void tgr_msgs_init(void);
/* The message's text in the current catalogue. */
const char *tgr_msg(tgr_msg_id_t id);

#endif
