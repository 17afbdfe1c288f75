/*
 * The poller's comparisons, collectors and index lookups, driven cycle by
 * cycle against an in-memory manager. The poller keeps its state for the
 * whole process (it is started once), so every case first settles it on a
 * known model: one cycle whose notifications are dropped.
 */
#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_manager.h"

namespace {

// Elements stay in the order they were recorded, so comparing two of these checks order and number
// as well as content.
typedef std::vector<std::string> texts;

/* What the process saw at start-up, before any case ran. */
texts startup_queries;
// StartupEnv copies both lists here because cycle() empties the live recordings before the StartUp
// cases get to read them.
texts startup_first_cycle;

// Runs one poll and returns a copy of what it sent. The recordings are emptied first, so
// afterwards fake_queries holds just this cycle's queries and a case can check those too.
texts cycle()
{
    fake_traps.clear();
    fake_queries.clear();
    tarn_trap_run_cycle();
    return fake_traps;
}

// Whatever is not passed keeps the defaults of fake_domain: 2 CPUs, 4 GB and no resources.
fake_domain domain(const std::string &name, int32_t state = TARN_OPER_ACTIVE)
{
    fake_domain d;
    d.name = name;
    d.state = state;
    return d;
}

// dst must have room for TARN_TEXT_SIZE bytes, because the bound is that constant and not the size
// of the field passed in. A longer text is cut and still terminated.
void set_text(char *dst, const std::string &s)
{
    snprintf(dst, TARN_TEXT_SIZE, "%s", s.c_str());
}

/* primary serves a disk server, a switch and a concentrator; ldg1 and
 * ldg2 each have a virtual disk named disk0 and a console; ldg1 also a
 * network device. */
fake_manager base_model()
{
    fake_manager m;
    fake_domain p = domain("primary");
    p.num_vcpu = 8;
    p.mem_size = 16;
    p.vds.push_back(make_vds("primary-vds0", 2, 1));
    p.vsw.push_back(make_vsw("primary-vsw0"));
    p.vcc.push_back(make_vcc("primary-vcc0", 5000, 5100));
    fake_domain l1 = domain("ldg1");
    l1.vdisk.push_back(make_vdisk("disk0", "primary-vds0", "vol1", 0, "0"));
    l1.vnet.push_back(make_vnet("vnet0", "primary-vsw0"));
    l1.vcons.push_back(make_vcons("ldg1", 5000, "primary-vcc0"));
    fake_domain l2 = domain("ldg2", TARN_OPER_BOUND);
    l2.num_vcpu = 4;
    l2.mem_size = 8;
    l2.vdisk.push_back(make_vdisk("disk0", "primary-vds0", "vol2", 0, "0"));
    l2.vcons.push_back(make_vcons("ldg2", 5001, "primary-vcc0"));
    // The order here gives the 1-based index in the expected texts: primary is 1, ldg1 is 2 and
    // ldg2 is 3.
    m.domains = {p, l1, l2};
    return m;
}

// Finds the first domain of that name and returns a reference into m, so a later erase or
// push_back on m.domains can leave it dangling. An unknown name throws, which fails the case
// instead of letting it run on an unchanged model.
fake_domain &dom(fake_manager &m, const std::string &name)
{
    for (fake_domain &d : m.domains)
        if (d.name == name)
            return d;
    throw std::runtime_error("no domain " + name);
}

/* Settles the poller on `before`, then moves the manager to `after` and
 * runs one cycle: its notifications. */
texts change(const fake_manager &before, const fake_manager &after)
{
    // The first cycle reports whatever differs from the previous case, and that result is dropped.
    // After it the poller's snapshot equals the starting model, so the second cycle yields just
    // the step between the two models.
    fake = before;
    cycle();
    fake = after;
    return cycle();
}

// Keeps the five domain kinds, matched on the whole first word, in their original order. A case
// that renames or deletes ldg1 also loses its disk, network device and console, and those
// notifications would otherwise clutter the expected lists.
texts only_domain_traps(const texts &all)
{
    texts out;
    for (const std::string &t : all) {
        std::string kind = t.substr(0, t.find(' '));
        if (kind == "create" || kind == "destroy" || kind == "state" || kind == "vcpu" || kind == "vmem")
            out.push_back(t);
    }
    return out;
}

// GoogleTest runs SetUp once, before the first test, which suits a poller that can be started only
// once per process.
class StartupEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The model must be in place before the poller is initialised, since the baseline is read
        // from it during that call.
        fake = base_model();
        fake_alarm_result = 0; /* the registration fails: it must be logged */
        init_tarnMIB_trap();
        // Has to be copied before cycle(), which clears fake_queries.
        startup_queries = fake_queries;
        startup_first_cycle = cycle();
    }
};

::testing::Environment *const startup_env = ::testing::AddGlobalTestEnvironment(new StartupEnv);

TEST(StartUp, BaselineOfEveryKindIsTakenAsSnmpTrapAndSendsNothing)
{
    // The domain list comes first, then each kind is asked for every domain in list order before
    // the next kind starts: 1 + 6 * 3 = 19 queries.
    texts want = {"all snmpTrap -"};
    for (const char *kind : {"vds", "vdisk", "vsw", "vnet", "vcc", "vcons"})
        for (const char *d : {"primary", "ldg1", "ldg2"})
            want.push_back(std::string(kind) + " snmpTrap " + d);
    EXPECT_EQ(startup_queries, want);
    /* The first cycle finds the model as the baseline saw it. */
    EXPECT_EQ(startup_first_cycle, texts());
}

TEST(StartUp, PollAlarmIsRepeatingTenSecondsAndItsFailureIsLogged)
{
    /* Then the one-shot alarm that has the poller thread take the
     * baseline; it failed too, so the baseline was taken at once (above). */
    ASSERT_EQ(fake_alarms.size(), 2u);
    // A delay of 0 without SA_REPEAT means run once, as soon as the agent handles alarms.
    EXPECT_EQ(fake_alarms[1].when, 0u);
    EXPECT_EQ(fake_alarms[1].flags, 0u);
    EXPECT_EQ(fake_alarms[0].when, 10u);
    EXPECT_EQ(fake_alarms[0].flags, (unsigned)SA_REPEAT);
    EXPECT_EQ(fake_alarms[0].callback, &tarn_trap_poll);
    EXPECT_EQ(fake_alarms[0].clientarg, nullptr);
    // Two registrations failed but one line is expected: the failed one-shot alarm has a fallback
    // and is not logged.
    ASSERT_EQ(fake_log.size(), 1u);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test on the priority and the tag.
    EXPECT_EQ(fake_log[0].rfind(std::to_string(LOG_ERR) + " tarnMIB: ", 0), 0u) << fake_log[0];
    EXPECT_NE(fake_log[0].find("poll alarm"), std::string::npos) << fake_log[0];
}

// The first function edits a fresh base model. The second edits a copy of that result, so it sees
// the first one's changes. The wanted texts cover domain notifications alone.
struct domain_case {
    const char *what;
    std::function<void(fake_manager &)> before;
    std::function<void(fake_manager &)> after;
    texts want;
};

TEST(DomainPoll, CreatedChangedAndDestroyedDomains)
{
    auto none = [](fake_manager &) {};
    // In the texts, state and vcpu give previous then new, while vmem gives previous size, new
    // size, previous unit, new unit. So "vmem 3 ldg2 8 8 3 2" is 8 GB becoming 8 MB. Values are
    // shown as 32-bit signed numbers, which is why 0x80000000 CPUs read -2147483648.
    const domain_case cases[] = {
        {"unchanged", none, none, {}},
        {"state, CPUs and memory at once, in that order, with the current index", none,
         [](fake_manager &m) {
             fake_domain &d = dom(m, "ldg1");
             d.state = TARN_OPER_INACTIVE;
             d.num_vcpu = 4;
             d.mem_size = 8;
         },
         {"state 2 ldg1 1 3", "vcpu 2 ldg1 2 4", "vmem 2 ldg1 4 8 3 3"}},
        {"unit alone changed: one memory notification with both sizes and units", none,
         [](fake_manager &m) { dom(m, "ldg2").mem_unit = MEM_UNIT_MB; },
         {"vmem 3 ldg2 8 8 3 2"}},
        {"a 64-bit size change is seen even when its low 32 bits stay",
         [](fake_manager &m) {
             // 0x100000005 is 2^32 + 5, so the low 32 bits are 5.
             dom(m, "ldg2").mem_size = 0x100000005LL;
             dom(m, "ldg2").mem_unit = MEM_UNIT_BYTES;
         },
         [](fake_manager &m) {
             // 0x200000005 is 2^33 + 5, again 5 in the low 32 bits. The notification therefore
             // shows 5 and 5, yet it must be sent: the comparison has to use the full 64 bits.
             dom(m, "ldg2").mem_size = 0x200000005LL;
             dom(m, "ldg2").mem_unit = MEM_UNIT_BYTES;
         },
         {"vmem 3 ldg2 5 5 4 4"}},
        {"a CPU count of 2^31 goes out as its low 32 bits, signed", none,
         [](fake_manager &m) { dom(m, "primary").num_vcpu = 0x80000000LL; },
         {"vcpu 1 primary 8 -2147483648"}},
        {"the state code -1 is compared like any other", none,
         [](fake_manager &m) { dom(m, "primary").state = TARN_OPER_UNKNOWN; },
         {"state 1 primary 1 -1"}},
        {"renamed: created under the new name before destroyed under the old", none,
         [](fake_manager &m) { dom(m, "ldg1").name = "ldg1-new"; },
         {"create 2 ldg1-new", "destroy 2 ldg1"}},
        {"deleted from the middle: destroy with its old position, nothing for the others", none,
         [](fake_manager &m) { m.domains.erase(m.domains.begin() + 1); },
         {"destroy 2 ldg1"}},
        {"only moved in the list: nothing", none,
         [](fake_manager &m) { std::swap(m.domains[1], m.domains[2]); }, {}},
        {"names differ in letter case: another domain", none,
         [](fake_manager &m) { m.domains.push_back(domain("LDG1")); },
         {"create 4 LDG1"}},
        {"duplicate previous names: only the first is compared, and both are present",
         [](fake_manager &m) { m.domains.push_back(domain("ldg1", TARN_OPER_INACTIVE)); },
         [](fake_manager &m) {
             // Removes the second ldg1, so no destroy may follow while the name is still listed.
             // The expected previous state is 1, from the first ldg1, and not 3, from the inactive
             // duplicate.
             m.domains.pop_back();
             dom(m, "ldg1").state = TARN_OPER_SUSPENDED;
         },
         {"state 2 ldg1 1 10"}},
    };
    for (const domain_case &c : cases) {
        SCOPED_TRACE(c.what);
        fake_manager before = base_model(), after;
        c.before(before);
        // Copied after the first edit, so the two models differ only by the second one.
        after = before;
        c.after(after);
        EXPECT_EQ(only_domain_traps(change(before, after)), c.want);
    }
}

TEST(DomainPoll, LaterNotificationsCarryThePositionAfterADeletion)
{
    fake_manager m = base_model();
    m.domains.erase(m.domains.begin() + 1);
    // Also leaves the poller settled on the shortened list, in which ldg2 has moved from position
    // 3 to 2.
    EXPECT_EQ(only_domain_traps(change(base_model(), m)), texts({"destroy 2 ldg1"}));
    dom(m, "ldg2").state = TARN_OPER_ACTIVE;
    fake = m;
    // The index is the position in the current list, 2, although ldg2 was created at 3. States 6
    // and 1 are bound and active.
    EXPECT_EQ(cycle(), texts({"state 2 ldg2 6 1"}));
}

TEST(DomainPoll, ResourcesFollowTheirDomainsCreateAndDestroy)
{
    fake_manager after = base_model();
    after.domains.erase(after.domains.begin() + 1);
    // Takes position 3, since ldg2 has moved up to 2. Its vnet0 has the same name as the one lost
    // with ldg1, and both must be reported because a network device is identified within its
    // domain.
    fake_domain l3 = domain("ldg3");
    l3.vdisk.push_back(make_vdisk("boot", "primary-vds0", "vol3", 0, "0"));
    l3.vnet.push_back(make_vnet("vnet0", "primary-vsw0"));
    after.domains.push_back(l3);
    // Domains come before resources, and within each kind additions come before removals. Added
    // entries carry the new list's index and removed ones the old list's. The move of ldg2 sends
    // nothing.
    EXPECT_EQ(change(base_model(), after), texts({
        "create 3 ldg3", "destroy 2 ldg1",
        "vdisk 3 ldg3 boot 1", "vdisk 2 ldg1 disk0 3",
        "vnet 3 ldg3 vnet0 1", "vnet 2 ldg1 vnet0 3",
        "vcons 2 ldg1 ldg1 3",
    }));
}

TEST(ManagerOutage, NothingIsSentAndWhatHappenedMeanwhileIsReportedAfter)
{
    // The pointer to member lets one loop body switch on either failure in the model.
    struct outage { const char *what; bool fake_manager::*flag; };
    const outage outages[] = {
        {"manager unreachable", &fake_manager::list_fails},
        {"one domain's details unreadable", &fake_manager::details_fail},
    };
    for (const outage &o : outages) {
        SCOPED_TRACE(o.what);
        fake = base_model();
        cycle();
        fake_manager gone = base_model();
        gone.domains.erase(gone.domains.begin() + 1);
        // Used volumes go from 1 to 0, so a change is pending after the outage as well as a
        // deletion.
        dom(gone, "primary").vds[0].num_used_volumes = 0;
        fake = gone;
        // The deletion and the failure appear together, so the poller cannot learn of the deletion
        // until the flag is gone.
        fake.*o.flag = true;
        // Two failed cycles in a row show that a failure does not replace the snapshot. If it did,
        // the comparison after the outage would start from the wrong state.
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(cycle(), texts()) << "outage cycle " << i;
            /* No resource is asked for while the domain list is missing. */
            EXPECT_EQ(fake_queries, texts({"all snmpTrap -"}));
        }
        // The flag was set only in the copy, so assigning gone again also ends the outage.
        fake = gone;
        EXPECT_EQ(cycle(), texts({
            "destroy 2 ldg1",
            "vds 1 primary primary-vds0 2",
            "vdisk 2 ldg1 disk0 3",
            "vnet 2 ldg1 vnet0 3",
            "vcons 2 ldg1 ldg1 3",
        }));
        // The changes were reported once and the snapshot has moved on, so a second cycle has
        // nothing to say.
        EXPECT_EQ(cycle(), texts());
    }
}

TEST(ManagerOutage, EmptyDomainListDestroysEveryDomainWithoutResourceQueries)
{
    fake = base_model();
    cycle();
    fake.domains.clear();
    // A successful answer with no domains must be told apart from a failed one: the first destroys
    // everything, the second changes nothing.
    fake.empty_list_ok = true;
    // Each index comes from the previous snapshot, as the current list is empty. With no domain
    // left to ask about, every kind's list is empty too, and so every earlier resource counts as
    // removed.
    EXPECT_EQ(cycle(), texts({
        "destroy 1 primary", "destroy 2 ldg1", "destroy 3 ldg2",
        "vds 1 primary primary-vds0 3", "vdisk 2 ldg1 disk0 3", "vdisk 3 ldg2 disk0 3",
        "vsw 1 primary primary-vsw0 3", "vnet 2 ldg1 vnet0 3", "vcc 1 primary primary-vcc0 3",
        "vcons 2 ldg1 ldg1 3", "vcons 3 ldg2 ldg2 3",
    }));
    EXPECT_EQ(fake_queries, texts({"all snmpTrap -"}));
}

struct attr_case {
    const char *what;
    std::function<void(fake_manager &)> change;
    std::string trap; /* sent once with flag 2 */
};

// The lambda captures nothing, so dname has to be a literal. The last argument is used outside the
// lambda and names a local string of the test. Only record 0 is edited, so the base model needs at
// least one record of that kind in the domain.
#define TEXT_ATTR(dname, member, field, trap) \
    {#member "." #field, [](fake_manager &m) { set_text(dom(m, dname).member[0].field, "changed"); }, trap}
// Adding 1 guarantees a difference whatever value the record builder chose.
#define NUM_ATTR(dname, member, field, trap) \
    {#member "." #field, [](fake_manager &m) { dom(m, dname).member[0].field += 1; }, trap}

TEST(ResourcePoll, EachComparedAttributeSendsOneChangeNotification)
{
    // These locals are spelled like the record lists. In the macros the second argument names the
    // list and the last one names the string declared here.
    const std::string vds = "vds 1 primary primary-vds0 2", vdisk = "vdisk 2 ldg1 disk0 2",
        vsw = "vsw 1 primary primary-vsw0 2", vnet = "vnet 2 ldg1 vnet0 2",
        vcc = "vcc 1 primary primary-vcc0 2", vcons = "vcons 2 ldg1 ldg1 2";
    const attr_case cases[] = {
        NUM_ATTR("primary", vds, num_avail_volumes, vds),
        NUM_ATTR("primary", vds, num_used_volumes, vds),
        TEXT_ATTR("ldg1", vdisk, service_name, vdisk),
        TEXT_ATTR("ldg1", vdisk, vol_name, vdisk),
        NUM_ATTR("ldg1", vdisk, timeout, vdisk),
        TEXT_ATTR("ldg1", vdisk, id, vdisk),
        TEXT_ATTR("primary", vsw, mac_addr, vsw),
        TEXT_ATTR("primary", vsw, dev_path, vsw),
        TEXT_ATTR("primary", vsw, mode, vsw),
        TEXT_ATTR("primary", vsw, default_vlan_id, vsw),
        TEXT_ATTR("primary", vsw, pvid, vsw),
        TEXT_ATTR("primary", vsw, vid, vsw),
        TEXT_ATTR("primary", vsw, linkprop, vsw),
        NUM_ATTR("primary", vsw, mtu, vsw),
        TEXT_ATTR("primary", vsw, id, vsw),
        TEXT_ATTR("primary", vsw, inter_vnet_link, vsw),
        TEXT_ATTR("ldg1", vnet, mac_addr, vnet),
        TEXT_ATTR("ldg1", vnet, mode, vnet),
        TEXT_ATTR("ldg1", vnet, pvid, vnet),
        TEXT_ATTR("ldg1", vnet, vid, vnet),
        TEXT_ATTR("ldg1", vnet, linkprop, vnet),
        NUM_ATTR("ldg1", vnet, mtu, vnet),
        TEXT_ATTR("ldg1", vnet, id, vnet),
        TEXT_ATTR("ldg1", vnet, service_name, vnet),
        NUM_ATTR("primary", vcc, min_port, vcc),
        NUM_ATTR("primary", vcc, max_port, vcc),
        NUM_ATTR("ldg1", vcons, port, vcons),
        TEXT_ATTR("ldg1", vcons, enable_log, vcons),
        TEXT_ATTR("ldg1", vcons, service_name, vcons),
    };
    for (const attr_case &c : cases) {
        SCOPED_TRACE(c.what);
        fake_manager after = base_model();
        c.change(after);
        // Exact equality catches both mistakes: an attribute that is not compared gives an empty
        // list, and one compared twice gives two texts.
        EXPECT_EQ(change(base_model(), after), texts({c.trap}));
    }
}

TEST(ResourcePoll, FieldsOutsideKeyAndAttributesAreNotCompared)
{
    fake_manager after = base_model();
    dom(after, "ldg1").vdisk[0].vdsdev_index = 99;
    dom(after, "ldg1").vnet[0].vsw_index = 99;
    dom(after, "primary").vds[0].tarn_index = 99;
    // A different index in a record does not make it a changed resource, so these edits must stay
    // silent.
    EXPECT_EQ(change(base_model(), after), texts());
}

TEST(ResourcePoll, SeveralChangedAttributesSendAsManyIdenticalNotifications)
{
    fake_manager after = base_model();
    vsw_info_t &sw = dom(after, "primary").vsw[0];
    // Nine text fields here and the MTU below make ten changed attributes of one switch.
    for (char *f : {sw.mac_addr, sw.dev_path, sw.mode, sw.default_vlan_id, sw.pvid, sw.vid, sw.linkprop,
                    sw.id, sw.inter_vnet_link})
        set_text(f, "other");
    sw.mtu = 9000;
    vdisk_info_t &disk = dom(after, "ldg1").vdisk[0];
    set_text(disk.vol_name, "vol9");
    disk.timeout = 30;
    // One notification goes out per changed attribute, not per resource: two for the disk, then
    // ten for the switch. Disks come first because that kind is polled earlier.
    texts want(2, "vdisk 2 ldg1 disk0 2");
    want.insert(want.end(), 10, "vsw 1 primary primary-vsw0 2");
    EXPECT_EQ(change(base_model(), after), want);
}

TEST(ResourcePoll, AddedAndRemovedCarryTheCurrentAndThePreviousIndex)
{
    fake_manager after = base_model();
    dom(after, "ldg2").vdisk.push_back(make_vdisk("disk1", "primary-vds0", "vol4", 0, "1"));
    dom(after, "primary").vcc.clear();
    // The new device is appended before the old one is erased, so ldg1 has one device in both
    // models. The poller must match by name, not by position, to see an addition and a removal.
    dom(after, "ldg1").vnet.push_back(make_vnet("vnet1", "primary-vsw0"));
    dom(after, "ldg1").vnet.erase(dom(after, "ldg1").vnet.begin());
    EXPECT_EQ(change(base_model(), after), texts({
        "vdisk 3 ldg2 disk1 1",
        "vnet 2 ldg1 vnet1 1", "vnet 2 ldg1 vnet0 3",
        "vcc 1 primary primary-vcc0 3",
    }));
}

TEST(ResourcePoll, NamedWithinTheirDomainOrByServiceNameAlone)
{
    /* Two disks named disk0: each is compared with its own domain's. */
    fake_manager after = base_model();
    // If disks were matched by name alone, this one would be compared with disk0 of ldg1.
    set_text(dom(after, "ldg2").vdisk[0].vol_name, "vol7");
    EXPECT_EQ(change(base_model(), after), texts({"vdisk 3 ldg2 disk0 2"}));
    after = base_model();
    dom(after, "ldg1").vdisk.clear();
    // The disk0 of ldg2 is still there and must not hide the removal.
    EXPECT_EQ(change(base_model(), after), texts({"vdisk 2 ldg1 disk0 3"}));

    /* A disk server that moves to another domain unchanged is the same one;
     * its next notification names its new domain. */
    after = base_model();
    // Copied to ldg2 before the original list is cleared, so the record itself is unchanged and
    // only its owner differs.
    dom(after, "ldg2").vds = dom(after, "primary").vds;
    dom(after, "primary").vds.clear();
    EXPECT_EQ(change(base_model(), after), texts());
    dom(after, "ldg2").vds[0].num_avail_volumes = 3;
    fake = after;
    EXPECT_EQ(cycle(), texts({"vds 3 ldg2 primary-vds0 2"}));
}

TEST(ResourcePoll, DuplicateServiceNamesCompareWithTheFirstOfTheName)
{
    fake_manager dup = base_model();
    dom(dup, "ldg2").vsw.push_back(make_vsw("primary-vsw0"));
    set_text(dom(dup, "ldg2").vsw[0].dev_path, "net5");
    /* The second switch differs from the first of its name in one attribute,
     * cycle after cycle. */
    fake = dup;
    cycle();
    // The model has not changed, but the switch of ldg2 is again compared with the first previous
    // one of that name, the primary's, and differs in dev_path. That gives one notification in
    // every cycle.
    EXPECT_EQ(cycle(), texts({"vsw 3 ldg2 primary-vsw0 2"}));
    /* Either one gone: the name is still present, nothing is removed. */
    fake_manager one = dup;
    dom(one, "ldg2").vsw.clear();
    EXPECT_EQ(change(dup, one), texts());
}

TEST(Collectors, FailedDomainQueryIsSkippedAndItsResourcesComeBackAdded)
{
    fake = base_model();
    cycle();
    fake.failing_queries = {"vcons:ldg2"};
    // A failed query leaves that domain's consoles out of the new list, which looks like a
    // removal. The console of ldg1 is untouched, so one failure does not stop the rest of the
    // collection.
    EXPECT_EQ(cycle(), texts({"vcons 3 ldg2 ldg2 3"}));
    fake.failing_queries.clear();
    EXPECT_EQ(cycle(), texts({"vcons 3 ldg2 ldg2 1"}));
}

TEST(Collectors, CopiesHoldTheComparedFieldsOnlyInDomainOrder)
{
    fake = base_model();
    // The collector called below walks the domain list the poller holds, so a cycle must have
    // filled it.
    cycle();
    fake_queries.clear();
    // Starts at -1 so that a count that was never written cannot pass for a result.
    int n = -1;
    vdisk_info_t **list = NULL;
    ASSERT_EQ(get_vdisk_all(&n, &list), 0);
    EXPECT_EQ(fake_queries, texts({"vdisk snmpTrap primary", "vdisk snmpTrap ldg1", "vdisk snmpTrap ldg2"}));
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(list[0]->tarn_name, "ldg1");
    EXPECT_STREQ(list[0]->vol_name, "vol1");
    EXPECT_STREQ(list[1]->tarn_name, "ldg2");
    EXPECT_STREQ(list[1]->vol_name, "vol2");
    for (int i = 0; i < n; i++) {
        // Index fields are not compared, so the copies leave them at zero.
        EXPECT_EQ(list[i]->index, 0u);
        EXPECT_EQ(list[i]->tarn_index, 0u);
        EXPECT_EQ(list[i]->vdsdev_index, 0u);
    }
    // The caller owns both the array and its records, so they are released only after the last
    // read.
    tgr_free_list(list, n);

    /* No resource of the kind anywhere: 0, count 0, no list. */
    vcc_info_t **none = (vcc_info_t **)&n;
    fake = base_model();
    dom(fake, "primary").vcc.clear();
    ASSERT_EQ(get_vcc_all(&n, &none), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(none, nullptr);
}

TEST(IndexLookups, CurrentListThenAFreshListPreviousListAlone)
{
    fake_manager m = base_model();
    m.domains.push_back(domain("ldg1")); /* a name listed twice */
    fake = m;
    cycle();
    cycle(); /* the previous snapshot now equals the current list */

    fake_queries.clear();
    EXPECT_EQ(get_tarnIndex_from_tarninfo("ldg2"), 3);
    // The name is at positions 2 and 4, and the first one wins.
    EXPECT_EQ(get_tarnIndex_from_tarninfo("ldg1"), 2);
    EXPECT_EQ(get_tarnIndex_from_prev_tarninfo("ldg1"), 2);
    EXPECT_EQ(get_tarnIndex_from_prev_tarninfo("ldg2"), 3);
    // Names are matched with regard to letter case, and 0 means not found because positions start
    // at 1.
    EXPECT_EQ(get_tarnIndex_from_prev_tarninfo("Ldg2"), 0);
    EXPECT_EQ(get_tarnIndex_from_prev_tarninfo("ghost"), 0);
    EXPECT_EQ(fake_queries, texts()); /* hits and the previous list ask nothing */

    /* A miss asks the manager afresh, each time; the fresh list is not kept. */
    fake.names_override = true;
    fake.names = {"a", "ghost", "ghost"};
    // Found in the fresh list, again at the first of two positions. The repeated call must ask
    // again.
    EXPECT_EQ(get_tarnIndex_from_tarninfo("ghost"), 2);
    EXPECT_EQ(get_tarnIndex_from_tarninfo("ghost"), 2);
    EXPECT_EQ(get_tarnIndex_from_tarninfo("nowhere"), 0);
    EXPECT_EQ(fake_queries, texts(3, "names snmpTrap -"));
    fake.names_fail = true;
    // A failed name query gives the same 0 as an unknown name.
    EXPECT_EQ(get_tarnIndex_from_tarninfo("ghost"), 0);
}

TEST(IndexLookups, ResourceOfADomainOutsideTheListGetsItsFreshPositionOrZero)
{
    fake = base_model();
    cycle();
    fake_manager after = base_model();
    vdisk_info_t elsewhere = make_vdisk("disk9", "primary-vds0", "vol9", 0, "9");
    // The record is listed under ldg1 but names ldg7, which the poller's domain list does not
    // hold.
    set_text(elsewhere.tarn_name, "ldg7");
    dom(after, "ldg1").vdisk.push_back(elsewhere);
    after.names_override = true;
    // ldg7 is at position 5 here, beyond the three domains of the model, so a 5 can come only from
    // this fresh list.
    after.names = {"primary", "ldg1", "ldg2", "ldg5", "ldg7"};
    fake = after;
    EXPECT_EQ(cycle(), texts({"vdisk 5 ldg7 disk9 1"}));
    /* Gone again: ldg7 is not in the previous domain snapshot. */
    fake = base_model();
    EXPECT_EQ(cycle(), texts({"vdisk 0 ldg7 disk9 3"}));
}

} // namespace
