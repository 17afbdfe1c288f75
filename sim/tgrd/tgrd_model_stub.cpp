/*
 * Stand-in model while the real one is being written: every line of the
 * model file holding <domain name="NAME" names a domain; "list-domain" lists them,
 * "start-domain" and "stop-domain" succeed for a known domain. Both
 * definitions are weak, so the model's own take their place once linked.
 */
#include "model.h"

#include <fstream>
#include <mutex>
#include <vector>

// Answers three XML actions from a list of domain names scanned out of the model file line by
// line, without an XML parser. Loading builds a new list and puts it in place under the lock, so
// an answer sees either the old list or the new one. Start and stop only check that the name is
// known; no running state is kept.
static std::mutex stub_lock;
static std::vector<std::string> stub_domains;

static const char stub_root[] =
    "<TGR_interface version=\"1.3\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:noNamespaceSchemaLocation=\"./schemas/combined-v3.xsd\" xmlns:ovf=\"./schemas/envelope\" "
    "xmlns:rasd=\"./schemas/CIM_ResourceAllocationSettingData\" "
    "xmlns:vssd=\"./schemas/CIM_VirtualSystemSettingData\" "
    "xmlns:gprop=\"./schemas/GenericProperty\" xmlns:bind=\"./schemas/Binding\">";

// A file that cannot be opened leaves the former list in place; one without matching lines loads
// as an empty list.
__attribute__((weak)) bool sim_model_load(const std::string &path, std::string &err)
{
    std::ifstream in(path);
    if (!in) {
        err = "cannot read model file '" + path + "'";
        return false;
    }
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find("<domain name=\"");
        if (at == std::string::npos)
            continue;
        // 14 is the length of the searched text, so at now points to the name's first character.
        // If the closing quote is missing, find gives npos and the rest of the line is taken. Only
        // the first match on a line counts.
        at += 14;
        names.push_back(line.substr(at, line.find('"', at) - at));
    }
    std::lock_guard<std::mutex> g(stub_lock);
    stub_domains = names;
    return true;
}

static std::string stub_reply(const std::string &status, const std::string &msg, const std::string &data)
{
    return std::string("<?xml version=\"1.0\"?>\n") + stub_root + "<response><status>" + status +
           "</status><resp_msg>" + msg + "</resp_msg></response><cmd><action/>" + data +
           "</cmd></TGR_interface>\n";
}

__attribute__((weak)) sim_xml_answer sim_model_answer(const sim_xml_request &req)
{
    std::lock_guard<std::mutex> g(stub_lock);
    if (req.action == "list-domain") {
        std::string data;
        for (const std::string &d : stub_domains)
            data += "<data version=\"3.0\"><Envelope><References/><Content xsi:type=\"ovf:VirtualSystem_Type\" ovf:id=\"" +
                    d + "\"><Section><Item><rasd:OtherResourceType>tarn_info</rasd:OtherResourceType>"
                        "<gprop:GenericProperty key=\"tarn_name\">" + d +
                    "</gprop:GenericProperty></Item></Section></Content></Envelope></data>";
        return {true, stub_reply("success", "", data)};
    }
    // An unknown name gives a failure reply, which still counts as handled.
    if (req.action == "start-domain" || req.action == "stop-domain") {
        for (const std::string &d : stub_domains)
            if (d == req.domain)
                return {true, stub_reply("success", "", "")};
        return {true, stub_reply("failure", "Domain not found", "")};
    }
    // Not handled: the server then answers with its own "Unknown action" document.
    return {false, std::string()};
}
