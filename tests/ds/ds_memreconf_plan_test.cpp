/* The removal planner around permanent memory, as a pure function: the
 * plans for the layouts a domain reports, and the bounds every plan keeps
 * whatever the report says. */
#include <gtest/gtest.h>

#include "memreconf_plan.h"

namespace {

// Runs the planner on fixed and generated reports and checks its return value and the three spans
// it fills in. The table tests go through expect_span for exact answers, while the sweep at the
// end checks bounds alone, since it has no table of answers. Addresses and sizes are in bytes, a
// report's last address is inclusive, and U is the smallest span a plan may hold. The tests share
// constants but no changing state, so their order does not matter.
const uint64_t MB = 1ull << 20;
const uint64_t U = 256 * MB;
const uint64_t A = 0x80000000ull;     /* the block's start */

// rep holds the permanent byte count, then the first and last permanent address; the count is
// below the length of that range when the memory lies in pieces. want lists now, second and retry
// in that order, with {} for an empty span.
struct plan_case {
    const char *what;
    uint64_t size, remaining;
    perm_report_t rep;
    int rv;
    nreloc_plan_t want;
};

// Parts are cut to whole units and dropped when smaller than U. With permanent memory from A + 128
// MB up to A + 384 MB, the 128 MB in front is dropped and the tail starts at A + 512 MB, which is
// A + 2 * U; it then takes the now slot. A retry alone gives rv 0. A report reaching outside the
// block is refused whole, not clipped.
const plan_case cases[] = {
    { "all permanent", 4 * U, 4 * U, { 4 * U, A, A + 4 * U - 1 }, 0, {} },
    { "all permanent by size, but said to end early: never retried whole",
      4 * U, 4 * U, { 4 * U, A, A + 3 * U - 1 }, 0, {} },
    { "one unit in the middle: before it now, after it second",
      4 * U, 4 * U, { U, A + U, A + 2 * U - 1 }, 1,
      { { A, U }, { A + 2 * U, 2 * U }, {} } },
    { "the second part gets only what the first leaves of the request",
      4 * U, 2 * U, { U, A + U, A + 2 * U - 1 }, 1,
      { { A, U }, { A + 2 * U, U }, {} } },
    { "permanent at the front: the rest now",
      4 * U, 4 * U, { U, A, A + U - 1 }, 1, { { A + U, 3 * U }, {}, {} } },
    { "permanent at the end: the front now",
      4 * U, 4 * U, { U, A + 3 * U, A + 4 * U - 1 }, 1, { { A, 3 * U }, {}, {} } },
    { "at both ends, in pieces: the middle is retried",
      4 * U, 4 * U, { 2 * U, A, A + 4 * U - 1 }, 0, { {}, {}, { A + U, 2 * U } } },
    { "at both ends of a small block: nothing left to try",
      2 * U, 2 * U, { U, A, A + 2 * U - 1 }, 0, {} },
    { "pieces with a hole: before now, after second, the hole retried",
      4 * U, 4 * U, { U, A + U, A + 3 * U - 1 }, 1,
      { { A, U }, { A + 3 * U, U }, { A + 2 * U, U } } },
    { "a part before the permanent memory too small to go",
      4 * U, 4 * U, { U, A + 128 * MB, A + U + 128 * MB - 1 }, 1,
      { { A + 2 * U, 2 * U }, {}, {} } },
    { "a report about memory before the block", 4 * U, 4 * U, { U, A - U, A - 1 }, 0, {} },
    { "a report about memory beyond the block", 4 * U, 4 * U, { U, A + 3 * U, A + 5 * U }, 0, {} },
    { "first after last", 4 * U, 4 * U, { U, A + 2 * U, A + U }, 0, {} },
    { "a block smaller than a unit", 128 * MB, 4 * U, { 64 * MB, A, A + 64 * MB - 1 }, 0, {} },
};

TEST(NrelocPlan, NoPlanWhereTheArithmeticWouldWrap)
{
    nreloc_plan_t p;
    const uint64_t top = 0xfffffffff0000000ull;      /* the last unit */
    perm_report_t rep = { U, top, top + U - 1 };
    // The block's end is top + U, exactly 2^64, which wraps to 0 in 64 bits.
    EXPECT_EQ(nreloc_plan(top - 3 * U, 4 * U, 4 * U, &rep, &p), 0);
    // p is never initialised here, so a zero sum also needs the planner to clear its spans when it
    // returns 0.
    EXPECT_EQ(p.now.size + p.second.size + p.retry.size, 0u);
    perm_report_t whole = { U, 0, U - 1 };
    EXPECT_EQ(nreloc_plan(0, top, top, &whole, &p), 0);
    EXPECT_EQ(p.now.size + p.second.size + p.retry.size, 0u);
}

void expect_span(const char *name, const mem_span_t &got, const mem_span_t &want)
{
    EXPECT_EQ(got.size, want.size) << name << " size";
    // The start of an empty span carries no meaning, so it is compared only when a span is wanted.
    if (want.size != 0) {
        EXPECT_EQ(got.start, want.start) << name << " start";
    }
}

TEST(NrelocPlan, Layouts)
{
    for (const plan_case &c : cases) {
        SCOPED_TRACE(c.what);
        nreloc_plan_t got;
        EXPECT_EQ(nreloc_plan(A, c.size, c.remaining, &c.rep, &got), c.rv);
        expect_span("now", got.now, c.want.now);
        expect_span("second", got.second, c.want.second);
        expect_span("retry", got.retry, c.want.retry);
    }
}

TEST(NrelocPlan, QuerySpanIsTheBlockInWholeUnits)
{
    mem_span_t s = nreloc_query_span(A, 3 * U + 5 * MB);
    EXPECT_EQ(s.start, A);
    EXPECT_EQ(s.size, 3 * U);
}

/* Every report a domain could give for every 256 MB-aligned layout, and
 * some that are not aligned: the plan stays inside the block and the
 * request, and a retry always makes the block smaller, so a removal that
 * follows plans ends. */
TEST(NrelocPlan, EveryPlanKeepsItsBounds)
{
    const uint64_t size = 8 * U;
    // A quarter of a unit, so ranges also begin and end inside units and the rounding is
    // exercised.
    const uint64_t step = 64 * MB;
    int plans = 0;
    for (uint64_t f = A; f < A + size; f += step)
        for (uint64_t l = f; l < A + size; l += step)
            for (uint64_t perm = step; perm <= size; perm += 3 * step)
                for (uint64_t remaining : { U, 3 * U + step, size }) {
                    // With l equal to f the range is 64 MB long. perm is chosen independently and
                    // can exceed the range, a report that contradicts itself.
                    perm_report_t rep = { perm, f, l - 1 + step };
                    nreloc_plan_t p;
                    int rv = nreloc_plan(A, size, remaining, &rep, &p);
                    SCOPED_TRACE(testing::Message() << std::hex << "first " << f << " last "
                                                    << rep.last_perm_addr << " perm " << perm
                                                    << " remaining " << remaining);
                    EXPECT_EQ(rv, p.now.size != 0 ? 1 : 0);
                    EXPECT_LE(p.now.size + p.second.size, remaining);
                    // Strictly smaller: a retry as large as the block could repeat the same query
                    // for ever.
                    EXPECT_LT(p.retry.size, size);
                    for (const mem_span_t &s : { p.now, p.second, p.retry })
                        if (s.size != 0) {
                            EXPECT_GE(s.size, U);
                            EXPECT_GE(s.start, A);
                            EXPECT_LE(s.start + s.size, A + size);
                        }
                    // second is filled only after now, so a return of 0 means neither span holds
                    // anything to remove.
                    if (p.second.size != 0) {
                        EXPECT_NE(p.now.size, 0u);
                    }
                    plans++;
                }
    // The loops give 528 ranges, 11 permanent sizes and 3 requests, 17424 plans in all; this fails
    // if a changed bound leaves them nearly empty.
    EXPECT_GT(plans, 1000);
}

} // namespace
