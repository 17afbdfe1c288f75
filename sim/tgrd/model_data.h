#ifndef SIM_TGRD_MODEL_DATA_H
#define SIM_TGRD_MODEL_DATA_H
/*
 * The model in memory, shared by the model loader, the action dispatcher
 * and the reply builders of the simulator. The file format is described
 * in model.h; every value is kept as the text written in the model file.
 */
#include <map>
#include <string>
#include <utility>
#include <vector>

/* One attribute of a model element, in file order. */
struct sim_attr {
    std::string name, value;
};

/* One resource element: its attributes in file order. */
struct sim_res {
    std::vector<sim_attr> attrs;
};

struct sim_domain {
    std::string name;
    bool has_state = false;
    std::string state;
    std::vector<sim_attr> attrs;   // every other domain attribute, file order
    bool has_cpu = false, has_memory = false, has_mau = false;
    sim_res cpu, memory, mau;
    std::vector<sim_res> vcpus, mblocks, cryptos, iobuses, vdses, volumes,
        vdisks, vsws, vnets, vars, vccs, consoles, policies;
};

struct sim_model {
    std::string version;   // the manager's version (root attribute "version")
    std::vector<sim_res> strands, pool_mblocks, pool_cryptos, pool_iobuses;
    std::vector<sim_res> spconfigs;
    std::vector<sim_domain> domains;
    /* (service_name, vol_name) of every volume some virtual disk uses ->
     * (vdisk_name, domain name) of the first such disk in model order. */
    std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> volume_users;
};

/* Reads the model file at path into out. false with a one-line reason in
 * err (out is then unspecified). Reentrant. */
bool sim_model_parse(const std::string &path, sim_model &out, std::string &err);

/* Whether the domain's resources are bound: every state but "inactive". */
bool sim_domain_bound(const sim_domain &d);

/* The value of the attribute named name, or NULL. */
const std::string *sim_res_attr(const sim_res &r, const char *name);

/* Reply documents (reply_*.cpp). Each returns the whole serialised
 * document. The domain lists are the domains a reply describes, in order. */
typedef std::vector<const sim_domain *> sim_domain_list;

std::string reply_failure(const std::string &action, const std::string &msg);
std::string reply_success(const std::string &action, const std::string &msg);
std::string reply_list_domain(const std::string &action, const sim_model &m,
                              const sim_domain_list &doms);
std::string reply_list_constraints(const std::string &action, const sim_model &m,
                                   const sim_domain_list &doms);
std::string reply_list_bindings(const std::string &action, const sim_model &m,
                                const sim_domain_list &doms);
std::string reply_list_services(const std::string &action, const sim_model &m,
                                const sim_domain_list &doms);
std::string reply_list_devices(const std::string &action, const sim_model &m);
std::string reply_list_spconfig(const std::string &action, const sim_model &m);

#endif
