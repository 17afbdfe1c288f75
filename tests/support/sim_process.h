#ifndef TESTS_SUPPORT_SIM_PROCESS_H
#define TESTS_SUPPORT_SIM_PROCESS_H
/*
 * The manager-daemon simulator (tgrd_sim) as a process of a test program:
 * started on a model with its journal, control socket and readiness file
 * in one directory, stopped again at the end.
 */
#include <sys/types.h>

#include <string>

struct sim_process {
    pid_t pid = -1;
    std::string dir, journal, control;
};

/* Starts the simulator program binary on the model file, its standard
 * output and error going to dir/sim.err, and waits (up to 20 s, a bound
 * for a busy machine) until it is ready. False with err set (and the
 * simulator's own words when it ended) when it does not get there. */
bool sim_start(sim_process &sim, const std::string &binary, const std::string &dir,
               const std::string &model, std::string &err);

/* Ends the simulator: SIGTERM, then SIGKILL when it is still there after
 * 3 s. Nothing when it is not running. */
void sim_stop(sim_process &sim);

#endif
