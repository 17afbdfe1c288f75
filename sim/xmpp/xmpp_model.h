#ifndef XMPP_MODEL_H
#define XMPP_MODEL_H
/*
 * The XMPP service's answers from the system model (--model): the listing
 * actions as the port-5311 simulator builds them, and the client's own
 * actions (memory, migration, the init-system steps), which change the
 * model. The model file format is the one of sim/tgrd/model.h; the model
 * lives in this unit, and connections are served one at a time, so it
 * needs no lock.
 */
#include "model_data.h"

#include <string>
#include <vector>

// One Section of a request: the resource type of its Item and the Item's
// other children in order, each as a model attribute (a GenericProperty
// by its key, any other element by its local name).
struct xmpp_section {
    std::string kind;
    sim_res res;
};

// One cmd of a request: its action, the ovf:id of its Content ("" when it
// has none) and its Sections, those under Content and those directly under
// Envelope, in document order.
struct xmpp_command {
    std::string action;
    std::string domain;
    std::vector<xmpp_section> sections;
};

// Decodes every cmd of a request document. False when the text is not a
// document with a TGR_interface root; cmds without an action are kept with
// an empty action.
bool xmpp_decode_request(const std::string &doc, std::vector<xmpp_command> &out);

// One journal text per command: "ACTION DOMAIN[ KIND KEY=VALUE...]...",
// DOMAIN "-" without Content; a password value is shown as "*".
std::string xmpp_command_text(const xmpp_command &c);

// Loads the model file; false with a one-line reason in err.
bool xmpp_model_load(const std::string &path, std::string &err);

// Answers a decoded request from the model, changing it where the action
// means it. *handled is false when the first command's action is unknown
// to the model (the reply is then empty). Each answered command is
// journalled as "result ACTION success|failure TEXT".
std::string xmpp_model_answer(const std::vector<xmpp_command> &cmds, bool *handled);

#endif
