/*
 * Forks the simulator, execs it with its paths under one directory, and tracks it by pid.
 * sim_start polls until the readiness file appears or the child ends, and calls sim_stop when the
 * wait runs out. Both reap the child through waitpid, and a pid of -1 marks that nothing is left
 * to signal.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "test_files.h"

/* Polls cond every 10 ms until it holds or ms milliseconds have passed. */
template <typename F> static bool wait_for(int ms, F cond)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Tested before the deadline, so cond runs at least once and a change during the last
        // sleep still counts.
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool sim_start(sim_process &sim, const std::string &binary, const std::string &dir,
               const std::string &model, std::string &err)
{
    sim.dir = dir;
    sim.journal = dir + "/journal";
    sim.control = dir + "/control";
    const std::string ready = dir + "/ready", output = dir + "/sim.err";
    // A readiness file left by an earlier run here would end the wait before this child is up.
    unlink(ready.c_str());
    pid_t pid = fork();
    if (pid < 0) {
        err = "fork failed";
        return false;
    }
    if (pid == 0) {
        int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        execl(binary.c_str(), "tgrd_sim", "--model", model.c_str(), "--journal",
              sim.journal.c_str(), "--control", sim.control.c_str(), "--ready", ready.c_str(),
              (char *)nullptr);
        // Reached only when execl fails; _exit skips the exit handlers and stdio buffers inherited
        // from the parent.
        _exit(127);
    }
    sim.pid = pid;
    bool ended = false;
    /* Up to 30 s: a sanitized start on a busy machine takes its time. */
    bool up = wait_for(30000, [&] {
        struct stat st;
        if (stat(ready.c_str(), &st) == 0)
            return true;
        ended = waitpid(pid, nullptr, WNOHANG) == pid;
        return ended;
    });
    if (up && !ended)
        return true;
    if (ended) {
        // The poll has already reaped the child, so its pid may be reused and must not be
        // signalled.
        sim.pid = -1;
        err = "tgrd_sim exited at start: " + read_file(output);
    } else {
        err = "tgrd_sim did not become ready";
        sim_stop(sim);
    }
    return false;
}

void sim_stop(sim_process &sim)
{
    if (sim.pid <= 0)
        return;
    kill(sim.pid, SIGTERM);
    if (!wait_for(3000, [&] { return waitpid(sim.pid, nullptr, WNOHANG) == sim.pid; })) {
        kill(sim.pid, SIGKILL);
        waitpid(sim.pid, nullptr, 0);
    }
    sim.pid = -1;
}
