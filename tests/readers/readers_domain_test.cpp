/*
 * Domain list, constraints and bindings readers on reply documents.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "mib_tgr_xml_v3_parse.h"
#include "reply_text.h"

using namespace reply_text;

namespace {

using rec_ptr = heap_ptr<tarninfo_t>;

// The argument may hold anything that belongs inside the section, so the unknown-state cases can
// pass an element or a differently named property.
std::string tarn_info_state(const std::string &state_prop)
{
    return section("tarn_info", state_prop);
}

// The name and state readers take a data node and not the document, so their tests go through this
// lookup. The document must have a cmd element under its root, since the second loop starts from
// it; a cmd without data gives NULL.
xmlNodePtr first_data(xmlDocPtr d)
{
    xmlNodePtr cmd = xmlDocGetRootElement(d)->children;
    // Compares names while stepping over siblings, because other elements or blank text nodes may
    // stand before cmd.
    while (cmd != NULL && xmlStrcmp(cmd->name, BAD_CAST "cmd") != 0)
        cmd = cmd->next;
    for (xmlNodePtr c = cmd->children; c != NULL; c = c->next)
        if (xmlStrcmp(c->name, BAD_CAST "data") == 0)
            return c;
    return NULL;
}

} // namespace

// Counting stops at the first sibling that is not a data element: with data, other, data, data the
// result is 1, not 3. Finding no data is an error rather than a count of zero, and the status text
// must match "success" exactly, so a trailing blank fails.
TEST(TarnCount, CountsTheRunOfDataElements)
{
    std::string d = data("a", "");
    struct {
        const char *what;
        std::string text;
        int rc, count;
    } cases[] = {
        {"three in a row", reply(d + d + d), 0, 3},
        {"another element ends the run", reply(d + "<other/>" + d + d), 0, 1},
        {"no data", reply(""), -1, 0},
        {"failure status", reply(d + d, "failure"), -1, 0},
        {"status text not exact", reply(d, "success "), -1, 0},
        {"no cmd",
         "<TGR_interface><response><status>success</status></response></TGR_interface>", -1, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr doc = parse_text(c.text);
        ASSERT_TRUE(doc);
        // A value that no case expects, so a failing call has to store 0 itself to pass.
        int count = 99;
        EXPECT_EQ(parse_xml_v3_get_tarn_cnt(doc.get(), &count), c.rc);
        EXPECT_EQ(count, c.count);
    }
}

// The id attribute is found with the ovf prefix, with an undeclared prefix and with none. If
// Content, its id or the Envelope is missing, the result is NULL.
TEST(TarnName, NameFromContentId)
{
    struct {
        const char *what;
        std::string data_text;
        const char *name; /* NULL: none */
    } cases[] = {
        {"ovf:id", data("ldg1", ""), "ldg1"},
        {"undeclared prefix", "<data><Envelope><Content zz:id=\"x1\"/></Envelope></data>", "x1"},
        {"no prefix", "<data><Envelope><Content id=\"x2\"/></Envelope></data>", "x2"},
        {"no id", "<data><Envelope><Content/></Envelope></data>", NULL},
        {"no Content", "<data><Envelope/></data>", NULL},
        {"no Envelope", "<data/>", NULL},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr doc = parse_text(reply(c.data_text));
        ASSERT_TRUE(doc);
        xmlChar *name = parse_xml_v3_get_tarn_name(first_data(doc.get()));
        if (c.name == NULL)
            EXPECT_EQ(name, nullptr);
        else
            EXPECT_STREQ(reinterpret_cast<char *>(name), c.name);
        // The returned string belongs to the caller and has to be released with xmlFree. The cases
        // without a name pass NULL here, which does nothing.
        xmlFree(name);
    }
}

TEST(TarnState, StateTextsAndUnknowns)
{
    // The order matters: the position in this array plus one is the expected state number, so
    // "active" is 1 and "suspended" is 10. A new text has to go at the place that matches its
    // number.
    const char *texts[] = {"active",  "stopping",   "inactive", "binding",  "unbinding",
                           "bound",   "starting",   "suspending", "resuming", "suspended"};
    for (int i = 0; i < 10; i++) {
        SCOPED_TRACE(texts[i]);
        xml_doc_ptr doc =
            parse_text(domain_reply(tarn_info_state(prop("state", texts[i])), "primary"));
        EXPECT_EQ(parse_xml_v3_get_tarn_state(first_data(doc.get())), i + 1);
    }
    // State texts are compared exactly, including case and blanks, and only a property named state
    // inside tarn_info counts. Anything else must give TARN_OPER_UNKNOWN instead of an error.
    struct {
        const char *what;
        std::string sections;
    } unknown[] = {
        {"capital letter", tarn_info_state(prop("state", "Active"))},
        {"trailing blank", tarn_info_state(prop("state", "active "))},
        {"empty", tarn_info_state(prop("state", ""))},
        {"no state property", tarn_info_state(prop("status", "active"))},
        {"state as an element", tarn_info_state(elem("state", "active"))},
        {"no tarn_info", section("cpu", prop("state", "active"))},
    };
    for (auto &c : unknown) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr doc = parse_text(domain_reply(c.sections, "primary"));
        EXPECT_EQ(parse_xml_v3_get_tarn_state(first_data(doc.get())), TARN_OPER_UNKNOWN);
    }
}

// Runs the constraints reader on a whole reply, so the fields are checked together. The name,
// state, MAC address and host id keep their empty or zero values here; the last two are filled by
// the bindings reader.
TEST(Constraints, FixtureGivesExpectedRecord)
{
    xml_doc_ptr doc = parse_text(fixture("list_constraints.xml"), blanks::drop);
    ASSERT_TRUE(doc);
    tarninfo_t *raw = NULL;
    ASSERT_EQ(parse_xml_v3_get_tarninfo(doc.get(), &raw), 0);
    // The record was allocated by the reader and now belongs to r, so no explicit release is
    // needed, even when a later check ends the test.
    rec_ptr r(raw);
    EXPECT_EQ(r->index, 0u);
    EXPECT_STREQ(r->name, "");
    EXPECT_EQ(r->state, 0);
    EXPECT_EQ(r->num_vcpu, 8);
    EXPECT_EQ(r->mem_size, 16);
    EXPECT_EQ(r->mem_unit, MEM_UNIT_GB);
    EXPECT_EQ(r->num_crypto, 1);
    EXPECT_EQ(r->num_iobus, 2);
    EXPECT_STREQ(r->uuid, "6c1d8a0e-4b2f-4e0c-9a57-3f1e2d4c5b60");
    EXPECT_STREQ(r->mac_addr, "");
    EXPECT_STREQ(r->hostid, "");
    EXPECT_STREQ(r->failure_policy, "panic");
    EXPECT_STREQ(r->master, "ldg9");
    EXPECT_STREQ(r->extended_mapin_space, "off");
    EXPECT_STREQ(r->threading, "max-ipc");
    EXPECT_EQ(r->wcore, 2);
    EXPECT_STREQ(r->cpu_arch, "korvex-class1");
    EXPECT_EQ(r->shutdown_group, 7);
}

/* A constraints reply whose tarn_info Item holds info_children, plus
 * extra sections. */
static std::string constraints(const std::string &info_children, const std::string &extra = "")
{
    return domain_reply(section("tarn_info", info_children) + extra, "primary");
}

// Numbers follow the C rules for a base taken from the prefix: "0x10" is 16 and "010" is 8.
// Leading blanks are skipped and reading stops at the first character that does not fit. CPU
// counts are cut to a signed 32-bit value, so 4294967297 gives 1 and 2147483648 gives INT32_MIN.
TEST(Constraints, NumbersAndMemoryUnits)
{
    auto cpu = [](const std::string &v) { return section("cpu", elem("rasd:AllocationUnits", v)); };
    // For memory, the letter after the number selects the unit in either case, and the number
    // itself is not scaled: "8G" is stored as 8 with MEM_UNIT_GB. No letter or an unknown one
    // means bytes, so "16T" is 16 bytes.
    auto mem = [](const std::string &v) {
        return section("memory", elem("rasd:AllocationUnits", v));
    };
    struct {
        const char *what;
        std::string extra;
        int64_t num_vcpu, mem_size;
        int mem_unit;
    } cases[] = {
        {"decimal", cpu("12"), 12, 0, 0},
        {"hexadecimal", cpu("0x10"), 16, 0, 0},
        {"octal", cpu("010"), 8, 0, 0},
        {"leading blanks, trailing junk", cpu("  7abc"), 7, 0, 0},
        {"no number", cpu("abc"), 0, 0, 0},
        {"empty", cpu(""), 0, 0, 0},
        {"2^32 + 1 cut to 32 bits", cpu("4294967297"), 1, 0, 0},
        {"2^31 reads negative", cpu("2147483648"), INT32_MIN, 0, 0},
        {"no AllocationUnits", section("cpu", prop("AllocationUnits", "4")), 0, 0, 0},
        {"8G", mem("8G"), 0, 8, MEM_UNIT_GB},
        {"512m", mem("512m"), 0, 512, MEM_UNIT_MB},
        {"1024K", mem("1024K"), 0, 1024, MEM_UNIT_KB},
        {"4096 bytes", mem("4096"), 0, 4096, MEM_UNIT_BYTES},
        {"unknown letter", mem("16T"), 0, 16, MEM_UNIT_BYTES},
        {"hex size with letter", mem("0x10g"), 0, 16, MEM_UNIT_GB},
        {"memory without AllocationUnits", section("memory", ""), 0, 0, 0},
        {"no memory section", "", 0, 0, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The tarn_info section is empty but present, because the reader fails without it.
        xml_doc_ptr doc = parse_text(constraints("", c.extra));
        ASSERT_TRUE(doc);
        tarninfo_t *raw = NULL;
        ASSERT_EQ(parse_xml_v3_get_tarninfo(doc.get(), &raw), 0);
        rec_ptr r(raw);
        EXPECT_EQ(r->num_vcpu, c.num_vcpu);
        EXPECT_EQ(r->mem_size, c.mem_size);
        EXPECT_EQ(r->mem_unit, c.mem_unit);
    }
}

// These settings are read from elements only; the same name given as a property leaves the
// default. Absent and empty are not the same for extended-mapin-space: absent means "on", while an
// empty element means "off". A failure policy is known by its number, so the text "panic" falls
// back to "ignore", and an architecture that does not match exactly becomes "native".
TEST(Constraints, TarnInfoTextsAndDefaults)
{
    struct {
        const char *what;
        std::string children;
        // Names the record member to compare; it is matched against the texts in the selection
        // further down.
        const char *field;
        const char *value;
    } cases[] = {
        {"policy 3", elem("failure-policy", "3"), "failure_policy", "panic"},
        {"policy 2", elem("failure-policy", "2"), "failure_policy", "reset"},
        {"policy 1", elem("failure-policy", "1"), "failure_policy", "stop"},
        {"policy text", elem("failure-policy", "panic"), "failure_policy", "ignore"},
        {"policy absent", "", "failure_policy", "ignore"},
        {"policy as property", prop("failure-policy", "3"), "failure_policy", "ignore"},
        {"mapin 1", elem("extended-mapin-space", "1"), "extended_mapin_space", "on"},
        {"mapin 0", elem("extended-mapin-space", "0"), "extended_mapin_space", "off"},
        {"mapin empty", elem("extended-mapin-space", ""), "extended_mapin_space", "off"},
        {"mapin absent", "", "extended_mapin_space", "on"},
        {"mapin as property", prop("extended-mapin-space", "0"), "extended_mapin_space", "on"},
        {"threading 1", elem("threading", "1"), "threading", "max-ipc"},
        {"threading 2", elem("threading", "2"), "threading", "max-throughput"},
        {"threading absent", "", "threading", "max-throughput"},
        {"threading as property", prop("threading", "1"), "threading", "max-throughput"},
        {"arch generic", elem("cpu-arch", "generic"), "cpu_arch", "generic"},
        {"arch migration", elem("cpu-arch", "migration-class1"), "cpu_arch", "migration-class1"},
        {"arch korvex", elem("cpu-arch", "korvex-class1"), "cpu_arch", "korvex-class1"},
        {"arch other", elem("cpu-arch", "Generic"), "cpu_arch", "native"},
        {"arch absent", "", "cpu_arch", "native"},
        {"arch as property", prop("cpu-arch", "generic"), "cpu_arch", "native"},
        {"master", elem("master", "a,b"), "master", "a,b"},
        {"master absent", "", "master", ""},
        {"master as property", prop("master", "a"), "master", ""},
        {"uuid", elem("uuid", "u-1"), "uuid", "u-1"},
        {"uuid absent", "", "uuid", ""},
        {"uuid as property", prop("uuid", "u-1"), "uuid", ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr doc = parse_text(constraints(c.children));
        ASSERT_TRUE(doc);
        tarninfo_t *raw = NULL;
        ASSERT_EQ(parse_xml_v3_get_tarninfo(doc.get(), &raw), 0);
        rec_ptr r(raw);
        // Any name not listed here selects uuid, so a case for another member needs its own
        // branch, or it would be compared with the wrong text.
        const char *got = strcmp(c.field, "failure_policy") == 0         ? r->failure_policy
                          : strcmp(c.field, "extended_mapin_space") == 0 ? r->extended_mapin_space
                          : strcmp(c.field, "threading") == 0            ? r->threading
                          : strcmp(c.field, "cpu_arch") == 0             ? r->cpu_arch
                          : strcmp(c.field, "master") == 0               ? r->master
                                                                         : r->uuid;
        EXPECT_STREQ(got, c.value);
    }
}

// The two values come from different places: wcore is read from an element and shutdown-group from
// a property. The defaults differ as well. A shutdown group of 0 is a valid setting, so absence is
// shown by -1, while an absent wcore is 0.
TEST(Constraints, WcoreAndShutdownGroup)
{
    struct {
        const char *what;
        std::string children;
        int64_t wcore, shutdown_group;
    } cases[] = {
        {"both absent", "", 0, -1},
        {"shutdown-group 0", prop("shutdown-group", "0"), 0, 0},
        {"shutdown-group hex", prop("shutdown-group", "0xf"), 0, 15},
        {"shutdown-group as element", elem("shutdown-group", "3"), 0, -1},
        {"wcore octal", elem("wcore", "017"), 15, -1},
        {"wcore as property", prop("wcore", "4"), 0, -1},
        {"wcore 2^32 + 1", elem("wcore", "4294967297"), 1, -1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr doc = parse_text(constraints(c.children));
        tarninfo_t *raw = NULL;
        ASSERT_EQ(parse_xml_v3_get_tarninfo(doc.get(), &raw), 0);
        rec_ptr r(raw);
        EXPECT_EQ(r->wcore, c.wcore);
        EXPECT_EQ(r->shutdown_group, c.shutdown_group);
    }
}

// Texts keep at most 255 characters. The uuid of 300 loses its last 45, while the master of
// exactly 255 shows that the limit itself is not cut.
TEST(Constraints, LongTextsAreCut)
{
    std::string uuid(300, 'u');
    xml_doc_ptr doc =
        parse_text(constraints(elem("uuid", uuid) + elem("master", std::string(255, 'm'))));
    tarninfo_t *raw = NULL;
    ASSERT_EQ(parse_xml_v3_get_tarninfo(doc.get(), &raw), 0);
    rec_ptr r(raw);
    EXPECT_EQ(std::string(r->uuid), uuid.substr(0, 255));
    EXPECT_EQ(std::string(r->master), std::string(255, 'm'));
}

TEST(Constraints, RequiredPartsMissingFail)
{
    // Valid cpu, memory and mau sections, so the cases that include them fail because of the
    // status or the tarn_info section and not for want of numbers.
    std::string counts = section("cpu", elem("rasd:AllocationUnits", "4")) +
                         section("memory", elem("rasd:AllocationUnits", "4G")) +
                         section("mau", elem("rasd:AllocationUnits", "1"));
    struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"failure status",
         domain_reply(section("tarn_info", "") + counts, "primary", true, "failure")},
        {"no tarn_info section", domain_reply(counts, "primary")},
        {"tarn_info only as a property", domain_reply(counts + prop("tarn_info", ""), "primary")},
        {"no Content", reply("<data><Envelope/></data>")},
        {"no Envelope", reply("<data/>")},
        {"no data", reply("")},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr doc = parse_text(c.text);
        ASSERT_TRUE(doc);
        // A marker instead of NULL: the reader must overwrite it with NULL on each failure, so
        // that a caller never holds a stale pointer.
        tarninfo_t *r = reinterpret_cast<tarninfo_t *>(1);
        EXPECT_EQ(parse_xml_v3_get_tarninfo(doc.get(), &r), -1);
        EXPECT_EQ(r, nullptr);
    }
}

TEST(Bindings, FixtureGivesMacAndHostid)
{
    xml_doc_ptr doc = parse_text(fixture("list_bindings.xml"), blanks::drop);
    tarninfo_t *raw = NULL;
    ASSERT_EQ(parse_xml_v3_get_tarninfo_bind(doc.get(), &raw), 0);
    rec_ptr r(raw);
    EXPECT_STREQ(r->mac_addr, "00:14:4f:fb:0a:01");
    EXPECT_STREQ(r->hostid, "0x84fb0a01");
    /* Nothing else is set by this reader. */
    tarninfo_t zero;
    // Clears padding as well, since the comparison at the end goes over the raw bytes of the
    // structure.
    memset(&zero, 0, sizeof(zero));
    // Both arrays are copied whole, including the bytes after the terminator, so they cannot cause
    // a difference. What is left to compare is the rest of the record, which must be zero.
    memcpy(zero.mac_addr, r->mac_addr, sizeof(zero.mac_addr));
    memcpy(zero.hostid, r->hostid, sizeof(zero.hostid));
    EXPECT_EQ(memcmp(&zero, r.get(), sizeof(zero)), 0);
}

// The address is judged by length alone: up to 17 characters, the size of six two-digit groups
// with five colons, it is kept as it is, even when empty or not an address. A longer or missing
// one becomes the all-zero address. The host id is read from a property only, and is empty when
// missing.
TEST(Bindings, MacAddressAndHostid)
{
    struct {
        const char *what;
        std::string children;
        const char *mac, *hostid;
    } cases[] = {
        {"17 characters kept", elem("rasd:Address", "00:14:4f:fb:0a:01"), "00:14:4f:fb:0a:01", ""},
        {"18 characters rejected", elem("rasd:Address", "00:14:4f:fb:0a:01x"), "00:00:00:00:00:00",
         ""},
        {"300 characters rejected", elem("rasd:Address", std::string(300, 'a')),
         "00:00:00:00:00:00", ""},
        {"empty kept", elem("rasd:Address", ""), "", ""},
        {"any short text passes", elem("rasd:Address", "not a mac"), "not a mac", ""},
        {"absent", "", "00:00:00:00:00:00", ""},
        {"as a property", prop("Address", "00:14:4f:fb:0a:01"), "00:00:00:00:00:00", ""},
        {"hostid", prop("hostid", "0x1") + elem("Address", "a"), "a", "0x1"},
        {"hostid empty", prop("hostid", ""), "00:00:00:00:00:00", ""},
        {"hostid as element", elem("hostid", "0x1"), "00:00:00:00:00:00", ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr doc = parse_text(domain_reply(section("tarn_info", c.children), "primary"));
        ASSERT_TRUE(doc);
        tarninfo_t *raw = NULL;
        ASSERT_EQ(parse_xml_v3_get_tarninfo_bind(doc.get(), &raw), 0);
        rec_ptr r(raw);
        EXPECT_STREQ(r->mac_addr, c.mac);
        EXPECT_STREQ(r->hostid, c.hostid);
    }
}

// Unlike a missing address or host id, which get defaults, a failure status or a missing tarn_info
// or Content makes the call fail and leaves no record.
TEST(Bindings, RequiredPartsMissingFail)
{
    struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"failure status", domain_reply(section("tarn_info", ""), "primary", true, "failure")},
        {"no tarn_info section", domain_reply(section("cpu", ""), "primary")},
        {"no Content", reply("<data><Envelope/></data>")},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr doc = parse_text(c.text);
        // Starts non-null so that the check for nullptr shows the reader cleared it.
        tarninfo_t *r = reinterpret_cast<tarninfo_t *>(1);
        EXPECT_EQ(parse_xml_v3_get_tarninfo_bind(doc.get(), &r), -1);
        EXPECT_EQ(r, nullptr);
    }
}

// Tests the limit on the element itself, at 17 and 18 characters. A text that is too long is
// reported as NULL here, not as the all-zero address seen in the bindings records; an empty text
// is still returned as a string.
TEST(MacAddress, LengthLimit)
{
    struct {
        std::string text;
        bool kept;
    } cases[] = {
        {"", true}, {"a", true}, {std::string(17, 'x'), true}, {std::string(18, 'x'), false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The Address element is the root, so it can be passed to the function directly without
        // building a full reply.
        xml_doc_ptr doc = parse_text("<Address>" + c.text + "</Address>");
        xmlChar *mac = parse_xml_v3_get_mac_addr(xmlDocGetRootElement(doc.get()));
        if (c.kept)
            EXPECT_STREQ(reinterpret_cast<char *>(mac), c.text.c_str());
        else
            EXPECT_EQ(mac, nullptr);
        // The caller owns the returned copy; for the rejected text this is a call with NULL.
        xmlFree(mac);
    }
}
