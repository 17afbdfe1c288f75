/*
 * tgrd_gen_model: writes a model file for the manager-daemon simulator
 * (format in sim/tgrd/model.h) describing a large system, for benchmarks.
 *
 *   tgrd_gen_model DOMAINS RESOURCES [OUTPUT]
 *
 * DOMAINS domains ("primary", then "ldg1", "ldg2", ...), all active, each
 * with RESOURCES of every kind: virtual CPUs (RESOURCES / 8 + 1 cores),
 * memory blocks of 1G, crypto units, I/O buses, disk servers, volumes (one
 * per disk server, bound by the domain's own virtual disk of the same
 * number), virtual disks, switches, network devices (device i on switch
 * i), variables, concentrators, consoles and policies. The pool holds
 * every strand, block, crypto unit and bus that the domains use; there are
 * RESOURCES SP configurations. Written to OUTPUT, or standard output.
 * Exit status 0, or 1 after a usage or write error.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Bounds both arguments, so domains * res can reach 10^10, which takes a 64-bit long.
const long max_count = 100000;

// Accepts a string only when all of it is a decimal number from 1 to max_count; otherwise it
// returns false and leaves out untouched.
bool parse_count(const char *s, long &out)
{
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old value has to be wiped for the
    // test below to mean anything.
    errno = 0;
    long v = strtol(s, &end, 10);
    // end == s catches a string with no digits, such as "", and *end catches trailing text: "12x"
    // stops at the x and is refused.
    if (errno || end == s || *end || v < 1 || v > max_count)
        return false;
    out = v;
    return true;
}

std::string domain_name(long d)
{
    return d == 0 ? "primary" : "ldg" + std::to_string(d);
}

// Numbers the pool from 0 to n - 1 across the whole system. write_domain computes the same pids,
// addresses and bus names from its own base, so a formula changed here must change there too.
void write_pool(FILE *f, long domains, long res)
{
    long n = domains * res;
    fprintf(f, "  <pool>\n");
    for (long i = 0; i < n; i++)
        fprintf(f, "    <strand pid=\"%ld\" strand_percent=\"100\"/>\n", i);
    // Block i starts at (i + 2) GiB, so block 0 is at 0x80000000.
    for (long i = 0; i < n; i++)
        fprintf(f, "    <mblock size=\"1G\" phys_addr=\"0x%lx\"/>\n", (i + 2) << 30);
    for (long i = 0; i < n; i++)
        fprintf(f, "    <crypto cpuset=\"%ld\"/>\n", i);
    // The bus name counts in hexadecimal from 0x400 while the pseudonym counts in decimal: bus 16
    // is "pci@410" and "pci_16".
    for (long i = 0; i < n; i++)
        fprintf(f, "    <iobus name=\"pci@%lx\" pseudonym=\"pci_%ld\"/>\n", 0x400 + i, i);
    fprintf(f, "  </pool>\n");
}

// Writes domain d with its own slice of the pool. Names and ids inside the domain restart at 0,
// while anything that refers to the pool adds base.
void write_domain(FILE *f, long d, long res)
{
    std::string name = domain_name(d);
    const char *n = name.c_str();
    // First pool index of this domain: with res 8, domain 2 owns indexes 16 to 23, so no two
    // domains share a strand, block, crypto unit or bus.
    long base = d * res;
    // The last three address bytes are d split into bytes, so domain 258 ends in 00:01:02 and has
    // hostid 0x84000102.
    fprintf(f,
            "  <domain name=\"%s\" state=\"active\" failure-policy=\"3\" master=\"\""
            " uuid=\"00000000-0000-4000-8000-%012ld\" extended-mapin-space=\"1\" threading=\"1\""
            " wcore=\"0\" cpu-arch=\"native\" shutdown-group=\"0\""
            " Address=\"00:14:4f:%02lx:%02lx:%02lx\" hostid=\"0x%lx\">\n",
            n, d, (d >> 16) & 0xff, (d >> 8) & 0xff, d & 0xff, 0x84000000 + d);
    fprintf(f, "    <cpu AllocationUnits=\"%ld\"/>\n", res);
    // vid is local to the domain, pid is the pool strand. cid groups eight strands by pool index,
    // so with res 4 domains 0 and 1 both show core 0.
    for (long i = 0; i < res; i++)
        fprintf(f,
                "    <vcpu vid=\"%ld\" pid=\"%ld\" strand_percent=\"100\" cid=\"%ld\""
                " util_percent=\"1.0\"/>\n",
                i, base + i, (base + i) / 8);
    fprintf(f, "    <memory AllocationUnits=\"%ldG\"/>\n", res);
    // real_addr starts at 1 GiB in each domain; phys_addr must equal that of pool block base + i.
    // With res 4, domain 1's first block has real 0x40000000 and physical 0x180000000.
    for (long i = 0; i < res; i++)
        fprintf(f, "    <mblock real_addr=\"0x%lx\" phys_addr=\"0x%lx\" size=\"1G\"/>\n",
                (i + 1) << 30, (base + i + 2) << 30);
    fprintf(f, "    <mau AllocationUnits=\"%ld\"/>\n", res);
    for (long i = 0; i < res; i++)
        fprintf(f, "    <crypto cpuset=\"%ld\"/>\n", base + i);
    for (long i = 0; i < res; i++)
        fprintf(f, "    <iobus name=\"pci@%lx\" pseudonym=\"pci_%ld\" options=\"\"/>\n",
                0x400 + base + i, base + i);
    for (long i = 0; i < res; i++)
        fprintf(f, "    <vds service_name=\"%s-vds%ld\"/>\n", n, i);
    for (long i = 0; i < res; i++)
        fprintf(f,
                "    <volume vol_name=\"vol%ld\" service_name=\"%s-vds%ld\""
                " block_dev=\"/dev/zvol/dsk/tank/%s_vol%ld\" vol_opts=\"\" mpgroup=\"\"/>\n",
                i, n, i, n, i);
    // The volume and service names must match those of the volume loop above, since that pair is
    // what ties a disk to its volume.
    for (long i = 0; i < res; i++)
        fprintf(f,
                "    <vdisk vdisk_name=\"disk%ld\" vol_name=\"vol%ld\" service_name=\"%s-vds%ld\""
                " timeout=\"0\" id=\"%ld\"/>\n",
                i, i, n, i, i);
    // The shift binds tighter than the mask, so the last two bytes are the high and low byte of
    // base + i: index 300 gives 01:2c. The fb byte keeps switch addresses apart from the f8 ones
    // of the network devices.
    for (long i = 0; i < res; i++)
        fprintf(f,
                "    <vsw service_name=\"%s-vsw%ld\" Address=\"00:14:4f:fb:%02lx:%02lx\""
                " dev_path=\"net%ld\" mode=\"\" default-vlan-id=\"1\" pvid=\"1\" vid=\"\""
                " linkprop=\"\" mtu=\"1500\" id=\"%ld\" inter_vnet_link=\"on\"/>\n",
                n, i, (base + i) >> 8 & 0xff, (base + i) & 0xff, i, i);
    for (long i = 0; i < res; i++)
        fprintf(f,
                "    <vnet vnet_name=\"vnet%ld\" service_name=\"%s-vsw%ld\""
                " Address=\"00:14:4f:f8:%02lx:%02lx\" mode=\"\" pvid=\"1\" vid=\"\" linkprop=\"\""
                " mtu=\"1500\" id=\"%ld\"/>\n",
                i, n, i, (base + i) >> 8 & 0xff, (base + i) & 0xff, i);
    for (long i = 0; i < res; i++)
        fprintf(f, "    <var name=\"var%ld\" value=\"value%ld\"/>\n", i, i);
    // Each concentrator gets its own block of 100 ports: number 1 covers 5100 to 5199.
    for (long i = 0; i < res; i++)
        fprintf(f, "    <vcc service_name=\"%s-vcc%ld\" min_port=\"%ld\" max_port=\"%ld\"/>\n", n, i,
                5000 + i * 100, 5099 + i * 100);
    // d % 100 keeps the port within the range of concentrator i; domain 3 on concentrator 1 uses
    // 5103.
    for (long i = 0; i < res; i++)
        fprintf(f,
                "    <console group=\"%s\" port=\"%ld\" service_name=\"%s-vcc%ld\""
                " enable-log=\"on\"/>\n",
                n, 5000 + i * 100 + d % 100, n, i);
    for (long i = 0; i < res; i++)
        fprintf(f,
                "    <policy policy_name=\"policy%ld\" policy_enable=\"yes\" policy_priority=\"%ld\""
                " policy_vcpu_min=\"1\" policy_vcpu_max=\"U\" policy_util_lower=\"25\""
                " policy_util_upper=\"75\" policy_tod_begin=\"00:00:00\" policy_tod_end=\"23:59:59\""
                " policy_sample_rate=\"10\" policy_elastic_margin=\"5\" policy_attack=\"U\""
                " policy_decay=\"1\"/>\n",
                i, i + 1);
    fprintf(f, "  </domain>\n");
}

} // namespace

int main(int argc, char **argv)
{
    long domains = 0, res = 0;
    // The argument count is tested first, so argv[1] and argv[2] exist by the time they are
    // parsed.
    if (argc < 3 || argc > 4 || !parse_count(argv[1], domains) || !parse_count(argv[2], res)) {
        fprintf(stderr, "usage: %s DOMAINS RESOURCES [OUTPUT]  (each 1..%ld)\n", argv[0], max_count);
        return 1;
    }
    // argv[3] is used only with four arguments; the error branch below can name it because stdout
    // does not come from fopen.
    FILE *f = argc == 4 ? fopen(argv[3], "w") : stdout;
    if (!f) {
        fprintf(stderr, "%s: cannot open \"%s\": %s\n", argv[0], argv[3], strerror(errno));
        return 1;
    }
    fprintf(f, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    fprintf(f, "<!-- Generated by tgrd_gen_model %ld %ld -->\n<tgrd_model>\n", domains, res);
    write_pool(f, domains, res);
    // Only config0 is marked current; the others carry an empty status.
    for (long i = 0; i < res; i++)
        fprintf(f, "  <spconfig spconfig_name=\"config%ld\" spconfig_status=\"%s\"/>\n", i,
                i == 0 ? "current" : "");
    for (long d = 0; d < domains; d++)
        write_domain(f, d, res);
    fprintf(f, "</tgrd_model>\n");
    // The error flag has to be read before fclose, after which the stream may no longer be used.
    bool failed = ferror(f) != 0;
    // Buffered output may reach the disk only here, so a full disk can first show up as a failing
    // fclose or fflush.
    if ((argc == 4 ? fclose(f) : fflush(f)) != 0)
        failed = true;
    if (failed) {
        fprintf(stderr, "%s: write failed: %s\n", argv[0], strerror(errno));
        return 1;
    }
    return 0;
}
