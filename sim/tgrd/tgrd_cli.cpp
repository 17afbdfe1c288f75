/*
 * Answers to argument-vector commands (class 1). The simulator knows no
 * command of its own yet: every command gets condition 1 and a text naming
 * it, so a client sees the daemon's reply path work end to end.
 */
#include "tgrd_sim.h"

namespace tgrd {

cli_answer cli_answer_for(const std::vector<std::string> &words)
{
    cli_answer a;
    a.condition = 1;
    a.text = "tgrd_sim: unknown command '" + (words.empty() ? std::string() : words[0]) + "'\n";
    return a;
}

} // namespace tgrd
