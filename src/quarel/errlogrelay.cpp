/*
 * The "agent-errlog-backup" plug-in: it relays what the error-log agent
 * hands it and only traces what the service processor sends.
 */
#include "errlogrelay.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "ds_desc.h"
#include "ds_msg.h"
#include "tgrd.h"
#include "util.h"

// Connects one service on the "spds" channel to the plug-in framework. Outgoing messages enter
// through relay_send_aerl_bk, which has the service's handle written into them before they go out
// on the service's channel; incoming ones reach aerl_bk_data_handler, which writes them to the
// trace and frees them.
#define AERL_BK_SVC "agent-errlog-backup"
/* Bytes of a message from the service processor that are traced. */
#define AERL_BK_TRACE_MAX 1024

static int send_aerl_bk_dsdata(void *msg, uint32_t len)
{
    ds_svc_t *svc = ds_registered_svc(ds_sp_channel(), AERL_BK_SVC);
    if (svc == NULL || msg == NULL || len < DS_DATA_HDR_LEN)
        return -1;
    wire_writer_t w;
    // The handle goes right behind the frame header and overwrites what the caller's buffer held
    // there, so msg must be writable.
    wire_writer_init(&w, (uint8_t *)msg + DS_HDR_LEN, DS_HANDLE_LEN);
    wire_put_u64(&w, svc->hdl);
    return ds_chan_send_msg(svc->chan, msg, len);
}

static void aerl_bk_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    (void)svc;
    wire_reader_t r;
    wire_reader_init(&r, msg, len < AERL_BK_TRACE_MAX ? len : AERL_BK_TRACE_MAX);
    std::string line = "aerl_bk_data_handler() receive";
    uint8_t b;
    // A space, two hex digits and the terminating NUL fill the four bytes exactly: 0x0a becomes "
    // 0a".
    char hex[4];
    while (wire_get_u8(&r, &b) == 0) {
        snprintf(hex, sizeof(hex), " %02x", b);
        line += hex;
    }
    zprintf("%s\n", line.c_str());
    // The handler owns msg, unlike the send path, where the buffer stays with the caller.
    free(msg);
}

/* The relay queues nothing. */
static void aerl_bk_seq_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    (void)svc;
    (void)msg;
    (void)len;
}

static svc_ops_t aerl_bk_ops = {
    .reg_handler = NULL,
    .unreg_handler = NULL,
    .data_handler = aerl_bk_data_handler,
    .seq_handler = aerl_bk_seq_handler,
    .data = NULL,
};

static const char *const aerl_bk_chans[] = { "spds" };
static const ds_service_t aerl_bk_services[] = {
    { .id = AERL_BK_SVC, .props = 0, .ops = &aerl_bk_ops },
};
static const prot_version_t aerl_bk_versions[] = { { 1, 0 } };

static const ds_plugin_desc_t aerl_bk_desc = {
    .chans = aerl_bk_chans,
    .services = aerl_bk_services,
    .versions = aerl_bk_versions,
    .lib_templates = {},
};

DS_PLUGIN_ENTRY_POINTS(aerl_bk_desc)

extern "C" {

int relay_send_aerl_bk(void *msg, uint32_t len)
{
    return send_aerl_bk_dsdata(msg, len);
}

} /* extern "C" */
