/*
 * The users' walks through the tables: one record per user, kept while its
 * walk goes on.
 */
#include "mib_table_walk.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

struct walk_t {
    std::string user;
    hrtime_t started;
    hrtime_t last_step;
    int tables_entered;
    mib_walk_pos_t at;       /* where its last step started */
};

/* A handful of users walk at once; a flood of names cannot grow it past this. */
constexpr size_t MAX_WALKS = 64;

std::vector<walk_t> walks;

/* The step moves the walk forward: further on in the same table, or into a
 * later table at its start (the agent hands a step on to the next table
 * when the one it was in has no more rows). */
bool moves_forward(const mib_walk_pos_t &from, const mib_walk_pos_t &to)
{
    if (to.table == from.table)
        return to.column > from.column || (to.column == from.column && to.index > from.index);
    return to.oid_rank > from.oid_rank && to.index == 0;
}

walk_t *find(const char *user, hrtime_t now, hrtime_t window)
{
    walk_t *found = nullptr;
    for (auto w = walks.begin(); w != walks.end();) {
        if (now - w->last_step > window) {
            w = walks.erase(w);
            continue;
        }
        if (w->user == user)
            found = &*w;
        ++w;
    }
    return found;
}

} // namespace

mib_walk_step_t mib_walk_record(const char *user, const mib_walk_pos_t *pos, hrtime_t now,
    hrtime_t window)
{
    mib_walk_step_t step = {now, 0};
    walk_t *w = find(user, now, window);
    if (w != nullptr && moves_forward(w->at, *pos)) {
        step.judged_at = w->started;
        if (pos->table != w->at.table)
            step.tables_entered = ++w->tables_entered;
    } else if (w != nullptr) {
        w->started = now;
        w->tables_entered = 0;
    } else {
        if (walks.size() >= MAX_WALKS)
            walks.erase(walks.begin());
        walks.push_back(walk_t{user, now, now, 0, *pos});
        return step;
    }
    w->last_step = now;
    w->at = *pos;
    return step;
}

void mib_walk_forget(void)
{
    walks.clear();
}
