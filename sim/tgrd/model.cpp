/*
 * The model in force and the answer to each XML action.
 *
 * One model at a time, replaced whole by a successful load. Listing
 * actions read it under a shared lock; start-domain, stop-domain and a
 * reload take it exclusively.
 */
#include "model.h"
#include "model_data.h"

#include <libxml/parser.h>

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace {

// Routes each XML request by its action name: start and stop change a domain directly, while
// listing actions go through a table to a reply builder. A load parses into a separate model and
// then swaps it in. Pointers to domains point into the current model, so they may be used only
// while the lock is held.
std::shared_mutex model_lock;
// Starts as an empty model and is only ever swapped with another allocated one, so it can be
// dereferenced without a null check.
std::unique_ptr<sim_model> model_in_force(new sim_model);

// Sets up libxml2 exactly once, even when several threads make the first call together.
void init_libxml()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

std::string quoted(const std::string &s)
{
    return "\"" + s + "\"";
}

std::string not_found(const std::string &name)
{
    return "Domain " + quoted(name) + " not found";
}

sim_domain *find_domain(sim_model &m, const std::string &name)
{
    for (sim_domain &d : m.domains)
        if (d.name == name)
            return &d;
    return nullptr;
}

typedef std::string (*per_domain_fn)(const std::string &, const sim_model &, const sim_domain_list &);
typedef std::string (*system_fn)(const std::string &, const sim_model &);

// Each entry sets one of the two function pointers and leaves the other null; the listing code
// tests the system one first.
struct action_entry {
    const char *action;
    per_domain_fn per_domain;   // all domains, or the one named
    system_fn system;           // the whole system; a name is only checked
};

const action_entry actions[] = {
    {"list-domain", reply_list_domain, nullptr},
    {"list-constraints", reply_list_constraints, nullptr},
    {"list-bindings", reply_list_bindings, nullptr},
    {"list-services", reply_list_services, nullptr},
    {"list-devices", nullptr, reply_list_devices},
    {"list-spconfig", nullptr, reply_list_spconfig},
};

std::string listing(const action_entry &e, const sim_xml_request &req)
{
    // Held until the builder returns its finished text, because the builder reads domains through
    // raw pointers.
    std::shared_lock<std::shared_mutex> hold(model_lock);
    sim_model &m = *model_in_force;
    const sim_domain *named = nullptr;
    if (!req.domain.empty()) {
        named = find_domain(m, req.domain);
        if (!named)
            return reply_failure(req.action, not_found(req.domain));
    }
    // Comes after the name check, so an unknown domain fails a system-wide action as well.
    if (e.system)
        return e.system(req.action, m);
    sim_domain_list doms;
    if (named) {
        doms.push_back(named);
    } else {
        for (const sim_domain &d : m.domains)
            doms.push_back(&d);
    }
    return e.per_domain(req.action, m, doms);
}

std::string start_stop(const sim_xml_request &req, bool start)
{
    if (req.domain.empty())
        return reply_failure(req.action, "No domain name given");
    // Lookup and change share one exclusive lock; a reload between them would leave the pointer
    // dangling.
    std::unique_lock<std::shared_mutex> hold(model_lock);
    sim_domain *d = find_domain(*model_in_force, req.domain);
    if (!d)
        return reply_failure(req.action, not_found(req.domain));
    if (!sim_domain_bound(*d))
        return reply_failure(req.action, "Domain " + quoted(d->name) + " is not bound");
    // A domain loaded without a state counts as bound, so it gets here and has a state from now
    // on. Stopping sets "bound", not "inactive", so it can be started again.
    d->has_state = true;
    d->state = start ? "active" : "bound";
    return reply_success(req.action, "Domain " + quoted(d->name) + (start ? " started" : " stopped"));
}

} // namespace

bool sim_model_load(const std::string &path, std::string &err)
{
    init_libxml();
    // Parsing happens before the lock is taken, so requests are still answered meanwhile.
    std::unique_ptr<sim_model> fresh(new sim_model);
    if (!sim_model_parse(path, *fresh, err))
        return false;
    std::unique_lock<std::shared_mutex> hold(model_lock);
    // Afterwards the local pointer owns the old model. It was declared before the lock, so it is
    // destroyed after the unlock and freeing delays no reader.
    model_in_force.swap(fresh);
    return true;
}

sim_xml_answer sim_model_answer(const sim_xml_request &req)
{
    init_libxml();
    if (req.action == "start-domain")
        return {true, start_stop(req, true)};
    if (req.action == "stop-domain")
        return {true, start_stop(req, false)};
    for (const action_entry &e : actions)
        if (req.action == e.action)
            return {true, listing(e, req)};
    return {false, std::string()};
}

std::string sim_model_version()
{
    std::shared_lock<std::shared_mutex> hold(model_lock);
    return model_in_force->version;
}
