/*
 * The "fma-phys-mem-service" plug-in: the fault manager's page retires,
 * passed on to the guest that owns the page and answered on the
 * sequencer.
 */
#include <stdint.h>

#include "ds_desc.h"
#include "fma_msg.h"
#include "util.h"

#define FMA_PHYS_MEM_SVC "fma-phys-mem-service"
#define FMA_MEM_GUEST_SVC "fma-mem-service"
#define PAGE_RETIRE_ROUTINE "fma_mem_page_retire"

/* The answer to a page that no domain has bound. */
#define STATUS_UNOWNED 2u

static void mem_seq_handler(ds_svc_t *svc, void *msg, uint32_t len);

/* Every request is answered on the sequencer. */
static void mem_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    ds_seq_enqueue(svc, msg, len);
}

static svc_ops_t mem_ops = {
    .reg_handler = NULL,
    .unreg_handler = NULL,
    .data_handler = mem_data_handler,
    .seq_handler = mem_seq_handler,
    .data = NULL,
};

static const char *const mem_chans[] = { "fmactl", "spds" };
static const ds_service_t mem_services[] = {
    { .id = FMA_PHYS_MEM_SVC, .props = 1, .ops = &mem_ops },
};
static const prot_version_t mem_versions[] = { { 1, 0 } };

static const ds_plugin_desc_t mem_desc = {
    .chans = mem_chans,
    .services = mem_services,
    .versions = mem_versions,
    .lib_templates = {},
};

DS_PLUGIN_ENTRY_POINTS(mem_desc)

/* The domain whose bound block holds pa, and the real address there;
 * NULL when nobody has bound it. */
static tarn_t *page_owner(uint64_t pa, uint64_t *raddr)
{
    for (tarn_t *t = brix.tarn_list; t != NULL; t = t->link)
        for (const mblock_t *m = t->bound.memory; m != NULL; m = m->next)
            if (m->paddr <= pa && pa - m->paddr < m->size) {
                *raddr = pa - m->paddr + m->raddr;
                return t;
            }
    return NULL;
}

/* The physical address of the owner's real address ra, 0 when none of
 * its blocks holds it. */
static uint64_t ra_to_pa(const tarn_t *owner, uint64_t ra)
{
    for (const mblock_t *m = owner->bound.memory; m != NULL; m = m->next)
        if (m->raddr <= ra && ra - m->raddr < m->size)
            return ra - m->raddr + m->paddr;
    return 0;
}

/* 0 when resp holds an answer (a page nobody owns included). */
static int page_retire(fma_mem_service_req_t *req, fma_mem_resp_t *resp)
{
    uint64_t pa = req->addr;
    if (page_retire_init_extent != NULL && page_retire_init_extent(&pa) == 0)
        return -1;

    uint64_t raddr = 0;
    tarn_t *owner = page_owner(pa, &raddr);
    if (owner == NULL) {
        resp->result = FMA_FAIL_RESULT;
        resp->status = STATUS_UNOWNED;
        resp->res_addr = req->addr;
        resp->res_length = req->length;
        if (page_isolate_extent != NULL)
            page_isolate_extent(&pa);
        return 0;
    }

    ds_page_retire_f retire = (ds_page_retire_f)ds_service_routine(
        owner->ds_chan, FMA_MEM_GUEST_SVC, PAGE_RETIRE_ROUTINE);
    if (retire == NULL) {
        warning("%s: Can't find fma_mem_page_retire routine", "page_retire");
        return -1;
    }
    if (retire(owner, raddr, req, resp) != 0)
        return -1;
    if (page_retire_start_pa_extent != NULL)
        page_retire_start_pa_extent(owner);
    resp->res_addr = ra_to_pa(owner, resp->res_addr);
    return 0;
}

static void mem_seq_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    fma_mem_service_req_t req;
    if (fma_mem_req_read(msg, len, &req) != 0)
        return;
    fma_mem_resp_t resp = {};
    if (page_retire(&req, &resp) != 0) {
        resp = fma_mem_resp_t{};
        resp.result = FMA_FAIL_RESULT;
        resp.status = FMA_FAIL_STATUS;
    }
    resp.req_num = req.req_num;
    (void)fma_mem_answer(svc, &resp);
}
