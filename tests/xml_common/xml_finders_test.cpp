/*
 * Checks the functions that find nodes in an XML tree and that count the sections and items of one
 * resource kind. The trees come from fixtures on disk, from short texts and from the builder
 * functions, and the source matters: libxml2 splits a declared prefix off a parsed name, while an
 * undeclared prefix or a built name stays whole, and the finders compare the stored name. The
 * counters run through a table that also fixes how they treat blanks, missing elements and the
 * flag values 0, 1 and 2.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "xml_common.h"
#include "test_doc.h"
#include "test_files.h"

namespace {

xml_doc_ptr parse_fixture(const char *name)
{
    return parse_file(source_path(std::string("tests/data/xml_common/") + name));
}

/* cmd/data/Envelope/Content of the bindings reply fixture. */
xmlNodePtr fixture_content(const xml_doc_ptr &d)
{
    // The steps need no checks in between, because xml_find_subnode gives null for a null parent;
    // a missing level comes out as a null result. The node found belongs to d and is valid as long
    // as d is.
    xmlNodePtr data = xml_find_subnode(xml_find_subnode(root_of(d), "cmd"), "data");
    return xml_find_subnode(xml_find_subnode(data, "Envelope"), "Content");
}

TEST(XmlFinders, ParsedReplyIsFoundByLocalNames)
{
    xml_doc_ptr d = parse_fixture("reply_bindings.xml");
    ASSERT_TRUE(d);
    xmlNodePtr content = fixture_content(d);
    ASSERT_NE(content, nullptr);

    /* Every child is visited: the first child of cmd is indentation text. */
    xmlNodePtr cmd = xml_find_subnode(root_of(d), "cmd");
    // libxml2 gives text nodes the name "text" and comment nodes the name "comment", so a search
    // by name can hit them as well as elements.
    xmlNodePtr first = xml_find_subnode(cmd, "text");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, cmd->children);
    EXPECT_EQ(first->type, XML_TEXT_NODE);
    EXPECT_NE(xml_find_subnode(xml_find_subnode(cmd, "data"), "Envelope"), nullptr);
    xmlNodePtr envelope = xml_find_subnode(xml_find_subnode(cmd, "data"), "Envelope");
    EXPECT_NE(xml_find_subnode(envelope, "comment"), nullptr);

    xmlNodePtr section = xml_find_subnode(content, "Section");
    xmlNodePtr item = xml_find_subnode(section, "Item");
    EXPECT_NE(xml_find_subnode(item, "OtherResourceType"), nullptr);
    // The parser has split off the prefix, so the prefixed name misses. The lower-case name misses
    // too, because names are compared exactly.
    EXPECT_EQ(xml_find_subnode(item, "rasd:OtherResourceType"), nullptr);
    EXPECT_EQ(xml_find_subnode(item, "otherresourcetype"), nullptr);

    // A property is found by its key, case included, and its value is the node's text. A null key
    // or a null item gives null.
    xmlNodePtr prop = xml_find_v3_property(item, "state");
    ASSERT_NE(prop, nullptr);
    EXPECT_EQ(text_of(prop), "active");
    EXPECT_EQ(xml_find_v3_property(item, "State"), nullptr);
    EXPECT_EQ(xml_find_v3_property(item, NULL), nullptr);
    EXPECT_EQ(xml_find_v3_property(NULL, "state"), nullptr);
    EXPECT_EQ(xml_find_subnode(NULL, "Item"), nullptr);
    EXPECT_EQ(xml_find_subnode(item, NULL), nullptr);

    /* Element siblings skip the text and comments between them. */
    xmlNodePtr next = xml_get_next_ele_node(section);
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ((const char *)next->name, "Section");
    // Two steps from section reach the last element under Content, and a third step gives null
    // although blank text may still follow.
    xmlNodePtr last = xml_get_next_ele_node(next);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(xml_get_next_ele_node(last), nullptr);
}

TEST(XmlFinders, SectionsByResourceKind)
{
    xml_doc_ptr d = parse_fixture("reply_bindings.xml");
    ASSERT_TRUE(d);
    xmlNodePtr content = fixture_content(d);

    // The position counts the element children of Content from 1, and 0 means no section of that
    // kind. "CPU" is 0 because kinds are compared with their case.
    struct { const char *kind; int position; } cases[] = {
        {"tarn_info", 1}, {"cpu", 2}, {"memory", 3}, {"vdisk", 0}, {"CPU", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        xmlNodePtr s = xml_find_section(content, c.kind);
        if (c.position == 0) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        ASSERT_NE(s, nullptr);
        // The expected node is reached by counting, independently of the finder: for memory,
        // position 3, the loop steps twice from the first element.
        xmlNodePtr expect = xmlFirstElementChild(content);
        for (int i = 1; i < c.position; i++)
            expect = xml_get_next_ele_node(expect);
        EXPECT_EQ(s, expect);
        // The name is a heap string that the caller frees.
        char *name = get_section_resource_name(s);
        EXPECT_STREQ(name, c.kind);
        free(name);
    }
    EXPECT_EQ(get_section_resource_name(NULL), nullptr);
    EXPECT_EQ(get_section_resource_name(content), nullptr); /* no Item */
}

TEST(XmlFinders, UndeclaredPrefixKeepsTheWholeName)
{
    xml_doc_ptr d = parse_fixture("undeclared_prefix.xml");
    ASSERT_TRUE(d);
    xmlNodePtr item = xml_find_subnode(xml_find_subnode(root_of(d), "Section"), "Item");
    ASSERT_NE(item, nullptr);
    EXPECT_NE(xml_find_subnode(item, "rasd:OtherResourceType"), nullptr);
    EXPECT_EQ(xml_find_subnode(item, "OtherResourceType"), nullptr);
    // The section finder looks for the unprefixed OtherResourceType, so a tree that holds only the
    // prefixed name cannot match.
    EXPECT_EQ(xml_find_section(root_of(d), "vnet"), nullptr);
}

TEST(XmlFinders, BuiltTreeIsFoundOnlyByItsBuiltNames)
{
    xml_doc_ptr d(xmlNewDoc((const xmlChar *)"1.0"));
    xmlNodePtr content = xmlNewDocNode(d.get(), NULL, (const xmlChar *)"Content", NULL);
    xmlDocSetRootElement(d.get(), content);
    // The node returned is the inner Item, not the Section around it, so that properties can be
    // added to it directly. The prefixed name is stored whole, without a namespace, which is why
    // the lookups by local name below miss.
    xmlNodePtr item = create_v3_section(content, "ovf:VirtualHardwareSection_Type", "cpu");
    ASSERT_NE(item, nullptr);

    EXPECT_EQ(xml_find_subnode(item, "OtherResourceType"), nullptr);
    EXPECT_NE(xml_find_subnode(item, "rasd:OtherResourceType"), nullptr);
    xmlNodePtr section = xml_find_subnode(content, "Section");
    EXPECT_EQ(item->parent, section);
    EXPECT_EQ(get_section_resource_name(section), nullptr);
    EXPECT_EQ(xml_find_section(content, "cpu"), nullptr);

    // The property finder does work on a built tree, unlike xml_find_section and
    // get_section_resource_name.
    create_v3_property(item, "vid", "3");
    EXPECT_EQ(text_of(xml_find_v3_property(item, "vid")), "3");
}

// Both elements hold the kind vsw, and the first one is returned although it is named Other. The
// text in front of them is passed over.
TEST(XmlFinders, FindSectionIgnoresTheChildName)
{
    xml_doc_ptr d =
        parse_text("<Content>text first"
                   "<Other><Item><OtherResourceType>vsw</OtherResourceType></Item></Other>"
                   "<Section><Item><OtherResourceType>vsw</OtherResourceType></Item></Section>"
                   "</Content>");
    ASSERT_TRUE(d);
    xmlNodePtr s = xml_find_section(root_of(d), "vsw");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ((const char *)s->name, "Other");
}

// One row of the counter table: both counters get the same kind and flag, and sections and items
// are the results expected from each.
struct count_case {
    const char *what;
    const char *content;
    const char *kind;
    int flag;
    int sections;
    int items;
};

// Leaves its Item open, so that a case can add sub-items before it closes the element. The kind is
// joined to the text as a neighbouring literal, so k has to be a string literal.
#define ORT(k) "<Item><rasd:OtherResourceType>" k "</rasd:OtherResourceType>"
// Declares both prefixes, so that the parser stores the plain names OtherResourceType and Binding;
// with the prefixes undeclared the counters would find neither. The case closes Content itself.
#define DECL "<Content xmlns:rasd='r' xmlns:bind='b'>"

// The item count starts at the first child named Item, inside the outer Item for flag 0 and inside
// Binding for flag 1, and takes in each sibling after it, blank text too. Item, blank, Item, blank
// thus give 4, while the blank before the first Item adds nothing. In the same way an x before the
// Item in a Binding is left out, so two bound Items and then one give 3.
TEST(XmlCounters, SectionAndItemCounts)
{
    // The ways a walk can stop differ in what they keep. A Section without an Item, or an Item
    // without a resource type, turns both results into 0 even though another section matches. A
    // later element not named Section just ends the walk, and what was counted before it stands.
    const count_case cases[] = {
        {"two of three match", DECL
         "<Section>" ORT("cpu") "<Item/><Item/></Item></Section>"
         "<Section>" ORT("memory") "<Item/></Item></Section>"
         "<Section>" ORT("cpu") "<Item/></Item></Section></Content>",
         "cpu", 0, 2, 3},
        {"no match", DECL "<Section>" ORT("cpu") "</Item></Section></Content>", "vds", 0, 0, 0},
        {"matching section without sub-items", DECL "<Section>" ORT("cpu") "</Item></Section></Content>",
         "cpu", 0, 1, 0},
        {"first section without Item loses the count", DECL
         "<Section/><Section>" ORT("cpu") "<Item/></Item></Section></Content>",
         "cpu", 0, 0, 0},
        {"later Item without resource type loses the count", DECL
         "<Section>" ORT("cpu") "<Item/></Item></Section><Section><Item/></Section></Content>",
         "cpu", 0, 0, 0},
        {"element not named Section ends the walk", DECL
         "<Section>" ORT("cpu") "<Item/></Item></Section>"
         "<Other>" ORT("cpu") "<Item/></Item></Other>"
         "<Section>" ORT("cpu") "<Item/></Item></Section></Content>",
         "cpu", 0, 1, 1},
        {"first element's own name is not looked at", DECL
         "<Other>" ORT("cpu") "<Item/></Item></Other>"
         "<Section>" ORT("cpu") "<Item/></Item></Section></Content>",
         "cpu", 0, 2, 2},
        {"blanks between sections are skipped, blanks between items count", DECL
         "\n  <Section>" ORT("vds") "\n<Item/>\n<Item/>\n</Item></Section>\n  "
         "<Section>" ORT("vds") "</Item></Section>\n</Content>",
         "vds", 0, 2, 4},
        {"flag 1: empty Binding not counted", DECL
         "<Section>" ORT("vds") "<bind:Binding/></Item></Section>"
         "<Section>" ORT("vds") "<bind:Binding><Item/><Item/></bind:Binding></Item></Section></Content>",
         "vds", 1, 1, 2},
        {"flag 1: bound items counted", DECL
         "<Section>" ORT("vds") "<bind:Binding><Item/><Item/></bind:Binding></Item></Section>"
         "<Section>" ORT("vds") "<bind:Binding><x/><Item/></bind:Binding></Item></Section></Content>",
         "vds", 1, 2, 3},
        {"flag 2 counts like 0", DECL
         "<Section>" ORT("vds") "<Item/></Item></Section></Content>",
         "vds", 2, 1, 1},
        {"no elements", "<Content>  </Content>", "cpu", 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr d = parse_text(c.content);
        ASSERT_TRUE(d);
        EXPECT_EQ(xml_v3_get_section_subnode_cnt(root_of(d), c.kind, c.flag), c.sections);
        EXPECT_EQ(xml_v3_get_item_subnode_cnt(root_of(d), c.kind, c.flag), c.items);
    }
}

TEST(XmlCounters, ItemCountWithFlag1NeedsABinding)
{
    xml_doc_ptr d = parse_text(
        DECL "<Section>" ORT("vds") "<bind:Binding><Item/></bind:Binding></Item></Section>"
                                    "<Section>" ORT("vds") "<Item/></Item></Section></Content>");
    ASSERT_TRUE(d);
    // The second section matches but has no Binding, and with flag 1 that makes the whole result
    // 0, the bound Item of the first section included. An empty Binding is milder: it adds nothing
    // and leaves the rest of the count alone.
    EXPECT_EQ(xml_v3_get_item_subnode_cnt(root_of(d), "vds", 1), 0);
    // With flag 0 the first section adds 0, because its Item is hidden inside Binding, and the
    // second adds 1.
    EXPECT_EQ(xml_v3_get_item_subnode_cnt(root_of(d), "vds", 0), 1);
}

/* A tree built with create_v3_section holds "rasd:OtherResourceType", which
 * the counters look up by its local name only: nothing is counted, while
 * the same shape parsed from text with the prefix declared is. */
TEST(XmlCounters, BuiltTreeIsNotCountedParsedCopyIs)
{
    xml_doc_ptr built(xmlNewDoc((const xmlChar *)"1.0"));
    xmlNodePtr content = xmlNewDocNode(built.get(), NULL, (const xmlChar *)"Content", NULL);
    xmlDocSetRootElement(built.get(), content);
    // Each pass makes a cpu Section with one Item inside its Item, the same shape as the parsed
    // text below, where both counts are 2.
    for (int i = 0; i < 2; i++) {
        xmlNodePtr item = create_v3_section(content, "ovf:ResourceAllocationSection_Type", "cpu");
        ASSERT_NE(item, nullptr);
        xmlNewChild(item, NULL, (const xmlChar *)"Item", NULL);
    }
    EXPECT_EQ(xml_v3_get_section_subnode_cnt(content, "cpu", 0), 0);
    EXPECT_EQ(xml_v3_get_item_subnode_cnt(content, "cpu", 0), 0);

    xml_doc_ptr parsed = parse_text(
        DECL "<Section>" ORT("cpu") "<Item/></Item></Section>"
                                    "<Section>" ORT("cpu") "<Item/></Item></Section></Content>");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(xml_v3_get_section_subnode_cnt(root_of(parsed), "cpu", 0), 2);
    EXPECT_EQ(xml_v3_get_item_subnode_cnt(root_of(parsed), "cpu", 0), 2);
}

TEST(XmlCounters, ReplyFixture)
{
    xml_doc_ptr d = parse_fixture("reply_bindings.xml");
    ASSERT_TRUE(d);
    xmlNodePtr content = fixture_content(d);
    EXPECT_EQ(xml_v3_get_section_subnode_cnt(content, "cpu", 0), 1);
    EXPECT_EQ(xml_v3_get_section_subnode_cnt(content, "cpu", 1), 1);
    // The fixture does have a memory section, so it is the flag that leaves it out here.
    EXPECT_EQ(xml_v3_get_section_subnode_cnt(content, "memory", 1), 0);
    /* Binding's first Item, the blank, the second Item and the blank after it. */
    EXPECT_EQ(xml_v3_get_item_subnode_cnt(content, "cpu", 1), 4);
    // The cpu Items lie inside Binding, and flag 0 looks just at the direct children of the outer
    // Item.
    EXPECT_EQ(xml_v3_get_item_subnode_cnt(content, "cpu", 0), 0);
}

} // namespace
