#ifndef MIB_TGR_RECORDS_H
#define MIB_TGR_RECORDS_H
/*
 * Records of every query of the manager interface, and the codes that
 * travel with them.
 *
 * Every record is one heap block, zero-filled when made; the caller of a
 * query frees each record (free()), then the array of pointers. A text
 * field is a TARN_TEXT_SIZE-byte buffer holding a NUL-terminated text of at
 * most TARN_TEXT_SIZE - 1 characters (a longer reply text is cut). The
 * leading index words (index, tarn_index, vds_index, vdsdev_index,
 * vsw_index) are never written by a reader: the consumer numbers its rows
 * and joins (get_all_tarninfo alone sets tarninfo_t.index).
 */

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#define TARN_TEXT_SIZE 256

/* Domain states (tarninfo_t.state), by the manager's state text. */
#define TARN_OPER_UNKNOWN    (-1) /* any other text, or none */
#define TARN_OPER_ACTIVE     1    /* "active" */
#define TARN_OPER_STOPPING   2    /* "stopping" */
#define TARN_OPER_INACTIVE   3    /* "inactive" */
#define TARN_OPER_BINDING    4    /* "binding" */
#define TARN_OPER_UNBINDING  5    /* "unbinding" */
#define TARN_OPER_BOUND      6    /* "bound" */
#define TARN_OPER_STARTING   7    /* "starting" */
#define TARN_OPER_SUSPENDING 8    /* "suspending" */
#define TARN_OPER_RESUMING   9    /* "resuming" */
#define TARN_OPER_SUSPENDED  10   /* "suspended" */

/* Memory units, by the letter after a size; 0 in tarninfo_t.mem_unit means
 * the reply gave no memory size. */
#define MEM_UNIT_KB    1 /* "K" or "k" */
#define MEM_UNIT_MB    2 /* "M" or "m" */
#define MEM_UNIT_GB    3 /* "G" or "g" */
#define MEM_UNIT_BYTES 4 /* any other character, or none */

/* Administrative states of send_tarn_active_mgmt. */
#define TARN_ADMIN_START 1 /* "start-domain" */
#define TARN_ADMIN_STOP  2 /* "stop-domain" */

/* Resource-pool selectors of get_rp. */
#define RP_RES_CPU    1 /* MHz, unit 1 */
#define RP_RES_MEM    2 /* amount in a MEM_UNIT_* */
#define RP_RES_CRYPTO 3 /* count, unit 1 */
#define RP_RES_IOBUS  4 /* count, unit 1 */
#define RP_TYPE_CAPACITY 1 /* "list-devices" */
#define RP_TYPE_RESERVED 2 /* "list-bindings"; any rp_type but 1 reads so */

/* Defaults of absent texts: an absent optional text, and an absent or
 * rejected (longer than 17 characters) MAC address. */
inline constexpr char not_available_str[] = "";
inline constexpr char mac_addr_not_available_str[] = "00:00:00:00:00:00";
#define TARN_MAC_ADDR_MAX_LEN 17

/* One domain. name and state come from the domain list, the rest from the
 * domain's constraints and bindings. Numbers are stored through a signed
 * 32-bit integer (the low 32 bits, sign-extended). */
typedef struct {
    uint64_t index; /* 1-based position in the domain list */
    char name[TARN_TEXT_SIZE];
    int32_t state; /* TARN_OPER_* */
    int64_t num_vcpu;
    int64_t mem_size; /* counted in mem_unit */
    int32_t mem_unit; /* MEM_UNIT_*, 0 without a memory size */
    int64_t num_crypto;
    int64_t num_iobus;
    char uuid[TARN_TEXT_SIZE];
    char mac_addr[TARN_TEXT_SIZE];
    char hostid[TARN_TEXT_SIZE];
    char failure_policy[TARN_TEXT_SIZE];       /* panic, reset, stop, ignore */
    char master[TARN_TEXT_SIZE];
    char extended_mapin_space[TARN_TEXT_SIZE]; /* on, off */
    char threading[TARN_TEXT_SIZE];            /* max-ipc, max-throughput */
    int64_t wcore;
    char cpu_arch[TARN_TEXT_SIZE];
    int64_t shutdown_group; /* -1 when none is given */
} tarninfo_t;

/* One bound virtual CPU of a domain. */
typedef struct {
    uint64_t index;
    uint64_t tarn_index;
    char vid[TARN_TEXT_SIZE];  /* virtual CPU id */
    int32_t status;            /* always 1 */
    char pid[TARN_TEXT_SIZE];  /* physical strand */
    int64_t phys_bind_usage;   /* MHz of the strand: strand_percent x clock / 100 */
    char cid[TARN_TEXT_SIZE];  /* core id */
    char util_percent[TARN_TEXT_SIZE];
} vcpu_info_t;

/* The memory of a domain: one record per domain. */
typedef struct {
    uint64_t index;
    uint64_t tarn_index;
    int64_t num_mblocks; /* bound memory blocks, at least 1 */
} vmem_info_t;

/* One bound memory block of a domain. */
typedef struct {
    uint64_t index;
    uint64_t tarn_index;
    char physbind[TARN_TEXT_SIZE]; /* "{phys_addr,real_addr,size}" */
} vmem_physbind_info_t;

/* ---- virtual I/O, variables, crypto units, I/O buses, policies,
 * service-processor configurations and cores ---- */

/* One virtual disk server of a domain. */
typedef struct {
    uint64_t index;
    uint64_t tarn_index;
    char service_name[TARN_TEXT_SIZE];
    int64_t num_avail_volumes; /* volumes defined on it; -1 when the count failed */
    int64_t num_used_volumes;  /* volumes bound; 0 when the count failed */
    char tarn_name[TARN_TEXT_SIZE];
} vds_info_t;

/* One volume of a disk server; no domain name or domain index. */
typedef struct {
    uint64_t index;
    uint64_t vds_index;
    char vol_name[TARN_TEXT_SIZE];
    char block_dev[TARN_TEXT_SIZE];
    char vol_opts[TARN_TEXT_SIZE];
    char mpgroup[TARN_TEXT_SIZE];
    char service_name[TARN_TEXT_SIZE];
} vdsdev_info_t;

/* One virtual disk. */
typedef struct {
    uint64_t index;
    uint64_t tarn_index;
    uint64_t vdsdev_index;
    char vdisk_name[TARN_TEXT_SIZE];
    char service_name[TARN_TEXT_SIZE];
    char vol_name[TARN_TEXT_SIZE];
    char tarn_name[TARN_TEXT_SIZE];
    int64_t timeout;
    char id[TARN_TEXT_SIZE];
} vdisk_info_t;

/* One virtual switch. */
typedef struct {
    uint64_t index;
    uint64_t tarn_index;
    char service_name[TARN_TEXT_SIZE];
    char mac_addr[TARN_TEXT_SIZE];
    char dev_path[TARN_TEXT_SIZE];
    char mode[TARN_TEXT_SIZE];
    char default_vlan_id[TARN_TEXT_SIZE];
    char pvid[TARN_TEXT_SIZE];
    char vid[TARN_TEXT_SIZE];
    char linkprop[TARN_TEXT_SIZE];
    int64_t mtu;
    char id[TARN_TEXT_SIZE];
    char inter_vnet_link[TARN_TEXT_SIZE];
    char tarn_name[TARN_TEXT_SIZE];
} vsw_info_t;

/* One virtual network device. */
typedef struct {
    uint64_t index;
    uint64_t tarn_index;
    uint64_t vsw_index;
    char vnet_name[TARN_TEXT_SIZE];
    char mac_addr[TARN_TEXT_SIZE];
    char mode[TARN_TEXT_SIZE];
    char pvid[TARN_TEXT_SIZE];
    char vid[TARN_TEXT_SIZE];
    char linkprop[TARN_TEXT_SIZE];
    int64_t mtu;
    char id[TARN_TEXT_SIZE];
    char service_name[TARN_TEXT_SIZE]; /* the switch it is attached to */
    char tarn_name[TARN_TEXT_SIZE];
} vnet_info_t;

/* One environment variable; no domain name. */
typedef struct {
    uint64_t index;
    uint64_t tarn_index;
    char name[TARN_TEXT_SIZE];
    char value[TARN_TEXT_SIZE];
} envvar_info_t;

/* One console concentrator. */
typedef struct {
    uint64_t index;
    uint64_t tarn_index;
    char service_name[TARN_TEXT_SIZE];
    int32_t min_port;
    int32_t max_port;
    char tarn_name[TARN_TEXT_SIZE];
} vcc_info_t;

/* One console; no domain index word. */
typedef struct {
    uint64_t index;
    char group[TARN_TEXT_SIZE];
    int32_t port;
    char service_name[TARN_TEXT_SIZE]; /* the concentrator serving it */
    char tarn_name[TARN_TEXT_SIZE];
    char enable_log[TARN_TEXT_SIZE];
} vcons_info_t;

/* One crypto unit bound to a domain: cpuset is "{a,b,...}". */
typedef struct {
    uint64_t index;
    uint64_t tarn_index;
    char cpuset[TARN_TEXT_SIZE];
} crypto_info_t;

/* One I/O bus of a domain. */
typedef struct {
    uint64_t index;
    uint64_t tarn_index;
    char name[TARN_TEXT_SIZE];
    char pseudonym[TARN_TEXT_SIZE];
    char options[TARN_TEXT_SIZE];
} iobus_info_t;

/* policy_vcpu_max and policy_attack read the text "U" as this value. */
#define POLICY_UNLIMITED 2147483647

/* One resource policy of a domain. */
typedef struct {
    uint64_t index;
    uint64_t tarn_index;
    char policy_name[TARN_TEXT_SIZE];
    char policy_enable[TARN_TEXT_SIZE];
    int64_t policy_priority;
    int64_t policy_vcpu_min;
    int64_t policy_vcpu_max;
    int64_t policy_util_lower;
    int64_t policy_util_upper;
    char policy_tod_begin[TARN_TEXT_SIZE];
    char policy_tod_end[TARN_TEXT_SIZE];
    int64_t policy_sample_rate;
    int64_t policy_elastic_margin;
    int64_t policy_attack;
    int64_t policy_decay;
} policy_info_t;

/* One configuration stored on the service processor (system-wide). */
typedef struct {
    uint64_t index;
    char spconfig_name[TARN_TEXT_SIZE];
    char spconfig_status[TARN_TEXT_SIZE]; /* "current", "next" or "" */
} spconfig_info_t;

/* One run of a domain's virtual CPUs bound to the same physical core:
 * cpuset is "{pid,pid,...}". */
typedef struct {
    uint64_t index;
    uint64_t tarn_index;
    char cid[TARN_TEXT_SIZE];
    char cpuset[TARN_TEXT_SIZE];
} core_info_t;

/* ---- handling records ---- */

/* Frees count records of list, then list itself. NULL list is allowed. */
template <typename T>
void tgr_free_list(T **list, int count)
{
    if (list == NULL)
        return;
    for (int i = 0; i < count; i++)
        free(list[i]);
    free(list);
}

/*
 * Copies src (NULL: the empty text) into a TARN_TEXT_SIZE-style buffer of
 * size bytes, cut to size - 1 characters and always terminated.
 */
void tgr_copy_text(char *dst, size_t size, const char *src);

#endif
