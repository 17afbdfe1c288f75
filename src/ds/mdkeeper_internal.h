#ifndef MDKEEPER_INTERNAL_H
#define MDKEEPER_INTERNAL_H
/* What the store's units share. Hidden inside the plug-in. */
#include <stddef.h>
#include <stdint.h>

#include <libxml/tree.h>

#include "mdkeeper.h"
#include "mdkeeper_proto.h"

/* ---- mdkeeper_exchange.cpp: the service and one request ---- */

/* "mdstore" on the service-processor channel when it is registered; else
 * NULL after the not-registered text in resp (NULL resp: no text). */
ds_svc_t *get_mdstore_service(response_t *resp);
uint16_t mds_major(const ds_svc_t *svc);
/* The wait for command's reply, by the plug-in's settings. */
uint32_t mdstore_ds_timeout(uint16_t command, uint32_t total);
/* Sends m (request reqnum of command; freed here) and waits for its reply:
 * the reply (the caller frees it) of *lenp bytes from the handle, or NULL
 * when none came or it is too short for a result. */
void *send_recv(ds_svc_t *svc, ds_out_msg_t *m, uint64_t reqnum, uint16_t command,
                uint32_t *lenp);
/* send_recv for a request whose reply carries only its result: 0 with
 * *result, or -1 when no reply came. */
int mds_exchange_result(ds_svc_t *svc, ds_out_msg_t *m, uint64_t reqnum, uint16_t command,
                        uint32_t *result);

/* A result's text, and what its format takes. */
typedef enum { MDS_ARG_NONE, MDS_ARG_NAME, MDS_ARG_NUM } mds_text_arg_t;
typedef struct mds_result_text {
    uint32_t result;
    const char *text;
    mds_text_arg_t arg;
} mds_result_text_t;
typedef struct mds_text_args {
    const char *name;            /* NULL prints as the empty name */
    int num;
} mds_text_args_t;

/* The warning "<op>: unexpected result <result>", and the unexpected-error
 * text in resp. */
void mds_unexpected(const char *op, uint32_t result, response_t *resp);
/* 0 for result 0; else -1 after the text of result's row, or the
 * unexpected pair for a result without a row. */
int mds_explain_rows(const char *op, uint32_t result, const mds_result_text_t *rows, size_t n,
                     const mds_text_args_t &args, response_t *resp);
template <size_t N>
int mds_explain(const char *op, uint32_t result, const mds_result_text_t (&rows)[N],
                const mds_text_args_t &args, response_t *resp)
{
    return mds_explain_rows(op, result, rows, N, args, resp);
}

/* ---- mdkeeper_queries.cpp: what the listing tells ---- */

/* Sends LIST: the reply (the caller frees it), or NULL after the
 * communication text. */
void *do_list_req(ds_svc_t *svc, uint32_t *lenp, response_t *resp);
/* The listing of a reply, by svc's version (mds_read_sets). */
int get_md_sets(const ds_svc_t *svc, const void *reply, uint32_t len, md_set_list_t *list);
/* 0 with a heap copy of the name of the service processor's degraded
 * configuration (the caller frees it), or -1. */
int get_degraded_mdset(char **name, response_t *resp);
/* 1 when the service processor holds name (the degraded one at version 3
 * and above when degraded is not 0), else 0. */
int sp_has_mdset(const char *name, int degraded, response_t *resp);

/* ---- mdkeeper_list.cpp, mdkeeper_list_xml.cpp: the listing ---- */

typedef enum { MDS_SET_NONE, MDS_SET_CURRENT, MDS_SET_NEXT } mds_set_status_t;
/* Whether s is the running configuration, the next power-on's, or
 * neither, by the daemon's records and the reply's boot indexes. */
mds_set_status_t mds_set_status(const md_set_t *s, const mds_list_hdr_t *hdr);
/* Lists the service processor's configurations as text in resp, or into
 * node. 0, or -1 after the failure's text or status. */
int list_sets(response_t *resp, xmlNodePtr node);
/* Adds the listing to node in the form of its "version" attribute
 * ("2.0", "3.0"); any other or none adds nothing. */
void mds_list_xml(xmlNodePtr node, const md_set_list_t *list, const mds_list_hdr_t *hdr);

/* ---- mdkeeper_sync.cpp: registration and synchronisation ---- */

void mdstore_reg_handler(ds_svc_t *svc);
/* Brings the bootsets in step with the service processor (sequencer work;
 * arg is a response_t or NULL). 0 or -1. */
int sync_bootsets(void *arg);

/* ---- mdkeeper_bins.cpp: the MDs of a save or an import ---- */

/* One MD on its way to the service processor or a bootset. */
typedef struct md_dn {
    tarn_t *tarnp;               /* a guest MD's domain, else NULL */
    void *mdbuf;                 /* owned */
    uint64_t mdaddr;             /* the TRANSFER offset */
    int mdsize;
    int mdtype;
    struct md_dn *prev;
    struct md_dn *next;
} md_dn_t;

/* Appends an MD (buf becomes the list's). */
void all_mds_append(tarn_t *tarnp, void *buf, uint64_t addr, int size, int type);
/* The first MD listed (the next by its next link), NULL when none. */
const md_dn_t *all_mds_first(void);
/* Unlinks the first MD, NULL when the list is empty; md_dn_free frees it
 * with its buffer. */
md_dn_t *all_mds_take(void);
void md_dn_free(md_dn_t *d);
/* Frees every MD still listed. */
void cleanup_remaining_mdbufs(void);
/* Appends the guest MDs of the bound domains (each placed in a new
 * fragment), the hypervisor MD and the PRI: the sum of their lengths, or
 * -1 when one cannot be serialised. */
int gen_mdstore_bins(void);
/* Appends the database as an MD: its length, or -1 when it cannot be
 * wrapped. */
int gen_database_bin(xmlDocPtr db);

/* ---- mdkeeper_frags.cpp: the running fragments around a save ---- */

/* Whether a domain's MDs belong to a saved configuration. */
bool mds_tarn_saved(const tarn_t *t);
/* Releases the fragments of the bound domains and of the hypervisor MD,
 * recording where they were: the number of bound domains. */
int mds_release_frags(void);
/* Frees what the save allocated and takes the recorded fragments back. */
void mds_restore_frags(void);

/* ---- mdkeeper_sync_v3.cpp: keeping both sides in step at version 3 ---- */

/* 1 when no configuration of the service processor is newer than the
 * newest bootset or than its own bootset, else 0 after the warning. */
int sanity_check_timestamps(const md_set_list_t *sp, const md_set_list_t *bs);
/* Deletes what only the service processor holds (dropped from sp), and
 * sends the bootsets it lacks or holds older; boot_set is the listing's
 * next power-on index. Moves the bootsets aside and imports when the
 * service processor holds newer ones. */
void mdstore_v3_sync(md_set_list_t *sp, const md_set_list_t *bs, uint16_t boot_set,
                     response_t *resp);

/* ---- mdkeeper_backup.cpp: moving the bootsets aside ---- */

/* Renames the bootset directory to a name of the local time and makes an
 * empty store; the daemon stops when no name is free. */
void backup_bootsets(void);

/* ---- mdkeeper_import.cpp, mdkeeper_import_set.cpp: importing ---- */

/* Imports every configuration of sp but "factory-default" into new
 * bootsets, oldest first (version 3 and above). */
void init_bootsets(const md_set_list_t *sp, response_t *resp);
/* Imports one configuration into a new bootset of its name: 0, or -1
 * with no bootset left behind. */
int do_retrieve(const char *name, int degraded, response_t *resp);

/* ---- mdkeeper_retrieve.cpp: the retrieval requests ---- */

/* RETRIEVE_SET: 0 with the configuration's MD count and time, or -1 after
 * the failure's text. */
int retrieve_set(ds_svc_t *svc, const char *name, int degraded, mds_retrieve_set_resp_t *out,
                 response_t *resp);
/* RETRIEVE_MD: appends MD index of the configuration being retrieved to
 * all_mds; 0, or -1 after the failure's text. */
int retrieve_md(uint16_t index, response_t *resp);

#endif
