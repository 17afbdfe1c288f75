/*
 * The simulator's system model and the replies it builds.
 *
 * Replies of a small model are compared byte for byte with fixture files
 * (set TARN_REGENERATE_FIXTURES=1 to rewrite them after a deliberate change,
 * then read the diff). Everything else is checked on the parsed replies,
 * with expectations taken from the model files by XPath, independent of
 * the simulator's own model reader.
 */
#include "model.h"
#include "test_doc.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string data_dir = std::string(TARN_SOURCE_DIR) + "/tests/data";
// Built from data_dir, so it must stay below it: objects at namespace scope in one file are
// initialised from top to bottom.
const std::string small_model = data_dir + "/sim_model/small.xml";

const char *const sample_models[] = {"demo.xml", "three_domains.xml", "vio.xml"};

// Actions whose reply has one Content per domain and which can be narrowed to a single domain by
// name.
const char *const per_domain_actions[] = {
    "list-domain", "list-constraints", "list-bindings", "list-services",
};
// Actions that describe the whole machine. A valid request needs no domain, but a name that is
// given is still checked.
const char *const system_actions[] = {"list-devices", "list-spconfig"};

// Replaces the model that the whole process shares, so each test loads the one it needs first and
// does not depend on test order. The ASSERT leaves only this helper; a test goes on after a failed
// load.
void load(const std::string &path)
{
    std::string err;
    ASSERT_TRUE(sim_model_load(path, err)) << err;
}

// Sends one request and returns the reply text; an empty domain means no name was given. The check
// on handled is not fatal, so the body is returned either way. Start and stop requests change the
// shared model for the calls that follow.
std::string ask(const std::string &action, const std::string &domain = "")
{
    sim_xml_request req;
    req.action = action;
    req.user = "tester";
    req.domain = domain;
    sim_xml_answer a = sim_model_answer(req);
    EXPECT_TRUE(a.handled) << action;
    return a.body;
}

/* Evaluates an XPath expression on doc with the reply prefixes bound;
 * returns the string value of each node found. */
std::vector<std::string> xpath(xmlDoc *doc, const std::string &expr)
{
    std::vector<std::string> out;
    c_ptr<xmlXPathContext, xmlXPathFreeContext> ctx(xmlXPathNewContext(doc));
    xmlXPathRegisterNs(ctx.get(), BAD_CAST "ovf", BAD_CAST "./schemas/envelope");
    xmlXPathRegisterNs(ctx.get(), BAD_CAST "rasd",
                       BAD_CAST "./schemas/CIM_ResourceAllocationSettingData");
    xmlXPathRegisterNs(ctx.get(), BAD_CAST "gprop", BAD_CAST "./schemas/GenericProperty");
    xmlXPathRegisterNs(ctx.get(), BAD_CAST "bind", BAD_CAST "./schemas/Binding");
    c_ptr<xmlXPathObject, xmlXPathFreeObject> res(
        xmlXPathEvalExpression(BAD_CAST expr.c_str(), ctx.get()));
    // An expression that fails to evaluate looks the same as one without matches: both give an
    // empty vector. A test that expects nothing therefore depends on its expression being valid
    // and its prefixes being registered above.
    if (!res || res->type != XPATH_NODESET || !res->nodesetval)
        return out;
    for (int i = 0; i < res->nodesetval->nodeNr; i++) {
        // Returns a new string with the text of the node and everything below it, or the value of
        // an attribute. It is copied into out and has to be released with xmlFree.
        xmlChar *s = xmlNodeGetContent(res->nodesetval->nodeTab[i]);
        out.push_back(s ? reinterpret_cast<const char *>(s) : "");
        xmlFree(s);
    }
    return out;
}

// Parses the reply again on each call and returns copies, so the results outlive the document. A
// reply that does not parse is reported and gives an empty vector.
std::vector<std::string> xpath_body(const std::string &body, const std::string &expr)
{
    xml_doc_ptr doc = parse_text(body);
    EXPECT_TRUE(doc) << body;
    return doc ? xpath(doc.get(), expr) : std::vector<std::string>();
}

// Keeps file order and repeated names, which lets the tests compare the result directly with the
// order of a reply.
std::vector<std::string> model_domains(const std::string &path)
{
    xml_doc_ptr doc = parse_file(path);
    EXPECT_TRUE(doc) << path;
    return doc ? xpath(doc.get(), "/tgrd_model/domain/@name") : std::vector<std::string>();
}

std::string status_of(const std::string &body)
{
    std::vector<std::string> s = xpath_body(body, "/TGR_interface/response/status");
    // Unless there is exactly one status, the result is a text such as "<0 status>", which equals
    // neither "success" nor "failure" and shows the count in the failure message.
    return s.size() == 1 ? s[0] : "<" + std::to_string(s.size()) + " status>";
}

std::string write_temp_model(const std::string &text)
{
    // A writable array and not a string literal, because mkstemp replaces the X characters in
    // place with the name it chose.
    char name[] = "/tmp/sim_model_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    return name;
}

/* Loads a model given as text; the file is removed again. */
bool load_text(const std::string &text, std::string &err)
{
    // The file is removed after the load whatever its result, and err keeps the reason for the
    // caller to check.
    std::string path = write_temp_model(text);
    bool ok = sim_model_load(path, err);
    unlink(path.c_str());
    return ok;
}

/* The shape every reply reader relies on: compact, every prefix declared
 * on the root, a status, cmd starting with action, Content holding only
 * Sections whose Item starts with rasd:OtherResourceType, properties and
 * bindings in their namespaces. Returns "" or the first fault found. */
std::string shape_fault(const std::string &body)
{
    // Runs the checks from the root inwards and stops at the first that fails, so the text
    // returned names one fault even if there are more. Each test compares it with "", which puts
    // that text into the failure message.
    xml_doc_ptr doc = parse_text(body);
    if (!doc)
        return "not well-formed";
    xmlNode *root = xmlDocGetRootElement(doc.get());
    if (std::string(reinterpret_cast<const char *>(root->name)) != "TGR_interface")
        return "root name";
    const char *const ns[][2] = {
        {"xsi", "http://www.w3.org/2001/XMLSchema-instance"},
        {"ovf", "./schemas/envelope"},
        {"rasd", "./schemas/CIM_ResourceAllocationSettingData"},
        {"vssd", "./schemas/CIM_VirtualSystemSettingData"},
        {"gprop", "./schemas/GenericProperty"},
        {"bind", "./schemas/Binding"},
    };
    for (auto &p : ns) {
        xmlNs *found = nullptr;
        // Looks only at declarations on the root element itself; a prefix declared further down
        // counts as missing. The default namespace has a NULL prefix and is passed over.
        for (xmlNs *d = root->nsDef; d; d = d->next)
            if (d->prefix && std::string(reinterpret_cast<const char *>(d->prefix)) == p[0])
                found = d;
        if (!found || std::string(reinterpret_cast<const char *>(found->href)) != p[1])
            return std::string("prefix ") + p[0] + " not declared on the root";
    }
    // Comparing whole vectors requires exactly one version attribute with this value, so a missing
    // one fails too.
    if (xpath(doc.get(), "/TGR_interface/@version") != std::vector<std::string>{"1.3"})
        return "root version";
    std::vector<std::string> st = xpath(doc.get(), "/TGR_interface/response/status");
    if (st.size() != 1 || (st[0] != "success" && st[0] != "failure"))
        return "status";
    if (xpath(doc.get(), "/TGR_interface/response/resp_msg").size() != 1)
        return "resp_msg";
    // The position test makes action the first child of cmd, not merely one of its children.
    if (xpath(doc.get(), "/TGR_interface/cmd/*[1][local-name()='action']").size() != 1)
        return "cmd does not start with action";
    // Compact: no element that has element children also has text.
    if (!xpath(doc.get(), "//*[* and text()]").empty())
        return "text between elements";
    if (!xpath(doc.get(), "//Content/*[local-name() != 'Section' or namespace-uri() != '']").empty())
        return "Content holds something other than a Section";
    // Applies to Sections at any depth, those inside a Binding included, and also catches a
    // Section without children.
    if (!xpath(doc.get(), "//Section[not(*[1][self::Item])]").empty())
        return "Section without a leading Item";
    // Checks Items of Sections directly under Content or Envelope. Sections nested in a Binding
    // are not covered by this rule.
    if (!xpath(doc.get(), "//Content/Section/Item[not(*[1][self::rasd:OtherResourceType])]").empty() ||
        !xpath(doc.get(), "//Envelope/Section/Item[not(*[1][self::rasd:OtherResourceType])]").empty())
        return "Item without a leading rasd:OtherResourceType";
    // Finds two faults at once: an element of this name in another namespace, and one in the right
    // namespace that lacks its key.
    if (!xpath(doc.get(), "//*[local-name()='GenericProperty'][not(self::gprop:GenericProperty) or not(@key)]").empty())
        return "property outside gprop or without key";
    if (!xpath(doc.get(), "//*[local-name()='Binding'][not(self::bind:Binding)]").empty())
        return "Binding outside bind";
    return "";
}

} // namespace

// Every action's reply for the small model, byte for byte.
TEST(SimModelReplies, EqualTheFixtures)
{
    // The rows run in order on one loaded model. The stop and start requests come last because
    // they change the states that the list replies above them contain.
    load(small_model);
    struct fixture_case {
        // The file name is given without folder and extension. The domain is given as plain text,
        // so "guest<1>" is not escaped here although it is in the reply.
        const char *file, *action, *domain;
    } cases[] = {
        {"list-domain", "list-domain", ""},
        {"list-domain_primary", "list-domain", "primary"},
        {"list-constraints", "list-constraints", ""},
        {"list-constraints_primary", "list-constraints", "primary"},
        {"list-bindings", "list-bindings", ""},
        {"list-bindings_primary", "list-bindings", "primary"},
        {"list-bindings_guest", "list-bindings", "guest<1>"},
        {"list-services", "list-services", ""},
        {"list-services_primary", "list-services", "primary"},
        {"list-devices", "list-devices", ""},
        {"list-spconfig", "list-spconfig", ""},
        {"unknown-domain", "list-bindings", "nosuch"},
        {"stop-domain_primary", "stop-domain", "primary"},
        {"start-domain_guest", "start-domain", "guest<1>"},
    };
    for (const fixture_case &c : cases) {
        SCOPED_TRACE(c.file);
        expect_file_text(data_dir + "/sim_model/expected/" + c.file + ".xml",
                         ask(c.action, c.domain));
    }
    load(small_model); // undo the stop above for later tests
}

// The reader-facing shape holds for every action on every sample model.
TEST(SimModelReplies, KeepTheEnvelopeShapeOnEverySample)
{
    std::vector<std::string> models = {small_model};
    for (const char *m : sample_models)
        models.push_back(data_dir + "/models/" + m);
    for (const std::string &m : models) {
        SCOPED_TRACE(m);
        load(m);
        std::vector<std::string> names = model_domains(m);
        // Without this check a model with no domains would skip most of the loop, and names[0]
        // below would not exist.
        ASSERT_FALSE(names.empty());
        std::vector<std::string> domains = names;
        // The empty name adds the request for all domains to the requests for each single one.
        domains.push_back("");
        for (const std::string &d : domains)
            for (const char *a : per_domain_actions) {
                SCOPED_TRACE(std::string(a) + " " + d);
                EXPECT_EQ(shape_fault(ask(a, d)), "");
            }
        for (const char *a : system_actions)
            EXPECT_EQ(shape_fault(ask(a)), "") << a;
        // A failure reply has no data but must keep the same outer shape, since the readers parse
        // it in the same way.
        EXPECT_EQ(shape_fault(ask("list-bindings", "nosuch")), "");
        // Comes last as it changes a state; the next round starts with a fresh load.
        EXPECT_EQ(shape_fault(ask("stop-domain", names[0])), "");
    }
}

// A named domain gets exactly its own data; no name gets every domain in
// model order.
TEST(SimModelReplies, SelectTheNamedDomain)
{
    for (const char *model : sample_models) {
        std::string path = data_dir + "/models/" + model;
        SCOPED_TRACE(path);
        load(path);
        std::vector<std::string> names = model_domains(path);
        for (const char *a : per_domain_actions) {
            SCOPED_TRACE(a);
            // Compares the whole list, so a missing, extra or misplaced domain fails.
            EXPECT_EQ(xpath_body(ask(a), "/TGR_interface/cmd/data/Envelope/Content/@ovf:id"), names);
            for (const std::string &n : names)
                EXPECT_EQ(xpath_body(ask(a, n), "/TGR_interface/cmd/data/Envelope/Content/@ovf:id"),
                          std::vector<std::string>{n});
        }
    }
}

// An unknown domain gets a failure status, a message naming it and no
// data, whatever the action; system-wide actions check the name too.
TEST(SimModelReplies, FailForAnUnknownDomain)
{
    load(small_model);
    // Four per-domain, two system-wide and the two state-changing actions make eight in all.
    std::vector<std::string> actions(std::begin(per_domain_actions), std::end(per_domain_actions));
    actions.insert(actions.end(), std::begin(system_actions), std::end(system_actions));
    actions.push_back("start-domain");
    actions.push_back("stop-domain");
    for (const std::string &a : actions) {
        SCOPED_TRACE(a);
        std::string body = ask(a, "nosuch");
        EXPECT_EQ(status_of(body), "failure");
        std::vector<std::string> msg = xpath_body(body, "/TGR_interface/response/resp_msg");
        // Must stop the test when there is no message, because msg[0] is read next.
        ASSERT_EQ(msg.size(), 1u);
        EXPECT_NE(msg[0].find("\"nosuch\""), std::string::npos) << msg[0];
        EXPECT_TRUE(xpath_body(body, "//data").empty());
        // The reply repeats the requested action even when it fails.
        EXPECT_EQ(xpath_body(body, "/TGR_interface/cmd/action"), std::vector<std::string>{a});
    }
}

TEST(SimModelReplies, LeaveUnknownActionsToTheServer)
{
    load(small_model);
    // Calls the model directly because ask() expects every action to be handled. An empty action
    // is treated like an unknown one.
    sim_xml_request req;
    req.action = "list-everything";
    EXPECT_FALSE(sim_model_answer(req).handled);
    req.action = "";
    EXPECT_FALSE(sim_model_answer(req).handled);
}

// Texts that XML reserves travel escaped and read back exactly.
TEST(SimModelReplies, CarryReservedCharactersExactly)
{
    load(small_model);
    // The name is matched in its plain form in the request, and the parser undoes the escaping in
    // the reply, so both sides compare as "guest<1>".
    EXPECT_EQ(xpath_body(ask("list-domain", "guest<1>"), "//Content/@ovf:id"),
              std::vector<std::string>{"guest<1>"});
    EXPECT_EQ(xpath_body(ask("list-spconfig"), "//gprop:GenericProperty[@key='spconfig_name']"),
              (std::vector<std::string>{"factory-default", "saved & tested"}));
}

// start-domain and stop-domain change the state list-domain reports; an
// unbound domain can do neither, and a request without a name fails.
TEST(SimModelStates, FollowStartAndStop)
{
    load(data_dir + "/models/three_domains.xml");
    // Asks for the state through the reply, so a change counts only once list-domain shows it.
    auto state = [](const std::string &d) {
        return xpath_body(ask("list-domain", d), "//gprop:GenericProperty[@key='state']");
    };
    typedef std::vector<std::string> v;
    EXPECT_EQ(state("primary"), v{"active"});

    EXPECT_EQ(status_of(ask("stop-domain", "primary")), "success");
    EXPECT_EQ(state("primary"), v{"bound"});
    // Stopping a domain that is already stopped succeeds and leaves it bound; it does not go on to
    // inactive.
    EXPECT_EQ(status_of(ask("stop-domain", "primary")), "success");
    EXPECT_EQ(state("primary"), v{"bound"});
    EXPECT_EQ(status_of(ask("start-domain", "primary")), "success");
    EXPECT_EQ(state("primary"), v{"active"});
    EXPECT_EQ(status_of(ask("start-domain", "ldg1")), "success");
    EXPECT_EQ(state("ldg1"), v{"active"});

    EXPECT_EQ(status_of(ask("start-domain", "ldg2")), "failure");
    EXPECT_EQ(status_of(ask("stop-domain", "ldg2")), "failure");
    // The two refused requests must not have changed the state.
    EXPECT_EQ(state("ldg2"), v{"inactive"});
    // For a list action an empty name means every domain, but start and stop refuse it and so
    // cannot act on all domains at once.
    EXPECT_EQ(status_of(ask("start-domain")), "failure");
    EXPECT_EQ(status_of(ask("stop-domain")), "failure");

    // The all-domain list shows the changes too, in model order.
    EXPECT_EQ(xpath_body(ask("list-domain"), "//gprop:GenericProperty[@key='state']"),
              (v{"active", "active", "inactive"}));
}

// A reload replaces the whole model, states included; a failed one keeps
// the model in force and says why.
TEST(SimModelLoad, ReplacesTheModelOrKeepsIt)
{
    load(small_model);
    // Moves the state away from the one in the file. The second load must bring back "active",
    // which shows that states are not carried over.
    EXPECT_EQ(status_of(ask("stop-domain", "primary")), "success");
    load(small_model);
    EXPECT_EQ(xpath_body(ask("list-domain", "primary"), "//gprop:GenericProperty[@key='state']"),
              std::vector<std::string>{"active"});

    load(data_dir + "/models/three_domains.xml");
    const std::vector<std::string> three = {"primary", "ldg1", "ldg2"};
    EXPECT_EQ(xpath_body(ask("list-domain"), "//Content/@ovf:id"), three);
    // The guest belonged to the small model, so finding it now would mean that the old model was
    // still in use.
    EXPECT_EQ(status_of(ask("list-bindings", "guest<1>")), "failure");

    struct bad_case {
        // The reason is a fragment that the error text has to contain, not the full message.
        const char *text, *reason;
    } bad[] = {
        {"<tgrd_model><domain name='a'>", "line"},
        {"<model/>", "root element"},
        {"<tgrd_model><router/></tgrd_model>", "unknown element <router>"},
        {"<tgrd_model><domain state='active'/></tgrd_model>", "without a name"},
        {"<tgrd_model><domain name='a' colour='red'/></tgrd_model>", "unknown attribute \"colour\""},
        {"<tgrd_model><domain name='a'><cpu/><cpu/></domain></tgrd_model>", "second <cpu>"},
        {"<tgrd_model><domain name='a'><disk/></domain></tgrd_model>", "unknown element <disk>"},
        {"<tgrd_model><domain name='a' state='inactive'><vcpu pid='0'/></domain></tgrd_model>",
         "not bound"},
        {"<tgrd_model><domain name='a' state='inactive'><mblock size='1G'/></domain></tgrd_model>",
         "not bound"},
        {"<tgrd_model><pool><strand/><disk/></pool></tgrd_model>", "unknown element <disk> in <pool>"},
        {"<tgrd_model><domain name='a'><vds><volume/></vds></domain></tgrd_model>",
         "takes no child elements"},
    };
    for (const bad_case &b : bad) {
        SCOPED_TRACE(b.text);
        std::string err;
        EXPECT_FALSE(load_text(b.text, err));
        EXPECT_NE(err.find(b.reason), std::string::npos) << err;
        // Checked after each bad model, so a load that fails halfway through its elements must not
        // have replaced any of the three domains.
        EXPECT_EQ(xpath_body(ask("list-domain"), "//Content/@ovf:id"), three);
    }
    std::string err;
    EXPECT_FALSE(sim_model_load("/nonexistent/model.xml", err));
    // The message has to name the path that could not be read.
    EXPECT_NE(err.find("/nonexistent/model.xml"), std::string::npos) << err;
}

// An inactive domain's bindings carry no Binding and no memory Section; a
// bound one's do, even when it is not running.
TEST(SimModelBindings, FollowTheBoundState)
{
    load(data_dir + "/models/three_domains.xml");
    const std::string cpu = "//Section/Item[rasd:OtherResourceType='cpu']";
    const std::string mem = "//Section/Item[rasd:OtherResourceType='memory']";
    const std::string mau = "//Section/Item[rasd:OtherResourceType='mau']";
    for (const char *d : {"primary", "ldg1"}) {
        SCOPED_TRACE(d);
        std::string body = ask("list-bindings", d);
        EXPECT_EQ(xpath_body(body, cpu + "/bind:Binding").size(), 1u);
        EXPECT_EQ(xpath_body(body, mem + "/bind:Binding").size(), 1u);
        EXPECT_EQ(xpath_body(body, mau + "/bind:Binding").size(), 1u);
    }
    std::string body = ask("list-bindings", "ldg2");
    // An unbound domain still reports the CPU amount it asks for, here 8, although it has no CPUs
    // bound to it.
    EXPECT_EQ(xpath_body(body, cpu + "/AllocationUnits"), std::vector<std::string>{"8"});
    EXPECT_TRUE(xpath_body(body, cpu + "/bind:Binding").empty());
    EXPECT_TRUE(xpath_body(body, mem).empty());
    EXPECT_TRUE(xpath_body(body, mau + "/bind:Binding").empty());

    // Bound CPUs and memory blocks of primary, in model order.
    body = ask("list-bindings", "primary");
    // Four CPUs on two cores, so each core id comes twice.
    EXPECT_EQ(xpath_body(body, cpu + "/bind:Binding/Item/gprop:GenericProperty[@key='cid']"),
              (std::vector<std::string>{"0", "0", "1", "1"}));
    // Two memory blocks with three properties each give six keys, and the properties of a block
    // stay together.
    EXPECT_EQ(xpath_body(body, mem + "/bind:Binding/gprop:GenericProperty/@key"),
              (std::vector<std::string>{"real_addr", "phys_addr", "size", "real_addr", "phys_addr",
                                        "size"}));
    EXPECT_EQ(xpath_body(body, mau + "/bind:Binding/Section/Item[rasd:OtherResourceType='cpuset']"
                               "/gprop:GenericProperty[@key='number']"),
              (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
}

// A volume is bound when some virtual disk of any domain names its disk
// server and its name; the same volume name on another server is not.
TEST(SimModelBindings, CountBoundVolumesPerDiskServer)
{
    std::string err;
    // The names overlap on purpose: "shared" exists on three disk servers and two disks use the
    // one on vds0, while nothing names "spare".
    ASSERT_TRUE(load_text(
        "<tgrd_model>"
        "<domain name='primary'>"
        " <vds service_name='vds0'/><vds service_name='vds1'/>"
        " <volume vol_name='shared' service_name='vds0' block_dev='/a'/>"
        " <volume vol_name='shared' service_name='vds1' block_dev='/b'/>"
        " <volume vol_name='other' service_name='vds0' block_dev='/c'/>"
        " <volume vol_name='spare' service_name='vds0' block_dev='/d'/>"
        "</domain>"
        "<domain name='io'>"
        " <vds service_name='iovds'/>"
        " <volume vol_name='shared' service_name='iovds' block_dev='/e'/>"
        " <vdisk vdisk_name='d9' vol_name='other' service_name='vds0'/>"
        "</domain>"
        "<domain name='guest'>"
        " <vdisk vdisk_name='d0' vol_name='shared' service_name='vds0'/>"
        " <vdisk vdisk_name='d1' vol_name='shared' service_name='iovds'/>"
        " <vdisk vdisk_name='d2' vol_name='shared' service_name='vds0'/>"
        "</domain>"
        "</tgrd_model>",
        err))
        << err;
    // Picks the disk server by its service_name and returns one property of each volume listed in
    // its Binding, in reply order.
    auto bound = [](const std::string &domain, const std::string &service, const char *key) {
        return xpath_body(ask("list-bindings", domain),
                          "//Section/Item[rasd:OtherResourceType='vds'][gprop:GenericProperty[@key="
                          "'service_name']='" + service + "']/bind:Binding/Item/gprop:GenericProperty[@key='" +
                              key + "']");
    };
    typedef std::vector<std::string> v;
    // Order follows the volumes and not the disks: "shared" comes first although the disk for
    // "other" stands in an earlier domain. "spare" is absent because no disk names it.
    EXPECT_EQ(bound("primary", "vds0", "vol_name"), (v{"shared", "other"}));
    // "shared" is used by d0 and d2 but listed once, with the first of them.
    EXPECT_EQ(bound("primary", "vds0", "vdisk_name"), (v{"d0", "d9"}));
    // The domain named is the one that holds the disk, not the one that offers the volume.
    EXPECT_EQ(bound("primary", "vds0", "tarn_name"), (v{"guest", "io"}));
    EXPECT_EQ(bound("primary", "vds1", "vol_name"), v{});
    // A disk server without bound volumes still has its Binding element, only empty. That lets a
    // reader tell none bound from not known.
    EXPECT_EQ(xpath_body(ask("list-bindings", "primary"),
                         "//Item[gprop:GenericProperty='vds1']/bind:Binding").size(),
              1u);
    EXPECT_EQ(bound("io", "iovds", "vdisk_name"), v{"d1"});
}

// A name that repeats is listed each time; a named request takes the first.
TEST(SimModelReplies, ListARepeatedNameTwice)
{
    std::string err;
    ASSERT_TRUE(load_text("<tgrd_model><domain name='a' state='active'/><domain name='b'/>"
                          "<domain name='a' state='bound'/></tgrd_model>",
                          err))
        << err;
    typedef std::vector<std::string> v;
    EXPECT_EQ(xpath_body(ask("list-domain"), "//Content/@ovf:id"), (v{"a", "b", "a"}));
    EXPECT_EQ(xpath_body(ask("list-domain", "a"), "//gprop:GenericProperty[@key='state']"), v{"active"});
    EXPECT_EQ(status_of(ask("stop-domain", "a")), "success");
    // Only the first "a" was stopped; the second was bound from the start. "b" has no state
    // attribute and hence no state property, so three domains give two values.
    EXPECT_EQ(xpath_body(ask("list-domain"), "//gprop:GenericProperty[@key='state']"),
              (v{"bound", "bound"}));
}

// Model values reach the reply untouched, attributes in the order written:
// absent attributes are absent properties, upper-case ones are elements.
TEST(SimModelReplies, CopyModelValuesVerbatim)
{
    // Longer than an ordinary name, to show that the reply does not shorten it.
    std::string long_name(300, 'n');
    std::string err;
    ASSERT_TRUE(load_text("<tgrd_model><domain name='d'>"
                          "<vsw mtu='0x5dc' Address='00:14:4f:00:00:00:0' service_name='" +
                              long_name + "'/>"
                          "<vsw service_name=''/>"
                          "</domain></tgrd_model>",
                          err))
        << err;
    std::string body = ask("list-services", "d");
    // Skips the leading resource type. Address is an element without a key, so the three
    // attributes give only two keys.
    EXPECT_EQ(xpath_body(body, "//Section[1]/Item/*[position() > 1]/@key"),
              (std::vector<std::string>{"mtu", "service_name"}));
    // Child 1 is the resource type, so the attributes follow as children 2, 3 and 4 in the order
    // written. The number stays "0x5dc" and is not converted to 1500.
    EXPECT_EQ(xpath_body(body, "//Section[1]/Item/*[2]"), std::vector<std::string>{"0x5dc"});
    EXPECT_EQ(xpath_body(body, "//Section[1]/Item/*[3][self::Address]"),
              std::vector<std::string>{"00:14:4f:00:00:00:0"});
    EXPECT_EQ(xpath_body(body, "//Section[1]/Item/*[4]"), std::vector<std::string>{long_name});
    // An attribute that is present but empty becomes an empty property, while the absent Address
    // below gives no element at all.
    EXPECT_EQ(xpath_body(body, "//Section[2]/Item/gprop:GenericProperty[@key='service_name']"),
              std::vector<std::string>{""});
    EXPECT_TRUE(xpath_body(body, "//Section[2]/Item/Address").empty());
}

// Answers, start/stop and reloads from several threads at once.
TEST(SimModelLoad, ServesWhileReloading)
{
    load(data_dir + "/models/vio.xml");
    // Atomic because four reader threads and the main thread may set it at the same time; it is
    // read once all readers have been joined.
    std::atomic<bool> bad{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; t++)
        readers.emplace_back([&bad] {
            for (int i = 0; i < 100; i++) {
                sim_xml_request req;
                // Alternates two replies, so that different parts of the model are read while it
                // is being replaced.
                req.action = i % 2 ? "list-bindings" : "list-constraints";
                sim_xml_answer a = sim_model_answer(req);
                // Parsing the body also catches a reply that was mixed or cut short by a reload,
                // which handled alone would not show.
                xml_doc_ptr doc = parse_text(a.body);
                if (!a.handled || !doc)
                    bad = true;
            }
        });
    for (int i = 0; i < 50; i++) {
        std::string err;
        // Even rounds load demo.xml and odd ones vio.xml, so each reload really changes the model
        // under the readers.
        if (!sim_model_load(data_dir + (i % 2 ? "/models/vio.xml" : "/models/demo.xml"), err))
            bad = true;
        sim_xml_request req;
        req.action = i % 2 ? "start-domain" : "stop-domain";
        req.domain = "primary";
        // The answer is ignored; the call is there to change states while other threads read them.
        sim_model_answer(req);
    }
    // Every thread must be joined before the vector goes away, since destroying a joinable
    // std::thread ends the program.
    for (std::thread &t : readers)
        t.join();
    EXPECT_FALSE(bad);
}
