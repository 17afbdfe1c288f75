// Memory and migration requests, their word and option parsers, the
// migration password file, and the init-system documents built from a
// saved configuration of a control domain and two guests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "arg_vector.h"
#include "init_system.h"
#include "mig_common.h"
#include "test_capture.h"
#include "test_doc.h"
#include "test_files.h"

namespace {

std::string fixture(const std::string &name)
{
    // The first operand is made a std::string because two C string literals cannot be joined with
    // +.
    return std::string(TARN_SOURCE_DIR) + "/tests/data/memcfg/" + name;
}

// The element serialised and parsed back: what the daemon would read.
xml_doc_ptr reparse_node(xmlNodePtr node)
{
    // Going through text means the later lookups see what survives serialisation, not the pointers
    // and namespace links of the tree as it was built.
    return parse_text(dump_node(node));
}

std::string text(xmlNodePtr n)
{
    return n != NULL ? text_of(n) : "<none>";
}

std::string attr(xmlNodePtr n, const char *name)
{
    xmlChar *v = n != NULL ? xmlGetProp(n, (const xmlChar *)name) : NULL;
    std::string s = v != NULL ? (const char *)v : "<none>";
    xmlFree(v);
    return s;
}

// Property key=value pairs and other leaf texts of a section's Item, in
// order: "OtherResourceType=memory", "AllocationUnits=4G", "name=vol1".
std::string item_summary(xmlNodePtr section)
{
    std::string out;
    xmlNodePtr item = child(section, "Item");
    for (xmlNodePtr c = item != NULL ? item->children : NULL; c != NULL; c = c->next) {
        // Indentation between the elements is parsed as text nodes, which would otherwise add
        // entries of their own to the summary.
        if (c->type != XML_ELEMENT_NODE)
            continue;
        // An element with a key attribute is listed under that key, one without it under its
        // element name. A GenericProperty with key "vol_name" gives "vol_name=vol1", while
        // AllocationUnits has no key and gives "AllocationUnits=4G".
        std::string key = attr(c, "key");
        if (!out.empty())
            out += " ";
        out += (key != "<none>" ? key : std::string((const char *)c->name)) + "=" + text(c);
    }
    return out;
}

// One line per command of a reparsed request: "action id | sections",
// with id "-" for a command without Content.
std::vector<std::string> commands(xmlDocPtr doc)
{
    std::vector<std::string> out;
    for (xmlNodePtr cmd : children(xmlDocGetRootElement(doc), "cmd")) {
        xmlNodePtr env = child(child(cmd, "data"), "Envelope");
        xmlNodePtr content = child(env, "Content");
        std::string line = text(child(cmd, "action")) + " " + (content != NULL ? attr(content, "id") : "-");
        // Commands such as add-vdiskserverdevice address no domain and hold their Sections
        // directly in the Envelope, so the Envelope is searched when there is no Content. Without
        // a Section the line ends after the id, as in "init-system-start-reconf primary".
        for (xmlNodePtr s : children(content != NULL ? content : env, "Section"))
            line += " | " + item_summary(s);
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> doc_commands(xmlDocPtr doc)
{
    // A NULL document becomes a line that matches no expected command, so the comparison fails
    // with readable output instead of a crash in the test.
    if (doc == NULL)
        return {"<no document>"};
    xml_doc_ptr re = reparse_node(xmlDocGetRootElement(doc));
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot be
    // used in a function that returns one.
    EXPECT_NE(re, nullptr);
    return re ? commands(re.get()) : std::vector<std::string>{};
}

// The same for a bare element, which is what create_memdr_XML and create_migrate_XML return. The
// element stays the caller's to free.
std::vector<std::string> node_commands(xmlNodePtr root)
{
    xml_doc_ptr re = reparse_node(root);
    EXPECT_NE(re, nullptr);
    return re ? commands(re.get()) : std::vector<std::string>{};
}

// ---- memory verbs ----

struct memdr_case {
    // The whole argument vector, the verb included.
    std::vector<std::string> words;
    int valid;
    // True when the refusal must print the message about 'mblock=' with '--auto-adj'; otherwise
    // standard error must stay empty.
    bool both_message;
};

TEST(Memdr, WordChecks)
{
    // The accepted rows are a verb, a size and a domain, with --auto-adj allowed straight after
    // the verb. Counting words is not enough: "add-mem --auto-adj ldg1" has three words like
    // "rm-mem mblock=... ldg1", but the option takes the place of the size. The mblock conflict is
    // refused with the option on either side of the list.
    const memdr_case cases[] = {
        {{"set-memory", "4G", "ldg1"}, 1, false},
        {{"set-memory", "--auto-adj", "4G", "ldg1"}, 1, false},
        {{"rm-mem", "mblock=0x80000000:256M", "ldg1"}, 1, false},
        {{"add-mem", "mblock=0x80000000:256M", "--auto-adj", "ldg1"}, 0, true},
        {{"add-mem", "--auto-adj", "mblock=0x80000000:256M", "ldg1"}, 0, true},
        {{"add-mem", "1G", "ldg1", "ldg2", "x"}, 0, false},
        {{"add-mem", "--auto-adj", "1G", "ldg1", "x"}, 0, false},
        {{"add-mem", "--auto-adj", "ldg1"}, 0, false},
        {{"add-mem", "ldg1"}, 0, false},
        {{"set-mem", "-?", "ldg1"}, 0, false},
        {{"set-mem", "--help", "ldg1"}, 0, false},
    };
    for (const memdr_case &c : cases) {
        std::vector<std::string> w = c.words;
        SCOPED_TRACE(w.size() > 1 ? w[0] + " " + w[1] : w[0]);
        arg_vector argv(w);
        output_capture cap(STDERR_FILENO);
        EXPECT_EQ(is_valid_memdr_cmd(argv.argc(), argv.argv()), c.valid);
        std::string err = cap.finish();
        // An exact comparison, so a refusal for a wrong word count or a help word must come
        // without a message from this function.
        EXPECT_EQ(err, c.both_message ? "Cannot use both 'mblock=' and '--auto-adj' options\n" : "");
    }
}

TEST(Memdr, VerbNames)
{
    for (const char *v : {"add-mem", "add-memory", "set-mem", "set-memory", "remove-mem", "remove-memory",
                          "rm-mem", "rm-memory"})
        EXPECT_EQ(is_memdr_command(v), 1) << v;
    for (const char *v : {"migrate", "migrate-dom", "migrate-domain"})
        EXPECT_EQ(is_migrate_command(v), 1) << v;
    // Names must match as a whole: "add-memory-x" extends a valid verb and "migrate-d" is the
    // beginning of one, and both are refused. NULL is a legal argument and answers 0.
    EXPECT_EQ(is_memdr_command("add-memory-x"), 0);
    EXPECT_EQ(is_memdr_command(NULL), 0);
    EXPECT_EQ(is_migrate_command("migrate-d"), 0);
    EXPECT_EQ(is_migrate_command(NULL), 0);
}

TEST(Memdr, RequestDocuments)
{
    // Short verbs are sent under one long action name, so "rm-mem" becomes "remove-memory". The
    // size word goes out unchanged, a list of two mblocks included, and --auto-adj becomes a
    // property whose value is the option's own text.
    const struct {
        std::vector<std::string> words;
        std::string command;
    } cases[] = {
        {{"set-memory", "--auto-adj", "4G", "ldg1"},
         "set-memory ldg1 | OtherResourceType=memory AllocationUnits=4G auto-adj=--auto-adj"},
        {{"rm-mem", "mblock=0x80000000:256M,0x90000000:256M", "ldg2"},
         "remove-memory ldg2 | OtherResourceType=memory AllocationUnits=mblock=0x80000000:256M,0x90000000:256M"},
        {{"remove-memory", "1G", "ldg1"}, "remove-memory ldg1 | OtherResourceType=memory AllocationUnits=1G"},
        {{"add-mem", "512M", "ldg1"}, "add-memory ldg1 | OtherResourceType=memory AllocationUnits=512M"},
        {{"set-mem", "8G", "primary"}, "set-memory primary | OtherResourceType=memory AllocationUnits=8G"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> w = c.words;
        SCOPED_TRACE(w[0]);
        arg_vector argv(w);
        xmlNodePtr root = create_memdr_XML(argv.argc(), argv.argv());
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(attr(root, "version"), "1.3");
        EXPECT_EQ(node_commands(root), std::vector<std::string>{c.command});
        // The request is an element without a document around it, so xmlFreeNode releases it and
        // not xmlFreeDoc.
        xmlFreeNode(root);
    }
}

// ---- migration options ----

struct target_case {
    std::vector<std::string> words; // after the verb
    // 0 for accepted options and -2 for refused ones. The members below are compared for accepted
    // rows, so refused rows leave them blank.
    int rc;
    std::string user, host, tarn;   // "<null>" for NULL
    int force, dry_run;
    // The file expected after all options are read; when it is given twice, the later one counts.
    std::string password_file;
};

// Keeps a missing part apart from an empty one: "u@:ldg2" has the host "", while "h:ldg2" has no
// user and shows "<null>".
std::string s_or_null(const char *s) { return s != NULL ? s : "<null>"; }

TEST(Migrate, OptionsAndTargets)
{
    // A target has the form user@host:domain, with user and domain optional. "root@tgt-host:ldg9"
    // splits into root, tgt-host and ldg9. An empty host passes when a domain follows, as in
    // "u@:ldg2", but "u@", an empty user in "@h" and an empty domain in "u@h:" are refused. With
    // "--password-file=/a -p /b" the result is /b.
    const target_case cases[] = {
        {{"ldg1", "root@tgt-host:ldg9"}, 0, "root", "tgt-host", "ldg9", 0, 0, "<null>"},
        {{"ldg1", "tgt-host"}, 0, "<null>", "tgt-host", "<null>", 0, 0, "<null>"},
        {{"-f", "-n", "-p", "/tmp/pw", "ldg1", "tgt-host"}, 0, "<null>", "tgt-host", "<null>", 1, 1, "/tmp/pw"},
        {{"--force", "--dry-run", "--password-file=/a", "-p", "/b", "ldg1", "u@h"}, 0, "u", "h", "<null>", 1, 1, "/b"},
        {{"ldg1", "u@:ldg2"}, 0, "u", "", "ldg2", 0, 0, "<null>"},
        {{"ldg1", "h:ldg2"}, 0, "<null>", "h", "ldg2", 0, 0, "<null>"},
        {{"ldg1", "@h"}, -2, "", "", "", 0, 0, ""},
        {{"ldg1", "u@"}, -2, "", "", "", 0, 0, ""},
        {{"ldg1", "u@h:"}, -2, "", "", "", 0, 0, ""},
        {{"ldg1"}, -2, "", "", "", 0, 0, ""},
        {{}, -2, "", "", "", 0, 0, ""},
        {{"ldg1", "h", "extra"}, -2, "", "", "", 0, 0, ""},
        {{"-x", "ldg1", "h"}, -2, "", "", "", 0, 0, ""},
        {{"ldg1", "h", "-p"}, -2, "", "", "", 0, 0, ""},  // no reordering: -p is a third operand
        {{"-p"}, -2, "", "", "", 0, 0, ""},
    };
    for (const target_case &c : cases) {
        std::vector<std::string> w = c.words;
        std::string trace;
        for (const std::string &s : w)
            trace += s + " ";
        SCOPED_TRACE(trace);
        arg_vector argv(w);
        migrate_opts_t o;
        // Zeroed because migrate_free_options below also runs after a refused parse, when some
        // members may not have been set.
        memset(&o, 0, sizeof(o));
        int rc = migrate_parse_options(argv.argc(), argv.argv(), &o);
        EXPECT_EQ(rc, c.rc);
        if (rc == 0) {
            EXPECT_EQ(s_or_null(o.source), "ldg1");
            EXPECT_EQ(s_or_null(o.user), c.user);
            EXPECT_EQ(s_or_null(o.target_host), c.host);
            EXPECT_EQ(s_or_null(o.target_tarn), c.tarn);
            EXPECT_EQ(o.force, c.force);
            EXPECT_EQ(o.dry_run, c.dry_run);
            EXPECT_EQ(s_or_null(o.password_file), c.password_file);
        }
        migrate_free_options(&o);
    }
}

TEST(Migrate, IdenticalHostRefused)
{
    // One byte longer than the size given to gethostname and zeroed, since a name that is cut off
    // may come back without a terminator.
    char name[257] = {0};
    ASSERT_EQ(gethostname(name, 256), 0);
    output_capture cap(STDOUT_FILENO);
    EXPECT_EQ(verify_target_hostname(name), 0);
    EXPECT_EQ(cap.finish(), std::string("Source and target hosts (") + name + ") are identical\n");
    // One added letter makes a name that surely differs from this host's. The result is 1 for an
    // acceptable target and 0 for a refused one.
    EXPECT_EQ(verify_target_hostname((std::string(name) + "x").c_str()), 1);
    // The empty host that the option parser lets through for "u@:ldg2" is not taken for the local
    // host here.
    EXPECT_EQ(verify_target_hostname(""), 1);
}

// ---- migration password file ----

class PasswordFile : public testing::Test {
protected:
    temp_dir tmp{"memcfg-pw-"};
    // Initialised from tmp, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    const std::string dir = tmp.path();
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no file is written under
        // an empty directory name, which would mean the root directory.
        ASSERT_FALSE(dir.empty());
    }
    // Writes body to a file in the temporary directory and returns its path. The mode is set with
    // chmod afterwards, so it does not depend on the umask; the default 0600 avoids the warning
    // about other users' access.
    std::string write(const std::string &name, const std::string &body, mode_t mode = 0600)
    {
        std::string p = dir + "/" + name;
        write_file(p, body);
        chmod(p.c_str(), mode);
        return p;
    }
    // Result, password (or "<none>") and standard error of one read.
    int read(const std::string &path, std::string *pw, std::string *err)
    {
        char *p = NULL;
        output_capture cap(STDERR_FILENO);
        int rc = get_target_password_from_file(path.c_str(), &p);
        *err = cap.finish();
        *pw = p != NULL ? p : "<none>";
        free(p);
        return rc;
    }
};

TEST_F(PasswordFile, Contents)
{
    const bool root = geteuid() == 0;
    // The files belong to whoever runs the tests, so the ownership warning is expected unless that
    // is root. It comes before the message about the contents.
    const std::string not_root = root ? "" : "warning: specified password file is not owned by root\n";
    // The password is the first line without its newline, and the limit of 256 counts characters
    // of the password alone: "max" has 257 bytes with its newline and passes, "exactly-257" has
    // 257 without one and fails. An empty file is an error, but a file that begins with a newline
    // gives an empty password and succeeds.
    const struct {
        std::string name, body;
        int rc;
        std::string pw, err;
    } cases[] = {
        {"lines", "s3cret\nsecond line\n", 1, "s3cret", ""},
        {"one-line", "s3cret\n", 1, "s3cret", ""},
        {"no-newline", "s3cret", 1, "s3cret", ""},
        {"max", std::string(256, 'a') + "\n", 1, std::string(256, 'a'), ""},
        {"too-long", std::string(300, 'a'), 0, "<none>", "Password cannot be longer than 256 characters\n"},
        {"exactly-257", std::string(257, 'a'), 0, "<none>", "Password cannot be longer than 256 characters\n"},
        {"empty", "", 0, "<none>", "Specified password file is empty\n"},
        {"empty-line", "\nrest\n", 1, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string pw, err;
        EXPECT_EQ(read(write(c.name, c.body), &pw, &err), c.rc);
        EXPECT_EQ(pw, c.pw);
        EXPECT_EQ(err, not_root + c.err);
    }
}

TEST_F(PasswordFile, FileChecks)
{
    const std::string not_root = geteuid() == 0 ? "" : "warning: specified password file is not owned by root\n";
    std::string pw, err;
    // Mode 0640 lets the group read the file. That costs a warning, printed before the one about
    // ownership, but the password is still used.
    EXPECT_EQ(read(write("shared", "pw\n", 0640), &pw, &err), 1);
    EXPECT_EQ(pw, "pw");
    EXPECT_EQ(err, "warning: users other than the owner can access specified password file\n" + not_root);

    EXPECT_EQ(read(dir, &pw, &err), 0);
    EXPECT_EQ(err, not_root.empty() ? "Specified password file is not a plain text file\n"
                                    : "Specified password file is not a plain text file\n");

    EXPECT_EQ(read(dir + "/missing", &pw, &err), 0);
    // The part after the colon is the system's text for ENOENT.
    EXPECT_EQ(err, "Unable to open specified password file: No such file or directory\n");
}

TEST_F(PasswordFile, MigrateRequest)
{
    std::string path = write("pw", "s3cret\n");
    migrate_opts_t o;
    memset(&o, 0, sizeof(o));
    // Allocated copies, because target_tarn is freed by hand below and migrate_free_options
    // releases the members at the end.
    o.source = strdup("ldg1");
    o.user = strdup("admin");
    o.target_host = strdup("tgt-host");
    o.target_tarn = strdup("ldg9");
    o.password_file = strdup(path.c_str());
    o.force = 1;
    xmlNodePtr root = NULL;
    // Run under capture because reading the password file prints the ownership warning when the
    // tests do not run as root.
    capture_stderr([&] { root = create_migrate_XML(&o); });
    ASSERT_NE(root, nullptr);
    // admin / s3cret in base64; dry_run only when asked.
    EXPECT_EQ(node_commands(root),
              std::vector<std::string>{"migrate-domain ldg1"});
    xml_doc_ptr re = reparse_node(root);
    ASSERT_NE(re, nullptr);
    // The summary line shows the first Content alone, so both are fetched here. The pointers lead
    // into the document held by re and are valid as long as it is.
    std::vector<xmlNodePtr> contents =
        children(child(child(child(root_of(re), "cmd"), "data"), "Envelope"), "Content");
    ASSERT_EQ(contents.size(), 2u);
    // The first Content names the domain to migrate and is empty; the second names the domain on
    // the target and carries the connection data.
    EXPECT_EQ(attr(contents[0], "id"), "ldg1");
    EXPECT_EQ(contents[0]->children, nullptr);
    EXPECT_EQ(attr(contents[1], "id"), "ldg9");
    EXPECT_EQ(attr(contents[1], "type"), "ovf:VirtualSystem_Type");
    xmlNodePtr section = child(contents[1], "Section");
    EXPECT_EQ(attr(section, "type"), "ovf:ResourceAllocationSection_Type");
    // A flag is sent as a property with no text, hence "force=" with nothing after it. A flag that
    // is not set leaves no property at all.
    EXPECT_EQ(
        item_summary(section),
        "OtherResourceType=tarn_info target=tgt-host username=YWRtaW4= password=czNjcmV0 force=");
    xmlFreeNode(root);

    // Without a target domain the second Content names the source; -n adds
    // dry_run.
    free(o.target_tarn);
    // The NULL is needed twice: it tells create_migrate_XML that no target domain was given, and
    // it keeps migrate_free_options from freeing the old string again.
    o.target_tarn = NULL;
    o.force = 0;
    o.dry_run = 1;
    capture_stderr([&] { root = create_migrate_XML(&o); });
    // After this assignment contents still points into the previous document, until the next line
    // fills it anew.
    re = reparse_node(root);
    contents = children(child(child(child(root_of(re), "cmd"), "data"), "Envelope"), "Content");
    ASSERT_EQ(contents.size(), 2u);
    EXPECT_EQ(attr(contents[1], "id"), "ldg1");
    EXPECT_EQ(
        item_summary(child(contents[1], "Section")),
        "OtherResourceType=tarn_info target=tgt-host username=YWRtaW4= password=czNjcmV0 dry_run=");
    xmlFreeNode(root);
    migrate_free_options(&o);
}

TEST_F(PasswordFile, NoPasswordEndsTheClient)
{
    migrate_opts_t o;
    memset(&o, 0, sizeof(o));
    // Literals will do here, since the members are not freed in this test.
    o.source = (char *)"ldg1";
    o.target_host = (char *)"h";
    // Must be a named variable: password_file points into its buffer while the request is built.
    std::string empty = write("empty", "");
    o.password_file = (char *)empty.c_str();
    // EXPECT_EXIT runs the call in a child process, so the exit with status 1 does not end the
    // test program. The pattern need only occur somewhere in the standard error, so an ownership
    // warning before it does no harm.
    EXPECT_EXIT(create_migrate_XML(&o), testing::ExitedWithCode(1), "Specified password file is empty");
}

// ---- init-system: splitting the saved configuration ----

class InitSystem : public testing::Test {
protected:
    // Owns the node that load() returns, so it must live until the requests have been built from
    // it.
    xmlDocPtr saved = NULL;
    // The request documents: s adds the services and creates the guests, p sets up the control
    // domain, g fills the guests. A document that was not built stays NULL, which xmlFreeDoc
    // accepts in TearDown.
    xmlDocPtr s = NULL, p = NULL, g = NULL;
    // primary_ncores and init_system_failure live outside the fixture, so what one test leaves in
    // them would reach the next.
    void SetUp() override { init_system_reset(); }
    void TearDown() override
    {
        xmlFreeDoc(s);
        xmlFreeDoc(p);
        xmlFreeDoc(g);
        xmlFreeDoc(saved);
    }
    // Parses text into saved and returns its data element, or NULL when the text cannot be parsed.
    // The previous value of saved is overwritten and not freed, so a test that loads in a loop
    // must free it first.
    xmlNodePtr load(const std::string &text)
    {
        saved = xmlReadMemory(text.data(), (int)text.size(), NULL, NULL, 0);
        EXPECT_NE(saved, nullptr);
        return saved != NULL ? child(xmlDocGetRootElement(saved), "data") : NULL;
    }
    xmlNodePtr load_fixture() { return load(read_file(fixture("saved_config.xml"))); }
};

// Content of a saved configuration around the given Content elements.
std::string saved_text(const std::string &contents)
{
    // Puts data directly under the root, as in a saved file; a daemon reply has a cmd element
    // between the two. The root declares the prefixes that section(), prop() and content() use.
    return "<TGR_interface version='1.3' xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
           "xmlns:ovf='./schemas/envelope' xmlns:rasd='./schemas/CIM_ResourceAllocationSettingData' "
           "xmlns:gprop='./schemas/GenericProperty'><data version='3.0'><Envelope><References/>" +
           contents + "</Envelope></data></TGR_interface>";
}

// One hardware section of the given kind. The body is inserted as markup, so it can hold
// properties or an AllocationUnits element; nothing is escaped.
std::string section(const std::string &kind, const std::string &body)
{
    return "<Section xsi:type='ovf:VirtualHardwareSection_Type'><Item><rasd:OtherResourceType>" + kind +
           "</rasd:OtherResourceType>" + body + "</Item></Section>";
}

// Key and value are inserted as they are, so neither may contain characters that are special in
// XML.
std::string prop(const std::string &key, const std::string &value)
{
    return "<gprop:GenericProperty key='" + key + "'>" + value + "</gprop:GenericProperty>";
}

std::string content(const std::string &id, const std::string &body)
{
    return "<Content xsi:type='ovf:VirtualSystem_Type' ovf:id='" + id + "'>" + body + "</Content>";
}

TEST_F(InitSystem, ControlDomainAndTwoGuests)
{
    xmlNodePtr data = load_fixture();
    // The last argument 0 asks for the full configuration; 1 asks for the services only.
    ASSERT_EQ(create_init_system_XML(data, &s, &p, &g, 0), 0);
    // The same 4 that set-core sends for the control domain below, and the number its wcore is
    // checked against.
    EXPECT_EQ(primary_ncores, 4);
    EXPECT_EQ(init_system_failure, 0);
    // Every handled Content left the saved document.
    EXPECT_EQ(child(child(data, "Envelope"), "Content"), nullptr);

    // The guests are created in this document, after the services of the control domain; the
    // document g does not create them and only fills them.
    EXPECT_EQ(doc_commands(s), (std::vector<std::string>{
        "add-vswitch primary | OtherResourceType=vsw service_name=primary-vsw0 dev_path=net0",
        "add-vdiskserver primary | OtherResourceType=vds service_name=primary-vds0",
        "add-vconscon primary | OtherResourceType=vcc service_name=primary-vcc0 min_port=5000 max_port=5100",
        "add-domain ldg1 | OtherResourceType=tarn_info tarn_name=ldg1",
        "add-domain ldg2 | OtherResourceType=tarn_info tarn_name=ldg2",
    }));
    // The delayed reconfiguration is opened before the first change to the control domain. The
    // volumes refer to primary-vds0, the disk server that s adds.
    EXPECT_EQ(doc_commands(p), (std::vector<std::string>{
        "init-system-start-reconf primary",
        "set-mau primary | OtherResourceType=mau AllocationUnits=1",
        "set-vcpu primary | OtherResourceType=cpu AllocationUnits=8",
        "set-core primary | OtherResourceType=core AllocationUnits=4",
        "set-memory primary | OtherResourceType=memory AllocationUnits=8G",
        // Only the restorable properties of the control domain.
        "set-domain primary | OtherResourceType=tarn_info failure-policy=ignore wcore=4 threading=max-throughput",
        "add-vdiskserverdevice - | OtherResourceType=vds_volume vol_name=vol1 service_name=primary-vds0 "
        "block_dev=/dev/zvol/dsk/pool/ldg1",
        "add-vdiskserverdevice - | OtherResourceType=vds_volume vol_name=vol2 service_name=primary-vds0 "
        "block_dev=/dev/zvol/dsk/pool/ldg2",
        "add-variable primary | OtherResourceType=var name=auto-boot? value=true",
    }));
    // The memory sections of ldg1 add up to 4G + 2G + 1G = 7G. If each were sent as a set, a later
    // size would replace the earlier ones, so the first alone is a set. ldg2 was saved with whole
    // cores, so it gets set-core and no set-vcpu.
    EXPECT_EQ(doc_commands(g), (std::vector<std::string>{
        // No crypto units saved: set to 0.
        "set-mau ldg1 | OtherResourceType=mau AllocationUnits=0",
        "set-vcpu ldg1 | OtherResourceType=cpu AllocationUnits=8",
        // Three memory sections in file order: one set, then adds.
        "set-memory ldg1 | OtherResourceType=memory AllocationUnits=4G",
        "add-memory ldg1 | OtherResourceType=memory AllocationUnits=2G",
        "add-memory ldg1 | OtherResourceType=memory AllocationUnits=1G",
        "add-vdisk ldg1 | OtherResourceType=disk vdisk_name=vdisk1 service_name=primary-vds0 vol_name=vol1",
        "add-vnet ldg1 | OtherResourceType=network vnet_name=vnet1 service_name=primary-vsw0",
        "add-io ldg1 | OtherResourceType=physio_device name=/SYS/MB/PCIE1",
        "set-mau ldg2 | OtherResourceType=mau AllocationUnits=1",
        "set-core ldg2 | OtherResourceType=core AllocationUnits=2",
        "set-memory ldg2 | OtherResourceType=memory AllocationUnits=2G",
        "add-vdisk ldg2 | OtherResourceType=disk vdisk_name=vdisk2 vol_name=vol2",
        "add-vdpcc ldg2 | OtherResourceType=vdpcc name=vdpcc2",
        "add-io ldg2 | OtherResourceType=physio_device name=niu_1",
    }));
}

// The request documents own every node they hold: they outlive the saved
// document, and a copy of each is what an exchange takes and releases, so
// the guest document can still be read for the device removal.
TEST_F(InitSystem, DocumentsOutliveTheSavedFileAndTheirExchanges)
{
    ASSERT_EQ(create_init_system_XML(load_fixture(), &s, &p, &g, 0), 0);
    xmlFreeDoc(saved);
    // Cleared because TearDown frees saved as well.
    saved = NULL;
    for (xmlDocPtr d : {s, g, p}) {
        // A deep copy that belongs to no document, so that xmlFreeNode can release it, as an
        // exchange would, while d stays whole.
        xmlNodePtr sent = xmlDocCopyNode(xmlDocGetRootElement(d), NULL, 1);
        ASSERT_NE(sent, nullptr);
        EXPECT_FALSE(node_commands(sent).empty());
        xmlFreeNode(sent);
    }
    // Eight commands for ldg1 and six for ldg2, still complete after the copies were released.
    EXPECT_EQ(doc_commands(g).size(), 14u);
    std::string reply = read_file(fixture("reply_bindings.xml"));
    xmlDocPtr r = NULL;
    ASSERT_EQ(create_remove_io_XML(reply.data(), reply.size(), g, &r), 0);
    // The start of the reconfiguration and one removal for each of the two guest devices.
    EXPECT_EQ(doc_commands(r).size(), 3u);
    xmlFreeDoc(r);
}

TEST_F(InitSystem, ServicesOnly)
{
    ASSERT_EQ(create_init_system_XML(load_fixture(), &s, &p, &g, 1), 0);
    // Three services and two add-domain commands, the same as in a full run.
    EXPECT_EQ(doc_commands(s).size(), 5u);
    // Crypto units, CPUs, cores, memory and variables are left out, while the domain's properties
    // and the disk volumes remain.
    EXPECT_EQ(doc_commands(p), (std::vector<std::string>{
        "init-system-start-reconf primary",
        "set-domain primary | OtherResourceType=tarn_info failure-policy=ignore wcore=4 threading=max-throughput",
        "add-vdiskserverdevice - | OtherResourceType=vds_volume vol_name=vol1 service_name=primary-vds0 "
        "block_dev=/dev/zvol/dsk/pool/ldg1",
        "add-vdiskserverdevice - | OtherResourceType=vds_volume vol_name=vol2 service_name=primary-vds0 "
        "block_dev=/dev/zvol/dsk/pool/ldg2",
    }));
    // Guests were seen, so their document exists, with nothing in it.
    EXPECT_EQ(doc_commands(g), std::vector<std::string>{});
}

TEST_F(InitSystem, ControlDomainOnly)
{
    std::string c = content("primary", section("vsw", prop("service_name", "primary-vsw0")) +
                                           section("cpu", "<rasd:AllocationUnits>4</rasd:AllocationUnits>"));
    ASSERT_EQ(create_init_system_XML(load(saved_text(c)), &s, &p, &g, 0), 0);
    // No guest Content was seen, so there is no guest document at all. A services-only run with
    // guests gives an empty document instead, so a caller has to allow for both.
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(doc_commands(s), std::vector<std::string>{"add-vswitch primary | OtherResourceType=vsw service_name=primary-vsw0"});
    EXPECT_EQ(doc_commands(p), (std::vector<std::string>{
        "init-system-start-reconf primary",
        "set-mau primary | OtherResourceType=mau AllocationUnits=0",
        "set-vcpu primary | OtherResourceType=cpu AllocationUnits=4",
        // No tarn_info saved: nothing to set.
    }));
}

TEST_F(InitSystem, ControlDomainProperties)
{
    // wcore must not be below the number of cores, which is either AllocationUnits or the number
    // of names in named_cid: "c0,c1,c2" counts 3 and fails against wcore 2, "c0,c1" counts 2 and
    // passes. max-ipc is reported and dropped without failing the run. The last row shows that the
    // output order does not follow the input and that hostid and perf-counters are not restored.
    const struct {
        std::string name, cores, info;
        int rc;
        // The complete set-domain line for a successful run, and a piece of text expected on
        // standard error; an empty err leaves the output unchecked.
        std::string set_domain, err;
    } cases[] = {
        {"max-cores below the core count", "<rasd:AllocationUnits>4</rasd:AllocationUnits>",
         prop("wcore", "2"), -1, "", "init-system failed to restore max-cores"},
        {"named cores", prop("named_cid", "c0,c1,c2"), prop("wcore", "2") + prop("master", "ldg9"), -1, "",
         "init-system failed to restore max-cores"},
        {"max-cores equal to the core count", prop("named_cid", "c0,c1"), prop("wcore", "2"), 0,
         "set-domain primary | OtherResourceType=tarn_info wcore=2", ""},
        {"max-ipc threading", "<rasd:AllocationUnits>2</rasd:AllocationUnits>",
         prop("threading", "max-ipc") + prop("cpu-arch", "native") + prop("rc-add-policy", "iov"), 0,
         "set-domain primary | OtherResourceType=tarn_info cpu-arch=native rc-add-policy=iov",
         "init-system does not support threading=max-ipc\nfor the control domain"},
        {"core count unreadable", "", prop("wcore", "1"), -1, "", ""},
        {"all restorable properties in their order", "<rasd:AllocationUnits>1</rasd:AllocationUnits>",
         prop("rc-add-policy", "iov") + prop("cpu-arch", "generic") + prop("threading", "max-throughput") +
             prop("extended-mapin-space", "on") + prop("wcore", "1") + prop("master", "ldg1") +
             prop("failure-policy", "reset") + prop("hostid", "0x1") + prop("perf-counters", "all"),
         0,
         "set-domain primary | OtherResourceType=tarn_info failure-policy=reset master=ldg1 wcore=1 "
         "extended-mapin-space=on threading=max-throughput cpu-arch=generic rc-add-policy=iov",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the core count of one row, such as the 4 of the first, could still be there
        // when the next row is checked.
        init_system_reset();
        xmlFreeDoc(saved);
        std::string info = "<Section xsi:type='ovf:ResourceAllocationSection_Type'><Item>"
                           "<rasd:OtherResourceType>tarn_info</rasd:OtherResourceType>" + c.info + "</Item></Section>";
        std::string text = saved_text(content("primary", section("core", c.cores) + info));
        output_capture cap(STDERR_FILENO);
        int rc = create_init_system_XML(load(text), &s, &p, &g, 0);
        std::string err = cap.finish();
        EXPECT_EQ(rc, c.rc);
        if (!c.err.empty()) {
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
        }
        if (rc == 0) {
            std::vector<std::string> cmds = doc_commands(p);
            // Searched for among the commands and not compared as a whole list, because p also
            // holds the commands for cores and crypto units.
            EXPECT_NE(std::find(cmds.begin(), cmds.end(), c.set_domain), cmds.end()) << testing::PrintToString(cmds);
        } else {
            // A failed run hands back neither of these documents, so nothing half built can be
            // sent.
            EXPECT_EQ(s, nullptr);
            EXPECT_EQ(p, nullptr);
        }
        xmlFreeDoc(s);
        xmlFreeDoc(p);
        xmlFreeDoc(g);
        // Cleared because the next row must start from NULL and TearDown frees the same pointers.
        s = p = g = NULL;
    }
}

TEST_F(InitSystem, NothingToBuild)
{
    // Three ways to have nothing usable: no Envelope, an Envelope without Content, and Contents
    // that carry no id.
    const char *texts[] = {
        "<TGR_interface><data/></TGR_interface>",
        "<TGR_interface><data><Envelope/></data></TGR_interface>",
        "<TGR_interface><data><Envelope><Content/><Content/></Envelope></data></TGR_interface>",
    };
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        xmlFreeDoc(saved);
        EXPECT_EQ(create_init_system_XML(load(t), &s, &p, &g, 0), -1);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(g, nullptr);
    }
}

// ---- init-system: the daemon's replies ----

TEST_F(InitSystem, FactoryDefaultCheck)
{
    const std::string bindings = read_file(fixture("reply_bindings.xml"));
    // The namespace names are arbitrary here, so these rows also show that the check does not
    // depend on the real ones.
    const std::string cmd_open = "<TGR_interface xmlns:xsi='x' xmlns:ovf='o' xmlns:rasd='r' xmlns:gprop='g'><cmd>";
    const std::string cmd_close = "</cmd></TGR_interface>";
    auto data = [](const std::string &c) { return "<data><Envelope>" + c + "</Envelope></data>"; };
    // A system counts as factory default when the reply shows no guest and no virtual switch, disk
    // server or console concentrator; physical devices do not matter. The presence of a section is
    // enough, even with nothing but its kind in it. The row with two data elements shows that a
    // good first one does not excuse a bad second one.
    const struct {
        std::string name, reply;
        int rc;
        std::string err;
    } cases[] = {
        {"control domain with devices only", bindings, 0, ""},
        {"guest configured", read_file(fixture("reply_guest_configured.xml")), -1,
         "Guest domain ldg1 already configured\n"},
        {"virtual switch", cmd_open + data(content("primary", section("vsw", ""))) + cmd_close, -1,
         "VSW is already configured\n"},
        {"disk server", cmd_open + data(content("primary", section("vds", ""))) + cmd_close, -1,
         "VDS is already configured\n"},
        {"console concentrator", cmd_open + data(content("primary", section("vcc", ""))) + cmd_close, -1,
         "VCC is already configured\n"},
        {"no data", read_file(fixture("reply_no_data.xml")), -1, "Invalid XML response document\n"},
        {"Content without id", cmd_open + data("<Content/>") + cmd_close, -1, "Invalid XML response document\n"},
        {"second data without Content", cmd_open + data(content("primary", "")) + "<data/>" + cmd_close, -1,
         "Invalid XML response document\n"},
        {"no cmd", "<TGR_interface/>", -1, "Invalid XML response document\n"},
        {"not XML", "<TGR_interface><cmd>", -1, "Invalid XML response document\n"},
        {"empty", "", -1, "Invalid XML response document\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        output_capture cap(STDERR_FILENO);
        EXPECT_EQ(check_factory_default_config(c.reply.data(), c.reply.size()), c.rc);
        // An exact comparison, so for a reply that is not XML the parser's own messages must not
        // reach standard error.
        EXPECT_EQ(cap.finish(), c.err);
    }
}

TEST_F(InitSystem, RemoveIoOfGuestDevices)
{
    ASSERT_EQ(create_init_system_XML(load_fixture(), &s, &p, &g, 0), 0);
    // The names are those of the add-io commands in g: the first belongs to ldg1, the second to
    // ldg2, and the third to neither.
    EXPECT_EQ(is_io_device_in_guest(g, "/SYS/MB/PCIE1"), 1);
    EXPECT_EQ(is_io_device_in_guest(g, "niu_1"), 1);
    EXPECT_EQ(is_io_device_in_guest(g, "/SYS/MB/PCIE2"), 0);

    std::string reply = read_file(fixture("reply_bindings.xml"));
    xmlDocPtr r = NULL;
    ASSERT_EQ(create_remove_io_XML(reply.data(), reply.size(), g, &r), 0);
    // The PCIe endpoint by its device path, the device without a type by
    // its pseudonym; the root complex and the endpoint no guest takes stay.
    EXPECT_EQ(doc_commands(r), (std::vector<std::string>{
        "init-system-start-reconf primary",
        "remove-io primary | OtherResourceType=physio_device name=pci@400/pci@1",
        "remove-io primary | OtherResourceType=physio_device name=niu_1",
    }));
    xmlFreeDoc(r);

    // No guest device among the control domain's: nothing to remove.
    std::string other = saved_text(content("primary", section("physio_device", prop("name", "pci@500") +
                                                                                 prop("pseudonym", "pci_1"))));
    // Turns the saved form into that of a reply by wrapping data in a cmd element. The closing tag
    // is looked up after the first insertion, which has moved it.
    other.replace(other.find("<data"), 0, "<cmd>");
    other.replace(other.find("</TGR_interface>"), 0, "</cmd>");
    ASSERT_EQ(create_remove_io_XML(other.data(), other.size(), g, &r), 0);
    // Having nothing to remove is a success without a document, so the result 0 alone does not
    // mean there is something to send. r still held the freed pointer before the call, so the NULL
    // was written by the call itself.
    EXPECT_EQ(r, nullptr);
}

TEST_F(InitSystem, RemoveIoUnreadableReplies)
{
    ASSERT_EQ(create_init_system_XML(load_fixture(), &s, &p, &g, 0), 0);
    auto reply_with = [](const std::string &sections) {
        return "<TGR_interface xmlns:rasd='r' xmlns:gprop='g'><cmd><data><Envelope>" +
               content("primary", sections) + "</Envelope></data></cmd></TGR_interface>";
    };
    // In the row without a pseudonym the first device is complete and is one that a guest takes,
    // yet the whole reply is refused: one unreadable device must not lead to a partial list of
    // removals.
    const struct {
        std::string name, reply;
    } cases[] = {
        {"no Content", "<TGR_interface><cmd><data><Envelope/></data></cmd></TGR_interface>"},
        {"no cmd", "<TGR_interface><data/></TGR_interface>"},
        {"not XML", "garbage"},
        {"device without pseudonym",
         reply_with(section("physio_device", prop("name", "niu_1") + prop("pseudonym", "niu_1")) +
                    section("physio_device", prop("name", "pci@400/pci@1")))},
        {"device without Item", reply_with("<Section><Item/></Section>" ) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        xmlDocPtr r = NULL;
        output_capture cap(STDERR_FILENO);
        int rc = create_remove_io_XML(c.reply.data(), c.reply.size(), g, &r);
        std::string err = cap.finish();
        if (c.name == "device without Item") {
            // Not a device section at all: nothing to walk.
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(err, "Invalid XML response document\n");
        }
        // Holds for the refused replies and for the accepted one alike.
        EXPECT_EQ(r, nullptr);
    }
}

TEST(InitSystemFixed, Requests)
{
    xmlDocPtr d = NULL;
    ASSERT_EQ(create_list_constraints_XML(&d), 0);
    xml_doc_ptr re = reparse_node(xmlDocGetRootElement(d));
    xmlNodePtr data = child(child(root_of(re), "cmd"), "data");
    EXPECT_EQ(text(child(child(root_of(re), "cmd"), "action")), "list-constraints");
    EXPECT_EQ(attr(data, "version"), "3.0");
    // The request for the constraints has an empty data element, without even an Envelope.
    EXPECT_EQ(data->children, nullptr);
    xmlFreeDoc(d);

    ASSERT_EQ(create_list_bindings_primary_XML(&d), 0);
    // The Content names the domain and has no Section, so the line ends after the id.
    EXPECT_EQ(doc_commands(d), std::vector<std::string>{"list-bindings primary"});
    xmlFreeDoc(d);

    ASSERT_EQ(create_reboot_primary_XML(&d), 0);
    EXPECT_EQ(doc_commands(d), std::vector<std::string>{"reboot-primary -"});
    // The "-" above says that there is no Content but not whether there is an Envelope, so the
    // structure is looked at directly.
    re = reparse_node(xmlDocGetRootElement(d));
    xmlNodePtr env = child(child(child(root_of(re), "cmd"), "data"), "Envelope");
    EXPECT_NE(child(env, "References"), nullptr);
    EXPECT_EQ(child(env, "Content"), nullptr);
    xmlFreeDoc(d);
}

} // namespace
