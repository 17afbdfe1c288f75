/*
 * The "pri" plug-in: the inventory from the service processor to the
 * daemon's slot, a guest's share of it to the guest, and the daemon's
 * notice that it changed.
 */
#include "inventory.h"

#include <stdlib.h>
#include <string.h>

#include "ds_desc.h"
#include "ds_msg.h"
#include "inventory_internal.h"
#include "tgrd_pri.h"
#include "util.h"
#include "wire.h"

#define PRI_SVC "pri"
#define SP_CHAN "spds"

#define PRI_HDR_LEN 16           /* reqnum, type */

// Values of the 64-bit type field on the wire. PRI_REQUEST goes out to the service processor and
// comes in from guests; PRI_DATA travels the other way in both cases.
enum pri_msg_type {
    PRI_REQUEST = 0,
    PRI_DATA = 1,
    PRI_UPDATE = 2,
};

// Numbers the requests to the service processor and the notices to guests from one counter; an
// answer to a guest carries the guest's own number instead.
static uint64_t pri_seq;

static void pri_reg_handler(ds_svc_t *svc);
static void pri_data_handler(ds_svc_t *svc, void *msg, uint32_t len);

static svc_ops_t pri_ops = {
    .reg_handler = pri_reg_handler,
    .unreg_handler = NULL,
    .data_handler = pri_data_handler,
    .seq_handler = NULL,
    .data = NULL,
};

// The inventory row of ds_registration_table states the same channels, version, service and
// handlers, so a change here needs one there.
static const char *const pri_chans[] = { SP_CHAN, "ds", "libds" };
static const ds_service_t pri_services[] = {
    { .id = PRI_SVC, .props = 1, .ops = &pri_ops },
};
static const prot_version_t pri_versions[] = { { 1, 0 } };
static ds_ver_t pri_lib_versions[] = { { 1, 0 } };
static ds_lib_template_t pri_info[] = {
    { PRI_SVC, pri_lib_versions },
};

static const ds_plugin_desc_t pri_desc = {
    .chans = pri_chans,
    .services = pri_services,
    .versions = pri_versions,
    .lib_templates = pri_info,
};

DS_PLUGIN_ENTRY_POINTS(pri_desc)

static bool on_sp(const ds_svc_t *svc)
{
    return svc->chan != NULL && svc->chan->name != NULL && strcmp(svc->chan->name, SP_CHAN) == 0;
}

/* A message of the header alone (a request or a notice), numbered from
 * pri_seq, sent without waiting. */
static int send_bare(ds_channel_t *chan, ds_handle_t hdl, uint64_t type)
{
    uint64_t num = ds_next_seq(&pri_seq);
    ds_out_msg_t m;
    ds_out_msg_init(&m, hdl, PRI_HDR_LEN);
    wire_put_u64(&m.w, num);
    wire_put_u64(&m.w, type);
    return ds_send_one_way(chan, &m, num);
}

static void pri_reg_handler(ds_svc_t *svc)
{
    // The answer comes later as PRI_DATA in pri_data_handler. Guests are sent nothing on
    // registration; they ask for their share themselves.
    if (on_sp(svc))
        (void)send_bare(svc->chan, svc->hdl, PRI_REQUEST);
}

/* Fills the daemon's slot unless it still holds an inventory. */
static void store_latest_pri(const uint8_t *data, size_t len)
{
    // Parsed before the lock is taken, so pri_lock is held just for the pointer exchange.
    md_t *md = md_scan_bin(data, len);
    if (md == NULL) {
        warning("Invalid PRI from ZPSC");
        return;
    }
    mutex_lock(&pri_lock);
    // On an occupied slot the new inventory is dropped: md keeps its pointer and is released
    // below. Once stored, md is cleared so that md_fini does not release what the slot now owns.
    if (latest_pri == NULL) {
        latest_pri = md;
        md = NULL;
        cond_signal(&pri_cond);
    }
    mutex_unlock(&pri_lock);
    md_fini(md);
}

static void send_pruned_pri(ds_svc_t *svc, tarn_t *tarnp, uint64_t reqnum)
{
    // Guests are served from pri.md, not from the latest_pri slot that store_latest_pri fills.
    if (pri.md == NULL) {
        warning("No PRI to send to Tarn %s", tarnp->namep);
        return;
    }
    md_t *pruned = gen_pruned_pri(pri.md, tarnp);
    void *bin = NULL;
    // A failed pruning yields length 0 here and so shares the error path of a failed encoding.
    int bin_len = pruned != NULL ? md_gen_bin(pruned, &bin) : 0;
    md_fini(pruned);
    if (bin_len <= 0) {
        free(bin);
        warning("Unable to generate binary PRI for Tarn %s", tarnp->namep);
        return;
    }
    ds_out_msg_t m;
    ds_out_msg_init(&m, svc->hdl, PRI_HDR_LEN + (size_t)bin_len);
    wire_put_u64(&m.w, reqnum);
    wire_put_u64(&m.w, PRI_DATA);
    wire_put_bytes(&m.w, bin, (size_t)bin_len);
    free(bin);
    (void)ds_send_one_way(svc->chan, &m, reqnum);
}

static void pri_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    wire_reader_t r;
    uint64_t reqnum, type;
    if (ds_payload_reader(&r, msg, len) != 0 || wire_get_u64(&r, &reqnum) != 0 ||
        wire_get_u64(&r, &type) != 0) {
        free(msg);
        return;
    }
    // NULL for the service processor and for a channel without a guest; a PRI_REQUEST from either
    // is reported as unknown.
    tarn_t *guest = on_sp(svc) ? NULL : svc->chan->tarnp;
    switch (type) {
    case PRI_REQUEST:
        if (guest == NULL) {
            warning("Unknown %s service message type %lld", PRI_SVC, (long long)type);
            break;
        }
        /* A bit among the daemon's other flags, out of reach of atomic
         * operations; the daemon sets it before the guest can ask. */
        guest->flag.pri_waiting = 0;
        send_pruned_pri(svc, guest, reqnum);
        break;
    case PRI_DATA:
        // Inventory data is accepted from the service processor alone; from another channel it is
        // dropped without a warning.
        if (on_sp(svc)) {
            const uint8_t *data;
            size_t n = wire_left(&r);
            if (wire_get_bytes(&r, &data, n) == 0)
                store_latest_pri(data, n);
        }
        break;
    case PRI_UPDATE:
        break;
    default:
        warning("Unknown %s service message type %lld", PRI_SVC, (long long)type);
        break;
    }
    free(msg);
}

extern "C" {

// Exported with C linkage so that the daemon's routine lookup can find it by name. The notice
// carries no inventory: the guest has to send a PRI_REQUEST to get it. The result is 2 when there
// is no guest or its service is not registered, otherwise that of the send.
DS_EXPORT int pri_request_update(tarn_t *tarnp)
{
    ds_svc_t *svc = tarnp != NULL ? ds_registered_svc(tarnp->ds_chan, PRI_SVC) : NULL;
    if (svc == NULL)
        return 2;
    return send_bare(tarnp->ds_chan, svc->hdl, PRI_UPDATE);
}

} /* extern "C" */
