#ifndef TESTS_SUPPORT_REPLY_BUILDER_H
#define TESTS_SUPPORT_REPLY_BUILDER_H
/*
 * Small builders of manager reply texts for reader tests, in the layout
 * the manager sends (namespaces declared on the root, compact elements),
 * and the fixture loader.
 */
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace reply_text {

struct doc_free {
    void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
};
using doc_ptr = std::unique_ptr<xmlDoc, doc_free>;

inline doc_ptr parse(const std::string &text)
{
    return doc_ptr(xmlReadMemory(text.data(), static_cast<int>(text.size()), "reply.xml", NULL,
                                 XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

inline std::string fixture_text(const std::string &name)
{
    std::ifstream in(std::string(TARN_SOURCE_DIR) + "/tests/data/readers/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline doc_ptr fixture(const std::string &name)
{
    return parse(fixture_text(name));
}

inline std::string prop(const std::string &key, const std::string &value)
{
    return "<gprop:GenericProperty key=\"" + key + "\">" + value + "</gprop:GenericProperty>";
}

inline std::string elem(const std::string &name, const std::string &value)
{
    return "<" + name + ">" + value + "</" + name + ">";
}

/* A Section whose Item has the kind and then inner. */
inline std::string sec(const std::string &kind, const std::string &inner)
{
    return "<Section xsi:type=\"ovf:ResourceAllocationSection_Type\"><Item>"
           "<rasd:OtherResourceType>" + kind + "</rasd:OtherResourceType>" + inner +
           "</Item></Section>";
}

/* One domain's data element holding sections in its Content. */
inline std::string data(const std::string &name, const std::string &sections)
{
    return "<data version=\"3.0\"><Envelope><References/>"
           "<Content xsi:type=\"ovf:VirtualSystem_Type\" ovf:id=\"" + name + "\">" + sections +
           "</Content></Envelope></data>";
}

/* A system-wide data element holding sections in its Envelope. */
inline std::string system_data(const std::string &sections)
{
    return "<data version=\"3.0\"><Envelope>" + sections + "</Envelope></data>";
}

/* The whole reply around the children of cmd (after its action). */
inline std::string reply(const std::string &cmd_children, const std::string &status = "success")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<TGR_interface xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
           " xmlns:ovf=\"./schemas/envelope\""
           " xmlns:rasd=\"./schemas/CIM_ResourceAllocationSettingData\""
           " xmlns:vssd=\"./schemas/CIM_VirtualSystemSettingData\""
           " xmlns:gprop=\"./schemas/GenericProperty\" xmlns:bind=\"./schemas/Binding\""
           " version=\"1.3\"><response><status>" + status +
           "</status><resp_msg></resp_msg></response><cmd><action>x</action>" + cmd_children +
           "</cmd></TGR_interface>";
}

/* A one-domain reply. */
inline std::string domain_reply(const std::string &sections, const std::string &status = "success")
{
    return reply(data("primary", sections), status);
}

} // namespace reply_text

#endif
