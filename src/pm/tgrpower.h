// tgrpower: asks the observability server for power-consumption figures and
// prints its answer, once or at an interval.
#ifndef TARN_PM_TGRPOWER_H
#define TARN_PM_TGRPOWER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#define OM_SERVER_SOCKET "/var/opt/KVRNtgr/om_server_socket"
#define OM_TEXT_DOMAIN   "KVRN_OST_TARN"

// Message types on the observability socket.
enum {
    OM_INIT_REQ = 0,
    OM_INIT_ACK = 1,
    OM_INIT_NACK = 2,
    OM_ERROR = 3,
    OM_CLI_REQ = 4,
    OM_CLI_RESP = 5,
};

#define OM_CLIENT_CLASS_CLI 1
#define OM_MAJOR_VERS       1
#define OM_MINOR_VERS       0

// Wire layouts; every integer is big-endian on the wire and the messages are
// written and read field by field, so these only fix the sizes.
struct om_hdr_t {
    uint32_t msg_type;
    uint32_t payload_len;
};
struct om_init_req_t {
    uint32_t client_class;
    uint16_t major_vers;
    uint16_t minor_vers;
};
struct om_init_ack_t {
    uint16_t minor_vers;
};
struct om_init_nack_t {
    uint16_t major_vers;
};
struct om_error_t {
    uint32_t error_code;
};
struct om_op_req_t { // followed by rq_data
    uint32_t rq_len;
    uint32_t rq_id;
};
struct om_op_reply_t { // followed by rp_data
    uint32_t rp_len;
    uint32_t rp_reqid;
};
struct om_cmd_msg_t { // followed by the argument blocks
    int32_t len;
    int32_t argc;
};
struct om_cli_reply_data_t { // followed by the text
    uint32_t length;
    uint32_t condition_code;
    uint32_t text_length;
};
static_assert(sizeof(om_hdr_t) == 8, "om_hdr_t is 8 bytes on the wire");
static_assert(sizeof(om_init_req_t) == 8, "om_init_req_t is 8 bytes on the wire");
static_assert(sizeof(om_init_ack_t) == 2 && sizeof(om_init_nack_t) == 2, "2-byte answers");
static_assert(sizeof(om_error_t) == 4, "om_error_t is 4 bytes on the wire");
static_assert(sizeof(om_op_req_t) == 8 && sizeof(om_op_reply_t) == 8, "operation headers");
static_assert(sizeof(om_cmd_msg_t) == 8, "om_cmd_msg_t is 8 bytes on the wire");
static_assert(sizeof(om_cli_reply_data_t) == 12, "om_cli_reply_data_t is 12 bytes");

// One argument block of a request: an integer block {4, arg_int} when
// arg_str is NULL, else {strlen + 1, arg_str and its NUL}.
struct om_cmd_arg_t {
    int32_t arg_len;
    uint32_t arg_int;
    const char *arg_str;
};

// The connection: its socket and the request id of the next request.
struct om_sock_desc_t {
    int32_t sockfd;
    int32_t seqno;
};

// Bits of om_cmd_opts_t.flags.
enum : uint32_t {
    OM_FLAG_COMPONENT = 0x1,
    OM_FLAG_PROCESSORS = 0x2,
    OM_FLAG_LIST = 0x4,
    OM_FLAG_EXTRAPOLATE = 0x8,
    OM_FLAG_EXTREMES = 0x10,
    OM_FLAG_HELP = 0x20,
    OM_FLAG_HOURS = 0x40,
    OM_FLAG_INSTANT = 0x80,
    OM_FLAG_INTERVAL = 0x100,
    OM_FLAG_MINUTES = 0x200,
    OM_FLAG_MEMORY = 0x400,
    OM_FLAG_PLATFORM = 0x800,
    OM_FLAG_COUNT = 0x1000,
    OM_FLAG_ROLLING = 0x2000,
    OM_FLAG_SUPPRESS = 0x4000,
    OM_FLAG_TIMESTAMPS = 0x8000,
    OM_FLAG_VERSION = 0x10000,
};

#define OM_MAX_HOURS   336
#define OM_MAX_MINUTES 60

// The request record; zero-filled before use. domains holds num_domains
// heap copies once -l was read (free with tgrpwr_free_opts).
struct om_cmd_opts_t {
    char **domains;
    uint32_t flags;
    uint32_t num_domains;
    uint32_t report_count;
    uint32_t interval;
    uint32_t hours;
    uint32_t minutes;
};

enum om_cli_result_t {
    OM_CLI_RESULT_OK = 0,
    OM_CLI_RESULT_FAIL = 1,
    OM_CLI_RESULT_HELP = 2,
    OM_CLI_RESULT_USAGE = 3,
};

// --- options (tgrpower_opts.cpp) ---

// The word list for tgrpwr_discover_opts: argv[0], then every argument; an
// argument holding a comma is split at blanks, commas, CR and LF into its
// non-empty pieces, each counted in opts->num_domains, and a word ending in
// a comma also counts the next word when that holds no comma. Returns a
// NULL-terminated heap array of heap words, its length in *count; free it
// with tgrpwr_free_words.
char **tgrpwr_build_words(int argc, char *const argv[], om_cmd_opts_t *opts, int *count);
void tgrpwr_free_words(char **words, int count);

// Reads the options and operands of the word list (lower-casing its words
// in place) into opts. Prints the parser's and the list messages to
// standard error; the caller prints help or usage by the result.
om_cli_result_t tgrpwr_discover_opts(int argc, char **argv, om_cmd_opts_t *opts);

// 1 when every character before the end or the first CR is a decimal digit
// (the empty word too), else 0.
int tgrpwr_valid_int(const char *word);

// The decimal value of a word that passes tgrpwr_valid_int, saturated at
// UINT32_MAX.
uint32_t tgrpwr_int_value(const char *word);

// Prints the help text to standard output.
void tgrpwr_cli_help(void);

// Frees the domain names of opts and clears them; opts itself stays.
void tgrpwr_free_opts(om_cmd_opts_t *opts);

// --- privileges (tgrpower_priv.cpp) ---

// Reduces the process privileges to the basic ones without process
// creation, observation and session control, keeps the file-search
// override in the permitted set only, passes nothing on. 0, or 1 when the
// sets cannot be built; other failures are printed and passed over.
int tgrpwr_priv_init(void);

// --- the server's socket (tgrpower_sock.cpp) ---

// A stream socket connected to OM_SERVER_SOCKET, with the file-search
// override raised for the connect and then given up for good; -1 after a
// message on failure.
int tgrpwr_connect_local(void);

// Negotiates client class `client_class` on the socket. The new connection
// (free() it; the socket stays the caller's), NULL after a message when a
// read or write fails; exits 1 on a refusal, an error answer or an unknown
// answer.
om_sock_desc_t *tgrpwr_create_connection(int sockfd, uint32_t client_class);

// recv with MSG_WAITALL / send on the connection's socket.
ssize_t tgrpwr_sock_read(om_sock_desc_t *conn, void *buf, size_t len);
ssize_t tgrpwr_sock_write(om_sock_desc_t *conn, const void *buf, size_t len);

// The argument blocks of a request for opts: flags, hours, minutes,
// num_domains, then the domain names (pointing into opts). Returns their
// count; *args is a heap array the caller frees.
int tgrpwr_serialized_cmd_prep(const om_cmd_opts_t *opts, om_cmd_arg_t **args);

// The whole request message (header, operation header, command header and
// blocks) with request id rq_id in a new heap buffer *msg; returns its
// length.
size_t tgrpwr_serialize_cmd(const om_cmd_arg_t *args, int argc, uint32_t rq_id,
                            unsigned char **msg);

// Sends one request for opts (argc argument blocks); exits 1 after a
// message when the send fails.
void tgrpwr_send_cli_cmd(int argc, om_sock_desc_t *conn, const om_cmd_opts_t *opts);

// Reads one reply, checks its type, size and request id and advances the
// connection's request id; exits 1 after a message on any failure. Returns
// the payload (free()) and its length in *len.
unsigned char *tgrpwr_get_response(om_sock_desc_t *conn, uint32_t *len);

// Prints the text of a reply payload to standard output and returns its
// condition code; exits 1 when the payload is too short for its fields.
uint32_t tgrpwr_handle_cli_response(const unsigned char *payload, uint32_t len);

// One reply read and printed; its condition code.
uint32_t tgrpwr_get_cli_response(om_sock_desc_t *conn);

#endif
