/*
 * System-wide replies: list-devices (the machine's resource pool) and
 * list-spconfig (the configurations stored on the service processor).
 * Their Sections stand directly under Envelope, one Item per resource.
 */
#include "reply_doc.h"

namespace {

void pool_section(reply_doc &r, xmlNodePtr env, const std::vector<sim_res> &list, const char *kind)
{
    if (list.empty())
        return;
    xmlNodePtr section = reply_section(r, env);
    for (const sim_res &res : list)
        reply_generic(r, reply_item(r, section, kind), res);
}

} // namespace

std::string reply_list_devices(const std::string &action, const sim_model &m)
{
    reply_doc r;
    reply_open(r, true, "", action);
    xmlNodePtr env = reply_system_envelope(r);
    pool_section(r, env, m.strands, "cpu");
    pool_section(r, env, m.pool_mblocks, "memory");
    pool_section(r, env, m.pool_cryptos, "mau");
    pool_section(r, env, m.pool_iobuses, "physio_device");
    return reply_close(r);
}

std::string reply_list_spconfig(const std::string &action, const sim_model &m)
{
    reply_doc r;
    reply_open(r, true, "", action);
    pool_section(r, reply_system_envelope(r), m.spconfigs, "spconfig");
    return reply_close(r);
}
