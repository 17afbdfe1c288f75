#include "reply_text.h"

#include <fstream>
#include <sstream>

namespace replytext {

std::string
esc(const std::string &s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string
gprops(const props &p)
{
    std::string out;
    for (const auto &kv : p) {
        out += "<gprop:GenericProperty key=\"" + esc(kv.first) + "\">" + esc(kv.second) +
               "</gprop:GenericProperty>";
    }
    return out;
}

std::string
section(const std::string &kind, const std::string &extra)
{
    return "<Section xsi:type=\"ovf:ResourceAllocationSection_Type\"><Item>"
           "<rasd:OtherResourceType>" + kind + "</rasd:OtherResourceType>" + extra +
           "</Item></Section>";
}

std::string
psection(const std::string &kind, const props &p)
{
    return section(kind, gprops(p));
}

static std::string
envelope_reply(const std::string &inner, const std::string &status)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<TGR_interface xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:ovf=\"./schemas/envelope\" "
           "xmlns:rasd=\"./schemas/CIM_ResourceAllocationSettingData\" "
           "xmlns:vssd=\"./schemas/CIM_VirtualSystemSettingData\" "
           "xmlns:gprop=\"./schemas/GenericProperty\" xmlns:bind=\"./schemas/Binding\" "
           "version=\"1.3\">"
           "<response><status>" + status + "</status><resp_msg></resp_msg></response>"
           "<cmd><action>list</action><data version=\"3.0\"><Envelope><References/>" +
           inner + "</Envelope></data></cmd></TGR_interface>";
}

std::string
domain_reply(const std::string &sections, const std::string &id, bool id_attr,
             const std::string &status)
{
    std::string content = "<Content xsi:type=\"ovf:VirtualSystem_Type\"";
    if (id_attr) {
        content += " ovf:id=\"" + esc(id) + "\"";
    }
    content += ">" + sections + "</Content>";
    return envelope_reply(content, status);
}

std::string
system_reply(const std::string &sections, const std::string &status)
{
    return envelope_reply(sections, status);
}

doc_ptr
parse(const std::string &text)
{
    return doc_ptr(xmlReadMemory(text.data(), (int)text.size(), "reply.xml", NULL,
                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

std::string
fixture(const std::string &name)
{
    std::ifstream in(std::string(TARN_SOURCE_DIR) + "/tests/data/readers/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void
for_each_mutation(const std::string &good, size_t len_step, std::initializer_list<int> bits,
    const std::function<void(xmlDocPtr)> &read)
{
    for (size_t len = 0; len < good.size(); len += len_step) {
        doc_ptr d = parse(good.substr(0, len));
        if (d) {
            read(d.get());
        }
    }
    for (size_t pos = 0; pos < good.size(); pos += 3) {
        for (int bit : bits) {
            std::string bad = good;
            bad[pos] = (char)(bad[pos] ^ (1 << bit));
            doc_ptr d = parse(bad);
            if (d) {
                read(d.get());
            }
        }
    }
}

} // namespace replytext
