#ifndef TGRD_H
#define TGRD_H
/*
 * What the manager daemon offers plug-ins beside the messaging operations
 * of ds_plugin.h: its domain, inventory and option records, the client
 * response that plug-ins explain failures in, and variable updates.
 * The utility functions (xmalloc family, warning, fatal, zprintf) come
 * from util.h under the same names.
 */
#include <stddef.h>
#include <stdint.h>
#include "ds_plugin.h"
#include "tgrd_md.h"
#include "thr.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tarn_state {
    TARN_STATE_INACTIVE = 1,
    TARN_STATE_BINDING = 2,
    TARN_STATE_UNBINDING = 4,
    TARN_STATE_BOUND = 8,
    TARN_STATE_STARTING = 16,
    TARN_STATE_STOPPING = 32,
    TARN_STATE_SUSPENDING = 64,
    TARN_STATE_RESUMING = 128,
    TARN_STATE_SUSPENDED = 256,
    TARN_STATE_ACTIVE = 512
} tarn_state_t;

typedef struct tarn_id {
    uint64_t id;                 /* the domain id */
} tarn_id_t;

typedef struct tarn_flag {
    unsigned int md_notify : 1;
    unsigned int pri_waiting : 1;
    unsigned int iov_disable_async_refresh : 1;
    unsigned int gen_new_md : 1;    /* the domain's MD must be generated anew */
} tarn_flag_t;

/* One memory block bound to a domain. */
typedef struct mblock {
    uint64_t raddr;
    uint64_t paddr;
    uint64_t size;
    struct mblock *next;
} mblock_t;

/* A physical PCIe device of the inventory; one in a hot-plug slot keeps
 * that slot's card configuration. */
typedef struct pri_pcie_dev {
    char *cli_name;
    char *skel_path;
    char *slot_name;             /* NULL: not in a hot-plug slot */
    md_t *ds_card_md;            /* the slot's card MD, NULL: none yet */
    struct pri_pcie_dev *next;
} pri_pcie_dev_t;

/* A PCIe device as bound to a domain. */
typedef struct bound_pcie_dev {
    char *cli_name;
    char *skel_path;
    pri_pcie_dev_t *phys_pcie_dev;   /* NULL when the inventory lost it */
    struct bound_pcie_dev *next;
} bound_pcie_dev_t;

/* One I/O device bound to a domain. */
struct pri_iodevice;
typedef struct bound_iodevice {
    char *path;
    char *name;                  /* the device's name ("pci@400") */
    struct pri_iodevice *phys_iodev;   /* its entry of the inventory */
    struct bound_iodevice *next;
    bound_pcie_dev_t *dev_list;  /* its PCIe devices */
} bound_iodevice_t;

/* A memory fragment holding an MD; the daemon counts its references
 * (frag_clone, frag_free). */
typedef struct mfrag {
    uint64_t pa;
    uint64_t size;
} mfrag_t;

/* The fragments of a domain's or the hypervisor's MDs. */
typedef struct md_frags {
    mfrag_t *committed_md_frag;
    mfrag_t *parsed_md_frag;
    mfrag_t *next_md_frag;
} md_frags_t;

/* Where a domain's fragments were while a save holds them released;
 * every address is -1 when nothing is recorded there. */
typedef struct md_restore {
    int flag_gen_new_md;
    uint64_t committed_pa;
    uint64_t committed_size;
    uint64_t parsed_pa;
    uint64_t parsed_size;
    uint64_t next_pa;
    uint64_t next_size;
} md_restore_t;

/* One place of a hypervisor-MD fragment; address -1 when empty. */
typedef struct frag_place {
    uint64_t pa;
    uint64_t size;
} frag_place_t;

typedef struct hv_restore {
    frag_place_t committed;
    frag_place_t parsed;
    frag_place_t next;
} hv_restore_t;

typedef struct tarn_bound {
    mblock_t *memory;
    bound_iodevice_t *iodevices;
} tarn_bound_t;

/* A memory reconfiguration of a domain. flag is read and written only
 * with atomic operations: the cancel bit is set by one daemon thread while
 * the removal it stops runs on another. */
#define MEM_DR_FLAG_INPROG  0x1u     /* a reconfiguration is under way */
#define MEM_DR_FLAG_CANCEL  0x2u     /* the removal under way is to stop */
struct status_query;
typedef struct mem_dr_state {
    unsigned int flag;
    uint64_t size;               /* bytes the last removal removed */
    int progress;                /* percent of the removal under way */
    struct status_query *statp;  /* the removal's progress record, or NULL */
    int status;                  /* the domain's last refusal of an addition */
    char *dr_err_str;            /* the domain's last refusal text (heap), or NULL */
} mem_dr_state_t;

/* The generation of the IOV protocol a domain's direct-I/O agent speaks. */
typedef enum iov_capab {
    IOV_CAPAB_NONE = 0,
    IOV_CAPAB_SDIO = 1,
    IOV_CAPAB_SRIOV = 2,
    IOV_CAPAB_DIOV = 3
} iov_capab_t;

/* The outcome of a suspend the guest reports on its own; the daemon waits
 * on status_cv, status_lock guards the other members. */
typedef struct suspend_async {
    cond_t status_cv;
    mutex_t status_lock;
    int32_t status_code;         /* 0 success, 1 failure */
    char *status_str;            /* the failure's text (heap), or NULL */
} suspend_async_t;

/* The daemon's record of one domain. */
typedef struct tarn {
    char *namep;
    tarn_state_t state;
    tarn_id_t *idp;
    tarn_flag_t flag;
    ds_channel_t *ds_chan;       /* the guest's domain-service channel */
    struct tarn *link;           /* next domain */
    tarn_bound_t bound;
    mem_dr_state_t mem_dr_state;
    md_frags_t frags;            /* the fragments of its MDs */
    md_restore_t restore;
    int num_bound_iodevs;        /* I/O devices bound to it */
    iov_capab_t iov_capab;       /* read and written atomically */
    cond_t iov_cv;               /* wakes the domain's agent-dio poll thread */
    mutex_t iov_cv_lock;         /* also guards flag.iov_disable_async_refresh */
    int dsdio_done;              /* 1 once a poll thread ended; atomic */
    suspend_async_t suspend_async;
} tarn_t;

/* The record of all domains. */
typedef struct brix {
    tarn_t *tarn_list;           /* first domain */
    tarn_t *control_tarn;        /* the control domain */
    int spconfig_current;        /* running configuration equals the saved one */
    char *spconfig_name;         /* the current configuration, NULL: none recorded */
    int spconfig_degraded;       /* the current configuration is the degraded one */
    char *bootset_dir;           /* where the local copies of configurations live */
    md_frags_t hv_frags;         /* the fragments of the hypervisor MD */
    hv_restore_t hv_restore;
    int pcie_agentmd_enabled;    /* fetch the PCIe agent MD of root domains */
    int iov_agentmd_enabled;     /* fetch their IOV agent MD */
    int io_state_flag;           /* the I/O devices' states are being gathered */
} brix_t;
extern brix_t brix;

/* One I/O device of the physical resource inventory. */
typedef struct pri_iodevice {
    char *path;
    char *name;                  /* "pci@400", "niu@480" */
    int free;                    /* bound to no domain */
    char *cli_name;              /* the name the command line gives it, or NULL */
    uint64_t cfg_handle;         /* its configuration handle */
    struct pri_iodevice *next;
    pri_pcie_dev_t *dev_list;    /* its PCIe devices */
} pri_iodevice_t;

/* The physical resource inventory. */
typedef struct pri {
    md_t *md;
    md_t *fm_md;                 /* the fault manager's copy */
    pri_iodevice_t *iodevices;
    int cwqs;
    int bin_size;                /* bytes of the serialised inventory, 0: unknown */
} pri_t;
extern pri_t pri;

/* The daemon's options that plug-ins read. */
typedef struct tgrd_option {
    int allow_pm;
} tgrd_option_t;
extern tgrd_option_t option;

/* The output of the client request being served. */
typedef struct response {
    char *text;                  /* NUL-terminated, NULL while empty */
    size_t len;
    int ret;                     /* 1 marks a failure */
} response_t;

/* Appends formatted text to resp; does nothing for a NULL resp. */
void rprintf(response_t *resp, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
/* Appends at most max characters of a text that is not a format (a
 * guest's text); nothing for a NULL text. */
void rputs_safe(response_t *resp, const char *text, size_t max);

/* A private response for work without a client (*respp, released with
 * fini_response); get_response_text gives a heap copy of its text ("" when
 * empty), which the caller frees. ret 1 marks a failure. */
void init_response(response_t **respp);
char *get_response_text(response_t *resp);
void fini_response(response_t *resp);

/* Called after a domain's variables or keys changed. */
void seq_update_vars(tarn_t *tarnp, int flag, int one);
/* Non-zero when the CPU cpuid of tarnp is deactivated. */
int pid_deactivated(tarn_t *tarnp, int cpuid);

/* One configuration: on the service processor (name points into the
 * listing it came from) or a local bootset (name owned by the record).
 * Lists are kept in ascending ts order. */
typedef struct md_set {
    char *name;
    uint16_t index;              /* position in the listing */
    uint64_t ts;                 /* creation time, seconds since the epoch */
    uint8_t degraded;
    struct md_set *prev;
    struct md_set *next;
} md_set_t;

typedef struct md_set_list {
    md_set_t *head;
    md_set_t *tail;
    int count;
} md_set_list_t;

/* The local bootsets, records and names allocated for the caller. 0, or
 * -1 with the list left empty. */
int get_bootsets(md_set_list_t *list);
/* Deletes the bootset name (the degraded one when degraded is not 0);
 * 0, or -1 when there is none or the name is refused. */
int bootset_remove(const char *name, int degraded);
/* The automatic save learns that the store is reachable, or forgets the
 * record of a configuration that was removed. */
void autosave_notify_mdstore_ready(void);
void autosave_remove_spconfig_update(const char *name);
/* Brings the hypervisor MD up to date after the current configuration
 * changed. */
void seq_update_hvmd(void);
/* Apply the variables or keys held by node of md to tarnp; non-zero when
 * something changed. */
int set_vars_from_properties(tarn_t *tarnp, md_t *md, mde_cookie_t node);
int set_keys_from_properties(tarn_t *tarnp, md_t *md, mde_cookie_t node);
/* Writes the configuration database. */
void database_save(void);
/* Adds a status ("failure", ...) and its message to an XML reply node. */
struct _xmlNode;
void xml_add_status(struct _xmlNode *node, const char *status, const char *message);
/* A span of memory by real address, as the memory routines exchange it. */
typedef struct dr_mblk {
    uint64_t addr;
    uint64_t size;
} dr_mblk_t;

/* Bytes of memory bound to the domain. */
uint64_t tarn_size_bound_mem(tarn_t *tarnp);
/* Tells the daemon's clients that the domain's progress value changed. */
void event_send_progress_event(const char *event, tarn_t *tarnp, const char *state);
/* Sequencer work: brings the daemon's view of a domain's memory in line
 * after a reconfiguration was interrupted. */
int mem_sync_with_domain(void *arg);
/* Offered by some daemons only (NULL otherwise): called around a removal;
 * init may replace *listp, the bound blocks the removal walks. */
void binding_mblocks_init_extent(tarn_t *tarnp, mblock_t **listp, uint64_t size)
    __attribute__((weak));
void binding_mblocks_finish_extent(tarn_t *tarnp, int count, dr_mblk_t *mblks)
    __attribute__((weak));

/* ---- saving the running configuration ---- */

struct _xmlDoc;

/* The domain of that name, NULL when there is none. */
tarn_t *find_tarn_by_name(const char *name);
/* Switch the control domain's channel ports to domain-service form and
 * back, around the generation of its MD. */
void conv_vqch_ports_to_ds(tarn_t *tarnp);
void conv_ds_ports_to_vqch(tarn_t *tarnp);
/* A new guest MD of tarnp (md_fini frees it). */
md_t *seq_gen_guest_md(tarn_t *tarnp);
/* The back end's operations; prepare_guest_md adjusts a guest MD before
 * it is saved. */
typedef struct backend_ops {
    void (*prepare_guest_md)(tarn_t *tarnp, md_t *md);
} backend_ops_t;
extern backend_ops_t backend;

/* Fragments: a new one of len bytes for tarnp's MD; the one at pa taken
 * back for tarnp; a second reference; the release of one reference. */
mfrag_t *frag_md_alloc(tarn_t *tarnp, uint64_t len);
mfrag_t *frag_md_assign(tarn_t *tarnp, uint64_t pa, uint64_t size, int flag);
mfrag_t *frag_clone(mfrag_t *frag);
void frag_free(mfrag_t *frag);
/* A new hypervisor MD placing every bound domain's MD at its committed
 * fragment; its own new fragment is left in brix.hv_frags.parsed_md_frag. */
md_t *frag_hvmd_gen(int flag);
mfrag_t *frag_hvmd_assign(uint64_t pa, uint64_t size);

/* The configuration database: the daemon's document, a private copy (NULL
 * on failure; xmlFreeDoc frees it), and the document as a serialised MD in
 * a new buffer (*bufp, the caller frees it): its length, 0 or less on
 * failure. */
struct _xmlDoc *get_dbase(void);
struct _xmlDoc *database_copy(struct _xmlDoc *db);
int wrap_database(struct _xmlDoc *db, void **bufp);

/* The bootset store: creating a bootset and storing its items. 0 on
 * success. */
int bootset_add(const char *name, int degraded, uint64_t ts);
int bootset_add_database(const char *name, int degraded, struct _xmlDoc *db);
int bootset_add_guest_md(const char *name, int degraded, const char *tarn_name, int type,
                         uint64_t pa, void *md, int size, uint64_t ts);
int bootset_add_hv_md(const char *name, int degraded, uint64_t pa, void *md, int size,
                      uint64_t ts);
int bootset_add_pri(const char *name, int degraded, uint64_t pa, void *md, int size,
                    uint64_t ts);
int bootset_add_db_md(const char *name, int degraded, void *md, int size, uint64_t ts);

/* ---- synchronising and importing configurations ---- */

/* Sends the stored bootset to the service processor (BEGIN, one TRANSFER
 * per MD, END, through the store plug-in's exported routines): 0 or -1. */
int bootset_download(const char *name, int degraded, response_t *resp);
/* Makes an empty bootset store at brix.bootset_dir anew. */
void bootset_init(void);
/* A configuration database for the running system (xmlFreeDoc frees it);
 * the document a database MD of size bytes holds. NULL on failure. */
struct _xmlDoc *database_create(void);
struct _xmlDoc *unwrap_database(void *md, int size);
/* The name of the guest whose MD the hypervisor MD hvmd places at pa,
 * looked up among its n guest nodes; held by hvmd, NULL when none. */
const char *mdpa_to_name(md_t *hvmd, mde_cookie_t *guests, int n, uint64_t pa);

/* The automatic-save copy of the running configuration. */
void autosave_gen_guest_md(tarn_t *tarnp, uint64_t pa, void *md, int size);
void autosave_gen_hv_md(uint64_t pa, void *md, int size);
void autosave_gen_sp_pri_md(void *md, int size);
void autosave_gen_database(const char *name, struct _xmlDoc *db);
void autosave_gen_database_md(void *md, int size);
void autosave_set_spconfig_timestamp(const char *name);
/* 1 when the record of name must then be stamped. */
int autosave_rename_default(const char *name, response_t *resp);

/* Writes len bytes of buf to the file the format names. */
int dump_to_file(void *buf, int len, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* Static trace probes of the provider "tgrd": whether probe is enabled,
 * and firing it; sig has one letter per argument ('s' a string, 'u' a
 * 32-bit unsigned, 'i' an int). */
int tgrd_probe_enabled(const char *probe);
void tgrd_probe_fire(const char *probe, const char *sig, ...);

/* The daemon's stop mode of a domain. */
typedef enum cli_stop {
    SHUTDOWN = 0,
    REBOOT = 1,
    QUICK = 2,
    DOWN_OR_QUICK = 3,
    FORCE = 4
} cli_stop_t;

/* ---- CPU, crypto-unit and physical-domain reconfiguration ---- */

/* A crypto unit of a domain, and the virtual CPU it belongs to. */
typedef struct vcrypto {
    uint64_t vid;
} vcrypto_t;

typedef struct vcpu {
    uint64_t vid;
    vcrypto_t *vmau;             /* its crypto unit, or NULL */
} vcpu_t;

/* The virtual CPU vid of tarnp, NULL when it has none. */
vcpu_t *vid_to_vcpu(tarn_t *tarnp, uint64_t vid);

/* A physical resource the service processor names, in host order: a
 * type, then an id or a span of memory. */
typedef struct dr_pdom_rsrc {
    uint64_t type;
    union {
        uint64_t id;
        struct {
            uint64_t base;
            uint64_t size;
        } _mem;
    } _d;
} dr_pdom_rsrc_t;

/* The heartbeat with the service processor around one operation: init
 * gives 0 when it cannot start. */
int dr_heartbeat_init(void);
void dr_heartbeat_fini(void);
/* Evacuate or blacklist count resources, texts going to resp; non-zero
 * when done. */
int evacuate_resources(int type, dr_pdom_rsrc_t *rsrcs, int count, int force, response_t *resp);
int blacklist_resources(dr_pdom_rsrc_t *rsrcs, int count, response_t *resp);
/* Asks the service processor to replay its blacklist; non-zero when
 * accepted. */
int send_blacklist_replay_request(void);
/* ---- direct I/O and platform notifications ---- */

/* Non-zero when the domain owns a PCIe root complex. */
int pcie_is_root_domain(tarn_t *tarnp);

/* The kind of agent MD handed to iov_seq_work. */
typedef enum {
    IOV_WORK_PCIE_AGENTMD = 1,
    IOV_WORK_IOV_AGENTMD = 2
} iov_seq_work_t;

/* An agent MD for the daemon; iov_seq_work takes the record (allocated
 * zeroed with the daemon's allocators) and the MD. */
typedef struct iov_seq_work_arg {
    iov_seq_work_t type;
    tarn_t *tarnp;
    md_t *agent_mdp;
} iov_seq_work_arg_t;
/* Sequencer work (or a direct call): takes in an agent MD. */
int iov_seq_work(void *arg);

/* Has the sequencer send the domain's pending MD-update notification on
 * svc. */
void seq_enqueue_md_notify(ds_svc_t *svc);

#ifdef __cplusplus
}
#endif
#endif
