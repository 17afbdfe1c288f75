// The sandbox journal: every stand-in appends one record per run, so a
// test can read back exactly how the tool started it.
#ifndef P2V_SIM_JOURNAL_H
#define P2V_SIM_JOURNAL_H

#include <string>

// Inside the sandbox root.
#define SIM_JOURNAL "/sim/journal"

// Describes the calling process as it was started: its argument vector,
// working directory, environment and every open descriptor with its kind.
// Call first thing in main, before the stand-in opens anything.
std::string journal_describe(const char *prog, int argc, char **argv, char **envp);

// Appends text (plus any extra lines) to the journal in one write.
// Returns 0, or -1 when the journal cannot be written.
int journal_append(const std::string &text);

#endif
