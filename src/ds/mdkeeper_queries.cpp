/*
 * LIST and what its reply tells: the service processor's degraded
 * configuration, and whether it holds a configuration.
 */
#include <libintl.h>
#include <stdlib.h>
#include <string.h>

#include "mdkeeper_internal.h"
#include "mdkeeper_texts.h"
#include "util.h"

void *do_list_req(ds_svc_t *svc, uint32_t *lenp, response_t *resp)
{
    ds_out_msg_t m;
    uint64_t reqnum = mds_build_short(&m, svc, MDS_CMD_LIST, 0);
    void *reply = send_recv(svc, &m, reqnum, MDS_CMD_LIST, lenp);
    if (reply == NULL)
        rprintf(resp, "%s", gettext(MDS_TXT_COMM));
    return reply;
}

int get_md_sets(const ds_svc_t *svc, const void *reply, uint32_t len, md_set_list_t *list)
{
    return mds_read_sets(mds_major(svc), reply, len, list);
}

/*
 * The listing of a successful LIST into *list, the reply in *replyp (the
 * caller frees both); -1 with nothing to free when there is no service or
 * reply, a result other than 0 (logged for op) or a malformed reply.
 */
static int listing(const char *op, ds_svc_t *svc, response_t *resp, void **replyp,
                   md_set_list_t *list)
{
    uint32_t len;
    void *reply = do_list_req(svc, &len, resp);
    mds_list_hdr_t hdr = {};
    if (reply == NULL)
        return -1;
    if (mds_read_list_hdr(reply, len, &hdr) != 0 || hdr.result != 0) {
        if (hdr.result != 0)
            warning("%s: unexpected result %d", op, (int)hdr.result);
        free(reply);
        return -1;
    }
    *list = md_set_list_t{};
    if (get_md_sets(svc, reply, len, list) != 0) {
        cleanup_sp_list(list);
        free(reply);
        return -1;
    }
    *replyp = reply;
    return 0;
}

int get_degraded_mdset(char **name, response_t *resp)
{
    ds_svc_t *svc = get_mdstore_service(resp);
    if (svc == NULL || mds_major(svc) < 3)
        return -1;
    void *reply;
    md_set_list_t list;
    if (listing("get_degraded_mdset", svc, resp, &reply, &list) != 0)
        return -1;
    int rc = -1;
    for (md_set_t *s = list.head; s != NULL && rc != 0; s = s->next)
        if (s->degraded == 1) {
            *name = xstrdup(s->name, __LINE__, __FILE__);
            rc = 0;
        }
    cleanup_sp_list(&list);
    free(reply);
    return rc;
}

int sp_has_mdset(const char *name, int degraded, response_t *resp)
{
    ds_svc_t *svc = get_mdstore_service(resp);
    void *reply;
    md_set_list_t list;
    if (svc == NULL || name == NULL || listing("sp_has_mdset", svc, resp, &reply, &list) != 0)
        return 0;
    bool by_flag = mds_major(svc) >= 3;
    uint8_t want = degraded ? 1 : 0;
    int found = 0;
    for (md_set_t *s = list.head; s != NULL && !found; s = s->next)
        found = strcmp(s->name, name) == 0 && (!by_flag || s->degraded == want);
    cleanup_sp_list(&list);
    free(reply);
    return found;
}
