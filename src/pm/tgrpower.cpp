// tgrpower: shows the power consumption of the platform and of its domains,
// as the observability server reports it, once or at an interval.
#include <libintl.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "tgrpower.h"

// The exit status for a server's condition code: an exit status keeps only
// 8 bits, and a failure must not read as success.
static int condition_status(uint32_t code)
{
    return code <= 255 ? int(code) : 1;
}

static void sleep_seconds(uint32_t seconds)
{
    unsigned int left = seconds;
    while (left > 0)
        left = sleep(left);
}

int main(int argc, char **argv)
{
    setlocale(LC_MESSAGES, "");
    textdomain(OM_TEXT_DOMAIN);

    if (tgrpwr_priv_init() != 0)
        return 1;
    int sockfd = tgrpwr_connect_local();
    if (sockfd < 0)
        return 1;
    om_sock_desc_t *conn = tgrpwr_create_connection(sockfd, OM_CLIENT_CLASS_CLI);
    if (conn == NULL)
        return 1;

    om_cmd_opts_t opts = {};
    int nwords = 0;
    char **words = tgrpwr_build_words(argc, argv, &opts, &nwords);
    om_cli_result_t result = tgrpwr_discover_opts(nwords, words, &opts);
    tgrpwr_free_words(words, nwords);

    int status = 0;
    switch (result) {
    case OM_CLI_RESULT_HELP:
        tgrpwr_cli_help();
        status = 2;
        break;
    case OM_CLI_RESULT_USAGE:
        fprintf(stderr, "%s\n",
                gettext("Usage: tgrpower [-ehiprstvx | -c <processors | memory> | -o <hours> | "
                        "-m <minutes>] [-l <tarn>[,<tarn>[,...]]] [<interval> [<count>]]\n"));
        status = 3;
        break;
    case OM_CLI_RESULT_FAIL:
        fprintf(stderr, "%s\n",
                gettext("Unknown command entered; use --help option for list of available "
                        "commands\n"));
        status = 1;
        break;
    case OM_CLI_RESULT_OK:
        for (;;) {
            tgrpwr_send_cli_cmd(int(opts.num_domains) + 4, conn, &opts);
            uint32_t code = tgrpwr_get_cli_response(conn);
            if (code != 0) {
                status = condition_status(code);
                break;
            }
            if (!(opts.flags & OM_FLAG_INTERVAL))
                break;
            sleep_seconds(opts.interval);
            opts.flags |= OM_FLAG_SUPPRESS;
            if (opts.flags & OM_FLAG_COUNT) {
                // A count of 0 ends after the report already made, like 1.
                if (opts.report_count <= 1)
                    break;
                opts.report_count--;
            }
        }
        break;
    }

    tgrpwr_free_opts(&opts);
    close(conn->sockfd);
    free(conn);
    return status;
}
