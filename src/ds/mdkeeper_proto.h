#ifndef MDKEEPER_PROTO_H
#define MDKEEPER_PROTO_H
/*
 * The store's messages: the request layouts by command and negotiated
 * major version, the reading of replies and of the configuration listing,
 * and the time-out of each request. Pure: nothing here sends, logs or
 * looks at the daemon's records. Hidden inside the plug-in.
 */
#include <stddef.h>
#include <stdint.h>

#include "ds_msg.h"
#include "tgrd.h"

#define MDSTORE_SVC "mdstore"

/* Commands. */
#define MDS_CMD_BEGIN              1
#define MDS_CMD_END                2
#define MDS_CMD_TRANSFER           3
#define MDS_CMD_LIST               4
#define MDS_CMD_SELECT             5
#define MDS_CMD_DELETE             6
#define MDS_CMD_RETRIEVE_SET       7
#define MDS_CMD_UPDATE             8
#define MDS_CMD_RETRIEVE_MD        10
#define MDS_CMD_RETRIEVE_END       11
#define MDS_CMD_NOTIFY_GUEST_STATE 12

/* MD types; a guest MD is 0 with the two bits. */
#define MDS_MD_PRI       1
#define MDS_MD_HV        2
#define MDS_MD_CONTROL   4
#define MDS_MD_BOUND_IO  8
#define MDS_MD_DATABASE  16

/* Every reply opens with reqnum and result: with the handle, 20 bytes. A
 * message shorter than MDS_MIN_MSG_LEN is no store message at all. */
#define MDS_RESP_HDR_LEN  20
#define MDS_MIN_MSG_LEN   24
/* The fixed part of a LIST reply and of an UPDATE reply, from the handle. */
#define MDS_LIST_HDR_LEN  24
#define MDS_UPDATE_HDR_LEN 24

/* The next request number: every request takes its own, whichever thread
 * sends it. */
uint64_t mds_next_reqnum(void);

/*
 * Request builders. Each frames its request to svc->hdl in *m with the
 * next request number (returned) and writes every field; the layout is the
 * one of the command at svc's negotiated major version. A NULL name is the
 * empty name.
 */
/* BEGIN (by version), END and RETRIEVE_END. */
uint64_t mds_build_bracket(ds_out_msg_t *m, const ds_svc_t *svc, uint16_t command,
                           const char *name, uint16_t nmds, uint32_t config_size,
                           uint64_t timestamp, int degraded);
/* TRANSFER of one MD of size bytes. */
uint64_t mds_build_transfer(ds_out_msg_t *m, const ds_svc_t *svc, uint16_t type,
                            const void *md, uint32_t size, uint64_t offset);
/* SELECT, DELETE and RETRIEVE_SET: the degraded byte is the caller's. */
uint64_t mds_build_named(ds_out_msg_t *m, const ds_svc_t *svc, uint16_t command,
                         int degraded, const char *name);
/* The 16-byte requests: LIST and UPDATE (arg 0), RETRIEVE_MD (the MD
 * index), NOTIFY_GUEST_STATE (the state). */
uint64_t mds_build_short(ds_out_msg_t *m, const ds_svc_t *svc, uint16_t command, uint16_t arg);

/* A reply's reqnum and result, and a reader at the byte after result. 0,
 * or -1 for a reply too short to hold them. */
typedef struct mds_reply {
    uint64_t reqnum;
    uint32_t result;
    wire_reader_t rest;
} mds_reply_t;
int mds_read_reply(const void *reply, uint32_t len, mds_reply_t *out);

/* The LIST reply's boot indexes. 0, or -1 when the reply is too short. */
typedef struct mds_list_hdr {
    uint32_t result;
    uint16_t booted_set;
    uint16_t boot_set;
} mds_list_hdr_t;
int mds_read_list_hdr(const void *reply, uint32_t len, mds_list_hdr_t *out);

/* A RETRIEVE_SET reply: the configuration's MD count and creation time.
 * 0, or -1 for a reply shorter than its fields. */
typedef struct mds_retrieve_set_resp {
    uint32_t result;
    uint16_t nmds;
    uint64_t timestamp;
} mds_retrieve_set_resp_t;
int mds_read_retrieve_set(const void *reply, uint32_t len, mds_retrieve_set_resp_t *out);

/* A RETRIEVE_MD reply: one MD, md pointing into the reply. With result 0
 * the reply must carry all size bytes of it; 0, or -1 when it does not
 * (or is shorter than its result). */
typedef struct mds_retrieve_md_resp {
    uint32_t result;
    uint32_t size;
    uint64_t offset;
    uint16_t type;
    const uint8_t *md;
} mds_retrieve_md_resp_t;
int mds_read_retrieve_md(const void *reply, uint32_t len, mds_retrieve_md_resp_t *out);

/*
 * The wait for the reply to command in seconds, for a request of total
 * bytes (frame included): END 2 x min_timeout, UPDATE 6 x, RETRIEVE_MD
 * 600 while the inventory's size is unknown (bin_size 0) and else
 * min_timeout + bin_size / 5 / rate, every other min_timeout + total /
 * rate; all unsigned 32-bit. A rate of 0 is set to 1 in *flash_bw.
 */
uint32_t mds_timeout_rule(uint16_t command, uint32_t total, int min_timeout, int *flash_bw,
                          int bin_size);

/*
 * Reads the entries of a LIST reply (reply from the handle, len bytes) of
 * a service at major version major into *list, in ascending timestamp
 * order (equal timestamps in reply order); names point into the reply.
 * 0, or -1 for a malformed reply, the records read so far left in the list
 * for cleanup_sp_list.
 */
int mds_read_sets(uint16_t major, const void *reply, uint32_t len, md_set_list_t *list);
/* -1, 0, 1 by timestamp, unsigned. */
int md_set_cmp(const md_set_t *a, const md_set_t *b);
/* Inserts s behind the last record whose timestamp is not above its own. */
void md_set_insert(md_set_list_t *list, md_set_t *s);
/* Frees the records of a listing (names live in the reply) / of the
 * bootsets (names and records). The list is left empty. */
void cleanup_sp_list(md_set_list_t *list);
void cleanup_brix_list(md_set_list_t *list);

/* The configuration the service processor is shipped with; it is never
 * imported, and never deleted for want of a bootset. */
#define MDS_FACTORY_DEFAULT "factory-default"
/* The configurations of a listing other than "factory-default". */
int mds_importable_count(const md_set_list_t *list);
/* Whether a configuration and a bootset are the same one: equal names,
 * and from version 3 equal degraded flags. */
int mds_sets_correspond(uint16_t major, const md_set_t *a, const md_set_t *b);
/* Where the bootset directory dir is moved aside at local time stamp:
 * "DIR.backup_STAMP", or with suffix >= 0 "DIR.backup_STAMP-SUFFIX"; a
 * new heap text (the caller frees it). */
char *mds_backup_name(const char *dir, const char *stamp, int suffix);

/* Whether name may reach the local bootset store: not NULL, not empty,
 * not "." or "..", no "/" and no control character. */
int mds_name_is_safe(const char *name);

#endif
