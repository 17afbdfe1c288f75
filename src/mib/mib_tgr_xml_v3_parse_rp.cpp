/*
 * Readers of the resource-pool totals: capacity from the pool listing,
 * reserved amounts summed over the bindings of every domain.
 */
#include "mib_tgr_xml_v3_parse.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <stdlib.h>

#include "mib_tgr_reader_util.h"
#include "xml_common.h"
#include "mib_trace.h"

// libxml2 strings are unsigned char, so a plain literal needs this cast before it can go to
// xmlStrcmp or xmlGetProp.
#define X(s) reinterpret_cast<const xmlChar *>(s)

/* The Envelope of a successful pool listing, or NULL after the trace. */
static xmlNodePtr pool_envelope(const char *fn, xmlDocPtr reply)
{
    // fn is the name of the public reader, so the trace shows which total failed rather than
    // naming this helper.
    xmlNodePtr envelope = xml_v3_get_envelope_from_root(xmlDocGetRootElement(reply));
    if (envelope == NULL)
        DEBUGMSGTL(("tarnMIB", "%s: Error: Malformed XML\n", fn));
    return envelope;
}

/* The first data of a successful bindings reply, or NULL after the trace. */
static xmlNodePtr first_domain(const char *fn, xmlDocPtr reply)
{
    xmlNodePtr data = xml_v3_get_data_from_root(xmlDocGetRootElement(reply));
    if (data == NULL)
        DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing <data>\n", fn));
    return data;
}

/* The next data of the domain run after data, or NULL at its end. */
static xmlNodePtr next_domain(xmlNodePtr data)
{
    xmlNodePtr next = xml_get_next_ele_node(data);
    // libxml2 keeps a node's name without its namespace prefix, so a prefixed data element matches
    // too. The first sibling with another name ends the run, even if more data elements follow it.
    return next != NULL && xmlStrcmp(next->name, X("data")) == 0 ? next : NULL;
}

// The Item of a Section that must have one, or NULL after the trace. Callers treat NULL as a
// failure of the whole read, not as an empty Section.
static xmlNodePtr required_item(const char *fn, xmlNodePtr section)
{
    xmlNodePtr item = xml_find_subnode(section, "Item");
    if (item == NULL)
        DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing <Item>\n", fn));
    return item;
}

/* The Item of the kind's Section in one domain's data: 1 with *item set,
 * 0 when the domain has no such Section, -1 after the trace. */
static int domain_section_item(const char *fn, xmlNodePtr data, const char *kind,
                               xmlNodePtr *item)
{
    xmlNodePtr content = reply_data_content(fn, data);
    if (content == NULL)
        return -1;
    // A domain without this kind is normal and adds nothing, whereas a Section without its Item
    // fails the read; 0 and -1 keep the two cases apart.
    xmlNodePtr section = xml_find_section(content, kind);
    if (section == NULL)
        return 0;
    *item = required_item(fn, section);
    return *item != NULL ? 1 : -1;
}

/*
 * The walk of the reserved totals over a bindings reply: on_item(item) for
 * the kind's Item of each domain of the run that has the Section, in
 * order. 0, or -1 after the trace of a missing part or as soon as on_item
 * returns -1.
 */
template <typename F>
static int for_each_domain_item(const char *fn, xmlDocPtr reply, const char *kind, F &&on_item)
{
    // Without a single data element the walk fails instead of reporting a total of zero.
    xmlNodePtr data = first_domain(fn, reply);
    if (data == NULL)
        return -1;
    for (; data != NULL; data = next_domain(data)) {
        xmlNodePtr item = NULL;
        int found = domain_section_item(fn, data, kind, &item);
        if (found < 0)
            return -1;
        if (found != 0 && on_item(item) != 0)
            return -1;
    }
    return 0;
}

/* One strand (a pool Item or a bound CPU): adds its share of the clock to
 * *total; the strand must name its pid. */
static int add_strand(const char *fn, xmlNodePtr strand, int clock, uint64_t *total)
{
    // Stays 0 for a strand without strand_percent, which adds nothing to the total but is not an
    // error.
    int64_t qty = 0;
    xmlNodePtr percent = xml_find_v3_property(strand, "strand_percent");
    if (percent != NULL) {
        /* The product wraps instead of overflowing on a wild percentage. */
        uint64_t product = static_cast<uint64_t>(xml_get_long_content(percent)) *
                           static_cast<uint64_t>(int64_t{clock});
        // The fraction is dropped for each strand, not once for the sum: at clock 3333 a strand of
        // 50 percent gives 166650 / 100 = 1666.
        qty = static_cast<int64_t>(product) / 100;
        *total += static_cast<uint64_t>(qty);
    }
    // The pid is used only in the trace, yet its absence fails the read. *total may already
    // include this strand by then; the public readers return -1 without storing their total.
    xmlNodePtr pid = xml_find_v3_property(strand, "pid");
    if (pid == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing pid\n", fn));
        return -1;
    }
    xmlChar *text = xmlNodeGetContent(pid);
    if (text == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing content\n", fn));
        return -1;
    }
    DEBUGMSGTL(("tarnMIB", "%s: p_clock=%d MHz : pid=%s strand_rp_qty=%lld total_rp_qty=%llu\n",
                fn, clock, text, static_cast<long long>(qty),
                static_cast<unsigned long long>(*total)));
    xmlFree(text);
    return 0;
}

// Sums the strands directly below parent, which is the pool's cpu Section for the capacity and a
// domain's Binding for the reserved amount. Text nodes such as indentation are skipped, and the
// first strand that fails ends the sum.
static int add_strands(const char *fn, xmlNodePtr parent, int clock, uint64_t *total)
{
    for (xmlNodePtr c = parent->children; c != NULL; c = c->next)
        if (c->type == XML_ELEMENT_NODE && add_strand(fn, c, clock, total) != 0)
            return -1;
    return 0;
}

// Sums the clock shares of the pool's strands. The outputs are written only on success, so -1
// leaves the caller's values as they were. Two strands of 100 percent at clock 3600 give *qty 7200
// with *unit 1.
int parse_xml_v3_get_cpu_rp_capacity(xmlDocPtr reply, uint64_t *qty, int *unit)
{
    MIB_TRACE_ENTRY();
    int clock = get_processor_clock_speed();
    xmlNodePtr envelope = pool_envelope(__func__, reply);
    if (envelope == NULL)
        return -1;
    uint64_t total = 0;
    // A pool without a cpu Section has capacity 0; that is not a failure.
    xmlNodePtr section = xml_find_section(envelope, "cpu");
    if (section == NULL)
        DEBUGMSGTL(("tarnMIB", "%s: No <cpu> section found\n", __func__));
    else if (add_strands(__func__, section, clock, &total) != 0)
        return -1;
    *qty = total;
    *unit = 1;
    return 0;
}

// Uses the same share per strand as the capacity reader, but over the Binding of each domain's cpu
// Item, so the two totals are in the same measure.
int parse_xml_v3_get_cpu_rp_reserved(xmlDocPtr reply, uint64_t *qty, int *unit)
{
    MIB_TRACE_ENTRY();
    int clock = get_processor_clock_speed();
    uint64_t total = 0;
    // Inside the lambda __func__ would name the lambda's own call operator, so the reader's name
    // is saved here for the traces.
    const char *fn = __func__;
    int walked = for_each_domain_item(fn, reply, "cpu", [&](xmlNodePtr item) {
        xmlNodePtr binding = xml_find_subnode(item, "Binding");
        // A cpu Item without a Binding reserves nothing and the walk goes on; the memory reader
        // treats the same absence as an error.
        return binding != NULL && add_strands(fn, binding, clock, &total) != 0 ? -1 : 0;
    });
    if (walked != 0)
        return -1;
    DEBUGMSGTL(("tarnMIB", "%s: total_rp_qty=%llu unit=%d\n", __func__,
                static_cast<unsigned long long>(total), 1));
    *qty = total;
    *unit = 1;
    return 0;
}

// Turns a number and its suffix into bytes and moves *unit down when the suffix is finer, never
// back up, so after several calls it holds the finest unit seen. Only the first character at endp
// counts; NULL, an empty suffix or an unlisted character means bytes. With *unit at MEM_UNIT_GB,
// size 512 and suffix M give 536870912 bytes and MEM_UNIT_MB.
void convert_mem_size_unit(const char *endp, uint64_t size, int *unit, uint64_t *bytes)
{
    MIB_TRACE_ENTRY();
    DEBUGMSGTL(("tarnMIB", "%s: endp=%s size=%llu mem_unit=%d\n", __func__,
                endp != NULL ? endp : "", static_cast<unsigned long long>(size), *unit));
    switch (endp != NULL ? *endp : '\0') {
    case 'G':
    case 'g':
        *bytes = size << 30;
        break;
    case 'M':
    case 'm':
        *bytes = size << 20;
        // A unit of KB or bytes left by an earlier size must stay, or mem_in_unit would cut off
        // that size's remainder.
        if (*unit == MEM_UNIT_GB)
            *unit = MEM_UNIT_MB;
        break;
    case 'K':
    case 'k':
        *bytes = size << 10;
        if (*unit == MEM_UNIT_GB || *unit == MEM_UNIT_MB)
            *unit = MEM_UNIT_KB;
        break;
    default:
        *bytes = size;
        *unit = MEM_UNIT_BYTES;
        break;
    }
    DEBUGMSGTL(("tarnMIB", "%s: updated_size=%llu updated_mem_unit=%d\n", __func__,
                static_cast<unsigned long long>(*bytes), *unit));
}

/* One size text: adds its bytes to *total and moves *unit; -1 for a size
 * that is not above 0. */
static int add_mem_size(const char *fn, const xmlChar *text, uint64_t *total, int *unit)
{
    char *endp = NULL;
    // Base 0 lets the text choose its notation: 0x is hexadecimal, a leading 0 octal. endp points
    // into text at the suffix, so it is valid only until text is freed. For 0x10M the size is 16
    // and the bytes 16777216.
    uint64_t size = strtoull(reinterpret_cast<const char *>(text), &endp, 0);
    // The signed view also catches overflow: a number too large for 64 bits comes back as the
    // maximum, which reads as -1. A text without digits gives 0 and is refused as well.
    if (static_cast<int64_t>(size) <= 0) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: Invalid mem size\n", fn));
        return -1;
    }
    uint64_t bytes = 0;
    convert_mem_size_unit(endp, size, unit, &bytes);
    *total += bytes;
    return 0;
}

/* The total in bytes expressed in the running unit. */
static uint64_t mem_in_unit(uint64_t total, int unit)
{
    // The shift drops nothing, because the running unit is the finest of the sizes added. 8G plus
    // 512M is 9126805504 bytes with the unit at MEM_UNIT_MB, and shifting by 20 gives 8704.
    switch (unit) {
    case MEM_UNIT_KB:
        return total >> 10;
    case MEM_UNIT_MB:
        return total >> 20;
    case MEM_UNIT_GB:
        return total >> 30;
    default:
        return total;
    }
}

// Sums the block sizes of the pool's memory Section in bytes, tracks the finest unit on the way
// and converts once at the end. As in the cpu readers, the outputs change only on success.
int parse_xml_v3_get_mem_rp_capacity(xmlDocPtr reply, uint64_t *qty, int *unit)
{
    MIB_TRACE_ENTRY();
    // Starts at the coarsest unit so that a finer suffix can lower it; a pool without blocks gives
    // 0 in MEM_UNIT_GB.
    int running = MEM_UNIT_GB;
    uint64_t total = 0;
    xmlNodePtr envelope = pool_envelope(__func__, reply);
    if (envelope == NULL)
        return -1;
    xmlNodePtr section = xml_find_section(envelope, "memory");
    if (section == NULL)
        DEBUGMSGTL(("tarnMIB", "%s: No <mem> section found\n", __func__));
    for (xmlNodePtr c = section != NULL ? section->children : NULL; c != NULL; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        xmlNodePtr size = xml_find_v3_property(c, "size");
        if (size == NULL) {
            DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing <size>\n", __func__));
            return -1;
        }
        xmlChar *size_text = xmlNodeGetContent(size);
        if (size_text == NULL) {
            DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing content\n", __func__));
            return -1;
        }
        int rc = add_mem_size(__func__, size_text, &total, &running);
        if (rc != 0) {
            xmlFree(size_text);
            return -1;
        }
        // The address serves only the trace, but each block must have one. size_text is still
        // needed by that trace, so each exit from here on has to free it.
        xmlNodePtr phys = xml_find_v3_property(c, "phys_addr");
        if (phys == NULL) {
            DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing <phys_addr>\n", __func__));
            xmlFree(size_text);
            return -1;
        }
        xmlChar *phys_text = xmlNodeGetContent(phys);
        if (phys_text == NULL) {
            DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing content\n", __func__));
            xmlFree(size_text);
            return -1;
        }
        DEBUGMSGTL(("tarnMIB", "%s: phys_addr=%s size=%s total_size=%llu unit=%d\n", __func__,
                    phys_text, size_text, static_cast<unsigned long long>(total), running));
        xmlFree(phys_text);
        xmlFree(size_text);
    }
    uint64_t result = mem_in_unit(total, running);
    DEBUGMSGTL(("tarnMIB", "%s: total_size=%llu unit=%d\n", __func__,
                static_cast<unsigned long long>(result), running));
    *qty = result;
    *unit = running;
    return 0;
}

// Sums the size entries in the Binding of each domain's memory Item. total and running are shared
// by the whole walk, so a single size in M is enough to move the result for all domains from GB to
// MB.
int parse_xml_v3_get_mem_rp_reserved(xmlDocPtr reply, uint64_t *qty, int *unit)
{
    MIB_TRACE_ENTRY();
    int running = MEM_UNIT_GB;
    uint64_t total = 0;
    const char *fn = __func__;
    int walked = for_each_domain_item(fn, reply, "memory", [&](xmlNodePtr item) {
        xmlNodePtr binding = xml_find_subnode(item, "Binding");
        if (binding == NULL) {
            DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing <bind:Binding>\n", fn));
            return -1;
        }
        for (xmlNodePtr c = binding->children; c != NULL; c = c->next) {
            if (c->type != XML_ELEMENT_NODE)
                continue;
            xmlChar *key = xmlGetProp(c, X("key"));
            DEBUGMSGTL(("tarnMIB", "%s: memory key=%s\n", fn,
                        key != NULL ? reinterpret_cast<const char *>(key) : "NULL"));
            // The result is kept in a flag so that the copy made by xmlGetProp can be freed before
            // the branch. An element without a key is skipped like one with another key.
            bool is_size = key != NULL && xmlStrcmp(key, X("size")) == 0;
            xmlFree(key);
            if (!is_size)
                continue;
            xmlChar *text = xmlNodeGetContent(c);
            if (text == NULL) {
                DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing  content\n", fn));
                return -1;
            }
            DEBUGMSGTL(("tarnMIB", "%s: size node found=%s\n", fn, text));
            int rc = add_mem_size(fn, text, &total, &running);
            if (rc == 0)
                DEBUGMSGTL(("tarnMIB", "%s: size=%s total_size=%llu unit=%d\n", fn, text,
                            static_cast<unsigned long long>(total), running));
            // Freed after the last trace that prints it and before rc is tested, so success and
            // failure share one release.
            xmlFree(text);
            if (rc != 0)
                return -1;
        }
        return 0;
    });
    if (walked != 0)
        return -1;
    uint64_t result = mem_in_unit(total, running);
    DEBUGMSGTL(("tarnMIB", "%s: total_size=%llu unit=%d\n", __func__,
                static_cast<unsigned long long>(result), running));
    *qty = result;
    *unit = running;
    return 0;
}

/* The number of pool units of one kind: the children of the pool's
 * Section of that kind (none when it has no such Section). what names one
 * child and totals the running count in the trace, available the result. */
static int count_pool_units(const char *fn, xmlDocPtr reply, const char *kind,
                            const char *what, const char *totals,
                            const char *available, uint64_t *qty)
{
    xmlNodePtr envelope = pool_envelope(fn, reply);
    if (envelope == NULL)
        return -1;
    int n = 0;
    xmlNodePtr section = xml_find_section(envelope, kind);
    if (section == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: No <%s> section found\n", fn, kind));
    } else {
        for (xmlNodePtr c = section->children; c != NULL; c = c->next) {
            if (c->type != XML_ELEMENT_NODE)
                continue;
            // Each element child counts as one unit, whatever its name or content.
            n++;
            DEBUGMSGTL(("tarnMIB", "%s: %s item found. total_%s=%d\n", fn, what, totals, n));
        }
    }
    DEBUGMSGTL(("tarnMIB", "%s: total available %s=%d\n", fn, available, n));
    *qty = static_cast<uint64_t>(n);
    return 0;
}

int parse_xml_v3_get_crypto_rp_capacity(xmlDocPtr reply, uint64_t *qty)
{
    MIB_TRACE_ENTRY();
    return count_pool_units(__func__, reply, "mau", "mau", "maus", "maus", qty);
}

// Adds up the numbers in AllocationUnits, whereas the capacity is a count of elements. Domains
// with 2 and 6 units give 8.
int parse_xml_v3_get_crypto_rp_reserved(xmlDocPtr reply, uint64_t *qty)
{
    MIB_TRACE_ENTRY();
    uint64_t total = 0;
    const char *fn = __func__;
    int walked = for_each_domain_item(fn, reply, "mau", [&](xmlNodePtr item) {
        int64_t allocated = 0;
        // The Binding only decides whether the units count; the number stands beside it in the
        // Item. An Item without a Binding adds 0.
        if (xml_find_subnode(item, "Binding") != NULL) {
            xmlNodePtr units = xml_find_subnode(item, "AllocationUnits");
            if (units == NULL) {
                DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing <AllocationUnits>\n", fn));
                return -1;
            }
            xmlChar *text = xmlNodeGetContent(units);
            if (text == NULL) {
                DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing content\n", fn));
                return -1;
            }
            allocated = strtoll(reinterpret_cast<const char *>(text), NULL, 0);
            xmlFree(text);
        }
        total += static_cast<uint64_t>(allocated);
        DEBUGMSGTL(("tarnMIB", "%s: number of allocated mau=%lld total_maus=%llu\n", fn,
                    static_cast<long long>(allocated), static_cast<unsigned long long>(total)));
        return 0;
    });
    if (walked != 0)
        return -1;
    DEBUGMSGTL(("tarnMIB", "%s: total reserved maus=%llu\n", __func__,
                static_cast<unsigned long long>(total)));
    *qty = total;
    return 0;
}

int parse_xml_v3_get_iobus_rp_capacity(xmlDocPtr reply, uint64_t *qty)
{
    MIB_TRACE_ENTRY();
    return count_pool_units(__func__, reply, "physio_device", "physio", "physio", "iobus",
                            qty);
}

// Does not use for_each_domain_item, because a device is recognised by the OtherResourceType
// inside the Item and not by the kind of its Section, so every Section has to be visited.
int parse_xml_v3_get_iobus_rp_reserved(xmlDocPtr reply, uint64_t *qty)
{
    MIB_TRACE_ENTRY();
    uint64_t total = 0;
    xmlNodePtr data = first_domain(__func__, reply);
    if (data == NULL)
        return -1;
    for (; data != NULL; data = next_domain(data)) {
        xmlNodePtr content = reply_data_content(__func__, data);
        if (content == NULL)
            return -1;
        for (xmlNodePtr c = content->children; c != NULL; c = c->next) {
            if (c->type != XML_ELEMENT_NODE)
                continue;
            // This applies to each element of the content, whatever its kind: one without an Item
            // fails the whole read.
            xmlNodePtr item = required_item(__func__, c);
            if (item == NULL)
                return -1;
            xmlNodePtr type = xml_find_subnode(item, "OtherResourceType");
            // A missing type is no error; the Section is just not counted, and xmlFree below
            // accepts the NULL.
            xmlChar *text = type != NULL ? xmlNodeGetContent(type) : NULL;
            if (text != NULL && xmlStrcmp(text, X("physio_device")) == 0) {
                total++;
                DEBUGMSGTL(("tarnMIB", "%s: physio found. total_physio=%llu\n", __func__,
                            static_cast<unsigned long long>(total)));
            }
            xmlFree(text);
        }
    }
    DEBUGMSGTL(("tarnMIB", "%s: total reserved physio=%llu\n", __func__,
                static_cast<unsigned long long>(total)));
    *qty = total;
    return 0;
}
