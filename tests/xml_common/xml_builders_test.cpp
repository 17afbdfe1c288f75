/*
 * Checks the code that builds XML trees and request packets, and the two readers that get a name
 * out of a data element. The builder tests compare a serialised dump or the text read back, so
 * that escaping shows in the output while memory holds the plain strings. The packet test fixes
 * the header bytes and the length limits, and the name test runs a table of small documents
 * through both readers.
 */
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "xml_common.h"
#include "test_doc.h"

namespace {

// The document owns the root once it is linked in, so *root is valid only as long as the returned
// pointer keeps the document alive.
xml_doc_ptr new_doc_with_root(const char *name, xmlNodePtr *root)
{
    xml_doc_ptr d(xmlNewDoc((const xmlChar *)"1.0"));
    *root = xmlNewDocNode(d.get(), NULL, (const xmlChar *)name, NULL);
    xmlDocSetRootElement(d.get(), *root);
    return d;
}

TEST(XmlBuilders, SectionAndPropertyTextsAreEscapedAndReadBack)
{
    xmlNodePtr content;
    xml_doc_ptr d = new_doc_with_root("Content", &content);
    const char *tricky = "a&b<c>\"d'";
    xmlNodePtr item = create_v3_section(content, "ovf:Virtual&Type", tricky);
    ASSERT_NE(item, nullptr);
    create_v3_property(item, "k\"&<", tricky);

    // Element text has the ampersand and the angle brackets escaped and keeps its quotes. In the
    // key attribute the double quote is escaped as well, since it would end the value.
    EXPECT_EQ(dump_node(content),
              "<Content><Section xsi:type=\"ovf:Virtual&amp;Type\"><Item>"
              "<rasd:OtherResourceType>a&amp;b&lt;c&gt;\"d'</rasd:OtherResourceType>"
              "<gprop:GenericProperty key=\"k&quot;&amp;&lt;\">a&amp;b&lt;c&gt;\"d'</gprop:GenericProperty>"
              "</Item></Section></Content>");

    /* In memory the texts are the strings given. */
    xmlNodePtr prop = xml_find_v3_property(item, "k\"&<");
    ASSERT_NE(prop, nullptr);
    EXPECT_EQ(text_of(prop), tricky);
    EXPECT_EQ(text_of(xml_find_subnode(item, "rasd:OtherResourceType")), tricky);
}

// The source element and its direct children are copied, and deeper markup shrinks to its text:
// "ldg&1" and the x inside deep become "ldg&1x". Loose text turns into an element named text, and
// the comment is dropped.
TEST(XmlBuilders, AppendSubtreeCopiesOneLevelWithoutAttributes)
{
    xml_doc_ptr src = parse_text("<src><tarn_name a='1'>ldg&amp;1<deep>x</deep></tarn_name>"
                                 "loose<!-- gone --><empty/></src>");
    ASSERT_TRUE(src);
    xmlNodePtr parent;
    xml_doc_ptr d = new_doc_with_root("parent", &parent);
    xml_append_subtree(parent, root_of(src));
    EXPECT_EQ(dump_node(parent),
              "<parent><src><tarn_name>ldg&amp;1x</tarn_name><text>loose</text><empty></empty></src></parent>");
}

TEST(XmlBuilders, SetIntContent)
{
    xmlNodePtr n;
    xml_doc_ptr d = new_doc_with_root("n", &n);
    // The old text shows that the setter replaces: one that appended would give "old0" for the
    // first value.
    xmlNodeSetContent(n, (const xmlChar *)"old");
    const int values[] = {0, -12, INT_MAX, INT_MIN};
    for (int v : values) {
        xml_set_int_content(n, v);
        EXPECT_EQ(text_of(n), std::to_string(v));
        EXPECT_EQ(xml_get_int_content(n), v);
    }
}

TEST(XmlBuilders, PacketLayout)
{
    const unsigned char xml[] = "<a/>";
    unsigned char *pkt = (unsigned char *)1;
    int len = create_pkt_buf(&pkt, xml, 4, 6);
    // The header is four big-endian 32-bit fields, 16 bytes, and the text adds 4, which makes 20.
    ASSERT_EQ(len, 20);
    ASSERT_NE(pkt, nullptr);
    const unsigned char expect[20] = {
        0, 0, 0, 6,       /* msg_type: TGR_XML_REQ */
        0, 0, 0, 12,      /* payload_len: n + 8 */
        0, 0, 0, 4,       /* rq_len: n */
        0, 0, 0, 1,       /* rq_id */
        '<', 'a', '/', '>', /* the text, no NUL */
    };
    EXPECT_EQ(memcmp(pkt, expect, sizeof(expect)), 0);
    free(pkt);

    /* A length that cannot be a packet gives -1 and no packet. */
    const int bad[] = {-1, INT_MAX - 15, INT_MAX};
    // INT_MAX - 15 is the smallest length that is too big: with the 16 header bytes the total
    // would be INT_MAX + 1. The buffer xml holds far less than that, so the length has to be
    // refused before any text is copied.
    for (int n : bad) {
        SCOPED_TRACE(n);
        // The mark is set again for each length, so the null below shows that the failing call
        // itself stored it.
        pkt = (unsigned char *)1;
        EXPECT_EQ(create_pkt_buf(&pkt, xml, n, 6), -1);
        EXPECT_EQ(pkt, nullptr);
    }

    /* An empty text still gives a whole header. */
    pkt = NULL;
    EXPECT_EQ(create_pkt_buf(&pkt, xml, 0, 6), 16);
    ASSERT_NE(pkt, nullptr);
    // Byte 7 is the low byte of payload_len, which is 0 + 8 for an empty text.
    EXPECT_EQ(pkt[7], 8);
    free(pkt);
}

// A missing name gives null and an empty tarn_name gives "", so a caller can tell the two apart.
// Both results are heap strings that the caller frees, and free accepts the null ones.
TEST(XmlNameReaders, NameFromData)
{
    // Without a declaration the parser keeps "ovf:id" as the whole attribute name, which is what
    // the v3 reader finds. Once the prefix is declared, the stored name is id in a namespace, and
    // the reader gives null.
    struct { const char *what; const char *xml; const char *old_name; const char *v3_name; } cases[] = {
        {"both forms", "<data><tarn><tarn_info><tarn_name>ldg1</tarn_name></tarn_info></tarn>"
                       "<Envelope><Content ovf:id='ldg2'/></Envelope></data>", "ldg1", "ldg2"},
        {"no Envelope, tarn without tarn_name",
         "<data><tarn><tarn_info/></tarn></data>", NULL, NULL},
        {"Content without the attribute", "<data><Envelope><Content id='x'/></Envelope></data>", NULL, NULL},
        {"declared ovf prefix is stored as id",
         "<data xmlns:ovf='o'><Envelope><Content ovf:id='x'/></Envelope></data>", NULL, NULL},
        {"empty name", "<data><tarn><tarn_info><tarn_name/></tarn_info></tarn></data>", "", NULL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr d = parse_text(c.xml);
        ASSERT_TRUE(d);
        char *a = get_name_from_data(root_of(d));
        char *b = v3_get_name_from_data(root_of(d));
        if (c.old_name == NULL)
            EXPECT_EQ(a, nullptr);
        else
            EXPECT_STREQ(a, c.old_name);
        if (c.v3_name == NULL)
            EXPECT_EQ(b, nullptr);
        else
            EXPECT_STREQ(b, c.v3_name);
        free(a);
        free(b);
    }
}

} // namespace
