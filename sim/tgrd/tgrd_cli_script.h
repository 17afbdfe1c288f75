#ifndef TGRD_CLI_SCRIPT_H
#define TGRD_CLI_SCRIPT_H
/*
 * Scripted answers for the command-line client's requests, read from the
 * file named by the environment variable TGRD_SIM_CLI_SCRIPT at every
 * request (so a test may rewrite it between requests). Rules, first match
 * wins:
 *
 *   command WORD...          argument-vector command with exactly these
 *                            words; a last word "*" matches any rest
 *   condition N              its condition code (default 0)
 *   delay MS                 wait this long before answering
 *   text                     the reply text: the lines up to "." alone
 *   ...
 *   .
 *
 *   xml ACTION               XML request whose cmd/action is ACTION
 *   save PATH                write the request document received to PATH
 *   delay MS
 *   reply                    the reply document: the lines up to "."
 *   ...
 *   .
 *
 * Lines starting with "#" and empty lines between rules are ignored.
 */
#include "model.h"
#include "tgrd_sim.h"

#include <string>
#include <vector>

namespace tgrd {

/* The scripted answer to a command; false when no rule matches. */
bool cli_script_command(const std::vector<std::string> &words, cli_answer &a);

/* The scripted answer to an XML request; handled false when no rule
 * matches (the model answers then). */
sim_xml_answer cli_script_xml_answer(const sim_xml_request &req);

} // namespace tgrd

#endif
