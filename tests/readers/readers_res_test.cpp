/*
 * Readers of crypto-unit, I/O-bus, policy, service-processor configuration
 * and core replies: fixture replies against their expected records, and
 * tables of variations for each reader's own rules.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mib_tgr_records.h"
#include "mib_tgr_xml_v3_parse.h"
#include "reply_text.h"

using namespace reply_text;

namespace {

// Builds one crypto unit as a Section with a single Item: the resource type first, then one
// "number" property per entry, so {"8", "9"} should be read back as "{8,9}". A NULL type leaves
// the type element out altogether, which the reader accepts, while a type other than "cpuset"
// makes it fail.
std::string
cpuset_unit(const std::vector<std::string> &numbers, const char *type = "cpuset")
{
    std::string item = "<Item>";
    if (type != NULL) {
        item += std::string("<rasd:OtherResourceType>") + type + "</rasd:OtherResourceType>";
    }
    for (const std::string &n : numbers) {
        item += gprops({{"number", n}});
    }
    return "<Section>" + item + "</Item></Section>";
}

// An empty units string leaves AllocationUnits out. An empty binding still writes an empty Binding
// element unless with_binding is false. The two differ for the reader: an empty Binding is a
// success with no units, a missing one is an error.
std::string
mau(const std::string &units, const std::string &binding, bool with_binding = true)
{
    std::string body;
    if (!units.empty()) {
        body += "<AllocationUnits>" + units + "</AllocationUnits>";
    }
    if (with_binding) {
        body += "<bind:Binding>" + binding + "</bind:Binding>";
    }
    return domain_reply(section("mau", body));
}

// Runs the crypto reader and returns the cpuset texts as copies, with the reader's result in rc.
// The checks that hold for each reply are made here, so the callers compare only the texts and rc.
std::vector<std::string>
cpusets(xmlDocPtr d, int *rc)
{
    // Starting from -1 shows whether the reader sets the count itself: a failed read that left it
    // alone would not pass the check for 0 below.
    int n = -1;
    crypto_info_t **l = NULL;
    *rc = parse_xml_v3_get_crypto(d, &n, &l);
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) {
        out.push_back(l[i]->cpuset);
        // Both numbers stay 0 even for the second unit, so a unit's place is known only from its
        // position in the list.
        EXPECT_EQ(0u, l[i]->index);
        EXPECT_EQ(0u, l[i]->tarn_index);
    }
    // A failed read and a successful read of no units look the same in the list: count 0 and a
    // null pointer. Only rc tells them apart.
    if (*rc != 0 || n == 0) {
        EXPECT_EQ(0, n);
        EXPECT_EQ(nullptr, l);
    }
    // The texts were copied into the vector above, so the records can go before it is returned.
    tgr_free_list(l, n);
    return out;
}

TEST(ReaderResFixture, BindingsReplyGivesCryptoUnitsBusesAndCores)
{
    xml_doc_ptr doc = parse_text(fixture("bindings_ldg1.xml"));
    ASSERT_TRUE(doc);
    int rc = 0;
    // The call fills rc as a side effect, so rc is checked in a separate statement after this one.
    EXPECT_EQ((std::vector<std::string>{"{8,9}", "{16,17}"}), cpusets(doc.get(), &rc));
    EXPECT_EQ(0, rc);

    int n = -1;
    iobus_info_t **io = NULL;
    ASSERT_EQ(0, parse_xml_v3_get_iobus(doc.get(), &n, &io));
    ASSERT_EQ(2, n);
    EXPECT_STREQ("pci@400", io[0]->name);
    EXPECT_STREQ("pci_0", io[0]->pseudonym);
    EXPECT_STREQ("true", io[0]->options);
    EXPECT_STREQ("pci@500", io[1]->name);
    EXPECT_STREQ("pci_1", io[1]->pseudonym);
    EXPECT_STREQ("", io[1]->options);
    tgr_free_list(io, n);

    core_info_t **core = NULL;
    // n still holds the bus count here, and the reader has to overwrite it. Each list is released
    // with its own count before n is used again.
    ASSERT_EQ(0, parse_xml_v3_get_core(doc.get(), &n, &core));
    ASSERT_EQ(2, n);
    EXPECT_STREQ("1", core[0]->cid);
    EXPECT_STREQ("{8,9}", core[0]->cpuset);
    EXPECT_STREQ("2", core[1]->cid);
    EXPECT_STREQ("{16,17}", core[1]->cpuset);
    tgr_free_list(core, n);

    /* no policy in a bindings reply */
    policy_info_t **pol = NULL;
    // A reply without any policy Section is an error for this reader, not an empty success. The
    // list pointer must still be null afterwards.
    EXPECT_EQ(-1, parse_xml_v3_get_policy(doc.get(), &n, &pol));
    EXPECT_EQ(nullptr, pol);
}

TEST(ReaderResFixture, ConstraintsReplyGivesPolicies)
{
    xml_doc_ptr doc = parse_text(fixture("constraints_ldg1.xml"));
    ASSERT_TRUE(doc);
    int n = -1;
    policy_info_t **p = NULL;
    ASSERT_EQ(0, parse_xml_v3_get_policy(doc.get(), &n, &p));
    ASSERT_EQ(2, n);
    EXPECT_STREQ("high-util", p[0]->policy_name);
    EXPECT_STREQ("yes", p[0]->policy_enable);
    EXPECT_EQ(1, p[0]->policy_priority);
    EXPECT_EQ(2, p[0]->policy_vcpu_min);
    // 2147483647 is the largest signed 32-bit value, and also what the policy reader gives for the
    // text "U" in this field and in policy_attack.
    EXPECT_EQ(2147483647, p[0]->policy_vcpu_max);
    EXPECT_EQ(25, p[0]->policy_util_lower);
    EXPECT_EQ(75, p[0]->policy_util_upper);
    EXPECT_STREQ("09:00:00", p[0]->policy_tod_begin);
    EXPECT_STREQ("18:00:00", p[0]->policy_tod_end);
    EXPECT_EQ(10, p[0]->policy_sample_rate);
    EXPECT_EQ(5, p[0]->policy_elastic_margin);
    EXPECT_EQ(2147483647, p[0]->policy_attack);
    EXPECT_EQ(2, p[0]->policy_decay);
    // The first policy has text or non-zero numbers in the fields checked as empty or 0 below, so
    // values carried over from one record to the next would show up here.
    EXPECT_STREQ("night", p[1]->policy_name);
    EXPECT_EQ(8, p[1]->policy_vcpu_max);
    EXPECT_STREQ("", p[1]->policy_enable);
    EXPECT_STREQ("", p[1]->policy_tod_begin);
    EXPECT_EQ(0, p[1]->policy_priority);
    EXPECT_EQ(0, p[1]->policy_attack);
    tgr_free_list(p, n);
}

TEST(ReaderResFixture, SpconfigReplyGivesConfigurationsInOrder)
{
    xml_doc_ptr doc = parse_text(fixture("spconfig.xml"));
    ASSERT_TRUE(doc);
    int n = -1;
    spconfig_info_t **s = NULL;
    ASSERT_EQ(0, parse_xml_v3_get_spconfig(doc.get(), &n, &s));
    // The entries are compared by index, so the list has to keep the order of the reply as well as
    // its contents.
    ASSERT_EQ(3, n);
    EXPECT_STREQ("factory-default", s[0]->spconfig_name);
    EXPECT_STREQ("", s[0]->spconfig_status);
    EXPECT_STREQ("config-2026", s[1]->spconfig_name);
    EXPECT_STREQ("current", s[1]->spconfig_status);
    EXPECT_STREQ("config-next", s[2]->spconfig_name);
    EXPECT_STREQ("", s[2]->spconfig_status); /* absent */
    tgr_free_list(s, n);
}

TEST(ReaderResCrypto, CpusetsAndTheirChecks)
{
    // AllocationUnits must be present and above 0, but it acts only as an upper limit. With a
    // count of 2 and one bound unit the result is one record; with a count of 1 and two bound
    // units only the first is returned. The count 0x7fffffff with one bound unit must also
    // succeed, so the result cannot depend on that many units being there. One bad unit fails the
    // whole read: a good "{8}" before a unit of type "cpu" is not returned.
    struct {
        const char *what;
        std::string reply;
        int rc;
        std::vector<std::string> want;
    } cases[] = {
        {"two units", mau("2", cpuset_unit({"8", "9"}) + cpuset_unit({"16", "17"})), 0,
         {"{8,9}", "{16,17}"}},
        {"unit without numbers", mau("1", cpuset_unit({})), 0, {"{}"}},
        {"unit without a resource type", mau("1", cpuset_unit({"3"}, NULL)), 0, {"{3}"}},
        {"unit of another type", mau("2", cpuset_unit({"8"}) + cpuset_unit({"9"}, "cpu")), -1, {}},
        {"unit without Item", mau("1", "<Section/>"), -1, {}},
        {"other keys passed over",
         mau("1", "<Section><Item><rasd:OtherResourceType>cpuset</rasd:OtherResourceType>" +
                      gprops({{"number", "4"}, {"id", "x"}, {"number", "5"}}) + "</Item></Section>"),
         0, {"{4,5}"}},
        {"no units", mau("0", cpuset_unit({"8"})), -1, {}},
        {"negative units", mau("-1", cpuset_unit({"8"})), -1, {}},
        {"no AllocationUnits", mau("", cpuset_unit({"8"})), -1, {}},
        {"no Binding", mau("2", "", false), -1, {}},
        {"fewer units bound than counted", mau("2", cpuset_unit({"8"})), 0, {"{8}"}},
        {"more bound than counted", mau("1", cpuset_unit({"8"}) + cpuset_unit({"9"})), 0, {"{8}"}},
        {"huge count, one bound", mau("0x7fffffff", cpuset_unit({"8"})), 0, {"{8}"}},
        {"empty Binding", mau("2", ""), 0, {}},
        {"no mau Section", domain_reply(psection("cpu", {})), -1, {}},
        {"mau Section without Item", domain_reply("<Section/>"), -1, {}},
        {"not a success", domain_reply(section("mau", "<AllocationUnits>1</AllocationUnits>"
                                                      "<bind:Binding>" + cpuset_unit({"8"}) +
                                                      "</bind:Binding>"),
                                       "ldg1", true, "failure"),
         -1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr d = parse_text(c.reply);
        // Stops here when the text is not well-formed XML, so a mistake in a table row is not
        // taken for a reader error.
        ASSERT_TRUE(d);
        int rc = 99;
        EXPECT_EQ(c.want, cpusets(d.get(), &rc));
        EXPECT_EQ(c.rc, rc);
    }
}

TEST(ReaderResCrypto, LongCpusetIsCut)
{
    // One hundred four-digit numbers give 501 characters: "{1000" is 5, each of the 99 that follow
    // adds 5 with its comma, and the closing brace adds 1.
    std::vector<std::string> numbers;
    for (int i = 0; i < 100; i++) {
        numbers.push_back(std::to_string(1000 + i));
    }
    xml_doc_ptr d = parse_text(mau("1", cpuset_unit(numbers)));
    int rc = 0;
    std::vector<std::string> got = cpusets(d.get(), &rc);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(1u, got.size());
    std::string full = "{1000";
    for (int i = 1; i < 100; i++) {
        full += "," + std::to_string(1000 + i);
    }
    full += "}";
    // The text is cut at 255 characters and the read still succeeds. 255 is 51 times 5, so the
    // result ends right after 1050, with no closing brace.
    EXPECT_EQ(full.substr(0, 255), got[0]);
}

TEST(ReaderResIobus, RequiredAndOptionalProperties)
{
    // name and pseudonym must be present but may be empty, while a missing options property reads
    // as an empty string. In the failing rows options is not compared.
    struct {
        props p;
        int rc;
        const char *options;
    } cases[] = {
        {{{"name", "pci@400"}, {"pseudonym", "pci_0"}, {"options", "x"}}, 0, "x"},
        {{{"name", "pci@400"}, {"pseudonym", "pci_0"}}, 0, ""},
        {{{"name", ""}, {"pseudonym", ""}}, 0, ""},
        {{{"name", "pci@400"}, {"options", "x"}}, -1, ""},
        {{{"pseudonym", "pci_0"}}, -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(gprops(c.p));
        // A valid bus comes before the one under test, so a failing row also shows that the record
        // already read is dropped: the result is count 0 and a null list, not a list of one.
        xml_doc_ptr d = parse_text(
            domain_reply(psection("physio_device", {{"name", "first"}, {"pseudonym", "p"}}) +
                         psection("physio_device", c.p)));
        int n = -1;
        iobus_info_t **l = NULL;
        ASSERT_EQ(c.rc, parse_xml_v3_get_iobus(d.get(), &n, &l));
        if (c.rc == 0) {
            ASSERT_EQ(2, n);
            EXPECT_STREQ("first", l[0]->name);
            EXPECT_STREQ(c.options, l[1]->options);
        } else {
            EXPECT_EQ(0, n);
            EXPECT_EQ(nullptr, l);
        }
        tgr_free_list(l, n);
    }
    // A name of 300 characters is shortened to 255 without making the read fail.
    std::string long_name(300, 'n');
    xml_doc_ptr d = parse_text(
        domain_reply(psection("physio_device", {{"name", long_name}, {"pseudonym", "p"}})));
    int n = -1;
    iobus_info_t **l = NULL;
    ASSERT_EQ(0, parse_xml_v3_get_iobus(d.get(), &n, &l));
    EXPECT_EQ(long_name.substr(0, 255), l[0]->name);
    tgr_free_list(l, n);
}

// Reads a reply holding a single policy made of p and a name, and returns its record by value. If
// the read fails the record is all zeros, which looks much like a policy with absent properties,
// so callers check rc before using it.
policy_info_t
one_policy(const props &p, int *rc)
{
    // policy_name is required, so it is always supplied here; without it each row would fail
    // before its own property mattered.
    props all = {{"policy_name", "p1"}};
    all.insert(all.end(), p.begin(), p.end());
    xml_doc_ptr d = parse_text(domain_reply(psection("policy", all)));
    int n = -1;
    policy_info_t **l = NULL;
    *rc = parse_xml_v3_get_policy(d.get(), &n, &l);
    policy_info_t out = {};
    if (*rc == 0 && n == 1) {
        // The record is copied out before the list that owns it is freed.
        out = *l[0];
    }
    tgr_free_list(l, n);
    return out;
}

TEST(ReaderResPolicy, UnlimitedOnlyForVcpuMaxAndAttack)
{
    // Only an exact capital "U" means unlimited, and only for two keys; elsewhere, as for "u",
    // there are no leading digits and the value is 0. Numbers follow the C rules for prefixes:
    // "0x10" is 16 and "010" is octal 8. Trailing text is ignored, so "12abc" is 12. 4294967296 is
    // 2 to the power 32 and must not be cut to 32 bits.
    struct {
        const char *key;
        const char *text;
        int64_t want;
        int64_t policy_info_t::*field;
    } cases[] = {
        {"policy_vcpu_max", "U", 2147483647, &policy_info_t::policy_vcpu_max},
        {"policy_vcpu_max", "u", 0, &policy_info_t::policy_vcpu_max},
        {"policy_vcpu_max", "U ", 0, &policy_info_t::policy_vcpu_max},
        {"policy_vcpu_max", "8", 8, &policy_info_t::policy_vcpu_max},
        {"policy_attack", "U", 2147483647, &policy_info_t::policy_attack},
        {"policy_attack", "0x10", 16, &policy_info_t::policy_attack},
        {"policy_decay", "U", 0, &policy_info_t::policy_decay},
        {"policy_vcpu_min", "U", 0, &policy_info_t::policy_vcpu_min},
        {"policy_priority", "-3", -3, &policy_info_t::policy_priority},
        {"policy_sample_rate", "010", 8, &policy_info_t::policy_sample_rate},
        {"policy_util_upper", "", 0, &policy_info_t::policy_util_upper},
        {"policy_elastic_margin", "12abc", 12, &policy_info_t::policy_elastic_margin},
        {"policy_util_lower", "4294967296", 4294967296LL, &policy_info_t::policy_util_lower},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.text);
        int rc = -1;
        policy_info_t p = one_policy({{c.key, c.text}}, &rc);
        ASSERT_EQ(0, rc);
        // The member access c.field binds first, then the pointer to member picks that field in p.
        EXPECT_EQ(c.want, p.*c.field);
    }
}

TEST(ReaderResPolicy, AbsentPropertiesAndTheRequiredName)
{
    int rc = -1;
    policy_info_t p = one_policy({}, &rc);
    ASSERT_EQ(0, rc);
    EXPECT_STREQ("p1", p.policy_name);
    EXPECT_STREQ("", p.policy_enable);
    EXPECT_STREQ("", p.policy_tod_begin);
    EXPECT_STREQ("", p.policy_tod_end);
    // An absent policy_vcpu_max or policy_attack is 0, not the 2147483647 that stands for
    // unlimited, so a caller cannot take a missing limit for no limit.
    for (int64_t v : {p.policy_priority, p.policy_vcpu_min, p.policy_vcpu_max,
                      p.policy_util_lower, p.policy_util_upper, p.policy_sample_rate,
                      p.policy_elastic_margin, p.policy_attack, p.policy_decay}) {
        EXPECT_EQ(0, v);
    }

    // The second policy has no name, which fails the whole read: the valid policy "a" before it is
    // not returned.
    xml_doc_ptr d = parse_text(domain_reply(psection("policy", {{"policy_name", "a"}}) +
                                            psection("policy", {{"policy_enable", "yes"}})));
    int n = -1;
    policy_info_t **l = NULL;
    EXPECT_EQ(-1, parse_xml_v3_get_policy(d.get(), &n, &l));
    EXPECT_EQ(0, n);
    EXPECT_EQ(nullptr, l);

    // The same kind of policy reads well in a successful reply, so here the failure status alone
    // causes the error.
    d = parse_text(domain_reply(psection("policy", {{"policy_name", "a"}}), "x", true, "failure"));
    EXPECT_EQ(-1, parse_xml_v3_get_policy(d.get(), &n, &l));
}

TEST(ReaderResSpconfig, NoneStoredIsSuccessWithNothing)
{
    // Unlike the policy and core readers, this one treats a reply without its Section as success
    // with count 0. A missing Envelope or a failure status is still an error. In the row with two
    // Items the second has no name, and the first one is dropped with it. An empty name is
    // accepted, as the property is there.
    struct {
        const char *what;
        std::string reply;
        int rc;
        int count;
    } cases[] = {
        {"no Section", system_reply(""), 0, 0},
        {"other Sections only", system_reply(psection("cpu", {})), 0, 0},
        {"not a success", system_reply(psection("spconfig", {{"spconfig_name", "a"}}), "failure"), -1, 0},
        {"no Envelope", "<TGR_interface><response><status>success</status></response>"
                        "<cmd><data/></cmd></TGR_interface>", -1, 0},
        {"one", system_reply(psection("spconfig", {{"spconfig_name", "a"}, {"spconfig_status", "next"}})), 0, 1},
        {"Item without name",
         system_reply("<Section><Item><rasd:OtherResourceType>spconfig</rasd:OtherResourceType>" +
                      gprops({{"spconfig_name", "a"}}) + "</Item><Item>" +
                      gprops({{"spconfig_status", "current"}}) + "</Item></Section>"),
         -1, 0},
        {"empty name", system_reply(psection("spconfig", {{"spconfig_name", ""}})), 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr d = parse_text(c.reply);
        ASSERT_TRUE(d);
        int n = -1;
        spconfig_info_t **l = NULL;
        EXPECT_EQ(c.rc, parse_xml_v3_get_spconfig(d.get(), &n, &l));
        EXPECT_EQ(c.count, n);
        // The list is null exactly when the count is 0, whether the read succeeded with nothing
        // stored or failed.
        EXPECT_EQ(c.count == 0, l == nullptr);
        tgr_free_list(l, n);
    }
}

// Each pair becomes one Item in the Binding, with a fixed vid. A NULL pid or cid leaves that
// property out, which is not the same as an empty value. AllocationUnits is the number of pairs,
// so it is 0 for an empty list.
std::string
cpu_binding(const std::vector<std::pair<const char *, const char *>> &pid_cid,
            bool with_binding = true)
{
    std::string body = "<AllocationUnits>" + std::to_string(pid_cid.size()) + "</AllocationUnits>";
    if (with_binding) {
        body += "<bind:Binding>";
        for (const auto &pc : pid_cid) {
            props p = {{"vid", "0"}};
            if (pc.first != NULL) {
                p.push_back({"pid", pc.first});
            }
            if (pc.second != NULL) {
                p.push_back({"cid", pc.second});
            }
            body += "<Item>" + gprops(p) + "</Item>";
        }
        body += "</bind:Binding>";
    }
    return domain_reply(section("cpu", body));
}

TEST(ReaderResCore, AdjacentStrandsOfOneCoreAreGrouped)
{
    using pc = std::vector<std::pair<const char *, const char *>>;
    // A new record starts whenever the cid differs from that of the strand before it, so cids 0,
    // 1, 0 give three records and core 0 appears twice. The cid is compared as text: "1" and "01"
    // are two cores. Every strand needs both pid and cid, and a single incomplete one fails the
    // read even after a complete one.
    struct {
        const char *what;
        std::string reply;
        int rc;
        std::vector<std::pair<std::string, std::string>> want; /* cid, cpuset */
    } cases[] = {
        {"two cores", cpu_binding(pc{{"0", "0"}, {"1", "0"}, {"2", "1"}, {"3", "1"}}), 0,
         {{"0", "{0,1}"}, {"1", "{2,3}"}}},
        {"a core split in two runs", cpu_binding(pc{{"0", "0"}, {"1", "1"}, {"2", "0"}}), 0,
         {{"0", "{0}"}, {"1", "{1}"}, {"0", "{2}"}}},
        {"one strand", cpu_binding(pc{{"7", "3"}}), 0, {{"3", "{7}"}}},
        {"cids compared byte for byte", cpu_binding(pc{{"0", "1"}, {"1", "01"}}), 0,
         {{"1", "{0}"}, {"01", "{1}"}}},
        {"a child without pid", cpu_binding(pc{{"0", "0"}, {NULL, "0"}}), -1, {}},
        {"a child without cid", cpu_binding(pc{{"0", "0"}, {"1", NULL}}), -1, {}},
        {"no child with a cid", cpu_binding(pc{{"0", NULL}}), -1, {}},
        {"empty Binding", cpu_binding(pc{}), -1, {}},
        {"no Binding", cpu_binding(pc{{"0", "0"}}, false), -1, {}},
        {"no cpu Section", domain_reply(psection("mau", {})), -1, {}},
        {"cpu Section without Item", domain_reply("<Section/>"), -1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr d = parse_text(c.reply);
        ASSERT_TRUE(d);
        int n = -1;
        core_info_t **l = NULL;
        ASSERT_EQ(c.rc, parse_xml_v3_get_core(d.get(), &n, &l));
        // The records are copied into pairs so that the whole list, with its length and order, is
        // compared in one step.
        std::vector<std::pair<std::string, std::string>> got;
        for (int i = 0; i < n; i++) {
            got.push_back({l[i]->cid, l[i]->cpuset});
        }
        EXPECT_EQ(c.want, got);
        if (c.rc != 0) {
            EXPECT_EQ(nullptr, l);
        }
        tgr_free_list(l, n);
    }
}

TEST(ReaderResCore, LongStrandListIsCut)
{
    std::vector<std::pair<const char *, const char *>> strands;
    std::vector<std::string> pids;
    // All the pids are stored before any pointer to them is taken. Growing the vector can move its
    // strings, which would leave earlier c_str() pointers dangling.
    for (int i = 0; i < 80; i++) {
        pids.push_back(std::to_string(100 + i));
    }
    for (const std::string &p : pids) {
        strands.push_back({p.c_str(), "5"});
    }
    xml_doc_ptr d = parse_text(cpu_binding(strands));
    int n = -1;
    core_info_t **l = NULL;
    ASSERT_EQ(0, parse_xml_v3_get_core(d.get(), &n, &l));
    ASSERT_EQ(1, n);
    // All 80 strands share cid 5, so they form one record. The full text has 321 characters:
    // "{100" is 4, the 79 others add 4 each, and the brace adds 1.
    std::string full = "{100";
    for (int i = 1; i < 80; i++) {
        full += "," + pids[i];
    }
    full += "}";
    // The cut falls inside a number here: 63 pids fill 252 characters, up to 162, and the last 3
    // are ",16" from the next pid.
    EXPECT_EQ(full.substr(0, 255), l[0]->cpuset);
    tgr_free_list(l, n);
}

// Runs the five list readers over one document, which may be damaged in any way that still parses.
// No values are compared, only what a success promises: at least one bus, policy or core. Crypto
// units may be none, and then the list is null. Each list is released with the count its reader
// left in n, so that count has to be right after a failure too.
void
run_all_res(xmlDocPtr d)
{
    int n = -1;
    crypto_info_t **c = NULL;
    if (parse_xml_v3_get_crypto(d, &n, &c) == 0) {
        EXPECT_EQ(n == 0, c == nullptr);
    }
    tgr_free_list(c, n);
    iobus_info_t **io = NULL;
    if (parse_xml_v3_get_iobus(d, &n, &io) == 0) {
        EXPECT_GE(n, 1);
    }
    tgr_free_list(io, n);
    policy_info_t **p = NULL;
    if (parse_xml_v3_get_policy(d, &n, &p) == 0) {
        EXPECT_GE(n, 1);
    }
    tgr_free_list(p, n);
    spconfig_info_t **s = NULL;
    // The result is not looked at, as a success with no configurations is valid and gives no lower
    // limit to check.
    parse_xml_v3_get_spconfig(d, &n, &s);
    tgr_free_list(s, n);
    core_info_t **k = NULL;
    if (parse_xml_v3_get_core(d, &n, &k) == 0) {
        EXPECT_GE(n, 1);
    }
    tgr_free_list(k, n);
}

TEST(ReaderResMutation, TruncatedAndBitFlippedRepliesAreReadSafely)
{
    for (const char *name : {"bindings_ldg1.xml", "constraints_ldg1.xml", "spconfig.xml"}) {
        const std::string good = fixture(name);
        // An empty fixture would leave nothing to mutate, and the test would pass without running
        // a reader.
        ASSERT_FALSE(good.empty());
        // This is a coarser sweep than steps of 1 with all eight bits: it uses steps of 5 and 3
        // and only bits 0, 3 and 6, so far fewer damaged copies are read from each fixture.
        for_each_mutation(good, {5, 3, {0, 3, 6}}, run_all_res);
    }
}

} // namespace
