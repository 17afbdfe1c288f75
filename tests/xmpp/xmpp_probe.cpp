/*
 * Test driver for the XMPP client until the verbs that use it exist:
 *   xmpp_probe local REQUEST.xml [COUNT]   COUNT exchanges with the local
 *                                          service, each on a new connection
 *   xmpp_probe cookie HOST USER [PASSWORD] the remote cookie request
 * Replies and cookies go to standard output; exit 0 when every exchange
 * got its answer, else 1.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <libxml/parser.h>

#include "auth_tarn.h"
#include "tgr.h"
#include "xmpp_client.h"

static int run_local(const char *path, int count)
{
    int status = 0;
    for (int i = 0; i < count; i++) {
        xmlDocPtr doc = xmlReadFile(path, NULL, XML_PARSE_NONET);
        if (doc == NULL) {
            fprintf(stderr, "xmpp_probe: cannot read request '%s'\n", path);
            return 1;
        }
        int sock = connect_local(TGR_XMPP_PORT);
        if (sock < 0) {
            xmlFreeDoc(doc);
            fprintf(stderr, "XMPP connection failed\n");
            status = 1;
            continue;
        }
        /* The root element, and with it the document, now belongs to the
         * exchange. */
        char *reply = tgr_send_async_command(sock, xmlDocGetRootElement(doc));
        if (reply == NULL) {
            fprintf(stderr, "xmpp_probe: no reply\n");
            status = 1;
            continue;
        }
        printf("reply: %s\n", reply);
        free(reply);
    }
    return status;
}

static int run_cookie(const char *host, const char *user, const char *password)
{
    priv_on();
    int rc = tgrd_setup_client_SSL();
    priv_off();
    if (rc != 0) {
        fprintf(stderr, "SSL setup failure\n");
        return 1;
    }
    char *cookie = send_get_cookie_command(host, user, password);
    if (cookie == NULL) {
        fprintf(stderr, "xmpp_probe: no cookie\n");
        return 1;
    }
    printf("cookie: %s\n", cookie);
    free(cookie);
    return 0;
}

int main(int argc, char **argv)
{
    prog = "xmpp_probe";
    /* The privilege reduction of the real client is left out: the leak
     * checker cannot inspect a process that gave up its privileges. */
    tgr_msgs_init();
    int status = 2;
    if (argc >= 3 && argc <= 4 && strcmp(argv[1], "local") == 0)
        status = run_local(argv[2], argc == 4 ? atoi(argv[3]) : 1);
    else if (argc >= 4 && argc <= 5 && strcmp(argv[1], "cookie") == 0)
        status = run_cookie(argv[2], argv[3], argc == 5 ? argv[4] : NULL);
    else
        fprintf(stderr, "usage: xmpp_probe local REQUEST.xml [COUNT] | cookie HOST USER [PASSWORD]\n");
    xmlCleanupParser();
    return status;
}
