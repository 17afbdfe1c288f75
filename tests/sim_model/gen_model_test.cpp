/*
 * The large-model generator: its output loads, and every domain holds the
 * asked number of resources of each kind.
 */
#include "model.h"
#include "test_doc.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const std::string generator = std::string(TARN_BINARY_DIR) + "/sim/tgrd_gen/tgrd_gen_model";

/* Number of nodes expr selects in the reply to action. */
int count_in(const std::string &action, const std::string &expr)
{
    // No domain is set, so per-domain actions answer for all domains and the counts are totals
    // over the model.
    sim_xml_request req;
    req.action = action;
    std::string body = sim_model_answer(req).body;
    xml_doc_ptr doc = parse_text(body);
    if (!doc)
        return -1;
    // Declared after doc and therefore destroyed before it, as the context refers to the document.
    c_ptr<xmlXPathContext, xmlXPathFreeContext> ctx(xmlXPathNewContext(doc.get()));
    xmlXPathRegisterNs(ctx.get(), BAD_CAST "rasd",
                       BAD_CAST "./schemas/CIM_ResourceAllocationSettingData");
    xmlXPathRegisterNs(ctx.get(), BAD_CAST "bind", BAD_CAST "./schemas/Binding");
    c_ptr<xmlXPathObject, xmlXPathFreeObject> res(
        xmlXPathEvalExpression(BAD_CAST expr.c_str(), ctx.get()));
    // -1 marks a failed evaluation or an unreadable reply, which keeps it apart from a true count
    // of 0.
    return res && res->nodesetval ? res->nodesetval->nodeNr : -1;
}

// Matches Sections inside a Content only. The system-wide replies keep theirs directly under
// Envelope, so those checks spell out their own path.
std::string kind(const char *k)
{
    return std::string("//Content/Section/Item[rasd:OtherResourceType='") + k + "']";
}

} // namespace

TEST(GenModel, WritesTheAskedSystem)
{
    // With 5 domains and 3 resources, each per-domain kind must appear 5 * 3 = 15 times.
    const int domains = 5, res = 3;
    std::string out = "/tmp/gen_model_test_" + std::to_string(getpid()) + ".xml";
    std::string cmd = generator + " " + std::to_string(domains) + " " + std::to_string(res) + " " + out;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    std::string err;
    bool loaded = sim_model_load(out, err);
    // Removed before the assertion, so a failed load leaves no file behind.
    unlink(out.c_str());
    ASSERT_TRUE(loaded) << err;

    EXPECT_EQ(count_in("list-domain", "//Content"), domains);
    const int each = domains * res;
    for (const char *k : {"physio_device", "vds", "vds_volume", "disk", "var", "vcc", "policy"})
        EXPECT_EQ(count_in("list-constraints", kind(k)), each) << k;
    for (const char *k : {"physio_device", "network", "console"})
        EXPECT_EQ(count_in("list-bindings", kind(k)), each) << k;
    EXPECT_EQ(count_in("list-services", kind("vsw")), each);
    EXPECT_EQ(count_in("list-bindings", kind("cpu") + "/bind:Binding/Item"), each);
    EXPECT_EQ(count_in("list-bindings", kind("memory") + "/bind:Binding/*[@key='size']"), each);
    EXPECT_EQ(count_in("list-bindings", kind("mau") + "/bind:Binding/Section"), each);
    // Every volume is bound by the disk of the same number.
    EXPECT_EQ(count_in("list-bindings", kind("vds") + "/bind:Binding/Item"), each);
    EXPECT_EQ(count_in("list-devices", "//Envelope/Section/Item[rasd:OtherResourceType='cpu']"), each);
    // Configurations belong to the system and not to a domain, so 3 are expected here, not 15.
    EXPECT_EQ(count_in("list-spconfig", "//Envelope/Section/Item"), res);
}

TEST(GenModel, RefusesBadCounts)
{
    // Covers no arguments, zero, text, trailing letters, a negative number and the count 100001;
    // each must end in a non-zero exit status.
    for (const char *args : {"", "0 1", "1 0", "x 1", "1 1x", "-1 2", "100001 1"}) {
        std::string cmd = generator + " " + args + " >/dev/null 2>&1";
        EXPECT_NE(system(cmd.c_str()), 0) << args;
    }
}
