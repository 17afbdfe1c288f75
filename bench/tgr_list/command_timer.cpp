/*
 * bench_tgr_list_timer RUNS TIME_WAIT_SOCKETS COMMAND [ARG]...: the wall
 * time of COMMAND (started, run and reaped), RUNS times with no other
 * sockets, then RUNS times after leaving TIME_WAIT_SOCKETS loopback
 * connections in TIME_WAIT. Prints "sockets median_ms max_ms" for each.
 * COMMAND's standard output is discarded and every run must exit 0.
 * run.py beside it starts the daemon stand-in and runs this for
 * `tgr list`; like it, run this in a network namespace of its own.
 */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "median_max.h"
#include "time_wait.h"

extern char **environ;

namespace {

double run_once(char **argv)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    int err = posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (err != 0) {
        fprintf(stderr, "cannot start %s: error %d\n", argv[0], err);
        exit(1);
    }
    int status;
    if (waitpid(pid, &status, 0) != pid) {
        perror("waitpid");
        exit(1);
    }
    auto t1 = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s ended with status 0x%x\n", argv[0], status);
        exit(1);
    }
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

void measure(int runs, int sockets, char **argv)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; i++)
        ms.push_back(run_once(argv));
    print_median_max(sockets, ms);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4 || atoi(argv[1]) < 1 || atoi(argv[2]) < 0) {
        fprintf(stderr, "usage: %s RUNS TIME_WAIT_SOCKETS COMMAND [ARG]...\n", argv[0]);
        return 2;
    }
    int runs = atoi(argv[1]);
    int sockets = atoi(argv[2]);
    sockaddr_in addr;
    int lfd = loopback_listener(addr);
    measure(runs, 0, argv + 3);
    leave_time_wait(lfd, addr, sockets);
    measure(runs, sockets, argv + 3);
    return 0;
}
