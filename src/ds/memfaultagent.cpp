/*
 * The "fma-mem-service" plug-in: the guest side of page retirement.
 */
#include "memfaultagent.h"

#include <stdlib.h>

#include "ds_desc.h"
#include "fma_msg.h"
#include "wire.h"

// Forwards one page retire request to the guest that owns the page and waits for its answer. The
// calling thread builds and sends the request, while the data handler offers incoming messages as
// replies to it. The physical memory service looks this routine up by name and calls it.
#define FMA_MEM_SVC "fma-mem-service"

static uint32_t fma_mem_seqno;

static void fma_mem_data_handler(ds_svc_t *svc, void *msg, uint32_t len);

static svc_ops_t fma_mem_ops = {
    .reg_handler = NULL,
    .unreg_handler = NULL,
    .data_handler = fma_mem_data_handler,
    .seq_handler = NULL,
    .data = NULL,
};

static const char *const fma_mem_chans[] = { "ds", "libds" };
static const ds_service_t fma_mem_services[] = {
    { .id = FMA_MEM_SVC, .props = 0, .ops = &fma_mem_ops },
};
static const prot_version_t fma_mem_versions[] = { { 1, 0 } };
static ds_ver_t fma_mem_lib_versions[] = { { 1, 0 } };
static ds_lib_template_t fma_mem_info[] = {
    { FMA_MEM_SVC, fma_mem_lib_versions },
};

static const ds_plugin_desc_t fma_mem_desc = {
    .chans = fma_mem_chans,
    .services = fma_mem_services,
    .versions = fma_mem_versions,
    .lib_templates = fma_mem_info,
};

DS_PLUGIN_ENTRY_POINTS(fma_mem_desc)

static void fma_mem_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    // The length given is that of a whole reply, handle included, which is why the reader's result
    // can be ignored below.
    fma_guest_offer(svc, msg, len, DS_HANDLE_LEN + FMA_MEM_RESP_LEN, "fma-mem",
                    "asynchronous fma-mem message: not handled yet\n");
}

extern "C" {

DS_EXPORT int fma_mem_page_retire(tarn_t *tarnp, uint64_t raddr, fma_mem_service_req_t *req,
                                  fma_mem_resp_t *resp)
{
    fma_guest_req_t g;
    if (fma_guest_begin(&g, tarnp, FMA_MEM_SVC, &fma_mem_seqno, FMA_MEM_REQ_LEN) != 0)
        return -1;
    wire_put_u32(&g.msg.w, req->msg_type);
    wire_put_u32(&g.msg.w, 0);
    // The guest gets its own real address; req->addr, which the physical memory service fills with
    // a physical one, is not sent.
    wire_put_u64(&g.msg.w, raddr);
    wire_put_u64(&g.msg.w, req->length);

    ds_msg_t reply;
    int rc = fma_guest_finish(&g, &reply);
    // On failure resp is left untouched.
    if (rc != 0)
        return rc;
    /* The handler lets only whole replies through; req_num stays the
     * caller's. */
    fma_mem_resp_t got = {};
    (void)fma_mem_resp_read(reply.buf, reply.len, &got);
    free(reply.buf);
    resp->result = got.result;
    resp->status = got.status;
    // Still the guest's real address; the physical memory service translates it afterwards.
    resp->res_addr = got.res_addr;
    resp->res_length = got.res_length;
    return 0;
}

} /* extern "C" */
