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
    bool holds;
    mib_walk_pos_t at;       /* where its last step started */
};

/* A handful of users walk at once; a flood of names cannot grow it past this. */
constexpr size_t MAX_WALKS = 64;

std::vector<walk_t> walks;
void (*release_hold)(const char *user) = nullptr;

/* The step moves the walk forward: further on in the same table, or into a
 * later table at its start (the agent hands a step on to the next table
 * when the one it was in has no more rows). */
bool moves_forward(const mib_walk_pos_t &from, const mib_walk_pos_t &to)
{
    if (to.table == from.table)
        return to.column > from.column || (to.column == from.column && to.index > from.index);
    return to.oid_rank > from.oid_rank && to.index == 0;
}

void end_hold(walk_t &w)
{
    if (w.holds && release_hold != nullptr)
        release_hold(w.user.c_str());
    w.holds = false;
}

walk_t *find(const char *user)
{
    for (walk_t &w : walks)
        if (w.user == user)
            return &w;
    return nullptr;
}

} // namespace

void mib_walk_set_release(void (*release)(const char *user))
{
    release_hold = release;
}

mib_walk_step_t mib_walk_record(const char *user, const mib_walk_pos_t *pos, hrtime_t now,
    hrtime_t window)
{
    mib_walk_expire(now, window);
    mib_walk_step_t step = {now, 0, false};
    walk_t *w = find(user);
    if (w != nullptr && moves_forward(w->at, *pos)) {
        step.judged_at = w->started;
        step.holds = w->holds;
        if (pos->table != w->at.table)
            step.tables_entered = ++w->tables_entered;
    } else if (w != nullptr) {
        end_hold(*w);
        w->started = now;
        w->tables_entered = 0;
    } else {
        if (walks.size() >= MAX_WALKS) {
            end_hold(walks.front());
            walks.erase(walks.begin());
        }
        walks.push_back(walk_t{user, now, now, 0, false, *pos});
        return step;
    }
    w->last_step = now;
    w->at = *pos;
    return step;
}

bool mib_walk_waits(const char *user, hrtime_t now)
{
    walk_t *w = find(user);
    if (w == nullptr)
        return false;
    if (now > w->last_step)
        w->last_step = now;
    return w->holds;
}

bool mib_walk_hold(const char *user)
{
    walk_t *w = find(user);
    if (w == nullptr)
        return false;
    w->holds = true;
    return true;
}

void mib_walk_expire(hrtime_t now, hrtime_t window)
{
    for (auto w = walks.begin(); w != walks.end();) {
        if (now - w->last_step > window) {
            end_hold(*w);
            w = walks.erase(w);
        } else {
            ++w;
        }
    }
}

void mib_walk_forget(void)
{
    for (walk_t &w : walks)
        end_hold(w);
    walks.clear();
}
