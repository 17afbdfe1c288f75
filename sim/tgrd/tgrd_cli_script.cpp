/*
 * Scripted answers for the command-line client; see tgrd_cli_script.h.
 */
#include "tgrd_cli_script.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace tgrd {

namespace {

// One scripted answer. xml decides which key applies: action for XML requests, words for commands.
// condition is used for commands only and save for XML requests only.
struct rule {
    bool xml = false;
    std::vector<std::string> words; /* command rule */
    std::string action;             /* xml rule */
    uint32_t condition = 0;
    int delay_ms = 0;
    std::string body;
    std::string save;
};

// Splits on white space with no quoting, so a word in a rule or a save path cannot contain a
// space.
std::vector<std::string> split(const std::string &s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// Runs again for each request, so edits to the script take effect without a restart. An unset
// variable or a file that cannot be opened yields no rules.
std::vector<rule> load()
{
    std::vector<rule> rules;
    const char *path = getenv("TGRD_SIM_CLI_SCRIPT");
    if (path == nullptr || *path == '\0')
        return rules;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> w = split(line);
        if (w.empty())
            continue;
        if (w[0] == "command") {
            rules.emplace_back();
            rules.back().words.assign(w.begin() + 1, w.end());
            continue;
        }
        if (w[0] == "xml" && w.size() == 2) {
            rules.emplace_back();
            rules.back().xml = true;
            rules.back().action = w[1];
            continue;
        }
        // Settings apply to the latest rule; those before the first rule are dropped.
        if (rules.empty())
            continue;
        rule &r = rules.back();
        // Base 0 accepts hexadecimal and octal: "0x10" gives 16 and "010" gives 8.
        if (w[0] == "condition" && w.size() == 2)
            r.condition = uint32_t(std::strtoul(w[1].c_str(), nullptr, 0));
        else if (w[0] == "delay" && w.size() == 2)
            r.delay_ms = std::atoi(w[1].c_str());
        else if (w[0] == "save" && w.size() == 2)
            r.save = w[1];
        else if (w[0] == "text" || w[0] == "reply") {
            std::string body;
            // Takes lines unchanged, including blank ones and those starting with #, up to a lone
            // "." or the end of the file. A later text or reply in the same rule replaces this
            // one.
            while (std::getline(in, line) && line != ".")
                body += line + "\n";
            r.body = body;
        }
    }
    return rules;
}

bool words_match(const std::vector<std::string> &pattern, const std::vector<std::string> &words)
{
    if (!pattern.empty() && pattern.back() == "*") {
        // The final "*" stands for zero or more words: "list *" needs one word and matches both
        // "list" and "list -p". Elsewhere in a pattern "*" is an ordinary word.
        if (words.size() < pattern.size() - 1)
            return false;
        for (size_t i = 0; i + 1 < pattern.size(); i++)
            if (pattern[i] != words[i])
                return false;
        return true;
    }
    return pattern == words;
}

void pause_for(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// The first matching rule in file order wins, so specific rules must precede broader ones. On
// false a is untouched and cli_answer_for turns to the model.
bool cli_script_command(const std::vector<std::string> &words, cli_answer &a)
{
    for (const rule &r : load()) {
        if (r.xml || !words_match(r.words, words))
            continue;
        pause_for(r.delay_ms);
        a.condition = r.condition;
        a.text = r.body;
        return true;
    }
    return false;
}

sim_xml_answer cli_script_xml_answer(const sim_xml_request &req)
{
    sim_xml_answer a{false, std::string()};
    for (const rule &r : load()) {
        if (!r.xml || r.action != req.action)
            continue;
        // Saved before the pause, and closed at the end of this block, so the request can be read
        // while its answer is still delayed. Truncation keeps just the latest request.
        if (!r.save.empty()) {
            std::ofstream out(r.save, std::ios::binary | std::ios::trunc);
            out << req.text;
        }
        pause_for(r.delay_ms);
        a.handled = true;
        a.body = r.body;
        return a;
    }
    return a;
}

} // namespace tgrd
