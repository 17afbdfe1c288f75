/*
 * The XML path: the input-file option, the request built from a file, and
 * the evaluation of reply documents (fixtures with their expected output
 * and status, in both modes).
 */
#include "tgr.h"
#include "arg_vector.h"
#include "test_be32.h"
#include "test_capture.h"
#include "test_doc.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Follows an XML command from its option to its reply: fix_file_opts finds the input file,
// send_xml_cmd turns that file into a request packet, and handle_xml_resp prints a reply's
// messages and returns its status. Requests are sent over a socket pair inside the test process
// and parsed again, so the checks look at elements and not at layout. Replies are evaluated in
// death-test children, because the outcome depends on the global cmd_name and unparsable input
// ends the process. The expected texts belong to the fixtures in this directory and change with
// them.
const std::string data_dir = TARN_SOURCE_DIR "/tests/data/client/";

std::string input_of(arg_vector w)
{
    // The path stays null when no input option applies, which is shown as "(none)". Otherwise it
    // is allocated memory that the caller frees; free() accepts null.
    char *path = nullptr;
    fix_file_opts(w.argc(), w.argv(), &path);
    std::string s = path != nullptr ? path : "(none)";
    free(path);
    return s;
}

// The last -i that has a value wins, and one without a value changes nothing: "-i a.xml -i" still
// yields a.xml. A following word that starts with a dash is not taken as the value. Other options
// such as -q and -z are passed over.
TEST(ClientInputOption, FormsAndRules)
{
    // Relative names are completed with the working directory, so it is fixed first: x.xml becomes
    // /tmp/x.xml, while /abs/y.xml stays as it is. The change holds for the whole test process.
    ASSERT_EQ(chdir("/tmp"), 0);
    struct {
        arg_vector words;
        const char *path;
    } cases[] = {
        {{"add-domain", "-i", "x.xml"}, "/tmp/x.xml"},
        {{"add-domain", "-ix.xml"}, "/tmp/x.xml"},
        {{"add-domain", "--input", "x.xml"}, "/tmp/x.xml"},
        {{"add-domain", "--input=x.xml"}, "/tmp/x.xml"},
        {{"add-domain", "-i", "/abs/y.xml"}, "/abs/y.xml"},
        {{"add-domain", "-i"}, "(none)"},
        {{"add-domain", "-i", "-x"}, "(none)"},
        {{"add-domain", "-i", "a.xml", "-i", "b.xml"}, "/tmp/b.xml"},
        {{"add-domain", "-i", "a.xml", "-i"}, "/tmp/a.xml"},
        {{"bind", "-q", "-z", "-i", "c.xml"}, "/tmp/c.xml"},
        /* No permutation: the scan ends at the first word that is no option. */
        {{"bind", "ldg1", "-i", "c.xml"}, "(none)"},
        {{"list"}, "(none)"},
    };
    for (auto &c : cases) {
        std::string shown;
        for (auto &s : c.words.words())
            shown += s + " ";
        SCOPED_TRACE(shown);
        EXPECT_EQ(input_of(c.words), c.path);
    }
}

/* Runs send_xml_cmd over a socket pair; the packet written, its status
 * and what went to standard output. */
struct sent_t {
    int rc = 0;
    std::string packet;
    std::string out;
};

sent_t send_file(const std::string &path, arg_vector w)
{
    /* As the program does before it reads the file. */
    xmlSetGenericErrorFunc(nullptr, xmlerr);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        abort();
    tgr_chan_t chan;
    tgr_chan_init(&chan, fds[0]);
    sent_t s;
    // The capture spans just the call and is finished before anything else may print.
    output_capture cap(STDOUT_FILENO);
    s.rc = send_xml_cmd(path.c_str(), &chan, w.argc(), w.argv());
    s.out = cap.finish();
    // Closing the client's end lets the loop below stop at end of file; bytes already sent stay
    // readable. Nobody reads during the call, so the packet has to fit into the socket buffer.
    close(fds[0]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[1], buf, sizeof(buf))) > 0)
        s.packet.append(buf, size_t(n));
    close(fds[1]);
    return s;
}

// Text nodes, such as the line breaks between elements, are left out, so comparing the names
// checks order and number without depending on indentation.
std::vector<std::string> element_names(xmlNodePtr parent)
{
    std::vector<std::string> names;
    for (xmlNodePtr n = parent->children; n != nullptr; n = n->next)
        if (n->type == XML_ELEMENT_NODE)
            names.push_back(reinterpret_cast<const char *>(n->name));
    return names;
}

// Several spellings lead to one action: bind, bind-dom and bind-domain all send "bind-domain". At
// most one option is sent, so "-q -f" gives just "-q", and --force is sent in its short form. The
// options element appears for the bind verbs; create drops its -q.
TEST(ClientXmlRequest, VerbsOptionsAndMovedData)
{
    struct {
        arg_vector words;
        const char *action;
        const char *options; /* nullptr: no options element */
    } cases[] = {
        {{"bind", "-q", "-f", "-i", "r.xml"}, "bind-domain", "-q"},
        {{"bind-dom", "-f", "-i", "r.xml"}, "bind-domain", "-f"},
        {{"bind-domain", "--force", "-i", "r.xml"}, "bind-domain", "-f"},
        {{"bind", "-i", "r.xml"}, "bind-domain", nullptr},
        {{"create", "-q", "-i", "r.xml"}, "add-domain", nullptr},
        {{"add-dom", "-i", "r.xml"}, "add-domain", nullptr},
        {{"modify", "-i", "r.xml"}, "set-domain", nullptr},
        {{"set-domain", "-i", "r.xml"}, "set-domain", nullptr},
        {{"start", "-i", "r.xml"}, "start-domain", nullptr},
        {{"start-dom", "-i", "r.xml"}, "start-domain", nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.words.words()[0]);
        sent_t s = send_file(data_dir + "request_bind.xml", c.words);
        ASSERT_EQ(s.rc, 0);
        // Stops here on a short packet, since the checks below read 16 bytes of headers without
        // looking at the size again.
        ASSERT_GE(s.packet.size(), 16u);
        EXPECT_EQ(be32(s.packet.data()), uint32_t(TGR_XML_REQ));
        // The payload length leaves out the 8-byte message header, the next one also the 8 bytes
        // of the operation header. For a document of 100 bytes the packet has 116, and the fields
        // say 108 and 100.
        EXPECT_EQ(be32(s.packet.data() + 4), uint32_t(s.packet.size() - 8));
        EXPECT_EQ(be32(s.packet.data() + 8), uint32_t(s.packet.size() - 16));
        EXPECT_EQ(be32(s.packet.data() + 12), 1u);
        std::string doc_text = s.packet.substr(16);
        xml_doc_ptr doc = parse_text(doc_text);
        ASSERT_NE(doc, nullptr);
        xmlNodePtr root = root_of(doc);
        /* The root and what is not data stay as the file has them. */
        EXPECT_EQ(element_names(root), (std::vector<std::string>{"user", "note", "cmd"}));
        EXPECT_EQ(text_of(child(root, "user")), "operator");
        xmlChar *version = xmlGetProp(root, BAD_CAST "version");
        EXPECT_STREQ(reinterpret_cast<char *>(version), "1.3");
        xmlFree(version);
        xmlNodePtr cmd = child(root, "cmd");
        // The order within cmd is part of the check: action, then options if there are any, then
        // both data elements.
        std::vector<std::string> want = {"action"};
        if (c.options != nullptr)
            want.push_back("options");
        want.push_back("data");
        want.push_back("data");
        EXPECT_EQ(element_names(cmd), want);
        EXPECT_EQ(text_of(child(cmd, "action")), c.action);
        if (c.options != nullptr) {
            EXPECT_EQ(text_of(child(cmd, "options")), c.options);
        }
        /* The data elements in document order. */
        xmlNodePtr d1 = child(cmd, "data");
        xmlNodePtr d2 = xmlNextElementSibling(d1);
        EXPECT_NE(doc_text.find("ldg1"), std::string::npos);
        // The data elements must keep their order from the file, so the first domain name has to
        // appear before the second in the text sent.
        EXPECT_LT(doc_text.find("ldg1"), doc_text.find("ldg2"));
        EXPECT_NE(d2, nullptr);
    }
}

// The verb is rejected before the file is opened. The path doesn't exist, so an attempt to read it
// would end the process, as the next test shows, instead of returning -1.
TEST(ClientXmlRequest, VerbWithoutXmlSendsNothing)
{
    sent_t s = send_file("/nonexistent/never-read.xml", {"list", "-i", "f.xml"});
    EXPECT_EQ(s.rc, -1);
    EXPECT_EQ(s.out, "-i not applicable with given command list\n");
    EXPECT_EQ(s.packet, "");
}

TEST(ClientXmlRequestDeathTest, UnreadableInput)
{
    EXPECT_EXIT(send_file(data_dir + "no-such-file.xml", {"create", "-i", "x"}), testing::ExitedWithCode(1),
                "^Invalid XML input document " + data_dir + "no-such-file.xml\n$");
}

/* Evaluates a fixture in a child: exit 100 + the result; standard output
 * is copied to standard error in brackets so the death test can match it. */
void evaluate_child(const std::string &file, bool init_mode)
{
    // handle_xml_resp depends on this global: "init-system" selects the other mode, null the
    // normal one. It is set in the death test's child, so the value doesn't reach later tests.
    cmd_name = init_mode ? "init-system" : nullptr;
    xmlSetGenericErrorFunc(nullptr, xmlerr);
    std::string text = read_file(data_dir + file);
    exit_showing_stdout([&] { return handle_xml_resp(text.data(), text.size()); });
}

// The mode changes how far a failure reaches. For reply_root_failure.xml the normal mode stops
// after the first message and returns 1, while init-system goes on to print "never shown" and
// returns 0. A failure at data level returns 1 in both modes, though with different messages. On
// success init-system leaves out the line "domain ldg1 created".
TEST(ClientXmlReplyDeathTest, Evaluation)
{
    struct {
        const char *file;
        bool init_mode;
        int rc;
        const char *out;
    } cases[] = {
        {"reply_success.xml", false, 0, "all done\ncommand done\ndomain ldg1 created\nInitiating a delayed reconfiguration\n"},
        {"reply_success.xml", true, 0, "all done\ncommand done\nInitiating a delayed reconfiguration\n"},
        {"reply_root_failure_silent.xml", false, 0, "domain ldg1 created\n"},
        {"reply_root_failure.xml", false, 1, "Authorization failed\n"},
        {"reply_root_failure.xml", true, 0, "Authorization failed\nnever shown\n"},
        {"reply_cmd_failure.xml", false, 1, "Invalid domain\n"},
        {"reply_cmd_failure.xml", true, 0, "Invalid domain\n"},
        {"reply_data_failure.xml", false, 1, "IO resource pci@400 already exists\n"},
        {"reply_data_failure.xml", true, 1, "Not enough memory\n"},
        {"reply_walk_stops.xml", false, 0, "first\ndata one\nsecond\n"},
        {"reply_cmd_without_status.xml", false, 0, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.init_mode ? " init-system" : ""));
        // Anchors and brackets make the pattern cover everything on standard error, so an extra
        // message fails the case as surely as a lost one.
        std::string want = "^\\[" + std::string(c.out) + "\\]$";
        EXPECT_EXIT(evaluate_child(c.file, c.init_mode), testing::ExitedWithCode(100 + c.rc), want);
    }
}

// A document that parses but has no usable status is an ordinary failure: the call returns 1, seen
// as 101, with the complaint on standard error and nothing on standard output, hence the empty
// brackets.
TEST(ClientXmlReplyDeathTest, NoRootStatusOrNoDocument)
{
    EXPECT_EXIT(evaluate_child("reply_no_status.xml", false), testing::ExitedWithCode(101),
                "^Invalid XML response document\n\\[\\]$");
    EXPECT_EXIT(evaluate_child("request_bind.xml", false), testing::ExitedWithCode(101),
                "^Invalid XML response document\n\\[\\]$");
    // Text that doesn't parse ends the process inside handle_xml_resp with status 1. The exit(0)
    // is reached only if the call returns, and then fails the test. The length passed leaves out
    // the NUL of the literal.
    EXPECT_EXIT({
        const char text[] = "<TGR_interface><response>";
        xmlSetGenericErrorFunc(nullptr, xmlerr);
        handle_xml_resp(text, sizeof(text) - 1);
        exit(0);
    }, testing::ExitedWithCode(1), "^Invalid XML response document\n$");
}

} // namespace
