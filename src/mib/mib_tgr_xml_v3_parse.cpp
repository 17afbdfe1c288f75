/* Request documents of the manager's XML interface, the success rule of a
 * reply and the navigators into its first data element. */
#include "mib_tgr_xml_v3_parse.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <string.h>

#include "xml_common.h"

// libxml2 takes its strings as unsigned xmlChar; this cast lets plain literals and char texts be
// passed without copying them.
static const xmlChar *X(const char *s)
{
    return (const xmlChar *)s;
}

/* Builds the document; on any allocation failure returns NULL and leaves
 * the partial tree in *doc for the caller to free. */
static xmlDocPtr build_request(xmlDocPtr doc, const char *snmp_user,
                               const char *tarn_name, const char *action)
{
    xmlNodePtr root = xmlNewDocNode(doc, NULL, X("TGR_interface"), NULL);
    if (root == NULL)
        return NULL;
    // Attaching the root at once makes the document own it, so a later failure needs no cleanup
    // here: xmlFreeDoc in the caller releases everything built so far.
    xmlDocSetRootElement(doc, root);
    if (xmlNewProp(root, X("version"), X("1.3")) == NULL)
        return NULL;
    xml_add_tgr_interface_properties(root);

    xmlNodePtr cmd = xmlNewChild(root, NULL, X("cmd"), NULL);
    if (cmd == NULL)
        return NULL;
    // xmlNewTextChild escapes markup characters, so a user name such as "a&b" stays plain text;
    // xmlNewChild would read the ampersand as the start of an entity reference.
    if (snmp_user != NULL &&
        xmlNewTextChild(cmd, NULL, X("snmp_user"), X(snmp_user)) == NULL)
        return NULL;
    if (xmlNewTextChild(cmd, NULL, X("action"), X(action)) == NULL)
        return NULL;
    xmlNodePtr data = xmlNewChild(cmd, NULL, X("data"), NULL);
    if (data == NULL || xmlNewProp(data, X("version"), X("3.0")) == NULL)
        return NULL;
    // Without a domain name the request ends at an empty data element, which asks about the whole
    // system instead of one domain.
    if (tarn_name == NULL)
        return doc;

    xmlNodePtr envelope = xmlNewChild(data, NULL, X("Envelope"), NULL);
    if (envelope == NULL || xmlNewChild(envelope, NULL, X("References"), NULL) == NULL)
        return NULL;
    xmlNodePtr content = xmlNewChild(envelope, NULL, X("Content"), NULL);
    if (content == NULL ||
        xmlNewProp(content, X("xsi:type"), X("ovf:VirtualSystem_Type")) == NULL ||
        xmlNewProp(content, X("ovf:id"), X(tarn_name)) == NULL)
        return NULL;
    return doc;
}

xmlDocPtr create_xml_v3_file(const char *snmp_user, const char *tarn_name,
                             const char *action)
{
    DEBUGTRACE;
    if (tarn_name != NULL)
        DEBUGMSGTL(("tarnMIB", "%s: snmp_user=%s tarn_name=%s action=%s\n", __func__,
                    snmp_user != NULL ? snmp_user : "NULL", tarn_name,
                    action != NULL ? action : "NULL"));
    else
        DEBUGMSGTL(("tarnMIB", "%s: snmp_user=%s tarn_name=NULL action=%s\n", __func__,
                    snmp_user != NULL ? snmp_user : "NULL",
                    action != NULL ? action : "NULL"));

    xmlDocPtr doc = xmlNewDoc(X("1.0"));
    if (doc == NULL)
        return NULL;
    // build_request returns NULL on failure, but doc still points at the partial tree, so it is
    // freed here and not leaked.
    if (build_request(doc, snmp_user, tarn_name, action) == NULL) {
        xmlFreeDoc(doc);
        return NULL;
    }
    return doc;
}

int parse_xml_v3_get_response_status(xmlNodePtr root)
{
    DEBUGTRACE;
    // The two lookups are chained without a check between them: a missing response makes the
    // second start from NULL, and the single test below covers both steps.
    xmlNodePtr response = xml_find_subnode(root, "response");
    xmlNodePtr status = xml_find_subnode(response, "status");
    if (status == NULL)
        return -1;
    xmlChar *text = xmlNodeGetContent(status);
    // The comparison is exact, so "Success" or "success" with surrounding blanks counts as a
    // failure.
    int ok = text != NULL && xmlStrcmp(text, X("success")) == 0;
    xmlFree(text);
    /* The manager's resp_msg describes a failure; nothing here reports it. */
    return ok ? 0 : -1;
}

/* The first data of a successful reply, or NULL. */
static xmlNodePtr reply_data(xmlNodePtr root)
{
    if (root == NULL || parse_xml_v3_get_response_status(root) != 0)
        return NULL;
    // A missing cmd passes NULL on to the outer lookup, so either missing step ends as NULL.
    return xml_find_subnode(xml_find_subnode(root, "cmd"), "data");
}

xmlNodePtr xml_v3_get_data_from_root(xmlNodePtr root)
{
    DEBUGTRACE;
    return reply_data(root);
}

// Each navigator goes through reply_data, so the success check runs again on every call and a
// failed reply never yields a node.
xmlNodePtr xml_v3_get_envelope_from_root(xmlNodePtr root)
{
    DEBUGTRACE;
    return xml_find_subnode(reply_data(root), "Envelope");
}

xmlNodePtr xml_v3_get_content_from_root(xmlNodePtr root)
{
    DEBUGTRACE;
    return xml_find_subnode(xml_find_subnode(reply_data(root), "Envelope"), "Content");
}
