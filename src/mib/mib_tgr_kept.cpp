/*
 * The kept replies: one entry per (user, action, domain), the reply's text
 * and when it was asked for. The text, not the parsed tree, is kept: the
 * tree of a reply is many times its size, and every reader gets a tree of
 * its own anyway. Entries being fetched are marked so that a second asker
 * waits for the first instead of asking the manager again.
 */
#include "mib_tgr_kept.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <atomic>
#include <utility>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string.h>
#include <string>
#include <tuple>

#include "mib_tgr_channel.h"
#include "mib_tgr_xml_v3_parse.h"
#include "xml_common.h"

#include <libxml/parser.h>

namespace {

typedef std::chrono::steady_clock clock_type;
typedef std::tuple<std::string, std::string, std::string> key_t_;  /* user, action, domain */

struct entry_t {
    std::string text;                 /* the reply, serialised */
    clock_type::time_point asked;
    bool fetching = false;            /* no text yet */
};

std::mutex lock;
/* Never destroyed: a refresh may be waiting on it as the agent stops. */
std::condition_variable &fetched = *new std::condition_variable;
std::map<key_t_, entry_t> kept;
std::set<std::string> held;          /* users whose replies do not age */
/* A user's replies asked since `since` do not age until `until`. */
struct freeze_t {
    clock_type::time_point since, until;
};
std::map<std::string, freeze_t> frozen;
bool enabled = false;
clock_type::duration window;
clock_type::time_point last_sweep;
std::atomic<uint64_t> exchanges{0};
uint64_t generation = 0;             /* bumped by every forget */

bool frozen_now(const std::string &user, const entry_t &e, clock_type::time_point now)
{
    auto f = frozen.find(user);
    return f != frozen.end() && now < f->second.until && e.asked >= f->second.since;
}

bool fresh(const key_t_ &k, const entry_t &e, clock_type::time_point now)
{
    return !e.fetching && (held.count(std::get<0>(k)) != 0 || now - e.asked <= window ||
                              frozen_now(std::get<0>(k), e, now));
}

/* Drops the entries no longer fresh; the lock is held. */
void sweep(clock_type::time_point now)
{
    if (now - last_sweep < std::chrono::seconds(1))
        return;
    last_sweep = now;
    for (auto f = frozen.begin(); f != frozen.end();)
        f = now < f->second.until ? std::next(f) : frozen.erase(f);
    for (auto it = kept.begin(); it != kept.end();) {
        if (!it->second.fetching && !fresh(it->first, it->second, now)) {
            it = kept.erase(it);
        } else {
            ++it;
        }
    }
}

xmlDocPtr exchange(const char *user, const char *tarn_name, const char *action,
                   tgr_ask_failure_t *failure)
{
    xmlDocPtr request = create_xml_v3_file(user, tarn_name, action);
    if (request == nullptr) {
        *failure = TGR_ASK_NO_REQUEST;
        return nullptr;
    }
    exchanges++;
    xmlDocPtr reply = send_xml_to_tgr(request);
    xmlFreeDoc(request);
    if (reply == nullptr)
        *failure = TGR_ASK_NO_REPLY;
    return reply;
}

/* The text of an answer the manager gave as a success; false for any other. */
bool keepable(xmlDocPtr reply, std::string &text)
{
    if (parse_xml_v3_get_response_status(xmlDocGetRootElement(reply)) != 0)
        return false;
    xmlChar *dump = nullptr;
    int len = 0;
    xmlDocDumpMemory(reply, &dump, &len);
    if (dump == nullptr)
        return false;
    text.assign(reinterpret_cast<const char *>(dump), (size_t)len);
    xmlFree(dump);
    return true;
}

} // namespace

void tgr_kept_enable(int64_t window_ms)
{
    std::lock_guard<std::mutex> g(lock);
    enabled = true;
    window = std::chrono::milliseconds(window_ms);
}

xmlDocPtr tgr_ask(const char *snmp_user, const char *tarn_name, const char *action,
                  tgr_ask_failure_t *failure)
{
    {
        /* Only the listings are questions; a start or stop is sent every time. */
        std::lock_guard<std::mutex> g(lock);
        if (!enabled || strncmp(action, "list-", 5) != 0)
            return exchange(snmp_user, tarn_name, action, failure);
    }
    key_t_ k(snmp_user != nullptr ? snmp_user : "", action, tarn_name != nullptr ? tarn_name : "");
    std::unique_lock<std::mutex> g(lock);
    for (;;) {
        auto now = clock_type::now();
        sweep(now);
        auto it = kept.find(k);
        if (it == kept.end())
            break;
        if (it->second.fetching) {
            fetched.wait(g);
            continue;
        }
        if (fresh(k, it->second, now)) {
            DEBUGMSGTL(("tarnMIB", "tgr_ask: kept reply for snmp_user=%s action=%s tarn_name=%s\n",
                        std::get<0>(k).c_str(), action, std::get<2>(k).c_str()));
            std::string text = it->second.text;
            g.unlock();
            return xmlParseMemory(text.data(), (int)text.size());
        }
        kept.erase(it);
        break;
    }
    entry_t &mine = kept[k];
    mine.fetching = true;
    mine.asked = clock_type::now();
    uint64_t asked_in = generation;
    g.unlock();

    xmlDocPtr reply = exchange(snmp_user, tarn_name, action, failure);
    std::string text;
    bool keep = reply != nullptr && keepable(reply, text);

    g.lock();
    auto it = kept.find(k);
    if (keep && asked_in == generation) {
        it->second.text = std::move(text);
        it->second.fetching = false;
    } else {
        kept.erase(it);     /* not kept: the next asker asks for itself */
    }
    fetched.notify_all();
    return reply;
}

void tgr_kept_hold(const char *snmp_user)
{
    std::lock_guard<std::mutex> g(lock);
    held.insert(snmp_user);
}

void tgr_kept_freeze(const char *snmp_user, int64_t ms)
{
    std::lock_guard<std::mutex> g(lock);
    if (ms <= 0) {
        frozen.erase(snmp_user);
        return;
    }
    /* What is fresh when a freeze begins stays so while it is renewed;
     * an older reply is not brought back. */
    auto now = clock_type::now();
    auto f = frozen.find(snmp_user);
    if (f == frozen.end() || now >= f->second.until)
        f = frozen.insert_or_assign(snmp_user, freeze_t{now - window, now}).first;
    f->second.until = now + std::chrono::milliseconds(ms);
}

void tgr_kept_release(const char *snmp_user)
{
    std::lock_guard<std::mutex> g(lock);
    held.erase(snmp_user);
    for (auto it = kept.begin(); it != kept.end();) {
        if (std::get<0>(it->first) == snmp_user && !it->second.fetching) {
            it = kept.erase(it);
        } else {
            ++it;
        }
    }
}

void tgr_kept_forget(void)
{
    std::lock_guard<std::mutex> g(lock);
    generation++;
    for (auto it = kept.begin(); it != kept.end();) {
        if (!it->second.fetching) {
            it = kept.erase(it);
        } else {
            ++it;
        }
    }
}

uint64_t tgr_kept_exchanges(void)
{
    return exchanges.load();
}
