/*
 * Readers of one domain's bound virtual CPUs and memory blocks, and the
 * processor clock they are measured against.
 */
#include "mib_tgr_xml_v3_parse.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mib_tgr_reader_util.h"
#include "procinfo.h"
#include "xml_common.h"
#include "mib_trace.h"

// Casts a char text to libxml2's xmlChar pointer type; nothing is copied, so the text must outlive
// the call it is passed to.
#define X(s) reinterpret_cast<const xmlChar *>(s)

int get_processor_clock_speed(void)
{
    MIB_TRACE_ENTRY();
    processor_info_t pi;
    // Processor ids may have gaps, so an id that does not answer is skipped and the search goes on
    // up to and including PI_MAX_PROCESSOR_ID. pi is read only after a call that returned 0.
    for (processorid_t id = 0; id <= PI_MAX_PROCESSOR_ID; id++) {
        if (processor_info(id, &pi) == 0) {
            DEBUGMSGTL(("tarnMIB", "%s: processor_info with pid=%d clock=%d\n", __func__, id,
                        pi.pi_clock));
            return pi.pi_clock;
        }
    }
    DEBUGMSGTL(("tarnMIB", "%s: no processor answers processor_info\n", __func__));
    return 0;
}

// Counts element children only. In an indented reply the blanks between tags are text nodes too: a
// Binding with two elements can have five children, and this returns 2.
static int element_child_count(xmlNodePtr node)
{
    int n = 0;
    for (xmlNodePtr c = node->children; c != NULL; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            n++;
    return n;
}

/* 1 when node carries the attribute key with the value key. */
static bool has_key(xmlNodePtr node, const char *key)
{
    // xmlGetProp returns a new copy, which has to be freed whether or not it matches; a node
    // without the attribute simply does not match.
    xmlChar *k = xmlGetProp(node, X("key"));
    bool match = k != NULL && xmlStrcmp(k, X(key)) == 0;
    xmlFree(k);
    return match;
}

/* The text of property key of node into dst: 0 (absent: dst untouched),
 * or -1 when present and unreadable. */
static int copy_property(const char *fn, xmlNodePtr node, const char *key, char *dst,
                         size_t size)
{
    xmlNodePtr prop = xml_find_v3_property(node, key);
    // An absent property is not an error: the record was zero-filled, so its field stays the empty
    // text.
    if (prop == NULL)
        return 0;
    xmlChar *text = xmlNodeGetContent(prop);
    if (text == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing content\n", fn));
        return -1;
    }
    tgr_copy_text(dst, size, reinterpret_cast<const char *>(text));
    DEBUGMSGTL(("tarnMIB", "%s: %s=%s\n", fn, key, dst));
    xmlFree(text);
    return 0;
}

/* strand_percent x clock / 100; the product wraps instead of overflowing. */
static int64_t strand_mhz(int64_t percent, int clock)
{
    // Multiplying as unsigned avoids signed overflow, and converting back before the division
    // keeps the sign. For example, 50 percent of a 2848 MHz clock gives 142400 / 100 = 1424; a
    // fraction is dropped.
    uint64_t product = static_cast<uint64_t>(percent) * static_cast<uint64_t>(int64_t{clock});
    return static_cast<int64_t>(product) / 100;
}

// Fills one zero-filled record from a Binding child. Missing properties leave their fields zero or
// empty; only a property whose text cannot be read gives -1, and the caller then drops the whole
// list.
static int fill_vcpu(const char *fn, xmlNodePtr child, int clock, vcpu_info_t *rec)
{
    if (copy_property(fn, child, "vid", rec->vid, sizeof(rec->vid)) != 0 ||
        copy_property(fn, child, "pid", rec->pid, sizeof(rec->pid)) != 0)
        return -1;
    xmlNodePtr strand = xml_find_v3_property(child, "strand_percent");
    if (strand != NULL) {
        rec->phys_bind_usage = strand_mhz(xml_get_long_content(strand), clock);
        DEBUGMSGTL(("tarnMIB", "%s: phys_bind_usage=%lld\n", fn,
                    static_cast<long long>(rec->phys_bind_usage)));
    }
    rec->status = 1;
    if (copy_property(fn, child, "cid", rec->cid, sizeof(rec->cid)) != 0 ||
        copy_property(fn, child, "util_percent", rec->util_percent,
                      sizeof(rec->util_percent)) != 0)
        return -1;
    return 0;
}

/* The Item of the kind's Section in the Content of a domain's bindings
 * reply, or NULL after the debug line of the missing step (item_text for
 * the Item). */
static xmlNodePtr find_section_item(const char *fn, xmlDocPtr reply, const char *kind,
                                    const char *item_text)
{
    xmlNodePtr content = xml_v3_get_content_from_root(xmlDocGetRootElement(reply));
    if (content == NULL) {
        // fn is the calling reader's name, so the trace names that reader and not this shared
        // helper.
        DEBUGMSGTL(("tarnMIB", "%s: Error: Malformed XML\n", fn));
        return NULL;
    }
    xmlNodePtr section = xml_find_section(content, kind);
    if (section == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: XML missing <%s>\n", fn, kind));
        return NULL;
    }
    xmlNodePtr item = xml_find_subnode(section, "Item");
    if (item == NULL)
        DEBUGMSGTL(("tarnMIB", "%s: Error: %s\n", fn, item_text));
    return item;
}

// Walks from the cpu Section's Item to its Binding and makes one record per element child, limited
// by AllocationUnits. The output arguments are set only at the very end, so every early return
// leaves count 0 and a NULL list.
int parse_xml_v3_get_vcpu(xmlDocPtr reply, int *count, vcpu_info_t ***list)
{
    MIB_TRACE_ENTRY();
    *count = 0;
    *list = NULL;
    // Read once so that all records of the list use the same clock. When no processor answers it
    // is 0, and every phys_bind_usage then comes out as 0.
    int clock = get_processor_clock_speed();

    xmlNodePtr item = find_section_item(__func__, reply, "cpu", "XML Missing <Item> for cpu");
    if (item == NULL)
        return -1;
    xmlNodePtr units = xml_find_subnode(item, "AllocationUnits");
    if (units == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing <AllocationUnits>\n", __func__));
        return -1;
    }
    int n = xml_get_int_content(units);
    // A declared count of zero is a failure, unlike a Binding without element children, which
    // succeeds below with an empty list.
    if (n == 0) {
        DEBUGMSGTL(("tarnMIB", "%s: No vcpu found\n", __func__));
        return -1;
    }
    // A negative count must stop here: it would otherwise become slots and turn into a huge size
    // in calloc.
    if (n < 0) {
        DEBUGMSGTL(("tarnMIB", "%s: Can't alloc memory for vcpu_list\n", __func__));
        return -1;
    }
    xmlNodePtr binding = xml_find_subnode(item, "Binding");
    if (binding == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing <Binding> for cpu\n", __func__));
        return -1;
    }
    /* The list holds at most n records; children beyond them are passed
     * over. Sizing it by what the Binding holds keeps a large count in the
     * reply from costing memory. */
    int children = element_child_count(binding);
    // The smaller of the two wins: 8 declared units with 3 children give 3 slots, and 3 units with
    // 8 children also give 3.
    int slots = children < n ? children : n;
    if (slots == 0) {
        DEBUGMSGTL(("tarnMIB", "%s: number of vcpu(s) = 0\n", __func__));
        return 0;
    }
    vcpu_info_t **l = static_cast<vcpu_info_t **>(calloc(slots, sizeof(*l)));
    if (l == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Can't alloc memory for vcpu_list\n", __func__));
        return -1;
    }
    int made = 0;
    // The test on made keeps the writes inside the array when the Binding has more children than
    // slots.
    for (xmlNodePtr c = binding->children; c != NULL && made < slots; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        vcpu_info_t *rec = static_cast<vcpu_info_t *>(calloc(1, sizeof(*rec)));
        if (rec == NULL) {
            DEBUGMSGTL(("tarnMIB", "%s: Can't alloc memory for vcpu_list[%d]\n", __func__, made));
            tgr_free_list(l, made);
            return -1;
        }
        // The record is counted before it is filled, so that a failing fill_vcpu frees it together
        // with the earlier ones.
        l[made++] = rec;
        if (fill_vcpu(__func__, c, clock, rec) != 0) {
            tgr_free_list(l, made);
            return -1;
        }
    }
    DEBUGMSGTL(("tarnMIB", "%s: number of vcpu(s) = %d\n", __func__, made));
    *count = made;
    *list = l;
    return 0;
}

/* The memory Item's Binding of a domain's bindings reply, or NULL after
 * the debug line of the missing step. */
static xmlNodePtr find_memory_binding(const char *fn, xmlDocPtr reply, const char *item_text,
                                      const char *binding_text)
{
    xmlNodePtr item = find_section_item(fn, reply, "memory", item_text);
    if (item == NULL)
        return NULL;
    xmlNodePtr binding = xml_find_subnode(item, "Binding");
    if (binding == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: %s\n", fn, binding_text));
        return NULL;
    }
    return binding;
}

// Uses the same key test as the walk in parse_xml_v3_get_vmem_physbind, which relies on this count
// as its array size; the two must change together.
static int size_property_count(xmlNodePtr binding)
{
    int n = 0;
    for (xmlNodePtr c = binding->children; c != NULL; c = c->next)
        if (c->type == XML_ELEMENT_NODE && has_key(c, "size"))
            n++;
    return n;
}

// Reports only how many memory blocks are bound, as a one-record list; the blocks themselves come
// from parse_xml_v3_get_vmem_physbind.
int parse_xml_v3_get_vmem(xmlDocPtr reply, int *count, vmem_info_t ***list)
{
    MIB_TRACE_ENTRY();
    *count = 0;
    *list = NULL;
    xmlNodePtr binding = find_memory_binding(__func__, reply, "XML Missing <Item> for memory",
                                             "XML Missing <Binding> for memory");
    if (binding == NULL)
        return -1;
    int n = size_property_count(binding);
    if (n == 0) {
        DEBUGMSGTL(("tarnMIB", "%s: No vmem found\n", __func__));
        return -1;
    }
    vmem_info_t **l = static_cast<vmem_info_t **>(calloc(1, sizeof(*l)));
    vmem_info_t *rec = static_cast<vmem_info_t *>(calloc(1, sizeof(*rec)));
    // One check serves both allocations, since free accepts NULL and whichever succeeded is
    // released.
    if (l == NULL || rec == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Can't alloc memory for vmem_list\n", __func__));
        free(l);
        free(rec);
        return -1;
    }
    rec->num_mblocks = n;
    l[0] = rec;
    DEBUGMSGTL(("tarnMIB", "%s: num_mblocks=%d\n", __func__, n));
    *count = 1;
    *list = l;
    return 0;
}

// Makes one record per size property, then walks the Binding in document order, holding the latest
// addresses until a size completes the block.
int parse_xml_v3_get_vmem_physbind(xmlDocPtr reply, int *count, vmem_physbind_info_t ***list)
{
    MIB_TRACE_ENTRY();
    *count = 0;
    *list = NULL;
    xmlNodePtr binding = find_memory_binding(__func__, reply, "XML Missing <Item>",
                                             "XML Missing <Binding>");
    if (binding == NULL)
        return -1;
    int n = size_property_count(binding);
    if (n == 0)
        return -1;
    vmem_physbind_info_t **l = static_cast<vmem_physbind_info_t **>(calloc(n, sizeof(*l)));
    if (l == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Can't alloc memory for d_list\n", __func__));
        return -1;
    }
    // All records are made before the walk, so any failure during it can free exactly n records.
    for (int i = 0; i < n; i++) {
        l[i] = static_cast<vmem_physbind_info_t *>(calloc(1, sizeof(*l[i])));
        if (l[i] == NULL) {
            DEBUGMSGTL(("tarnMIB", "%s: Can't alloc memory for d_list\n", __func__));
            // Only the i records before the failed one exist, so only those are freed.
            tgr_free_list(l, i);
            return -1;
        }
    }

    /* A block's addresses are those met since the previous size; one not
     * met reads as the empty text, never as an earlier block's. */
    xmlChar *phys = NULL, *real = NULL;
    int j = 0;
    for (xmlNodePtr c = binding->children; c != NULL; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        // A node has a single key attribute, so at most one of the three flags is true and the
        // order of the branches below does not matter.
        bool is_real = has_key(c, "real_addr"), is_phys = has_key(c, "phys_addr");
        bool is_size = has_key(c, "size");
        // Other properties are skipped before their text is fetched, so an unreadable one cannot
        // fail the reader.
        if (!is_real && !is_phys && !is_size)
            continue;
        xmlChar *text = xmlNodeGetContent(c);
        if (text == NULL) {
            DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing content\n", __func__));
            xmlFree(phys);
            xmlFree(real);
            tgr_free_list(l, n);
            return -1;
        }
        if (is_real) {
            // real takes over text here, as phys does below. If an address repeats before the
            // size, the earlier copy is freed and the last one counts.
            xmlFree(real);
            real = text;
        } else if (is_phys) {
            xmlFree(phys);
            phys = text;
        } else {
            // With phys_addr 0x20, real_addr 0x10 and size 4096 the text is "{0x20,0x10,4096}"; a
            // following size 8192 without addresses gives "{,,8192}". snprintf cuts a text too
            // long for the buffer. j stays below n because each size node was counted beforehand.
            snprintf(l[j]->physbind, sizeof(l[j]->physbind), "{%s,%s,%s}",
                     phys != NULL ? reinterpret_cast<const char *>(phys) : "",
                     real != NULL ? reinterpret_cast<const char *>(real) : "",
                     reinterpret_cast<const char *>(text));
            DEBUGMSGTL(("tarnMIB", "%s: i=%d physbind=%s\n", __func__, j, l[j]->physbind));
            j++;
            xmlFree(text);
            xmlFree(phys);
            xmlFree(real);
            // Clearing both pointers keeps these addresses out of the next block and prevents a
            // second free of them.
            phys = real = NULL;
        }
    }
    // Addresses after the last size belong to no block; they are released here without a record.
    xmlFree(phys);
    xmlFree(real);
    *count = n;
    *list = l;
    return 0;
}
