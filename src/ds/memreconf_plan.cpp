#include "memreconf_plan.h"

#include <string.h>

#define UNIT 0x10000000ull      /* 256 MB */

static uint64_t round_down(uint64_t x)
{
    return x & ~(UNIT - 1);
}

/* Callers keep x at least UNIT below the top of the address space. */
static uint64_t round_up(uint64_t x)
{
    return round_down(x + UNIT - 1);
}

static uint64_t min_u64(uint64_t a, uint64_t b)
{
    return a < b ? a : b;
}

mem_span_t nreloc_query_span(uint64_t addr, uint64_t size)
{
    mem_span_t s = { addr, round_down(size) };
    return s;
}

/* The permanent memory the domain reports lies in the block at addr of
 * size (whole units) bytes, and the block is not at the very top of the
 * address space, where the span arithmetic would wrap. */
static int report_fits(uint64_t addr, uint64_t size, const perm_report_t *rep)
{
    if (size < UNIT || size > UINT64_MAX - UNIT || addr > UINT64_MAX - UNIT - size)
        return 0;
    return rep->first_perm_addr >= addr && rep->last_perm_addr >= rep->first_perm_addr &&
           rep->last_perm_addr - addr < size;
}

/* The span after the permanent memory, up to the block's end: the
 * retry span shrinks by what it takes, and it becomes the now-block or,
 * when that is set, the second span. */
static int plan_after(uint64_t end, uint64_t remaining, uint64_t last, nreloc_plan_t *plan)
{
    uint64_t after_start = round_up(last + 1);
    uint64_t after_end = round_down(end);
    uint64_t after = after_end > after_start ? after_end - after_start : 0;
    /* The now-block has its share already: both together stay within
     * what is left to remove. */
    uint64_t take = min_u64(remaining - plan->now.size, after);
    plan->retry.size -= min_u64(take, plan->retry.size);
    if (plan->retry.size > UNIT)
        plan->retry.size -= UNIT;
    if (take < UNIT)
        return 0;
    mem_span_t s = { after_start, take };
    if (plan->now.size == 0)
        plan->now = s;
    else
        plan->second = s;
    return 1;
}

int nreloc_plan(uint64_t addr, uint64_t size, uint64_t remaining, const perm_report_t *rep,
                nreloc_plan_t *plan)
{
    memset(plan, 0, sizeof(*plan));
    mem_span_t block = nreloc_query_span(addr, size);
    /* A report about some other range gives nothing to plan with, and a
     * retry of the same block would be refused the same way for ever. */
    if (!report_fits(block.start, block.size, rep))
        return 0;
    uint64_t end = block.start + block.size;
    uint64_t first = rep->first_perm_addr, last = rep->last_perm_addr;
    int rv = 0;
    plan->retry = block;

    if (rep->perm_size != block.size) {
        bool drop_front = true;
        if (first == block.start && last + 1 == end) {
            /* Permanent at both ends: only the middle may go. */
            if (block.size < 3 * UNIT) {
                plan->retry.size = 0;
                return 0;
            }
            plan->retry.start = block.start + UNIT;
            plan->retry.size = block.size - 2 * UNIT;
            drop_front = false;
        } else if (first > block.start) {
            /* The span before the permanent memory can go now. */
            uint64_t pstart = round_down(first);
            uint64_t before = pstart > block.start ? pstart - block.start : 0;
            uint64_t take = min_u64(remaining, before);
            plan->retry.start = block.start + take;
            plan->retry.size = block.size - take;
            if (take >= UNIT) {
                plan->now.start = block.start;
                plan->now.size = take;
                rv = 1;
            }
            if (plan->retry.size <= UNIT) {
                plan->retry.size = 0;
                return rv;
            }
        }
        if (drop_front) {
            plan->retry.start += UNIT;
            plan->retry.size -= UNIT;
            if (plan->retry.size == 0)
                return rv;
            if (last + 1 >= end) {
                if (plan->retry.size > UNIT)
                    plan->retry.size -= UNIT;
            } else if (plan_after(end, remaining, last, plan)) {
                rv = 1;
            }
        }
    }
    if (plan->retry.size < UNIT || rep->perm_size == last - first + 1 ||
        plan->retry.size >= block.size)
        plan->retry.size = 0;
    if (plan->retry.size == 0)
        plan->retry.start = 0;
    return rv;
}
