/*
 * The "mdstore" plug-in: its registration, and the messages the service
 * processor sends: replies for the waiting requests, and at version 3 the
 * notices that its configurations changed.
 */
#include <stdlib.h>

#include "ds_desc.h"
#include "mdkeeper_internal.h"
#include "util.h"

static void mdstore_data_handler(ds_svc_t *svc, void *msg, uint32_t len);

static svc_ops_t mdstore_ops = {
    .reg_handler = mdstore_reg_handler,
    .unreg_handler = NULL,
    .data_handler = mdstore_data_handler,
    .seq_handler = mdstore_seq_handler,
    .data = NULL,
};

static const char *const mdstore_chans[] = { "spds" };
static const ds_service_t mdstore_services[] = {
    { .id = MDSTORE_SVC, .props = 0, .ops = &mdstore_ops },
};
static const prot_version_t mdstore_versions[] = { { 3, 0 }, { 2, 1 }, { 2, 0 }, { 1, 0 } };

static const ds_plugin_desc_t mdstore_desc = {
    .chans = mdstore_chans,
    .services = mdstore_services,
    .versions = mdstore_versions,
    .lib_templates = {},
};

DS_PLUGIN_ENTRY_POINTS(mdstore_desc)

/* A notice of the service processor carries reqnum 0; the value 0 at its
 * payload offset 10 asks for a synchronisation, others mean nothing yet. */
#define NOTICE_WHAT_OFFSET 10
#define NOTICE_RESYNC      0

static void mdstore_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    wire_reader_t r;
    uint64_t reqnum;
    if (len < MDS_MIN_MSG_LEN || ds_payload_reader(&r, msg, len) != 0 ||
        wire_get_u64(&r, &reqnum) != 0) {
        free(msg);
        return;
    }
    if (mds_major(svc) >= 3 && reqnum == 0) {
        uint16_t what;
        if (wire_seek(&r, DS_HANDLE_LEN + NOTICE_WHAT_OFFSET) == 0 && wire_get_u16(&r, &what) == 0 &&
            what == NOTICE_RESYNC)
            seq_enqueue_work(sync_bootsets, NULL, 0);
        free(msg);
        return;
    }
    ds_handle_t hdl = svc->hdl;
    if (ds_offer_reply(svc, msg, len, reqnum) != 1)
        warning("<%llx> unmatched MDSTORE message %llu", (unsigned long long)hdl,
                (unsigned long long)reqnum);
}
