/*
 * The "fma-pri-service" plug-in: the daemon's fault-management copy of
 * the physical resource inventory, for the fault manager.
 */
#include <stdlib.h>

#include "ds_desc.h"
#include "ds_msg.h"
#include "tgrd.h"
#include "util.h"
#include "wire.h"

#define FMA_PRI_SVC "fma-pri-service"

#define PRI_REQ_LEN 8            /* after the handle: req_num */

static void pri_data_handler(ds_svc_t *svc, void *msg, uint32_t len);

static svc_ops_t pri_ops = {
    .reg_handler = NULL,
    .unreg_handler = NULL,
    .data_handler = pri_data_handler,
    .seq_handler = NULL,
    .data = NULL,
};

static const char *const pri_chans[] = { "fmactl" };
static const ds_service_t pri_services[] = {
    { .id = FMA_PRI_SVC, .props = 1, .ops = &pri_ops },
};
static const prot_version_t pri_versions[] = { { 1, 0 } };

static const ds_plugin_desc_t pri_desc = {
    .chans = pri_chans,
    .services = pri_services,
    .versions = pri_versions,
    .lib_templates = {},
};

DS_PLUGIN_ENTRY_POINTS(pri_desc)

/* An inventory that cannot be serialised is not answered: an empty one
 * would read as an inventory without resources. */
static void pri_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    wire_reader_t r;
    uint64_t req_num;
    if (len != DS_HANDLE_LEN + PRI_REQ_LEN || ds_payload_reader(&r, msg, len) != 0 ||
        wire_get_u64(&r, &req_num) != 0) {
        free(msg);
        return;
    }
    free(msg);

    void *bin = NULL;
    int bin_len = pri.fm_md != NULL ? md_gen_bin(pri.fm_md, &bin) : 0;
    if (bin_len <= 0) {
        free(bin);
        warning("%s: no fault-management inventory to answer request %llu", FMA_PRI_SVC,
                (unsigned long long)req_num);
        return;
    }
    ds_out_msg_t m;
    ds_out_msg_init(&m, svc->hdl, PRI_REQ_LEN + (size_t)bin_len);
    wire_put_u64(&m.w, req_num);
    wire_put_bytes(&m.w, bin, (size_t)bin_len);
    free(bin);
    (void)ds_send_answer(svc->chan, &m);
}
