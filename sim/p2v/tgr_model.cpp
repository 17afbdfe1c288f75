// Load and save of the manager stand-in's state file, one record a line:
//   free-vcpu <strand>        free-mem <pa> <bytes>
//   domain <name> <state>     hostid <domain> <id>
//   vcpus <domain> <count>    mem <domain> <size>
//   vds <server> <owner>      vdsdev <server> <vol> <dev>
//   vdisk <domain> <name> <vol> <server> <id>
//   vnet <domain> <name> <switch> <mac or ->
//   var <domain> <key> <value>
//   fail <command> <status>  link-delay <seconds>
#include <stdio.h>

#include <fstream>
#include <sstream>

#include "tgr_model.h"

// Converts between the in-memory model and a text file in which a keyword opens each record and
// white space separates its fields. Loading adds to whatever the given model already holds: list
// records are appended, while a repeated key in a map replaces the earlier value. A line that is
// refused ends the load with the records before it already stored. Saving groups the records by
// kind, keeping list order and writing maps sorted by key.
int model_load(const char *path, sim_model_t *m)
{
    std::ifstream in(path);
    if (!in)
        return 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string kw, a, b, c, d, e;
        f >> kw;
        // Extraction skips leading blanks, so an indented # line or a line of spaces is passed
        // over too.
        if (kw.empty() || kw[0] == '#')
            continue;
        // The fields are read inside each condition: a known keyword with too few fields matches
        // no later branch either and ends at the -1. Extra words after the last field are ignored.
        if (kw == "free-vcpu" && f >> a)
            m->free_vcpus.push_back(a);
        else if (kw == "free-mem" && f >> a >> b)
            m->free_mem.push_back({a, b});
        else if (kw == "domain" && f >> a >> b)
            m->domains.push_back({a, b});
        else if (kw == "hostid" && f >> a >> b)
            m->hostids[a] = b;
        else if (kw == "vcpus" && f >> a >> b)
            m->vcpus[a] = b;
        else if (kw == "mem" && f >> a >> b)
            m->mems[a] = b;
        else if (kw == "vds" && f >> a >> b)
            m->servers.push_back({a, b});
        else if (kw == "vdsdev" && f >> a >> b >> c)
            m->vols.push_back({a, b, c});
        else if (kw == "vdisk" && f >> a >> b >> c >> d >> e)
            m->vdisks.push_back({a, b, c, d, atoi(e.c_str())});
        else if (kw == "vnet" && f >> a >> b >> c >> d)
            m->vnets.push_back({a, b, c, d == "-" ? "" : d});
        else if (kw == "var" && f >> a >> b) {
            // The value is the rest of the line and may hold spaces: "var d1 k  a b" stores "a b".
            // With nothing after the key it stays empty.
            std::getline(f >> std::ws, c);
            m->vars.push_back({a, b, c});
        } else if (kw == "fail" && f >> a >> b)
            m->fail[a] = atoi(b.c_str());
        else if (kw == "link-delay" && f >> a)
            m->link_delay = atoi(a.c_str());
        else
            return -1;
    }
    return 0;
}

int model_save(const char *path, const sim_model_t &m)
{
    // Being next to the target keeps the new file on the same file system, which rename needs.
    std::string tmp = std::string(path) + ".new";
    std::ofstream out(tmp, std::ios::trunc);
    if (!out)
        return -1;
    for (auto &v : m.free_vcpus)
        out << "free-vcpu " << v << "\n";
    for (auto &v : m.free_mem)
        out << "free-mem " << v.first << " " << v.second << "\n";
    for (auto &d : m.domains)
        out << "domain " << d.first << " " << d.second << "\n";
    for (auto &h : m.hostids)
        out << "hostid " << h.first << " " << h.second << "\n";
    for (auto &h : m.vcpus)
        out << "vcpus " << h.first << " " << h.second << "\n";
    for (auto &h : m.mems)
        out << "mem " << h.first << " " << h.second << "\n";
    for (auto &s : m.servers)
        out << "vds " << s.first << " " << s.second << "\n";
    for (auto &v : m.vols)
        out << "vdsdev " << v.server << " " << v.vol << " " << v.dev << "\n";
    for (auto &v : m.vdisks)
        out << "vdisk " << v.domain << " " << v.name << " " << v.vol << " " << v.server << " "
            << v.id << "\n";
    // An empty address is written as "-", since the loader needs four fields and would refuse the
    // line.
    for (auto &v : m.vnets)
        out << "vnet " << v.domain << " " << v.name << " " << v.sw << " "
            << (v.mac.empty() ? "-" : v.mac) << "\n";
    for (auto &v : m.vars)
        out << "var " << v.domain << " " << v.key << " " << v.value << "\n";
    for (auto &f : m.fail)
        out << "fail " << f.first << " " << f.second << "\n";
    if (m.link_delay > 0)
        out << "link-delay " << m.link_delay << "\n";
    // Closing flushes the buffer, so a late write error shows in the check below, before the old
    // state file is replaced.
    out.close();
    if (!out)
        return -1;
    return rename(tmp.c_str(), path);
}

// Scans in list order, so the first of several records with the same name decides.
std::string model_domain_state(const sim_model_t &m, const std::string &name)
{
    for (auto &d : m.domains)
        if (d.first == name)
            return d.second;
    return "";
}
