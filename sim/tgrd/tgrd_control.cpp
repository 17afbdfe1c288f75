/*
 * Control interface: a Unix stream socket taking one line command per
 * connection, so tests can change the model and the fault switches while
 * the simulator runs.
 */
#include "model.h"
#include "tgrd_sim.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tgrd {

// Takes one text command per connection on a Unix socket, runs it against the model, the fault
// switches or the server, and sends back one line that starts with "ok" or "error:". A single
// detached thread accepts and serves, so commands run one after another and a waiting "idle" holds
// up the next. The client half sends a command and turns the answer into an exit status. The model
// file name outlives a command and is shared with the main thread's reloads, hence its lock.
static std::mutex model_lock;
static std::string model_file;

void model_path_set(const std::string &path)
{
    std::lock_guard<std::mutex> g(model_lock);
    model_file = path;
}

// An empty path means the remembered file name. The name is stored only after the load succeeds,
// so a failed reload keeps the earlier one. The lock is dropped before model_path_set, which takes
// the same non-recursive mutex.
bool model_reload(const std::string &path, std::string &err)
{
    std::string p = path;
    {
        std::lock_guard<std::mutex> g(model_lock);
        if (p.empty())
            p = model_file;
    }
    if (p.empty()) {
        err = "no model file";
        return false;
    }
    if (!sim_model_load(p, err))
        return false;
    model_path_set(p);
    return true;
}

std::string control_execute(const std::string &line)
{
    std::string cmd = line.substr(0, line.find(' '));
    // "fault delay=50" splits into "fault" and "delay=50"; a line without a space leaves arg
    // empty.
    std::string arg = line.size() > cmd.size() ? line.substr(cmd.size() + 1) : std::string();
    std::string err;
    if (cmd == "ping")
        return "ok";
    if (cmd == "reload")
        return model_reload(arg, err) ? "ok" : "error: " + err;
    if (cmd == "fault")
        return faults_set(arg, err) ? "ok" : "error: " + err;
    if (cmd == "clear") {
        faults_clear();
        return "ok";
    }
    if (cmd == "idle")
        return server_wait_idle(10000) ? "ok" : "error: connections still open";
    if (cmd == "faults")
        return "ok " + faults_describe(faults_snapshot());
    return "error: unknown command '" + cmd + "'";
}

static bool fill_addr(const std::string &path, sockaddr_un &a, std::string &err)
{
    memset(&a, 0, sizeof(a));
    a.sun_family = AF_UNIX;
    // The path needs room for its terminating NUL, so a length equal to the size of sun_path is
    // refused too.
    if (path.empty() || path.size() >= sizeof(a.sun_path)) {
        err = "control socket path '" + path + "' is empty or too long";
        return false;
    }
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return true;
}

static void control_serve(int c)
{
    std::string line;
    char ch;
    // Ends at the newline, at 4096 characters, or when the peer closes or recv fails; what has
    // arrived by then is run.
    while (line.size() < 4096 && recv(c, &ch, 1, 0) == 1 && ch != '\n')
        line += ch;
    std::string answer = control_execute(line) + "\n";
    send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(c);
}

bool control_start(const std::string &path, std::string &err)
{
    sockaddr_un a;
    if (!fill_addr(path, a, err))
        return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = std::string("socket: ") + strerror(errno);
        return false;
    }
    // A socket file left by an earlier run would make bind fail with EADDRINUSE.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) < 0 || listen(fd, 16) < 0) {
        err = "cannot listen on '" + path + "': " + strerror(errno);
        close(fd);
        return false;
    }
    std::thread([fd] {
        for (;;) {
            int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
                control_serve(c);
        }
    }).detach();
    return true;
}

int control_client(const std::string &path, const std::string &line)
{
    sockaddr_un a;
    std::string err;
    if (!fill_addr(path, a, err)) {
        fprintf(stderr, "tgrd_sim: %s\n", err.c_str());
        return 1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) < 0) {
        fprintf(stderr, "tgrd_sim: cannot reach '%s': %s\n", path.c_str(), strerror(errno));
        if (fd >= 0)
            close(fd);
        return 1;
    }
    std::string out = line + "\n";
    send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[512];
    ssize_t n;
    // The server closes after its one answer, which ends this loop.
    while ((n = recv(fd, buf, sizeof(buf), 0)) > 0)
        answer.append(buf, size_t(n));
    close(fd);
    fputs(answer.c_str(), stdout);
    return answer.compare(0, 2, "ok") == 0 ? 0 : 1;
}

} // namespace tgrd
