// State model of the manager's command-line stand-in: domains, virtual
// disk servers with their volumes, virtual disks, network devices,
// variables and the free VCPUs and memory, kept in a text file between
// runs. The model only stores what the commands said; it never works out
// anything the preparation tool is meant to work out.
#ifndef P2V_SIM_TGR_MODEL_H
#define P2V_SIM_TGR_MODEL_H

#include <map>
#include <string>
#include <vector>

// Inside the sandbox root.
#define SIM_TGR_STATE "/sim/tgr/state"

struct sim_vdisk_t {
    std::string domain, name, vol, server;
    int id; // device number in the domain's device tree
};

struct sim_model_t {
    std::vector<std::string> free_vcpus;                       // strand ids
    std::vector<std::pair<std::string, std::string>> free_mem; // pa, bytes
    std::vector<std::pair<std::string, std::string>> domains;  // name, state
    std::map<std::string, std::string> hostids, vcpus, mems;   // by domain
    std::vector<std::pair<std::string, std::string>> servers;  // vds, owner
    struct vol_t {
        std::string server, vol, dev;
    };
    std::vector<vol_t> vols;
    std::vector<sim_vdisk_t> vdisks;
    struct vnet_t {
        std::string domain, name, sw, mac;
    };
    std::vector<vnet_t> vnets;
    struct var_t {
        std::string domain, key, value;
    };
    std::vector<var_t> vars;
    // Commands that fail on purpose: command word -> exit status.
    std::map<std::string, int> fail;
    // Seconds before the device links of a new control-domain disk appear.
    int link_delay = 0;
};

// Reads the state file; a missing file is an empty model. -1 on a line it
// does not understand.
int model_load(const char *path, sim_model_t *m);

// Writes the model back (through a new file renamed over the old one).
int model_save(const char *path, const sim_model_t &m);

// The state of a domain, or "" when there is none.
std::string model_domain_state(const sim_model_t &m, const std::string &name);

#endif
