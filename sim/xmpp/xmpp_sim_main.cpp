// tgrd_xmpp_sim: options, TLS context, listener and accept loop.
#include "xmpp_sim.h"
#include "xmpp_model.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

static const char usage[] =
    "usage: tgrd_xmpp_sim --cert FILE --key FILE (--reply FILE | --model FILE [--reply FILE])\n"
    "                     [--reply-for ACTION=FILE]... [--journal FILE] [--ready FILE]\n"
    "                     [--sasl success|failure] [--listen ADDR] [--port N]\n"
    "                     [--fault NAME]...\n"
    "faults: no-starttls split-reply close-before-reply hold-reply\n";

// Prints the reason and returns 2, the exit status that main also uses for bad usage, so callers
// can write "return die(...)".
static int die(const std::string &msg)
{
    fprintf(stderr, "tgrd_xmpp_sim: %s\n", msg.c_str());
    return 2;
}

// False for an unknown name, which main turns into the usage text. Each call sets one flag, so
// repeated --fault options add up.
static bool set_fault(sim_options &o, const std::string &f)
{
    if (f == "no-starttls")
        o.no_starttls = true;
    else if (f == "split-reply")
        o.split_reply = true;
    else if (f == "close-before-reply")
        o.close_before_reply = true;
    else if (f == "hold-reply")
        o.hold_reply = true;
    else
        return false;
    return true;
}

// Reads the options, then loads all files, then sets up TLS and the listener. A bad option or
// input file therefore ends the program before a client can connect.
int main(int argc, char **argv)
{
    sim_options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Each option takes a value, so a last word without one is a usage error, whatever it is.
        if (i + 1 >= argc) {
            fputs(usage, stderr);
            return 2;
        }
        std::string v = argv[++i];
        // A condition that also tests the value falls through to the usage text when that test
        // fails, as with an unknown --sasl word. --reply-for splits at the first '=':
        // "list=a=b.xml" means action "list" and file "a=b.xml", and an empty action is refused.
        if (a == "--cert")
            o.cert = v;
        else if (a == "--key")
            o.key = v;
        else if (a == "--reply")
            o.reply_file = v;
        else if (a == "--model")
            o.model = v;
        else if (a == "--reply-for" && v.find('=') != std::string::npos && v.find('=') > 0)
            o.reply_for_files.emplace_back(v.substr(0, v.find('=')), v.substr(v.find('=') + 1));
        else if (a == "--journal")
            o.journal = v;
        else if (a == "--ready")
            o.ready = v;
        else if (a == "--listen")
            o.listen = v;
        else if (a == "--port")
            o.port = atoi(v.c_str());
        else if (a == "--sasl" && (v == "success" || v == "failure"))
            o.sasl = v;
        else if (a == "--fault" && set_fault(o, v))
            continue;
        else {
            fputs(usage, stderr);
            return 2;
        }
    }
    if (o.cert.empty() || o.key.empty() || (o.reply_file.empty() && o.model.empty())) {
        fputs(usage, stderr);
        return 2;
    }
    // Read once here and sent from memory, so later changes to the file have no effect. It stays
    // empty when only a model is given.
    std::string reply;
    if (!o.reply_file.empty()) {
        std::ifstream rf(o.reply_file, std::ios::binary);
        if (!rf)
            return die("cannot read reply file '" + o.reply_file + "'");
        std::stringstream ss;
        ss << rf.rdbuf();
        reply = ss.str();
    }
    std::string model_err;
    if (!o.model.empty() && !xmpp_model_load(o.model, model_err))
        return die(model_err);
    // When an action is given twice, the later file replaces the earlier one.
    for (const auto &af : o.reply_for_files) {
        std::ifstream f(af.second, std::ios::binary);
        if (!f)
            return die("cannot read reply file '" + af.second + "'");
        std::stringstream fs;
        fs << f.rdbuf();
        o.replies_for[af.first] = fs.str();
    }
    if (!o.journal.empty() && !journal_open(o.journal))
        return die("cannot open journal '" + o.journal + "'");

    // A client may leave while a reply is being written. Without this the signal would end the
    // whole simulator; ignored, the write just fails.
    signal(SIGPIPE, SIG_IGN);
    // One context holds the certificate and key for the life of the process; each connection makes
    // its own SSL object from it.
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, o.cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, o.key.c_str(), SSL_FILETYPE_PEM) != 1)
        return die("cannot load certificate '" + o.cert + "' or key '" + o.key + "'");

    int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a restarted simulator bind the port while connections of the previous run are still in
    // TIME_WAIT.
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)o.port);
    if (inet_pton(AF_INET, o.listen.c_str(), &sa.sin_addr) != 1)
        return die("bad listen address '" + o.listen + "'");
    // The result of socket() is checked here too, together with bind and listen. Up to about 16
    // clients can queue while another one is being served.
    if (ls < 0 || bind(ls, (struct sockaddr *)&sa, sizeof(sa)) != 0 || listen(ls, 16) != 0)
        return die("cannot listen on " + o.listen + ":" + std::to_string(o.port) + ": " +
                   strerror(errno));
    // Created only once the socket listens, so a test that waits for this file can connect at
    // once. It is left empty; its existence is the signal.
    if (!o.ready.empty()) {
        int fd = open(o.ready.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return die("cannot create ready file '" + o.ready + "'");
        close(fd);
    }
    // The next accept waits until serve_connection returns, which also closes fd. An interrupted
    // accept is retried; another error ends the program.
    for (;;) {
        int fd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return die(std::string("accept: ") + strerror(errno));
        }
        serve_connection(o, ctx, fd, reply);
    }
}
