// tgrpower's command line: the word list, the options and operands, help.
#include <ctype.h>
#include <getopt.h>
#include <libintl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tgrpower.h"
#include "util.h"

// Only words that hold a comma are cut, at each run of these characters, so one quoted argument
// "a, b" gives the two names a and b.
static const char list_separators[] = " ,\r\n";

// Rebuilds argv with comma lists split into one word per name, and counts those names in
// opts->num_domains, which take_domain_list later uses to know where a list ends. The count is
// only added to, so opts must arrive zeroed. For "-l a, b 5" the words are the program name, -l,
// a, b and 5, with num_domains 2, which leaves 5 to be read as the interval. The array and its
// strings belong to the caller, who releases them with tgrpwr_free_words.
char **tgrpwr_build_words(int argc, char *const argv[], om_cmd_opts_t *opts, int *count)
{
    // Every piece is at least one character of its word, so the word count
    // is bounded by the total length of the arguments.
    size_t room = 2;
    for (int i = 0; i < argc; i++)
        room += strlen(argv[i]) + 1;
    char **words = static_cast<char **>(xcalloc(int(room), sizeof(char *), __LINE__, __FILE__));
    int n = 0;
    words[n++] = xstrdup(argv[0], __LINE__, __FILE__);
    bool count_next = false;
    for (int i = 1; i < argc; i++) {
        const char *word = argv[i];
        const char *last_comma = strrchr(word, ',');
        if (last_comma == NULL) {
            // The word before ended in a comma, so this one continues its list although it holds
            // no comma itself; a list broken by spaces is counted this way.
            if (count_next)
                opts->num_domains++;
            count_next = false;
            words[n++] = xstrdup(word, __LINE__, __FILE__);
            continue;
        }
        const char *p = word;
        while (*p != '\0') {
            p += strspn(p, list_separators);
            size_t len = strcspn(p, list_separators);
            // Only separators were left, as in "a,": no empty name is stored or counted.
            if (len == 0)
                break;
            char *piece = static_cast<char *>(xmalloc(int(len + 1), __LINE__, __FILE__));
            memcpy(piece, p, len);
            piece[len] = '\0';
            words[n++] = piece;
            opts->num_domains++;
            p += len;
        }
        // A comma as the very last character announces another name in the next argument: "a,"
        // sets this, "a,b" does not.
        count_next = last_comma[1] == '\0';
    }
    // The closing NULL takes one of the spare slots in room and is not part of *count.
    words[n] = NULL;
    *count = n;
    return words;
}

// The option strings stay valid after this, because take_domain_list stores copies of the names
// and not pointers into words.
void tgrpwr_free_words(char **words, int count)
{
    if (words == NULL)
        return;
    for (int i = 0; i < count; i++)
        free(words[i]);
    free(words);
}

void tgrpwr_free_opts(om_cmd_opts_t *opts)
{
    // num_domains can be above zero with no array behind it, since tgrpwr_build_words counts names
    // before -l is parsed; the pointer has to be tested before the loop.
    if (opts->domains != NULL) {
        for (uint32_t i = 0; i < opts->num_domains; i++)
            free(opts->domains[i]);
        free(opts->domains);
    }
    // Clearing the pointer makes a second call do nothing.
    opts->domains = NULL;
}

// Tells whether word is made of digits up to its end or a carriage return, so "12\r" passes. An
// empty word passes too, and tgrpwr_int_value reads it as 0.
int tgrpwr_valid_int(const char *word)
{
    for (const char *p = word; *p != '\0' && *p != '\r'; p++)
        if (!isdigit(static_cast<unsigned char>(*p)))
            return 0;
    return 1;
}

// Reads the leading digits and stops at the first other character, so a trailing carriage return
// does no harm. Values too large for 32 bits saturate: "4294967296" gives 4294967295.
uint32_t tgrpwr_int_value(const char *word)
{
    uint64_t v = 0;
    for (const char *p = word; isdigit(static_cast<unsigned char>(*p)); p++) {
        v = v * 10 + uint64_t(*p - '0');
        // Tested after every digit, so v is at most UINT32_MAX before the next multiplication and
        // the 64-bit sum cannot overflow, however long the word is.
        if (v > UINT32_MAX)
            return UINT32_MAX;
    }
    return uint32_t(v);
}

// A value above the cap is lowered to it, not refused.
static uint32_t capped(const char *word, uint32_t cap)
{
    uint32_t v = tgrpwr_int_value(word);
    return v < cap ? v : cap;
}

// False for an empty word and for one that starts with "-", so a following option is not taken for
// a name. Digits do pass, which is why take_domain_list also needs its limit to leave the interval
// alone.
static int starts_alnum(const char *word)
{
    return isalnum(static_cast<unsigned char>(word[0])) != 0;
}

// -l: the option's value and, while they look like names, the words after
// it, up to the number of names the word list counted.
static om_cli_result_t take_domain_list(int argc, char **argv, const char *value,
                                        om_cmd_opts_t *opts)
{
    // A second -l is refused before anything is allocated, so the first array is not overwritten
    // and lost.
    if (opts->flags & OM_FLAG_LIST) {
        fprintf(stderr, "%s\n", gettext("More than one list of domains was entered.\n"));
        return OM_CLI_RESULT_USAGE;
    }
    if (!starts_alnum(value))
        return OM_CLI_RESULT_USAGE;
    // No comma in the words means a count of 0, yet -l still has its one value: in "-l a 5" the
    // limit is 1 and 5 remains an operand.
    uint32_t limit = opts->num_domains > 0 ? opts->num_domains : 1;
    opts->domains = static_cast<char **>(xcalloc(int(limit), sizeof(char *), __LINE__, __FILE__));
    uint32_t taken = 0;
    opts->domains[taken++] = xstrdup(value, __LINE__, __FILE__);
    // Moving optind past the names makes getopt_long resume after the list; otherwise the second
    // name would count as the first operand and end the options.
    while (taken < limit && optind < argc && starts_alnum(argv[optind]))
        opts->domains[taken++] = xstrdup(argv[optind++], __LINE__, __FILE__);
    // The count from the word list was an upper bound; from here on it is the number of entries in
    // domains, which tgrpwr_free_opts and the request builder loop over.
    opts->num_domains = taken;
    opts->flags |= OM_FLAG_LIST;
    return OM_CLI_RESULT_OK;
}

// Each long name maps to its short letter, so both forms reach the same case in
// tgrpwr_discover_opts. getopt_long also accepts an unambiguous beginning of a name, which is how
// the --instant of the help text works.
static const struct option long_options[] = {
    {"component", required_argument, NULL, 'c'},
    {"extrapolate", no_argument, NULL, 'x'},
    {"extremes", no_argument, NULL, 'e'},
    {"help", no_argument, NULL, 'h'},
    {"help", no_argument, NULL, '?'},
    {"hours", required_argument, NULL, 'o'},
    {"instantaneous", no_argument, NULL, 'i'},
    {"list", required_argument, NULL, 'l'},
    {"minutes", required_argument, NULL, 'm'},
    {"platform", no_argument, NULL, 'p'},
    {"rolling", no_argument, NULL, 'r'},
    {"suppress", no_argument, NULL, 's'},
    {"timestamps", no_argument, NULL, 't'},
    {"version", no_argument, NULL, 'v'},
    {NULL, 0, NULL, 0},
};

// Turns the words of tgrpwr_build_words into flags and values, and must run after it because the
// list handling relies on num_domains. Flags are only added, so the caller clears them first. The
// words are lowercased in place and have to be writable.
om_cli_result_t tgrpwr_discover_opts(int argc, char **argv, om_cmd_opts_t *opts)
{
    opts->report_count = 0;
    opts->interval = 0;
    opts->hours = 0;
    opts->minutes = 0;
    // With no arguments at all the report is the rolling average.
    if (argc <= 1) {
        opts->flags |= OM_FLAG_ROLLING;
        return OM_CLI_RESULT_OK;
    }
    // Makes options, resource names and domain names case-insensitive: "-C Memory" is handled as
    // "-c memory".
    for (int i = 1; i < argc; i++)
        for (char *p = argv[i]; *p != '\0' && *p != '\r'; p++)
            *p = char(tolower(static_cast<unsigned char>(*p)));

    // "+": options end at the first operand, as the platform's parser does.
    optind = 0;
    int c;
    while ((c = getopt_long(argc, argv, "+c:xeh?o:il:m:prstv", long_options, NULL)) != -1) {
        om_cli_result_t result = OM_CLI_RESULT_OK;
        switch (c) {
        case 'c':
            opts->flags |= OM_FLAG_COMPONENT;
            // Only the beginning is compared, so a carriage return left at the end of the value
            // does not matter.
            if (strncmp(optarg, "processors", strlen("processors")) == 0)
                opts->flags |= OM_FLAG_PROCESSORS;
            else if (strncmp(optarg, "memory", strlen("memory")) == 0)
                opts->flags |= OM_FLAG_MEMORY;
            else
                result = OM_CLI_RESULT_USAGE;
            break;
        case 'x':
            opts->flags |= OM_FLAG_EXTRAPOLATE;
            break;
        case 'e':
            opts->flags |= OM_FLAG_EXTREMES;
            break;
        case 'h':
        // getopt_long also returns '?' for an unknown option or a missing argument, so those end
        // in the help as well.
        case '?':
            opts->flags |= OM_FLAG_HELP;
            break;
        case 'o':
            opts->flags |= OM_FLAG_HOURS;
            if (tgrpwr_valid_int(optarg))
                opts->hours = capped(optarg, OM_MAX_HOURS);
            else
                result = OM_CLI_RESULT_USAGE;
            break;
        case 'i':
            opts->flags |= OM_FLAG_INSTANT;
            break;
        case 'l':
            result = take_domain_list(argc, argv, optarg, opts);
            break;
        case 'm':
            opts->flags |= OM_FLAG_MINUTES;
            if (tgrpwr_valid_int(optarg))
                opts->minutes = capped(optarg, OM_MAX_MINUTES);
            else
                result = OM_CLI_RESULT_USAGE;
            break;
        case 'p':
            opts->flags |= OM_FLAG_PLATFORM;
            break;
        case 'r':
            opts->flags |= OM_FLAG_ROLLING;
            break;
        case 's':
            opts->flags |= OM_FLAG_SUPPRESS;
            break;
        case 't':
            opts->flags |= OM_FLAG_TIMESTAMPS;
            break;
        case 'v':
            opts->flags |= OM_FLAG_VERSION;
            break;
        default:
            result = OM_CLI_RESULT_FAIL;
            break;
        }
        // Tested before result, and on each round: the first request for help ends the parsing,
        // and words after it are not examined.
        if (opts->flags & OM_FLAG_HELP)
            return OM_CLI_RESULT_HELP;
        if (result != OM_CLI_RESULT_OK)
            return result;
    }

    // Names were counted but no -l claimed them, as in "tgrpower a,b". The same check turns down
    // "-c processors,memory", whose split leaves memory as an operand and num_domains at 2.
    if (!(opts->flags & OM_FLAG_LIST) && opts->num_domains > 0) {
        fprintf(stderr, "%s\n",
                gettext("A list was entered without specifying the domain list option.\n"));
        return OM_CLI_RESULT_USAGE;
    }
    // optind now stands on the first word that is neither an option nor a list name. The count is
    // looked at only once an interval was found, since its place is the word after it.
    if (optind < argc && tgrpwr_valid_int(argv[optind])) {
        opts->interval = tgrpwr_int_value(argv[optind]);
        opts->flags |= OM_FLAG_INTERVAL;
        if (optind + 1 < argc && tgrpwr_valid_int(argv[optind + 1])) {
            opts->report_count = tgrpwr_int_value(argv[optind + 1]);
            opts->flags |= OM_FLAG_COUNT;
        }
    }
    // These choices say what to report but not which kind of reading, so rolling is added unless
    // -i was given: "-p" becomes platform and rolling, "-i -p" stays instantaneous. An explicit -r
    // is kept even beside -i.
    const uint32_t rolling_by_default = OM_FLAG_COMPONENT | OM_FLAG_LIST | OM_FLAG_EXTRAPOLATE |
                                        OM_FLAG_PLATFORM | OM_FLAG_INTERVAL;
    if (!(opts->flags & OM_FLAG_INSTANT) && (opts->flags & rolling_by_default))
        opts->flags |= OM_FLAG_ROLLING;
    return OM_CLI_RESULT_OK;
}

void tgrpwr_cli_help(void)
{
    printf("%s", gettext("Usage:\n"));
    printf("%s [-ehiprstvx | -c <processors | memory> | -o <hours> | -m <minutes>] | "
           "[-l <tarn>[,<tarn>[,...]]] [<interval> [<count>]]\n\n",
           "tgrpower");
    printf("%s", gettext("Options:\n"));
    // Each entry is one whole gettext key, so a changed word here also needs its catalogue entry
    // changed. Options added to long_options have to be described here by hand.
    static const char *const texts[] = {
        "-c|--component resource\n\tSpecify a resource for which per domain power consumption "
        "will\n\tbe displayed. Valid values are 'processors' or 'memory'.\n\n",
        "-e|--extremes\n\tDisplay minimum and maximum power consumption values since the "
        "\n\tObservability Module started recording data.\n\n",
        "-h | -? | --help\n\tDisplay helpful information on usage and options.\n\n",
        "-i | --instant | --instantaneous\n\tShow instantaneous power consumption.\n\n",
        "-l | --list list of tarns\n\tDisplay power consumption for a list of one or more "
        "tarns\n\tseparated by commas.\n\n",
        "-m | --minutes time in minutes\n\tDisplay up to 1 hour's worth of average power "
        "consumption data\n\tin fixed 1 minute intervals.\n\n",
        "-o | --hours number of hours\n\tDisplay up to 14 days worth of average power "
        "consumption data\n\tin fixed one hour intervals.\n\n",
        "-p|--platform\n\tDisplays overall power consumption for the entire system as "
        "well\n\tas individually for processors, memory, and fans.\n\n",
        "-r | --rolling\n\tShow the rolling average power consumption history for the "
        "past\n\t15, 30 and 60 seconds. This is the default if instantaneous is not "
        "specified.\n\n",
        "-s | --suppress\n\tSuppress displaying the header. If there is an error obtaining "
        "power\n\tconsumption data, -1 will be the output rather than <No Data>.\n\n",
        "-t | --timestamps\n\tDisplay timestamps.\n\n",
        "-v | --version\n\tDisplay version data.\n\n",
        "-x | --extrapolate\n\tDisplay power consumption averages extrapolated to reflect "
        "the\n\tpercentage of overall system watts being consumed based on\n\tthe amount of "
        "memory bound to domains and strand usage statistics.\n\n",
        "interval\n\tReport once each interval seconds.\n\n",
        "count\n\tShow count reports. The count option cannot be used without\n\tspecifying "
        "the interval first.\n",
    };
    for (const char *text : texts)
        printf("%s", gettext(text));
}
