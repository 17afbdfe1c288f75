#ifndef CHANNEL_TEST_PEER_H
#define CHANNEL_TEST_PEER_H
/*
 * Helpers for the exchange tests: the simulator's control socket and
 * journal, Net-SNMP's log captured in memory, descriptor counts and
 * request documents.
 */
#include <libxml/tree.h>

#include "sim_process.h"
#include "xml_common.h"

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

/* One control command; the simulator's answer line ("ok", "error: ..."). */
std::string sim_control(const sim_process &sim, const std::string &line);

/* Journal lines, each as its key=value fields. */
typedef std::map<std::string, std::string> journal_line;
/* The journal once every connection the simulator accepted has ended. */
std::vector<journal_line> journal_read(const sim_process &sim);
/* Waits up to 30 s until the journal holds more than `count` lines. */
std::vector<journal_line> journal_wait_beyond(const sim_process &sim, size_t count);

/* Net-SNMP log entries since the last log_reset(). */
struct log_entry {
    int priority;
    std::string text;
};
void log_capture_start();   /* once per process; turns debugging on too */
void log_reset();
std::vector<log_entry> log_entries();
/* The texts logged at error priority. */
std::vector<std::string> log_errors();

int open_fd_count();

/* A request document from the module's own builder; user and domain may be NULL. */
xml_doc_ptr request_doc(const char *user, const char *action, const char *domain);

#endif
