/*
 * Reading scripts: one statement per line, '#' to the end of the line a
 * comment, a line that starts with blanks continues the statement before
 * it. Tokens are separated by blanks; "quoted" tokens take \n, \t, \0,
 * \\ and \" escapes and "x"*N repeats; a quote ends an unquoted token
 * (so name="text" is two tokens). A group is written "[ a b ]", or
 * "NAME=[ a b ]", its brackets apart from what they hold.
 */
#include <ctype.h>
#include <stdlib.h>

#include <fstream>

#include "script_internal.h"

namespace {

// Starts with *i at the opening quote and leaves it after the closing quote or the repeat count.
// The text must end on the same line, since read_script hands over one line at a time.
bool read_quoted(const std::string &s, size_t *i, token *t, std::string *why)
{
    t->quoted = true;
    (*i)++;
    while (*i < s.size()) {
        char d = s[(*i)++];
        if (d == '"') {
            if (*i < s.size() && s[*i] == '*') {
                size_t j = ++*i;
                while (*i < s.size() && isdigit((unsigned char)s[*i]))
                    (*i)++;
                long n = atol(s.substr(j, *i - j).c_str());
                // Refuses a "*" without digits and counts above 1048576. A count of 0 is allowed
                // and gives an empty token that is still quoted.
                if (j == *i || n > 1 << 20) {
                    *why = "bad repeat count";
                    return false;
                }
                std::string one = t->text;
                t->text.clear();
                for (long k = 0; k < n; k++)
                    t->text += one;
            }
            return true;
        }
        if (d == '\\' && *i < s.size()) {
            char e = s[(*i)++];
            t->text += e == 'n' ? '\n' : e == 't' ? '\t' : e == '0' ? '\0' : e;
        } else {
            t->text += d;
        }
    }
    *why = "unterminated string";
    return false;
}

bool tokenize(const std::string &s, std::vector<token> *out, std::string *why)
{
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            i++;
            continue;
        }
        if (c == '#')
            break;
        token t;
        t.quoted = false;
        if (c == '"') {
            if (!read_quoted(s, &i, &t, why))
                return false;
        } else {
            // The character at i is none of the stop characters here, so at least one is taken and
            // the outer loop moves on. A "#" inside a bare token also starts a comment: a#b gives
            // just a.
            while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '#' &&
                   s[i] != '"')
                t.text += s[i++];
        }
        out->push_back(t);
    }
    return true;
}

} // namespace

bool read_script(const char *path, std::vector<stmt> *out, FILE *err)
{
    std::ifstream in(path);
    if (!in) {
        fprintf(err, "%s: cannot open the script\n", path);
        return false;
    }
    std::string l;
    int n = 0;
    while (std::getline(in, l)) {
        n++;
        std::vector<token> toks;
        std::string why;
        if (!tokenize(l, &toks, &why)) {
            fprintf(err, "%s:%d: %s\n", path, n, why.c_str());
            return false;
        }
        // Blank and comment lines are skipped before the continuation test, so they may stand in
        // the middle of a statement without ending it.
        if (toks.empty())
            continue;
        // A continued statement keeps the number of its first line. An indented line with no
        // statement before it starts one of its own.
        bool cont = !l.empty() && (l[0] == ' ' || l[0] == '\t');
        if (cont && !out->empty())
            out->back().toks.insert(out->back().toks.end(), toks.begin(), toks.end());
        else
            out->push_back(stmt{n, toks});
    }
    return true;
}

std::string escaped(const std::string &s)
{
    std::string o;
    for (char c : s) {
        if (c == '\n')
            o += "\\n";
        else if (c == '"' || c == '\\')
            o += std::string("\\") + c;
        else
            o += c;
    }
    return o;
}

// Repeats are shown written out: "x"*3 comes back as "xxx".
std::string token_text(const token &t)
{
    return t.quoted ? "\"" + escaped(t.text) + "\"" : t.text;
}

std::string tokens_text(const std::vector<token> &t, size_t from)
{
    std::string s;
    for (size_t i = from; i < t.size(); i++)
        s += (i > from ? " " : "") + token_text(t[i]);
    return s;
}

// Base 0 also makes a leading 0 octal, so 010 is 8. *v may have been written even when the result
// is false.
bool parse_number(const token &t, long long *v)
{
    if (t.quoted || t.text.empty())
        return false;
    char *end = NULL;
    errno = 0;
    // Without a minus the unsigned reader is used, so that 64-bit values above the signed range
    // are accepted; they come back negative and callers cast them to uint64_t.
    if (t.text[0] == '-')
        *v = strtoll(t.text.c_str(), &end, 0);
    else
        *v = (long long)strtoull(t.text.c_str(), &end, 0);
    // The whole token must be used up: 12x stops at x and is refused. errno was cleared above, so
    // it is set here only if this conversion failed, as on overflow.
    return *end == '\0' && errno == 0;
}

// The size test keeps a bare "=[" from opening a group without a name.
bool opens_group(const token &t)
{
    return !t.quoted && (t.text == "[" || (t.text.size() > 2 && t.text.compare(t.text.size() - 2, 2, "=[") == 0));
}

// The first unquoted "]" ends the group; a quoted "]" is content. A found end is at least 2, so 0
// cannot be mistaken for one.
size_t group_end(const std::vector<token> &t, size_t open)
{
    if (open >= t.size() || !opens_group(t[open]))
        return 0;
    for (size_t i = open + 1; i < t.size(); i++)
        if (!t[i].quoted && t[i].text == "]")
            return i + 1;
    return 0;
}
