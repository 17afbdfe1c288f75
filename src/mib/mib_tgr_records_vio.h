#ifndef MIB_TGR_RECORDS_VIO_H
#define MIB_TGR_RECORDS_VIO_H
/*
 * Records of the virtual I/O, variable, crypto-unit, I/O-bus, policy,
 * service-processor configuration and core queries.
 *
 * Every record is one heap block, zero-filled when made; the caller of a
 * query frees each record, then the array of pointers. A text field is a
 * TARN_TEXT_SIZE-byte buffer holding a NUL-terminated text of at most
 * TARN_TEXT_SIZE - 1 characters (a longer reply text is cut). The leading
 * index words (index, tarn_index, vds_index, vdsdev_index, vsw_index) are
 * never written by a reader: the consumer numbers its rows and joins.
 */
#include <stdint.h>

#include "mib_tgr_records.h"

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

#endif
