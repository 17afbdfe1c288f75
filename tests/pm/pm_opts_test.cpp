// tgrpower's command line (word list, options, operands, caps) and the
// request message it becomes.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>
#include <vector>

#include "arg_vector.h"
#include "tgrpower.h"

namespace {

// The names are kept as strings of their own because parse releases the list inside opts before it
// returns. Use domains and not opts.domains afterwards.
struct parsed_t {
    om_cli_result_t result;
    om_cmd_opts_t opts;
    std::vector<std::string> domains;
};

// Follows the order the program's functions need: build the word list from argv, read options and
// operands from it, free the words, and free the options last. The program name is put in front,
// so table rows hold the arguments alone.
parsed_t parse(const std::vector<std::string> &args)
{
    std::vector<std::string> storage = {"tgrpower"};
    storage.insert(storage.end(), args.begin(), args.end());
    arg_vector argv(storage);

    parsed_t out;
    // The same struct passes through both calls, so it starts zeroed and an option not given
    // compares as 0.
    out.opts = {};
    int n = 0;
    char **words = tgrpwr_build_words(argv.argc(), argv.argv(), &out.opts, &n);
    out.result = tgrpwr_discover_opts(n, words, &out.opts);
    tgrpwr_free_words(words, n);
    // The names are read after the words were freed, so the list in opts must not point into them.
    if (out.opts.flags & OM_FLAG_LIST)
        for (uint32_t i = 0; i < out.opts.num_domains; i++)
            out.domains.push_back(out.opts.domains[i]);
    tgrpwr_free_opts(&out.opts);
    return out;
}

// The four numbers at the end of a row are hours, minutes, interval and count, in that order. For
// a result other than OK the rest of the row is not compared.
struct opts_case_t {
    std::vector<std::string> args;
    om_cli_result_t result;
    uint32_t flags; // checked when result is OK
    std::vector<std::string> domains;
    uint32_t hours, minutes, interval, count;
};

// Short name to keep the rows readable, since rolling mode is switched on by default in many of
// them.
const uint32_t R = OM_FLAG_ROLLING;

// A trailing comma carries the list into the next word: "guest1," "guest2" gives two domains,
// while "guest1" "guest2" leaves the second as an ignored operand. Names are lowered in case, and
// blanks and empty names between commas drop out. Hours stop at 336 and minutes at 60. The value
// 4294967301 is 2^32 + 5 and would wrap to 5 hours; it saturates first and then meets the cap of
// 336. A first operand that is no number also keeps a later one from being the interval, as in
// "soon" "5".
const opts_case_t opts_cases[] = {
    {{}, OM_CLI_RESULT_OK, R, {}, 0, 0, 0, 0},
    {{"-i", "5", "3"},
     OM_CLI_RESULT_OK,
     OM_FLAG_INSTANT | OM_FLAG_INTERVAL | OM_FLAG_COUNT,
     {},
     0,
     0,
     5,
     3},
    {{"-l", "guest1,guest2"}, OM_CLI_RESULT_OK, OM_FLAG_LIST | R, {"guest1", "guest2"}, 0, 0, 0, 0},
    {{"-l", "guest1,", "guest2"},
     OM_CLI_RESULT_OK,
     OM_FLAG_LIST | R,
     {"guest1", "guest2"},
     0,
     0,
     0,
     0},
    {{"-l", "guest1", "guest2"}, OM_CLI_RESULT_OK, OM_FLAG_LIST | R, {"guest1"}, 0, 0, 0, 0},
    {{"--list=a, b,,c", "7"},
     OM_CLI_RESULT_OK,
     OM_FLAG_LIST | OM_FLAG_INTERVAL | R,
     {"a", "b", "c"},
     0,
     0,
     7,
     0},
    {{"-lGuest1,GUEST2"}, OM_CLI_RESULT_OK, OM_FLAG_LIST | R, {"guest1", "guest2"}, 0, 0, 0, 0},
    {{"-l", "a,b", "x", "5"}, OM_CLI_RESULT_OK, OM_FLAG_LIST | R, {"a", "b"}, 0, 0, 0, 0},
    {{"guest1,guest2"}, OM_CLI_RESULT_USAGE, 0, {}, 0, 0, 0, 0},
    {{"-l", "a", "-l", "b"}, OM_CLI_RESULT_USAGE, 0, {}, 0, 0, 0, 0},
    {{"-l", "-a"}, OM_CLI_RESULT_USAGE, 0, {}, 0, 0, 0, 0},
    // Caps, and numbers beyond 32 bits saturating before them.
    {{"-o", "400"}, OM_CLI_RESULT_OK, OM_FLAG_HOURS, {}, 336, 0, 0, 0},
    {{"-m", "90"}, OM_CLI_RESULT_OK, OM_FLAG_MINUTES, {}, 0, 60, 0, 0},
    {{"--hours", "12", "--min=7"},
     OM_CLI_RESULT_OK,
     OM_FLAG_HOURS | OM_FLAG_MINUTES,
     {},
     12,
     7,
     0,
     0},
    {{"-o", "4294967301"}, OM_CLI_RESULT_OK, OM_FLAG_HOURS, {}, 336, 0, 0, 0},
    {{"-m", "18446744073709551676"}, OM_CLI_RESULT_OK, OM_FLAG_MINUTES, {}, 0, 60, 0, 0},
    {{"99999999999", "4294967297"},
     OM_CLI_RESULT_OK,
     OM_FLAG_INTERVAL | OM_FLAG_COUNT | R,
     {},
     0,
     0,
     UINT32_MAX,
     UINT32_MAX},
    {{"-o", "1x"}, OM_CLI_RESULT_USAGE, 0, {}, 0, 0, 0, 0},
    {{"-o", "12\r"}, OM_CLI_RESULT_OK, OM_FLAG_HOURS, {}, 12, 0, 0, 0},
    {{"-c", "cpu"}, OM_CLI_RESULT_USAGE, 0, {}, 0, 0, 0, 0},
    {{"-c", "processors"},
     OM_CLI_RESULT_OK,
     OM_FLAG_COMPONENT | OM_FLAG_PROCESSORS | R,
     {},
     0,
     0,
     0,
     0},
    {{"--comp", "MEMORY"},
     OM_CLI_RESULT_OK,
     OM_FLAG_COMPONENT | OM_FLAG_MEMORY | R,
     {},
     0,
     0,
     0,
     0},
    // Help as soon as it is read; an error before it wins.
    {{"-h", "-o", "1x"}, OM_CLI_RESULT_HELP, 0, {}, 0, 0, 0, 0},
    {{"-o", "1x", "-h"}, OM_CLI_RESULT_USAGE, 0, {}, 0, 0, 0, 0},
    {{"-?"}, OM_CLI_RESULT_HELP, 0, {}, 0, 0, 0, 0},
    {{"--HELP"}, OM_CLI_RESULT_HELP, 0, {}, 0, 0, 0, 0},
    {{"-z"}, OM_CLI_RESULT_HELP, 0, {}, 0, 0, 0, 0},
    {{"-o"}, OM_CLI_RESULT_HELP, 0, {}, 0, 0, 0, 0},
    {{"--ext"}, OM_CLI_RESULT_HELP, 0, {}, 0, 0, 0, 0},
    // Operands: an empty interval is 0; other words are ignored; options
    // end at the first operand.
    {{""}, OM_CLI_RESULT_OK, OM_FLAG_INTERVAL | R, {}, 0, 0, 0, 0},
    {{"-i", "", "2"},
     OM_CLI_RESULT_OK,
     OM_FLAG_INSTANT | OM_FLAG_INTERVAL | OM_FLAG_COUNT,
     {},
     0,
     0,
     0,
     2},
    {{"soon", "5"}, OM_CLI_RESULT_OK, 0, {}, 0, 0, 0, 0},
    {{"5", "-p"}, OM_CLI_RESULT_OK, OM_FLAG_INTERVAL | R, {}, 0, 0, 5, 0},
    // Rolling by default only with -c, -l, -x, -p or an interval, never with -i.
    {{"-e"}, OM_CLI_RESULT_OK, OM_FLAG_EXTREMES, {}, 0, 0, 0, 0},
    {{"-x", "-s", "-t", "-v"},
     OM_CLI_RESULT_OK,
     OM_FLAG_EXTRAPOLATE | OM_FLAG_SUPPRESS | OM_FLAG_TIMESTAMPS | OM_FLAG_VERSION | R,
     {},
     0,
     0,
     0,
     0},
    {{"-P", "-I"}, OM_CLI_RESULT_OK, OM_FLAG_PLATFORM | OM_FLAG_INSTANT, {}, 0, 0, 0, 0},
    {{"-r"}, OM_CLI_RESULT_OK, R, {}, 0, 0, 0, 0},
};

TEST(PmOpts, TableOfCommandLines)
{
    for (const auto &c : opts_cases) {
        // Brackets around each argument make empty words and blanks visible in the failure
        // message.
        std::string line;
        for (const auto &a : c.args)
            line += "[" + a + "] ";
        SCOPED_TRACE(line);
        parsed_t p = parse(c.args);
        // Stops the whole table at the first wrong result, because the option values mean nothing
        // when the parse ended differently.
        ASSERT_EQ(p.result, c.result);
        if (c.result != OM_CLI_RESULT_OK)
            continue;
        // Printed in hex on failure so that single flag bits can be picked out.
        EXPECT_EQ(p.opts.flags, c.flags) << std::hex << p.opts.flags;
        EXPECT_EQ(p.domains, c.domains);
        EXPECT_EQ(p.opts.hours, c.hours);
        EXPECT_EQ(p.opts.minutes, c.minutes);
        EXPECT_EQ(p.opts.interval, c.interval);
        EXPECT_EQ(p.opts.report_count, c.count);
    }
}

TEST(PmOpts, ValidInt)
{
    // An empty word counts as valid with value 0, and a carriage return ends the number, so
    // "42\rjunk" is 42. Signs and leading blanks are refused. The last two rows share one value:
    // 4294967296 is one above the largest 32-bit number and saturates to it, where wrapping would
    // give 0.
    const struct {
        const char *word;
        int valid;
        uint32_t value;
    } cases[] = {
        {"", 1, 0},
        {"0", 1, 0},
        {"42", 1, 42},
        {"42\rjunk", 1, 42},
        {"4x", 0, 0},
        {"-1", 0, 0},
        {" 1", 0, 0},
        {"4294967295", 1, UINT32_MAX},
        {"4294967296", 1, UINT32_MAX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(tgrpwr_valid_int(c.word), c.valid);
        // The value is checked for valid words alone; a refused word has no defined number in this
        // table.
        if (c.valid) {
            EXPECT_EQ(tgrpwr_int_value(c.word), c.value);
        }
    }
}

TEST(PmRequest, BytesOfATwoDomainRequest)
{
    // Local arrays serve as the names, so opts owns nothing here, and the test frees just the
    // argument array and the message.
    char d1[] = "guest1", d2[] = "g2";
    char *domains[] = {d1, d2};
    om_cmd_opts_t opts = {};
    opts.domains = domains;
    opts.num_domains = 2;
    // Two different non-zero bytes make the byte order visible: 0x20 must come before 0x84 in the
    // message.
    opts.flags = 0x2084;
    opts.hours = 3;
    opts.minutes = 60;
    om_cmd_arg_t *args = nullptr;
    // Four fixed arguments, which are flags, hours, minutes and the number of domains, plus one
    // for each of the two names.
    int argc = tgrpwr_serialized_cmd_prep(&opts, &args);
    ASSERT_EQ(argc, 6);
    unsigned char *msg = nullptr;
    // The 7 is the request id and comes back in the rq_id field. The arguments are freed right
    // after this call, so the message must hold copies of their bytes.
    size_t len = tgrpwr_serialize_cmd(args, argc, 7, &msg);
    free(args);

    // B = 32 + (6 + 1 + 4) + (2 + 1 + 4) = 50
    const unsigned char want[] = {
        0, 0, 0, 4,                                     // msg_type: request
        0, 0, 0, 66,                                    // payload_len: B + 16
        0, 0, 0, 58,                                    // rq_len: B + 8
        0, 0, 0, 7,                                     // rq_id
        0, 0, 0, 58,                                    // len: B + 8
        0, 0, 0, 6,                                     // argc: num_domains + 4
        0, 0, 0, 4,  0,   0,   0x20, 0x84,              // flags
        0, 0, 0, 4,  0,   0,   0,    3,                 // hours
        0, 0, 0, 4,  0,   0,   0,    60,                // minutes
        0, 0, 0, 4,  0,   0,   0,    2,                 // num_domains
        0, 0, 0, 7,  'g', 'u', 'e',  's',  't', '1', 0, // first name with its NUL
        0, 0, 0, 3,  'g', '2', 0,                       // second name
    };
    // Six header words of 4 bytes and the 50 bytes of arguments make 74. payload_len leaves out
    // the first two words, 74 - 8 = 66, and rq_len leaves out the first four, 74 - 16 = 58. The
    // length is asserted first because the comparison below builds its range from len.
    ASSERT_EQ(len, sizeof want);
    EXPECT_EQ(std::vector<unsigned char>(msg, msg + len),
              std::vector<unsigned char>(want, want + sizeof want));
    free(msg);
}

} // namespace
