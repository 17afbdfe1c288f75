/*
 * Checks the parsers that turn the options and arguments elements of a cmd into a list of
 * command-line words. A helper calls one parser with a marked output pointer, copies the words out
 * and frees them, and a second helper compares the result, the mark and the words for each row of
 * a table. The result is the number of words, 0 when there are none, and -1 when a name or text is
 * too long; the tables test both sides of those limits.
 */
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xml_common.h"
#include "test_doc.h"

namespace {

// An address no allocator would hand out, used for comparison and not read through. It tells a
// parser that left the pointer alone from one that stored null.
const char **const UNTOUCHED = (const char **)0x1;

/* Runs one parser on the cmd element of xml and returns its result, with
 * the words in *out (freed here). *touched says whether *words changed. */
int run(int (*parser)(xmlNodePtr, char ***), const std::string &xml,
        std::vector<std::string> *out, bool *touched)
{
    xml_doc_ptr d = parse_text(xml);
    EXPECT_TRUE(d) << xml.substr(0, 200);
    // EXPECT_TRUE does not leave the function, so a null document has to be caught here. No case
    // expects -2, so the caller's comparison fails too.
    if (!d)
        return -2;
    char **words = (char **)UNTOUCHED;
    int n = parser(root_of(d), &words);
    *touched = words != (char **)UNTOUCHED;
    out->clear();
    // The mark must not be read or freed, so the words are taken only when the count is positive
    // and the pointer has changed. Each word and the array itself are separate heap blocks, and a
    // word is copied before it is freed.
    if (n > 0 && *touched && words != NULL) {
        for (int i = 0; i < n; i++) {
            out->push_back(words[i]);
            free(words[i]);
        }
        free(words);
    }
    return n;
}

using words_t = std::vector<std::string>;

struct words_case {
    const char *what;
    std::string xml;
    int n;          /* the parser's result */
    words_t words;  /* the words it hands out */
};

/* Every case through parser: its result, *words set only when it found
 * words, and those words. */
template <size_t N>
void check_cases(int (*parser)(xmlNodePtr, char ***), const words_case (&cases)[N])
{
    for (const words_case &c : cases) {
        SCOPED_TRACE(c.what);
        words_t got;
        bool touched;
        EXPECT_EQ(run(parser, c.xml, &got, &touched), c.n);
        EXPECT_EQ(touched, c.n > 0);
        EXPECT_EQ(got, c.words);
    }
}

TEST(XmlOptions, OptionWordsAndLimit)
{
    // Only the space character separates words, and a run of spaces gives no empty word, so four
    // spaces give 0 words. Escaped characters arrive decoded: the last case yields "a&b" and "<c".
    const words_case cases[] = {
        {"two words, two blanks", "<cmd><options>-a  -b</options></cmd>", 2, {"-a", "-b"}},
        {"leading and trailing blanks", "<cmd><options>  x y </options></cmd>", 2, {"x", "y"}},
        {"tab and newline are not separators", "<cmd><options>a\tb\nc d</options></cmd>", 2,
         {"a\tb\nc", "d"}},
        {"blanks only", "<cmd><options>    </options></cmd>", 0, {}},
        {"empty", "<cmd><options/></cmd>", 0, {}},
        {"no options", "<cmd><action>x</action></cmd>", 0, {}},
        {"2047 characters", "<cmd><options>" + std::string(2047, 'o') + "</options></cmd>", 1,
         {std::string(2047, 'o')}},
        {"2048 characters", "<cmd><options>" + std::string(2048, 'o') + "</options></cmd>", -1, {}},
        {"escaped text", "<cmd><options>a&amp;b &lt;c</options></cmd>", 2, {"a&b", "<c"}},
    };
    check_cases(parse_options_node, cases);
}

TEST(XmlOptions, ArgumentWordsAndLimits)
{
    // A child gives one word of two dashes and its name, then a second word if it has text, so
    // name with a value and an empty force give three. The dashes count towards the limit: 2 +
    // 2045 = 2047 passes and one more fails. When a later child fails, the words of the good child
    // before it are not handed out either.
    const words_case cases[] = {
        {"name and value", "<cmd><arguments><name>ldg1</name><force/></arguments></cmd>", 3,
         {"--name", "ldg1", "--force"}},
        {"text children count too", "<cmd><arguments>\n <v>1</v></arguments></cmd>", 4,
         {"--text", "\n ", "--v", "1"}},
        {"empty arguments", "<cmd><arguments/></cmd>", 0, {}},
        {"no arguments", "<cmd/>", 0, {}},
        {"name of 2045", "<cmd><arguments><" + std::string(2045, 'n') + "/></arguments></cmd>", 1,
         {"--" + std::string(2045, 'n')}},
        {"name of 2046", "<cmd><arguments><" + std::string(2046, 'n') + "/></arguments></cmd>", -1, {}},
        {"text of 2047", "<cmd><arguments><v>" + std::string(2047, 't') + "</v></arguments></cmd>", 2,
         {"--v", std::string(2047, 't')}},
        {"text of 2048 after a good child",
         "<cmd><arguments><ok>1</ok><v>" + std::string(2048, 't') + "</v></arguments></cmd>", -1, {}},
    };
    check_cases(parse_arguments_node, cases);
}

TEST(XmlOptions, OptionsThenArguments)
{
    // Option words come before argument words. A failure in either half fails the whole call, and
    // the half that was good hands out nothing.
    const words_case cases[] = {
        {"both", "<cmd><options>-x -y</options><arguments><a>1</a></arguments></cmd>", 4,
         {"-x", "-y", "--a", "1"}},
        {"options only", "<cmd><options>-x</options></cmd>", 1, {"-x"}},
        {"arguments only", "<cmd><arguments><a/></arguments></cmd>", 1, {"--a"}},
        {"options over the limit",
         "<cmd><options>" + std::string(2048, 'o') + "</options><arguments><a/></arguments></cmd>", -1, {}},
        {"arguments over the limit",
         "<cmd><options>-x</options><arguments><" + std::string(2046, 'n') + "/></arguments></cmd>", -1, {}},
    };
    check_cases(parse_options_and_args, cases);
}

// This case stands outside the tables because check_cases expects an untouched pointer for a
// result of 0. The combined parser stores null there, where the two single parsers leave the
// pointer as it was.
TEST(XmlOptions, NeitherStoresNull)
{
    xml_doc_ptr d = parse_text("<cmd><action>list-domain</action></cmd>");
    char **words = (char **)UNTOUCHED;
    EXPECT_EQ(parse_options_and_args(root_of(d), &words), 0);
    EXPECT_EQ(words, nullptr);
}

} // namespace
