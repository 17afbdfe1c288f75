/*
 * Virtual CPU and memory readers, and the processor clock they use.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "clock_pin.h"
#include "mib_tgr_records.h"
#include "mib_tgr_xml_v3_parse.h"
#include "procinfo.h"
#include "reply_text.h"

using namespace reply_text;

namespace {

// Each virtual CPU is one Item child of the Binding; props decides which fields of its record get
// a value.
std::string vcpu(const std::string &props)
{
    return "<Item>" + props + "</Item>";
}

// The binding text follows AllocationUnits inside the cpu section, so a case can vary the unit
// count and the CPU list separately. Passing "" leaves the Binding element out, which the reader
// reports as a failure and not as zero CPUs.
std::string cpu_reply(const std::string &units, const std::string &binding)
{
    return domain_reply(section("tarn_info", "") +
                            section("cpu", elem("rasd:AllocationUnits", units) + binding),
                        "primary");
}

// Used for both cpu and memory sections. With empty children the element is still there, and the
// two kinds of reader differ on that: the vcpu reader succeeds with no records, the vmem readers
// return -1.
std::string binding(const std::string &children)
{
    return "<bind:Binding>" + children + "</bind:Binding>";
}

} // namespace

TEST(ProcessorClock, PinnedClockIsReported)
{
    clock_pin pin("1234");
    EXPECT_EQ(get_processor_clock_speed(), 1234);
}

TEST(ProcessorClock, ProcessorInfoAnswersOnlyForExistingProcessors)
{
    clock_pin pin("2000");
    processor_info_t pi;
    ASSERT_EQ(processor_info(0, &pi), 0);
    EXPECT_EQ(pi.pi_clock, 2000);
    EXPECT_EQ(pi.pi_state, 1);
    // One id just below the range, one just above PI_MAX_PROCESSOR_ID and one far beyond it, so
    // both ends of the range check are exercised.
    for (processorid_t id : {-1, PI_MAX_PROCESSOR_ID + 1, 1 << 30}) {
        SCOPED_TRACE(id);
        // Cleared on each pass, otherwise the EINVAL left by the previous id would satisfy the
        // check below.
        errno = 0;
        EXPECT_EQ(processor_info(id, &pi), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    /* A pin that is not a positive number is ignored. */
    for (const char *bad : {"0", "-5", "12x", ""}) {
        SCOPED_TRACE(bad);
        // Replaces the "2000" set through pin, so the calls below see only the bad text.
        setenv("TARN_PI_CLOCK_MHZ", bad, 1);
        // With the pin ignored the answer depends on the host, which may have no clock to give. A
        // failed call is therefore accepted, and the value is checked only on success.
        if (processor_info(0, &pi) == 0) {
            EXPECT_GT(pi.pi_clock, 0);
            // "12x" has to be refused as a whole; reading just its leading digits would give 12.
            EXPECT_NE(pi.pi_clock, 12);
        }
    }
}

// Zero is accepted as a result because a host may offer no clock source; only a negative speed
// fails the test.
TEST(ProcessorClock, UnpinnedClockComesFromTheSystem)
{
    unsetenv("TARN_PI_CLOCK_MHZ");
    /* Any Linux host has a processor 0; its clock is known where cpufreq
     * or /proc/cpuinfo gives one. */
    EXPECT_GE(get_processor_clock_speed(), 0);
}

TEST(Vcpu, FixtureGivesRecordsInOrder)
{
    clock_pin pin("999");
    xml_doc_ptr doc = parse_text(fixture("list_bindings.xml"), blanks::drop);
    // Starts at a value the reader cannot leave as a valid count, so the checks below prove that
    // count was written.
    int count = -1;
    vcpu_info_t **list = NULL;
    ASSERT_EQ(parse_xml_v3_get_vcpu(doc.get(), &count, &list), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0]->index, 0u);
    EXPECT_EQ(list[0]->tarn_index, 0u);
    EXPECT_STREQ(list[0]->vid, "0");
    EXPECT_EQ(list[0]->status, 1);
    EXPECT_STREQ(list[0]->pid, "0");
    // Usage is the pinned clock scaled by the strand percentage, hence the pin at the top: 999 is
    // a full strand, and the 499 of the second CPU is what 50 percent gives.
    EXPECT_EQ(list[0]->phys_bind_usage, 999);
    EXPECT_STREQ(list[0]->cid, "0");
    EXPECT_STREQ(list[0]->util_percent, "12.5");
    EXPECT_STREQ(list[1]->vid, "1");
    EXPECT_STREQ(list[1]->pid, "9");
    EXPECT_EQ(list[1]->phys_bind_usage, 499);
    EXPECT_STREQ(list[1]->cid, "1");
    EXPECT_STREQ(list[1]->util_percent, "");
    tgr_free_list(list, count);
}

// The number of records is the smaller of the allocation units and the Item children: 4 units with
// 2 children give 2, 1 unit gives 1. Units are cut to 32 bits before the check for a positive
// number, so 4294967296, which is 2^32, becomes 0 and fails like "0".
TEST(Vcpu, CountsAndBindings)
{
    clock_pin pin("999");
    std::string two = vcpu(prop("vid", "0")) + vcpu(prop("vid", "1"));
    struct {
        const char *what;
        std::string text;
        int rc, count;
    } cases[] = {
        {"4 units, 2 children", cpu_reply("4", binding(two)), 0, 2},
        {"hex units", cpu_reply("0x4", binding(two)), 0, 2},
        {"more children than units: the first ones", cpu_reply("1", binding(two)), 0, 1},
        {"units far above the children", cpu_reply("2147483647", binding(two)), 0, 2},
        {"empty Binding", cpu_reply("4", binding("")), 0, 0},
        {"no Binding: not bound", cpu_reply("4", ""), -1, 0},
        {"zero units", cpu_reply("0", binding(two)), -1, 0},
        {"negative units", cpu_reply("-1", binding(two)), -1, 0},
        {"units cut to 32 bits", cpu_reply("4294967296", binding(two)), -1, 0},
        {"no AllocationUnits", domain_reply(section("cpu", binding(two)), "primary"), -1, 0},
        {"no cpu section", domain_reply(section("memory", binding(two)), "primary"), -1, 0},
        {"failure status",
         domain_reply(section("cpu", elem("AllocationUnits", "4") + binding(two)), "primary", true,
                      "failure"),
         -1, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr doc = parse_text(c.text);
        ASSERT_TRUE(doc);
        int count = -1;
        // A non-null marker, so that the null check below passes only if the reader itself resets
        // the pointer, both on failure and for an empty Binding.
        vcpu_info_t **list = reinterpret_cast<vcpu_info_t **>(1);
        EXPECT_EQ(parse_xml_v3_get_vcpu(doc.get(), &count, &list), c.rc);
        EXPECT_EQ(count, c.count);
        if (c.count == 0)
            EXPECT_EQ(list, nullptr);
        else
            EXPECT_STREQ(list[0]->vid, "0");
        // After a failure there is nothing to release, so NULL goes in instead of whatever the
        // reader left in list. The free function has to accept NULL with a count of 0.
        tgr_free_list(c.rc == 0 ? list : NULL, count);
    }
}

// Usage is clock times percent divided by 100 in integers, multiplying first. For 999 MHz, 50
// gives 49950 / 100 = 499, "12.5" is read as 12 and gives 11988 / 100 = 119, and -1 gives -999 /
// 100 = -9. Missing texts come back as empty strings and a missing percentage as 0.
TEST(Vcpu, PropertiesOfOneCpu)
{
    clock_pin pin("999");
    // The table below keeps only the c_str() pointer, so this string has to outlive the cases. Its
    // 255 characters are what remains of a 400 character pid.
    static const std::string long_pid(255, 'p');
    struct {
        const char *what;
        std::string props;
        const char *vid, *pid, *cid, *util;
        int64_t usage;
    } cases[] = {
        {"all", prop("vid", "3") + prop("pid", "9") + prop("strand_percent", "100") +
                    prop("cid", "1") + prop("util_percent", "0.4"),
         "3", "9", "1", "0.4", 999},
        {"half a strand truncated", prop("strand_percent", "50"), "", "", "", "", 499},
        {"fraction read as integer", prop("strand_percent", "12.5"), "", "", "", "", 119},
        {"hex percent", prop("strand_percent", "0x64"), "", "", "", "", 999},
        {"negative percent truncates toward zero", prop("strand_percent", "-1"), "", "", "", "",
         -9},
        {"absent percent", prop("vid", "1"), "1", "", "", "", 0},
        {"empty vid", prop("vid", ""), "", "", "", "", 0},
        {"properties as elements are not read", elem("vid", "1") + elem("pid", "2"), "", "", "",
         "", 0},
        {"long pid cut", prop("pid", std::string(400, 'p')), "", long_pid.c_str(),
         "", "", 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr doc = parse_text(cpu_reply("1", binding(vcpu(c.props))));
        int count = 0;
        vcpu_info_t **list = NULL;
        ASSERT_EQ(parse_xml_v3_get_vcpu(doc.get(), &count, &list), 0);
        ASSERT_EQ(count, 1);
        EXPECT_STREQ(list[0]->vid, c.vid);
        EXPECT_EQ(std::string(list[0]->pid), std::string(c.pid));
        EXPECT_STREQ(list[0]->cid, c.cid);
        EXPECT_STREQ(list[0]->util_percent, c.util);
        EXPECT_EQ(list[0]->phys_bind_usage, c.usage);
        EXPECT_EQ(list[0]->status, 1);
        tgr_free_list(list, count);
    }
}

// The percentage is the largest signed 64-bit value, so multiplying it by the clock would not fit
// in 64 bits. The test asks only for a successful return and one freeable list; it sets no
// expected usage.
TEST(Vcpu, HugePercentDoesNotOverflow)
{
    clock_pin pin("999");
    xml_doc_ptr doc =
        parse_text(cpu_reply("1", binding(vcpu(prop("strand_percent", "9223372036854775807")))));
    int count = 0;
    vcpu_info_t **list = NULL;
    ASSERT_EQ(parse_xml_v3_get_vcpu(doc.get(), &count, &list), 0);
    tgr_free_list(list, count);
}

static std::string mem_reply(const std::string &binding_children)
{
    return domain_reply(section("memory", binding(binding_children)), "primary");
}

// One reply feeds two readers: the first sums the memory up in a single record with a block count,
// the second returns one record per block.
TEST(Vmem, FixtureBlocks)
{
    xml_doc_ptr doc = parse_text(fixture("list_bindings.xml"), blanks::drop);
    int count = 0;
    vmem_info_t **list = NULL;
    ASSERT_EQ(parse_xml_v3_get_vmem(doc.get(), &count, &list), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0]->num_mblocks, 2);
    EXPECT_EQ(list[0]->index, 0u);
    tgr_free_list(list, count);

    vmem_physbind_info_t **pb = NULL;
    ASSERT_EQ(parse_xml_v3_get_vmem_physbind(doc.get(), &count, &pb), 0);
    ASSERT_EQ(count, 2);
    // The text is ordered physical address, real address, size. Values are copied as written, so
    // "4G" in the next record is not converted to a number.
    EXPECT_STREQ(pb[0]->physbind, "{0x800,0x400,0x100}");
    EXPECT_STREQ(pb[1]->physbind, "{0x480000000,0x20000000,4G}");
    tgr_free_list(pb, count);
}

// A size property closes a block: it takes the latest real_addr and phys_addr seen before it, and
// both are then forgotten. A second size right after a block therefore gives "{,,2G}", and with
// phys_addr 1 then 2 the later one is used. A Binding without any size is a failure.
TEST(Vmem, BindingShapes)
{
    std::string block = prop("real_addr", "0x400") + prop("phys_addr", "0x800") + prop("size", "0x100");
    struct {
        const char *what;
        std::string text;
        int rc;
        std::vector<std::string> physbind; /* also gives num_mblocks */
    } cases[] = {
        {"one block", mem_reply(block), 0, {"{0x800,0x400,0x100}"}},
        {"children without key passed over",
         mem_reply("<x/>" + block + "<Item>y</Item>" + prop("other", "1")),
         0,
         {"{0x800,0x400,0x100}"}},
        {"size before its addresses",
         mem_reply(prop("size", "1G") + block),
         0,
         {"{,,1G}", "{0x800,0x400,0x100}"}},
        {"addresses spent by a size",
         mem_reply(block + prop("size", "2G")),
         0,
         {"{0x800,0x400,0x100}", "{,,2G}"}},
        {"later address wins",
         mem_reply(prop("phys_addr", "1") + prop("phys_addr", "2") + prop("real_addr", "3") +
                   prop("size", "4")),
         0,
         {"{2,3,4}"}},
        {"empty size",
         mem_reply(prop("real_addr", "") + prop("phys_addr", "") + prop("size", "")),
         0,
         {"{,,}"}},
        {"no size property", mem_reply(prop("real_addr", "1") + prop("phys_addr", "2")), -1, {}},
        {"empty Binding", mem_reply(""), -1, {}},
        {"no Binding", domain_reply(section("memory", block), "primary"), -1, {}},
        {"no memory section", domain_reply(section("cpu", binding(block)), "primary"), -1, {}},
        {"failure status",
         domain_reply(section("memory", binding(block)), "primary", true, "failure"),
         -1,
         {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr doc = parse_text(c.text);
        ASSERT_TRUE(doc);
        int count = -1;
        vmem_info_t **vm = reinterpret_cast<vmem_info_t **>(1);
        ASSERT_EQ(parse_xml_v3_get_vmem(doc.get(), &count, &vm), c.rc);
        if (c.rc == 0) {
            // There is one summary record however many blocks were found; the number of blocks is
            // in num_mblocks.
            ASSERT_EQ(count, 1);
            EXPECT_EQ(vm[0]->num_mblocks, static_cast<int64_t>(c.physbind.size()));
            tgr_free_list(vm, count);
        } else {
            EXPECT_EQ(count, 0);
            EXPECT_EQ(vm, nullptr);
        }

        vmem_physbind_info_t **pb = reinterpret_cast<vmem_physbind_info_t **>(1);
        ASSERT_EQ(parse_xml_v3_get_vmem_physbind(doc.get(), &count, &pb), c.rc);
        // On failure the expected vector is empty, so this also checks that count was reset to 0.
        // It must stop the test on a mismatch, because the loop indexes both lists by count.
        ASSERT_EQ(count, static_cast<int>(c.physbind.size()));
        for (int i = 0; i < count; i++)
            EXPECT_EQ(pb[i]->physbind, c.physbind[i]);
        if (count == 0) {
            EXPECT_EQ(pb, nullptr);
        }
        tgr_free_list(c.rc == 0 ? pb : NULL, count);
    }
}

// The full text would be 405 characters. The first 255 are the brace, 200 letters, a comma and 53
// letters of the second address, so the size and the closing brace are lost.
TEST(Vmem, PhysbindTextCut)
{
    std::string big(200, 'a');
    xml_doc_ptr doc =
        parse_text(mem_reply(prop("real_addr", big) + prop("phys_addr", big) + prop("size", "1")));
    int count = 0;
    vmem_physbind_info_t **pb = NULL;
    ASSERT_EQ(parse_xml_v3_get_vmem_physbind(doc.get(), &count, &pb), 0);
    std::string want = ("{" + big + "," + big + ",1}").substr(0, 255);
    EXPECT_EQ(std::string(pb[0]->physbind), want);
    tgr_free_list(pb, count);
}
