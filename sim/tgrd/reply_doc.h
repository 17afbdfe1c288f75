#ifndef SIM_TGRD_REPLY_DOC_H
#define SIM_TGRD_REPLY_DOC_H
/*
 * Builders of the simulator's reply documents, on libxml2 directly (no
 * code shared with the product's own XML helpers). One reply_doc per
 * reply, used by one thread.
 */
#include "model_data.h"

#include <libxml/tree.h>

#include <string>

struct reply_doc {
    xmlDocPtr doc = nullptr;
    xmlNodePtr root = nullptr, cmd = nullptr;
    xmlNsPtr xsi = nullptr, ovf = nullptr, rasd = nullptr, gprop = nullptr, bind = nullptr;

    reply_doc() = default;
    reply_doc(const reply_doc &) = delete;
    reply_doc &operator=(const reply_doc &) = delete;
    ~reply_doc();
};

/* Starts the reply: root with every namespace declared, response with the
 * status ("success" or "failure") and msg, then cmd holding the action. */
void reply_open(reply_doc &r, bool success, const std::string &msg,
                const std::string &action);

/* Appends data/Envelope/References + Content (ovf:id = name) under cmd;
 * returns the Content. */
xmlNodePtr reply_domain_content(reply_doc &r, const std::string &name);

/* Appends data/Envelope under cmd for a system-wide reply; returns the
 * Envelope. */
xmlNodePtr reply_system_envelope(reply_doc &r);

/* Appends a Section under parent; returns the Section. */
xmlNodePtr reply_section(reply_doc &r, xmlNodePtr parent);

/* Appends an Item whose first child is rasd:OtherResourceType = kind (no
 * such child when kind is NULL); returns the Item. */
xmlNodePtr reply_item(reply_doc &r, xmlNodePtr parent, const char *kind);

/* reply_item(reply_section(parent), kind): the usual one-Item Section. */
xmlNodePtr reply_section_item(reply_doc &r, xmlNodePtr parent, const char *kind);

/* Appends an element without namespace holding text. */
xmlNodePtr reply_element(reply_doc &r, xmlNodePtr parent, const std::string &name,
                         const std::string &text);

/* Appends gprop:GenericProperty key=key holding text. */
void reply_property(reply_doc &r, xmlNodePtr parent, const std::string &key,
                    const std::string &text);

/* Appends an empty bind:Binding; returns it. */
xmlNodePtr reply_binding(reply_doc &r, xmlNodePtr item);

/* Appends the attributes of a model element by the generic rule of model.h
 * (upper-case initial: element; cpuset: "number" properties; otherwise a
 * property). */
void reply_generic(reply_doc &r, xmlNodePtr parent, const sim_res &res);

/* Serialises the document without indentation. */
std::string reply_close(reply_doc &r);

#endif
