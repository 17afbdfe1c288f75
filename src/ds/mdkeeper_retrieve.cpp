/*
 * The requests of an import: RETRIEVE_SET opens the retrieval of one
 * configuration, RETRIEVE_MD fetches its MDs one by one into all_mds.
 */
#include <libintl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "mdkeeper_internal.h"
#include "mdkeeper_texts.h"
#include "util.h"

static const mds_result_text_t retrieve_set_texts[] = {
    {.result = 11, .text = MDS_TXT_NO_SUCH, .arg = MDS_ARG_NAME},
};

int retrieve_set(ds_svc_t *svc, const char *name, int degraded, mds_retrieve_set_resp_t *out,
                 response_t *resp)
{
    ds_out_msg_t m;
    uint64_t reqnum = mds_build_named(&m, svc, MDS_CMD_RETRIEVE_SET, degraded, name);
    uint32_t len;
    void *reply = send_recv(svc, &m, reqnum, MDS_CMD_RETRIEVE_SET, &len);
    /* A reply too short for its fields is as good as none. */
    int rc = reply != NULL ? mds_read_retrieve_set(reply, len, out) : -1;
    free(reply);
    if (rc != 0) {
        rprintf(resp, "%s", gettext(MDS_TXT_COMM));
        return -1;
    }
    return mds_explain("do_retrieve", out->result, retrieve_set_texts,
                       mds_text_args_t{.name = name, .num = 0}, resp);
}

int retrieve_md(uint16_t index, response_t *resp)
{
    ds_svc_t *svc = get_mdstore_service(resp);
    if (svc == NULL)
        return -1;
    ds_out_msg_t m;
    uint64_t reqnum = mds_build_short(&m, svc, MDS_CMD_RETRIEVE_MD, index);
    uint32_t len;
    void *reply = send_recv(svc, &m, reqnum, MDS_CMD_RETRIEVE_MD, &len);
    mds_retrieve_md_resp_t r;
    /* An MD cut short is a failed exchange, not a smaller MD; one that no
     * MD size can hold is no MD. */
    if (reply == NULL || mds_read_retrieve_md(reply, len, &r) != 0 || r.size > (uint32_t)INT_MAX) {
        free(reply);
        rprintf(resp, "%s", gettext(MDS_TXT_COMM));
        return -1;
    }
    if (r.result != 0) {
        free(reply);
        mds_unexpected("retrieve_md", r.result, resp);
        return -1;
    }
    /* An empty MD still gets a buffer of its own: the daemon's allocator
     * takes no request for 0 bytes. */
    void *copy = xmalloc(r.size > 0 ? (int)r.size : 1, __LINE__, __FILE__);
    memcpy(copy, r.md, r.size);
    free(reply);
    all_mds_append(NULL, copy, r.offset, (int)r.size, r.type);
    return 0;
}
