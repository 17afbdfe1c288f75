/*
 * Every reader over truncated and bit-flipped copies of valid replies:
 * no crash, no leak, no read outside the document (the sanitizer build
 * checks that), and the list convention kept on every result.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "clock_pin.h"
#include "mib_tgr_records.h"
#include "mib_tgr_xml_v3_parse.h"
#include "reply_text.h"

using namespace reply_text;

namespace {

template <typename T>
void check_list(int rc, int count, T **list)
{
    if (rc != 0) {
        EXPECT_EQ(count, 0);
        EXPECT_EQ(list, nullptr);
    } else {
        EXPECT_GE(count, 0);
        EXPECT_EQ(count == 0, list == nullptr);
    }
    tgr_free_list(list, count);
}

void run_every_reader(xmlDocPtr doc)
{
    int n = 0;
    parse_xml_v3_get_tarn_cnt(doc, &n);
    EXPECT_GE(n, 0);

    tarninfo_t *rec = NULL;
    if (parse_xml_v3_get_tarninfo(doc, &rec) != 0) {
        EXPECT_EQ(rec, nullptr);
    }
    free(rec);
    rec = NULL;
    if (parse_xml_v3_get_tarninfo_bind(doc, &rec) != 0) {
        EXPECT_EQ(rec, nullptr);
    }
    free(rec);

    xmlNodePtr root = xmlDocGetRootElement(doc);
    xmlNodePtr data = xml_v3_get_data_from_root(root);
    if (data != NULL) {
        xmlFree(parse_xml_v3_get_tarn_name(data));
        int state = parse_xml_v3_get_tarn_state(data);
        EXPECT_TRUE(state == -1 || (state >= 1 && state <= 10));
    }

    int count = -1;
    vcpu_info_t **vcpu = NULL;
    int rc = parse_xml_v3_get_vcpu(doc, &count, &vcpu);
    check_list(rc, count, vcpu);
    vmem_info_t **vmem = NULL;
    rc = parse_xml_v3_get_vmem(doc, &count, &vmem);
    check_list(rc, count, vmem);
    vmem_physbind_info_t **pb = NULL;
    rc = parse_xml_v3_get_vmem_physbind(doc, &count, &pb);
    check_list(rc, count, pb);

    uint64_t q = 0;
    int unit = 0;
    parse_xml_v3_get_cpu_rp_capacity(doc, &q, &unit);
    parse_xml_v3_get_cpu_rp_reserved(doc, &q, &unit);
    parse_xml_v3_get_mem_rp_capacity(doc, &q, &unit);
    parse_xml_v3_get_mem_rp_reserved(doc, &q, &unit);
    parse_xml_v3_get_crypto_rp_capacity(doc, &q);
    parse_xml_v3_get_crypto_rp_reserved(doc, &q);
    parse_xml_v3_get_iobus_rp_capacity(doc, &q);
    parse_xml_v3_get_iobus_rp_reserved(doc, &q);
}

} // namespace

TEST(ReaderFuzz, BindingsReplyTruncatedAndFlipped)
{
    clock_pin pin("1000");
    /* Every length, every bit of every byte. */
    int parsed =
        for_each_mutation(fixture("list_bindings.xml"),
                          {1, 1, {0, 1, 2, 3, 4, 5, 6, 7}, blanks::drop}, run_every_reader);
    /* Most bit flips land in text and still parse: the readers were run. */
    EXPECT_GT(parsed, 100);
}
