/*
 * The "list" command: the service processor's configurations in
 * timestamp order, marked current, next power-on or degraded, as text or
 * into the daemon's XML reply.
 */
#include <libintl.h>
#include <stdlib.h>
#include <string.h>

#include "mdkeeper_internal.h"
#include "mdkeeper_texts.h"
#include "util.h"

mds_set_status_t mds_set_status(const md_set_t *s, const mds_list_hdr_t *hdr)
{
    if (brix.spconfig_current) {
        bool current = brix.spconfig_name != NULL ? strcmp(brix.spconfig_name, s->name) == 0
                                                  : s->index == hdr->booted_set;
        if (current)
            return MDS_SET_CURRENT;
    }
    return s->index == hdr->boot_set ? MDS_SET_NEXT : MDS_SET_NONE;
}

/* The text listing: degraded configurations are not shown; the current
 * one is marked degraded when it runs as the degraded twin. */
static void list_text(response_t *resp, const md_set_list_t *list, const mds_list_hdr_t *hdr)
{
    const char *degraded_name = NULL;
    for (const md_set_t *s = list->head; s != NULL; s = s->next)
        if (s->degraded == 1)
            degraded_name = s->name;
    for (const md_set_t *s = list->head; s != NULL; s = s->next) {
        if (s->degraded == 1)
            continue;
        rprintf(resp, "%s", s->name);
        switch (mds_set_status(s, hdr)) {
        case MDS_SET_CURRENT:
            rprintf(resp, " [current]");
            if (brix.spconfig_degraded && degraded_name != NULL &&
                strcmp(degraded_name, s->name) == 0)
                rprintf(resp, " [degraded]");
            break;
        case MDS_SET_NEXT:
            rprintf(resp, " [next poweron]");
            break;
        default:
            break;
        }
        rprintf(resp, "\n");
    }
}

/* The entries of a LIST reply, as text or into node; -1 when malformed. */
static int list_md_sets(const ds_svc_t *svc, const void *reply, uint32_t len, response_t *resp,
                        xmlNodePtr node)
{
    mds_list_hdr_t hdr;
    md_set_list_t list = {};
    int rc = -1;
    if (mds_read_list_hdr(reply, len, &hdr) == 0 && get_md_sets(svc, reply, len, &list) == 0) {
        if (node != NULL)
            mds_list_xml(node, &list, &hdr);
        else
            list_text(resp, &list, &hdr);
        rc = 0;
    }
    cleanup_sp_list(&list);
    return rc;
}

int list_sets(response_t *resp, xmlNodePtr node)
{
    ds_svc_t *svc = get_mdstore_service(resp);
    uint32_t len;
    void *reply = svc != NULL ? do_list_req(svc, &len, resp) : NULL;
    if (reply == NULL)
        return -1;
    mds_reply_t r;
    int rc = 0;
    if (mds_read_reply(reply, len, &r) == 0 && r.result != 0) {
        mds_unexpected("list_sets", r.result, resp);
        rc = -1;
    } else if (list_md_sets(svc, reply, len, resp, node) != 0) {
        if (node != NULL)
            xml_add_status(node, "failure", gettext(MDS_TXT_BAD_FORMAT_XML));
        else
            rprintf(resp, "%s", gettext(MDS_TXT_BAD_FORMAT));
        rc = -1;
    }
    free(reply);
    return rc;
}
