#ifndef DS_PLUGIN_H
#define DS_PLUGIN_H
/*
 * The interface between the manager daemon and a domain-service plug-in:
 * the records the daemon hands to plug-ins, the registration record a
 * plug-in builds, its handler tables, and the daemon's messaging and
 * sequencer operations that plug-ins call back into.
 *
 * A plug-in exports exactly three entry points (_lib_version, info, ops)
 * plus the service routines its own header names, all with C linkage.
 */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marks a symbol that a plug-in exports; everything else stays hidden. */
#define DS_EXPORT __attribute__((visibility("default")))

/* Version of this plug-in interface, the value of every _lib_version. */
#define DS_LIB_VERSION 1

typedef uint64_t ds_handle_t;

typedef struct prot_version {
    uint16_t major_number;
    uint16_t minor_number;
} prot_version_t;

/* Library capability records (services offered through "libds"). */
typedef struct ds_ver {
    uint16_t major;
    uint16_t minor;
} ds_ver_t;

typedef struct ds_capability {
    const char *svc_id;
    ds_ver_t *vers;      /* newest first */
    unsigned int nvers;
} ds_capability_t;

typedef void *ds_cb_arg_t;
typedef uint64_t ds_svc_hdl_t;

typedef struct ds_ops {
    void (*ds_reg_cb)(ds_cb_arg_t arg, ds_ver_t *ver, ds_svc_hdl_t hdl);
    void (*ds_unreg_cb)(ds_cb_arg_t arg);
    void (*ds_data_cb)(ds_cb_arg_t arg, void *buf, size_t buflen);
    ds_cb_arg_t cb_arg;  /* the service id string */
} ds_ops_t;

#define DS_SERVICE 0
#define DS_CLIENT  1

typedef struct libds_info {
    int ds_type;         /* always DS_CLIENT */
    ds_capability_t *cap;
    ds_ops_t *ds_ops;
} libds_info_t;

/* Registration record built by info(); the daemon owns it. */
typedef struct svc_info {
    prot_version_t svcs_ver;     /* always 1.0 */
    int num_chans;
    char **chan_names;
    int num_svcs;
    char **svcs;
    int *props;                  /* one per service, 0 or 1 */
    int num_vers;
    prot_version_t *versions;    /* newest first, shared by every service */
    libds_info_t **libds_svcs;   /* one per service, or NULL */
} svc_info_t;

typedef enum ds_state {
    SVC_INACTIVE = 0,
    SVC_REG_PENDING = 1,
    SVC_ACTIVE = 2
} ds_state_t;

struct tarn;
struct ds_svc;

/* The daemon's channel record. Plug-ins read name and tarnp only. */
typedef struct ds_channel {
    const char *name;    /* "spds" for the service processor */
    struct tarn *tarnp;  /* the guest of a guest channel, else NULL */
} ds_channel_t;

typedef void (*svc_reg_handler_t)(struct ds_svc *svc);
typedef void (*svc_data_handler_t)(struct ds_svc *svc, void *msg, uint32_t len);

/* A service's handler table; a NULL member means the event is ignored. */
typedef struct svc_ops {
    svc_reg_handler_t reg_handler;
    svc_reg_handler_t unreg_handler;
    svc_data_handler_t data_handler;   /* the handler owns msg */
    svc_data_handler_t seq_handler;    /* msg stays the daemon's */
    void *data;                        /* always NULL */
} svc_ops_t;

/* The daemon's record of one service registration on one channel. */
typedef struct ds_svc {
    const char *svc_id;
    ds_handle_t hdl;             /* 0: not registered, treat as absent */
    ds_state_t state;
    int ver_nacked;              /* the peer refused every version */
    prot_version_t version;      /* the negotiated version */
    ds_channel_t *chan;
    svc_ops_t *ops;
} ds_svc_t;

/* A request queued for the sequencer; allocated with xmalloc. */
typedef struct ds_seq_req {
    ds_svc_t *svc;
    void *msg;                   /* may be NULL */
    uint32_t len;
} ds_seq_req_t;

/* A message: a request to send, a reply received, a message offered. */
typedef struct ds_msg {
    void *buf;
    uint32_t len;                /* bytes from the start of buf */
    uint64_t seq;                /* the request number it carries */
} ds_msg_t;

/* The service a received message belongs to. */
typedef struct ds_msg_tgt {
    ds_channel_t *chan;
    ds_handle_t ds_hdl;
} ds_msg_tgt_t;

/*
 * Data message frame (big-endian): msg_type u32 (9), payload_len u32 (the
 * bytes after these 8), svc_handle u64, then the service payload. Handlers
 * and replies see the message from svc_handle on.
 */
#define DS_DATA_MSG_TYPE    9
#define DS_HDR_LEN          8    /* ds_hdr_t */
#define DS_DATA_HDR_LEN     16   /* ds_hdr_t + svc_handle */
#define DS_HANDLE_LEN       8

/* Agent-service header at the start of every agent payload. */
typedef struct tgra_message_header {
    uint64_t msg_num;
    uint32_t msg_type;
    uint32_t msg_info;
} tgra_message_header_t;
#define TGRA_HDR_LEN        16
#define TGRA_MSG_REPLY      0x8000

/* ---- entry points every plug-in exports ---- */

/* The interface version the plug-in was built for (DS_LIB_VERSION). */
typedef const uint32_t ds_lib_version_t;
/* A new registration record on every call, or NULL when nothing is offered. */
typedef svc_info_t *(*ds_info_fn_t)(void);
/* The static handler table of a service, NULL for a service not served. */
typedef svc_ops_t *(*ds_ops_fn_t)(const char *svc_id);

/* ---- daemon operations plug-ins call ---- */

/* Writes the 16-byte frame header (type 9, payload n + 8, hdl) into buf,
 * which holds n + 16 bytes. */
void ds_fill_data_header(void *buf, ds_handle_t hdl, uint32_t n);

/* Sends req on chan. With reply NULL and timeout 0 it only sends (0 when
 * sent). With a reply record it waits at most timeout seconds (-1: without
 * limit) for the matching reply: 0 and reply->buf/len set (heap, caller frees), or an
 * error number (DS_ETIME after the time-out) and reply->buf NULL. The
 * caller keeps req->buf. Any thread but the receive thread may call it. */
int ds_send_data_msg(ds_channel_t *chan, ds_msg_t *req, int timeout,
                     ds_msg_t *reply);

/* Offers a received message to a sender waiting on tgt with msg->seq.
 * 1: the sender took it and the caller must not touch it again; any other
 * result leaves the message with the caller. */
int ds_check_resp(ds_msg_tgt_t *tgt, ds_msg_t *msg);

/* One-way send of a complete message of len bytes; 0 when sent. The
 * caller frees msg. */
int ds_chan_send_msg(ds_channel_t *chan, void *msg, uint32_t len);

/* Queues req (xmalloc'ed) for the sequencer, which calls the service's
 * seq_handler later on its own thread; the daemon then owns req and its
 * message. */
void seq_enqueue_ds_req(ds_seq_req_t *req);

/* Queues fn(arg) on the sequencer thread; plug-ins pass flag 0. */
void seq_enqueue_work(int (*fn)(void *), void *arg, int flag);

/* The service svc_id on chan, or NULL. hdl 0 means not registered. */
ds_svc_t *ds_lookup_svc(ds_channel_t *chan, const char *svc_id);

/* The service-processor channel. */
ds_channel_t *ds_sp_channel(void);

/* The address of routine `name` exported by the plug-in serving svc_id on
 * chan, or NULL. */
void *ds_service_routine(ds_channel_t *chan, const char *svc_id,
                         const char *name);
void *ds_channel_service_routine(ds_channel_t *chan, const char *svc_id,
                                 const char *name);

/* The daemon's own copy of a library capability template, describing the
 * service svc_id whatever id the template carries; the daemon owns it. */
libds_info_t *cp_dsinfo(libds_info_t *tmpl, const char *svc_id);

/* The daemon's library callbacks; plug-ins only store them in templates. */
void dslib_register_handler(ds_cb_arg_t arg, ds_ver_t *ver, ds_svc_hdl_t hdl);
void dslib_unregister_handler(ds_cb_arg_t arg);
void dslib_data_handler(ds_cb_arg_t arg, void *buf, size_t buflen);

#ifdef __cplusplus
}
#endif
#endif
