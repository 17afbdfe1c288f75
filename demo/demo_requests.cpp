/*
 * Prints the request document that the SNMP module sends to the manager
 * daemon for each action of its XML interface, as the daemon receives it.
 * Usage: tarn_demo_requests [snmp_user [domain_name]]
 */
#include <stdio.h>

#include <libxml/tree.h>

#include "mib_tgr_xml_v3_parse.h"

struct demo_request {
    const char *action;
    bool with_domain; /* the system-wide lists name no domain */
};

static const demo_request requests[] = {
    {"list-domain", false},   {"list-constraints", true}, {"list-bindings", true},
    {"list-services", true},  {"list-spconfig", false},   {"list-devices", false},
    {"start-domain", true},   {"stop-domain", true},
};

int main(int argc, char **argv)
{
    const char *user = argc > 1 ? argv[1] : "snmpV2";
    const char *domain = argc > 2 ? argv[2] : "ldg1";
    int failed = 0;

    for (const demo_request &r : requests) {
        const char *name = r.with_domain ? domain : NULL;
        xmlDocPtr doc = create_xml_v3_file(user, name, r.action);
        printf("=== %s (user \"%s\", domain %s%s%s)\n", r.action, user, name ? "\"" : "",
               name ? name : "none", name ? "\"" : "");
        if (doc == NULL) {
            printf("cannot build the request document\n");
            failed = 1;
            continue;
        }
        xmlChar *text = NULL;
        int len = 0;
        xmlDocDumpFormatMemory(doc, &text, &len, 1);
        fwrite(text, 1, (size_t)len, stdout);
        xmlFree(text);
        xmlFreeDoc(doc);
    }
    return failed;
}
