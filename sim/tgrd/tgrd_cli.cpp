/*
 * Answers to argument-vector commands (class 1): the scripted answer when
 * the client script has one (tgrd_cli_script.h), otherwise condition 1 and
 * a text naming the command, as the daemon answers a command it does not
 * know.
 */
#include "tgrd_cli_script.h"
#include "tgrd_sim.h"

namespace tgrd {

cli_answer cli_answer_for(const std::vector<std::string> &words)
{
    cli_answer a;
    if (cli_script_command(words, a))
        return a;
    a.condition = 1;
    a.text = "tgrd_sim: unknown command '" + (words.empty() ? std::string() : words[0]) + "'\n";
    return a;
}

} // namespace tgrd
