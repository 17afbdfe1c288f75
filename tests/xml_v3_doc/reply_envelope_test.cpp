/*
 * Checks how a version 3 reply is judged and walked. One function reads the status, and three
 * navigators go from the root to data, Envelope and Content. A table of replies runs through all
 * four, and the navigators have to give null when the status is not success, even where the data
 * is present. The nodes found are compared with their parents, so the three results must lie on
 * one path.
 */
#include <string>

#include <gtest/gtest.h>

#include "mib_tgr_xml_v3_parse.h"
#include "test_doc.h"

namespace {

// Declares the ovf prefix, which puts ovf:id into the namespace that content_id asks for. The
// element stays open, and each case closes it.
#define ROOT "<TGR_interface xmlns:ovf='./schemas/envelope'>"
#define OK "<response><status>success</status><resp_msg>done</resp_msg></response>"
// The id is a string literal set between the quotes of the attribute. References stands before
// Content, so a navigator has to look past the first child of Envelope.
#define DATA(n) "<data version='3.0'><Envelope><References/><Content ovf:id='" n "'/></Envelope></data>"

// data_name has three meanings: null when no data may be found, "" when data is found without a
// Content below it, and otherwise the id that shows which data it was.
struct reply_case {
    const char *what;
    const char *xml;
    int status;
    const char *data_name; /* Content id under the data found; "" for a data without Envelope */
    bool envelope;
    bool content;
};

// The id is copied into a static string so that the libxml2 copy can be freed here. The pointer
// returned is valid until the next call, and a missing attribute gives "".
const char *content_id(xmlNodePtr content)
{
    static std::string id;
    xmlChar *v = xmlGetNsProp(content, (const xmlChar *)"id", (const xmlChar *)"./schemas/envelope");
    id = v != NULL ? (const char *)v : "";
    xmlFree(v);
    return id.c_str();
}

TEST(ReplyEnvelope, SuccessRuleAndNavigators)
{
    // The status has to be exactly "success": a capital letter or surrounding blanks make it a
    // failure. The response may come after cmd, but it must be a direct child of the root, and the
    // first one decides, so an empty response fails the reply even with a good one behind it.
    const reply_case cases[] = {
        {"success", ROOT OK "<cmd>" DATA("ldg1") "</cmd></TGR_interface>", 0, "ldg1", true, true},
        {"response after cmd, blanks between", ROOT "\n <cmd>\n " DATA("ldg1") "\n </cmd>\n "
         "<response>\n<status>success</status></response></TGR_interface>", 0, "ldg1", true, true},
        {"several data: the first", ROOT OK "<cmd>" DATA("a") DATA("b") "</cmd></TGR_interface>",
         0, "a", true, true},
        {"data without Envelope", ROOT OK "<cmd><data version='3.0'/></cmd></TGR_interface>",
         0, "", false, false},
        {"Envelope without Content", ROOT OK "<cmd><data><Envelope/></data></cmd></TGR_interface>",
         0, "", true, false},
        {"no data", ROOT OK "<cmd/></TGR_interface>", 0, NULL, false, false},
        {"status failure", ROOT "<response><status>failure</status><resp_msg>no such domain</resp_msg>"
         "</response><cmd>" DATA("x") "</cmd></TGR_interface>", -1, NULL, false, false},
        {"status in other case", ROOT "<response><status>Success</status></response><cmd>" DATA("x")
         "</cmd></TGR_interface>", -1, NULL, false, false},
        {"status with blanks", ROOT "<response><status> success\n</status></response><cmd>" DATA("x")
         "</cmd></TGR_interface>", -1, NULL, false, false},
        {"empty status", ROOT "<response><status/></response><cmd>" DATA("x") "</cmd></TGR_interface>",
         -1, NULL, false, false},
        {"no response", ROOT "<cmd>" DATA("x") "</cmd></TGR_interface>", -1, NULL, false, false},
        {"response without status", ROOT "<response><resp_msg>ok</resp_msg></response><cmd>" DATA("x")
         "</cmd></TGR_interface>", -1, NULL, false, false},
        {"status only in a later response", ROOT "<response/>" OK "<cmd>" DATA("x") "</cmd></TGR_interface>",
         -1, NULL, false, false},
        {"response only inside cmd", ROOT "<cmd>" OK DATA("x") "</cmd></TGR_interface>",
         -1, NULL, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr d = parse_text(c.xml);
        ASSERT_TRUE(d);
        xmlNodePtr root = root_of(d);
        EXPECT_EQ(parse_xml_v3_get_response_status(root), c.status);

        xmlNodePtr data = xml_v3_get_data_from_root(root);
        xmlNodePtr envelope = xml_v3_get_envelope_from_root(root);
        xmlNodePtr content = xml_v3_get_content_from_root(root);
        if (c.data_name == NULL) {
            EXPECT_EQ(data, nullptr);
        } else {
            ASSERT_NE(data, nullptr);
            EXPECT_STREQ((const char *)data->name, "data");
            // This walk starts from the data found and does not use the navigators under test.
            // With two data elements the id "a" shows that the first was taken.
            xmlNodePtr first_content = xml_find_subnode(xml_find_subnode(data, "Envelope"), "Content");
            EXPECT_STREQ(first_content != NULL ? content_id(first_content) : "", c.data_name);
        }
        EXPECT_EQ(envelope != NULL, c.envelope);
        if (envelope != NULL) {
            EXPECT_EQ(envelope->parent, data);
        }
        EXPECT_EQ(content != NULL, c.content);
        if (content != NULL) {
            EXPECT_EQ(content->parent, envelope);
        }
    }
}

// A null root counts as a failed reply, and the navigators pass it on as null instead of reading
// through it.
TEST(ReplyEnvelope, NullRoot)
{
    EXPECT_EQ(parse_xml_v3_get_response_status(NULL), -1);
    EXPECT_EQ(xml_v3_get_data_from_root(NULL), nullptr);
    EXPECT_EQ(xml_v3_get_envelope_from_root(NULL), nullptr);
    EXPECT_EQ(xml_v3_get_content_from_root(NULL), nullptr);
}

} // namespace
