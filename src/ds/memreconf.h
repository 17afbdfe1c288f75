#ifndef MEMRECONF_H
#define MEMRECONF_H
/*
 * Memory reconfiguration: adds memory blocks to and removes memory from a
 * running domain over its "dr-mem" service. Every routine blocks until
 * the domain answers (cancel and the memory map's empty query excepted:
 * 60 s); any daemon thread but the receive thread may call them.
 */
#include <stdint.h>

#include "tgrd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results, the daemon's error numbers. */
#define DR_MEM_OK           0
#define DR_MEM_PARTIAL    (-204)  /* only part of the request was carried out */
#define DR_MEM_FAILED     (-206)
#define DR_MEM_CANCELLED  (-207)
#define DR_MEM_REFUSED    (-211)  /* the domain refused a block */
#define DR_MEM_REFUSED_TEXT (-215) /* refused with a text, in mem_dr_state.dr_err_str */
#define DR_MEM_NORESP     (-217)  /* service absent, or no usable reply */

/* What a query reports of one range; managed is never filled in. */
typedef struct dr_mem_query {
    uint64_t addr;
    uint64_t size;
    uint64_t managed;
    uint64_t perm_size;          /* bytes of permanent memory in the range */
    uint64_t first_perm_addr;
    uint64_t last_perm_addr;
} dr_mem_query_t;

/* Adds the count blocks of mblks; results[i] gets block i's outcome (0
 * added, 1 not added, or the domain's refusal code), for the blocks the
 * domain answered. 0, -204, -206 or -215. */
DS_EXPORT int dr_mem_configure(tarn_t *tarnp, int count, dr_mblk_t *mblks, uint64_t *results);
/* Removes size bytes, from the last bound block backwards, in units of
 * 256 MB. *countp and *mblksp get the removed blocks (an array the
 * caller frees; NULL when there is none). 0, -204, -206, -207, -211 or
 * -215. */
DS_EXPORT int dr_mem_unconfigure(tarn_t *tarnp, uint64_t size, int *countp, dr_mblk_t **mblksp);
/* Removes the 256 MB-aligned span around raddr..raddr+size, which must lie
 * in one bound block; hands out that one block. 0 or -206. */
DS_EXPORT int dr_mem_unconfigure_range(tarn_t *tarnp, uint64_t raddr, uint64_t size, int *countp,
                                       dr_mblk_t **mblksp);
/* Describes the *countp ranges; *countp and *outp (the caller frees it)
 * get the domain's records. 0 or -217. */
DS_EXPORT int dr_mem_query(tarn_t *tarnp, int *countp, dr_mblk_t *ranges, dr_mem_query_t **outp);
/* The domain's memory map as blocks (the caller frees the array). 0 or
 * -217; nothing is handed out on failure. */
DS_EXPORT int dr_get_mem_map(tarn_t *tarnp, int *countp, dr_mblk_t **outp);
/* Cancels the removal under way on the domain; it stops before its next
 * block. 0, -206 (no removal under way, or the domain is not active) or
 * -217. */
DS_EXPORT int dr_mem_cancel(tarn_t *tarnp);

#ifdef __cplusplus
}
#endif
#endif
