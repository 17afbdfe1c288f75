/*
 * tgrd_sim: stand-in for the manager daemon on 127.0.0.1:5311.
 *
 *   tgrd_sim [--model FILE] [--journal FILE] [--control PATH] [--ready FILE]
 *            [--fault SPEC]...
 *   tgrd_sim --ctl PATH COMMAND [ARG]...
 *
 * The first form serves until SIGTERM or SIGINT; SIGHUP reloads the model.
 * --ready names a file created once the listener and the control socket
 * are up. The second form sends one control command to a running
 * simulator ("ping", "reload [FILE]", "fault SPEC", "clear", "faults", "idle").
 */
#include "model.h"
#include "tgrd_sim.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

static void usage()
{
    fprintf(stderr,
            "usage: tgrd_sim [--model FILE] [--journal FILE] [--control PATH] [--ready FILE] [--fault SPEC]...\n"
            "       tgrd_sim --ctl PATH COMMAND [ARG]...\n");
    exit(2);
}

int main(int argc, char **argv)
{
    std::string model, journal, control, ready;
    std::vector<std::string> fault_specs;

    if (argc >= 3 && std::string(argv[1]) == "--ctl") {
        std::string line;
        for (int i = 3; i < argc; i++)
            line += (i > 3 ? " " : "") + std::string(argv[i]);
        return tgrd::control_client(argv[2], line);
    }
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (i + 1 >= argc)
            usage();
        std::string v = argv[++i];
        if (a == "--model")
            model = v;
        else if (a == "--journal")
            journal = v;
        else if (a == "--control")
            control = v;
        else if (a == "--ready")
            ready = v;
        else if (a == "--fault")
            fault_specs.push_back(v);
        else
            usage();
    }

    /* Signals are taken by sigwait below, never by the serving threads. */
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGHUP);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGINT);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::string err;
    if (!model.empty() && !tgrd::model_reload(model, err)) {
        fprintf(stderr, "tgrd_sim: %s\n", err.c_str());
        return 1;
    }
    if (!journal.empty() && !tgrd::journal_open(journal, err)) {
        fprintf(stderr, "tgrd_sim: %s\n", err.c_str());
        return 1;
    }
    for (const std::string &f : fault_specs) {
        if (!tgrd::faults_set(f, err)) {
            fprintf(stderr, "tgrd_sim: %s\n", err.c_str());
            return 1;
        }
    }
    bool refuse = tgrd::faults_snapshot().refuse;
    if (!tgrd::server_start(err) || (refuse && !tgrd::server_set_refuse(true, err))) {
        fprintf(stderr, "tgrd_sim: %s\n", err.c_str());
        return 1;
    }
    if (!control.empty() && !tgrd::control_start(control, err)) {
        fprintf(stderr, "tgrd_sim: %s\n", err.c_str());
        return 1;
    }
    if (!ready.empty()) {
        int fd = open(ready.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            fprintf(stderr, "tgrd_sim: cannot create '%s'\n", ready.c_str());
            return 1;
        }
        close(fd);
    }

    for (;;) {
        int sig = 0;
        if (sigwait(&sigs, &sig) != 0)
            continue;
        if (sig == SIGHUP) {
            if (!tgrd::model_reload(std::string(), err))
                fprintf(stderr, "tgrd_sim: reload failed: %s\n", err.c_str());
            continue;
        }
        if (!control.empty())
            unlink(control.c_str());
        /* The serving threads are detached and may be in the middle of an
         * answer: returning from main would destroy the model and the
         * journal under them. Every journal line is already written. */
        _exit(0);
    }
}
