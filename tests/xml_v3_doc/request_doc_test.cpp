/*
 * Request documents against the expected texts in tests/data/xml_v3_doc.
 * Run with TARN_REGENERATE_FIXTURES=1 to rewrite the expected files from
 * what the builder makes now (then review the diff).
 */
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "mib_tgr_xml_v3_parse.h"
#include "test_doc.h"
#include "test_files.h"

namespace {

std::string fixture_path(const std::string &name)
{
    return source_path("tests/data/xml_v3_doc/" + name);
}

std::string serialise(xmlDocPtr doc)
{
    xmlChar *buf = NULL;
    int len = 0;
    xmlDocDumpFormatMemory(doc, &buf, &len, 1);
    std::string s((const char *)buf, (size_t)len);
    xmlFree(buf);
    return s;
}

/* The indented fixture text without its indentation: every newline and the
 * blanks after it that precede a tag, but for the one ending the XML
 * declaration and the final newline. */
std::string unindent(const std::string &text)
{
    std::string out;
    size_t decl_end = text.find("?>\n");
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\n' && i != decl_end + 2 && i + 1 < text.size()) {
            size_t j = i + 1;
            while (j < text.size() && text[j] == ' ')
                j++;
            if (j < text.size() && text[j] == '<') {
                i = j - 1;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

/* The indented form against the fixture, and the wire form against the
 * fixture without its indentation. */
void expect_request(const std::string &name, xmlDocPtr doc)
{
    std::string text = serialise(doc);
    expect_file_text(fixture_path(name), text);
    EXPECT_EQ(doc_text(doc), unindent(text)) << "wire form of " << name;
}

const char *const ACTIONS[] = {
    "list-domain", "list-constraints", "list-bindings", "list-services",
    "list-spconfig", "list-devices", "start-domain", "stop-domain",
};

TEST(RequestDoc, EveryActionWithAndWithoutUserAndDomain)
{
    for (const char *action : ACTIONS) {
        SCOPED_TRACE(action);
        xml_doc_ptr full(create_xml_v3_file("snmpV2", "ldg1", action));
        ASSERT_TRUE(full);
        expect_request(std::string(action) + ".xml", full.get());

        xml_doc_ptr bare(create_xml_v3_file(NULL, NULL, action));
        ASSERT_TRUE(bare);
        expect_request(std::string(action) + "-bare.xml", bare.get());
    }

    xml_doc_ptr user_only(create_xml_v3_file("snmpTrap", NULL, "list-domain"));
    ASSERT_TRUE(user_only);
    expect_request("list-domain-user-only.xml", user_only.get());

    xml_doc_ptr name_only(create_xml_v3_file(NULL, "primary", "list-bindings"));
    ASSERT_TRUE(name_only);
    expect_request("list-bindings-name-only.xml", name_only.get());
}

TEST(RequestDoc, ReservedCharactersAreEscapedAndReadBack)
{
    const char *user = "o'neil&<co>";
    const char *name = "a&b<c\"d";
    const char *action = "list-bindings&<x>";
    xml_doc_ptr built(create_xml_v3_file(user, name, action));
    ASSERT_TRUE(built);
    expect_request("escaped.xml", built.get());
    std::string text = doc_text(built.get());

    /* The daemon's view: parse the text and read the values back. */
    xml_doc_ptr parsed = parse_text(text);
    ASSERT_TRUE(parsed);
    xmlNodePtr root = root_of(parsed);
    xmlNodePtr cmd = xml_find_subnode(root, "cmd");
    EXPECT_EQ(text_of(xml_find_subnode(cmd, "snmp_user")), user);
    EXPECT_EQ(text_of(xml_find_subnode(cmd, "action")), action);
    xmlNodePtr content =
        xml_find_subnode(xml_find_subnode(xml_find_subnode(cmd, "data"), "Envelope"), "Content");
    ASSERT_NE(content, nullptr);
    /* ovf is declared on the root, so the attribute's local name is id. */
    xmlChar *id = xmlGetNsProp(content, (const xmlChar *)"id", (const xmlChar *)"./schemas/envelope");
    ASSERT_NE(id, nullptr);
    EXPECT_STREQ((const char *)id, name);
    xmlFree(id);
}

TEST(RequestDoc, ShapeOfTheTree)
{
    xml_doc_ptr d(create_xml_v3_file(NULL, NULL, "list-domain"));
    ASSERT_TRUE(d);
    xmlNodePtr cmd = xml_find_subnode(root_of(d), "cmd");
    ASSERT_NE(cmd, nullptr);
    /* No user: cmd starts with action; data is empty but for its version. */
    ASSERT_NE(cmd->children, nullptr);
    EXPECT_STREQ((const char *)cmd->children->name, "action");
    xmlNodePtr data = xml_find_subnode(cmd, "data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->children, nullptr);

    const char *attrs[] = {"version", "xmlns:xsi", "xsi:noNamespaceSchemaLocation", "xmlns:ovf",
                           "xmlns:rasd", "xmlns:vssd", "xmlns:gprop", "xmlns:bind"};
    xmlAttrPtr a = root_of(d)->properties;
    for (const char *want : attrs) {
        ASSERT_NE(a, nullptr) << want;
        EXPECT_STREQ((const char *)a->name, want);
        a = a->next;
    }
    EXPECT_EQ(a, nullptr);
}

} // namespace
