/*
 * What follows a registration of the store: the variable and key updates
 * the service processor holds for the control domain, and keeping the
 * local bootsets in step with the service processor's configurations.
 * Everything here but the registration handler runs on the sequencer.
 */
#include <libintl.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "mdkeeper_internal.h"
#include "mdkeeper_texts.h"
#include "util.h"

void mdstore_reg_handler(ds_svc_t *svc)
{
    ds_enqueue_msg(svc, NULL, 0);
    seq_enqueue_work(sync_bootsets, NULL, 0);
    autosave_notify_mdstore_ready();
}

/* The first node named name below the root, applied with set; non-zero
 * when it changed something. */
static int apply_first(md_t *md, std::vector<mde_cookie_t> &nodes, const char *name,
                       int (*set)(tarn_t *, md_t *, mde_cookie_t))
{
    int n = md_scan_dag(md, md_root_node(md), md_find_name(md, name), md_find_name(md, "fwd"),
                        nodes.data());
    return n > 0 ? set(brix.control_tarn, md, nodes[0]) : 0;
}

static void apply_updates(const uint8_t *data, size_t len)
{
    md_t *md = md_scan_bin(data, len);
    if (md == NULL) {
        warning("Invalid variable updates payload");
        return;
    }
    /* An MD without nodes holds no updates (and no room to collect any). */
    int count = md_node_count(md);
    if (count > 0) {
        std::vector<mde_cookie_t> nodes((size_t)count);
        bool changed = false;
        if (apply_first(md, nodes, "variables", set_vars_from_properties) != 0) {
            database_save();
            changed = true;
        }
        if (apply_first(md, nodes, "keystore", set_keys_from_properties) != 0)
            changed = true;
        if (changed)
            seq_update_vars(brix.control_tarn, 1, 1);
    }
    md_fini(md);
}

extern "C" void mdstore_seq_handler(ds_svc_t *, void *, uint32_t)
{
    ds_svc_t *svc = get_mdstore_service(NULL);
    if (svc == NULL)
        return;
    ds_out_msg_t m;
    uint64_t reqnum = mds_build_short(&m, svc, MDS_CMD_UPDATE, 0);
    uint32_t len;
    void *reply = send_recv(svc, &m, reqnum, MDS_CMD_UPDATE, &len);
    mds_reply_t r;
    if (reply == NULL || mds_read_reply(reply, len, &r) != 0) {
        warning("%s: error communicating with the system controller", "mdstore_seq_handler");
    } else if (r.result != 0) {
        warning("%s: result %d", "mdstore_seq_handler", (int)r.result);
    } else {
        const uint8_t *data;
        size_t n = wire_left(&r.rest) >= 4 ? wire_left(&r.rest) - 4 : 0;
        if (wire_skip(&r.rest, 4) == 0 && wire_get_bytes(&r.rest, &data, n) == 0)
            apply_updates(data, n);
    }
    free(reply);
}

/* Whether the service processor's list holds a configuration named name. */
static const md_set_t *sp_find(const md_set_list_t *sp, const char *name)
{
    for (const md_set_t *s = sp->head; s != NULL; s = s->next)
        if (strcmp(s->name, name) == 0)
            return s;
    return NULL;
}

/* Removes a bootset the service processor no longer holds as it is; a
 * name that could leave the bootset directory is refused. */
static void drop_bootset(const char *name, response_t *resp)
{
    if (!mds_name_is_safe(name)) {
        rprintf(resp, "%s", gettext(MDS_TXT_BAD_NAME));
        return;
    }
    (void)bootset_remove(name, 0);
}

static void mdstore_v1_sync(const md_set_list_t *sp, const md_set_list_t *bs, response_t *resp)
{
    for (const md_set_t *b = bs->head; b != NULL; b = b->next)
        if (sp_find(sp, b->name) == NULL)
            drop_bootset(b->name, resp);
}

/* A bootset whose namesake differs in age is stale: it is removed, never
 * sent again. */
static void mdstore_v2_sync(const md_set_list_t *sp, const md_set_list_t *bs, response_t *resp)
{
    for (const md_set_t *b = bs->head; b != NULL; b = b->next) {
        const md_set_t *s = sp_find(sp, b->name);
        if (s == NULL || s->ts != b->ts)
            drop_bootset(b->name, resp);
    }
}

/* Version 3 keeps both sides by sending, deleting and importing whole
 * configurations; that is not done yet. */
static void mdstore_v3_sync(const md_set_list_t *, const md_set_list_t *, uint16_t, response_t *)
{
}

/* The synchronisation proper, with a response to explain in. */
static int sync_with(response_t *resp)
{
    ds_svc_t *svc = get_mdstore_service(resp);
    uint32_t len;
    void *reply = svc != NULL ? do_list_req(svc, &len, resp) : NULL;
    if (reply == NULL)
        return -1;
    int rc = -1;
    mds_list_hdr_t hdr = {};
    md_set_list_t sp = {}, bs = {};
    bool have_hdr = mds_read_list_hdr(reply, len, &hdr) == 0;
    if (have_hdr && hdr.result != 0) {
        warning("%s: unexpected result %d", "sync_bootsets", (int)hdr.result);
    } else if (have_hdr && get_md_sets(svc, reply, len, &sp) == 0 && get_bootsets(&bs) == 0) {
        /* Without bootsets only an import could bring any back. */
        if (bs.count > 0) {
            switch (mds_major(svc)) {
            case 1:
                mdstore_v1_sync(&sp, &bs, resp);
                break;
            case 2:
                mdstore_v2_sync(&sp, &bs, resp);
                break;
            case 3:
                mdstore_v3_sync(&sp, &bs, hdr.boot_set, resp);
                break;
            default:
                break;
            }
        }
        rc = 0;
    }
    cleanup_sp_list(&sp);
    cleanup_brix_list(&bs);
    free(reply);
    return rc;
}

int sync_bootsets(void *arg)
{
    response_t *resp = (response_t *)arg;
    if (resp != NULL)
        return sync_with(resp);
    response_t *own = NULL;
    init_response(&own);
    int rc = sync_with(own);
    fini_response(own);
    return rc;
}
