/*
 * Adding memory: one CONFIGURE with every block, and a result per block
 * from the domain's status records.
 */
#include "memreconf_internal.h"
#include "util.h"

/* The domain's status values of an added block. */
#define MBLK_STATUS_UNCONFIGURED 1
#define MBLK_STATUS_CONFIGURED   2

/* Domain results of a refused block. */
#define MBLK_RESULT_ERROR_TEXT   2

extern "C" int dr_mem_configure(tarn_t *tarnp, int count, dr_mblk_t *mblks, uint64_t *results)
{
    dr_mem_reply_t reply;
    if (dr_mem_send_request(tarnp, MEMDR_CONFIGURE, count, mblks, &reply) != 0)
        return DR_MEM_FAILED;

    /* Results exist only for the blocks asked; a record the reply
     * announces but does not hold counts as a block not added. */
    uint32_t answered = reply.msg_arg < (uint32_t)count ? reply.msg_arg : (uint32_t)count;
    uint32_t added = 0;
    int rv = 0;
    for (uint32_t i = 0; i < answered; i++) {
        dr_mem_stat_t st;
        if (dr_mem_stat(&reply, i, &st) != 0)
            break;
        if (st.result == 0 && st.status == MBLK_STATUS_CONFIGURED) {
            results[i] = 0;
            added++;
        } else if (st.result == 0 && st.status == MBLK_STATUS_UNCONFIGURED) {
            results[i] = 1;
        } else if (st.result == 1 || st.result == 6) {
            results[i] = st.result;
            tarnp->mem_dr_state.status = (int)st.result;
        } else if (st.result == MBLK_RESULT_ERROR_TEXT) {
            if (i == 0) {
                const char *text = dr_mem_err_string(&reply, i);
                if (text != NULL)
                    dr_mem_keep_err_str(tarnp, text);
                rv = DR_MEM_REFUSED_TEXT;
            }
        } else {
            const char *text = dr_mem_err_string(&reply, i);
            zprintf("Add mblk 0x%llx %lluMB failed, error (%d): %s returned addr=%llx size=%llx\n",
                    (unsigned long long)mblks[i].addr,
                    (unsigned long long)(mblks[i].size >> 20), (int)st.result,
                    text != NULL ? text : "unknown", (unsigned long long)st.addr,
                    (unsigned long long)st.size);
        }
    }
    dr_mem_reply_free(&reply);

    if (rv != 0)
        return rv;
    if (added == 0)
        return DR_MEM_FAILED;
    return added < answered ? DR_MEM_PARTIAL : DR_MEM_OK;
}
