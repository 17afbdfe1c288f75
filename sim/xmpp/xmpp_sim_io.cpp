// Journal and connection I/O of the XMPP simulator.
#include "xmpp_sim.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

// Shared by the whole process; while it is -1, journal() drops its lines, so running without a
// journal needs no checks at the callers.
static int journal_fd = -1;

// Opens for appending: lines already in the file stay, and new ones follow them.
bool journal_open(const std::string &path)
{
    journal_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return journal_fd >= 0;
}

void journal(const std::string &tag, const std::string &text)
{
    std::string line = tag + " ";
    for (unsigned char ch : text) {
        // '%' is escaped as well, so an escape can be told from literal text: "a%" and a line feed
        // become "a%25%0A".
        if (ch < 0x20 || ch > 0x7e || ch == '%') {
            char esc[4];
            snprintf(esc, sizeof(esc), "%%%02X", ch);
            line += esc;
        } else {
            line += (char)ch;
        }
    }
    line += "\n";
    if (journal_fd < 0)
        return;
    // One write per line, so a reader never sees half a line.
    ssize_t n = write(journal_fd, line.data(), line.size());
    (void)n;
}

// out is changed only when bytes arrived; on 0 or -1 it keeps its old content.
int conn_read(sim_conn &c, std::string &out)
{
    char buf[4096];
    int n;
    if (c.ssl != nullptr) {
        n = SSL_read(c.ssl, buf, sizeof(buf));
        if (n <= 0) {
            int e = SSL_get_error(c.ssl, n);
            // Only the peer's TLS close notice counts as a regular end. Other failures, an expired
            // read limit among them, give -1.
            return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
        }
    } else {
        n = (int)read(c.fd, buf, sizeof(buf));
    }
    if (n > 0)
        out.assign(buf, (size_t)n);
    return n;
}

bool conn_write(sim_conn &c, const std::string &text)
{
    // Journalled before the write, so the line is there even when the write fails.
    journal("send", text);
    if (c.ssl != nullptr)
        return SSL_write(c.ssl, text.data(), (int)text.size()) == (int)text.size();
    // A plain socket may take only part of the text, so the rest is written until nothing is left.
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(c.fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}
