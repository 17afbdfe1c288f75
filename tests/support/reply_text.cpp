/*
 * Assembles reply documents by nesting strings from the inside out: properties go into sections,
 * sections into a data element, and that into the reply envelope. Escaping happens only in gprops
 * and for the id in data; the other builders insert their arguments as given, so that finished
 * elements can be passed as values. for_each_mutation then takes such a text, damages it and hands
 * what still parses to a reader.
 */
#include "reply_text.h"

#include "test_files.h"

namespace reply_text {

// Works in one pass over the input, so the ampersand of an entity just written is not escaped
// again: a<b&c becomes a&lt;b&amp;c.
std::string esc(const std::string &s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string prop(const std::string &key, const std::string &value)
{
    return "<gprop:GenericProperty key=\"" + key + "\">" + value + "</gprop:GenericProperty>";
}

std::string gprops(const props &p)
{
    std::string out;
    for (const auto &kv : p)
        out += prop(esc(kv.first), esc(kv.second));
    return out;
}

std::string elem(const std::string &name, const std::string &value)
{
    return "<" + name + ">" + value + "</" + name + ">";
}

std::string section(const std::string &kind, const std::string &inner)
{
    return "<Section xsi:type=\"ovf:ResourceAllocationSection_Type\"><Item>"
           "<rasd:OtherResourceType>" +
           kind + "</rasd:OtherResourceType>" + inner + "</Item></Section>";
}

std::string psection(const std::string &kind, const props &p)
{
    return section(kind, gprops(p));
}

std::string data(const std::string &id, const std::string &sections, bool id_attr)
{
    std::string content = "<Content xsi:type=\"ovf:VirtualSystem_Type\"";
    // With id_attr false the element has no ovf:id at all and id is ignored, which differs from an
    // empty id.
    if (id_attr)
        content += " ovf:id=\"" + esc(id) + "\"";
    return "<data version=\"3.0\"><Envelope><References/>" + content + ">" + sections +
           "</Content></Envelope></data>";
}

std::string system_data(const std::string &sections)
{
    return "<data version=\"3.0\"><Envelope>" + sections + "</Envelope></data>";
}

std::string reply(const std::string &cmd_children, const std::string &status)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<TGR_interface xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
           " xmlns:ovf=\"./schemas/envelope\""
           " xmlns:rasd=\"./schemas/CIM_ResourceAllocationSettingData\""
           " xmlns:vssd=\"./schemas/CIM_VirtualSystemSettingData\""
           " xmlns:gprop=\"./schemas/GenericProperty\" xmlns:bind=\"./schemas/Binding\""
           " version=\"1.3\"><response><status>" +
           status + "</status><resp_msg></resp_msg></response><cmd><action>list</action>" +
           cmd_children + "</cmd></TGR_interface>";
}

std::string domain_reply(const std::string &sections, const std::string &id, bool id_attr,
                         const std::string &status)
{
    return reply(data(id, sections, id_attr), status);
}

std::string system_reply(const std::string &sections, const std::string &status)
{
    return reply(system_data(sections), status);
}

std::string fixture(const std::string &name)
{
    return read_file(source_path("tests/data/readers/" + name));
}

// Runs read on each damaged variant that still parses and returns how many did, so a caller can
// tell whether read ran at all. Both steps must be above zero or the loops never end.
int for_each_mutation(const std::string &good, const mutations &m,
                      const std::function<void(xmlDocPtr)> &read)
{
    int parsed = 0;
    auto try_read = [&](const std::string &text) {
        // d holds the document only for this call, so read must not keep the pointer.
        xml_doc_ptr d = parse_text(text, m.parse_blanks);
        if (d) {
            parsed++;
            read(d.get());
        }
    };
    // Truncations stop short of the full text: 10 bytes with len_step 4 give lengths 0, 4 and 8.
    for (size_t len = 0; len < good.size(); len += m.len_step)
        try_read(good.substr(0, len));
    for (size_t pos = 0; pos < good.size(); pos += m.pos_step) {
        for (int bit : m.bits) {
            // A fresh copy each time keeps the damage to a single bit; bit 0, for instance, turns
            // '<' (0x3C) into '=' (0x3D).
            std::string bad = good;
            bad[pos] = static_cast<char>(bad[pos] ^ (1 << bit));
            try_read(bad);
        }
    }
    return parsed;
}

} // namespace reply_text
