#ifndef TGRD_SIM_H
#define TGRD_SIM_H
/*
 * The manager-daemon simulator's units: fault switches, journal, request
 * decoding, command answers, listener and control interface.
 */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tgrd {

/* Fault switches; all off by default. One snapshot is taken per connection
 * when it is accepted. */
struct faults {
    bool nack = false;             /* answer every negotiation with NACK */
    bool error = false;            /* answer every negotiation with ERROR */
    bool close_before_ack = false; /* read the negotiation, then close */
    bool short_ack = false;        /* ACK header and one body byte, then close */
    bool no_ack = false;           /* read the negotiation, never answer */
    int init_type = -1;            /* >= 0: answer negotiation with this type */
    int reply_type = -1;           /* >= 0: reply header carries this type */
    bool payload_short = false;    /* reply payload_len 4 */
    bool rp_len_large = false;     /* reply rp_len one above the text */
    bool non_xml = false;          /* reply text is not XML */
    std::string fail_action;       /* replies to this action report "failure" */
    std::string fail_user;         /* replies to this user report "failure" */
    int delay_ms = 0;              /* wait this long before each reply */
    std::string delay_action;      /* replies to this action wait delay_action_ms */
    int delay_action_ms = 0;
    bool no_reply = false;         /* read the request, never answer */
    uint64_t huge_length = 0;      /* > 0: reply payload_len this value */
    bool refuse = false;           /* stop listening: connects are refused */
};

/* Applies one switch "name" or "name=value" to f; false with err set for
 * an unknown name or a bad value. */
bool faults_apply(faults &f, const std::string &spec, std::string &err);
/* The active switches as "name[=value],..." or "-". */
std::string faults_describe(const faults &f);

/* Process-wide switches, guarded inside. */
faults faults_snapshot();
bool faults_set(const std::string &spec, std::string &err);
void faults_clear();

/* Journal: one line per connection appended to the file named on the
 * command line; every line is written with one write and flushed. */
struct journal_entry {
    int conn = 0;
    std::string cls = "-", version = "-", type = "-", reqid = "-";
    std::string user = "-", action = "-", domain = "-", args = "-";
    int requests = 0;
    std::vector<std::string> broke;  /* layout violations found */
    std::string answer = "-";        /* what the simulator answered */
};
bool journal_open(const std::string &path, std::string &err);
void journal_write(const journal_entry &e);
/* Percent-encodes blanks, '%', ',', '=' and non-printable bytes so that a
 * value never splits a journal line. */
std::string journal_escape(const std::string &s);

/* What the simulator reads from a request document. */
struct request_fields {
    bool parsed = false;
    std::string root, root_version, user, action, domain;
    bool has_user = false, has_domain = false;
};
request_fields request_decode(const std::string &text);

/* Sets the root response/status of a reply document to "failure"; the
 * text unchanged when it does not parse or has no such status. */
std::string reply_force_failure(const std::string &text);
/* A reply document reporting failure with the given message. */
std::string reply_failure_doc(const std::string &msg);

/* What the simulator reads back from one of the model's reply documents:
 * the root status and message, and each domain's name and "state". */
struct reply_fields {
    bool parsed = false;
    std::string status, resp_msg;
    std::vector<std::pair<std::string, std::string>> domains; /* name, state */
};
reply_fields reply_decode(const std::string &text);

/* Answer to one argument-vector command. */
struct cli_answer {
    uint32_t condition = 0;
    std::string text;
};
cli_answer cli_answer_for(const std::vector<std::string> &words);

/* Listener on 127.0.0.1:5311; a thread per connection. */
bool server_start(std::string &err);
/* Stops or resumes listening, as the "refuse" switch asks; returns once the
 * listener is in the requested state. */
bool server_set_refuse(bool refuse, std::string &err);
/* Waits until every accepted connection has ended and written its journal
 * line; false when some are still open after timeout_ms. */
bool server_wait_idle(int timeout_ms);

/* Control socket: line commands "ping", "reload [PATH]", "fault SPEC",
 * "clear", "faults", "idle"; each answered "ok" or "error: TEXT". */
bool control_start(const std::string &path, std::string &err);
std::string control_execute(const std::string &line);
/* Sends one command to a running simulator and prints its answer; the exit
 * status for the program (0 after "ok"). */
int control_client(const std::string &path, const std::string &line);

/* The model file given on the command line, for reloads. */
void model_path_set(const std::string &path);
bool model_reload(const std::string &path, std::string &err);

} // namespace tgrd

#endif
