/*
 * The manager exchanges of one domain-table refresh, made bare: the same
 * request documents (list-domain, then list-constraints and list-bindings
 * of each named domain), each over its own connection, with no table
 * machinery. Prints the exchange count and the seconds they took.
 *
 *   bare_refresh USER DOMAIN...
 */
#include <chrono>
#include <cstdio>

#include <libxml/parser.h>

#include "mib_tgr_intfc.h"

static int exchange(const char *user, const char *domain, const char *action)
{
    xmlDocPtr req = create_xml_v3_file(user, domain, action);
    if (req == nullptr)
        return -1;
    xmlDocPtr reply = send_xml_to_tgr(req);
    xmlFreeDoc(req);
    if (reply == nullptr)
        return -1;
    xmlFreeDoc(reply);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: bare_refresh USER DOMAIN...\n");
        return 2;
    }
    xmlInitParser();
    auto t0 = std::chrono::steady_clock::now();
    int n = 0, failed = 0;
    failed += exchange(argv[1], nullptr, "list-domain") != 0;
    n++;
    for (int i = 2; i < argc; i++) {
        failed += exchange(argv[1], argv[i], "list-constraints") != 0;
        failed += exchange(argv[1], argv[i], "list-bindings") != 0;
        n += 2;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("%d %d %.6f\n", n, failed, s);
    return failed ? 1 : 0;
}
