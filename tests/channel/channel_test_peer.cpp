/*
 * Gives the channel tests their view of the simulator and of the process itself. Commands go over
 * a Unix control socket, and journal reads first use that socket to wait for open connections to
 * end. Log messages arrive through a Net-SNMP callback into one mutex-guarded list, which is
 * captured only after log_capture_start and is emptied by log_reset before a case.
 */
#include "channel_test_peer.h"
#include "mib_tgr_xml_v3_parse.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

// Uses one connection per command and reads until the simulator closes it. Trailing newlines are
// dropped so that callers can compare the answer with plain "ok".
std::string sim_control(const sim_process &sim, const std::string &line)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof(a.sun_path), "%s", sim.control.c_str());
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) < 0) {
        if (fd >= 0)
            close(fd);
        return "error: control socket unreachable";
    }
    std::string out = line + "\n";
    // MSG_NOSIGNAL keeps a simulator that has gone away from killing the test program with
    // SIGPIPE.
    send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[256];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof(buf), 0)) > 0)
        answer.append(buf, size_t(n));
    close(fd);
    while (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
    return answer;
}

std::vector<journal_line> journal_read(const sim_process &sim)
{
    std::vector<journal_line> lines;
    /* A connection's line lands when the simulator sees it end, a moment
     * after the client is done: read only once none is left open. */
    sim_control(sim, "idle");
    std::ifstream in(sim.journal);
    for (std::string line; std::getline(in, line);) {
        journal_line fields;
        std::istringstream words(line);
        for (std::string w; words >> w;) {
            // Splits at the first '=' only, so a value may contain one: "answer=reply=7" is stored
            // as "reply=7" under "answer".
            size_t eq = w.find('=');
            if (eq != std::string::npos)
                fields[w.substr(0, eq)] = w.substr(eq + 1);
        }
        lines.push_back(fields);
    }
    return lines;
}

// Returns the last read even if no new line came after 3000 tries, so callers must check the size
// themselves.
std::vector<journal_line> journal_wait_beyond(const sim_process &sim, size_t count)
{
    std::vector<journal_line> lines;
    for (int i = 0; i < 3000; i++) {
        lines = journal_read(sim);
        if (lines.size() > count)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
}

static std::mutex log_lock;
static std::vector<log_entry> logged;

static int log_callback(int, int, void *serverarg, void *)
{
    const snmp_log_message *m = static_cast<const snmp_log_message *>(serverarg);
    std::lock_guard<std::mutex> g(log_lock);
    logged.push_back({m->priority, m->msg ? m->msg : ""});
    return 0;
}

void log_capture_start()
{
    // Turns off the existing log handlers first; done after snmp_enable_calllog, it would silence
    // the capture as well.
    snmp_disable_log();
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, log_callback, nullptr);
    snmp_enable_calllog();
    /* Traces on: every trace path runs under the sanitizers. */
    debug_register_tokens("tarnMIB,trace");
    snmp_set_do_debugging(1);
}

void log_reset()
{
    std::lock_guard<std::mutex> g(log_lock);
    logged.clear();
}

// Hands out a copy, so callers can walk it without holding the lock while logging goes on.
std::vector<log_entry> log_entries()
{
    std::lock_guard<std::mutex> g(log_lock);
    return logged;
}

std::vector<std::string> log_errors()
{
    std::vector<std::string> out;
    for (const log_entry &e : log_entries())
        if (e.priority == LOG_ERR)
            out.push_back(e.text);
    return out;
}

// Meant for comparing before and after; returns -1 if /proc cannot be read.
int open_fd_count()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            n++;
    closedir(d);
    return n - 1; /* the directory stream's own descriptor */
}

xml_doc_ptr request_doc(const char *user, const char *action, const char *domain)
{
    // The callee takes domain before action, unlike this function; all three are strings, so the
    // compiler would not notice a swap.
    return xml_doc_ptr(create_xml_v3_file(user, domain, action));
}
