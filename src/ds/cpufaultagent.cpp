/*
 * The "fma-cpu-service" plug-in: the guest side of the CPU state
 * requests.
 */
#include "cpufaultagent.h"

#include <stdlib.h>

#include "ds_desc.h"
#include "fma_msg.h"
#include "wire.h"

// Sends one request per call to a guest and turns the guest's reply into the caller's response
// structure. Both exported request functions run through fma_cpu_ask, which builds the message,
// sends it and waits for the reply. Incoming messages arrive separately through
// fma_cpu_data_handler, which offers them to the shared guest request code. The sequence counter
// is shared by the requests to all domains.
#define FMA_CPU_SVC "fma-cpu-service"

static uint32_t fma_cpu_seqno;

static svc_ops_t fma_cpu_ops = {
    .reg_handler = NULL,
    .unreg_handler = NULL,
    .data_handler = fma_cpu_data_handler,
    .seq_handler = NULL,
    .data = NULL,
};

static const char *const fma_cpu_chans[] = { "ds", "libds" };
static const ds_service_t fma_cpu_services[] = {
    { .id = FMA_CPU_SVC, .props = 0, .ops = &fma_cpu_ops },
};
static const prot_version_t fma_cpu_versions[] = { { 1, 0 } };
static ds_ver_t fma_cpu_lib_versions[] = { { 1, 0 } };
static ds_lib_template_t fma_cpu_info[] = {
    { FMA_CPU_SVC, fma_cpu_lib_versions },
};

static const ds_plugin_desc_t fma_cpu_desc = {
    .chans = fma_cpu_chans,
    .services = fma_cpu_services,
    .versions = fma_cpu_versions,
    .lib_templates = fma_cpu_info,
};

DS_PLUGIN_ENTRY_POINTS(fma_cpu_desc)

/* Reading and setting differ only in the msg_type the fault manager
 * chose, which goes to the guest as it came. */
static int fma_cpu_ask(tarn_t *tarnp, processorid_t cpuid, fma_cpu_service_req_t *req,
                       fma_cpu_resp_t *resp)
{
    fma_guest_req_t g;
    // A failure here returns before a reply buffer exists, so there is nothing to free.
    if (fma_guest_begin(&g, tarnp, FMA_CPU_SVC, &fma_cpu_seqno, FMA_CPU_REQ_LEN) != 0)
        return -1;
    // The order is the wire layout: msg_type first, then the CPU number from the cpuid argument.
    // No other field of req is sent.
    wire_put_u32(&g.msg.w, req->msg_type);
    wire_put_u32(&g.msg.w, (uint32_t)cpuid);

    ds_msg_t reply;
    int rc = fma_guest_finish(&g, &reply);
    if (rc != 0)
        return rc;
    fma_cpu_resp_t got = {};
    (void)fma_cpu_resp_read(reply.buf, reply.len, &got);
    // After a successful finish the reply buffer belongs to this function. The fields were copied
    // into got, and resp is written only on this path, so a failed request leaves the caller's
    // structure untouched.
    free(reply.buf);
    *resp = got;
    return 0;
}

extern "C" {

DS_EXPORT void fma_cpu_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    fma_guest_offer(svc, msg, len, DS_HANDLE_LEN + FMA_CPU_RESP_LEN, "fma-cpu", NULL);
}

DS_EXPORT int fma_cpu_get_p_status(tarn_t *tarnp, processorid_t cpuid, fma_cpu_service_req_t *req,
                                   fma_cpu_resp_t *resp)
{
    return fma_cpu_ask(tarnp, cpuid, req, resp);
}

DS_EXPORT int fma_cpu_set_p_status(tarn_t *tarnp, processorid_t cpuid, fma_cpu_service_req_t *req,
                                   fma_cpu_resp_t *resp)
{
    return fma_cpu_ask(tarnp, cpuid, req, resp);
}

} /* extern "C" */
