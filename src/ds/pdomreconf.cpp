/*
 * The "dr-pdom" plug-in: the service processor's evacuate and blacklist
 * requests, served on the sequencer inside the heartbeat bracket and
 * answered with exactly one STATUS each.
 */
#include "pdomreconf.h"

#include <stdlib.h>

#include <vector>

#include "ds_desc.h"
#include "ds_msg.h"
#include "pdomreconf_internal.h"
#include "util.h"
#include "wire.h"

/* The handle and the header. */
#define REQ_MIN_LEN      (DS_HANDLE_LEN + DR_PDOM_HDR_LEN)
/* A resource entry: type, then an id or a span of memory. */
#define RSRC_LEN         24
/* Where the entries start in each request, after the header (and force). */
#define EVACUATE_RSRCS   (DR_PDOM_HDR_LEN + 8)
#define BLACKLIST_RSRCS  DR_PDOM_HDR_LEN

static std::atomic<int> blacklist_replay_req_sent{0};

static void dr_pdom_reg_handler(ds_svc_t *svc);
static void dr_pdom_seq_handler(ds_svc_t *svc, void *msg, uint32_t len);

static svc_ops_t dr_pdom_ops = {
    .reg_handler = dr_pdom_reg_handler,
    .unreg_handler = NULL,
    .data_handler = dr_pdom_data_handler,
    .seq_handler = dr_pdom_seq_handler,
    .data = NULL,
};

static const char *const dr_pdom_chans[] = { "spds" };
static const ds_service_t dr_pdom_services[] = {
    { .id = DR_PDOM_SVC, .props = 0, .ops = &dr_pdom_ops },
};
static const prot_version_t dr_pdom_versions[] = { { 1, 0 } };
static ds_ver_t dr_pdom_lib_versions[] = { { 1, 0 } };
static ds_lib_template_t dr_pdom_info[] = {
    { DR_PDOM_SVC, dr_pdom_lib_versions },
};

static const ds_plugin_desc_t dr_pdom_desc = {
    .chans = dr_pdom_chans,
    .services = dr_pdom_services,
    .versions = dr_pdom_versions,
    .lib_templates = dr_pdom_info,
};

DS_PLUGIN_ENTRY_POINTS(dr_pdom_desc)

/* The names of the message types, by value, for the refusal text. */
static const char *const dr_pdom_type_names[] = {
    "STATUS", "PROGRESS", "PRI_UPDATE", "EVACUATE", "EVACUATE_PREDICT",
    "EVACUATE_BLACKLIST", "ADD", "SUSPEND_PDOM", "PENDING_EVAC_COMPLETE",
    "REPLAY_BLACKLIST", "HEARTBEAT", "SET_HEARTBEAT", "BLACKLIST",
};

static const char *dr_pdom_type_name(uint64_t type)
{
    size_t n = sizeof(dr_pdom_type_names) / sizeof(dr_pdom_type_names[0]);
    return type < n ? dr_pdom_type_names[type] : "UNKNOWN";
}

/* The whole entries from the payload offset at to the end of the
 * message, in host order. */
static std::vector<dr_pdom_rsrc_t> dr_pdom_rsrcs(const void *msg, uint32_t len, size_t at)
{
    std::vector<dr_pdom_rsrc_t> out;
    wire_reader_t r;
    if (ds_payload_reader(&r, msg, len) != 0 || wire_seek(&r, DS_HANDLE_LEN + at) != 0)
        return out;
    while (wire_left(&r) >= RSRC_LEN) {
        dr_pdom_rsrc_t e = {};
        wire_get_u64(&r, &e.type);
        wire_get_u64(&r, &e._d._mem.base);
        wire_get_u64(&r, &e._d._mem.size);
        out.push_back(e);
    }
    return out;
}

/* An operation that did not run because the request was malformed. */
#define OP_MALFORMED (-1)

/* Runs an EVACUATE_BLACKLIST or BLACKLIST between the heartbeat's init
 * (fini is the caller's): non-zero when done, OP_MALFORMED for a request
 * too short for its fields. */
static int dr_pdom_run(uint64_t type, const void *msg, uint32_t len, response_t *resp)
{
    wire_reader_t r;
    uint64_t force = 0;
    if (type == DR_PDOM_EVACUATE_BLACKLIST &&
        (ds_payload_reader(&r, msg, len) != 0 ||
         wire_seek(&r, DS_HANDLE_LEN + DR_PDOM_HDR_LEN) != 0 || wire_get_u64(&r, &force) != 0))
        return OP_MALFORMED;

    if (dr_heartbeat_init() == 0) {
        rprintf(resp, "Error occurred in initializing DR operation\n");
        return 0;
    }
    if (type == DR_PDOM_EVACUATE_BLACKLIST) {
        std::vector<dr_pdom_rsrc_t> rs = dr_pdom_rsrcs(msg, len, EVACUATE_RSRCS);
        return evacuate_resources(DR_PDOM_EVACUATE_BLACKLIST, rs.data(), (int)rs.size(),
                                  force != 0, resp);
    }
    std::vector<dr_pdom_rsrc_t> rs = dr_pdom_rsrcs(msg, len, BLACKLIST_RSRCS);
    return blacklist_resources(rs.data(), (int)rs.size(), resp);
}

static void dr_pdom_seq_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    (void)svc;
    response_t *resp;
    init_response(&resp);

    wire_reader_t r;
    uint64_t seq, type = UINT64_MAX;
    if (ds_payload_reader(&r, msg, len) == 0 && wire_get_u64(&r, &seq) == 0 &&
        wire_get_u64(&r, &type) == 0)
        pending_seq.store(seq);

    int done = 0;
    if (type == DR_PDOM_EVACUATE_BLACKLIST || type == DR_PDOM_BLACKLIST)
        done = dr_pdom_run(type, msg, len, resp);
    else
        rprintf(resp, "The domain manager does not support the requested operation: %s",
                dr_pdom_type_name(type));

    int status = DR_PDOM_STATUS_DONE;
    if (done == OP_MALFORMED || (done == 0 && resp->ret == 1))
        status = DR_PDOM_STATUS_FAILED;
    else if (done == 0)
        status = type == DR_PDOM_EVACUATE_BLACKLIST ? DR_PDOM_STATUS_EVAC_FAILED
                                                    : DR_PDOM_STATUS_FAILED;

    char *text = get_response_text(resp);
    (void)do_send_update_msg(DR_PDOM_STATUS, status, text);
    free(text);
    fini_response(resp);
    dr_heartbeat_fini();
}

static void dr_pdom_reg_handler(ds_svc_t *svc)
{
    (void)svc;
    if (blacklist_replay_req_sent.load() == 0 && send_blacklist_replay_request() != 0)
        blacklist_replay_req_sent.store(1);
}

extern "C" {

DS_EXPORT void dr_pdom_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    wire_reader_t r;
    uint64_t seq;
    if (len < REQ_MIN_LEN || ds_payload_reader(&r, msg, len) != 0 || wire_get_u64(&r, &seq) != 0) {
        free(msg);
        return;
    }
    if (ds_check_reply(svc, msg, len, seq) == 1)
        return;
    ds_enqueue_msg(svc, msg, len);
}

} /* extern "C" */
