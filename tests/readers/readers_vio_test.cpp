/*
 * Readers of virtual I/O and variable replies: fixture replies checked
 * against their expected records, and tables of reply variations for the
 * property rules (required or optional, cut texts, numbers, MAC addresses).
 */
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mib_tgr_records.h"
#include "mib_tgr_xml_v3_parse.h"
#include "reply_text.h"

using namespace reply_text;

namespace {

// Builds the MAC as an element of its own, not as a keyed property, because the switch and device
// readers look for an Address element. The text goes in unescaped, so a caller must not pass
// characters that XML reserves.
std::string
mac_el(const std::string &mac)
{
    return "<Address>" + mac + "</Address>";
}

TEST(ReaderVioFixture, ConstraintsReplyGivesEveryRecordOfEachKind)
{
    xml_doc_ptr doc = parse_text(fixture("constraints_ldg1.xml"));
    ASSERT_TRUE(doc);

    // Starts at -1 so that a reader which never writes the count cannot pass for one that reported
    // 0. The same variable then serves each reader in turn and holds the count of the latest call.
    int n = -1;
    vds_info_t **vds = NULL;
    ASSERT_EQ(0, parse_xml_v3_get_vds(doc.get(), &n, &vds));
    ASSERT_EQ(2, n);
    EXPECT_STREQ("primary-vds0", vds[0]->service_name);
    EXPECT_EQ(2, vds[0]->num_avail_volumes);
    EXPECT_EQ(0, vds[0]->num_used_volumes);
    EXPECT_STREQ("ldg1", vds[0]->tarn_name);
    EXPECT_STREQ("primary-vds1", vds[1]->service_name);
    EXPECT_EQ(1, vds[1]->num_avail_volumes);
    // Both records are expected to carry 0 here, the second one too, so index is not the position
    // in the list.
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(0u, vds[i]->index);
        EXPECT_EQ(0u, vds[i]->tarn_index);
    }
    // The free needs the count that came with this list, so it has to run before the next reader
    // overwrites n.
    tgr_free_list(vds, n);

    vdsdev_info_t **dev = NULL;
    ASSERT_EQ(0, parse_xml_v3_get_vdsdev(doc.get(), &n, &dev));
    ASSERT_EQ(3, n);
    EXPECT_STREQ("vol1", dev[0]->vol_name);
    EXPECT_STREQ("/dev/dsk/c0t1d0s2", dev[0]->block_dev);
    EXPECT_STREQ("ro,slice", dev[0]->vol_opts);
    EXPECT_STREQ("mpg-a", dev[0]->mpgroup);
    EXPECT_STREQ("primary-vds0", dev[0]->service_name);
    EXPECT_STREQ("vol2", dev[1]->vol_name);
    // An option the reply leaves out is expected as empty text. EXPECT_STREQ treats NULL and "" as
    // different, so a NULL here would fail.
    EXPECT_STREQ("", dev[1]->vol_opts);
    EXPECT_STREQ("", dev[1]->mpgroup);
    EXPECT_STREQ("vol3", dev[2]->vol_name);
    EXPECT_STREQ("primary-vds1", dev[2]->service_name);
    EXPECT_STREQ("/dev/zvol/dsk/tank/vol3", dev[2]->block_dev);
    tgr_free_list(dev, n);

    vdisk_info_t **disk = NULL;
    ASSERT_EQ(0, parse_xml_v3_get_vdisk(doc.get(), &n, &disk));
    ASSERT_EQ(2, n);
    EXPECT_STREQ("disk0", disk[0]->vdisk_name);
    EXPECT_STREQ("vol1", disk[0]->vol_name);
    EXPECT_STREQ("primary-vds0", disk[0]->service_name);
    EXPECT_STREQ("ldg1", disk[0]->tarn_name);
    EXPECT_EQ(30, disk[0]->timeout);
    EXPECT_STREQ("0", disk[0]->id);
    EXPECT_STREQ("disk1", disk[1]->vdisk_name);
    // Zero and empty text are the defaults for an absent timeout and id;
    // RequiredPropertyAbsentFailsOptionalGivesDefault checks the same rule property by property.
    EXPECT_EQ(0, disk[1]->timeout);
    EXPECT_STREQ("", disk[1]->id);
    EXPECT_EQ(0u, disk[1]->vdsdev_index);
    tgr_free_list(disk, n);

    envvar_info_t **var = NULL;
    ASSERT_EQ(0, parse_xml_v3_get_envvars(doc.get(), &n, &var));
    ASSERT_EQ(2, n);
    EXPECT_STREQ("auto-boot?", var[0]->name);
    EXPECT_STREQ("true", var[0]->value);
    EXPECT_STREQ("boot-device", var[1]->name);
    EXPECT_STREQ("disk0 net", var[1]->value);
    tgr_free_list(var, n);

    vcc_info_t **vcc = NULL;
    ASSERT_EQ(0, parse_xml_v3_get_vcc(doc.get(), &n, &vcc));
    ASSERT_EQ(1, n);
    EXPECT_STREQ("primary-vcc0", vcc[0]->service_name);
    EXPECT_EQ(5000, vcc[0]->min_port);
    EXPECT_EQ(5100, vcc[0]->max_port);
    EXPECT_STREQ("ldg1", vcc[0]->tarn_name);
    tgr_free_list(vcc, n);

    /* kinds this reply does not carry */
    vnet_info_t **vnet = NULL;
    // A reply without the kind is a failure with -1, not a success with an empty list. The count
    // must come back as 0 and the list pointer as NULL, so a caller has nothing to free.
    EXPECT_EQ(-1, parse_xml_v3_get_vnet(doc.get(), &n, &vnet));
    EXPECT_EQ(0, n);
    EXPECT_EQ(nullptr, vnet);
    vcons_info_t **cons = NULL;
    EXPECT_EQ(-1, parse_xml_v3_get_vcons(doc.get(), &n, &cons));
    EXPECT_EQ(nullptr, cons);
}

TEST(ReaderVioFixture, BindingsReplyGivesDevicesConsolesAndBoundVolumes)
{
    xml_doc_ptr doc = parse_text(fixture("bindings_ldg1.xml"));
    ASSERT_TRUE(doc);

    int n = -1;
    vnet_info_t **vnet = NULL;
    ASSERT_EQ(0, parse_xml_v3_get_vnet(doc.get(), &n, &vnet));
    ASSERT_EQ(2, n);
    EXPECT_STREQ("vnet0", vnet[0]->vnet_name);
    EXPECT_STREQ("primary-vsw0", vnet[0]->service_name);
    EXPECT_STREQ("00:14:4f:fa:3c:01", vnet[0]->mac_addr);
    EXPECT_STREQ("hybrid", vnet[0]->mode);
    EXPECT_STREQ("1", vnet[0]->pvid);
    EXPECT_STREQ("20,30", vnet[0]->vid);
    EXPECT_STREQ("phys-state", vnet[0]->linkprop);
    EXPECT_EQ(1500, vnet[0]->mtu);
    EXPECT_STREQ("0", vnet[0]->id);
    EXPECT_STREQ("ldg1", vnet[0]->tarn_name);
    EXPECT_STREQ("vnet1", vnet[1]->vnet_name);
    // The second device shows the optional fields at their defaults: empty texts, and 0 for the
    // mtu. Name, service and MAC address are required and have no default.
    EXPECT_STREQ("backup-vsw9", vnet[1]->service_name);
    EXPECT_STREQ("", vnet[1]->mode);
    EXPECT_STREQ("", vnet[1]->pvid);
    EXPECT_STREQ("", vnet[1]->vid);
    EXPECT_STREQ("", vnet[1]->linkprop);
    EXPECT_EQ(0, vnet[1]->mtu);
    EXPECT_STREQ("", vnet[1]->id);
    EXPECT_EQ(0u, vnet[1]->vsw_index);
    tgr_free_list(vnet, n);

    vcons_info_t **cons = NULL;
    ASSERT_EQ(0, parse_xml_v3_get_vcons(doc.get(), &n, &cons));
    ASSERT_EQ(2, n);
    EXPECT_STREQ("ldg1", cons[0]->group);
    EXPECT_EQ(5001, cons[0]->port);
    EXPECT_STREQ("on", cons[0]->enable_log);
    EXPECT_STREQ("primary-vcc0", cons[0]->service_name);
    EXPECT_STREQ("ldg1", cons[0]->tarn_name);
    EXPECT_STREQ("", cons[1]->group);
    EXPECT_EQ(5002, cons[1]->port);
    EXPECT_STREQ("", cons[1]->enable_log);
    EXPECT_STREQ("", cons[1]->service_name);
    tgr_free_list(cons, n);

    // This reader returns the count itself instead of filling a list. A server the reply does not
    // name gives 0, while -1 is kept for errors, as BoundVolumesPerDiskServer shows.
    EXPECT_EQ(2, parse_xml_v3_get_vds_volume_bind(doc.get(), "primary-vds0"));
    EXPECT_EQ(1, parse_xml_v3_get_vds_volume_bind(doc.get(), "primary-vds1"));
    EXPECT_EQ(0, parse_xml_v3_get_vds_volume_bind(doc.get(), "primary-vds7"));
}

TEST(ReaderVioFixture, ServicesReplyGivesSwitches)
{
    xml_doc_ptr doc = parse_text(fixture("services_primary.xml"));
    ASSERT_TRUE(doc);
    int n = -1;
    vsw_info_t **vsw = NULL;
    ASSERT_EQ(0, parse_xml_v3_get_vsw(doc.get(), &n, &vsw));
    ASSERT_EQ(2, n);
    EXPECT_STREQ("primary-vsw0", vsw[0]->service_name);
    EXPECT_STREQ("00:14:4f:f9:aa:01", vsw[0]->mac_addr);
    EXPECT_STREQ("nxge0", vsw[0]->dev_path);
    EXPECT_STREQ("sc", vsw[0]->mode);
    EXPECT_STREQ("1", vsw[0]->default_vlan_id);
    EXPECT_STREQ("1", vsw[0]->pvid);
    EXPECT_STREQ("20,30", vsw[0]->vid);
    EXPECT_STREQ("phys-state", vsw[0]->linkprop);
    EXPECT_EQ(9000, vsw[0]->mtu);
    EXPECT_STREQ("0", vsw[0]->id);
    EXPECT_STREQ("on", vsw[0]->inter_vnet_link);
    EXPECT_STREQ("primary", vsw[0]->tarn_name);
    EXPECT_STREQ("primary-vsw1", vsw[1]->service_name);
    EXPECT_STREQ("00:14:4f:f9:aa:02", vsw[1]->mac_addr);
    // Eight optional texts share one check. A failure prints the text found but not which field
    // held it.
    for (const char *f : {vsw[1]->dev_path, vsw[1]->mode, vsw[1]->default_vlan_id,
                          vsw[1]->pvid, vsw[1]->vid, vsw[1]->linkprop, vsw[1]->id,
                          vsw[1]->inter_vnet_link}) {
        EXPECT_STREQ("", f);
    }
    EXPECT_EQ(0, vsw[1]->mtu);
    tgr_free_list(vsw, n);
}

/*
 * One reader run over a generated reply: the result, and the first
 * record's fields as text (numbers in decimal) keyed by field name.
 */
struct outcome {
    // Return value of the reader: 0 on success, -1 on failure.
    int rc;
    // The count as the reader left it; run() starts it at -1 and expects 0 after a failure.
    int count;
    // Filled only when the reader succeeded with at least one record. The tests look fields up
    // with operator[], which gives "" for an unknown key, so a runner must store each field under
    // exactly the key the tests use.
    std::map<std::string, std::string> first;
};

using runner = std::function<outcome(xmlDocPtr)>;

// Gives numbers the same form as texts, so that a single map can hold a whole record; 1500 becomes
// "1500" and -1 becomes "-1".
std::string
num(long long v)
{
    return std::to_string(v);
}

// Calls one reader and turns its first record into text through the fields callback. It also
// checks the failure contract, so a test that compares only rc still covers the count and the list
// pointer. Callers name T explicitly, because a lambda converts to the std::function parameter
// only when T need not be deduced from it.
template <typename T>
outcome
run(xmlDocPtr d, int (*reader)(xmlDocPtr, int *, T ***),
    std::function<std::map<std::string, std::string>(const T *)> fields)
{
    int n = -1;
    T **l = NULL;
    outcome o;
    o.rc = reader(d, &n, &l);
    o.count = n;
    // The fields are copied into strings here, before the list is freed below, so an outcome never
    // points into freed records. The test on n keeps l[0] from being read in an empty list.
    if (o.rc == 0 && n > 0) {
        o.first = fields(l[0]);
    }
    // A failed reader must leave no half-built list behind: count 0 and a NULL pointer. These
    // checks do not stop the run, so the outcome still reaches the caller.
    if (o.rc != 0) {
        EXPECT_EQ(0, n);
        EXPECT_EQ(nullptr, l);
    }
    // Also runs after a failure, where the checks above expect l to be NULL and n to be 0.
    tgr_free_list(l, n);
    return o;
}

// One row per reader, from which the rule tests generate their replies. A test builds an Item with
// item_body(), wraps it in a Section of this kind, parses the reply and hands the document to run.
struct kind_desc {
    // Also the key into required_of() and into the field list of NumberTexts, so the spelling must
    // agree in all three places.
    const char *name;   /* reader */
    const char *kind;   /* Section kind */
    // True when the reader takes tarn_name from the id of the Content. It is false for vdsdev and
    // envvars, whose records are compared without a domain name.
    bool reads_id;
    props full;         /* every property, in reply order */
    // True when the Item also needs an Address element. That element is not part of full, so tests
    // that walk the properties add it by hand.
    bool has_mac;
    runner run;
};

// Builds the table anew on each call, so a test may copy or change a row without touching another
// test. The order matters in one place: RecordsFollowDocumentOrderAndOneBadSectionFailsAll takes
// the vdisk row by its index 2.
std::vector<kind_desc>
kinds()
{
    return {
        {"vds", "vds", true, {{"service_name", "svc-a"}}, false,
         [](xmlDocPtr d) {
             return run<vds_info_t>(d, parse_xml_v3_get_vds, [](const vds_info_t *r) {
                 // The map keys repeat the property names used in full, not the names of the
                 // struct fields. num_avail_volumes is computed by the reader and so has no entry
                 // in full.
                 return std::map<std::string, std::string>{
                     {"service_name", r->service_name},
                     {"num_avail_volumes", num(r->num_avail_volumes)},
                     {"tarn_name", r->tarn_name}};
             });
         }},
        {"vdsdev", "vds_volume", false,
         {{"vol_name", "v1"}, {"service_name", "svc-a"}, {"block_dev", "/dev/x"},
          {"vol_opts", "ro"}, {"mpgroup", "g1"}},
         false,
         [](xmlDocPtr d) {
             return run<vdsdev_info_t>(d, parse_xml_v3_get_vdsdev, [](const vdsdev_info_t *r) {
                 return std::map<std::string, std::string>{
                     {"vol_name", r->vol_name}, {"service_name", r->service_name},
                     {"block_dev", r->block_dev}, {"vol_opts", r->vol_opts},
                     {"mpgroup", r->mpgroup}};
             });
         }},
        {"vdisk", "disk", true,
         {{"vdisk_name", "d1"}, {"vol_name", "v1"}, {"service_name", "svc-a"},
          {"timeout", "12"}, {"id", "3"}},
         false,
         [](xmlDocPtr d) {
             return run<vdisk_info_t>(d, parse_xml_v3_get_vdisk, [](const vdisk_info_t *r) {
                 return std::map<std::string, std::string>{
                     {"vdisk_name", r->vdisk_name}, {"vol_name", r->vol_name},
                     {"service_name", r->service_name}, {"timeout", num(r->timeout)},
                     {"id", r->id}, {"tarn_name", r->tarn_name}};
             });
         }},
        {"vsw", "vsw", true,
         {{"service_name", "sw"}, {"dev_path", "net0"}, {"mode", "sc"},
          {"default-vlan-id", "1"}, {"pvid", "2"}, {"vid", "3"}, {"linkprop", "lp"},
          {"mtu", "1500"}, {"id", "4"}, {"inter_vnet_link", "off"}},
         true,
         [](xmlDocPtr d) {
             return run<vsw_info_t>(d, parse_xml_v3_get_vsw, [](const vsw_info_t *r) {
                 // The MAC address is stored under "Address", the name that item_body() and
                 // required_of() use for the element. "default-vlan-id" keeps its hyphens, unlike
                 // the field default_vlan_id.
                 return std::map<std::string, std::string>{
                     {"service_name", r->service_name}, {"Address", r->mac_addr},
                     {"dev_path", r->dev_path}, {"mode", r->mode},
                     {"default-vlan-id", r->default_vlan_id}, {"pvid", r->pvid},
                     {"vid", r->vid}, {"linkprop", r->linkprop}, {"mtu", num(r->mtu)},
                     {"id", r->id}, {"inter_vnet_link", r->inter_vnet_link},
                     {"tarn_name", r->tarn_name}};
             });
         }},
        {"vnet", "network", true,
         {{"vnet_name", "vn"}, {"service_name", "sw"}, {"mode", "hybrid"}, {"pvid", "2"},
          {"vid", "3"}, {"linkprop", "lp"}, {"mtu", "9000"}, {"id", "4"}},
         true,
         [](xmlDocPtr d) {
             return run<vnet_info_t>(d, parse_xml_v3_get_vnet, [](const vnet_info_t *r) {
                 return std::map<std::string, std::string>{
                     {"vnet_name", r->vnet_name}, {"service_name", r->service_name},
                     {"Address", r->mac_addr}, {"mode", r->mode}, {"pvid", r->pvid},
                     {"vid", r->vid}, {"linkprop", r->linkprop}, {"mtu", num(r->mtu)},
                     {"id", r->id}, {"tarn_name", r->tarn_name}};
             });
         }},
        {"envvars", "var", false, {{"name", "auto-boot?"}, {"value", "false"}}, false,
         [](xmlDocPtr d) {
             return run<envvar_info_t>(d, parse_xml_v3_get_envvars, [](const envvar_info_t *r) {
                 // No tarn_name here, which matches reads_id being false for this row.
                 return std::map<std::string, std::string>{{"name", r->name},
                                                           {"value", r->value}};
             });
         }},
        {"vcc", "vcc", true,
         {{"service_name", "cc"}, {"min_port", "5000"}, {"max_port", "5099"}}, false,
         [](xmlDocPtr d) {
             return run<vcc_info_t>(d, parse_xml_v3_get_vcc, [](const vcc_info_t *r) {
                 return std::map<std::string, std::string>{
                     {"service_name", r->service_name}, {"min_port", num(r->min_port)},
                     {"max_port", num(r->max_port)}, {"tarn_name", r->tarn_name}};
             });
         }},
        {"vcons", "console", true,
         {{"group", "grp"}, {"port", "5001"}, {"enable-log", "on"}, {"service_name", "cc"}},
         false,
         [](xmlDocPtr d) {
             return run<vcons_info_t>(d, parse_xml_v3_get_vcons, [](const vcons_info_t *r) {
                 // The property is spelled enable-log and the field enable_log; the lookup in the
                 // tests goes by the property name.
                 return std::map<std::string, std::string>{
                     {"group", r->group}, {"port", num(r->port)},
                     {"enable-log", r->enable_log}, {"service_name", r->service_name},
                     {"tarn_name", r->tarn_name}};
             });
         }},
    };
}

/* The Item body of one Section: the properties (one left out or replaced)
 * and, for switches and devices, the Address element. */
std::string
item_body(const kind_desc &k, const std::string &drop = "",
          const std::string &key = "", const std::string &value = "",
          const std::string &mac = "00:14:4f:00:00:01")
{
    // Walks the full property list and copies it with at most one change. If drop and key name the
    // same property, drop wins because it is tested first. The default "" matches no property, so
    // item_body(k) alone gives a complete Item.
    props p;
    for (const auto &kv : k.full) {
        if (kv.first == drop) {
            continue;
        }
        // An empty value is written as a property that is present but empty, which the readers
        // treat differently from an absent one.
        p.push_back(kv.first == key ? std::make_pair(kv.first, value) : kv);
    }
    std::string body = gprops(p);
    // "Address" works as a value of drop although it is not a property: it suppresses the element
    // instead.
    if (k.has_mac && drop != "Address") {
        body += mac_el(mac);
    }
    return body;
}

// Lists what a Section must carry for its reader to succeed; anything else in full is optional.
// The set for vcons is empty, so a console Section with any single property left out still reads.
// The returned reference points into a static map and stays valid after the call.
const std::set<std::string> &
required_of(const std::string &reader)
{
    static const std::map<std::string, std::set<std::string>> req = {
        {"vds", {"service_name"}},
        {"vdsdev", {"vol_name", "service_name", "block_dev"}},
        {"vdisk", {"vdisk_name", "vol_name", "service_name"}},
        {"vsw", {"service_name", "Address"}},
        {"vnet", {"vnet_name", "service_name", "Address"}},
        {"envvars", {"name", "value"}},
        {"vcc", {"service_name", "min_port", "max_port"}},
        {"vcons", {}},
    };
    // at() throws for a name that is not listed, so a new row in kinds() needs a row here as well,
    // even if its set is empty.
    return req.at(reader);
}

TEST(ReaderVioRules, RequiredPropertyAbsentFailsOptionalGivesDefault)
{
    for (const kind_desc &k : kinds()) {
        // Collects the names to leave out one at a time: the properties in reply order and, where
        // the kind has one, the Address element.
        std::vector<std::string> keys;
        for (const auto &kv : k.full) {
            keys.push_back(kv.first);
        }
        if (k.has_mac) {
            keys.push_back("Address");
        }
        for (const std::string &drop : keys) {
            SCOPED_TRACE(std::string(k.name) + " without " + drop);
            /* a good Section first: one bad Section fails them all */
            std::string text = domain_reply(section(k.kind, item_body(k)) +
                                            section(k.kind, item_body(k, drop)));
            xml_doc_ptr d = parse_text(text);
            ASSERT_TRUE(d);
            outcome o = k.run(d.get());
            bool required = required_of(k.name).count(drop) != 0;
            if (required) {
                // The first Section is complete, yet the result is -1: the reader gives up the
                // whole list instead of returning the records it could read.
                EXPECT_EQ(-1, o.rc);
                continue;
            }
            ASSERT_EQ(0, o.rc);
            // Without an optional property the second Section still counts as a record, so both
            // are expected.
            EXPECT_EQ(2, o.count);
        }
        /* the defaults of the optional ones, on a single Section */
        for (const std::string &drop : keys) {
            if (required_of(k.name).count(drop) != 0) {
                continue;
            }
            SCOPED_TRACE(std::string(k.name) + " default of " + drop);
            xml_doc_ptr d = parse_text(domain_reply(section(k.kind, item_body(k, drop))));
            outcome o = k.run(d.get());
            ASSERT_EQ(0, o.rc);
            // Only optional numbers matter here, so min_port and max_port are not named: they are
            // required and were skipped above. For example, a vnet without mtu must give "0", and
            // one without pvid must give "".
            bool number = drop == "mtu" || drop == "timeout" || drop == "port";
            EXPECT_EQ(number ? "0" : "", o.first[drop]);
        }
    }
}

// Separates present but empty from absent. A vcc without min_port fails with -1, but a vcc with an
// empty min_port succeeds and gives 0; an empty required text gives "".
TEST(ReaderVioRules, RequiredPropertyPresentButEmptyIsEmptyOrZero)
{
    for (const kind_desc &k : kinds()) {
        for (const std::string &key : required_of(k.name)) {
            if (key == "Address") {
                continue; /* the MAC rule has its own table */
            }
            SCOPED_TRACE(std::string(k.name) + " empty " + key);
            xml_doc_ptr d = parse_text(domain_reply(section(k.kind, item_body(k, "", key, ""))));
            outcome o = k.run(d.get());
            ASSERT_EQ(0, o.rc);
            // The two port limits of vcc are the only required numbers in required_of().
            bool number = key == "min_port" || key == "max_port";
            EXPECT_EQ(number ? "0" : "", o.first[key]);
        }
    }
}

TEST(ReaderVioRules, TextsAreCutAt255Characters)
{
    const std::string t255(255, 'a');
    // The two letters mark the boundary: a cut after 255 characters leaves only b, so a single c
    // in the result means that too much was copied.
    const std::string t300 = std::string(255, 'b') + std::string(45, 'c');
    for (const kind_desc &k : kinds()) {
        /* the first text property of each record type */
        std::string key;
        // Takes the first property that is not a number, since a number could not hold these
        // texts. For vcc this is service_name, for vcons it is group.
        for (const auto &kv : k.full) {
            if (kv.first != "mtu" && kv.first != "timeout" && kv.first != "port" &&
                kv.first != "min_port" && kv.first != "max_port") {
                key = kv.first;
                break;
            }
        }
        for (const std::string &text : {t255, t300}) {
            SCOPED_TRACE(std::string(k.name) + " " + key + " of " + num(text.size()));
            xml_doc_ptr d = parse_text(domain_reply(section(k.kind, item_body(k, "", key, text))));
            outcome o = k.run(d.get());
            ASSERT_EQ(0, o.rc);
            // Compares the exact text, so a cut that is one character too early fails as well. The
            // 255-character text must come back whole, and the 300-character one loses its last
            // 45.
            EXPECT_EQ(text.substr(0, 255), o.first[key]);
        }
        if (k.reads_id) {
            SCOPED_TRACE(std::string(k.name) + " long domain name");
            // The same limit applies to tarn_name, which comes from the Content and not from a
            // property; here the Item itself is left complete.
            xml_doc_ptr d = parse_text(domain_reply(section(k.kind, item_body(k)), t300));
            outcome o = k.run(d.get());
            ASSERT_EQ(0, o.rc);
            EXPECT_EQ(t300.substr(0, 255), o.first["tarn_name"]);
        }
    }
}

TEST(ReaderVioRules, DomainNameFromContentId)
{
    for (const kind_desc &k : kinds()) {
        SCOPED_TRACE(k.name);
        std::string sec = section(k.kind, item_body(k));
        xml_doc_ptr none = parse_text(domain_reply(sec, "", false));
        // A reader that needs the domain name must fail when the id is missing, whereas the empty
        // id tried next is accepted and read as "".
        outcome o = k.run(none.get());
        /* the disk-server volumes and the variables never read it */
        EXPECT_EQ(k.reads_id ? -1 : 0, o.rc);

        xml_doc_ptr empty = parse_text(domain_reply(sec, ""));
        o = k.run(empty.get());
        ASSERT_EQ(0, o.rc);
        if (k.reads_id) {
            EXPECT_EQ("", o.first["tarn_name"]);
        }
    }
}

// Four ways to have nothing to read, plus a NULL document, must all end in -1. Only rc is
// compared, because run() already checks the count and the list pointer on every failure.
TEST(ReaderVioRules, NoSectionOfTheKindOrFailureStatusGivesNothing)
{
    for (const kind_desc &k : kinds()) {
        SCOPED_TRACE(k.name);
        /* another kind only */
        xml_doc_ptr other = parse_text(domain_reply(psection("tarn_info", {{"hostid", "1"}})));
        EXPECT_EQ(-1, k.run(other.get()).rc);
        /* the right kind, but not a success */
        xml_doc_ptr failed =
            parse_text(domain_reply(section(k.kind, item_body(k)), "ldg1", true, "failure"));
        // The Section is complete and would read with a success status, so the failure status
        // alone decides the result.
        EXPECT_EQ(-1, k.run(failed.get()).rc);
        /* an empty Content */
        xml_doc_ptr empty = parse_text(domain_reply(""));
        EXPECT_EQ(-1, k.run(empty.get()).rc);
        /* no document at all */
        EXPECT_EQ(-1, k.run(NULL).rc);
    }
}

TEST(ReaderVioRules, MacAddressRule)
{
    // The rows differ in length and presence, not in whether the digits make sense. Seventeen
    // characters or fewer come back as written, the 18-character text is replaced by zeros instead
    // of being cut, and a missing element fails the reader.
    struct {
        const char *mac; /* NULL: no Address element */
        int rc;
        const char *want;
    } cases[] = {
        {"00:14:4f:fa:3c:01", 0, "00:14:4f:fa:3c:01"},   /* 17 characters */
        {"00:14:4f:fa:3c:012", 0, "00:00:00:00:00:00"},  /* 18 */
        {"", 0, ""},
        {"not-a-mac", 0, "not-a-mac"},                   /* not otherwise checked */
        {NULL, -1, ""},
    };
    for (const kind_desc &k : kinds()) {
        if (!k.has_mac) {
            continue;
        }
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(k.name) + " mac " + (c.mac ? c.mac : "(none)"));
            // A row with a NULL mac leaves the element out, while a row with "" writes an empty
            // one.
            std::string body = c.mac ? item_body(k, "", "", "", c.mac)
                                     : item_body(k, "Address");
            xml_doc_ptr d = parse_text(domain_reply(section(k.kind, body)));
            outcome o = k.run(d.get());
            ASSERT_EQ(c.rc, o.rc);
            if (c.rc == 0) {
                EXPECT_EQ(c.want, o.first["Address"]);
            }
        }
        /* a keyed property named Address is not the element */
        SCOPED_TRACE(std::string(k.name) + " Address as a property");
        // Here the address is present under the right name but in the wrong form, so the required
        // element still counts as missing.
        xml_doc_ptr d = parse_text(domain_reply(
            section(k.kind, item_body(k, "Address") + gprops({{"Address", "00:14:4f:00:00:09"}}))));
        EXPECT_EQ(-1, k.run(d.get()).rc);
    }
}

// One table of number texts is tried on each numeric property. A prefix sets the base: 0x5dc is
// 5*256 + 13*16 + 12 = 1500, and 017 is 8 + 7 = 15. Reading stops at the first character that does
// not fit, so "1500 jumbo" gives 1500, and an empty text gives 0.
TEST(ReaderVioRules, NumberTexts)
{
    struct {
        const char *text;
        long long want64;
        // What a 32-bit field keeps of the 64-bit result. 4294967297 is 2^32 + 1, whose low 32
        // bits are 1. The saturated maximum has all its low 32 bits set, which reads as -1.
        long long want32;
    } cases[] = {
        {"0x5dc", 1500, 1500},
        {"017", 15, 15},
        {"1500 jumbo", 1500, 1500},
        {"", 0, 0},
        {"-1", -1, -1},
        {"9223372036854775808", 9223372036854775807LL, -1}, /* 64-bit saturates */
        {"4294967297", 4294967297LL, 1},                     /* 32-bit: low bits */
    };
    // Pairs of reader and property, covering each number that is read from a property. A new
    // numeric property has to be added here to be tested.
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"vsw", "mtu"}, {"vnet", "mtu"}, {"vdisk", "timeout"},
        {"vcc", "min_port"}, {"vcc", "max_port"}, {"vcons", "port"}};
    for (const kind_desc &k : kinds()) {
        for (const auto &f : fields) {
            if (f.first != k.name) {
                continue;
            }
            // mtu and timeout keep the full 64-bit value; the port numbers are 32 bits wide and
            // are compared with want32.
            bool is64 = f.second == "mtu" || f.second == "timeout";
            for (const auto &c : cases) {
                SCOPED_TRACE(f.first + " " + f.second + "=" + c.text);
                xml_doc_ptr d =
                    parse_text(domain_reply(section(k.kind, item_body(k, "", f.second, c.text))));
                outcome o = k.run(d.get());
                ASSERT_EQ(0, o.rc);
                EXPECT_EQ(num(is64 ? c.want64 : c.want32), o.first[f.second]);
            }
        }
    }
}

TEST(ReaderVioRules, RecordsFollowDocumentOrderAndOneBadSectionFailsAll)
{
    // Copies the row out of the temporary vector. The name check below catches a change in the
    // order of kinds(), which would otherwise test another reader unnoticed.
    kind_desc disk = kinds()[2];
    ASSERT_STREQ("vdisk", disk.name);
    std::string text = domain_reply(
        psection("disk", {{"vdisk_name", "d1"}, {"vol_name", "v1"}, {"service_name", "s"}}) +
        psection("var", {{"name", "x"}, {"value", "y"}}) +
        psection("disk", {{"vdisk_name", "d2"}, {"vol_name", "v2"}, {"service_name", "s"}}) +
        psection("disk", {{"vdisk_name", "d3"}, {"service_name", "s"}}));
    xml_doc_ptr d = parse_text(text);
    int n = -1;
    vdisk_info_t **l = NULL;
    // d1 and d2 are complete, but d3 lacks vol_name, so no record is returned at all.
    EXPECT_EQ(-1, parse_xml_v3_get_vdisk(d.get(), &n, &l));
    EXPECT_EQ(0, n);
    EXPECT_EQ(nullptr, l);

    /* the same without the bad third disk */
    text = domain_reply(
        psection("disk", {{"vdisk_name", "d1"}, {"vol_name", "v1"}, {"service_name", "s"}}) +
        psection("var", {{"name", "x"}, {"value", "y"}}) +
        psection("disk", {{"vdisk_name", "d2"}, {"vol_name", "v2"}, {"service_name", "s"}}));
    // Assigning d releases the first document. The failed call above left l NULL, so there is no
    // earlier list to free before l is used again.
    d = parse_text(text);
    ASSERT_EQ(0, parse_xml_v3_get_vdisk(d.get(), &n, &l));
    // The var Section between the two disks neither counts nor ends the search.
    ASSERT_EQ(2, n);
    EXPECT_STREQ("d1", l[0]->vdisk_name);
    EXPECT_STREQ("d2", l[1]->vdisk_name);
    tgr_free_list(l, n);
}

TEST(ReaderVioRules, SectionsPastTheCountedOnesAreNotWrittenPastTheList)
{
    /* The section counter stops at the first element not named Section;
     * the walk still sees the later Section, and must not overrun. */
    std::string text = domain_reply(
        psection("var", {{"name", "a"}, {"value", "1"}}) + "<Other/>" +
        psection("var", {{"name", "b"}, {"value", "2"}}));
    xml_doc_ptr d = parse_text(text);
    int n = -1;
    envvar_info_t **l = NULL;
    ASSERT_EQ(0, parse_xml_v3_get_envvars(d.get(), &n, &l));
    // The counter met one Section before the Other element, so the list has one slot and the
    // record named b is left out.
    ASSERT_EQ(1, n);
    EXPECT_STREQ("a", l[0]->name);
    tgr_free_list(l, n);
}

// The vds reader counts volumes by matching the service_name of each vds_volume Section with that
// of the server. Volumes and servers are thus separate Sections of one reply, unlike the nested
// Binding used for bound volumes.
TEST(ReaderVioVolumes, AvailableVolumesPerDiskServer)
{
    // A NULL svc leaves service_name out altogether, which is the error case of the table.
    auto vol = [](const char *name, const char *svc) {
        props p = {{"vol_name", name}, {"block_dev", "/dev/x"}};
        if (svc != NULL) {
            p.push_back({"service_name", svc});
        }
        return psection("vds_volume", p);
    };
    std::string servers = psection("vds", {{"service_name", "A"}}) +
                          psection("vds", {{"service_name", "B"}});
    struct {
        const char *what;
        std::string volumes;
        long long a, b;
    } cases[] = {
        {"two on A, one on B", vol("1", "A") + vol("2", "A") + vol("3", "B"), 2, 1},
        {"none", "", 0, 0},
        {"a volume without service_name", vol("1", "A") + vol("2", NULL) + vol("3", "B"), -1, -1},
        {"names compared exactly", vol("1", "a") + vol("2", "A ") + vol("3", "B"), 0, 1},
    };
    // Names match by exact text, so "a" and "A " do not count for A. One volume without a
    // service_name makes the count -1 for both servers, even for B whose own volume is complete.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr d = parse_text(domain_reply(servers + c.volumes));
        int n = -1;
        vds_info_t **l = NULL;
        // The call succeeds in every row: an uncountable volume shows only as -1 in
        // num_avail_volumes and does not fail the reader.
        ASSERT_EQ(0, parse_xml_v3_get_vds(d.get(), &n, &l));
        ASSERT_EQ(2, n);
        EXPECT_EQ(c.a, l[0]->num_avail_volumes);
        EXPECT_EQ(c.b, l[1]->num_avail_volumes);
        EXPECT_EQ(0, l[0]->num_used_volumes);
        tgr_free_list(l, n);
    }
}

TEST(ReaderVioVolumes, BoundVolumesPerDiskServer)
{
    // Builds one vds Section in three forms: with filled Binding, with an empty Binding when bound
    // is 0, and with none when binding is false. A NULL svc also leaves out the service name.
    auto vds = [](const char *svc, int bound, bool binding = true) {
        std::string body = svc != NULL ? gprops({{"service_name", svc}}) : "";
        if (binding) {
            body += "<bind:Binding>";
            for (int i = 0; i < bound; i++) {
                body += "<Item>" + gprops({{"vol_name", "v" + num(i)}}) + "</Item>";
            }
            body += "</bind:Binding>";
        }
        return section("vds", body);
    };
    struct {
        const char *what;
        std::string sections;
        const char *status;
        int a, b;
    } cases[] = {
        {"three bound on A, one on B", vds("A", 3) + vds("B", 1), "success", 3, 1},
        {"A twice adds up", vds("A", 2) + vds("B", 1) + vds("A", 1), "success", 3, 1},
        {"A without Binding", vds("A", 0, false) + vds("B", 2), "success", -1, 2},
        {"empty Binding", vds("A", 0) + vds("B", 2), "success", 0, 2},
        {"a vds without service_name", vds("A", 1) + vds(NULL, 1) + vds("B", 1), "success", -1, -1},
        {"server not named", vds("B", 2), "success", 0, 2},
        {"not a success", vds("A", 3) + vds("B", 1), "failure", -1, -1},
    };
    // Counts of Sections naming the same server add up: 2 + 1 = 3 for A. A server without a
    // Binding gives -1 for itself only, but a vds without a service_name spoils both answers,
    // including that for A, whose Section stands before it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        xml_doc_ptr d = parse_text(domain_reply(c.sections, "ldg1", true, c.status));
        ASSERT_TRUE(d);
        EXPECT_EQ(c.a, parse_xml_v3_get_vds_volume_bind(d.get(), "A"));
        EXPECT_EQ(c.b, parse_xml_v3_get_vds_volume_bind(d.get(), "B"));
    }
    // A NULL document is an error, not a reply without volumes, hence -1 and not 0.
    EXPECT_EQ(-1, parse_xml_v3_get_vds_volume_bind(NULL, "A"));
}

/* Every reader of this unit on one reply, checking only the list contract. */
void
run_all_vio(xmlDocPtr d)
{
    for (const kind_desc &k : kinds()) {
        outcome o = k.run(d);
        if (o.rc == 0) {
            // Success always means at least one record; a reply with none must take the -1 branch.
            EXPECT_GE(o.count, 1);
        } else {
            EXPECT_EQ(-1, o.rc);
        }
    }
    // The count is not checked, since a changed reply may rightly give any result. The call is
    // here to run the code on damaged input.
    parse_xml_v3_get_vds_volume_bind(d, "primary-vds0");
}

TEST(ReaderVioMutation, TruncatedAndBitFlippedRepliesAreReadSafely)
{
    for (const char *name : {"constraints_ldg1.xml", "bindings_ldg1.xml", "services_primary.xml"}) {
        const std::string good = fixture(name);
        // An empty text would leave nothing to mutate, and the test would pass without having read
        // anything.
        ASSERT_FALSE(good.empty());
        for_each_mutation(good, {7, 3, {0, 2, 5}}, run_all_vio);
    }
}

} // namespace
