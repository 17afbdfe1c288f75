/*
 * The virtual I/O and resource queries against the manager simulator.
 * The expectation of every query is worked out here from the model file
 * itself (parsed by this test, with the simulator's documented reply rules
 * and the readers' property rules), then compared field by field with the
 * records the query returns. Runs inside the test launcher, so the
 * simulator owns this namespace's 127.0.0.1:5311.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "mib_tgr_queries.h"
#include "sim_process.h"
#include "test_doc.h"
#include "test_files.h"

namespace {

// The user named in each request of these tests.
const char *const USER = "snmpV2";

// An unset variable reads as "", because building a string from NULL is undefined. The paths made
// from it then point nowhere, and the start of the simulator in SetUp reports it.
std::string
env(const char *name)
{
    const char *v = getenv(name);
    return v != NULL ? v : "";
}

std::string
sim_binary()
{
    return env("TARN_BINARY_DIR") + "/sim/tgrd/tgrd_sim";
}

// The simulator is started on this file and model() parses the same one. Both must use one path,
// or the expectations would describe a different system.
std::string
model_path()
{
    return env("TARN_SOURCE_DIR") + "/tests/data/models/vio.xml";
}

/* ---- the simulator process ---- */

std::string g_dir;
sim_process g_sim;

// Runs a program to its end and returns its exit status. A failed fork and death by a signal both
// give -1, which no exit status can equal, so a caller may simply compare with 0.
int
run_and_wait(const std::vector<std::string> &argv)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> args;
        for (const std::string &a : argv) {
            // execv wants char pointers but does not write through them. The strings belong to
            // argv, which stays alive in the child until the exec.
            args.push_back(const_cast<char *>(a.c_str()));
        }
        // execv finds the end of the arguments by this NULL.
        args.push_back(NULL);
        int null = open("/dev/null", O_WRONLY);
        // Only standard output is silenced; error messages of the program still reach the test
        // log. If the open fails, the program just runs with its output visible.
        if (null >= 0) {
            dup2(null, 1);
        }
        execv(args[0], args.data());
        // Reached only when execv failed. _exit skips the exit handlers and the stdio buffers
        // inherited from the test, which would otherwise be run and written out a second time.
        _exit(127);
    }
    int status = 0;
    // The pid is tested first, so waitpid is not called with -1, which would wait for any child,
    // the simulator included.
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* One control command to the running simulator ("fault SPEC", "clear"). */
void
sim_ctl(const std::string &word, const std::string &arg = "")
{
    std::vector<std::string> argv = {sim_binary(), "--ctl", g_dir + "/control", word};
    // Left out when empty, since an empty string would still reach the program as an argument of
    // its own.
    if (!arg.empty()) {
        argv.push_back(arg);
    }
    // ASSERT needs a function returning void and ends only this helper; the failure is recorded
    // and the calling test carries on.
    ASSERT_EQ(0, run_and_wait(argv)) << "tgrd_sim --ctl " << word << " " << arg;
}

// Starts one simulator for the whole program. Every test talks to this same process, so a test
// that sets a fault has to clear it before it ends.
class SimEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Published as a global because sim_ctl finds the control path under this directory.
        g_dir = dir_.path();
        ASSERT_FALSE(g_dir.empty());
        std::string err;
        ASSERT_TRUE(sim_start(g_sim, sim_binary(), g_dir, model_path(), err)) << err;
    }

    void TearDown() override
    {
        // Stops the process while dir_ still exists, as the environment object and its members are
        // destroyed only after TearDown.
        sim_stop(g_sim);
    }

  private:
    temp_dir dir_{"queries-vio-"};
};

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new SimEnvironment);

/* ---- the model ---- */

struct model_t {
    // Owns the tree that the node pointers below lead into, so they are valid only as long as it
    // is.
    xml_doc_ptr doc;
    std::vector<xmlNodePtr> domains;
    std::vector<xmlNodePtr> spconfigs;
};

// Needed beside get, which returns "" both for a missing attribute and for an empty one.
bool
has(xmlNodePtr node, const char *name)
{
    return xmlHasProp(node, (const xmlChar *)name) != NULL;
}

std::string
get(xmlNodePtr node, const char *name)
{
    xmlChar *v = xmlGetProp(node, (const xmlChar *)name);
    std::string s = v != NULL ? (const char *)v : "";
    xmlFree(v);
    return s;
}

// Parsed on the first call and kept for the rest of the run, so node pointers may be held across
// tests. If parsing fails, doc stays empty and both vectors too; a loop over the domains would
// then pass without checking anything, so the tests assert doc first.
const model_t &
model()
{
    static model_t m;
    if (!m.doc) {
        m.doc = parse_file(model_path());
        if (m.doc) {
            xmlNodePtr root = xmlDocGetRootElement(m.doc.get());
            m.domains = children(root, "domain");
            m.spconfigs = children(root, "spconfig");
        }
    }
    return m;
}

/* ---- the rules a record is worked out by ---- */

using record = std::map<std::string, std::string>;

// The common form for both sides of a comparison: what the model says a query should give, and
// what it gave.
struct expected {
    int rc;
    std::vector<record> recs;
};

std::string
cut(const std::string &s)
{
    return s.substr(0, 255);
}

// Numbers are kept as decimal text, so that one map of strings can hold every field of a record.
std::string
n64(long long v)
{
    return std::to_string(v);
}

/* A property read as a 64-bit number: absent or without digits 0. */
std::string
num64(xmlNodePtr n, const char *name)
{
    // Base 0 lets the prefix choose the base: "0x10" reads as 16, "010" as 8 and "10" as 10.
    return n64(has(n, name) ? strtoll(get(n, name).c_str(), NULL, 0) : 0);
}

/* A property read as a 32-bit number: the low 32 bits of the 64-bit one. */
std::string
num32(xmlNodePtr n, const char *name)
{
    // For example 4294967297, which is 2 to the 32nd plus 1, becomes 1, and 4294967295 becomes -1.
    return n64(has(n, name) ? (int32_t)(uint32_t)strtoll(get(n, name).c_str(), NULL, 0) : 0);
}

// A written MAC address has 17 characters. A longer text is replaced as a whole by the zero
// address and not cut; a shorter one passes unchanged.
std::string
mac(const std::string &s)
{
    return s.size() > 17 ? "00:00:00:00:00:00" : s;
}

// Only presence counts: an empty attribute is not lacking. With no elements the answer is false,
// so callers that need at least one must check for that themselves.
bool
lacks_any(const std::vector<xmlNodePtr> &els, std::initializer_list<const char *> required)
{
    for (xmlNodePtr e : els) {
        for (const char *r : required) {
            if (!has(e, r)) {
                return true;
            }
        }
    }
    return false;
}

/* Text fields copied from attributes of the same name, cut to 255. */
void
texts(record &r, xmlNodePtr e, std::initializer_list<const char *> names)
{
    // The attribute name is also the key in the record, so the matching fields function has to use
    // the same spelling, hyphens included. A missing attribute gives "".
    for (const char *n : names) {
        r[n] = cut(get(e, n));
    }
}

// Anything but "inactive" counts, so a domain without a state attribute is taken as bound.
bool
bound(xmlNodePtr dom)
{
    return get(dom, "state") != "inactive";
}

/* A list of one element kind of a domain: -1 when there is none or when a
 * required attribute is missing anywhere, otherwise one record each. */
template <typename F>
expected
per_element(xmlNodePtr dom, const char *el, std::initializer_list<const char *> required, F make)
{
    // One incomplete element spoils the list for the whole domain: with three elements, one of
    // them lacking a required attribute, the result is -1 and no records, not two records.
    std::vector<xmlNodePtr> els = children(dom, el);
    if (els.empty() || lacks_any(els, required)) {
        return {-1, {}};
    }
    expected e{0, {}};
    for (xmlNodePtr x : els) {
        e.recs.push_back(make(x));
    }
    return e;
}

expected
expect_vds(xmlNodePtr dom)
{
    std::string name = get(dom, "name");
    std::vector<xmlNodePtr> volumes = children(dom, "volume");
    // Looked up once for the domain, because a single volume without a service makes the available
    // count -1 for all its services, not just for one.
    bool volume_without_service = lacks_any(volumes, {"service_name"});
    /* a volume is bound when a vdisk of any domain names it */
    auto is_bound = [](xmlNodePtr vol) {
        // Searches all domains, because the disk that uses a volume may sit in another domain than
        // the service that offers it.
        for (xmlNodePtr d : model().domains) {
            for (xmlNodePtr disk : children(d, "vdisk")) {
                // Presence is checked before the values are compared, since two missing names
                // would both read as "" and seem equal.
                if (has(vol, "vol_name") && has(disk, "vol_name") && has(disk, "service_name") &&
                    get(disk, "vol_name") == get(vol, "vol_name") &&
                    get(disk, "service_name") == get(vol, "service_name")) {
                    return true;
                }
            }
        }
        return false;
    };
    std::vector<xmlNodePtr> servers = children(dom, "vds");
    return per_element(dom, "vds", {"service_name"}, [&](xmlNodePtr v) {
        std::string svc = get(v, "service_name");
        long long avail = 0, used = 0, bound_here = 0, sections = 0;
        for (xmlNodePtr vol : volumes) {
            // Counts the volumes offered by this service, and among them those some vdisk uses.
            if (get(vol, "service_name") == svc) {
                avail++;
                bound_here += is_bound(vol) ? 1 : 0;
            }
        }
        for (xmlNodePtr s : servers) {
            sections += get(s, "service_name") == svc ? 1 : 0;
        }
        // With two bound volumes and two vds elements of the same service name, each of the two
        // records reports 2 * 2 = 4 used volumes. With one element it is simply 2.
        used = bound_here * sections; /* every Section naming it adds its Binding */
        return record{{"service_name", cut(svc)},
                      {"num_avail_volumes", n64(volume_without_service ? -1 : avail)},
                      {"num_used_volumes", n64(used)},
                      {"tarn_name", cut(name)}};
    });
}

// vol_opts and mpgroup are optional and come out as "" when missing. The record has no domain
// name, unlike that of the vds.
expected
expect_vdsdev(xmlNodePtr dom)
{
    return per_element(dom, "volume", {"vol_name", "service_name", "block_dev"}, [](xmlNodePtr v) {
        record r;
        texts(r, v, {"vol_name", "block_dev", "vol_opts", "mpgroup", "service_name"});
        return r;
    });
}

// A vdisk without a timeout gives 0, the same as an explicit zero. The id is kept as text, so it
// is compared as written.
expected
expect_vdisk(xmlNodePtr dom)
{
    std::string name = get(dom, "name");
    return per_element(dom, "vdisk", {"vdisk_name", "vol_name", "service_name"}, [&](xmlNodePtr v) {
        record r;
        texts(r, v, {"vdisk_name", "service_name", "vol_name", "id"});
        r["timeout"] = num64(v, "timeout");
        r["tarn_name"] = cut(name);
        return r;
    });
}

expected
expect_vsw(xmlNodePtr dom)
{
    std::string name = get(dom, "name");
    // Address is required but is not copied by texts: its field has another name, mac_addr, and
    // goes through the rule for overlong addresses. The other texts are optional.
    return per_element(dom, "vsw", {"service_name", "Address"}, [&](xmlNodePtr v) {
        record r;
        texts(r, v, {"service_name", "dev_path", "mode", "default-vlan-id", "pvid", "vid",
                     "linkprop", "id", "inter_vnet_link"});
        r["mac_addr"] = cut(mac(get(v, "Address")));
        r["mtu"] = num64(v, "mtu");
        r["tarn_name"] = cut(name);
        return r;
    });
}

expected
expect_vnet(xmlNodePtr dom)
{
    std::string name = get(dom, "name");
    // Follows the same rules as the vsw, with its own name required as well.
    return per_element(dom, "vnet", {"vnet_name", "service_name", "Address"}, [&](xmlNodePtr v) {
        record r;
        texts(r, v, {"vnet_name", "mode", "pvid", "vid", "linkprop", "id", "service_name"});
        r["mac_addr"] = cut(mac(get(v, "Address")));
        r["mtu"] = num64(v, "mtu");
        r["tarn_name"] = cut(name);
        return r;
    });
}

expected
expect_envvars(xmlNodePtr dom)
{
    return per_element(dom, "var", {"name", "value"}, [](xmlNodePtr v) {
        record r;
        texts(r, v, {"name", "value"});
        return r;
    });
}

expected
expect_vcc(xmlNodePtr dom)
{
    std::string name = get(dom, "name");
    // All three attributes must be present, but a port without digits is accepted and reads as 0.
    return per_element(dom, "vcc", {"service_name", "min_port", "max_port"}, [&](xmlNodePtr v) {
        record r;
        texts(r, v, {"service_name"});
        r["min_port"] = num32(v, "min_port");
        r["max_port"] = num32(v, "max_port");
        r["tarn_name"] = cut(name);
        return r;
    });
}

expected
expect_vcons(xmlNodePtr dom)
{
    std::string name = get(dom, "name");
    // Nothing is required here, so the query fails only when the domain has no console; a missing
    // port gives 0.
    return per_element(dom, "console", {}, [&](xmlNodePtr v) {
        record r;
        texts(r, v, {"group", "service_name", "enable-log"});
        r["port"] = num32(v, "port");
        r["tarn_name"] = cut(name);
        return r;
    });
}

expected
expect_iobus(xmlNodePtr dom)
{
    return per_element(dom, "iobus", {"name", "pseudonym"}, [](xmlNodePtr v) {
        record r;
        texts(r, v, {"name", "pseudonym", "options"});
        return r;
    });
}

expected
expect_policy(xmlNodePtr dom)
{
    return per_element(dom, "policy", {"policy_name"}, [](xmlNodePtr v) {
        record r;
        texts(r, v, {"policy_name", "policy_enable", "policy_tod_begin", "policy_tod_end"});
        for (const char *n : {"policy_priority", "policy_vcpu_min", "policy_util_lower",
                              "policy_util_upper", "policy_sample_rate",
                              "policy_elastic_margin", "policy_decay"}) {
            r[n] = num64(v, n);
        }
        for (const char *n : {"policy_vcpu_max", "policy_attack"}) {
            // The exact text "U" gives the largest signed 32-bit number for these two limits. A
            // small "u" has no digits and so reads as 0.
            r[n] = get(v, n) == "U" ? "2147483647" : num64(v, n);
        }
        return r;
    });
}

expected
expect_spconfig()
{
    // Belongs to the system, not to a domain. Unlike per_element, an empty list is a success here:
    // result 0 with no records.
    const std::vector<xmlNodePtr> &els = model().spconfigs;
    if (lacks_any(els, {"spconfig_name"})) {
        return {-1, {}};
    }
    expected e{0, {}};
    for (xmlNodePtr s : els) {
        record r;
        texts(r, s, {"spconfig_name", "spconfig_status"});
        e.recs.push_back(r);
    }
    return e;
}

expected
expect_crypto(xmlNodePtr dom)
{
    std::vector<xmlNodePtr> maus = children(dom, "mau");
    std::vector<xmlNodePtr> units = children(dom, "crypto");
    // Only the first mau is looked at, and it must state its number of units. An inactive domain
    // gives -1 even if it lists crypto units.
    if ((maus.empty() && units.empty()) || !bound(dom) || maus.empty() ||
        !has(maus[0], "AllocationUnits")) {
        return {-1, {}};
    }
    // Cut to a signed 32-bit number as in num32, so 4294967295 becomes -1 and fails in the check
    // below.
    long long n = (int32_t)(uint32_t)strtoll(get(maus[0], "AllocationUnits").c_str(), NULL, 0);
    if (n <= 0) {
        return {-1, {}};
    }
    expected e{0, {}};
    // The smaller of the two numbers decides: 3 crypto elements with a count of 2 give 2 records,
    // and 1 element with a count of 2 gives 1. No crypto element at all still gives 0 with an
    // empty list.
    for (size_t i = 0; i < units.size() && (long long)i < n; i++) {
        std::string set = get(units[i], "cpuset");
        /* one number property per comma-separated piece; "" gives none */
        std::string text = "{";
        // A unit without a cpuset still makes a record, with the text "{}"; "0,1" becomes "{0,1}".
        if (!set.empty()) {
            text += set;
        }
        text += "}";
        e.recs.push_back(record{{"cpuset", cut(text)}});
    }
    return e;
}

// Joins neighbouring vcpus with the same cid into one record. Pids 0, 1, 2 with cids 0, 0, 1 give
// {0,1} and {2}. Only neighbours are joined: cids 0, 1, 0 give three records, the first and last
// with the same cid.
expected
expect_core(xmlNodePtr dom)
{
    std::vector<xmlNodePtr> vcpus = children(dom, "vcpu");
    if (vcpus.empty() || !bound(dom) || lacks_any(vcpus, {"pid", "cid"})) {
        return {-1, {}};
    }
    expected e{0, {}};
    std::string cid, set;
    for (size_t i = 0; i < vcpus.size(); i++) {
        std::string c = get(vcpus[i], "cid"), p = get(vcpus[i], "pid");
        // The test on i keeps a first vcpu with an empty cid from matching the empty start value,
        // which would leave its set without the opening brace.
        if (i > 0 && c == cid) {
            set += "," + p;
            continue;
        }
        // A new cid ends the group before it, so that group is closed and stored before cid and
        // set are overwritten.
        if (i > 0) {
            e.recs.push_back(record{{"cid", cut(cid)}, {"cpuset", cut(set + "}")}});
        }
        cid = c;
        set = "{" + p;
    }
    // The last group has no successor to close it in the loop. There is one for certain, because
    // an empty list returned early. The cut comes after the brace is added, so an overlong set
    // ends without one.
    e.recs.push_back(record{{"cid", cut(cid)}, {"cpuset", cut(set + "}")}});
    return e;
}

/* ---- the records a query returns, in the same form ---- */

template <typename T>
expected
got(int rc, int count, T **list, record (*fields)(const T *))
{
    expected g{rc, {}};
    // A failed query must leave both outputs cleared. The loop below then has nothing to do and
    // free gets NULL.
    if (rc != 0) {
        EXPECT_EQ(0, count);
        EXPECT_EQ(nullptr, list);
    }
    for (int i = 0; i < count; i++) {
        // The queries hand out records with index 0; numbering the rows is not their task. The
        // fields functions check the links to other tables in the same way.
        EXPECT_EQ(0u, list[i]->index) << "a reader set the row index";
        g.recs.push_back(fields(list[i]));
        // This function takes over the list: each record is freed once its fields are copied into
        // strings, and the array of pointers after the loop.
        free(list[i]);
    }
    free(list);
    return g;
}

// Each fields function must use exactly the keys of its expect function, since expect_same
// compares the key sets as well as the values.
record
vds_fields(const vds_info_t *r)
{
    EXPECT_EQ(0u, r->tarn_index);
    return {{"service_name", r->service_name}, {"num_avail_volumes", n64(r->num_avail_volumes)},
            {"num_used_volumes", n64(r->num_used_volumes)}, {"tarn_name", r->tarn_name}};
}

record
vdsdev_fields(const vdsdev_info_t *r)
{
    EXPECT_EQ(0u, r->vds_index);
    return {{"vol_name", r->vol_name}, {"block_dev", r->block_dev}, {"vol_opts", r->vol_opts},
            {"mpgroup", r->mpgroup}, {"service_name", r->service_name}};
}

record
vdisk_fields(const vdisk_info_t *r)
{
    EXPECT_EQ(0u, r->tarn_index);
    // The link to the volume must still be 0 as well; the record names its volume only by
    // service_name and vol_name.
    EXPECT_EQ(0u, r->vdsdev_index);
    return {{"vdisk_name", r->vdisk_name}, {"service_name", r->service_name},
            {"vol_name", r->vol_name}, {"tarn_name", r->tarn_name},
            {"timeout", n64(r->timeout)}, {"id", r->id}};
}

// Keys follow the attribute names of the model where the member differs, as in "default-vlan-id"
// for default_vlan_id.
record
vsw_fields(const vsw_info_t *r)
{
    EXPECT_EQ(0u, r->tarn_index);
    return {{"service_name", r->service_name}, {"mac_addr", r->mac_addr},
            {"dev_path", r->dev_path}, {"mode", r->mode},
            {"default-vlan-id", r->default_vlan_id}, {"pvid", r->pvid}, {"vid", r->vid},
            {"linkprop", r->linkprop}, {"mtu", n64(r->mtu)}, {"id", r->id},
            {"inter_vnet_link", r->inter_vnet_link}, {"tarn_name", r->tarn_name}};
}

record
vnet_fields(const vnet_info_t *r)
{
    EXPECT_EQ(0u, r->tarn_index);
    EXPECT_EQ(0u, r->vsw_index);
    return {{"vnet_name", r->vnet_name}, {"mac_addr", r->mac_addr}, {"mode", r->mode},
            {"pvid", r->pvid}, {"vid", r->vid}, {"linkprop", r->linkprop},
            {"mtu", n64(r->mtu)}, {"id", r->id}, {"service_name", r->service_name},
            {"tarn_name", r->tarn_name}};
}

record
envvar_fields(const envvar_info_t *r)
{
    EXPECT_EQ(0u, r->tarn_index);
    return {{"name", r->name}, {"value", r->value}};
}

record
vcc_fields(const vcc_info_t *r)
{
    EXPECT_EQ(0u, r->tarn_index);
    return {{"service_name", r->service_name}, {"min_port", n64(r->min_port)},
            {"max_port", n64(r->max_port)}, {"tarn_name", r->tarn_name}};
}

// The only per-domain record here whose fields function checks no link to a domain row, apart from
// vdsdev, which checks its vds link instead.
record
vcons_fields(const vcons_info_t *r)
{
    return {{"group", r->group}, {"port", n64(r->port)}, {"service_name", r->service_name},
            {"tarn_name", r->tarn_name}, {"enable-log", r->enable_log}};
}

record
crypto_fields(const crypto_info_t *r)
{
    EXPECT_EQ(0u, r->tarn_index);
    return {{"cpuset", r->cpuset}};
}

record
iobus_fields(const iobus_info_t *r)
{
    EXPECT_EQ(0u, r->tarn_index);
    return {{"name", r->name}, {"pseudonym", r->pseudonym}, {"options", r->options}};
}

record
policy_fields(const policy_info_t *r)
{
    EXPECT_EQ(0u, r->tarn_index);
    return {{"policy_name", r->policy_name}, {"policy_enable", r->policy_enable},
            {"policy_priority", n64(r->policy_priority)},
            {"policy_vcpu_min", n64(r->policy_vcpu_min)},
            {"policy_vcpu_max", n64(r->policy_vcpu_max)},
            {"policy_util_lower", n64(r->policy_util_lower)},
            {"policy_util_upper", n64(r->policy_util_upper)},
            {"policy_tod_begin", r->policy_tod_begin}, {"policy_tod_end", r->policy_tod_end},
            {"policy_sample_rate", n64(r->policy_sample_rate)},
            {"policy_elastic_margin", n64(r->policy_elastic_margin)},
            {"policy_attack", n64(r->policy_attack)}, {"policy_decay", n64(r->policy_decay)}};
}

record
spconfig_fields(const spconfig_info_t *r)
{
    return {{"spconfig_name", r->spconfig_name}, {"spconfig_status", r->spconfig_status}};
}

record
core_fields(const core_info_t *r)
{
    EXPECT_EQ(0u, r->tarn_index);
    return {{"cid", r->cid}, {"cpuset", r->cpuset}};
}

/* Calls one query for a domain and returns what it gave. */
template <typename T>
expected
call(int (*query)(const char *, const char *, int *, T ***), const std::string &dom,
     record (*fields)(const T *))
{
    // T comes from both the query and the fields function, so a pair that does not belong together
    // fails to compile. The -1 shows up if a failing query does not set the count.
    int count = -1;
    T **list = (T **)&count; /* must be cleared by the query */
    int rc = query(USER, dom.c_str(), &count, &list);
    return got(rc, count, list, fields);
}

void
expect_same(const char *what, const std::string &dom, const expected &want, const expected &have)
{
    SCOPED_TRACE(std::string(what) + " of " + dom);
    EXPECT_EQ(want.rc, have.rc);
    // Has to stop here on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(want.recs.size(), have.recs.size());
    for (size_t i = 0; i < want.recs.size(); i++) {
        SCOPED_TRACE("record " + std::to_string(i));
        for (const auto &kv : want.recs[i]) {
            auto it = have.recs[i].find(kv.first);
            ASSERT_NE(it, have.recs[i].end()) << kv.first;
            EXPECT_EQ(kv.second, it->second) << kv.first;
        }
        // Every wanted key was found above, so equal sizes mean that the returned record holds no
        // key beyond those expected.
        EXPECT_EQ(want.recs[i].size(), have.recs[i].size());
    }
}

TEST(QueriesSim, ModelIsReadable)
{
    ASSERT_TRUE(model().doc) << model_path();
    ASSERT_FALSE(model().domains.empty());
}

TEST(QueriesSim, VirtualIoQueriesReturnWhatTheModelHolds)
{
    ASSERT_TRUE(model().doc);
    // Domains that lack a kind of element are covered too: the expectation is then -1 with no
    // records, and the query has to agree.
    for (xmlNodePtr dom : model().domains) {
        std::string name = get(dom, "name");
        expect_same("get_vds", name, expect_vds(dom), call(get_vds, name, vds_fields));
        expect_same("get_vdsdev", name, expect_vdsdev(dom), call(get_vdsdev, name, vdsdev_fields));
        expect_same("get_vdisk", name, expect_vdisk(dom), call(get_vdisk, name, vdisk_fields));
        expect_same("get_vsw", name, expect_vsw(dom), call(get_vsw, name, vsw_fields));
        expect_same("get_vnet", name, expect_vnet(dom), call(get_vnet, name, vnet_fields));
        expect_same("get_envvars", name, expect_envvars(dom),
                    call(get_envvars, name, envvar_fields));
        expect_same("get_vcc", name, expect_vcc(dom), call(get_vcc, name, vcc_fields));
        expect_same("get_vcons", name, expect_vcons(dom), call(get_vcons, name, vcons_fields));
    }
}

TEST(QueriesSim, ResourceQueriesReturnWhatTheModelHolds)
{
    ASSERT_TRUE(model().doc);
    for (xmlNodePtr dom : model().domains) {
        std::string name = get(dom, "name");
        expect_same("get_crypto", name, expect_crypto(dom), call(get_crypto, name, crypto_fields));
        expect_same("get_iobus", name, expect_iobus(dom), call(get_iobus, name, iobus_fields));
        expect_same("get_policy", name, expect_policy(dom), call(get_policy, name, policy_fields));
        expect_same("get_core", name, expect_core(dom), call(get_core, name, core_fields));
    }
    // get_spconfig takes no domain, so it does not fit call and its outputs are set up by hand.
    int count = -1;
    spconfig_info_t **list = NULL;
    int rc = get_spconfig(USER, &count, &list);
    expect_same("get_spconfig", "the system", expect_spconfig(),
                got(rc, count, list, spconfig_fields));
}

TEST(QueriesSim, TheModelCoversEveryKind)
{
    /* Guards the two tests above against a model that would let them pass
     * without looking at anything: each kind yields records somewhere. */
    ASSERT_TRUE(model().doc);
    std::map<std::string, size_t> seen;
    for (xmlNodePtr dom : model().domains) {
        // Adding 0 still creates the key, so a kind without any record stays in the map and is
        // reported by the loop at the end.
        seen["vds"] += expect_vds(dom).recs.size();
        seen["vdsdev"] += expect_vdsdev(dom).recs.size();
        seen["vdisk"] += expect_vdisk(dom).recs.size();
        seen["vsw"] += expect_vsw(dom).recs.size();
        seen["vnet"] += expect_vnet(dom).recs.size();
        seen["envvars"] += expect_envvars(dom).recs.size();
        seen["vcc"] += expect_vcc(dom).recs.size();
        seen["vcons"] += expect_vcons(dom).recs.size();
        seen["crypto"] += expect_crypto(dom).recs.size();
        seen["iobus"] += expect_iobus(dom).recs.size();
        seen["policy"] += expect_policy(dom).recs.size();
        seen["core"] += expect_core(dom).recs.size();
        // Counted apart from the vds records, because those could exist with every count at 0 and
        // leave the matching of vdisks to volumes untested.
        for (const record &r : expect_vds(dom).recs) {
            seen["used volumes"] += strtoul(r.at("num_used_volumes").c_str(), NULL, 10);
        }
    }
    seen["spconfig"] = expect_spconfig().recs.size();
    for (const auto &kv : seen) {
        EXPECT_GT(kv.second, 0u) << "the model gives no " << kv.first;
    }
}

// A domain the manager does not know must look to the caller like any other failure: -1, count 0
// and no list.
TEST(QueriesSim, UnknownDomainGivesNothing)
{
    const std::string name = "no-such-domain";
    expected none{-1, {}};
    expect_same("get_vds", name, none, call(get_vds, name, vds_fields));
    expect_same("get_vdsdev", name, none, call(get_vdsdev, name, vdsdev_fields));
    expect_same("get_vsw", name, none, call(get_vsw, name, vsw_fields));
    expect_same("get_vcons", name, none, call(get_vcons, name, vcons_fields));
    expect_same("get_crypto", name, none, call(get_crypto, name, crypto_fields));
    expect_same("get_core", name, none, call(get_core, name, core_fields));
}

TEST(QueriesSim, FailedBindingsReplyOnlyCostsTheUsedVolumeCounts)
{
    ASSERT_TRUE(model().doc);
    // Only list-bindings fails, so other requests are still answered.
    sim_ctl("fault", "fail-action=list-bindings");
    for (xmlNodePtr dom : model().domains) {
        std::string name = get(dom, "name");
        expected want = expect_vds(dom);
        // get_vds keeps its records and available counts and only loses the used ones, which
        // become 0. A domain without a vds has no records to change, and -1 is still expected for
        // it.
        for (record &r : want.recs) {
            r["num_used_volumes"] = "0";
        }
        expect_same("get_vds", name, want, call(get_vds, name, vds_fields));
        // get_vnet depends on the failed reply for its whole list, so here the same fault costs
        // everything.
        expect_same("get_vnet", name, {-1, {}}, call(get_vnet, name, vnet_fields));
    }
    // The simulator is shared, so a fault left in place would make later tests fail.
    sim_ctl("clear");
}

TEST(QueriesSim, NoManagerGivesNothing)
{
    ASSERT_TRUE(model().doc);
    // Covers a manager that cannot be reached at all, as opposed to one that answers with a
    // failure.
    sim_ctl("fault", "refuse");
    expected none{-1, {}};
    for (xmlNodePtr dom : model().domains) {
        std::string name = get(dom, "name");
        expect_same("get_vds", name, none, call(get_vds, name, vds_fields));
        expect_same("get_envvars", name, none, call(get_envvars, name, envvar_fields));
        expect_same("get_iobus", name, none, call(get_iobus, name, iobus_fields));
        expect_same("get_policy", name, none, call(get_policy, name, policy_fields));
    }
    int count = -1;
    spconfig_info_t **list = NULL;
    // Called directly, because it has no domain argument; the same rule holds: -1, a count reset
    // from -1 to 0, and no list.
    EXPECT_EQ(-1, get_spconfig(USER, &count, &list));
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, list);
    sim_ctl("clear");
}

} // namespace
