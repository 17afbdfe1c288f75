/*
 * The "fma-io-domain-service" plug-in: which domain owns a root complex
 * or a network interface unit, and in which condition, answered from the
 * daemon's records.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ds_desc.h"
#include "ds_msg.h"
#include "tgrd.h"
#include "wire.h"

// One query passes through three steps: io_data_handler unpacks it, fma_io_svc_get_tarn turns its
// type and address into a device name, and that name is looked up twice, in the inventory list and
// among the bound devices of the domains. The two lookups are independent, so an answer can carry
// an owner's id even when its result says the inventory lacks the device. The records are only
// read here, and the answer is sent straight from the data handler.
#define FMA_IO_SVC "fma-io-domain-service"

#define IO_REQ_LEN   24          /* after the handle */
#define IO_RESP_LEN  32          /* before the owner's name */
#define NO_DOMAIN    UINT64_MAX

enum io_result {
    IO_ASSIGNED = 0,             /* to a domain bound or later */
    IO_UNKNOWN = 1,              /* a bad type, or not in the inventory */
    IO_GATHERING = 2,            /* not in the inventory while states are gathered */
    IO_UNASSIGNED = 3,           /* free, no owner, or an owner not bound */
};

/* The device name of each query type. */
static const char *const io_name_formats[] = { "pci@%llx", "niu@%llx" };

static void io_data_handler(ds_svc_t *svc, void *msg, uint32_t len);

static svc_ops_t io_ops = {
    .reg_handler = NULL,
    .unreg_handler = NULL,
    .data_handler = io_data_handler,
    .seq_handler = NULL,
    .data = NULL,
};

static const char *const io_chans[] = { "fmactl" };
static const ds_service_t io_services[] = {
    { .id = FMA_IO_SVC, .props = 1, .ops = &io_ops },
};
static const prot_version_t io_versions[] = { { 1, 0 } };

static const ds_plugin_desc_t io_desc = {
    .chans = io_chans,
    .services = io_services,
    .versions = io_versions,
    .lib_templates = {},
};

DS_PLUGIN_ENTRY_POINTS(io_desc)

static pri_iodevice_t *get_io_device_by_name(const char *name)
{
    for (pri_iodevice_t *d = pri.iodevices; d != NULL; d = d->next)
        if (d->name != NULL && strcmp(d->name, name) == 0)
            return d;
    return NULL;
}

// Matches the name of the bound entry, passing over entries without a physical device or without
// its cli_name; the first match in domain-list order wins.
static tarn_t *get_tarn_by_rc_name(const char *name)
{
    for (tarn_t *t = brix.tarn_list; t != NULL; t = t->link)
        for (const bound_iodevice_t *b = t->bound.iodevices; b != NULL; b = b->next)
            if (b->name != NULL && strcmp(b->name, name) == 0 && b->phys_iodev != NULL &&
                b->phys_iodev->cli_name != NULL)
                return t;
    return NULL;
}

typedef struct io_answer {
    uint32_t result;
    tarn_t *owner;               /* NULL: none found */
    bool with_name;
} io_answer_t;

static io_answer_t fma_io_svc_get_tarn(uint32_t type, uint64_t addr)
{
    io_answer_t a = { IO_UNKNOWN, NULL, false };
    if (type >= sizeof(io_name_formats) / sizeof(io_name_formats[0]))
        return a;
    // The longest name is four characters, 16 hex digits and the terminator, 21 bytes, so any
    // address fits. Type 0 with address 0x400 gives "pci@400".
    char name[32];
    snprintf(name, sizeof(name), io_name_formats[type], (unsigned long long)addr);
    pri_iodevice_t *dev = get_io_device_by_name(name);
    a.owner = get_tarn_by_rc_name(name);
    if (dev == NULL) {
        a.result = brix.io_state_flag != 0 ? IO_GATHERING : IO_UNKNOWN;
        return a;
    }
    a.result = IO_UNASSIGNED;
    // An owner below TARN_STATE_BOUND is still named, though the result stays IO_UNASSIGNED.
    if (!dev->free && a.owner != NULL) {
        a.with_name = true;
        if (a.owner->state >= TARN_STATE_BOUND)
            a.result = IO_ASSIGNED;
    }
    return a;
}

static void io_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    wire_reader_t r;
    uint64_t req_num, addr;
    uint32_t type, reserved;
    // The length must match exactly: the handle plus 8 + 4 + 4 + 8 = 24 bytes. A request that
    // fails here is dropped without an answer.
    if (len != DS_HANDLE_LEN + IO_REQ_LEN || ds_payload_reader(&r, msg, len) != 0 ||
        wire_get_u64(&r, &req_num) != 0 || wire_get_u32(&r, &type) != 0 ||
        wire_get_u32(&r, &reserved) != 0 || wire_get_u64(&r, &addr) != 0) {
        free(msg);
        return;
    }
    free(msg);

    io_answer_t a = fma_io_svc_get_tarn(type, addr);
    const char *owner_name = a.with_name && a.owner->namep != NULL ? a.owner->namep : NULL;
    // The terminator is counted; without a name the message ends after the fixed 8 + 4 + 4 + 8 + 8
    // = 32 bytes.
    size_t name_len = owner_name != NULL ? strlen(owner_name) + 1 : 0;
    ds_out_msg_t m;
    ds_out_msg_init(&m, svc->hdl, IO_RESP_LEN + name_len);
    wire_put_u64(&m.w, req_num);
    wire_put_u32(&m.w, a.result);
    wire_put_u32(&m.w, 0);
    wire_put_u64(&m.w, addr);
    // The id goes out whenever an owner was found, even if its name is withheld.
    wire_put_u64(&m.w, a.owner != NULL && a.owner->idp != NULL ? a.owner->idp->id : NO_DOMAIN);
    if (owner_name != NULL)
        wire_put_cstr(&m.w, owner_name);
    (void)ds_send_answer(svc->chan, &m);
}
