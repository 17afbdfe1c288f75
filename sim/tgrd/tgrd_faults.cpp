/* Fault switches: parsing, description and the process-wide set. */
#include "tgrd_sim.h"

#include <cstdlib>
#include <mutex>

namespace tgrd {

// Turns fault specs such as "nack" or "delay=50" into fields of one process-wide set, and prints
// that set back in the same notation. faults_set edits a copy and publishes it only when the
// parsing and, for refuse, the closing of the listener have succeeded. Readers take a copy through
// faults_snapshot, so a later change does not reach a set already handed out. The lock is not held
// while the server is called, which takes a lock of its own.
static std::mutex faults_lock;
static faults active;

// Accepts decimal, 0x hexadecimal and 0-prefixed octal, as base 0 does: "0x10" gives 16. An
// overflowing number comes back from strtoull as ULLONG_MAX and fails the max test, since the
// callers pass at most 0xffffffff. out is written only on success.
static bool parse_number(const std::string &v, uint64_t max, uint64_t &out)
{
    if (v.empty() || v.size() > 20)
        return false;
    char *end = nullptr;
    unsigned long long n = strtoull(v.c_str(), &end, 0);
    if (*end != '\0' || v[0] == '-' || n > max)
        return false;
    out = n;
    return true;
}

// Adds one switch to f and leaves the others as they are; on failure f is unchanged and err says
// why. Repeating a switch that has a value replaces the value.
bool faults_apply(faults &f, const std::string &spec, std::string &err)
{
    size_t eq = spec.find('=');
    std::string name = spec.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : spec.substr(eq + 1);
    bool has_value = eq != std::string::npos;
    uint64_t n = 0;

    struct flag { const char *name; bool faults::*field; };
    static const flag flags[] = {
        {"nack", &faults::nack},
        {"error", &faults::error},
        {"close-before-ack", &faults::close_before_ack},
        {"short-ack", &faults::short_ack},
        {"no-ack", &faults::no_ack},
        {"payload-short", &faults::payload_short},
        {"rp-len-large", &faults::rp_len_large},
        {"non-xml", &faults::non_xml},
        {"no-reply", &faults::no_reply},
        {"refuse", &faults::refuse},
    };
    for (const flag &fl : flags) {
        if (name == fl.name) {
            if (has_value) {
                err = "fault '" + name + "' takes no value";
                return false;
            }
            f.*fl.field = true;
            return true;
        }
    }
    // The mask keeps the value non-negative as an int, because a negative type means the switch is
    // off: 0xffffffff is stored as 0x7fffffff.
    if (name == "init-type" || name == "reply-type") {
        if (!parse_number(value, 0xffffffffu, n)) {
            err = "fault '" + name + "' needs a message type";
            return false;
        }
        (name == "init-type" ? f.init_type : f.reply_type) = int(n & 0x7fffffff);
        return true;
    }
    if (name == "delay") {
        if (!parse_number(value, 3600000, n)) {
            err = "fault 'delay' needs milliseconds";
            return false;
        }
        f.delay_ms = int(n);
        return true;
    }
    if (name == "delay-action") {
        // Split at the last colon, so the action itself may contain colons: "a:b:50" delays action
        // "a:b" by 50 ms.
        size_t colon = value.rfind(':');
        if (colon == std::string::npos || colon == 0 ||
            !parse_number(value.substr(colon + 1), 3600000, n)) {
            err = "fault 'delay-action' needs ACTION:MILLISECONDS";
            return false;
        }
        f.delay_action = value.substr(0, colon);
        f.delay_action_ms = int(n);
        return true;
    }
    if (name == "huge-length") {
        // Without a value the largest 32-bit length is used. An explicit 0 is refused further down
        // because 0 means the switch is off.
        if (!has_value) {
            f.huge_length = 0xffffffffu;
            return true;
        }
        if (!parse_number(value, 0xffffffffu, n) || n == 0) {
            err = "fault 'huge-length' needs a length above 0";
            return false;
        }
        f.huge_length = n;
        return true;
    }
    if (name == "fail-action" || name == "fail-user") {
        if (value.empty()) {
            err = "fault '" + name + "' needs a name";
            return false;
        }
        (name == "fail-action" ? f.fail_action : f.fail_user) = value;
        return true;
    }
    err = "unknown fault '" + name + "'";
    return false;
}

std::string faults_describe(const faults &f)
{
    std::string s;
    auto add = [&s](const std::string &item) { s += (s.empty() ? "" : ",") + item; };
    if (f.nack) add("nack");
    if (f.error) add("error");
    if (f.close_before_ack) add("close-before-ack");
    if (f.short_ack) add("short-ack");
    if (f.no_ack) add("no-ack");
    if (f.init_type >= 0) add("init-type=" + std::to_string(f.init_type));
    if (f.reply_type >= 0) add("reply-type=" + std::to_string(f.reply_type));
    if (f.payload_short) add("payload-short");
    if (f.rp_len_large) add("rp-len-large");
    if (f.non_xml) add("non-xml");
    // Names are escaped so that a comma or equals sign in them cannot be taken for a separator.
    if (!f.fail_action.empty()) add("fail-action=" + journal_escape(f.fail_action));
    if (!f.fail_user.empty()) add("fail-user=" + journal_escape(f.fail_user));
    if (f.delay_ms > 0) add("delay=" + std::to_string(f.delay_ms));
    if (!f.delay_action.empty())
        add("delay-action=" + journal_escape(f.delay_action) + ":" + std::to_string(f.delay_action_ms));
    if (f.no_reply) add("no-reply");
    if (f.huge_length > 0) add("huge-length=" + std::to_string(f.huge_length));
    if (f.refuse) add("refuse");
    return s.empty() ? "-" : s;
}

faults faults_snapshot()
{
    std::lock_guard<std::mutex> g(faults_lock);
    return active;
}

bool faults_set(const std::string &spec, std::string &err)
{
    faults next;
    {
        std::lock_guard<std::mutex> g(faults_lock);
        next = active;
    }
    if (!faults_apply(next, spec, err))
        return false;
    // Before server_start there is no listener to close and this call does nothing; main applies
    // refuse again once the server is started.
    if (next.refuse && !server_set_refuse(true, err))
        return false;
    std::lock_guard<std::mutex> g(faults_lock);
    active = next;
    return true;
}

void faults_clear()
{
    std::string err;
    // Reopens the listener if refuse had closed it and does nothing when it is already open.
    server_set_refuse(false, err);
    std::lock_guard<std::mutex> g(faults_lock);
    active = faults();
}

} // namespace tgrd
