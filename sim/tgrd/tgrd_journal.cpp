/* The journal that tests read: one line per connection. */
#include "tgrd_sim.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace tgrd {

// Builds one line of key=value fields per finished connection and appends it to the journal file.
// Connection threads share the descriptor, and the lock is held over the whole write so that their
// lines do not mix. Until journal_open succeeds the descriptor is -1 and journal_write drops its
// lines.
static std::mutex journal_lock;
static int journal_fd = -1;

bool journal_open(const std::string &path, std::string &err)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        err = "cannot open journal '" + path + "': " + strerror(errno);
        return false;
    }
    std::lock_guard<std::mutex> g(journal_lock);
    journal_fd = fd;
    return true;
}

// Percent-encodes whatever would break the splitting of a line into fields or of a list into
// items: "a b,c" becomes "a%20b%2Cc". An empty string becomes two quote marks, so the field is
// never blank.
std::string journal_escape(const std::string &s)
{
    if (s.empty())
        return "\"\"";
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (c <= ' ' || c >= 0x7f || c == '%' || c == ',' || c == '=') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

void journal_write(const journal_entry &e)
{
    std::string broke;
    for (const std::string &b : e.broke)
        broke += (broke.empty() ? "" : ",") + b;
    std::string line = "conn=" + std::to_string(e.conn) + " class=" + e.cls + " version=" + e.version +
                       " type=" + e.type + " reqid=" + e.reqid + " user=" + e.user + " action=" + e.action +
                       " domain=" + e.domain + " args=" + e.args + " requests=" + std::to_string(e.requests) +
                       " answer=" + e.answer + " broke=" + (broke.empty() ? "-" : broke) + "\n";
    std::lock_guard<std::mutex> g(journal_lock);
    if (journal_fd < 0)
        return;
    const char *p = line.data();
    size_t left = line.size();
    // write may take only part of the line; the next turn continues with the rest.
    while (left > 0) {
        ssize_t n = write(journal_fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= size_t(n);
    }
}

} // namespace tgrd
