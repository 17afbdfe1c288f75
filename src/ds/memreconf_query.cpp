/*
 * Queries: what the domain reports of given ranges, and its whole memory
 * map (one query of the range {0, 0}).
 */
#include <stdlib.h>

#include "memreconf_internal.h"
#include "util.h"

/* Sends a QUERY of count ranges; 0 with the records that are really in
 * the reply (*countp of them, in *outp: NULL for none), or -217. */
static int query_records(tarn_t *tarnp, int count, const dr_mblk_t *ranges, int *countp,
                         dr_mem_query_t **outp)
{
    dr_mem_reply_t reply;
    if (dr_mem_send_request(tarnp, MEMDR_QUERY, count, ranges, &reply) != 0)
        return DR_MEM_NORESP;
    /* msg_arg is the domain's claim; only the records that arrived count. */
    uint32_t n = 0;
    wire_reader_t r;
    while (n < reply.msg_arg && dr_mem_record(&reply, n, DR_MEM_QUERY_LEN, &r) == 0)
        n++;
    dr_mem_query_t *out = NULL;
    if (n > 0) {
        out = (dr_mem_query_t *)xcalloc((int)n, sizeof(*out), __LINE__, __FILE__);
        for (uint32_t i = 0; i < n; i++)
            dr_mem_query_record(&reply, i, &out[i]);
    }
    dr_mem_reply_free(&reply);
    *countp = (int)n;
    *outp = out;
    return 0;
}

extern "C" int dr_mem_query(tarn_t *tarnp, int *countp, dr_mblk_t *ranges, dr_mem_query_t **outp)
{
    *outp = NULL;
    return query_records(tarnp, *countp, ranges, countp, outp);
}

extern "C" int dr_get_mem_map(tarn_t *tarnp, int *countp, dr_mblk_t **outp)
{
    dr_mblk_t whole = { 0, 0 };
    int n;
    dr_mem_query_t *recs;
    int rv = query_records(tarnp, 1, &whole, &n, &recs);
    if (rv != 0)
        return rv;
    dr_mblk_t *map = NULL;
    if (n > 0) {
        map = (dr_mblk_t *)xcalloc(n, sizeof(*map), __LINE__, __FILE__);
        for (int i = 0; i < n; i++) {
            map[i].addr = recs[i].addr;
            map[i].size = recs[i].size;
        }
    }
    free(recs);
    *countp = n;
    *outp = map;
    return 0;
}
