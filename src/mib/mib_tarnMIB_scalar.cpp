/*
 * The resource-pool and version scalars. Every GET is answered at once:
 * a pool figure by one exchange with the manager on behalf of the
 * request's user, a version figure by one run of the manager's
 * command-line program. Nothing is cached.
 */
#include "mib_tarnMIB_scalar.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mib_tgr_intfc.h"
#include "mib_trace.h"

extern char **environ;

namespace {


const char TGR_PATH[] = "/opt/KVRNtgr/bin/tgr";
/* Output read in search of the version line before giving up. */
const size_t TGR_OUTPUT_MAX = 64 * 1024;
const size_t LINE_SIZE = 256;

/* Answers the first varbind with an INTEGER: noError on GET, genErr else. */
int answer_integer(netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests, long value)
{
    if (reqinfo->mode != MODE_GET)
        return SNMP_ERR_GENERR;
    snmp_set_var_typed_value(requests->requestvb, ASN_INTEGER, (u_char *)&value, sizeof(value));
    return SNMP_ERR_NOERROR;
}

/* One pool figure: the quantity, or the memory unit code when want_unit. */
int answer_pool(const char *fn, netsnmp_agent_request_info *reqinfo,
    netsnmp_request_info *requests, int resource, int rp_type, bool want_unit)
{
    uint64_t qty = 0;
    int unit = 1;
    char *user = get_snmp_user_from_pdu(reqinfo);
    int rc = get_rp(user, resource, rp_type, &qty, &unit);
    free(user);
    if (rc == -1) {
        DEBUGMSGTL(("tarnMIB", "%s: Error in getting data from tarn manager\n", fn));
        return SNMP_ERR_RESOURCEUNAVAILABLE;
    }
    return answer_integer(reqinfo, requests, want_unit ? (long)unit : (long)qty);
}

#define POOL_HANDLER(name, resource, rp_type, want_unit) \
    int name(netsnmp_mib_handler *, netsnmp_handler_registration *, \
        netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests) \
    { \
        MIB_TRACE_HERE(); \
        return answer_pool(#name, reqinfo, requests, resource, rp_type, want_unit); \
    }

POOL_HANDLER(get_tarnCpuRpCapacity, RP_RES_CPU, RP_TYPE_CAPACITY, false)
POOL_HANDLER(get_tarnMemRpCapacity, RP_RES_MEM, RP_TYPE_CAPACITY, false)
POOL_HANDLER(get_tarnMemRpCapacityUnit, RP_RES_MEM, RP_TYPE_CAPACITY, true)
POOL_HANDLER(get_tarnMemRpReserved, RP_RES_MEM, RP_TYPE_RESERVED, false)
POOL_HANDLER(get_tarnMemRpReservedUnit, RP_RES_MEM, RP_TYPE_RESERVED, true)
POOL_HANDLER(get_tarnCpuRpReserved, RP_RES_CPU, RP_TYPE_RESERVED, false)
POOL_HANDLER(get_tarnCryptoRpCapacity, RP_RES_CRYPTO, RP_TYPE_CAPACITY, false)
POOL_HANDLER(get_tarnCryptoRpReserved, RP_RES_CRYPTO, RP_TYPE_RESERVED, false)
POOL_HANDLER(get_tarnIOBusRpCapacity, RP_RES_IOBUS, RP_TYPE_CAPACITY, false)
POOL_HANDLER(get_tarnIOBusRpReserved, RP_RES_IOBUS, RP_TYPE_RESERVED, false)
#undef POOL_HANDLER

/* CPU figures are always in MHz: unit 1, without asking the manager. */
int get_tarnCpuRpCapacityUnit(netsnmp_mib_handler *, netsnmp_handler_registration *,
    netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    MIB_TRACE_HERE();
    return answer_integer(reqinfo, requests, 1);
}

int get_tarnCpuRpReservedUnit(netsnmp_mib_handler *, netsnmp_handler_registration *,
    netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    MIB_TRACE_HERE();
    return answer_integer(reqinfo, requests, 1);
}

int get_tarnVersionMajor(netsnmp_mib_handler *, netsnmp_handler_registration *,
    netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    MIB_TRACE_HERE();
    return answer_integer(reqinfo, requests, (long)get_tarnVersion_from_tgr(1));
}

int get_tarnVersionMinor(netsnmp_mib_handler *, netsnmp_handler_registration *,
    netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    MIB_TRACE_HERE();
    return answer_integer(reqinfo, requests, (long)get_tarnVersion_from_tgr(2));
}

struct scalar_t {
    const char *name;
    Netsnmp_Node_Handler *handler;
    oid id[15];
    size_t id_len;
};

#define R 1, 3, 6, 1, 4, 1, 32473, 5, 12
const scalar_t tarnMIB_scalars[] = {
    {"tarnCpuRpCapacity", get_tarnCpuRpCapacity, {R, 1, 1, 2, 1, 1, 0}, 15},
    {"tarnCpuRpCapacityUnit", get_tarnCpuRpCapacityUnit, {R, 1, 1, 2, 1, 2, 0}, 15},
    {"tarnMemRpCapacity", get_tarnMemRpCapacity, {R, 1, 1, 2, 2, 1, 0}, 15},
    {"tarnMemRpCapacityUnit", get_tarnMemRpCapacityUnit, {R, 1, 1, 2, 2, 2, 0}, 15},
    {"tarnMemRpReserved", get_tarnMemRpReserved, {R, 1, 1, 2, 2, 3, 0}, 15},
    {"tarnMemRpReservedUnit", get_tarnMemRpReservedUnit, {R, 1, 1, 2, 2, 4, 0}, 15},
    {"tarnCpuRpReserved", get_tarnCpuRpReserved, {R, 1, 1, 2, 1, 3, 0}, 15},
    {"tarnCpuRpReservedUnit", get_tarnCpuRpReservedUnit, {R, 1, 1, 2, 1, 4, 0}, 15},
    {"tarnCryptoRpCapacity", get_tarnCryptoRpCapacity, {R, 1, 1, 2, 3, 1, 0}, 15},
    {"tarnCryptoRpReserved", get_tarnCryptoRpReserved, {R, 1, 1, 2, 3, 2, 0}, 15},
    {"tarnIOBusRpCapacity", get_tarnIOBusRpCapacity, {R, 1, 1, 2, 4, 1, 0}, 15},
    {"tarnIOBusRpReserved", get_tarnIOBusRpReserved, {R, 1, 1, 2, 4, 2, 0}, 15},
    {"tarnVersionMinor", get_tarnVersionMinor, {R, 1, 1, 4, 2, 0}, 14},
    {"tarnVersionMajor", get_tarnVersionMajor, {R, 1, 1, 4, 1, 0}, 14},
};
#undef R

/*
 * Starts "tgr list -p" from an argument vector, without a shell, its
 * standard output on a pipe: the read end, with the child's pid in *pid;
 * -1 when it cannot be started.
 */
int start_tgr(pid_t *pid)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    if (posix_spawn_file_actions_init(&fa) != 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    /* The agent ignores SIGPIPE; the program gets the default, so that it
     * ends when its reader stops early. */
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    sigset_t none, pipe_sig;
    sigemptyset(&none);
    sigemptyset(&pipe_sig);
    sigaddset(&pipe_sig, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipe_sig);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char *const argv[] = {const_cast<char *>(TGR_PATH), const_cast<char *>("list"),
        const_cast<char *>("-p"), nullptr};
    int rc = posix_spawn(pid, TGR_PATH, &fa, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        DEBUGMSGTL(("tarnMIB", "get_tarnVersion_from_tgr: cannot run \"%s\": %s\n", TGR_PATH,
            strerror(rc)));
        close(fds[0]);
        return -1;
    }
    return fds[0];
}

/* Waits for the program; its exit status is not looked at. */
void reap(pid_t pid)
{
    while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR)
        ;
}

/* The decimal digits at *p, saturated at INT_MAX; *p moves past them. */
int read_number(const char **p)
{
    long v = 0;
    while (**p >= '0' && **p <= '9') {
        if (v < INT_MAX)
            v = v * 10 + (**p - '0');
        (*p)++;
    }
    return v > INT_MAX ? INT_MAX : (int)v;
}

/* Moves *p to the next decimal digit of the line; false at its end. */
bool skip_to_digit(const char **p)
{
    while (**p != '\0' && **p != '\n' && !(**p >= '0' && **p <= '9'))
        (*p)++;
    return **p >= '0' && **p <= '9';
}

} // namespace

int get_tarnVersion_from_tgr(int which)
{
    MIB_TRACE_HERE();
    pid_t pid;
    int fd = start_tgr(&pid);
    if (fd == -1)
        return 0;
    FILE *out = fdopen(fd, "r");
    if (out == nullptr) {
        close(fd);
        reap(pid);
        return 0;
    }
    int major = 0, minor = 0;
    size_t seen = 0;
    char line[LINE_SIZE];
    /* A line longer than the buffer comes in pieces, each searched alone. */
    while (seen < TGR_OUTPUT_MAX && fgets(line, sizeof(line), out) != nullptr) {
        seen += strlen(line);
        const char *p = strstr(line, "VERSION");
        if (p == nullptr)
            continue;
        if (skip_to_digit(&p)) {
            major = read_number(&p);
            if (skip_to_digit(&p))
                minor = read_number(&p);
        }
        DEBUGMSGTL(("tarnMIB", "%s: major=%d minor=%d\n", __func__, major, minor));
        break;
    }
    /* Closing first lets a program still writing end on a broken pipe. */
    fclose(out);
    reap(pid);
    return which == 1 ? major : minor;
}

void init_tarnMIB_scalar(void)
{
    MIB_TRACE_HERE();
    for (const scalar_t &s : tarnMIB_scalars) {
        DEBUGMSGTL(("tarnMIB", "%s: Initializing\n", s.name));
        netsnmp_handler_registration *reg = netsnmp_create_handler_registration(s.name,
            s.handler, s.id, s.id_len, HANDLER_CAN_RONLY);
        if (reg != nullptr)
            (void)netsnmp_register_read_only_instance(reg);
    }
}
