/*
 * Resource-pool readers: capacity from the pool listing, reserved amounts
 * over every domain's bindings, and the memory unit conversion.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "clock_pin.h"
#include "mib_tgr_xml_v3_parse.h"
#include "reply_text.h"

using namespace reply_text;

namespace {

/* A pool Section: one Item per resource, each with the kind. */
std::string pool(const std::string &kind, const std::vector<std::string> &items)
{
    std::string s = "<Section xsi:type=\"ovf:ResourceAllocationSection_Type\">";
    // The kind is repeated in every Item. An empty string in items still gives an Item that holds
    // only the kind, which is how the count tests below write a plain unit.
    for (const std::string &i : items)
        s += "<Item><rasd:OtherResourceType>" + kind + "</rasd:OtherResourceType>" + i + "</Item>";
    return s + "</Section>";
}

// Wraps the Sections as one system-wide block, as the capacity readers expect. The reserved
// readers take one data element per domain instead, and their tests build replies from those.
std::string devices(const std::string &sections, const std::string &status = "success")
{
    return reply(system_data(sections), status);
}

// With no children this still writes a Binding element, so the resource counts as bound.
std::string binding(const std::string &children)
{
    return "<bind:Binding>" + children + "</bind:Binding>";
}

// The constants are 64 bits wide, so that sums such as 2 * GB, which is 2147483648, do not
// overflow an int.
const uint64_t KB = 1ull << 10, MB = 1ull << 20, GB = 1ull << 30;

} // namespace

TEST(RpFixtures, CapacityFromPoolListing)
{
    // The expected cpu amounts follow from this pinned value: a full strand counts 333 and half a
    // strand 166, so changing it means changing them too.
    clock_pin pin("333");
    xml_doc_ptr doc = parse_text(fixture("list_devices.xml"), blanks::drop);
    uint64_t q = 0;
    int unit = 0;
    ASSERT_EQ(parse_xml_v3_get_cpu_rp_capacity(doc.get(), &q, &unit), 0);
    EXPECT_EQ(q, 333u + 166u);
    EXPECT_EQ(unit, 1);
    ASSERT_EQ(parse_xml_v3_get_mem_rp_capacity(doc.get(), &q, &unit), 0);
    // This is 8704, that is 8 GB and 512 MB given in the finer of the two units.
    EXPECT_EQ(q, 8u * 1024 + 512);
    EXPECT_EQ(unit, MEM_UNIT_MB);
    ASSERT_EQ(parse_xml_v3_get_crypto_rp_capacity(doc.get(), &q), 0);
    EXPECT_EQ(q, 3u);
    ASSERT_EQ(parse_xml_v3_get_iobus_rp_capacity(doc.get(), &q), 0);
    EXPECT_EQ(q, 1u);
}

TEST(RpFixtures, ReservedOverDomains)
{
    clock_pin pin("333");
    xml_doc_ptr doc = parse_text(fixture("list_bindings_all.xml"), blanks::drop);
    uint64_t q = 0;
    int unit = 0;
    ASSERT_EQ(parse_xml_v3_get_cpu_rp_reserved(doc.get(), &q, &unit), 0);
    EXPECT_EQ(q, 333u + 166u);
    EXPECT_EQ(unit, 1);
    ASSERT_EQ(parse_xml_v3_get_mem_rp_reserved(doc.get(), &q, &unit), 0);
    EXPECT_EQ(q, 2u);
    EXPECT_EQ(unit, MEM_UNIT_GB);
    ASSERT_EQ(parse_xml_v3_get_crypto_rp_reserved(doc.get(), &q), 0);
    EXPECT_EQ(q, 4u); /* the second domain's 2 units are not bound */
    ASSERT_EQ(parse_xml_v3_get_iobus_rp_reserved(doc.get(), &q), 0);
    EXPECT_EQ(q, 3u);
}

TEST(RpCpu, CapacityCases)
{
    clock_pin pin("333");
    // An empty argument leaves its property out, so a row can describe a strand without a pid or
    // without a percentage.
    auto strand = [](const std::string &pid, const std::string &pct) {
        return (pid.empty() ? "" : prop("pid", pid)) + (pct.empty() ? "" : prop("strand_percent", pct));
    };
    // A strand adds the clock value times its percentage, rounded down: 50 percent of 333 is 166.5
    // and counts as 166, which makes 499 with a full strand. The percentage may be hexadecimal,
    // 0x32 being 50. A missing percentage adds 0, but a missing pid fails the whole read. Having
    // no cpu Section is a success with 0.
    struct {
        const char *what;
        std::string text;
        int rc;
        uint64_t qty;
    } cases[] = {
        {"each strand truncated", devices(pool("cpu", {strand("0", "100"), strand("1", "50")})), 0, 499},
        {"no strand_percent adds 0", devices(pool("cpu", {strand("0", ""), strand("1", "100")})), 0,
         333},
        {"hex percent", devices(pool("cpu", {strand("0", "0x32")})), 0, 166},
        {"no cpu section", devices(pool("memory", {prop("size", "1G") + prop("phys_addr", "0")})), 0,
         0},
        {"strand without pid", devices(pool("cpu", {strand("0", "100"), strand("", "100")})), -1, 0},
        {"failure status", devices(pool("cpu", {strand("0", "100")}), "failure"), -1, 0},
        {"no Envelope", reply("<data/>"), -1, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr doc = parse_text(c.text);
        ASSERT_TRUE(doc);
        // 77 is a marker that no row expects as a result. After a failure both outputs must still
        // hold it, so these readers leave them untouched, unlike the list readers, which set their
        // count to 0.
        uint64_t q = 77;
        int unit = 77;
        EXPECT_EQ(parse_xml_v3_get_cpu_rp_capacity(doc.get(), &q, &unit), c.rc);
        EXPECT_EQ(q, c.rc == 0 ? c.qty : 77u);
        EXPECT_EQ(unit, c.rc == 0 ? 1 : 77);
    }
}

TEST(RpCpu, ReservedCases)
{
    // With 1000 a full strand adds 1000 and a quarter strand 250, so the two-domain row is 1000 +
    // 250 + 1000 = 2250.
    clock_pin pin("1000");
    // AllocationUnits is 2 however many strands are bound. A domain with only the quarter strand
    // still gives 250, so the amount comes from the strands and not from this count.
    auto bound = [](const std::string &strands) {
        return section("cpu", elem("rasd:AllocationUnits", "2") + binding(strands));
    };
    std::string s100 = "<Item>" + prop("pid", "0") + prop("strand_percent", "100") + "</Item>";
    std::string s25 = "<Item>" + prop("pid", "1") + prop("strand_percent", "25") + "</Item>";
    // Only data elements that follow each other are read: after the x element, domain b is not
    // counted and the sum stays 250 instead of 1250. A cpu Section without a Binding adds nothing.
    // A domain without an Envelope or Content fails the whole read, even when the domain before it
    // was good.
    struct {
        const char *what;
        std::string text;
        int rc;
        uint64_t qty;
    } cases[] = {
        {"two domains", reply(data("a", bound(s100 + s25)) + data("b", bound(s100))), 0, 2250},
        {"unbound cpu adds nothing",
         reply(data("a", bound(s25)) + data("b", section("cpu", elem("AllocationUnits", "8")))), 0,
         250},
        {"no cpu section", reply(data("a", section("memory", ""))), 0, 0},
        {"run ends at another element",
         reply(data("a", bound(s25)) + "<x/>" + data("b", bound(s100))), 0, 250},
        {"strand without pid",
         reply(data("a", bound("<Item>" + prop("strand_percent", "1") + "</Item>"))), -1, 0},
        {"domain without Content", reply(data("a", bound(s25)) + "<data><Envelope/></data>"), -1,
         0},
        {"domain without Envelope", reply(data("a", bound(s25)) + "<data/>"), -1, 0},
        {"no data", reply(""), -1, 0},
        {"failure status", reply(data("a", bound(s25)), "failure"), -1, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr doc = parse_text(c.text);
        ASSERT_TRUE(doc);
        uint64_t q = 77;
        int unit = 77;
        EXPECT_EQ(parse_xml_v3_get_cpu_rp_reserved(doc.get(), &q, &unit), c.rc);
        EXPECT_EQ(q, c.rc == 0 ? c.qty : 77u);
    }
}

TEST(RpMem, ConvertSizeUnit)
{
    // The units are 3 for GB, 2 for MB, 1 for KB and 4 for bytes, so 4 is the finest although it
    // is the largest number. The unit only ever moves to a finer one: "M" turns 3 into 2 but
    // leaves 1 and 4 alone. One letter in either case is known; anything else, such as "T", "B" or
    // a leading blank, means plain bytes, and 7 stays 7.
    struct {
        const char *endp;
        uint64_t size;
        int unit_in;
        uint64_t bytes;
        int unit_out;
    } cases[] = {
        {"G", 2, 3, 2 * GB, 3},   {"g", 1, 2, GB, 2},      {"G", 1, 4, GB, 4},
        {"M", 3, 3, 3 * MB, 2},   {"m", 3, 1, 3 * MB, 1},  {"M", 3, 4, 3 * MB, 4},
        {"K", 5, 3, 5 * KB, 1},   {"k", 5, 2, 5 * KB, 1},  {"K", 5, 4, 5 * KB, 4},
        {"", 100, 3, 100, 4},     {"T", 7, 1, 7, 4},       {"B", 7, 2, 7, 4},
        {" G", 7, 3, 7, 4},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string("'") + c.endp + "' from unit " + std::to_string(c.unit_in));
        // The unit is both input and output, so a copy is passed and the row keeps its starting
        // value for the trace.
        int unit = c.unit_in;
        uint64_t bytes = 0;
        convert_mem_size_unit(c.endp, c.size, &unit, &bytes);
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(unit, c.unit_out);
    }
}

TEST(RpMem, CapacityCases)
{
    auto block = [](const std::string &size) { return prop("size", size) + prop("phys_addr", "0x0"); };
    // Sizes are added up and given in the finest unit seen in any block: 1G and 512K give 1048576
    // + 512 in KB, and 1G and 100 give bytes. 1536M stays in MB, as 1.5 GB would lose the half. A
    // size that is zero, negative or without digits fails the whole read, as does a block that
    // lacks size or phys_addr.
    struct {
        const char *what;
        std::vector<std::string> blocks;
        int rc;
        uint64_t qty;
        int unit;
    } cases[] = {
        {"8G and 512M in MB", {block("8G"), block("512M")}, 0, 8 * 1024 + 512, MEM_UNIT_MB},
        {"1G and 512K in KB", {block("1G"), block("512K")}, 0, (1u << 20) + 512, MEM_UNIT_KB},
        {"1G and 100 in bytes", {block("1G"), block("100")}, 0, GB + 100, MEM_UNIT_BYTES},
        {"one 2G block", {block("2G")}, 0, 2, MEM_UNIT_GB},
        {"1536M truncated to GB stays MB", {block("1536M")}, 0, 1536, MEM_UNIT_MB},
        {"hex size", {block("0x2G")}, 0, 2, MEM_UNIT_GB},
        {"3 x 512M", {block("512M"), block("512M"), block("512M")}, 0, 1536, MEM_UNIT_MB},
        {"size 0", {block("1G"), block("0G")}, -1, 0, 0},
        {"no number", {block("G")}, -1, 0, 0},
        {"negative", {block("-1G")}, -1, 0, 0},
        {"no size", {prop("phys_addr", "0")}, -1, 0, 0},
        {"no phys_addr", {prop("size", "1G")}, -1, 0, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr doc = parse_text(devices(pool("memory", c.blocks)));
        ASSERT_TRUE(doc);
        uint64_t q = 77;
        int unit = 77;
        EXPECT_EQ(parse_xml_v3_get_mem_rp_capacity(doc.get(), &q, &unit), c.rc);
        EXPECT_EQ(q, c.rc == 0 ? c.qty : 77u);
        EXPECT_EQ(unit, c.rc == 0 ? c.unit : 77);
    }

    // Without a memory Section the read succeeds with 0, and the unit is GB, the coarsest one,
    // because no block has moved it to a finer one.
    xml_doc_ptr none = parse_text(devices(pool("cpu", {prop("pid", "0")})));
    uint64_t q = 77;
    int unit = 77;
    ASSERT_EQ(parse_xml_v3_get_mem_rp_capacity(none.get(), &q, &unit), 0);
    EXPECT_EQ(q, 0u);
    EXPECT_EQ(unit, MEM_UNIT_GB);
}

TEST(RpMem, ReservedCases)
{
    auto mem = [](const std::string &children) { return section("memory", binding(children)); };
    std::string g1 = prop("real_addr", "0") + prop("phys_addr", "0") + prop("size", "1G");
    // The unit is shared by all domains: 1G in one and 256M in the other give 1024 + 256 = 1280
    // MB. Only the exact key "size" counts, so "sizes" and the x element are passed over. A block
    // needs no phys_addr here, unlike in the pool listing. Memory without a Binding is an error,
    // whereas an unbound cpu Section simply adds nothing.
    struct {
        const char *what;
        std::string text;
        int rc;
        uint64_t qty;
        int unit;
    } cases[] = {
        {"1G + 1G and a domain without memory",
         reply(data("a", mem(g1 + g1)) + data("b", section("cpu", ""))), 0, 2, MEM_UNIT_GB},
        {"finest unit over all domains",
         reply(data("a", mem(g1)) + data("b", mem(prop("size", "256M")))), 0, 1280, MEM_UNIT_MB},
        {"size keys only", reply(data("a", mem(g1 + prop("sizes", "5G") + "<x>9G</x>"))), 0, 1,
         MEM_UNIT_GB},
        {"no memory anywhere", reply(data("a", section("cpu", ""))), 0, 0, MEM_UNIT_GB},
        {"memory Item without Binding", reply(data("a", section("memory", prop("size", "1G")))), -1,
         0, 0},
        {"size 0", reply(data("a", mem(prop("size", "0")))), -1, 0, 0},
        {"domain without Content", reply(data("a", mem(g1)) + "<data><Envelope/></data>"), -1, 0,
         0},
        {"no data", reply(""), -1, 0, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr doc = parse_text(c.text);
        ASSERT_TRUE(doc);
        uint64_t q = 77;
        int unit = 77;
        EXPECT_EQ(parse_xml_v3_get_mem_rp_reserved(doc.get(), &q, &unit), c.rc);
        EXPECT_EQ(q, c.rc == 0 ? c.qty : 77u);
        EXPECT_EQ(unit, c.rc == 0 ? c.unit : 77);
    }
}

TEST(RpCryptoIobus, CountCases)
{
    // The Binding holds one empty Section whatever the unit count, so a result of 4 can only come
    // from AllocationUnits and not from counting what is bound.
    auto mau = [](const std::string &units, bool bound) {
        return section("mau",
                       elem("rasd:AllocationUnits", units) + (bound ? binding("<Section/>") : ""));
    };
    auto io = section("physio_device", prop("name", "pci"));
    // Each row is read by both readers, and they can disagree. A Section without an Item fails the
    // bus reader but not the crypto reader, and a bound mau without AllocationUnits does the
    // reverse. A mau that is not bound adds nothing, so 4 and 2 units give 4.
    struct {
        const char *what;
        std::string text;
        int crypto_rc;
        uint64_t crypto;
        int iobus_rc;
        uint64_t iobus;
    } cases[] = {
        {"4 bound, 2 not", reply(data("a", mau("4", true)) + data("b", mau("2", false))), 0, 4, 0,
         0},
        {"two and one buses", reply(data("a", io + io) + data("b", io)), 0, 0, 0, 3},
        {"hex units", reply(data("a", mau("0x10", true))), 0, 16, 0, 0},
        {"bound mau without AllocationUnits", reply(data("a", section("mau", binding("")))), -1, 0,
         0, 0},
        {"section without Item", reply(data("a", "<Section/>" + io)), 0, 0, -1, 0},
        {"section without OtherResourceType passed over",
         reply(data("a", "<Section><Item/></Section>" + io)), 0, 0, 0, 1},
        {"no data", reply(""), -1, 0, -1, 0},
        {"failure status", reply(data("a", io), "failure"), -1, 0, -1, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr doc = parse_text(c.text);
        ASSERT_TRUE(doc);
        uint64_t q = 77;
        EXPECT_EQ(parse_xml_v3_get_crypto_rp_reserved(doc.get(), &q), c.crypto_rc);
        EXPECT_EQ(q, c.crypto_rc == 0 ? c.crypto : 77u);
        // The marker is set again, otherwise the crypto result would still be in q and a failed
        // bus read could not be checked for leaving it alone.
        q = 77;
        EXPECT_EQ(parse_xml_v3_get_iobus_rp_reserved(doc.get(), &q), c.iobus_rc);
        EXPECT_EQ(q, c.iobus_rc == 0 ? c.iobus : 77u);
    }

    // In the pool listing every Item is one unit or one bus, so three empty mau Items and two
    // device Items give 3 and 2. A kind that is not listed is a success with 0.
    struct {
        const char *what;
        std::string text;
        int rc;
        uint64_t mau, iobus;
    } capacity[] = {
        {"counts", devices(pool("mau", {"", "", ""}) + pool("physio_device", {"", ""})), 0, 3, 2},
        {"no sections", devices(pool("cpu", {prop("pid", "0")})), 0, 0, 0},
        {"failure status", devices(pool("mau", {""}), "failure"), -1, 0, 0},
    };
    for (auto &c : capacity) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr doc = parse_text(c.text);
        uint64_t q = 77;
        EXPECT_EQ(parse_xml_v3_get_crypto_rp_capacity(doc.get(), &q), c.rc);
        EXPECT_EQ(q, c.rc == 0 ? c.mau : 77u);
        q = 77;
        EXPECT_EQ(parse_xml_v3_get_iobus_rp_capacity(doc.get(), &q), c.rc);
        EXPECT_EQ(q, c.rc == 0 ? c.iobus : 77u);
    }
}
