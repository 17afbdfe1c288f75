// Stand-in for the manager's command-line program "/opt/KVRNtgr/bin/tgr"
// in the preparation tool's sandbox. Every run is recorded in the journal;
// the commands act on the state model and the queries print the
// parseable ("-p") listings from it.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "journal.h"
#include "tgr_model.h"

extern char **environ;

// Relative to /dev/dsk and /dev/rdsk, where the links live; make_links appends the disk number, a
// colon and the slice letter.
static const char link_base[] = "../../devices/virtual-devices@100/channel-devices@200/disk@";

// Returns the exit status, so a caller can report and leave in one statement. Being non-zero, it
// also keeps main from saving the model.
static int fail_with(const std::string &text)
{
    std::cerr << text << "\n";
    return 1;
}

// Each entry of servers pairs a service name with the domain that owns it; only the name is
// compared here.
static bool has_server(const sim_model_t &m, const std::string &server)
{
    for (auto &s : m.servers)
        if (s.first == server)
            return true;
    return false;
}

// Splits "vol@server"; false without a '@'.
static bool split_volume(const std::string &v, std::string *vol, std::string *server)
{
    // Splits at the first '@' and needs text on both sides: "vol1@vds0" gives "vol1" and "vds0",
    // while "vol1@" is refused with the outputs untouched.
    size_t at = v.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == v.size())
        return false;
    *vol = v.substr(0, at);
    *server = v.substr(at + 1);
    return true;
}

// The device links the operating system makes for a virtual disk of the
// control domain (its slices a..h, block and raw), with the device files
// they point to.
static void make_links(int id, bool add)
{
    // mkdir creates one level at a time, so parents come first. The results are ignored because
    // the directories usually exist from an earlier disk.
    mkdir("/dev/dsk", 0755);
    mkdir("/dev/rdsk", 0755);
    mkdir("/devices", 0755);
    mkdir("/devices/virtual-devices@100", 0755);
    mkdir("/devices/virtual-devices@100/channel-devices@200", 0755);
    for (int j = 0; j < 8; j++) {
        std::string name = "c0d" + std::to_string(id) + "s" + std::to_string(j);
        std::string dsk = "/dev/dsk/" + name, rdsk = "/dev/rdsk/" + name;
        // For id 3 and j 2 the link c0d3s2 points to a target ending in "disk@3:c"; the raw link's
        // target has ",raw" after that.
        std::string target = link_base + std::to_string(id) + ":" + char('a' + j);
        // symlink fails if the path exists, so old links go first. When add is false this removal
        // is the whole job, and the device files stay.
        unlink(dsk.c_str());
        unlink(rdsk.c_str());
        if (add) {
            // Swaps the relative "../../devices" for the absolute "/devices", giving the file that
            // the link will resolve to.
            std::string dev = "/devices" + target.substr(std::string("../../devices").size());
            for (const std::string &f : {dev, dev + ",raw"}) {
                int fd = open(f.c_str(), O_WRONLY | O_CREAT, 0600);
                if (fd >= 0)
                    close(fd);
            }
            (void)!symlink(target.c_str(), dsk.c_str());
            (void)!symlink((target + ",raw").c_str(), rdsk.c_str());
        }
    }
}

// The operating system makes the links of a new disk some time after it
// was added: with "link-delay <seconds>" in the model they appear that
// much later, from a child that outlives this run.
static void make_links_later(int id, int delay)
{
    // Without a delay the links exist before the command returns, and no child is started.
    if (delay <= 0) {
        make_links(id, true);
        return;
    }
    // Flushed before the fork so that the child holds no unwritten copy of the output.
    std::cout.flush();
    pid_t pid = fork();
    if (pid != 0)
        return;
    // A session of its own keeps the child clear of signals sent to the caller's terminal group.
    setsid();
    int fd = open("/dev/null", O_RDWR);
    // The child would otherwise hold the caller's pipes open, and a reader waiting for end of file
    // would be stuck until the delay had passed.
    for (int i = 0; i < 3; i++)
        dup2(fd, i);
    sleep((unsigned)delay);
    make_links(id, true);
    // Ends the child here; returning would take it back through run and main, where it would save
    // the model a second time.
    _exit(0);
}

// The caller checks that the domain exists. Lines starting with a keyword open a record, and the
// "|vol=" lines belong to the VDS line above them.
static void list_bindings(const sim_model_t &m, const std::string &dom)
{
    std::cout << "VERSION 1.6\n";
    // A domain whose processors or memory were never set is listed with "0"; count guards at,
    // which throws on a missing key.
    std::cout << "DOMAIN|name=" << dom << "|state=" << model_domain_state(m, dom)
              << "|flags=normal|cons=|ncpu=" << (m.vcpus.count(dom) ? m.vcpus.at(dom) : "0")
              << "|mem=" << (m.mems.count(dom) ? m.mems.at(dom) : "0") << "|util=|uptime=\n";
    if (m.hostids.count(dom))
        std::cout << "HOSTID|hostid=" << m.hostids.at(dom) << "\n";
    for (auto &s : m.servers) {
        if (s.second != dom)
            continue;
        std::cout << "VDS|name=" << s.first << "\n";
        for (auto &v : m.vols)
            if (v.server == s.first)
                std::cout << "|vol=" << v.vol << "|opts=|dev=" << v.dev << "|mpgroup=\n";
    }
    // Network device numbers are positions among this domain's own entries, so removing one shifts
    // those after it. Disk numbers below are stored with the disk and do not shift.
    int n = 0;
    for (auto &v : m.vnets)
        if (v.domain == dom)
            std::cout << "VNET|name=" << v.name << "|dev=network@" << n++ << "|service=" << v.sw
                      << "|mac-addr=" << v.mac << "\n";
    for (auto &d : m.vdisks)
        if (d.domain == dom)
            std::cout << "VDISK|name=" << d.name << "|vol=" << d.vol << "@" << d.server
                      << "|timeout=|dev=disk@" << d.id << "|server=" << d.server
                      << "|mpgroup=|id=" << d.id << "\n";
}

// Handles one command against the model in memory and returns the exit status. Most branches test
// the argument count along with the name, so a known command with the wrong number of arguments
// ends at the last line as unknown. The vector is a copy because branches strip what they have
// parsed.
static int run(sim_model_t &m, std::vector<std::string> a)
{
    if (a.empty())
        return fail_with("Usage: tgr <command>");
    std::string cmd = a[0];
    a.erase(a.begin());
    // A command listed in the model's fail map stops here with the status given there, before it
    // can change anything.
    if (m.fail.count(cmd))
        return std::cerr << "tgr " << cmd << ": failed\n", m.fail[cmd];
    // An empty state string means that the domain does not exist.
    auto need_domain = [&](const std::string &d) { return !model_domain_state(m, d).empty(); };

    if (cmd == "list-domain") {
        std::cout << "NAME             STATE      FLAGS   CONS    VCPU  MEMORY\n";
        for (auto &d : m.domains)
            if (a.empty() || d.first == a[0])
                std::cout << d.first << "  " << d.second << "\n";
        // Checked after the loop, so for an unknown name the heading is already on standard output
        // when the error is reported.
        if (!a.empty() && !need_domain(a[0]))
            return fail_with("Domain " + a[0] + " not found");
        return 0;
    }
    if (cmd == "list-devices" && a.size() == 2 && a[0] == "-p") {
        if (a[1] == "vcpu") {
            std::cout << "VCPU\n";
            for (auto &v : m.free_vcpus)
                std::cout << "|pid=" << v << "|free=100\n";
            return 0;
        }
        if (a[1] == "memory") {
            std::cout << "MEMORY\n";
            for (auto &v : m.free_mem)
                std::cout << "|pa=" << v.first << "|size=" << v.second << "\n";
            return 0;
        }
        return fail_with("Unknown device class " + a[1]);
    }
    if (cmd == "list-bindings" && a.size() == 2 && a[0] == "-p") {
        if (!need_domain(a[1]))
            return fail_with("Domain " + a[1] + " not found");
        list_bindings(m, a[1]);
        return 0;
    }
    if (cmd == "add-domain" && (a.size() == 1 || a.size() == 2)) {
        // The domain comes last in both forms, with or without a leading "hostid=" argument.
        std::string dom = a.back();
        if (need_domain(dom))
            return fail_with("Domain " + dom + " already exists");
        if (a.size() == 2) {
            if (a[0].compare(0, 7, "hostid=") != 0)
                return fail_with("Invalid argument " + a[0]);
            m.hostids[dom] = a[0].substr(7);
        }
        m.domains.push_back({dom, "inactive"});
        return 0;
    }
    if ((cmd == "rm-domain" || cmd == "stop-domain" || cmd == "unbind-domain") && a.size() == 1) {
        // st keeps the state from before the command, and the checks below use it. A domain steps
        // down one state at a time: active, bound, inactive, and only then can it be removed.
        std::string dom = a[0], st = model_domain_state(m, dom);
        if (st.empty())
            return fail_with("Domain " + dom + " not found");
        for (auto &d : m.domains) {
            if (d.first != dom)
                continue;
            if (cmd == "stop-domain") {
                if (st != "active")
                    return fail_with("Domain " + dom + " is not active");
                d.second = "bound";
            } else if (cmd == "unbind-domain") {
                if (st != "bound")
                    return fail_with("Domain " + dom + " is not bound");
                d.second = "inactive";
            }
        }
        if (cmd == "rm-domain") {
            if (st != "inactive")
                return fail_with("Domain " + dom + " is " + st);
            m.domains.erase(std::remove_if(m.domains.begin(), m.domains.end(),
                                           [&](auto &d) { return d.first == dom; }),
                            m.domains.end());
            // The domain's disks must go with it, or rm-vdsdev would go on refusing their volumes
            // as in use.
            m.vdisks.erase(std::remove_if(m.vdisks.begin(), m.vdisks.end(),
                                          [&](auto &d) { return d.domain == dom; }),
                           m.vdisks.end());
            m.vnets.erase(std::remove_if(m.vnets.begin(), m.vnets.end(),
                                         [&](auto &d) { return d.domain == dom; }),
                          m.vnets.end());
        }
        return 0;
    }
    if ((cmd == "set-vcpu" || cmd == "set-mem") && a.size() == 2) {
        // The conditional below selects one of the two maps by reference, and the amount is stored
        // as the text given, with no check that it is a number.
        if (!need_domain(a[1]))
            return fail_with("Domain " + a[1] + " not found");
        (cmd == "set-vcpu" ? m.vcpus : m.mems)[a[1]] = a[0];
        return 0;
    }
    if (cmd == "add-vnet" && (a.size() == 3 || a.size() == 4)) {
        std::string mac;
        if (a.size() == 4) {
            if (a[0].compare(0, 9, "mac-addr=") != 0)
                return fail_with("Invalid argument " + a[0]);
            mac = a[0].substr(9);
            // Dropping the optional address gives both forms the same layout: name, switch,
            // domain.
            a.erase(a.begin());
        }
        if (!need_domain(a[2]))
            return fail_with("Domain " + a[2] + " not found");
        for (auto &v : m.vnets)
            if (v.domain == a[2] && v.name == a[0])
                return fail_with("Vnet " + a[0] + " already exists");
        m.vnets.push_back({a[2], a[0], a[1], mac});
        return 0;
    }
    if (cmd == "rm-vnet" && a.size() == 2) {
        // The size before the erase shows afterwards whether anything matched; an unchanged size
        // is reported as not found.
        auto n = m.vnets.size();
        m.vnets.erase(std::remove_if(m.vnets.begin(), m.vnets.end(),
                                     [&](auto &v) { return v.domain == a[1] && v.name == a[0]; }),
                      m.vnets.end());
        return n == m.vnets.size() ? fail_with("Vnet " + a[0] + " not found") : 0;
    }
    if (cmd == "add-vdsdev" && a.size() == 2) {
        std::string vol, server;
        if (!split_volume(a[1], &vol, &server))
            return fail_with("Invalid volume " + a[1]);
        if (!has_server(m, server))
            return fail_with("Service " + server + " not found");
        // Within one server neither a volume name nor a device may repeat, but a different server
        // may export the same device.
        for (auto &v : m.vols)
            if (v.server == server && (v.vol == vol || v.dev == a[0]))
                return fail_with("Volume or device already exported");
        m.vols.push_back({server, vol, a[0]});
        return 0;
    }
    if (cmd == "rm-vdsdev" && a.size() == 1) {
        std::string vol, server;
        if (!split_volume(a[0], &vol, &server))
            return fail_with("Invalid volume " + a[0]);
        // A volume that some domain's disk still refers to cannot be removed; the disk has to go
        // first.
        for (auto &d : m.vdisks)
            if (d.vol == vol && d.server == server)
                return fail_with("Volume " + a[0] + " is in use");
        auto n = m.vols.size();
        m.vols.erase(std::remove_if(m.vols.begin(), m.vols.end(),
                                    [&](auto &v) { return v.server == server && v.vol == vol; }),
                     m.vols.end());
        return n == m.vols.size() ? fail_with("Volume " + a[0] + " not found") : 0;
    }
    if (cmd == "add-vdisk" && a.size() == 3) {
        std::string vol, server, dom = a[2];
        if (!split_volume(a[1], &vol, &server))
            return fail_with("Invalid volume " + a[1]);
        if (!need_domain(dom))
            return fail_with("Domain " + dom + " not found");
        bool found = false;
        for (auto &v : m.vols)
            found = found || (v.server == server && v.vol == vol);
        if (!found)
            return fail_with("Volume " + a[1] + " not found");
        // Numbers are chosen per domain, so two domains can both have a disk 0.
        std::vector<int> used;
        for (auto &d : m.vdisks) {
            if (d.domain == dom && d.name == a[0])
                return fail_with("Vdisk " + a[0] + " already exists");
            if (d.domain == dom)
                used.push_back(d.id);
        }
        // Takes the lowest free number, reusing gaps: with 0, 1 and 3 in use the new disk gets 2.
        int id = 0;
        while (std::find(used.begin(), used.end(), id) != used.end())
            id++;
        m.vdisks.push_back({dom, a[0], vol, server, id});
        // Only disks of the control domain show up as device links in the sandbox's own /dev.
        if (dom == "primary")
            make_links_later(id, m.link_delay);
        return 0;
    }
    if (cmd == "rm-vdisk" && a.size() == 2) {
        for (size_t i = 0; i < m.vdisks.size(); i++) {
            if (m.vdisks[i].domain == a[1] && m.vdisks[i].name == a[0]) {
                // The links are named after the disk's number, so they are removed while the entry
                // that holds it still exists.
                if (a[1] == "primary")
                    make_links(m.vdisks[i].id, false);
                m.vdisks.erase(m.vdisks.begin() + (long)i);
                return 0;
            }
        }
        return fail_with("Vdisk " + a[0] + " not found");
    }
    if (cmd == "set-variable" && a.size() == 2) {
        // The first '=' divides name from value, so "a=b=c" sets "a" to "b=c". An empty value is
        // accepted, an empty name is not.
        size_t eq = a[0].find('=');
        if (eq == std::string::npos || eq == 0)
            return fail_with("Invalid variable " + a[0]);
        if (!need_domain(a[1]))
            return fail_with("Domain " + a[1] + " not found");
        std::string key = a[0].substr(0, eq);
        // Erasing before the append keeps one value per name and domain, and moves a changed
        // variable to the end of the list.
        m.vars.erase(std::remove_if(m.vars.begin(), m.vars.end(),
                                    [&](auto &v) { return v.domain == a[1] && v.key == key; }),
                     m.vars.end());
        m.vars.push_back({a[1], key, a[0].substr(eq + 1)});
        return 0;
    }
    return fail_with("Unknown command or arguments: " + cmd);
}

int main(int argc, char **argv)
{
    // Recorded before the state file is opened, so that the descriptor list shows just what the
    // caller passed on. If recording fails, the command is not carried out.
    if (journal_append(journal_describe("tgr", argc, argv, environ)) < 0)
        return 99;
    sim_model_t m;
    if (model_load(SIM_TGR_STATE, &m) < 0)
        return fail_with("tgr stand-in: bad state file");
    std::vector<std::string> args(argv + 1, argv + argc);
    int rc = run(m, args);
    std::cout.flush();
    // The model is written back only after success, so changes made by a command that then fails
    // are dropped. Queries save as well, with the model unchanged.
    if (rc == 0 && model_save(SIM_TGR_STATE, m) < 0)
        return fail_with("tgr stand-in: cannot save state");
    return rc;
}
