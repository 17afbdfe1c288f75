/*
 * XML requests read from a file (class 2 on the manager channel), their
 * replies, and the evaluation of reply documents shared with the verbs
 * served over the XMPP service.
 */
#include "tgr.h"

#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

#include "xml_common.h"

// Turns an XML file into a request for a verb and turns the XML reply into output and an exit
// status. fix_file_opts finds the file's path, send_xml_cmd adds a cmd element to the parsed
// document and writes it to the channel, and get_xml_response reads the answer and hands its text
// to handle_xml_resp. That function parses it and lets evaluate print the messages and choose 0 or
// 1. The global cmd_name matters here, since "init-system" makes the evaluation more lenient.
// Input or replies that cannot be parsed end the process, so callers see only results that were
// understood.
void xmlerr(void *ctx, const char *msg, ...)
{
    (void)ctx;
    (void)msg;
}

int cmd_flag_in_argv(int argc, char *const *argv, const char *flag)
{
    // Starts at 1 because argv[0] is the verb. Words are compared whole, so "-qf" matches neither
    // "-q" nor "-f".
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], flag) == 0)
            return 1;
    return 0;
}

// Sets *path to a heap copy of the absolute path given with -i or --input, or to NULL when there
// is none. If the option is repeated, the last accepted value wins.
void fix_file_opts(int argc, char *const *argv, char **path)
{
    *path = NULL;
    if (argc < 2)
        return;
    /* The platform's option parser does not reorder the words ("+"): the
     * scan ends at the first word that is not an option. ":" keeps it
     * quiet about a missing value. */
    static const struct option longopts[] = {{"input", required_argument, NULL, 'i'}, {NULL, 0, NULL, 0}};
    std::string value;
    bool have = false;
    int saved_opterr = opterr;
    opterr = 0;
    // In glibc an optind of 0 restarts the scan completely, which is needed because getopt keeps
    // its position between calls. Both globals are put back below so that a later scan starts
    // normally at 1.
    optind = 0;
    int c;
    while ((c = getopt_long(argc, argv, "+:i:", longopts, NULL)) != -1) {
        if (c == ':')
            break;
        if (c != 'i')
            continue;
        // A value that starts with a dash is taken for another option, not for a file name, and is
        // ignored.
        if (optarg[0] == '-')
            continue;
        value = optarg;
        have = true;
    }
    opterr = saved_opterr;
    optind = 1;
    if (!have)
        return;
    if (value[0] == '/') {
        *path = strdup(value.c_str());
        return;
    }
    char cwd[1024];
    // A working directory that does not fit into 1024 bytes, terminator included, makes getcwd
    // fail and ends the program.
    if (getcwd(cwd, sizeof(cwd)) == NULL) {
        fprintf(stderr, "%s: %s\n", prog, strerror(errno));
        exit(1);
    }
    // A relative name is joined to the working directory: "a.xml" in /tmp becomes "/tmp/a.xml".
    std::string joined = std::string(cwd) + "/" + value;
    *path = strdup(joined.c_str());
}

/* The action an XML file is sent as, or NULL when the verb takes none. */
static const char *xml_action_for(const char *verb)
{
    // Maps each verb and its aliases to one action name; "modify" and "set-dom", for example, are
    // both sent as "set-domain".
    static const struct {
        const char *verb;
        const char *action;
    } map[] = {
        {"add-domain", "add-domain"},     {"add-dom", "add-domain"},     {"create", "add-domain"},
        {"set-domain", "set-domain"},     {"set-dom", "set-domain"},     {"modify", "set-domain"},
        {"bind-domain", "bind-domain"},   {"bind-dom", "bind-domain"},   {"bind", "bind-domain"},
        {"start-domain", "start-domain"}, {"start-dom", "start-domain"}, {"start", "start-domain"},
    };
    if (verb == NULL)
        return NULL;
    for (const auto &m : map)
        if (strcmp(verb, m.verb) == 0)
            return m.action;
    return NULL;
}

// False for NULL and for text or comment nodes, so it can serve directly as a loop condition.
static bool named(xmlNodePtr n, const char *name)
{
    return n != NULL && n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, (const xmlChar *)name) == 0;
}

// Returns -1 only when the verb takes no XML file, before anything is parsed or sent. The other
// failures exit.
int send_xml_cmd(const char *path, tgr_chan_t *chan, int argc, char *const *argv)
{
    const char *verb = argc > 0 ? argv[0] : "";
    const char *action = xml_action_for(argc > 0 ? argv[0] : NULL);
    if (action == NULL) {
        printf("-i not applicable with given command %s\n", verb);
        fflush(stdout);
        return -1;
    }
    xmlDocPtr doc = xmlParseFile(path);
    xmlNodePtr root = doc != NULL ? xmlDocGetRootElement(doc) : NULL;
    // Covers both a file that does not parse and a document without a root element; xmlFreeDoc
    // accepts NULL.
    if (root == NULL) {
        fprintf(stderr, tgr_msg(TM_INVALID_XML_INPUT), path);
        xmlFreeDoc(doc);
        exit(1);
    }
    xmlNodePtr cmd = xmlNewChild(root, NULL, (const xmlChar *)"cmd", NULL);
    xmlNewTextChild(cmd, NULL, (const xmlChar *)"action", (const xmlChar *)action);
    if (strcmp(action, "bind-domain") == 0) {
        const char *opt = NULL;
        // Only one option is sent: -q wins when -q and -f are both given.
        if (cmd_flag_in_argv(argc, argv, "-q"))
            opt = "-q";
        else if (cmd_flag_in_argv(argc, argv, "-f") || cmd_flag_in_argv(argc, argv, "--force"))
            opt = "-f";
        if (opt != NULL)
            xmlNewTextChild(cmd, NULL, (const xmlChar *)"options", (const xmlChar *)opt);
    }
    for (xmlNodePtr n = root->children, next; n != NULL; n = next) {
        // Taken before the move, because xmlAddChild relinks n and its next pointer would then
        // lead into cmd. The new cmd is itself a child of root, hence the n != cmd test. The data
        // elements keep their order and follow the action and options.
        next = n->next;
        if (n != cmd && named(n, "data")) {
            xmlUnlinkNode(n);
            xmlAddChild(cmd, n);
        }
    }

    xmlChar *text = NULL;
    int size = 0;
    xmlDocDumpMemory(doc, &text, &size);
    xmlFreeDoc(doc);
    unsigned char *pkt = NULL;
    int n = text != NULL ? create_pkt_buf(&pkt, text, size, TGR_XML_REQ) : -1;
    xmlFree(text);
    if (n < 0) {
        tgr_ereport(tgr_msg(TM_UNABLE_SEND), ENOMEM);
        exit(1);
    }
    ssize_t put = tgr_chan_write(chan, pkt, (size_t)n);
    int e = errno;
    free(pkt);
    if (put != n) {
        tgr_ereport(tgr_msg(TM_UNABLE_SEND), put < 0 ? e : EPIPE);
        exit(1);
    }
    return 0;
}

// Returns 0 or 1 from the evaluation of the document. An empty reply counts as success, and there
// is no payload to free in that case.
int get_xml_response(tgr_chan_t *chan)
{
    uint32_t type, len;
    unsigned char *payload;
    get_response(chan, &type, &payload, &len);
    if (type != TGR_XML_RESP) {
        free(payload);
        tgr_report(tgr_msg(TM_UNEXPECTED_TYPE));
        exit(1);
    }
    if (len == 0)
        return 0;
    wire_reader_t r;
    wire_reader_init(&r, payload, len);
    tgr_op_reply_t op;
    const uint8_t *xml;
    /* The XML length must lie within what arrived. */
    if (tgr_get_op_reply(&r, &op) != 0 || wire_get_bytes(&r, &xml, op.rp_len) != 0) {
        free(payload);
        tgr_report_raw(tgr_msg(TM_INVALID_RESPONSE));
        exit(1);
    }
    int rc = handle_xml_resp((const char *)xml, op.rp_len);
    free(payload);
    return rc;
}

/* The text of the node's child `name`, or "" when it has none; *found says
 * whether there was a non-empty text. */
static std::string child_text(xmlNodePtr parent, const char *name, bool *found)
{
    *found = false;
    xmlNodePtr n = xml_find_subnode(parent, name);
    if (n == NULL)
        return std::string();
    // libxml2 returns an allocated copy here, so it is released with xmlFree once the string holds
    // the text.
    xmlChar *t = xmlNodeGetContent(n);
    std::string s = t != NULL ? (const char *)t : "";
    xmlFree(t);
    *found = !s.empty();
    return s;
}

static void print_line(const std::string &s)
{
    std::string line = s + "\n";
    tgr_out(line.data(), line.size());
}

/* Consecutive elements named `name` from the first child of that name. */
static xmlNodePtr next_named(xmlNodePtr n, const char *name)
{
    // The run ends at the first element with another name: in cmd, cmd, other, cmd the last one is
    // not visited.
    n = xml_get_next_ele_node(n);
    return named(n, name) ? n : NULL;
}

// Walks the reply from the overall response through each cmd to its data elements, printing
// messages on the way. In init mode a failure of the reply or of a cmd does not stop the walk, but
// a failure of a data element returns 1 in either mode.
static int evaluate(xmlNodePtr root, bool init_mode)
{
    xmlNodePtr resp = xml_find_subnode(root, "response");
    bool has_status, has_msg;
    std::string status = child_text(resp, "status", &has_status);
    if (resp == NULL || !has_status) {
        fputs(tgr_msg(TM_INVALID_XML_RESPONSE), stderr);
        return 1;
    }
    std::string last = status;
    if (xml_find_subnode(resp, "resp_msg") != NULL) {
        print_line(child_text(resp, "resp_msg", &has_msg));
        if (status == "failure" && !init_mode)
            return 1;
    }

    xmlNodePtr cmd = xml_find_subnode(root, "cmd");
    for (; named(cmd, "cmd"); cmd = next_named(cmd, "cmd")) {
        xmlNodePtr cresp = xml_find_subnode(cmd, "response");
        std::string cstatus = child_text(cresp, "status", &has_status);
        // A cmd without a status is skipped together with its data elements.
        if (cresp == NULL || !has_status)
            continue;
        last = cstatus;
        if (xml_find_subnode(cresp, "resp_msg") != NULL)
            print_line(child_text(cresp, "resp_msg", &has_msg));
        if (cstatus == "failure" && !init_mode)
            return 1;

        xmlNodePtr data = xml_find_subnode(cmd, "data");
        for (; named(data, "data"); data = next_named(data, "data")) {
            xmlNodePtr dresp = xml_find_subnode(data, "response");
            std::string dstatus = child_text(dresp, "status", &has_status);
            if (dresp == NULL || !has_status || xml_find_subnode(dresp, "resp_msg") == NULL)
                continue;
            std::string msg = child_text(dresp, "resp_msg", &has_msg);
            if (init_mode) {
                // In init mode a resource that already exists is no failure, so it is neither
                // printed nor allowed to change the last status.
                if (msg.find("IO resource") != std::string::npos && msg.find("already exists") != std::string::npos)
                    continue;
                // Init mode prints failures and delayed-operation notices only. The 20 is the
                // length of the prefix being compared.
                if (dstatus == "failure" || msg.compare(0, 20, "Initiating a delayed") == 0)
                    print_line(msg);
            } else {
                print_line(msg);
            }
            last = dstatus;
            if (dstatus == "failure")
                return 1;
        }
    }
    // Outside init mode, "failure" gets this far only from an overall status that had no resp_msg
    // and that no later status replaced.
    return last == "failure" && !init_mode ? 1 : 0;
}

int handle_xml_resp(const char *text, size_t len)
{
    bool init_mode = cmd_name != NULL && strcmp(cmd_name, "init-system") == 0;
    // xmlReadMemory takes an int length, so a longer text is treated as unparsable instead of
    // being cut by the cast.
    xmlDocPtr doc = len <= INT_MAX ? xmlReadMemory(text, (int)len, NULL, NULL, 0) : NULL;
    xmlNodePtr root = doc != NULL ? xmlDocGetRootElement(doc) : NULL;
    if (root == NULL) {
        fputs(tgr_msg(TM_INVALID_XML_RESPONSE), stderr);
        xmlFreeDoc(doc);
        exit(1);
    }
    int rc = evaluate(root, init_mode);
    xmlFreeDoc(doc);
    return rc;
}
