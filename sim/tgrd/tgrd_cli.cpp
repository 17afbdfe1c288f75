/*
 * Answers to argument-vector commands (class 1), taken from the same model
 * as the XML answers:
 *   list-domain | list [NAME...]     a name/state table; condition 1 when a
 *                                    named domain is unknown
 *   list -p [NAME...]                parseable: "VERSION V" (the model's
 *                                    version, when it gives one), then
 *                                    "DOMAIN|name=N|state=S" per domain
 *   start-domain | start NAME        the model's start-domain
 *   stop-domain | stop NAME          the model's stop-domain
 *   cancel-op migration|memdr NAME   condition 0 for a known domain
 * A command the client script answers (tgrd_cli_script.h) gets the scripted
 * answer first. Any other command gets condition 1 and a text naming it.
 */
#include "model.h"
#include "tgrd_cli_script.h"
#include "tgrd_sim.h"

#include <cstdio>

namespace tgrd {

namespace {

reply_fields ask_model(const std::string &action, const std::string &domain)
{
    sim_xml_request q;
    q.action = action;
    q.domain = domain;
    q.text = "<TGR_interface version=\"1.3\"><cmd><action>" + action + "</action></cmd></TGR_interface>";
    sim_xml_answer a = sim_model_answer(q);
    return a.handled ? reply_decode(a.body) : reply_fields();
}

cli_answer failed(const std::string &text)
{
    cli_answer a;
    a.condition = 1;
    a.text = text;
    return a;
}

cli_answer list_domains(const std::vector<std::string> &words)
{
    std::vector<std::pair<std::string, std::string>> rows;
    bool parseable = words.size() > 1 && words[1] == "-p";
    size_t first = parseable ? 2 : 1;
    if (words.size() == first) {
        rows = ask_model("list-domain", "").domains;
    } else {
        for (size_t i = first; i < words.size(); i++) {
            reply_fields r = ask_model("list-domain", words[i]);
            if (r.status != "success" || r.domains.empty())
                return failed("Domain \"" + words[i] + "\" not found\n");
            rows.insert(rows.end(), r.domains.begin(), r.domains.end());
        }
    }
    cli_answer a;
    if (parseable) {
        std::string version = sim_model_version();
        if (!version.empty())
            a.text = "VERSION " + version + "\n";
        for (const auto &row : rows)
            a.text += "DOMAIN|name=" + row.first + "|state=" + row.second + "\n";
        return a;
    }
    char line[600];
    snprintf(line, sizeof(line), "%-24s %s\n", "NAME", "STATE");
    a.text = line;
    for (const auto &row : rows) {
        snprintf(line, sizeof(line), "%-24s %s\n", row.first.c_str(), row.second.c_str());
        a.text += line;
    }
    return a;
}

cli_answer start_stop(const std::string &action, const std::vector<std::string> &words)
{
    if (words.size() != 2)
        return failed("Usage: " + words[0] + " NAME\n");
    reply_fields r = ask_model(action, words[1]);
    cli_answer a;
    a.condition = r.status == "success" ? 0 : 1;
    a.text = r.resp_msg.empty() ? std::string() : r.resp_msg + "\n";
    return a;
}

cli_answer cancel_op(const std::vector<std::string> &words)
{
    if (words.size() != 3 || (words[1] != "migration" && words[1] != "memdr"))
        return failed("Usage: cancel-op migration|memdr NAME\n");
    reply_fields r = ask_model("list-domain", words[2]);
    if (r.status != "success" || r.domains.empty())
        return failed("Domain \"" + words[2] + "\" not found\n");
    return cli_answer();
}

} // namespace

cli_answer cli_answer_for(const std::vector<std::string> &words)
{
    cli_answer scripted;
    if (cli_script_command(words, scripted))
        return scripted;
    const std::string verb = words.empty() ? std::string() : words[0];
    if (verb == "list-domain" || verb == "list")
        return list_domains(words);
    if (verb == "start-domain" || verb == "start")
        return start_stop("start-domain", words);
    if (verb == "stop-domain" || verb == "stop")
        return start_stop("stop-domain", words);
    if (verb == "cancel-op")
        return cancel_op(words);
    return failed("tgrd_sim: unknown command '" + verb + "'\n");
}

} // namespace tgrd
