/*
 * Checks the readers that turn a node's text into a long, an int or an unsigned 64-bit number, by
 * giving the same texts to all three. The base follows the number's own prefix, as with strtol and
 * base 0, and reading stops at the first character that does not fit.
 */
#include <stdint.h>

#include <string>

#include <gtest/gtest.h>

#include "xml_common.h"
#include "test_doc.h"

namespace {

TEST(XmlNumbers, AutomaticBaseAndStopAtJunk)
{
    // Read as unsigned, -5 wraps to 2^64 - 5, which is UINT64_MAX - 4. The last text is beyond the
    // signed range, so the long stops at INT64_MAX; the low 32 bits of that are all ones, which
    // makes the int -1.
    struct { const char *text; int64_t as_long; int as_int; uint64_t as_u64; } cases[] = {
        {"", 0, 0, 0},
        {"42", 42, 42, 42},
        {"0x10", 16, 16, 16},
        {"0X1f", 31, 31, 31},
        {"010", 8, 8, 8},
        {"09", 0, 0, 0},          /* octal stops at 9 */
        {"12abc", 12, 12, 12},
        {"0x", 0, 0, 0},
        {" 7", 7, 7, 7},
        {"-5", -5, -5, UINT64_MAX - 4},
        {"abc", 0, 0, 0},
        {"4294967297", 4294967297LL, 1, 4294967297ULL}, /* int keeps the low 32 bits */
        {"0x80000000", 0x80000000LL, INT32_MIN, 0x80000000ULL},
        {"18446744073709551615", INT64_MAX, -1, UINT64_MAX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        xml_doc_ptr d = parse_text(std::string("<n>") + c.text + "</n>");
        ASSERT_TRUE(d);
        EXPECT_EQ(xml_get_long_content(root_of(d)), c.as_long);
        EXPECT_EQ(xml_get_int_content(root_of(d)), c.as_int);
        EXPECT_EQ(xml_get_uint64_content(root_of(d)), c.as_u64);
    }
}

TEST(XmlNumbers, WholeTextOfTheNode)
{
    /* The text is the node's whole content, child elements included. */
    xml_doc_ptr d = parse_text("<n>1<b>2</b>3</n>");
    ASSERT_TRUE(d);
    EXPECT_EQ(xml_get_int_content(root_of(d)), 123);
}

} // namespace
