#ifndef MEMRECONF_PLAN_H
#define MEMRECONF_PLAN_H
/*
 * Planning the removal of a block that holds permanent (non-relocatable)
 * memory: from what the domain reports of the block, the part that can
 * go now, a second part to try after it, and a smaller span to retry
 * when neither works. A pure function of its inputs.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mem_span {
    uint64_t start;
    uint64_t size;               /* 0: no span */
} mem_span_t;

/* What the domain's query reported of the block. */
typedef struct perm_report {
    uint64_t perm_size;          /* bytes of permanent memory */
    uint64_t first_perm_addr;
    uint64_t last_perm_addr;
} perm_report_t;

typedef struct nreloc_plan {
    mem_span_t now;              /* to remove now */
    mem_span_t second;           /* to remove after now */
    mem_span_t retry;            /* to retry when nothing else is left */
} nreloc_plan_t;

/* The span the domain is asked about for the block at addr of size bytes:
 * the block cut down to whole 256 MB units. */
mem_span_t nreloc_query_span(uint64_t addr, uint64_t size);

/*
 * Plans the block at addr of size bytes, with remaining bytes still to
 * remove and the domain's report on nreloc_query_span. 1 when plan->now
 * is set. now and second together never exceed remaining; the retry span
 * is always strictly smaller than the block, and is empty when the
 * report's permanent addresses do not lie in the block.
 */
int nreloc_plan(uint64_t addr, uint64_t size, uint64_t remaining, const perm_report_t *rep,
                nreloc_plan_t *plan);

#ifdef __cplusplus
}
#endif
#endif
