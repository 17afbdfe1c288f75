/*
 * The resource-pool and version scalars. A pool figure is answered from
 * the figures fetched off the main thread for the request's user within
 * the refresh window, deferred while they are being fetched; a version
 * figure by one run of the manager's command-line program.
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

#include <initializer_list>

#include "mib_table.h"
#include "mib_tarnMIB.h"
#include "mib_tarnMIB_pool.h"
#include "mib_tgr_intfc.h"
#include "mib_trace.h"

extern char **environ;

namespace {

const char TGR_PATH[] = "/opt/KVRNtgr/bin/tgr";
/* Output read in search of the version line before giving up. */
const size_t TGR_OUTPUT_MAX = 64 * 1024;
const size_t LINE_SIZE = 256;
/* A deferred pool GET looks for its figures this often. */
const long SCALAR_ANSWER_USEC = 10000;

/* What a scalar answers. */
enum scalar_source_t {
    POOL_QUANTITY,  /* get_rp's quantity of its resource and pool type */
    POOL_UNIT,      /* get_rp's memory unit code of its resource and pool type */
    CPU_UNIT,       /* CPU figures are always in MHz: 1, without asking the manager */
    VERSION,        /* get_tarnVersion_from_tgr(which) */
};

/* One scalar, filled by field name; its handler is named get_<name> in traces. */
struct tarnMIB_scalar_t {
    const char *name = nullptr;          /* registration and object name */
    std::initializer_list<oid> instance; /* the object's identifier, then the instance arc 0 */
    scalar_source_t source = POOL_QUANTITY;
    int resource = 0;                    /* POOL_*: RP_RES_* */
    int rp_type = 0;                     /* POOL_*: RP_TYPE_* */
    int which = 0;                       /* VERSION: 1 major, 2 minor */
};

/* The 14 scalars, in registration order. */
const tarnMIB_scalar_t tarnMIB_scalars[] = {
    {.name = "tarnCpuRpCapacity", .instance = TARN_MIB_OID(1, 1, 2, 1, 1, 0),
     .source = POOL_QUANTITY, .resource = RP_RES_CPU, .rp_type = RP_TYPE_CAPACITY},
    {.name = "tarnCpuRpCapacityUnit", .instance = TARN_MIB_OID(1, 1, 2, 1, 2, 0),
     .source = CPU_UNIT},
    {.name = "tarnMemRpCapacity", .instance = TARN_MIB_OID(1, 1, 2, 2, 1, 0),
     .source = POOL_QUANTITY, .resource = RP_RES_MEM, .rp_type = RP_TYPE_CAPACITY},
    {.name = "tarnMemRpCapacityUnit", .instance = TARN_MIB_OID(1, 1, 2, 2, 2, 0),
     .source = POOL_UNIT, .resource = RP_RES_MEM, .rp_type = RP_TYPE_CAPACITY},
    {.name = "tarnMemRpReserved", .instance = TARN_MIB_OID(1, 1, 2, 2, 3, 0),
     .source = POOL_QUANTITY, .resource = RP_RES_MEM, .rp_type = RP_TYPE_RESERVED},
    {.name = "tarnMemRpReservedUnit", .instance = TARN_MIB_OID(1, 1, 2, 2, 4, 0),
     .source = POOL_UNIT, .resource = RP_RES_MEM, .rp_type = RP_TYPE_RESERVED},
    {.name = "tarnCpuRpReserved", .instance = TARN_MIB_OID(1, 1, 2, 1, 3, 0),
     .source = POOL_QUANTITY, .resource = RP_RES_CPU, .rp_type = RP_TYPE_RESERVED},
    {.name = "tarnCpuRpReservedUnit", .instance = TARN_MIB_OID(1, 1, 2, 1, 4, 0),
     .source = CPU_UNIT},
    {.name = "tarnCryptoRpCapacity", .instance = TARN_MIB_OID(1, 1, 2, 3, 1, 0),
     .source = POOL_QUANTITY, .resource = RP_RES_CRYPTO, .rp_type = RP_TYPE_CAPACITY},
    {.name = "tarnCryptoRpReserved", .instance = TARN_MIB_OID(1, 1, 2, 3, 2, 0),
     .source = POOL_QUANTITY, .resource = RP_RES_CRYPTO, .rp_type = RP_TYPE_RESERVED},
    {.name = "tarnIOBusRpCapacity", .instance = TARN_MIB_OID(1, 1, 2, 4, 1, 0),
     .source = POOL_QUANTITY, .resource = RP_RES_IOBUS, .rp_type = RP_TYPE_CAPACITY},
    {.name = "tarnIOBusRpReserved", .instance = TARN_MIB_OID(1, 1, 2, 4, 2, 0),
     .source = POOL_QUANTITY, .resource = RP_RES_IOBUS, .rp_type = RP_TYPE_RESERVED},
    {.name = "tarnVersionMinor", .instance = TARN_MIB_OID(1, 1, 4, 2, 0),
     .source = VERSION, .which = 2},
    {.name = "tarnVersionMajor", .instance = TARN_MIB_OID(1, 1, 4, 1, 0),
     .source = VERSION, .which = 1},
};

/* Outcome of a scalar's value: answered, failed, or to be answered later. */
enum scalar_outcome_t { SCALAR_VALUE, SCALAR_FAILED, SCALAR_LATER };

/*
 * The value a scalar answers. A pool scalar reads the figures fetched for
 * the user (SCALAR_LATER while they are being fetched; a lookup of a
 * figure not yet there starts its fetch, whatever the request's mode).
 */
scalar_outcome_t scalar_value(const tarnMIB_scalar_t *s, const char *user, long *value)
{
    switch (s->source) {
    case POOL_QUANTITY:
    case POOL_UNIT: {
        uint64_t qty = 0;
        int unit = 1, rc = 0;
        if (pool_figure(user, s->resource, s->rp_type, &rc, &qty, &unit) == POOL_FETCHING)
            return SCALAR_LATER;
        if (rc == -1) {
            DEBUGMSGTL(("tarnMIB", "get_%s: Error in getting data from tarn manager\n", s->name));
            return SCALAR_FAILED;
        }
        *value = s->source == POOL_UNIT ? (long)unit : (long)qty;
        return SCALAR_VALUE;
    }
    case CPU_UNIT:
        *value = 1;
        return SCALAR_VALUE;
    case VERSION:
        *value = (long)get_tarnVersion_from_tgr(s->which);
        return SCALAR_VALUE;
    }
    return SCALAR_FAILED;
}

/* A pool scalar's GET waiting for its figures: what its alarm needs. */
struct scalar_deferred_t {
    const tarnMIB_scalar_t *scalar;
    char user[MIB_USER_LEN];
    int mode;               /* as the handler saw it (GET, also within a walk) */
};

/* Sets the answer of one request: its value, or the error status. */
int scalar_answer(scalar_outcome_t outcome, int mode, long value, netsnmp_request_info *request)
{
    if (outcome == SCALAR_FAILED)
        return SNMP_ERR_RESOURCEUNAVAILABLE;
    if (mode != MODE_GET)
        return SNMP_ERR_GENERR;
    snmp_set_var_typed_value(request->requestvb, ASN_INTEGER, (u_char *)&value, sizeof(value));
    return SNMP_ERR_NOERROR;
}

void release_scalar_deferred(netsnmp_delegated_cache *cache)
{
    free(cache->localinfo);
    cache->localinfo = nullptr;
    netsnmp_free_delegated_cache(cache);
}

void scalar_return(unsigned int, void *arg);

/* Arms the answer alarm; a GET that cannot wait is answered as failed. */
void arm_scalar_answer(netsnmp_delegated_cache *cache)
{
    struct timeval tv = {0, SCALAR_ANSWER_USEC};
    if (snmp_alarm_register_hr(tv, 0, scalar_return, cache) == 0) {
        cache->requests->delegated = 0;
        netsnmp_set_request_error(cache->reqinfo, cache->requests, SNMP_ERR_RESOURCEUNAVAILABLE);
        release_scalar_deferred(cache);
    }
}

/* The alarm of a deferred pool GET: answers once the figures are in. */
void scalar_return(unsigned int, void *arg)
{
    netsnmp_delegated_cache *given = static_cast<netsnmp_delegated_cache *>(arg);
    scalar_deferred_t *data = static_cast<scalar_deferred_t *>(given->localinfo);
    const tarnMIB_scalar_t *s = data->scalar;
    MIB_TRACE("get_%s_return\n", s->name);
    netsnmp_delegated_cache *cache = netsnmp_handler_check_cache(given);
    if (cache == nullptr) {
        DEBUGMSGTL(("tarnMIB", "get_%s_return: netsnmp_handler_check_cache(cache) == NULL\n",
                    s->name));
        release_scalar_deferred(given);
        return;
    }
    long value = 0;
    scalar_outcome_t outcome = scalar_value(s, data->user, &value);
    if (outcome == SCALAR_LATER) {
        arm_scalar_answer(cache);
        return;
    }
    netsnmp_request_info *request = cache->requests;
    request->delegated = 0;
    int status = scalar_answer(outcome, data->mode, value, request);
    if (status != SNMP_ERR_NOERROR)
        netsnmp_set_request_error(cache->reqinfo, request, status);
    else
        mib_count_bulk_repetition(cache->reqinfo, request);
    release_scalar_deferred(cache);
}

/*
 * The handler of every scalar; the registration carries the scalar. A pool
 * figure not yet fetched for the request's user is deferred, as the tables
 * defer, and answered by its alarm once the fetcher has it.
 */
int tarnMIB_scalar_handler(netsnmp_mib_handler *handler, netsnmp_handler_registration *reginfo,
    netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    const tarnMIB_scalar_t *s = static_cast<const tarnMIB_scalar_t *>(reginfo->my_reg_void);
    /* One handler for all: its entry names the scalar's own. */
    MIB_TRACE("get_%s\n", s->name);
    char *user = s->source == POOL_QUANTITY || s->source == POOL_UNIT
                     ? get_snmp_user_from_pdu(reqinfo) : nullptr;
    long value = 0;
    scalar_outcome_t outcome = scalar_value(s, user, &value);
    if (outcome != SCALAR_LATER || reqinfo->mode != MODE_GET) {
        free(user);
        int status = outcome == SCALAR_LATER
                         ? SNMP_ERR_GENERR : scalar_answer(outcome, reqinfo->mode, value, requests);
        /* Set on the varbind, not returned: within a bulk walk a returned
         * status reads as the end of the MIB view, and the walk would stop
         * there without an error. */
        if (status != SNMP_ERR_NOERROR)
            netsnmp_set_request_error(reqinfo, requests, status);
        return SNMP_ERR_NOERROR;
    }
    scalar_deferred_t *data = static_cast<scalar_deferred_t *>(calloc(1, sizeof(*data)));
    if (data == nullptr) {
        free(user);
        return SNMP_ERR_RESOURCEUNAVAILABLE;
    }
    data->scalar = s;
    data->mode = reqinfo->mode;
    snprintf(data->user, sizeof(data->user), "%s", user);
    free(user);
    requests->delegated = 1;
    netsnmp_delegated_cache *cache =
        netsnmp_create_delegated_cache(handler, reginfo, reqinfo, requests, data);
    if (cache == nullptr) {
        requests->delegated = 0;
        free(data);
        return SNMP_ERR_RESOURCEUNAVAILABLE;
    }
    arm_scalar_answer(cache);
    return SNMP_ERR_NOERROR;
}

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
    for (const tarnMIB_scalar_t &s : tarnMIB_scalars) {
        DEBUGMSGTL(("tarnMIB", "%s: Initializing\n", s.name));
        netsnmp_handler_registration *reg = netsnmp_create_handler_registration(s.name,
            tarnMIB_scalar_handler, s.instance.begin(), s.instance.size(), HANDLER_CAN_RONLY);
        if (reg == nullptr)
            continue;
        reg->my_reg_void = const_cast<tarnMIB_scalar_t *>(&s);
        (void)netsnmp_register_read_only_instance(reg);
    }
}
