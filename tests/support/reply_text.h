#ifndef TESTS_SUPPORT_REPLY_TEXT_H
#define TESTS_SUPPORT_REPLY_TEXT_H
/*
 * Builders of manager reply texts for the reader tests, written the way
 * the manager writes them (declared prefixes, no text between elements),
 * and a parsed-document holder.
 */
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace replytext {

using props = std::vector<std::pair<std::string, std::string>>;

/* <gprop:GenericProperty key="k">v</gprop:GenericProperty> for each pair. */
std::string gprops(const props &p);

/* A Section of the given kind whose Item holds extra (after the
 * OtherResourceType). */
std::string section(const std::string &kind, const std::string &extra);

/* A Section of the given kind whose Item holds the properties. */
std::string psection(const std::string &kind, const props &p);

/* A whole per-domain reply: status, then cmd/data/Envelope/Content with the
 * domain's id (no id attribute when id_attr is false) holding sections. */
std::string domain_reply(const std::string &sections, const std::string &id = "ldg1",
                         bool id_attr = true, const std::string &status = "success");

/* A system-wide reply: the sections stand directly under Envelope. */
std::string system_reply(const std::string &sections, const std::string &status = "success");

/* Escapes &, < and > of a value. */
std::string esc(const std::string &s);

struct doc_free {
    void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
};
using doc_ptr = std::unique_ptr<xmlDoc, doc_free>;

/* Parses text; NULL when it is not well-formed. */
doc_ptr parse(const std::string &text);

/* Reads a fixture below tests/data/readers. */
std::string fixture(const std::string &name);

/* Hands read every copy of good that still parses after a change: cut to
 * each len_step-th length from 0, and with one bit of bits flipped in each
 * third byte. For the loops that check the readers on damaged replies. */
void for_each_mutation(const std::string &good, size_t len_step, std::initializer_list<int> bits,
                       const std::function<void(xmlDocPtr)> &read);

/* Frees a reader's list. */
template <typename T>
void free_list(T **list, int count)
{
    for (int i = 0; i < count; i++) {
        free(list[i]);
    }
    free(list);
}

} // namespace replytext

#endif
