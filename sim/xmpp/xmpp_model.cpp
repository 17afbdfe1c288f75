// The model of the XMPP service and the answers to the client's actions.
#include "xmpp_model.h"
#include "xmpp_model_size.h"
#include "xmpp_sim.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cstring>

namespace {

// The one model that this code works on: xmpp_model_load replaces it, the listing actions read it,
// and the client's own actions change it in place, so a change shows up in later listings until
// the next load.
sim_model model;

// libxml2 takes unsigned char strings; this only casts, so the text must outlive the call.
const xmlChar *X(const char *s) { return (const xmlChar *)s; }

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

std::string not_found(const std::string &name) { return "Domain " + quoted(name) + " not found"; }

// Returns a pointer into model.domains, or nullptr when no name matches. Adding or erasing a
// domain can invalidate it, so look the domain up again after either.
sim_domain *find_domain(const std::string &name)
{
    for (sim_domain &d : model.domains)
        if (d.name == name)
            return &d;
    return nullptr;
}

// The volume users that list-bindings reports, kept in step with the
// domains' virtual disks as the loader first built them.
void reindex_volume_users()
{
    // The index is rebuilt from nothing, so entries of domains that have migrated away disappear.
    model.volume_users.clear();
    for (const sim_domain &d : model.domains)
        for (const sim_res &disk : d.vdisks) {
            const std::string *service = sim_res_attr(disk, "service_name");
            const std::string *vol = sim_res_attr(disk, "vol_name");
            const std::string *name = sim_res_attr(disk, "vdisk_name");
            // The key is the service and volume name, the value the disk and domain name. A disk
            // lacking either half of the key is left out; one lacking only its own name is entered
            // with an empty one.
            if (service && vol)
                model.volume_users.emplace(std::make_pair(*service, *vol),
                                           std::make_pair(name ? *name : "", d.name));
        }
}

// Overwrites the first attribute of that name in place, or appends a new one, so the order of the
// existing attributes is kept.
void set_attr(sim_res &r, const std::string &name, const std::string &value)
{
    for (sim_attr &a : r.attrs)
        if (a.name == name) {
            a.value = value;
            return;
        }
    r.attrs.push_back({name, value});
}

// ---- listing actions: built by the port-5311 simulator's reply code ----

typedef std::string (*per_domain_fn)(const std::string &, const sim_model &, const sim_domain_list &);
typedef std::string (*system_fn)(const std::string &, const sim_model &);

// Each row fills exactly one of the two function pointers; listing() calls system when it is set
// and per_domain otherwise, so a row with neither would call a null pointer.
const struct {
    const char *action;
    per_domain_fn per_domain;
    system_fn system;
} listings[] = {
    {"list-domain", reply_list_domain, nullptr},
    {"list-constraints", reply_list_constraints, nullptr},
    {"list-bindings", reply_list_bindings, nullptr},
    {"list-services", reply_list_services, nullptr},
    {"list-devices", nullptr, reply_list_devices},
    {"list-spconfig", nullptr, reply_list_spconfig},
};

// Returns true when the action is a listing, even if the answer is a failure; false leaves *reply
// untouched and lets the caller try the other actions.
bool listing(const xmpp_command &c, std::string *reply)
{
    for (const auto &l : listings) {
        if (c.action != l.action)
            continue;
        const sim_domain *named = nullptr;
        // An empty domain name leaves named null, which selects all domains below. A name that is
        // given must exist, also for the system-wide listings that take no domain list.
        if (!c.domain.empty() && (named = find_domain(c.domain)) == nullptr) {
            *reply = reply_failure(c.action, not_found(c.domain));
            journal("result", c.action + " failure " + not_found(c.domain));
            return true;
        }
        // Holds pointers into the model, valid for this call because nothing changes the domains
        // before the reply is built.
        sim_domain_list doms;
        for (const sim_domain &d : model.domains)
            if (named == nullptr || named == &d)
                doms.push_back(&d);
        *reply = l.system ? l.system(c.action, model) : l.per_domain(c.action, model, doms);
        journal("result", c.action + " success");
        return true;
    }
    return false;
}

// ---- the client's own actions ----

struct outcome {
    bool ok;
    std::string msg;   // the failure text
};

const outcome done = {true, ""};

outcome fail(const std::string &msg) { return {false, msg}; }

// Returns the first section of the kind, or nullptr; further sections of the same kind are not
// looked at.
const xmpp_section *section(const xmpp_command &c, const char *kind)
{
    for (const xmpp_section &s : c.sections)
        if (s.kind == kind)
            return &s;
    return nullptr;
}

// nullptr means that either the section or the attribute is missing; callers do not tell the two
// apart.
const std::string *property(const xmpp_command &c, const char *kind, const char *name)
{
    const xmpp_section *s = section(c, kind);
    return s != nullptr ? sim_res_attr(s->res, name) : nullptr;
}

// set-, add- and remove-memory: the domain's memory size.
outcome memory(sim_domain &d, const xmpp_command &c)
{
    const std::string *word = property(c, "memory", "AllocationUnits");
    uint64_t size = 0;
    if (word == nullptr || !xmpp_size_parse(*word, &size))
        return fail("Invalid memory size");
    // Setting ignores the old size, so it also works on a domain whose stored size cannot be
    // parsed.
    if (c.action == "set-memory") {
        d.has_memory = true;
        set_attr(d.memory, "AllocationUnits", xmpp_size_format(size));
        return done;
    }
    // A domain without memory counts as having 0: add-memory then starts from nothing, and
    // remove-memory fails whatever the size.
    const std::string *now = d.has_memory ? sim_res_attr(d.memory, "AllocationUnits") : nullptr;
    uint64_t have = 0;
    if (now != nullptr && !xmpp_size_parse(*now, &have))
        return fail("Domain " + quoted(d.name) + " has an unreadable memory size");
    if (c.action == "add-memory") {
        // Compares against the room left instead of adding first, so the sum cannot wrap. The
        // total may reach 2^63: with 2^62 present, at most another 2^62 is accepted.
        if (size > ((uint64_t)1 << 63) - have)
            return fail("Invalid memory size");
        have += size;
    } else {
        // Some memory has to remain: with 8G, removing 6G leaves 2G, but removing 8G is refused.
        if (size >= have)
            return fail("Domain " + quoted(d.name) + " has only " +
                        (now != nullptr ? *now : std::string("0")) + " of memory");
        have -= size;
    }
    // The flag must go with the attribute, because the next add or remove reads the size only when
    // has_memory is set.
    d.has_memory = true;
    set_attr(d.memory, "AllocationUnits", xmpp_size_format(have));
    return done;
}

// set-mau and set-vcpu: the domain's crypto units or virtual CPUs.
outcome units(const xmpp_command &c, const char *kind, bool &has, sim_res &res)
{
    // has and res refer to fields of the domain itself, so the writes below change the model. The
    // count is stored as the request spelled it.
    const std::string *n = property(c, kind, "AllocationUnits");
    if (n == nullptr)
        return fail("Invalid " + std::string(kind) + " count");
    has = true;
    set_attr(res, "AllocationUnits", *n);
    return done;
}

// The add- actions that append the request's Section to a list of the domain.
std::vector<sim_res> *added_list(sim_domain &d, const std::string &action, const char **kind)
{
    // Maps an action to the section kind it needs and, by pointer to member, to the list it
    // extends. An action added here must also be in own_actions, or apply() refuses it before
    // getting this far.
    static const struct {
        const char *action, *kind;
        std::vector<sim_res> sim_domain::*list;
    } adds[] = {
        {"add-vswitch", "vsw", &sim_domain::vsws},
        {"add-vdiskserver", "vds", &sim_domain::vdses},
        {"add-vconscon", "vcc", &sim_domain::vccs},
        {"add-vdisk", "disk", &sim_domain::vdisks},
        {"add-vnet", "network", &sim_domain::vnets},
        {"add-variable", "var", &sim_domain::vars},
        {"add-io", "physio_device", &sim_domain::iobuses},
    };
    for (const auto &a : adds)
        if (action == a.action) {
            *kind = a.kind;
            // Binds the member pointer to this domain; the caller appends through the result.
            // *kind is set only on a match.
            return &(d.*(a.list));
        }
    return nullptr;
}

// The request's name may be either the bus name or its pseudonym, and the first bus matching on
// either is removed.
outcome remove_io(sim_domain &d, const xmpp_command &c)
{
    const std::string *name = property(c, "physio_device", "name");
    if (name == nullptr)
        return fail("Invalid I/O device");
    for (auto it = d.iobuses.begin(); it != d.iobuses.end(); ++it) {
        const std::string *n = sim_res_attr(*it, "name");
        const std::string *p = sim_res_attr(*it, "pseudonym");
        if ((n != nullptr && *n == *name) || (p != nullptr && *p == *name)) {
            // Erasing invalidates the iterator, so the function returns at once instead of
            // continuing the loop.
            d.iobuses.erase(it);
            return done;
        }
    }
    return fail("IO device " + quoted(*name) + " not found in domain " + quoted(d.name));
}

// A disk-server volume names its server by service_name; it joins the
// domain that runs that server.
outcome add_volume(const xmpp_command &c)
{
    const xmpp_section *s = section(c, "vds_volume");
    const std::string *service = s != nullptr ? sim_res_attr(s->res, "service_name") : nullptr;
    // A service name can only come from a section, so past this test s is not null either.
    if (service == nullptr)
        return fail("Invalid disk server volume");
    // The request's own domain name plays no part; the first domain with a matching disk server
    // gets the volume.
    for (sim_domain &d : model.domains)
        for (const sim_res &vds : d.vdses) {
            const std::string *v = sim_res_attr(vds, "service_name");
            if (v != nullptr && *v == *service) {
                d.volumes.push_back(s->res);
                return done;
            }
        }
    return fail("Service " + quoted(*service) + " not found");
}

// A migration moves the source domain away; a dry run only checks it.
outcome migrate(const std::string &source, const xmpp_command &c)
{
    // The target only has to be present; its value is not used.
    if (property(c, "tarn_info", "target") == nullptr)
        return fail("No target host given");
    // The presence of dry_run decides, not its value, and the target check has already run by
    // then.
    if (property(c, "tarn_info", "dry_run") != nullptr)
        return done;
    // apply() has just found this domain, so the search succeeds; erasing the end iterator would
    // be undefined.
    auto it = std::find_if(model.domains.begin(), model.domains.end(),
                           [&](const sim_domain &d) { return d.name == source; });
    // source refers to the name inside the domain being erased, so it must not be read after this
    // line.
    model.domains.erase(it);
    return done;
}

// Actions the model accepts for an existing domain without a change of its
// own (the model holds no cores, domain settings or vdpc services).
const char *const accepted[] = {
    "init-system-start-reconf", "set-domain", "set-core", "add-vdpcs", "add-vdpcc",
};

// Actions that apply() has a branch for or finds in added_list(). A name listed here without
// either would report success and change nothing.
const char *const own_actions[] = {
    "add-memory", "set-memory", "remove-memory", "migrate-domain", "add-domain",
    "set-mau", "set-vcpu", "add-vswitch", "add-vdiskserver", "add-vconscon",
    "add-vdiskserverdevice", "add-vdisk", "add-vnet", "add-variable", "add-io", "remove-io",
    "reboot-primary",
};

// Asked twice: for the first command, to decide whether the request is handled at all, and in
// apply() for each command.
bool known(const std::string &action)
{
    for (const char *a : own_actions)
        if (action == a)
            return true;
    for (const char *a : accepted)
        if (action == a)
            return true;
    return false;
}

// Runs one command against the model. The order of the tests matters: first actions that need no
// domain, then the one whose domain must not exist yet, then those that need an existing domain.
outcome apply(const xmpp_command &c)
{
    if (!known(c.action))
        return fail("Unknown action " + quoted(c.action));
    if (c.action == "reboot-primary")
        return done;
    if (c.action == "add-vdiskserverdevice")
        return add_volume(c);
    if (c.domain.empty())
        return fail("No domain name given");
    // Must come before the lookup below, which would reject the new name as not found.
    if (c.action == "add-domain") {
        if (find_domain(c.domain) != nullptr)
            return fail("Domain " + quoted(c.domain) + " already exists");
        // The new domain has just a name and a state; memory, CPUs and devices come from later
        // commands.
        sim_domain d;
        d.name = c.domain;
        d.has_state = true;
        d.state = "inactive";
        model.domains.push_back(d);
        return done;
    }
    sim_domain *d = find_domain(c.domain);
    if (d == nullptr)
        return fail(not_found(c.domain));
    if (c.action == "set-memory" || c.action == "add-memory" || c.action == "remove-memory")
        return memory(*d, c);
    if (c.action == "set-mau")
        return units(c, "mau", d->has_mau, d->mau);
    if (c.action == "set-vcpu")
        return units(c, "cpu", d->has_cpu, d->cpu);
    if (c.action == "remove-io")
        return remove_io(*d, c);
    if (c.action == "migrate-domain")
        return migrate(d->name, c);
    const char *kind = nullptr;
    // kind is filled in by added_list(), so it may be read only when a list came back.
    if (std::vector<sim_res> *list = added_list(*d, c.action, &kind)) {
        const xmpp_section *s = section(c, kind);
        if (s == nullptr)
            return fail("No " + std::string(kind) + " section given");
        list->push_back(s->res);
        return done;
    }
    // Reached by the actions in accepted: the domain was found, and nothing else is done.
    return done;
}

// Adds a response element with its status and, when msg is given, the text. The message uses
// xmlNewTextChild, which escapes characters such as & and <; the fixed status words do not need
// that.
xmlNodePtr status_node(xmlNodePtr parent, bool ok, const std::string *msg)
{
    xmlNodePtr resp = xmlNewChild(parent, nullptr, X("response"), nullptr);
    xmlNewChild(resp, nullptr, X("status"), X(ok ? "success" : "failure"));
    if (msg != nullptr)
        xmlNewTextChild(resp, nullptr, X("resp_msg"), X(msg->c_str()));
    return resp;
}

// One cmd per command, each with its action, a data element whose
// response carries the outcome (and the failure text), and a cmd response
// of success: the client prints and counts the data results, also when it
// evaluates only those.
std::string own_reply(const std::vector<xmpp_command> &cmds, const std::vector<outcome> &results)
{
    xmlDocPtr doc = xmlNewDoc(X("1.0"));
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, X("TGR_interface"), nullptr);
    xmlDocSetRootElement(doc, root);
    xmlNewProp(root, X("version"), X("1.3"));
    // The root reports success only if every command succeeded; one failure among three makes it
    // "failure", while each data element keeps its own result.
    bool all = std::all_of(results.begin(), results.end(), [](const outcome &o) { return o.ok; });
    status_node(root, all, nullptr);
    // results must hold one entry per command in the same order, as the loop in xmpp_model_answer
    // builds it.
    for (size_t i = 0; i < cmds.size(); i++) {
        xmlNodePtr cmd = xmlNewChild(root, nullptr, X("cmd"), nullptr);
        xmlNewTextChild(cmd, nullptr, X("action"), X(cmds[i].action.c_str()));
        xmlNodePtr data = xmlNewChild(cmd, nullptr, X("data"), nullptr);
        xmlNewProp(data, X("version"), X("3.0"));
        status_node(data, results[i].ok, results[i].ok ? nullptr : &results[i].msg);
        status_node(cmd, true, nullptr);
    }
    // The dump allocates mem, which is copied into out before being freed. If it fails, mem stays
    // null and the reply is an empty string.
    xmlChar *mem = nullptr;
    int len = 0;
    xmlDocDumpFormatMemoryEnc(doc, &mem, &len, "UTF-8", 0);
    std::string out = mem != nullptr ? std::string((const char *)mem, (size_t)len) : std::string();
    xmlFree(mem);
    // Frees the whole tree, including the nodes that status_node added.
    xmlFreeDoc(doc);
    return out;
}

} // namespace

bool xmpp_model_load(const std::string &path, std::string &err)
{
    // Parses into a separate model, so a failed load leaves the current one as it was. A
    // successful load drops the changes that earlier actions made.
    sim_model fresh;
    if (!sim_model_parse(path, fresh, err))
        return false;
    model = fresh;
    return true;
}

// Sets *handled to false, with an empty reply, when there are no commands or the first action is
// not known here. The first command alone decides this; an unknown action further on is reported
// as a failure inside the reply.
std::string xmpp_model_answer(const std::vector<xmpp_command> &cmds, bool *handled)
{
    std::string reply;
    *handled = !cmds.empty();
    if (!*handled)
        return reply;
    // A listing answers for the first command only; any commands after it are not run.
    if (listing(cmds[0], &reply))
        return reply;
    if (!known(cmds[0].action)) {
        *handled = false;
        return reply;
    }
    std::vector<outcome> results;
    // Commands run in order on the live model, so add-domain can be followed by set-memory for the
    // same domain. A failure neither stops the later commands nor undoes the earlier ones.
    for (const xmpp_command &c : cmds) {
        results.push_back(apply(c));
        journal("result", c.action + (results.back().ok ? " success" : " failure " + results.back().msg));
    }
    // Commands such as add-vdisk and migrate-domain alter the disks that list-bindings reports.
    // One rebuild after the batch is enough, since apply() does not read the index.
    reindex_volume_users();
    return own_reply(cmds, results);
}
