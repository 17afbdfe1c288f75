/*
 * Drives the walk tracker with made-up users, table positions and times, and checks which start
 * time each step is judged by. A step forward within the window continues a user's walk and keeps
 * its start, while other steps begin a new one. Further tests cover the limit on stored users,
 * waits that keep a walk alive, and holds that are released when their walk ends. The tracker's
 * records outlive a test, so each test and scenario begins with mib_walk_forget().
 */
#include "mib_table_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Times are in nanoseconds, so the "+ 1" in the cases below is the smallest step past a limit.
constexpr hrtime_t S = 1000000000LL;
constexpr hrtime_t WINDOW = 5 * S;

/* Three tables in OID order. */
const int tables[3] = {0, 1, 2};

// One request and its expected result. The count is nonzero only on the step that enters a later
// table, as the second scenario shows with 0, 0, 1, 0, 2.
struct step_t {
    const char *user;
    int table;               /* index into tables */
    unsigned int column;
    uint64_t index;
    hrtime_t at;
    hrtime_t judged_at;      /* expected */
    int tables_entered;      /* expected */
};

struct scenario_t {
    const char *what;
    std::vector<step_t> steps;
};

// Positions are ordered by table, then column, then index, so column 3 index 1 comes after column
// 2 index 7. The window is measured from the last step: the first scenario runs for 11 s, but no
// gap exceeds 4 s.
const scenario_t scenarios[] = {
    {"a walk is judged by its start however long it runs",
        {{"u", 0, 2, 0, 1 * S, 1 * S, 0}, {"u", 0, 2, 1, 4 * S, 1 * S, 0},
            {"u", 0, 2, 7, 8 * S, 1 * S, 0}, {"u", 0, 3, 1, 12 * S, 1 * S, 0}}},
    {"moving on into later tables counts the tables entered",
        {{"u", 0, 2, 0, 1 * S, 1 * S, 0}, {"u", 0, 5, 9, 2 * S, 1 * S, 0},
            {"u", 1, 2, 0, 3 * S, 1 * S, 1}, {"u", 1, 2, 3, 4 * S, 1 * S, 0},
            {"u", 2, 2, 0, 5 * S, 1 * S, 2}}},
    {"a step in place starts a new walk: a repeated GETNEXT cannot hold the rows",
        {{"u", 0, 2, 4, 1 * S, 1 * S, 0}, {"u", 0, 2, 4, 4 * S, 4 * S, 0},
            {"u", 0, 2, 4, 7 * S, 7 * S, 0}}},
    {"a step back starts a new walk, which then goes on",
        {{"u", 0, 3, 4, 1 * S, 1 * S, 0}, {"u", 0, 2, 9, 2 * S, 2 * S, 0},
            {"u", 0, 3, 1, 3 * S, 2 * S, 0}}},
    {"a pause longer than the window ends the walk",
        {{"u", 0, 2, 1, 1 * S, 1 * S, 0}, {"u", 0, 2, 2, 6 * S + 1, 6 * S + 1, 0}}},
    {"a later table entered past its start, or an earlier one, is a new walk",
        {{"u", 0, 2, 1, 1 * S, 1 * S, 0}, {"u", 1, 2, 5, 2 * S, 2 * S, 0},
            {"u", 0, 2, 0, 3 * S, 3 * S, 0}, {"u", 1, 2, 0, 4 * S, 3 * S, 1}}},
    {"a new walk counts its tables afresh",
        {{"u", 0, 2, 0, 1 * S, 1 * S, 0}, {"u", 1, 2, 0, 2 * S, 1 * S, 1},
            {"u", 0, 2, 0, 3 * S, 3 * S, 0}, {"u", 1, 2, 0, 4 * S, 3 * S, 1}}},
    {"users walk apart",
        {{"u", 0, 2, 1, 1 * S, 1 * S, 0}, {"v", 0, 2, 2, 2 * S, 2 * S, 0},
            {"u", 0, 2, 3, 3 * S, 1 * S, 0}, {"v", 0, 2, 3, 4 * S, 2 * S, 0}}},
};

TEST(TableWalk, Scenarios)
{
    for (const scenario_t &sc : scenarios) {
        SCOPED_TRACE(sc.what);
        // Scenarios reuse the user "u", so an earlier walk would otherwise carry over into the
        // next one.
        mib_walk_forget();
        for (size_t i = 0; i < sc.steps.size(); i++) {
            const step_t &st = sc.steps[i];
            SCOPED_TRACE("step " + std::to_string(i + 1));
            mib_walk_pos_t pos = {&tables[st.table], st.table, st.column, st.index};
            mib_walk_step_t got = mib_walk_record(st.user, &pos, st.at, WINDOW);
            EXPECT_EQ(got.judged_at, st.judged_at);
            EXPECT_EQ(got.tables_entered, st.tables_entered);
        }
    }
}

/* Many users at once cannot grow the records without bound, and the walk
 * of a user pushed out simply starts again. */
TEST(TableWalk, RecordsStayBounded)
{
    mib_walk_forget();
    mib_walk_pos_t pos = {&tables[0], 0, 2, 1};
    (void)mib_walk_record("first", &pos, 1 * S, WINDOW);
    for (int i = 0; i < 1000; i++)
        (void)mib_walk_record(("user" + std::to_string(i)).c_str(), &pos, 2 * S, WINDOW);
    pos.index = 2;
    // The step is forward and only 2 s later, so a kept record would give 1 s. Getting 3 s proves
    // that the record was dropped.
    EXPECT_EQ(mib_walk_record("first", &pos, 3 * S, WINDOW).judged_at, 3 * S);
    pos.index = 3;
    // The newest of the thousand users is still known and keeps its start of 2 s.
    EXPECT_EQ(mib_walk_record("user999", &pos, 3 * S, WINDOW).judged_at, 2 * S);
}

/* A step still being answered keeps its walk going: the next step, more
 * than the window after the last but not after the wait, goes on. */
TEST(TableWalk, WaitingForAnAnswerKeepsTheWalk)
{
    mib_walk_forget();
    mib_walk_pos_t pos = {&tables[0], 0, 2, 1};
    EXPECT_FALSE(mib_walk_waits("u", 1 * S)) << "no walk";
    (void)mib_walk_record("u", &pos, 1 * S, WINDOW);
    // A wait counts only for a walk that has a hold, so this call must not extend it.
    EXPECT_FALSE(mib_walk_waits("u", 5 * S)) << "not holding";
    EXPECT_TRUE(mib_walk_hold("u"));
    EXPECT_TRUE(mib_walk_waits("u", 9 * S));
    pos.index = 2;
    // This is 12 s after the last step but 4 s after the wait at 9 s, so the walk goes on with its
    // start and its hold.
    mib_walk_step_t step = mib_walk_record("u", &pos, 13 * S, WINDOW);
    EXPECT_EQ(step.judged_at, 1 * S);
    EXPECT_TRUE(step.holds);
}

std::vector<std::string> released;

void note_release(const char *user)
{
    released.push_back(user);
}

/* A walk's hold is released once, whichever way the walk ends. */
TEST(TableWalk, HoldsEndWithTheirWalk)
{
    mib_walk_forget();
    // Set after the reset, so a hold left by an earlier test is not recorded here.
    mib_walk_set_release(note_release);
    released.clear();
    mib_walk_pos_t pos = {&tables[0], 0, 2, 1};

    EXPECT_FALSE(mib_walk_hold("u")) << "no walk yet";
    EXPECT_FALSE(mib_walk_record("u", &pos, 1 * S, WINDOW).holds);
    EXPECT_TRUE(mib_walk_hold("u"));
    pos.index = 2;
    EXPECT_TRUE(mib_walk_record("u", &pos, 2 * S, WINDOW).holds) << "goes on holding";
    EXPECT_TRUE(released.empty());
    EXPECT_FALSE(mib_walk_record("u", &pos, 3 * S, WINDOW).holds) << "in place: a new walk";
    // The new walk does not inherit the hold. The old one is released and has to be taken again.
    EXPECT_EQ(released, std::vector<std::string>{"u"});
    EXPECT_TRUE(mib_walk_hold("u"));

    (void)mib_walk_record("v", &pos, 4 * S, WINDOW);
    EXPECT_TRUE(mib_walk_hold("v"));
    mib_walk_expire(8 * S, WINDOW);                          /* u stopped 5 s ago: not yet */
    EXPECT_EQ(released.size(), 1u);
    // One nanosecond past the window ends the walk of u, last seen at 3 s. The walk of v, last
    // seen at 4 s, stays.
    mib_walk_expire(8 * S + 1, WINDOW);
    EXPECT_EQ(released, (std::vector<std::string>{"u", "u"}));
    // Forgetting everything also releases the holds still open, here that of v.
    mib_walk_forget();
    EXPECT_EQ(released, (std::vector<std::string>{"u", "u", "v"}));
    // Keeps later resets from calling into this test's recording.
    mib_walk_set_release(nullptr);
}

} // namespace
