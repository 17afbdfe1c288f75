/* The light-weight thread API over POSIX threads. */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "thr.h"

namespace {

// Checks thread creation and joining, waiting on conditions, and recursive locking through small
// thread bodies and fixtures. A thread's status reaches thr_join either as the return value of its
// function, as here, or through thr_exit. The timed tests depend on one time scale that outlives a
// test, so each sets the scale it needs before waiting.
void *give_back(void *arg)
{
    return arg;
}

// Needs no return statement because thr_exit does not come back; arg becomes the status that
// thr_join hands out.
void *exit_with(void *arg)
{
    thr_exit(arg);
}

// open is read and written under m, and c announces the change.
struct gate {
    mutex_t m;
    cond_t c;
    bool open = false;
};

void *open_gate(void *arg)
{
    gate *g = (gate *)arg;
    mutex_lock(&g->m);
    // Set under the mutex, so the change cannot fall between the waiter's test of open and its
    // sleep.
    g->open = true;
    cond_signal(&g->c);
    mutex_unlock(&g->m);
    return NULL;
}

TEST(Thr, CreateJoinAndExitStatus)
{
    thread_t a = 0, b = 0, departed = 0;
    void *st = NULL;
    ASSERT_EQ(thr_create(NULL, 0, give_back, (void *)0x11, 0, &a), 0);
    ASSERT_EQ(thr_create(NULL, 0, exit_with, (void *)0x22, 0, &b), 0);
    EXPECT_NE(a, b);
    // b is joined before a, so joins need not follow the order of creation.
    EXPECT_EQ(thr_join(b, &departed, &st), 0);
    EXPECT_EQ(departed, b);
    EXPECT_EQ(st, (void *)0x22);
    EXPECT_EQ(thr_join(a, NULL, &st), 0);
    EXPECT_EQ(st, (void *)0x11);
    /* Joined once only; unknown ids and the caller itself are refused. */
    EXPECT_EQ(thr_join(a, NULL, NULL), THR_ESRCH);
    EXPECT_EQ(thr_join(12345, NULL, NULL), THR_ESRCH);
    EXPECT_EQ(thr_join(thr_self(), NULL, NULL), THR_EDEADLK);
    EXPECT_EQ(thr_self(), thr_self());
    EXPECT_EQ(thr_create((void *)1, 0, give_back, NULL, 0, NULL), THR_EINVAL);
}

TEST(Thr, DaemonThreadsRunDetached)
{
    gate g;
    mutex_init(&g.m, USYNC_THREAD, NULL);
    cond_init(&g.c, USYNC_THREAD, NULL);
    thread_t d = 0;
    // Taken before the thread exists: open_gate cannot set open until cond_wait releases the
    // mutex.
    mutex_lock(&g.m);
    ASSERT_EQ(thr_create(NULL, 0, open_gate, &g, THR_DAEMON, &d), 0);
    // The loop tests the flag again because a condition wait may wake without a signal.
    while (!g.open)
        ASSERT_EQ(cond_wait(&g.c, &g.m), 0);
    mutex_unlock(&g.m);
    EXPECT_EQ(thr_join(d, NULL, NULL), THR_ESRCH);
    cond_destroy(&g.c);
    mutex_destroy(&g.m);
}

/* A mutex, held, and a condition nobody signals. */
struct silent_cond {
    mutex_t m;
    cond_t c;
    silent_cond()
    {
        mutex_init(&m, USYNC_THREAD, NULL);
        cond_init(&c, USYNC_THREAD, NULL);
        // Stays locked for the object's lifetime, since a condition wait must be entered with its
        // mutex held and takes it again before returning.
        mutex_lock(&m);
    }
    ~silent_cond()
    {
        // A mutex must be unlocked before it is destroyed.
        mutex_unlock(&m);
        cond_destroy(&c);
        mutex_destroy(&m);
    }
};

/* How long wait() took, in real milliseconds; its result in *rc. */
long long timed(const std::function<int()> &wait, int *rc)
{
    auto t0 = std::chrono::steady_clock::now();
    *rc = wait();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - t0).count();
}

TEST(Thr, RelativeTimedWaitGivesTheTimeOutNumber)
{
    thr_set_ms_per_second(1000);
    silent_cond w;
    timestruc_t rel = { 0, 30 * 1000 * 1000 };
    int rc;
    EXPECT_GE(timed([&] { return cond_reltimedwait(&w.c, &w.m, &rel); }, &rc), 30);
    EXPECT_EQ(rc, 62);                 /* the platform's ETIME */
    // Two thousand million nanoseconds exceed the 999999999 a timespec allows, so this is refused,
    // not waited for.
    timestruc_t bad = { 0, 2000000000L };
    EXPECT_EQ(cond_reltimedwait(&w.c, &w.m, &bad), THR_EINVAL);
    // One second after the epoch, a deadline long gone.
    timestruc_t past = { 1, 0 };
    EXPECT_EQ(cond_timedwait(&w.c, &w.m, &past), THR_ETIME);
}

/* The timed waits follow a host's time scale: 30 s at 5 ms per second
 * last 150 ms, far less than 30 real seconds. */
TEST(Thr, TimedWaitsFollowTheTimeScale)
{
    thr_set_ms_per_second(5);
    silent_cond w;
    timestruc_t rel = { 30, 0 };
    int rc;
    long long ms = timed([&] { return cond_reltimedwait(&w.c, &w.m, &rel); }, &rc);
    EXPECT_EQ(rc, 62);
    EXPECT_GE(ms, 150);
    EXPECT_LT(ms, 15000);

    timestruc_t abs;
    clock_gettime(CLOCK_REALTIME, &abs);
    abs.tv_sec += 30;
    ms = timed([&] { return cond_timedwait(&w.c, &w.m, &abs); }, &rc);
    EXPECT_EQ(rc, 62);
    // The deadline is fixed before the wait begins, so slightly less than 30 s remains; 140 ms
    // stands for 28 s and leaves room for that.
    EXPECT_GE(ms, 140);
    EXPECT_LT(ms, 15000);
    thr_set_ms_per_second(1000);
}

TEST(Thr, RecursiveMutex)
{
    mutex_t m;
    ASSERT_EQ(mutex_init(&m, USYNC_THREAD | LOCK_RECURSIVE, NULL), 0);
    EXPECT_EQ(mutex_lock(&m), 0);
    // An ordinary mutex could block here for ever; each lock needs its own unlock.
    EXPECT_EQ(mutex_lock(&m), 0);
    EXPECT_EQ(mutex_unlock(&m), 0);
    EXPECT_EQ(mutex_unlock(&m), 0);
    mutex_destroy(&m);
}

} // namespace
