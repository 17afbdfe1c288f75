#ifndef TESTS_SUPPORT_REPLY_TEXT_H
#define TESTS_SUPPORT_REPLY_TEXT_H
/*
 * Builders of manager reply texts for the reader and query tests, written
 * the way the manager writes them (every prefix declared on the root, no
 * text between elements), the reply fixtures below tests/data/readers and
 * the loop that damages a valid reply.
 */
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "test_doc.h"

namespace reply_text {

using props = std::vector<std::pair<std::string, std::string>>;

/* Escapes &, < and > of a value. */
std::string esc(const std::string &s);

/* <gprop:GenericProperty key="key">value</gprop:GenericProperty>, key and
 * value as given (a test may put markup in them). */
std::string prop(const std::string &key, const std::string &value);

/* prop for each pair, escaped. */
std::string gprops(const props &p);

/* <name>value</name>. */
std::string elem(const std::string &name, const std::string &value);

/* A Section of the given kind whose Item holds inner after the
 * OtherResourceType. */
std::string section(const std::string &kind, const std::string &inner);

/* A Section of the given kind whose Item holds the properties. */
std::string psection(const std::string &kind, const props &p);

/* One domain's data element: Envelope/Content holding sections, with the
 * domain's id (no id attribute when id_attr is false). */
std::string data(const std::string &id, const std::string &sections, bool id_attr = true);

/* A system-wide data element: the sections stand directly under Envelope. */
std::string system_data(const std::string &sections);

/* The whole reply around cmd's children after its action. */
std::string reply(const std::string &cmd_children, const std::string &status = "success");

/* A reply with one domain's data. */
std::string domain_reply(const std::string &sections, const std::string &id = "ldg1",
                         bool id_attr = true, const std::string &status = "success");

/* A reply with system-wide data. */
std::string system_reply(const std::string &sections, const std::string &status = "success");

/* The text of a fixture below tests/data/readers; "" when it is missing. */
std::string fixture(const std::string &name);

/* The damaged copies of a valid reply: cut to every len_step-th length
 * from 0, and with each bit of bits flipped in every pos_step-th byte. */
struct mutations {
    size_t len_step;
    size_t pos_step;
    std::vector<int> bits;
    blanks parse_blanks = blanks::keep;
};

/* Hands read every damaged copy of good that still parses; returns how
 * many did. For the loops that check the readers on damaged replies. */
int for_each_mutation(const std::string &good, const mutations &m,
                      const std::function<void(xmlDocPtr)> &read);

} // namespace reply_text

#endif
