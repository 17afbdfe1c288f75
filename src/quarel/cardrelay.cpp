/*
 * The "agent-card-backup" plug-in. Everything it sends is one way: the
 * service processor answers nothing.
 */
#include "cardrelay.h"

#include <vector>

#include "card_frame.h"
#include "card_md.h"
#include "ds_desc.h"
#include "ds_errno.h"
#include "ds_msg.h"
#include "tgrd.h"
#include "util.h"

#define DSCARD_BK_SVC "agent-card-backup"

/* A message of type and number with a zero ap_id and md (NULL: none). */
static int dscard_bk_send_dsdata(uint32_t type, uint64_t msg_num, md_t *md)
{
    ds_svc_t *svc = ds_registered_svc(ds_sp_channel(), DSCARD_BK_SVC);
    if (svc == NULL)
        return DS_EIO;
    card_md_bin_t bin;
    if (card_md_bin(md, &bin) != 0) {
        card_md_bin_free(&bin);
        return DS_EINVAL;
    }
    ds_out_msg_t m;
    ds_out_msg_init(&m, svc->hdl, TGRA_HDR_LEN + card_body_len(bin.len));
    wire_put_u64(&m.w, msg_num);
    wire_put_u32(&m.w, type);
    wire_put_u32(&m.w, card_msg_info(bin.len));
    card_put_body(&m.w, NULL, bin.buf, bin.len);
    card_md_bin_free(&bin);
    int rc = ds_chan_send_msg(svc->chan, m.buf, m.len);
    ds_out_msg_free(&m);
    return rc;
}

/* Links below hs the copy in all of the first slot of a device's card MD
 * that hangs below nothing (the last one when each does). */
static void add_device_md(md_t *all, mde_cookie_t hs, pri_pcie_dev_t *p)
{
    md_t *dev = p->ds_card_md;
    int count = md_node_count(dev);
    std::vector<mde_cookie_t> slots(count > 0 ? (size_t)count : 1);
    int n = md_scan_nodes(dev, md_find_name(dev, "hotplug-slot"), slots.data());
    int first = md_add(all, dev);
    if (n <= 0) {
        warning("%s: There is no node in md. : %s, 0x%x", DSCARD_BK_SVC,
                p->cli_name != NULL ? p->cli_name : "", (unsigned)count);
        return;
    }
    mde_cookie_t slot = slots[(size_t)n - 1], back;
    for (int i = 0; i < n; i++)
        if (md_get_prop_arc(dev, slots[(size_t)i], "back", &back) < 0) {
            slot = slots[(size_t)i];
            break;
        }
    if (first < 0)
        return;
    /* The copy of dev's node c has build index first + c. */
    mde_cookie_t copy = md_find_node_index(all, (uint64_t)first + slot);
    md_add_arc_property(all, hs, "fwd", copy);
    md_add_arc_property(all, copy, "back", hs);
}

static md_t *dscard_bk_make_md_all_slots(void)
{
    md_t *all = md_new_md();
    mde_cookie_t root = md_new_node(all, "root");
    mde_cookie_t hs = md_link_new_node(all, "hotplug-slots", root, "fwd", "back");
    for (pri_iodevice_t *io = pri.iodevices; io != NULL; io = io->next)
        for (pri_pcie_dev_t *p = io->dev_list; p != NULL; p = p->next)
            if (p->ds_card_md != NULL)
                add_device_md(all, hs, p);
    return all;
}

static void dscard_bk_reg_handler(ds_svc_t *svc)
{
    ds_seq_enqueue(svc, NULL, 0);
}

static void dscard_bk_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    ds_seq_enqueue(svc, msg, len);
}

/* A registration (no message) or the service processor's request: every
 * slot's card MD, numbered as asked. */
static void dscard_bk_seq_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    (void)svc;
    uint64_t msg_num = 0;
    if (msg != NULL) {
        card_msg_view_t v;
        if (card_read(msg, len, &v) != 0 || v.hdr.msg_type != CARD_MSG_REQUEST)
            return;
        msg_num = v.hdr.msg_num;
    }
    md_t *all = dscard_bk_make_md_all_slots();
    if (dscard_bk_send_dsdata(CARD_MSG_REPLY, msg_num, all) != 0)
        warning("%s It failed to send message.", DSCARD_BK_SVC);
    md_fini(all);
}

static svc_ops_t dscard_bk_ops = {
    .reg_handler = dscard_bk_reg_handler,
    .unreg_handler = NULL,
    .data_handler = dscard_bk_data_handler,
    .seq_handler = dscard_bk_seq_handler,
    .data = NULL,
};

static const char *const dscard_bk_chans[] = { "spds" };
static const ds_service_t dscard_bk_services[] = {
    { .id = DSCARD_BK_SVC, .props = 0, .ops = &dscard_bk_ops },
};
static const prot_version_t dscard_bk_versions[] = { { 1, 0 } };

static const ds_plugin_desc_t dscard_bk_desc = {
    .chans = dscard_bk_chans,
    .services = dscard_bk_services,
    .versions = dscard_bk_versions,
    .lib_templates = {},
};

DS_PLUGIN_ENTRY_POINTS(dscard_bk_desc)

extern "C" {

int dscard_bk_relay_send(md_t *md)
{
    /* An MD of no nodes describes no slot: nothing to report. */
    if (md == NULL || md_node_count(md) <= 0)
        return DS_EINVAL;
    return dscard_bk_send_dsdata(CARD_MSG_REPLY, 0, md);
}

} /* extern "C" */
