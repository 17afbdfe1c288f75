/*
 * Removing memory: a number of bytes, walked backwards over the bound
 * blocks in 256 MB units (refused blocks halved, or split around their
 * permanent memory), or the span around one address.
 */
#include <limits.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "memreconf_internal.h"
#include "memreconf_plan.h"
#include "util.h"

/* The domain's results for one UNCONFIGURE (low 16 bits of result). */
enum {
    UCFG_DONE = 0,
    UCFG_REFUSED_1 = 1,
    UCFG_REFUSED_TEXT = 2,
    UCFG_REFUSED_3 = 3,
    UCFG_REFUSED_5 = 5,
    UCFG_REFUSED_6 = 6,
    UCFG_PERMANENT = 7,
    UCFG_SKIP = 8,
    UCFG_TOO_BIG = 9,
    UCFG_CANCELLED = 11,
    UCFG_TOO_BIG_12 = 12,
};

/* One removal under way. */
typedef struct removal {
    tarn_t *tarnp;
    status_query_t *sq;
    dr_mblk_t *removed;          /* n entries (NULL when n is 0) */
    int n;
    int count;
    uint64_t remaining;
    int result;
} removal_t;

static uint64_t round_down(uint64_t x)
{
    return x & ~(DR_MEM_UNIT - 1);
}

static uint64_t round_up(uint64_t x)
{
    return x > UINT64_MAX - (DR_MEM_UNIT - 1) ? round_down(x) : round_down(x + DR_MEM_UNIT - 1);
}

/* Room for every 256 MB of the domain's bound memory. */
static int removed_capacity(tarn_t *tarnp)
{
    uint64_t n = tarn_size_bound_mem(tarnp) / DR_MEM_UNIT;
    return n > (uint64_t)INT_MAX / sizeof(dr_mblk_t) ? INT_MAX / (int)sizeof(dr_mblk_t) : (int)n;
}

static dr_mblk_t *new_removed(int n)
{
    return n > 0 ? (dr_mblk_t *)xcalloc(n, sizeof(dr_mblk_t), __LINE__, __FILE__) : NULL;
}

static void report_full(tarn_t *tarnp, int n, int count)
{
    zprintf("%s allocated nmblks %hd unconfig %hd\n", tarnp->namep, (short)n, (short)count);
}

/* Sends one UNCONFIGURE of blk: 0 with the first record's result and its
 * error text ("" for none), -1 when no usable answer came. */
static int unconfigure_one(tarn_t *tarnp, const dr_mblk_t *blk, uint16_t *result,
                           std::string *text)
{
    dr_mem_reply_t reply;
    if (dr_mem_send_request(tarnp, MEMDR_UNCONFIGURE, 1, blk, &reply) != 0)
        return -1;
    dr_mem_stat_t st;
    int rc = dr_mem_stat(&reply, 0, &st);
    if (rc == 0) {
        *result = (uint16_t)st.result;
        const char *t = dr_mem_err_string(&reply, 0);
        text->assign(t != NULL ? t : "");
    }
    dr_mem_reply_free(&reply);
    return rc;
}

/* Asks the domain about the permanent memory of blk and plans around it;
 * a failed query leaves an empty plan, so the block is skipped. */
static int plan_block(removal_t *rm, const dr_mblk_t *blk, nreloc_plan_t *plan)
{
    mem_span_t q = nreloc_query_span(blk->addr, blk->size);
    perm_report_t rep = { 0, 0, 0 };
    nreloc_plan_t none = {};
    *plan = none;
    if (q.size == 0)
        return 0;
    dr_mblk_t range = { q.start, q.size };
    dr_mem_reply_t reply;
    if (dr_mem_send_request(rm->tarnp, MEMDR_QUERY, 1, &range, &reply) != 0)
        return 0;
    dr_mem_query_t rec;
    int have = dr_mem_query_record(&reply, 0, &rec);
    dr_mem_reply_free(&reply);
    if (have != 0)
        return 0;
    rep.perm_size = rec.perm_size;
    rep.first_perm_addr = rec.first_perm_addr;
    rep.last_perm_addr = rec.last_perm_addr;
    return nreloc_plan(blk->addr, blk->size, rm->remaining, &rep, plan);
}

static void report_unexpected(const removal_t *rm, const dr_mblk_t *blk, uint64_t raddr,
                              uint16_t result, const std::string &text)
{
    zprintf("unexpected from domain %s (%hx): %s\n", rm->tarnp->namep, result,
            text.empty() ? "unknown" : text.c_str());
    for (const mblock_t *m = rm->tarnp->bound.memory; m != NULL; m = m->next)
        zprintf("paddr=%llx raddr=%llx size=%llx\n", (unsigned long long)m->paddr,
                (unsigned long long)m->raddr, (unsigned long long)m->size);
    zprintf("req:mp=0x%llx.0x%llx raddr %llx rv=%hd\n", (unsigned long long)blk->addr,
            (unsigned long long)blk->size, (unsigned long long)raddr, (short)result);
}

/*
 * Removes the 256 MB-aligned part of raddr..raddr+chunk, at most what is
 * left to remove. 1: go on with the walk; 0: the removal is over (done,
 * refused, cancelled, out of room, or no answer), rm->result says why.
 */
static int unconfig_mblk(removal_t *rm, uint64_t raddr, uint64_t chunk)
{
    uint64_t start = round_up(raddr);
    uint64_t end = raddr + chunk;
    uint64_t size = end > start ? round_down(end - start) : 0;
    if (size > rm->remaining)
        size = rm->remaining;
    if (size == 0)
        return 1;
    /* Nowhere to record the block (a domain with less than one unit
     * bound): it is not removed. */
    if (rm->count >= rm->n) {
        report_full(rm->tarnp, rm->n, rm->count);
        return 0;
    }
    dr_mblk_t *cand = &rm->removed[rm->count];
    cand->addr = start;
    cand->size = size;
    mem_span_t second = { 0, 0 }, retry = { 0, 0 };

    for (;;) {
        uint16_t res = 0;
        std::string text;
        if (unconfigure_one(rm->tarnp, cand, &res, &text) != 0) {
            rm->result = DR_MEM_NORESP;
            return 0;
        }
        switch (res) {
        case UCFG_DONE:
            rm->count++;
            rm->remaining -= cand->size;
            dr_mem_progress_removed(rm->sq, cand->size);
            if (rm->remaining == 0)
                return 0;
            if (rm->count == rm->n) {
                report_full(rm->tarnp, rm->n, rm->count);
                return 0;
            }
            break;
        case UCFG_REFUSED_1:
        case UCFG_REFUSED_3:
        case UCFG_REFUSED_5:
        case UCFG_REFUSED_6:
            rm->result = DR_MEM_REFUSED;
            return 0;
        case UCFG_REFUSED_TEXT:
            dr_mem_keep_err_str(rm->tarnp, text.empty() ? NULL : text.c_str());
            rm->result = DR_MEM_REFUSED_TEXT;
            return 0;
        case UCFG_PERMANENT: {
            nreloc_plan_t plan;
            int now = plan_block(rm, cand, &plan);
            retry = plan.retry;
            if (now) {
                cand->addr = plan.now.start;
                cand->size = plan.now.size;
                second = plan.second;
                continue;
            }
            second.size = 0;
            break;
        }
        case UCFG_SKIP:
            return 1;
        case UCFG_TOO_BIG:
        case UCFG_TOO_BIG_12:
            if (cand->size > DR_MEM_UNIT && cand->size / 2 >= DR_MEM_UNIT) {
                uint64_t half = cand->size / 2, at = cand->addr;
                if (unconfig_mblk(rm, at, half) == 0 || unconfig_mblk(rm, at + half, half) == 0)
                    return 0;
            }
            break;
        case UCFG_CANCELLED:
            rm->result = DR_MEM_CANCELLED;
            return 0;
        default:
            report_unexpected(rm, cand, raddr, res, text);
            return 0;
        }
        /* The second part of a split waits its turn; the slot of the next
         * block may have moved on meanwhile. */
        if (second.size != 0) {
            if (rm->count >= rm->n) {
                report_full(rm->tarnp, rm->n, rm->count);
                return 0;
            }
            cand = &rm->removed[rm->count];
            cand->addr = second.start;
            cand->size = second.size;
            second.size = 0;
            continue;
        }
        return retry.size >= DR_MEM_UNIT ? unconfig_mblk(rm, retry.start, retry.size) : 1;
    }
}

/* The bound blocks from the last to the first, each in chunks of what is
 * left to remove, until the removal is over. */
static void walk_blocks(removal_t *rm, mblock_t *list)
{
    std::vector<mblock_t *> blocks;
    for (mblock_t *m = list; m != NULL; m = m->next)
        blocks.push_back(m);
    for (auto it = blocks.rbegin(); it != blocks.rend() && rm->remaining != 0; ++it) {
        if (dr_mem_flag_is_set(rm->tarnp, MEM_DR_FLAG_CANCEL)) {
            rm->result = DR_MEM_CANCELLED;
            return;
        }
        mblock_t *b = *it;
        if (b->size < DR_MEM_UNIT)
            continue;
        uint64_t offset = 0;
        do {
            uint64_t chunk = b->size - offset < rm->remaining ? b->size - offset : rm->remaining;
            if (unconfig_mblk(rm, b->raddr + offset, chunk) == 0)
                return;
            offset += chunk;
        } while (b->size - offset >= DR_MEM_UNIT && rm->remaining != 0);
    }
}

/* The outcome of a removal of size bytes that removed what rm holds. */
static int removal_result(removal_t *rm, uint64_t size)
{
    mem_dr_state_t *st = &rm->tarnp->mem_dr_state;
    uint64_t removed = size - rm->remaining;
    int rv = rm->result;
    if (rm->count == 0) {
        st->size = 0;
        if (rv != DR_MEM_CANCELLED && rv != DR_MEM_REFUSED && rv != DR_MEM_REFUSED_TEXT)
            rv = DR_MEM_FAILED;
    } else if (removed < size) {
        st->size = removed;
        if (rv != DR_MEM_CANCELLED && rv != DR_MEM_REFUSED)
            rv = DR_MEM_PARTIAL;
    } else {
        st->size = size;
    }
    return rv;
}

extern "C" int dr_mem_unconfigure(tarn_t *tarnp, uint64_t size, int *countp, dr_mblk_t **mblksp)
{
    *countp = 0;
    *mblksp = NULL;
    /* The progress is a share of size. */
    if (size == 0)
        return DR_MEM_FAILED;

    removal_t rm;
    rm.tarnp = tarnp;
    rm.sq = dr_mem_status_query_init(tarnp, size);
    rm.n = removed_capacity(tarnp);
    rm.removed = new_removed(rm.n);
    rm.count = 0;
    rm.remaining = size;
    rm.result = 0;

    mblock_t *list = tarnp->bound.memory;
    if (binding_mblocks_init_extent != NULL)
        binding_mblocks_init_extent(tarnp, &list, size);
    walk_blocks(&rm, list);
    dr_mem_status_query_fini(rm.sq);

    *countp = rm.count;
    *mblksp = rm.removed;
    int rv = removal_result(&rm, size);
    if (binding_mblocks_finish_extent != NULL)
        binding_mblocks_finish_extent(tarnp, rm.count, rm.removed);
    return rv;
}

/* The first bound block, in list order, that holds raddr..raddr+size. */
static const mblock_t *mblock_contains_ra_range(const tarn_t *tarnp, uint64_t raddr, uint64_t size)
{
    for (const mblock_t *m = tarnp->bound.memory; m != NULL; m = m->next)
        if (raddr >= m->raddr && size <= m->size && raddr - m->raddr <= m->size - size)
            return m;
    return NULL;
}

extern "C" int dr_mem_unconfigure_range(tarn_t *tarnp, uint64_t raddr, uint64_t size,
                                        int *countp, dr_mblk_t **mblksp)
{
    *countp = 0;
    *mblksp = NULL;
    int n = removed_capacity(tarnp);
    if (mblock_contains_ra_range(tarnp, raddr, size) == NULL) {
        zprintf("Unable to find address range to unconfigure\n");
        return DR_MEM_FAILED;
    }
    if (n == 0) {
        report_full(tarnp, n, 0);
        return DR_MEM_FAILED;
    }
    dr_mblk_t *removed = new_removed(n);
    removed[0].addr = round_down(raddr);
    removed[0].size = round_up(raddr + size) - removed[0].addr;

    dr_mem_reply_t reply;
    if (dr_mem_send_request(tarnp, MEMDR_UNCONFIGURE, 1, removed, &reply) != 0) {
        free(removed);
        return DR_MEM_FAILED;
    }
    dr_mem_stat_t st;
    int ok = dr_mem_stat(&reply, 0, &st) == 0 && st.result == 0;
    dr_mem_reply_free(&reply);
    *countp = 1;
    *mblksp = removed;
    return ok ? DR_MEM_OK : DR_MEM_FAILED;
}
