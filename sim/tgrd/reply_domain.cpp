/*
 * Per-domain replies: list-domain, list-constraints, list-bindings and
 * list-services, one data element per domain described.
 */
#include "reply_doc.h"

namespace {

// Domain attributes printed as elements by constraints_tarn_info. The output follows the order of
// d.attrs, not of this table.
const char *const constraint_elements[] = {
    "failure-policy", "master", "uuid", "extended-mapin-space", "threading", "wcore", "cpu-arch",
};

// Gives each resource a Section of its own with one Item, in contrast to pool_section, which puts
// a whole list into one Section. An empty list leaves no trace.
void sections(reply_doc &r, xmlNodePtr content, const std::vector<sim_res> &list, const char *kind)
{
    for (const sim_res &res : list)
        reply_generic(r, reply_section_item(r, content, kind), res);
}

// The Section is written even when no attribute matches, so it is present for each domain. Address
// and hostid are skipped here; they belong to list-bindings.
void constraints_tarn_info(reply_doc &r, xmlNodePtr content, const sim_domain &d)
{
    xmlNodePtr item = reply_section_item(r, content, "tarn_info");
    for (const sim_attr &a : d.attrs) {
        for (const char *e : constraint_elements)
            if (a.name == e)
                reply_element(r, item, a.name, a.value);
        if (a.name == "shutdown-group")
            reply_property(r, item, a.name, a.value);
    }
}

// Describes what the domain is configured with, so actual vcpus, mblocks and cryptos do not
// appear, and being bound makes no difference. The has_ flags are needed because the cpu, memory
// and mau members exist even if the file had no such element. The order of the calls is the order
// of the Sections in the reply.
void constraints(reply_doc &r, xmlNodePtr content, const sim_domain &d)
{
    constraints_tarn_info(r, content, d);
    if (d.has_cpu)
        reply_generic(r, reply_section_item(r, content, "cpu"), d.cpu);
    if (d.has_memory)
        reply_generic(r, reply_section_item(r, content, "memory"), d.memory);
    if (d.has_mau)
        reply_generic(r, reply_section_item(r, content, "mau"), d.mau);
    sections(r, content, d.iobuses, "physio_device");
    sections(r, content, d.vdses, "vds");
    sections(r, content, d.volumes, "vds_volume");
    sections(r, content, d.vdisks, "disk");
    sections(r, content, d.vars, "var");
    sections(r, content, d.vccs, "vcc");
    sections(r, content, d.policies, "policy");
}

// An absent attribute matches nothing, not even an empty value.
bool attr_is(const sim_res &res, const char *name, const std::string &value)
{
    const std::string *v = sim_res_attr(res, name);
    return v && *v == value;
}

/* The Binding of a disk server: each of the domain's volumes on that
 * service that some virtual disk of the system uses. */
void vds_binding(reply_doc &r, xmlNodePtr item, const sim_model &m, const sim_domain &d,
                 const sim_res &vds)
{
    // Created before the checks, so a disk server without a name or without used volumes still
    // gets an empty Binding.
    xmlNodePtr binding = reply_binding(r, item);
    const std::string *service = sim_res_attr(vds, "service_name");
    if (!service)
        return;
    // With service "s", a volume "v" with service_name="s" is listed if the index has ("s", "v");
    // a volume on service "t", or one that no disk uses, is skipped.
    for (const sim_res &vol : d.volumes) {
        const std::string *vol_name = sim_res_attr(vol, "vol_name");
        if (!vol_name || !attr_is(vol, "service_name", *service))
            continue;
        auto user = m.volume_users.find(std::make_pair(*service, *vol_name));
        if (user == m.volume_users.end())
            continue;
        xmlNodePtr child = reply_item(r, binding, nullptr);
        reply_property(r, child, "vol_name", *vol_name);
        // In the index entry the first part is the disk's name and the second the domain that owns
        // the disk, which need not be d.
        reply_property(r, child, "vdisk_name", user->second.first);
        reply_property(r, child, "tarn_name", user->second.second);
    }
}

// Describes what the domain actually holds. Bound domains get Binding elements with the real
// resources; for others cpu and mau show the configured values alone and memory is left out.
void bindings(reply_doc &r, xmlNodePtr content, const sim_model &m, const sim_domain &d)
{
    bool bound = sim_domain_bound(d);
    xmlNodePtr item = reply_section_item(r, content, "tarn_info");
    for (const sim_attr &a : d.attrs) {
        if (a.name == "Address")
            reply_element(r, item, a.name, a.value);
        else if (a.name == "hostid")
            reply_property(r, item, a.name, a.value);
    }

    // Actual vcpus are enough to bring up the Section. If <cpu> itself was missing, d.cpu has no
    // attributes and the Item starts with nothing but its kind.
    if (d.has_cpu || !d.vcpus.empty()) {
        item = reply_section_item(r, content, "cpu");
        reply_generic(r, item, d.cpu);
        if (bound) {
            xmlNodePtr binding = reply_binding(r, item);
            for (const sim_res &v : d.vcpus)
                reply_generic(r, reply_item(r, binding, nullptr), v);
        }
    }
    // Unlike cpu and mau, the whole Section depends on the domain being bound.
    if (bound && (d.has_memory || !d.mblocks.empty())) {
        item = reply_section_item(r, content, "memory");
        reply_generic(r, item, d.memory);
        xmlNodePtr binding = reply_binding(r, item);
        // The blocks' attributes go straight into the Binding, one block after another, without an
        // Item around each as the vcpus have.
        for (const sim_res &b : d.mblocks)
            reply_generic(r, binding, b);
    }
    if (d.has_mau || !d.cryptos.empty()) {
        item = reply_section_item(r, content, "mau");
        reply_generic(r, item, d.mau);
        if (bound) {
            xmlNodePtr binding = reply_binding(r, item);
            // Each crypto unit gets a nested Section with a "cpuset" Item. A cpuset attribute of
            // "4,5" becomes two number properties there.
            for (const sim_res &c : d.cryptos)
                reply_generic(r, reply_section_item(r, binding, "cpuset"), c);
        }
    }
    sections(r, content, d.iobuses, "physio_device");
    // Written out instead of using sections() because the Item is needed again to take the
    // Binding.
    for (const sim_res &vds : d.vdses) {
        item = reply_section_item(r, content, "vds");
        reply_generic(r, item, vds);
        vds_binding(r, item, m, d, vds);
    }
    sections(r, content, d.vnets, "network");
    sections(r, content, d.consoles, "console");
}

} // namespace

// A domain whose file entry gave no state gets a tarn_info Item without the property. An empty
// list of domains gives a success reply with no data.
std::string reply_list_domain(const std::string &action, const sim_model &, const sim_domain_list &doms)
{
    reply_doc r;
    reply_open(r, true, "", action);
    for (const sim_domain *d : doms) {
        xmlNodePtr item = reply_section_item(r, reply_domain_content(r, d->name), "tarn_info");
        if (d->has_state)
            reply_property(r, item, "state", d->state);
    }
    return reply_close(r);
}

std::string reply_list_constraints(const std::string &action, const sim_model &,
                                   const sim_domain_list &doms)
{
    reply_doc r;
    reply_open(r, true, "", action);
    for (const sim_domain *d : doms)
        constraints(r, reply_domain_content(r, d->name), *d);
    return reply_close(r);
}

// The one per-domain reply that needs the model: a volume's user may be a disk in a domain outside
// doms.
std::string reply_list_bindings(const std::string &action, const sim_model &m,
                                const sim_domain_list &doms)
{
    reply_doc r;
    reply_open(r, true, "", action);
    for (const sim_domain *d : doms)
        bindings(r, reply_domain_content(r, d->name), m, *d);
    return reply_close(r);
}

// A domain without switches still gets its Content, just with no Section in it.
std::string reply_list_services(const std::string &action, const sim_model &,
                                const sim_domain_list &doms)
{
    reply_doc r;
    reply_open(r, true, "", action);
    for (const sim_domain *d : doms)
        sections(r, reply_domain_content(r, d->name), d->vsws, "vsw");
    return reply_close(r);
}
