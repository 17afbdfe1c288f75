/*
 * The manager exchanges of one domain-table refresh, made bare: the same
 * request documents (list-domain, then list-constraints and list-bindings
 * of each named domain), each over its own connection, with no table
 * machinery. Prints the exchange count, the failures and the seconds they
 * took. With "-" in place of the domains, the exchanges are read from
 * standard input instead, one "ACTION [DOMAIN]" per line (a walk's, as the
 * manager's journal lists them).
 *
 *   bare_refresh USER DOMAIN...
 *   bare_refresh USER -
 */
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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
        fprintf(stderr, "usage: bare_refresh USER DOMAIN... | bare_refresh USER -\n");
        return 2;
    }
    /* (action, domain; empty: none), all read before the clock starts. */
    std::vector<std::pair<std::string, std::string>> todo;
    if (argc == 3 && std::string(argv[2]) == "-") {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream words(line);
            std::string action, domain;
            if (words >> action) {
                words >> domain;
                todo.emplace_back(action, domain);
            }
        }
    } else {
        todo.emplace_back("list-domain", "");
        for (int i = 2; i < argc; i++) {
            todo.emplace_back("list-constraints", argv[i]);
            todo.emplace_back("list-bindings", argv[i]);
        }
    }
    xmlInitParser();
    auto t0 = std::chrono::steady_clock::now();
    int failed = 0;
    for (const auto &[action, domain] : todo)
        failed += exchange(argv[1], domain.empty() ? nullptr : domain.c_str(), action.c_str()) != 0;
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("%zu %d %.6f\n", todo.size(), failed, s);
    return failed ? 1 : 0;
}
