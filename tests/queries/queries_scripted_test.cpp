/*
 * The queries over a scripted exchange: this program supplies
 * send_xml_to_tgr, which records each request and answers from a script,
 * so that the list convention, the request count and the freeing on every
 * failure path are checked without a manager (leaks show in the sanitizer
 * build).
 */
#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <stdlib.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "clock_pin.h"
#include "mib_tgr_channel.h"
#include "mib_tgr_queries.h"
#include "reply_text.h"

using namespace reply_text;

namespace {

// One recorded exchange. A field holds the none marker from child_text when the request lacks that
// element or attribute, so a test can tell a value that was left out from one that was sent empty.
struct sent_request {
    std::string user, action, domain;
};

// Grows by one per call of send_xml_to_tgr, in call order, so sent[i] is the request that took the
// i-th reply and size() is the number of exchanges tried.
std::vector<sent_request> sent;
/* Each entry answers one exchange; "" stands for a failed exchange. */
std::deque<std::string> script;

std::string child_text(xmlNodePtr parent, const char *name)
{
    xmlNodePtr c = child(parent, name);
    return c != NULL ? text_of(c) : "<none>";
}

// Has to run before each query: both globals outlive a test, and a reply left over from an earlier
// one would answer the next query. With no replies at all, a request that is sent anyway fails but
// is still recorded.
void reset(std::initializer_list<std::string> replies)
{
    sent.clear();
    script.assign(replies.begin(), replies.end());
}

// The smallest section that get_tarn_names reads a state from.
std::string tarn_info(const std::string &state)
{
    return section("tarn_info", prop("state", state));
}

// The cpu text is used twice, so a record can be traced back to its reply: "8" gives uuid "u-8" as
// well as 8 vcpus. Memory is fixed at 4G and the failure policy at "2", which the reader turns
// into "reset".
std::string constraints_reply(const std::string &cpu)
{
    return domain_reply(
        section("tarn_info", elem("uuid", "u-" + cpu) + elem("failure-policy", "2")) +
            section("cpu", elem("rasd:AllocationUnits", cpu)) +
            section("memory", elem("rasd:AllocationUnits", "4G")),
        "primary");
}

// The address is used twice in the same way: "m1" gives the MAC address "m1" and the hostid
// "0xm1".
std::string bindings_reply(const std::string &mac)
{
    return domain_reply(
        section("tarn_info", elem("rasd:Address", mac) + prop("hostid", "0x" + mac)), "primary");
}

} // namespace

/* The exchange this program links instead of the channel's. */
xmlDocPtr send_xml_to_tgr(xmlDocPtr request_doc)
{
    /* Read the request as the manager would: from its text. */
    xml_doc_ptr request = parse_text(doc_text(request_doc));
    xmlNodePtr cmd = child(xmlDocGetRootElement(request.get()), "cmd");
    sent_request r;
    r.user = child_text(cmd, "snmp_user");
    r.action = child_text(cmd, "action");
    xmlNodePtr content = child(child(child(cmd, "data"), "Envelope"), "Content");
    // The domain travels as the id attribute of Content. Requests about the whole system carry
    // none, and the tests check for that through the none marker.
    xmlChar *id = content != NULL ? xmlGetProp(content, BAD_CAST "id") : NULL;
    r.domain = id != NULL ? reinterpret_cast<char *>(id) : "<none>";
    // r.domain already holds its own copy here, so the libxml string can go.
    xmlFree(id);
    // Recorded before the script is looked at, so a failed exchange counts as a request too. The
    // failure tests rely on this when they expect one entry in sent after no reply came.
    sent.push_back(r);
    // A script that has run out acts like a failed exchange, so a query that asks more often than
    // planned fails instead of blocking, and the extra request shows in sent.
    if (script.empty())
        return NULL;
    // Copied before the pop, because pop_front destroys the string that front refers to.
    std::string text = script.front();
    script.pop_front();
    if (text.empty())
        return NULL;
    // release gives up ownership, so the query under test has to free the reply on every path it
    // takes.
    return parse_text(text).release();
}

TEST(GetTarnNames, TwoDomainsInDocumentOrder)
{
    // The second state is written "Bound" with a capital. Names are matched by case, so it must
    // come out as TARN_OPER_UNKNOWN, while GetAllTarninfo uses "bound" and expects
    // TARN_OPER_BOUND.
    reset({reply(data("primary", tarn_info("active")) + data("ldg1", tarn_info("Bound")))});
    int count = -1;
    tarninfo_t **list = NULL;
    ASSERT_EQ(get_tarn_names("operator", &count, &list), 0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(list[0]->name, "primary");
    EXPECT_EQ(list[0]->state, TARN_OPER_ACTIVE);
    EXPECT_STREQ(list[1]->name, "ldg1");
    EXPECT_EQ(list[1]->state, TARN_OPER_UNKNOWN);
    /* Nothing but name and state is set. */
    tarninfo_t zero;
    // memcmp looks at every byte, padding included, so the expected record is zeroed as a whole
    // before name and state are put in. The query must therefore hand out zeroed records, with
    // index, sizes and the other texts still 0.
    memset(&zero, 0, sizeof(zero));
    memcpy(zero.name, list[0]->name, sizeof(zero.name));
    zero.state = list[0]->state;
    EXPECT_EQ(memcmp(&zero, list[0], sizeof(zero)), 0);
    tgr_free_list(list, count);

    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].user, "operator");
    EXPECT_EQ(sent[0].action, "list-domain");
    EXPECT_EQ(sent[0].domain, "<none>");
}

TEST(GetTarnNames, FailuresLeaveNothing)
{
    // The last two cases break only at the second domain, when a record for "a" can already exist.
    // The query must then drop that record too and not return a list of one.
    struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"no reply", ""},
        {"no domains", reply("")},
        {"failure status", reply(data("a", tarn_info("active")), "failure")},
        {"second domain without a name",
         reply(data("a", tarn_info("active")) +
               "<data><Envelope><Content>" + tarn_info("active") + "</Content></Envelope></data>")},
        {"second domain without Content",
         reply(data("a", tarn_info("active")) + "<data><Envelope/></data>")},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset({c.text});
        int count = -1;
        // Values that no correct call returns: if the query left either output untouched on
        // failure, the checks for 0 and NULL below would catch it.
        tarninfo_t **list = reinterpret_cast<tarninfo_t **>(1);
        EXPECT_EQ(get_tarn_names("u", &count, &list), -1);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(list, nullptr);
        // Each failure costs exactly one request, so there is no retry.
        EXPECT_EQ(sent.size(), 1u);
    }
}

TEST(GetTarninfo, BothRequestsMerged)
{
    // The order matters: the query asks for constraints first and bindings second, and the script
    // answers strictly in turn.
    reset({constraints_reply("8"), bindings_reply("00:14:4f:fb:0a:01")});
    tarninfo_t *rec = NULL;
    ASSERT_EQ(get_tarninfo("u1", "ldg1", &rec), 0);
    EXPECT_EQ(rec->num_vcpu, 8);
    EXPECT_EQ(rec->mem_size, 4);
    EXPECT_EQ(rec->mem_unit, MEM_UNIT_GB);
    EXPECT_STREQ(rec->uuid, "u-8");
    EXPECT_STREQ(rec->failure_policy, "reset");
    EXPECT_STREQ(rec->mac_addr, "00:14:4f:fb:0a:01");
    EXPECT_STREQ(rec->hostid, "0x00:14:4f:fb:0a:01");
    // Neither reply supplies index or state, and the name stays empty even though the caller
    // passed "ldg1". Only the records of get_all_tarninfo carry these three.
    EXPECT_EQ(rec->index, 0u);
    EXPECT_STREQ(rec->name, "");
    EXPECT_EQ(rec->state, 0);
    // A single record is one block without inner allocations, so plain free is enough;
    // tgr_free_list is for lists.
    free(rec);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].action, "list-constraints");
    EXPECT_EQ(sent[1].action, "list-bindings");
    for (auto &s : sent) {
        EXPECT_EQ(s.user, "u1");
        EXPECT_EQ(s.domain, "ldg1");
    }
}

TEST(GetTarninfo, EitherRequestFailing)
{
    struct {
        const char *what;
        std::vector<std::string> replies;
        // Shows where the query stopped. A failure on constraints ends it after 1 request, without
        // asking for bindings; a failure on bindings ends it after 2, when what was read from
        // constraints has to be dropped.
        size_t requests;
    } cases[] = {
        {"constraints exchange fails", {""}, 1},
        {"constraints unreadable", {domain_reply(section("cpu", ""), "primary")}, 1},
        {"bindings exchange fails", {constraints_reply("8"), ""}, 2},
        {"bindings unreadable",
         {constraints_reply("8"), domain_reply("", "primary", true, "failure")},
         2},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Done by hand because reset takes an initializer list and the replies here are in a
        // vector.
        sent.clear();
        script.assign(c.replies.begin(), c.replies.end());
        tarninfo_t *rec = reinterpret_cast<tarninfo_t *>(1);
        EXPECT_EQ(get_tarninfo("u", "ldg1", &rec), -1);
        EXPECT_EQ(rec, nullptr);
        EXPECT_EQ(sent.size(), c.requests);
    }
}

TEST(GetAllTarninfo, EveryDomainInOrder)
{
    // Seven replies: the domain list, then constraints and bindings for a, b and c in turn. Each
    // domain has its own numbers, so a reply credited to the wrong domain would show.
    reset({reply(data("a", tarn_info("active")) + data("b", tarn_info("bound")) +
                 data("c", tarn_info("inactive"))),
           constraints_reply("1"), bindings_reply("m1"), constraints_reply("2"), bindings_reply("m2"),
           constraints_reply("3"), bindings_reply("m3")});
    int count = 0;
    tarninfo_t **list = NULL;
    ASSERT_EQ(get_all_tarninfo("trap", &count, &list), 0);
    ASSERT_EQ(count, 3);
    const char *names[] = {"a", "b", "c"};
    int states[] = {TARN_OPER_ACTIVE, TARN_OPER_BOUND, TARN_OPER_INACTIVE};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        // The index is the position in the list counted from 1, so "a" gets 1 and "c" gets 3.
        EXPECT_EQ(list[i]->index, static_cast<uint64_t>(i + 1));
        EXPECT_STREQ(list[i]->name, names[i]);
        EXPECT_EQ(list[i]->state, states[i]);
        EXPECT_EQ(list[i]->num_vcpu, i + 1);
        EXPECT_EQ(list[i]->mem_unit, MEM_UNIT_GB);
        EXPECT_EQ(std::string(list[i]->mac_addr), "m" + std::to_string(i + 1));
        // No reply in this script carries a shutdown group, and the record must then say -1 and
        // not 0.
        EXPECT_EQ(list[i]->shutdown_group, -1);
    }
    tgr_free_list(list, count);
    ASSERT_EQ(sent.size(), 7u);
    // Request 0 lists the domains, 1 and 2 are for "a", so 3 is the first one for "b".
    EXPECT_EQ(sent[3].action, "list-constraints");
    EXPECT_EQ(sent[3].domain, "b");
    for (auto &s : sent)
        EXPECT_EQ(s.user, "trap");
}

TEST(GetAllTarninfo, OneDomainFailingFailsAll)
{
    // The constraints reply for "b" has a cpu section but no tarn_info, and it fails the whole
    // query. By then the record for "a" is filled, so the query has to free it along with the
    // list.
    reset({reply(data("a", tarn_info("active")) + data("b", tarn_info("bound")) +
                 data("c", tarn_info("inactive"))),
           constraints_reply("1"), bindings_reply("m1"),
           domain_reply(section("cpu", elem("AllocationUnits", "2")), "primary")});
    int count = -1;
    tarninfo_t **list = reinterpret_cast<tarninfo_t **>(1);
    EXPECT_EQ(get_all_tarninfo("u", &count, &list), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(sent.size(), 4u); /* nothing asked after the failing domain */

    // Now the very first exchange fails, before any domain is known.
    reset({""});
    EXPECT_EQ(get_all_tarninfo("u", &count, &list), -1);
    EXPECT_EQ(list, nullptr);
}

TEST(SendTarnActiveMgmt, ActionsAndResults)
{
    // reply_status has three forms: NULL means the state must be turned down before anything is
    // sent, "" scripts a failed exchange, and other text becomes the status of the reply. States
    // 0, 3 and -1 lie outside the two admin actions and are the ones that may not reach the
    // manager.
    struct {
        int state;
        const char *reply_status; /* NULL: nothing may be sent */
        int rc;
        const char *action;
    } cases[] = {
        {TARN_ADMIN_START, "success", 0, "start-domain"},
        {TARN_ADMIN_STOP, "success", 0, "stop-domain"},
        {TARN_ADMIN_START, "failure", -1, "start-domain"},
        {TARN_ADMIN_STOP, "", -1, "stop-domain"},
        {0, NULL, -1, NULL},
        {3, NULL, -1, NULL},
        {-1, NULL, -1, NULL},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.state);
        if (c.reply_status == NULL)
            reset({});
        else if (*c.reply_status == '\0')
            reset({""});
        else
            reset({reply("", c.reply_status)});
        EXPECT_EQ(send_tarn_active_mgmt("admin", "ldg1", c.state), c.rc);
        if (c.action == NULL) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].action, c.action);
            EXPECT_EQ(sent[0].user, "admin");
            EXPECT_EQ(sent[0].domain, "ldg1");
        }
    }
}

TEST(ListQueries, ClearedOnEntryAndEmptyOnFailure)
{
    clock_pin pin("1000");
    // One reply that serves all three readers: a cpu binding with one vcpu, and a memory binding
    // that has a size but no addresses.
    std::string good = domain_reply(
        section("cpu", elem("rasd:AllocationUnits", "1") + "<bind:Binding><Item>" +
                           prop("vid", "0") + "</Item></bind:Binding>") +
            section("memory", "<bind:Binding>" + prop("size", "1G") + "</bind:Binding>"),
        "primary");
    for (const std::string &text :
         {good, std::string(), domain_reply("", "primary", true, "failure")}) {
        // Worked out from the text itself: an empty text is a failed exchange, and the third text
        // contains its failure status.
        bool ok = !text.empty() && text.find("failure") == std::string::npos;
        SCOPED_TRACE(ok ? "good reply" : "failing reply");
        int count = -1;
        vcpu_info_t **vcpu = reinterpret_cast<vcpu_info_t **>(1);
        // Every query takes one reply from the script, so the script is filled again before each
        // of the three.
        reset({text});
        EXPECT_EQ(get_vcpu("u", "d", &count, &vcpu), ok ? 0 : -1);
        EXPECT_EQ(count, ok ? 1 : 0);
        // On failure NULL is passed instead of the variable, so that a query which forgot to clear
        // its output gives a failed check and not a free of address 1.
        tgr_free_list(ok ? vcpu : NULL, count);
        EXPECT_EQ(sent.at(0).action, "list-bindings");
        EXPECT_EQ(sent.at(0).domain, "d");

        vmem_info_t **vmem = reinterpret_cast<vmem_info_t **>(1);
        reset({text});
        EXPECT_EQ(get_vmem("u", "d", &count, &vmem), ok ? 0 : -1);
        EXPECT_EQ(count, ok ? 1 : 0);
        tgr_free_list(ok ? vmem : NULL, count);

        vmem_physbind_info_t **pb = reinterpret_cast<vmem_physbind_info_t **>(1);
        reset({text});
        EXPECT_EQ(get_vmem_physbind("u", "d", &count, &pb), ok ? 0 : -1);
        EXPECT_EQ(count, ok ? 1 : 0);
        // The text has three places separated by commas. The first two are empty because the
        // binding gives only a size.
        if (ok)
            EXPECT_STREQ(pb[0]->physbind, "{,,1G}");
        else
            EXPECT_EQ(pb, nullptr);
        tgr_free_list(ok ? pb : NULL, count);
    }
}

TEST(GetRp, SelectorsAndFailures)
{
    // Two mau items make a crypto capacity of 2, and the one physio_device section in the next
    // reply makes 1 reserved iobus.
    std::string pool = reply(system_data(
        "<Section><Item><rasd:OtherResourceType>mau</rasd:OtherResourceType></Item>"
        "<Item><rasd:OtherResourceType>mau</rasd:OtherResourceType></Item></Section>"));
    std::string bound = reply(data("a", section("physio_device", "")));
    struct {
        const char *what;
        int resource, rp_type;
        std::string text;
        int rc;
        uint64_t qty;
        int unit;
        const char *action;
    } cases[] = {
        {"crypto capacity", RP_RES_CRYPTO, RP_TYPE_CAPACITY, pool, 0, 2, 1, "list-devices"},
        {"iobus reserved", RP_RES_IOBUS, RP_TYPE_RESERVED, bound, 0, 1, 1, "list-bindings"},
        {"rp_type 0 reads as reserved", RP_RES_IOBUS, 0, bound, 0, 1, 1, "list-bindings"},
        {"rp_type 3 reads as reserved", RP_RES_IOBUS, 3, bound, 0, 1, 1, "list-bindings"},
        {"memory capacity without memory", RP_RES_MEM, RP_TYPE_CAPACITY, pool, 0, 0, MEM_UNIT_GB,
         "list-devices"},
        {"unsupported resource still asks", 5, RP_TYPE_CAPACITY, pool, -1, 0, 0, "list-devices"},
        {"resource 0", 0, RP_TYPE_RESERVED, bound, -1, 0, 0, "list-bindings"},
        {"no reply", RP_RES_CPU, RP_TYPE_CAPACITY, "", -1, 0, 0, "list-devices"},
        {"reader fails: unit stays 0", RP_RES_CPU, RP_TYPE_RESERVED, reply(""), -1, 0, 0,
         "list-bindings"},
    };
    // Capacity is answered from list-devices; every other rp_type in the table, 0 and 3 included,
    // is answered from list-bindings. The resource is judged only after the exchange, so even
    // resource 5 or 0 costs one request.
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset({c.text});
        // A start value that no row expects. The failing rows want 0 for both, so the query must
        // write its outputs on failure as well.
        uint64_t qty = 77;
        int unit = 77;
        EXPECT_EQ(get_rp("scalar", c.resource, c.rp_type, &qty, &unit), c.rc);
        EXPECT_EQ(qty, c.qty);
        EXPECT_EQ(unit, c.unit);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].action, c.action);
        EXPECT_EQ(sent[0].user, "scalar");
        // Both actions are sent without a domain, because the amounts are for the whole system.
        EXPECT_EQ(sent[0].domain, "<none>");
    }
}

namespace {

/* The user get_snmp_user_from_pdu names for a request of this version and
 * security name (len bytes, no terminator needed); "<NULL>" for none. */
std::string user_of(long version, char *security_name, size_t len)
{
    netsnmp_pdu pdu;
    // The pdu, session and request info are built on the stack, with only the fields set that lead
    // from reqinfo to the pdu. The rest is zeroed, so a read of another field gives 0 and not
    // stack garbage.
    memset(&pdu, 0, sizeof(pdu));
    pdu.version = version;
    pdu.securityName = security_name;
    pdu.securityNameLen = len;
    netsnmp_agent_session asp;
    memset(&asp, 0, sizeof(asp));
    asp.pdu = &pdu;
    netsnmp_agent_request_info reqinfo;
    memset(&reqinfo, 0, sizeof(reqinfo));
    reqinfo.asp = &asp;
    char *user = get_snmp_user_from_pdu(&reqinfo);
    // Copied before the free, since the returned name is heap memory owned by the caller. Free
    // accepts NULL, so both outcomes share one path.
    std::string got = user != NULL ? user : "<NULL>";
    free(user);
    return got;
}

} // namespace

TEST(SnmpUser, ByVersion)
{
    // Only version 3 takes the user from the security name, so "public" under 2c still gives
    // "snmpV2". An empty version 3 name stays empty and is not replaced by "unknown". The last two
    // rows use numbers that match none of the three versions.
    struct {
        long version;
        const char *security_name;
        const char *user;
    } cases[] = {
        {SNMP_VERSION_1, NULL, "snmpV1"},
        {SNMP_VERSION_2c, "public", "snmpV2"},
        {SNMP_VERSION_3, "operator", "operator"},
        {SNMP_VERSION_3, "", ""},
        {2, NULL, "unknown"},
        {SNMP_VERSION_3 + 1, "operator", "unknown"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.version);
        // A writable copy, because the pdu field is a plain char pointer and the table holds
        // literals.
        std::string name = c.security_name != NULL ? c.security_name : "";
        // NULL is passed on as NULL, while "" gives a real pointer with length 0, so the two cases
        // stay apart.
        EXPECT_EQ(user_of(c.version, c.security_name != NULL ? &name[0] : NULL, name.size()),
                  c.user);
    }
}

TEST(SnmpUser, SecurityNameBoundedByItsLength)
{
    // The eight letters fill the array. With length 4 the answer must be "oper"; code that looked
    // for a terminator would read on past the fourth letter and beyond the array.
    char name[8] = {'o', 'p', 'e', 'r', 'a', 't', 'o', 'r'}; /* no terminator */
    EXPECT_EQ(user_of(SNMP_VERSION_3, name, 4), "oper");
}
