#ifndef XMPP_SIM_H
#define XMPP_SIM_H
/*
 * tgrd_xmpp_sim: the manager daemon's XMPP service on 127.0.0.1:6482 for
 * tests. Serves one connection after the other: stream header and
 * features, STARTTLS, TLS, SASL PLAIN with a scripted answer (remote mode),
 * one TGR_interface request read until its document ends, a scripted
 * reply, and the end of the stream. Everything it reads and writes goes to
 * a journal, one line per event.
 */
#include <openssl/ssl.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

struct sim_options {
    std::string cert;       // certificate chain the service presents
    std::string key;        // its private key
    std::string journal;
    std::string ready;
    std::string reply_file; // reply document sent for every request
    // Model file (--model): requests are answered from the system model,
    // each decoded command is journalled; reply_file is then optional and
    // answers only the actions the model does not know.
    std::string model;
    // Replies for single actions (--reply-for ACTION=FILE), read at start:
    // a request whose action is here gets that document instead.
    std::vector<std::pair<std::string, std::string>> reply_for_files;
    std::map<std::string, std::string> replies_for;
    std::string sasl;       // "", "success" or "failure"
    bool no_starttls = false;
    bool split_reply = false;
    bool close_before_reply = false;
    bool hold_reply = false;
    std::string listen = "127.0.0.1";
    int port = 6482;
};

// Journal: "<tag> <text>" per line; bytes outside printable ASCII, '%'
// and line ends as %XX.
bool journal_open(const std::string &path);
void journal(const std::string &tag, const std::string &text);

// One client connection: plain until STARTTLS, then TLS.
struct sim_conn {
    int fd = -1;
    SSL *ssl = nullptr;
};

// Reads one chunk (at most 4096 bytes): its length, 0 at end, -1 on error
// or after the read time limit.
int conn_read(sim_conn &c, std::string &out);
// Writes the whole text in one write (one TLS record once TLS runs) and
// journals it as "send".
bool conn_write(sim_conn &c, const std::string &text);

// Serves one accepted connection to its end.
void serve_connection(const sim_options &opt, SSL_CTX *ctx, int fd, const std::string &reply);

#endif
