/*
 * init-system: the saved configuration split into request documents, the
 * factory-default check, the removal of the control domain's I/O devices
 * that guests take, and the driver that sends the documents in order.
 */
#include "init_system.h"

#include <getopt.h>
#include <libintl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <libxml/parser.h>

#include "mig_common.h"
#include "tgr.h"
#include "util.h"
#include "xml_common.h"
#include "xmpp_client.h"

// Turns a saved configuration into request documents and sends them to the daemon, one connection
// per document. do_init_system parses the options and, unless forced, checks for a factory-default
// system; create_init_system_XML then moves the saved sections into a services document s, a
// control-domain document p and a guest document g. send_documents sends s, then g, then the
// removal of devices that guests take, then p, and last an optional reboot. The builders report
// trouble through the global init_system_failure, so init_system_reset has to run before them.
int init_system_failure = 0;
// Stays -1 until count_primary_cores has found a number. In services-only mode no core section is
// handled, so it remains -1 and the wcore comparison in rebuild_primary_tarn_info cannot fail.
int primary_ncores = -1;

static const char PRIMARY[] = "primary";
static const char HW_SECTION[] = "ovf:VirtualHardwareSection_Type";
static const char RA_SECTION[] = "ovf:ResourceAllocationSection_Type";

static const xmlChar *X(const char *s) { return (const xmlChar *)s; }

void init_system_reset(void)
{
    init_system_failure = 0;
    primary_ncores = -1;
}

/* The whole text of node; "" for NULL. */
static std::string text_of(xmlNodePtr node)
{
    if (node == NULL)
        return std::string();
    // xmlNodeGetContent returns a heap copy, which also takes in the text of nested elements; it
    // is released once the string holds it.
    xmlChar *t = xmlNodeGetContent(node);
    std::string s = t != NULL ? (const char *)t : "";
    xmlFree(t);
    return s;
}

/* The domain name of a Content: its ovf:id, whether the prefix was
 * declared (stored as "id") or not. */
static bool content_id(xmlNodePtr content, std::string *id)
{
    if (content == NULL)
        return false;
    xmlChar *v = xmlGetProp(content, X("id"));
    if (v == NULL)
        v = xmlGetProp(content, X("ovf:id"));
    if (v == NULL)
        return false;
    *id = (const char *)v;
    xmlFree(v);
    return true;
}

static bool section_is(xmlNodePtr node, const char *kind)
{
    // The resource name is a heap string or NULL. NULL matches no kind, and free accepts it.
    char *k = get_section_resource_name(node);
    bool is = k != NULL && strcmp(k, kind) == 0;
    free(k);
    return is;
}

/* The next sibling of node (of any name) that is a section of kind. */
static xmlNodePtr next_section(xmlNodePtr node, const char *kind)
{
    // Text nodes and sections of other kinds are passed over, so sections of one kind need not be
    // adjacent.
    for (xmlNodePtr n = node->next; n != NULL; n = n->next)
        if (n->type == XML_ELEMENT_NODE && section_is(n, kind))
            return n;
    return NULL;
}

/* Moves node from the saved document under parent in a request document.
 * The request gets a copy that carries its own namespace declarations, and
 * the saved node is released: no node is ever owned by two documents. */
static void move_node(xmlNodePtr node, xmlNodePtr parent)
{
    // The 1 asks for a deep copy, made for the target document. If xmlAddChild fails, nothing owns
    // the copy and it is freed here. The original node is freed in any case, so a caller walking
    // the siblings must fetch the next one beforehand.
    xmlNodePtr copy = xmlDocCopyNode(node, parent->doc, 1);
    if (copy != NULL && xmlAddChild(parent, copy) == NULL)
        xmlFreeNode(copy);
    xmlUnlinkNode(node);
    xmlFreeNode(node);
}

static xmlDocPtr new_request_doc(void)
{
    xmlDocPtr doc = xmlNewDoc(X("1.0"));
    if (doc != NULL && mig_new_request_root(doc) == NULL) {
        xmlFreeDoc(doc);
        return NULL;
    }
    return doc;
}

xmlNodePtr create_primary_command_node(xmlNodePtr root, const char *action)
{
    return mig_add_command(root, action, PRIMARY);
}

/* Number of non-empty names in a comma-separated list. */
static int count_names(const std::string &list)
{
    int n = 0;
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        // For "0,8,,16" the pieces are "0", "8", "" and "16"; the empty one is not counted, so the
        // result is 3. An empty list gives one empty piece and so 0.
        std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!name.empty())
            n++;
        if (comma == std::string::npos)
            return n;
        start = comma + 1;
    }
}

/* The control domain's core count from its saved core section. */
static void count_primary_cores(xmlNodePtr section)
{
    xmlNodePtr item = xml_find_subnode(section, "Item");
    if (item == NULL) {
        init_system_failure = 1;
        return;
    }
    // A list of named cores takes precedence over the AllocationUnits number: "0,8,16" sets 3
    // cores. A list without names stores 0 and also raises the failure flag, which makes
    // create_init_system_XML return no documents.
    xmlNodePtr named = xml_find_v3_property(item, "named_cid");
    if (named != NULL) {
        int n = count_names(text_of(named));
        if (n == 0)
            init_system_failure = 1;
        primary_ncores = n;
        return;
    }
    xmlNodePtr units = xml_find_subnode(item, "AllocationUnits");
    if (units == NULL) {
        init_system_failure = 1;
        return;
    }
    primary_ncores = xml_get_int_content(units);
}

/* The control domain's set-domain section: only the properties the daemon
 * can restore, copied from the saved Item. */
static void rebuild_primary_tarn_info(xmlNodePtr content, xmlNodePtr saved)
{
    static const char *const keys[] = {"failure-policy", "master", "wcore", "extended-mapin-space",
                                       "threading", "cpu-arch", "rc-add-policy", NULL};
    xmlNodePtr item = create_v3_section(content, RA_SECTION, "tarn_info");
    xmlNodePtr saved_item = xml_find_subnode(saved, "Item");
    if (item == NULL || saved_item == NULL)
        return;
    for (int i = 0; keys[i] != NULL; i++) {
        xmlNodePtr prop = xml_find_v3_property(saved_item, keys[i]);
        if (prop == NULL)
            continue;
        std::string value = text_of(prop);
        if (strcmp(keys[i], "wcore") == 0) {
            // A saved wcore of 4 with 8 saved cores raises the failure flag; 8 with 8 passes, and
            // 0 is not compared. This relies on the core section having been counted earlier. The
            // loop still runs on, and the flag is evaluated after all domains are split.
            int wcore = xml_get_int_content(prop);
            if (wcore > 0 && wcore < primary_ncores) {
                zprintf("init-system failed to restore max-cores\n");
                init_system_failure = 1;
            }
        }
        // This one value is left out with a warning instead of failing the run; the other
        // properties are still restored.
        if (strcmp(keys[i], "threading") == 0 && value == "max-ipc") {
            warning("init-system does not support threading=max-ipc\nfor the control domain");
            continue;
        }
        create_v3_property(item, keys[i], value.c_str());
    }
}

// Moves the sections of one kind out of content into target, with a new command for each section.
// For mau and tarn_info just the first section is taken. A kind that was not saved adds no
// command, except mau. Moved sections leave the saved document, so content shrinks with each call.
void add_init_system_dev(xmlDocPtr target, xmlNodePtr content, const char *action,
                         const char *kind, const char *tarn)
{
    bool primary = strcmp(tarn, PRIMARY) == 0;
    bool mau = strcmp(kind, "mau") == 0;
    bool tarn_info = strcmp(kind, "tarn_info") == 0;
    bool volume = strcmp(kind, "vds_volume") == 0;
    bool memory = strcmp(kind, "memory") == 0;
    xmlNodePtr root = xmlDocGetRootElement(target);

    xmlNodePtr section = xml_find_section(content, kind);
    if (section == NULL && !mau)
        return;
    for (bool first = true;; first = false) {
        // Three saved memory sections become set-memory, add-memory, add-memory: the first sets
        // the amount and the others add to it.
        const char *act = memory && !first ? "add-memory" : action;
        /* Disk-server volumes go under the Envelope, with no Content. */
        xmlNodePtr place = mig_add_command(root, act, volume ? NULL : tarn);
        if (place == NULL)
            return;
        // Counting must come before the move below, which frees the section. The count is taken
        // from the first core section alone.
        if (primary && first && strcmp(kind, "core") == 0)
            count_primary_cores(section);
        if (section == NULL) {
            /* A domain saved without crypto units still sets them, to 0. */
            xmlNodePtr item = create_v3_section(place, HW_SECTION, "mau");
            if (item != NULL)
                xmlNewTextChild(item, NULL, X("rasd:AllocationUnits"), X("0"));
            return;
        }
        // Looked up now because the section, and with it its link to the next sibling, is freed
        // below.
        xmlNodePtr next = mau || tarn_info ? NULL : next_section(section, kind);
        if (primary && tarn_info) {
            rebuild_primary_tarn_info(place, section);
            xmlUnlinkNode(section);
            xmlFreeNode(section);
        } else {
            move_node(section, place);
        }
        if (next == NULL)
            return;
        section = next;
    }
}

void add_cpu_memory_XML(xmlDocPtr target, xmlNodePtr content, const char *tarn, int services_only)
{
    // Leaves the CPU, core, memory and crypto sections in content; create_init_system_XML frees
    // them there together with the domain.
    if (services_only)
        return;
    add_init_system_dev(target, content, "set-mau", "mau", tarn);
    add_init_system_dev(target, content, "set-vcpu", "cpu", tarn);
    add_init_system_dev(target, content, "set-core", "core", tarn);
    add_init_system_dev(target, content, "set-memory", "memory", tarn);
}

/* The commands of one saved domain. */
static void split_domain(xmlNodePtr content, const std::string &tarn, xmlDocPtr s, xmlDocPtr p,
                         xmlDocPtr g, int services_only)
{
    const char *name = tarn.c_str();
    bool primary = tarn == PRIMARY;
    // The devices of the control domain go to p and those of a guest to g, while the service
    // commands of both go to s.
    xmlDocPtr t = primary ? p : g;
    if (!primary) {
        // Guests are created by s, which is sent first, so they exist by the time g brings their
        // CPUs, memory and devices.
        add_init_system_dev(s, content, "add-domain", "tarn_info", name);
        add_cpu_memory_XML(g, content, name, services_only);
    } else {
        // This order matters: handling the core section sets primary_ncores, which the tarn_info
        // step then compares with wcore. Swapped, the comparison would see -1 and let a too small
        // limit through.
        add_cpu_memory_XML(p, content, name, services_only);
        add_init_system_dev(p, content, "set-domain", "tarn_info", name);
    }
    add_init_system_dev(s, content, "add-vswitch", "vsw", name);
    add_init_system_dev(s, content, "add-vdiskserver", "vds", name);
    add_init_system_dev(s, content, "add-vconscon", "vcc", name);
    // Volumes are added in services-only mode too, so p or g can carry commands even then. The
    // remaining devices are skipped in that mode.
    add_init_system_dev(t, content, "add-vdiskserverdevice", "vds_volume", name);
    if (services_only)
        return;
    add_init_system_dev(t, content, "add-vdisk", "disk", name);
    add_init_system_dev(t, content, "add-vnet", "network", name);
    add_init_system_dev(t, content, "add-variable", "var", name);
    add_init_system_dev(t, content, "add-vdpcs", "vdpcs", name);
    add_init_system_dev(t, content, "add-vdpcc", "vdpcc", name);
    add_init_system_dev(t, content, "add-io", "physio_device", name);
}

int create_init_system_XML(xmlNodePtr data, xmlDocPtr *s, xmlDocPtr *p, xmlDocPtr *g,
                           int services_only)
{
    *s = *p = *g = NULL;
    xmlDocPtr sd = new_request_doc(), pd = new_request_doc(), gd = new_request_doc();
    // init-system-start-reconf is put in while pd is still empty, so it comes before the other
    // commands for the control domain.
    bool ok = sd != NULL && pd != NULL && gd != NULL &&
              create_primary_command_node(xmlDocGetRootElement(pd), "init-system-start-reconf") != NULL;
    bool seen_primary = false, seen_guest = false;

    xmlNodePtr envelope = ok ? xml_find_subnode(data, "Envelope") : NULL;
    xmlNodePtr content;
    // Each pass takes the first remaining Content and frees it at the end, which is what makes the
    // loop finish. A Content without an id adds no commands and does not count as a domain.
    while (envelope != NULL && (content = xml_find_subnode(envelope, "Content")) != NULL) {
        std::string tarn;
        if (content_id(content, &tarn)) {
            if (tarn == PRIMARY)
                seen_primary = true;
            else
                seen_guest = true;
            split_domain(content, tarn, sd, pd, gd, services_only);
        }
        xmlUnlinkNode(content);
        xmlFreeNode(content);
    }

    // On failure the outputs stay NULL and all three documents are freed; xmlFreeDoc accepts NULL
    // for one that was never made. A configuration in which no domain was found counts as a
    // failure as well.
    if (!ok || (!seen_primary && !seen_guest) || init_system_failure) {
        xmlFreeDoc(sd);
        xmlFreeDoc(pd);
        xmlFreeDoc(gd);
        return -1;
    }
    // p and g are handed out just when such a domain was seen, and send_documents skips a NULL
    // one. s is handed out on every success, even when it holds no command.
    if (seen_primary)
        *p = pd;
    else
        xmlFreeDoc(pd);
    if (seen_guest)
        *g = gd;
    else
        xmlFreeDoc(gd);
    *s = sd;
    return 0;
}

/* A new request document holding one cmd of action with an empty data
 * element; its data element through *data. */
static xmlDocPtr fixed_request(const char *action)
{
    xmlDocPtr doc = new_request_doc();
    if (doc == NULL)
        return NULL;
    xmlNodePtr cmd = xmlNewChild(xmlDocGetRootElement(doc), NULL, X("cmd"), NULL);
    xmlNodePtr data = NULL;
    if (cmd != NULL && xmlNewTextChild(cmd, NULL, X("action"), X(action)) != NULL)
        data = xmlNewChild(cmd, NULL, X("data"), NULL);
    // A NULL data covers a failure of any of the steps above. Freeing the document also frees a
    // cmd already attached to it.
    if (data == NULL) {
        xmlFreeDoc(doc);
        return NULL;
    }
    xmlNewProp(data, X("version"), X("3.0"));
    return doc;
}

int create_list_constraints_XML(xmlDocPtr *doc)
{
    *doc = fixed_request("list-constraints");
    return *doc != NULL ? 0 : -1;
}

int create_list_bindings_primary_XML(xmlDocPtr *doc)
{
    *doc = new_request_doc();
    if (*doc != NULL && create_primary_command_node(xmlDocGetRootElement(*doc), "list-bindings") == NULL) {
        xmlFreeDoc(*doc);
        *doc = NULL;
    }
    return *doc != NULL ? 0 : -1;
}

int create_reboot_primary_XML(xmlDocPtr *doc)
{
    *doc = new_request_doc();
    if (*doc != NULL && mig_add_command(xmlDocGetRootElement(*doc), "reboot-primary", NULL) == NULL) {
        xmlFreeDoc(*doc);
        *doc = NULL;
    }
    return *doc != NULL ? 0 : -1;
}

static xmlDocPtr parse_reply(const char *reply, size_t len)
{
    // xmlReadMemory takes the length as an int, so a longer reply is refused before the cast could
    // change its value.
    if (reply == NULL || len > INT32_MAX)
        return NULL;
    // NONET keeps libxml2 from loading anything over the network. The other two flags silence its
    // own messages, since the callers print theirs.
    return xmlReadMemory(reply, (int)len, NULL, NULL, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

static void invalid_reply(void)
{
    fputs(tgr_msg(TM_INVALID_XML_RESPONSE), stderr);
}

/* The reply's root cmd, or NULL. */
static xmlNodePtr reply_cmd(xmlDocPtr doc)
{
    return doc != NULL ? xml_find_subnode(xmlDocGetRootElement(doc), "cmd") : NULL;
}

// Accepts a reply whose data elements all describe the control domain, without a vsw, vds or vcc
// section. The first guest or service found ends the check with its own message. A reply without
// any data element is invalid, not an empty success.
static int check_constraints(xmlNodePtr cmd)
{
    if (xml_find_subnode(cmd, "data") == NULL) {
        invalid_reply();
        return -1;
    }
    xmlNodePtr data;
    while ((data = xml_find_subnode(cmd, "data")) != NULL) {
        xmlNodePtr content = xml_find_subnode(xml_find_subnode(data, "Envelope"), "Content");
        std::string tarn;
        if (!content_id(content, &tarn)) {
            invalid_reply();
            return -1;
        }
        if (tarn != PRIMARY) {
            fprintf(stderr, gettext("Guest domain %s already configured\n"), tarn.c_str());
            return -1;
        }
        static const struct {
            const char *kind, *msg;
        } services[] = {{"vsw", "VSW is already configured\n"},
                        {"vds", "VDS is already configured\n"},
                        {"vcc", "VCC is already configured\n"}};
        for (const auto &svc : services) {
            if (xml_find_section(content, svc.kind) != NULL) {
                fputs(gettext(svc.msg), stderr);
                return -1;
            }
        }
        // Removing the element that was just checked lets the next search find the one after it;
        // without this the loop would not end.
        xmlUnlinkNode(data);
        xmlFreeNode(data);
    }
    return 0;
}

int check_factory_default_config(const char *reply, size_t len)
{
    xmlDocPtr doc = parse_reply(reply, len);
    xmlNodePtr cmd = reply_cmd(doc);
    int rc;
    if (cmd == NULL) {
        invalid_reply();
        rc = -1;
    } else {
        rc = check_constraints(cmd);
    }
    xmlFreeDoc(doc);
    return rc;
}

// Looks through the add-io commands of g for a device called name. add_init_system_dev puts one
// section into each command, so the first physio_device section is enough. g must still hold its
// commands when this runs; it does after being sent, because exchange sends a copy.
int is_io_device_in_guest(xmlDocPtr g, const char *name)
{
    xmlNodePtr root = g != NULL ? xmlDocGetRootElement(g) : NULL;
    for (xmlNodePtr cmd = xml_find_subnode(root, "cmd"); cmd != NULL; cmd = xml_get_next_ele_node(cmd)) {
        xmlNodePtr action = xml_find_subnode(cmd, "action");
        if (action == NULL)
            return 0;
        if (text_of(action) != "add-io")
            continue;
        xmlNodePtr content =
            xml_find_subnode(xml_find_subnode(xml_find_subnode(cmd, "data"), "Envelope"), "Content");
        xmlNodePtr section = content != NULL ? xml_find_section(content, "physio_device") : NULL;
        xmlNodePtr prop = xml_find_v3_property(xml_find_subnode(section, "Item"), "name");
        if (prop == NULL)
            return 0;
        if (text_of(prop) == name)
            return 1;
    }
    return 0;
}

/* Appends the removal of the control domain's device name to *r. */
static int add_remove_io(xmlDocPtr *r, const std::string &name)
{
    // The document is started at the first removal, so *r stays NULL when there is nothing to
    // remove and no request is sent. It opens with init-system-start-reconf, just as p does.
    if (*r == NULL) {
        *r = new_request_doc();
        if (*r == NULL ||
            create_primary_command_node(xmlDocGetRootElement(*r), "init-system-start-reconf") == NULL)
            return -1;
    }
    xmlNodePtr content = create_primary_command_node(xmlDocGetRootElement(*r), "remove-io");
    xmlNodePtr item = content != NULL ? create_v3_section(content, HW_SECTION, "physio_device") : NULL;
    if (item == NULL)
        return -1;
    create_v3_property(item, "name", name.c_str());
    return 0;
}

// Guests refer to a device by its pseudonym, so that is what is looked up in g. What goes into
// remove-io depends on the type: for "pciex" the name property, without a device_type the
// pseudonym. Devices of other types are left alone.
static int build_remove_io(xmlNodePtr content, xmlDocPtr g, xmlDocPtr *r)
{
    xmlNodePtr section = xml_find_section(content, "physio_device");
    for (; section != NULL && section_is(section, "physio_device"); section = xml_get_next_ele_node(section)) {
        xmlNodePtr item = xml_find_subnode(section, "Item");
        xmlNodePtr name = xml_find_v3_property(item, "name");
        xmlNodePtr pseudonym = xml_find_v3_property(item, "pseudonym");
        if (name == NULL || pseudonym == NULL) {
            invalid_reply();
            return -1;
        }
        std::string pseud = text_of(pseudonym);
        xmlNodePtr type = xml_find_v3_property(item, "device_type");
        const std::string *remove = NULL;
        std::string dev_name = text_of(name);
        if (type != NULL) {
            /* A PCIe endpoint a guest takes is removed by its device path. */
            if (text_of(type) == "pciex" && is_io_device_in_guest(g, pseud.c_str()))
                remove = &dev_name;
        } else if (is_io_device_in_guest(g, pseud.c_str())) {
            remove = &pseud;
        }
        if (remove != NULL && add_remove_io(r, *remove) != 0)
            return -1;
    }
    return 0;
}

int create_remove_io_XML(const char *reply, size_t len, xmlDocPtr g, xmlDocPtr *r)
{
    *r = NULL;
    xmlDocPtr doc = parse_reply(reply, len);
    xmlNodePtr content = xml_find_subnode(
        xml_find_subnode(xml_find_subnode(reply_cmd(doc), "data"), "Envelope"), "Content");
    int rc;
    if (content == NULL) {
        invalid_reply();
        rc = -1;
    } else {
        rc = build_remove_io(content, g, r);
    }
    xmlFreeDoc(doc);
    // A failure can come after some removals were already added; the partial document is dropped
    // so that the caller never gets an incomplete list.
    if (rc != 0) {
        xmlFreeDoc(*r);
        *r = NULL;
    }
    return rc;
}

/* ---- the driver ---- */

void init_system_usage(void)
{
    printf("\n%s:\n", gettext("Usage"));
    fputs("\ttgr init-system  [-r | --reboot] [-s | --services-only] [-f | --force]\n\t\t-i <file>\n\n",
          stdout);
    fflush(stdout);
}

/* One request over a new connection. The reply text (heap), or NULL after
 * the connection message (connect_msg) or the missing-reply message. The
 * document stays the caller's: the exchange gets a copy of its root. */
static char *exchange(xmlDocPtr doc, const char *connect_msg)
{
    int sock = connect_local(TGR_XMPP_PORT);
    if (sock < 0) {
        fprintf(stderr, "%s\n", gettext(connect_msg));
        return NULL;
    }
    xmlNodePtr copy = xmlDocCopyNode(xmlDocGetRootElement(doc), NULL, 1);
    // The socket is closed here just when copying failed. Once tgr_send_async_command has been
    // called, this function touches neither the socket nor the copy again.
    char *reply = copy != NULL ? tgr_send_async_command(sock, copy) : NULL;
    if (copy == NULL)
        close(sock);
    if (reply == NULL) {
        printf(gettext("Failed to send '%s' command to tgrd(1m)\n"), cmd_name);
        fflush(stdout);
    }
    return reply;
}

/* Sends doc and evaluates the reply: 0 success, 1 reported failure (after
 * fail_msg), -1 when nothing came back. */
static int send_step(xmlDocPtr doc, const char *connect_msg, const char *fail_msg)
{
    char *reply = exchange(doc, connect_msg);
    if (reply == NULL)
        return -1;
    int rc = handle_xml_resp(reply, strlen(reply));
    free(reply);
    // Any non-zero result becomes 1, which keeps it apart from the -1 for no reply and lets
    // send_documents combine results with |=.
    if (rc != 0) {
        fputs(gettext(fail_msg), stderr);
        return 1;
    }
    return 0;
}

typedef struct {
    int reboot, services_only, force;
    const char *input;
} init_opts_t;

// Returns 0 when the options are valid and an input file was named, otherwise -1. o must be zeroed
// beforehand, as only given options are written. input points into argv, and a repeated -i
// replaces the earlier one.
static int parse_init_options(int argc, char **argv, init_opts_t *o)
{
    static const struct option longopts[] = {{"reboot", no_argument, NULL, 'r'},
                                             {"services-only", no_argument, NULL, 's'},
                                             {"force", no_argument, NULL, 'f'},
                                             {"input", required_argument, NULL, 'i'},
                                             {NULL, 0, NULL, 0}};
    int saved_opterr = opterr;
    opterr = 0;
    // Zero makes getopt_long start a fresh scan, whatever an earlier one left behind; it begins at
    // argv[1]. opterr is 0 so that the usage text is the only output for a bad option.
    optind = 0;
    int rc = 0, c;
    // The "+" stops the scan at the first operand. The ":" makes a missing argument come back as
    // ':', which ends in the default case like an unknown option.
    while (rc == 0 && (c = getopt_long(argc, argv, "+:rsfi:", longopts, NULL)) != -1) {
        switch (c) {
        case 'r':
            o->reboot = 1;
            break;
        case 's':
            o->services_only = 1;
            break;
        case 'f':
            o->force = 1;
            break;
        case 'i':
            o->input = optarg;
            break;
        default:
            rc = -1;
            break;
        }
    }
    opterr = saved_opterr;
    optind = 1;
    return rc == 0 && o->input != NULL ? 0 : -1;
}

/* Steps 5 on: the documents built from the saved configuration, in order.
 * The exit status. */
static int send_documents(xmlDocPtr s, xmlDocPtr p, xmlDocPtr g, const init_opts_t *o)
{
    int failed = 0;
    int rc;
    /* A reported failure stops the run, unless forced: then the run goes
     * on and still ends in failure. */
#define STEP(doc, conn, fail)                        \
    do {                                             \
        rc = send_step(doc, conn, fail);             \
        if (rc < 0 || (rc > 0 && !o->force))         \
            return 1;                                \
        failed |= rc;                                \
    } while (0)

    // With force, a reported failure (1) sets failed and the run continues, to end with status 1.
    // A missing reply (-1) stops the run even then.
    if (s != NULL)
        STEP(s, "XMPP connection failed: Cannot initialize guests", "Failure in svc config XML response\n");
    if (g != NULL) {
        STEP(g, "XMPP connection failed: Cannot initialize guests", "Failure in guest config XML response\n");

        xmlDocPtr lb = NULL;
        // The control domain's current devices are asked for after g was sent, and the reply is
        // then matched against the add-io commands in g.
        if (create_list_bindings_primary_XML(&lb) != 0)
            return 1;
        char *reply = exchange(lb, "XMPP connection failed: Cannot get the primary IO devices to be removed");
        xmlFreeDoc(lb);
        if (reply == NULL)
            return 1;
        xmlDocPtr r = NULL;
        rc = create_remove_io_XML(reply, strlen(reply), g, &r);
        free(reply);
        if (rc != 0) {
            fputs(gettext("Cannot create the remove-io XML\n"), stderr);
            return 1;
        }
        // NULL means that no guest takes a device of the control domain. Otherwise the same rules
        // as in STEP apply, written out here because r has to be freed before any return.
        if (r != NULL) {
            rc = send_step(r, "XMPP connection failed: Cannot remove the primary IO devices",
                           "Failure in remove IO devices\n");
            xmlFreeDoc(r);
            if (rc < 0 || (rc > 0 && !o->force))
                return 1;
            failed |= rc;
        }
    }
    if (p != NULL)
        STEP(p, "XMPP connection failed: Cannot initialize primary", "Failure in primary config XML response\n");
#undef STEP
    // Without the reboot option the status is final here: 1 if a forced run passed over a failure,
    // otherwise 0.
    if (!o->reboot)
        return failed;

    xmlDocPtr rb = NULL;
    if (create_reboot_primary_XML(&rb) != 0)
        return 1;
    rc = send_step(rb, "XMPP connection failed: Cannot reboot", "Failure in reboot XML response\n");
    xmlFreeDoc(rb);
    // A failed reboot gives 1 even when forced. A successful one does not hide an earlier failure.
    return rc != 0 ? 1 : failed;
}

/* The factory-default check: 0 when the system may be initialised. */
static int factory_check(void)
{
    xmlDocPtr lc = NULL;
    if (create_list_constraints_XML(&lc) != 0)
        return -1;
    char *reply = exchange(lc, "XMPP connection failed: Cannot check a factory-default configuration");
    xmlFreeDoc(lc);
    // No reply also gives -1, so a daemon that cannot be reached stops the run just as a
    // configured system does.
    if (reply == NULL)
        return -1;
    int rc = check_factory_default_config(reply, strlen(reply));
    free(reply);
    if (rc != 0)
        fputs(gettext("System is not in a factory-default config\n"), stderr);
    return rc;
}

int do_init_system(int argc, char **argv)
{
    init_opts_t o;
    memset(&o, 0, sizeof(o));
    if (parse_init_options(argc, argv, &o) != 0) {
        init_system_usage();
        return 1;
    }
    /* Replies are read in init-system mode; nothing can be cancelled. */
    tgr_set_running_op(xstrdup(argv[0], __LINE__, __FILE__), NULL);
    init_system_reset();

    // With force the daemon is not asked at all, so existing guests or services do not stop the
    // run.
    if (!o.force && factory_check() != 0)
        return 1;

    xmlDocPtr saved = xmlReadFile(o.input, NULL, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlNodePtr root = saved != NULL ? xmlDocGetRootElement(saved) : NULL;
    // The data element has to be a direct child of the root. An unreadable file, an empty document
    // and a missing data element all end in the same message.
    xmlNodePtr data = root != NULL ? xml_find_subnode(root, "data") : NULL;
    if (data == NULL) {
        fprintf(stderr, tgr_msg(TM_INVALID_XML_INPUT), o.input);
        xmlFreeDoc(saved);
        return 1;
    }
    xmlDocPtr s = NULL, p = NULL, g = NULL;
    int rc = create_init_system_XML(data, &s, &p, &g, o.services_only);
    // The request documents hold copies of the saved nodes, so the saved document can be released
    // before they are sent.
    xmlFreeDoc(saved);
    if (rc != 0) {
        fputs(gettext("Cannot create XML output document\n"), stderr);
        return 1;
    }
    rc = send_documents(s, p, g, &o);
    xmlFreeDoc(s);
    xmlFreeDoc(p);
    xmlFreeDoc(g);
    return rc;
}
