/*
 * Readers of the domain list, of one domain's constraints and of its
 * bindings, into tarninfo_t records.
 */
#include "mib_tgr_xml_v3_parse.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <stdlib.h>
#include <string.h>

#include "mib_tgr_reader_util.h"
#include "xml_common.h"
#include "mib_trace.h"

// Lets a plain string literal be passed where libxml2 wants xmlChar, which is an unsigned char
// type. It changes the pointer type only, so the literal must already be UTF-8, as plain ASCII is.
#define X(s) reinterpret_cast<const xmlChar *>(s)

/* Every number stored in a domain record passes through a signed 32-bit
 * integer: the low 32 bits, read as signed, widened. */
static int64_t through_int32(uint64_t v)
{
    // The unsigned step drops the high bits and the signed step restores the sign. So 4294967295
    // becomes -1 and 4294967301 becomes 5, while values that fit in 32 signed bits come through
    // unchanged.
    return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v)));
}

// Checks the response status before looking at the payload, then counts the run of "data" elements
// under "cmd". The count is written only once it is known to be above zero, so each failure leaves
// the caller with 0.
int parse_xml_v3_get_tarn_cnt(xmlDocPtr reply, int *count)
{
    MIB_TRACE_ENTRY();
    *count = 0;
    xmlNodePtr root = xmlDocGetRootElement(reply);
    if (parse_xml_v3_get_response_status(root) != 0) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: XML Failure response\n", __func__));
        return -1;
    }
    xmlNodePtr cmd = xml_find_subnode(root, "cmd");
    if (cmd == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing <cmd>\n", __func__));
        return -1;
    }
    int n = 0;
    // The walk ends at the first sibling element with another name, so data, data, other, data
    // counts as 2. A caller that steps through the domains should stop at the same place to agree
    // with this count.
    for (xmlNodePtr d = xml_find_subnode(cmd, "data");
         d != NULL && xmlStrcmp(d->name, X("data")) == 0; d = xml_get_next_ele_node(d))
        n++;
    // A successful reply without domains is treated as a failure, so a return of 0 guarantees a
    // count of at least 1.
    if (n == 0) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: No tarns found\n", __func__));
        return -1;
    }
    *count = n;
    return 0;
}

// Goes from the "data" element to its Content and hands the text of the id attribute straight on.
// The nodes stay part of the reply; only the returned text is the caller's to free.
xmlChar *parse_xml_v3_get_tarn_name(xmlNodePtr data)
{
    MIB_TRACE_ENTRY();
    xmlNodePtr content = reply_data_content(__func__, data);
    if (content == NULL)
        return NULL;
    return reply_id_attribute(content);
}

/* The Item of the tarn_info Section of content, or NULL after the debug
 * line: the one for the missing Section, or missing_item (a format taking
 * fn) for the missing Item. */
static xmlNodePtr tarn_info_item(const char *fn, xmlNodePtr content, const char *missing_item)
{
    xmlNodePtr section = xml_find_section(content, "tarn_info");
    if (section == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing tarn_info section\n", fn));
        return NULL;
    }
    xmlNodePtr item = xml_find_subnode(section, "Item");
    // missing_item serves as the format string itself, so each caller must pass a text with
    // exactly one %s, which receives fn.
    if (item == NULL)
        DEBUGMSGTL(("tarnMIB", missing_item, fn));
    return item;
}

/* State texts in code order: the code of state_texts[i] is i + 1. */
static const char *const state_texts[] = {
    "active", "stopping", "inactive", "binding", "unbinding",
    "bound", "starting", "suspending", "resuming", "suspended",
};

// Walks from Content to the tarn_info Item to its "state" property and looks the text up in
// state_texts. Every failure on the way gives TARN_OPER_UNKNOWN, so the caller cannot tell a
// broken reply from an unfamiliar state.
int parse_xml_v3_get_tarn_state(xmlNodePtr data)
{
    MIB_TRACE_ENTRY();
    xmlNodePtr content = reply_data_content(__func__, data);
    if (content == NULL)
        return TARN_OPER_UNKNOWN;
    xmlNodePtr item = tarn_info_item(__func__, content, "%s: Error: XML Missing <Item>\n");
    if (item == NULL)
        return TARN_OPER_UNKNOWN;
    xmlNodePtr prop = xml_find_v3_property(item, "state");
    if (prop == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing state property\n", __func__));
        return TARN_OPER_UNKNOWN;
    }
    xmlChar *text = xmlNodeGetContent(prop);
    if (text == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing content\n", __func__));
        return TARN_OPER_UNKNOWN;
    }
    int state = TARN_OPER_UNKNOWN;
    // The comparison is exact and case-sensitive. "active" at index 0 gives 1 and "bound" at index
    // 5 gives 6, so reordering the table or inserting in its middle changes the reported codes.
    for (size_t i = 0; i < sizeof(state_texts) / sizeof(state_texts[0]); i++) {
        if (xmlStrcmp(text, X(state_texts[i])) == 0) {
            state = static_cast<int>(i) + 1;
            break;
        }
    }
    xmlFree(text);
    return state;
}

/* The text of an optional element: 0 with *text (xmlFree) or NULL
 * when absent; -1 when present but unreadable. */
static int get_item_text(const char *fn, xmlNodePtr node, xmlChar **text)
{
    *text = NULL;
    // Absence is a normal result here, so callers tell it from an empty element by *text being
    // NULL. On -1 *text is NULL as well, which leaves nothing to free on the error path.
    if (node == NULL)
        return 0;
    *text = xmlNodeGetContent(node);
    if (*text == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing content\n", fn));
        return -1;
    }
    return 0;
}

/*
 * AllocationUnits of a constraints section (cpu, memory, mau): 0 with *text
 * NULL when the section or the value is absent, 0 with the value's text
 * (xmlFree) when present, -1 after the debug line of the failure.
 */
static int get_allocation_units_text(const char *fn, xmlNodePtr content, const char *kind,
                                     xmlChar **text)
{
    *text = NULL;
    xmlNodePtr section = xml_find_section(content, kind);
    if (section == NULL)
        return 0;
    // The first child element is taken as the Item whatever its name is. A section that exists but
    // has no child element is an error, while a section that is absent is not.
    xmlNodePtr item = reply_first_element(section);
    if (item == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing <Item> for %s\n", fn, kind));
        return -1;
    }
    return get_item_text(fn, xml_find_subnode(item, "AllocationUnits"), text);
}

// Reads a section's AllocationUnits as a signed 64-bit number, with 0 standing for an absent
// section or value. Base 0 lets the text choose its notation: "16" and "0x10" both give 16, and
// "010" gives 8.
static int get_signed_units(const char *fn, xmlNodePtr content, const char *kind, int64_t *value)
{
    xmlChar *text = NULL;
    *value = 0;
    if (get_allocation_units_text(fn, content, kind, &text) != 0)
        return -1;
    if (text != NULL)
        *value = strtoll(reinterpret_cast<const char *>(text), NULL, 0);
    xmlFree(text);
    return 0;
}

/* The unit letter right after a size number. */
static int mem_unit_of(const char *endp)
{
    // endp points into the size text just past the digits, so "512M" selects MB. Only one
    // character is looked at, so "16GB" is GB just like "16G", and the end of the text selects
    // bytes.
    switch (*endp) {
    case 'K':
    case 'k':
        return MEM_UNIT_KB;
    case 'M':
    case 'm':
        return MEM_UNIT_MB;
    case 'G':
    case 'g':
        return MEM_UNIT_GB;
    default:
        return MEM_UNIT_BYTES;
    }
}

// A NULL text matches nothing, which lets the callers' selection chains treat an absent element
// like an unlisted value and fall through to their default.
static bool text_is(const xmlChar *text, const char *value)
{
    return text != NULL && xmlStrcmp(text, X(value)) == 0;
}

/* The text of the optional element node copied into dst; "" when absent. */
static int copy_item_text(const char *fn, xmlNodePtr node, char *dst, size_t size)
{
    xmlChar *t = NULL;
    if (get_item_text(fn, node, &t) != 0)
        return -1;
    tgr_copy_text(dst, size, reinterpret_cast<const char *>(t));
    xmlFree(t);
    return 0;
}

/* The number in the optional element node; absent gives dflt. */
static int read_item_number(const char *fn, xmlNodePtr node, int64_t dflt, int64_t *out)
{
    xmlChar *t = NULL;
    if (get_item_text(fn, node, &t) != 0)
        return -1;
    *out = t != NULL ? strtoll(reinterpret_cast<const char *>(t), NULL, 0) : dflt;
    xmlFree(t);
    return 0;
}

/* The tarn_info Item's elements of a constraints reply into rec. */
static int read_tarn_info_item(const char *fn, xmlNodePtr item, tarninfo_t *rec, int64_t *wcore,
                               int64_t *shutdown_group)
{
    // One variable serves several elements in turn. That works because get_item_text resets it to
    // NULL before each read and each text is freed before the next one is fetched.
    xmlChar *t = NULL;

    if (get_item_text(fn, xml_find_subnode(item, "failure-policy"), &t) != 0)
        return -1;
    // Codes 1, 2 and 3 select stop, reset and panic; an absent element or any other text gives
    // "ignore".
    const char *policy = text_is(t, "3") ? "panic"
                         : text_is(t, "2") ? "reset"
                         : text_is(t, "1") ? "stop"
                                           : "ignore";
    tgr_copy_text(rec->failure_policy, sizeof(rec->failure_policy), policy);
    xmlFree(t);

    if (copy_item_text(fn, xml_find_subnode(item, "master"), rec->master, sizeof(rec->master)) != 0 ||
        copy_item_text(fn, xml_find_subnode(item, "uuid"), rec->uuid, sizeof(rec->uuid)) != 0)
        return -1;

    // The node is kept because here absence and an unlisted value differ: no element means "on",
    // while a present element means "on" only when its text is exactly "1".
    xmlNodePtr ems = xml_find_subnode(item, "extended-mapin-space");
    if (get_item_text(fn, ems, &t) != 0)
        return -1;
    tgr_copy_text(rec->extended_mapin_space, sizeof(rec->extended_mapin_space),
                  ems == NULL || text_is(t, "1") ? "on" : "off");
    xmlFree(t);

    if (get_item_text(fn, xml_find_subnode(item, "threading"), &t) != 0)
        return -1;
    // Only the exact text "1" selects max-ipc, so an absent element reads as max-throughput.
    tgr_copy_text(rec->threading, sizeof(rec->threading),
                  text_is(t, "1") ? "max-ipc" : "max-throughput");
    xmlFree(t);

    if (read_item_number(fn, xml_find_subnode(item, "wcore"), 0, wcore) != 0)
        return -1;

    if (get_item_text(fn, xml_find_subnode(item, "cpu-arch"), &t) != 0)
        return -1;
    // Only the listed names are passed on; an absent element or an unlisted name is stored as
    // "native".
    const char *arch = text_is(t, "generic")            ? "generic"
                       : text_is(t, "migration-class1") ? "migration-class1"
                       : text_is(t, "korvex-class1")    ? "korvex-class1"
                                                        : "native";
    tgr_copy_text(rec->cpu_arch, sizeof(rec->cpu_arch), arch);
    xmlFree(t);

    // Unlike the other values, this one is looked up as a property of the Item and not as a child
    // element. Its default is -1, which keeps an absent group apart from group 0.
    return read_item_number(fn, xml_find_v3_property(item, "shutdown-group"), -1, shutdown_group);
}

// Reads the cpu, memory and mau amounts first, each of which may be absent, and then the tarn_info
// Item, which is required. The record is handed out only when everything has been read.
int parse_xml_v3_get_tarninfo(xmlDocPtr reply, tarninfo_t **rec)
{
    MIB_TRACE_ENTRY();
    *rec = NULL;
    xmlNodePtr content = xml_v3_get_content_from_root(xmlDocGetRootElement(reply));
    if (content == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: Malformed XML\n", __func__));
        return -1;
    }

    int64_t num_vcpu = 0, num_crypto = 0, wcore = 0, shutdown_group = -1;
    uint64_t mem_size = 0;
    int mem_unit = 0;
    if (get_signed_units(__func__, content, "cpu", &num_vcpu) != 0)
        return -1;
    xmlChar *mem_text = NULL;
    if (get_allocation_units_text(__func__, content, "memory", &mem_text) != 0)
        return -1;
    if (mem_text != NULL) {
        char *endp = NULL;
        mem_size = strtoull(reinterpret_cast<const char *>(mem_text), &endp, 0);
        // endp points into mem_text, so the unit must be taken before the text is freed. The
        // number is not scaled: "16G" gives mem_size 16 with MEM_UNIT_GB.
        mem_unit = mem_unit_of(endp);
        xmlFree(mem_text);
    }
    if (get_signed_units(__func__, content, "mau", &num_crypto) != 0)
        return -1;
    int num_iobus = xml_v3_get_section_subnode_cnt(content, "physio_device", 0);

    xmlNodePtr item =
        tarn_info_item(__func__, content, "%s: Error: XML Missing <Item> for tarn_info\n");
    if (item == NULL)
        return -1;
    // Allocated only after the amounts and the Item have been found, so the failures above have no
    // record to free. The zero fill leaves the fields that this reader does not set at zero.
    tarninfo_t *r = static_cast<tarninfo_t *>(calloc(1, sizeof(*r)));
    if (r == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Can't alloc memory for tarninfo\n", __func__));
        return -1;
    }
    if (read_tarn_info_item(__func__, item, r, &wcore, &shutdown_group) != 0) {
        free(r);
        return -1;
    }
    r->num_vcpu = through_int32(static_cast<uint64_t>(num_vcpu));
    r->mem_size = through_int32(mem_size);
    r->mem_unit = mem_unit;
    r->num_crypto = through_int32(static_cast<uint64_t>(num_crypto));
    r->num_iobus = through_int32(static_cast<uint64_t>(num_iobus));
    r->wcore = through_int32(static_cast<uint64_t>(wcore));
    // The casts keep the bit pattern, so the default of -1 becomes all ones and through_int32
    // turns it back into -1.
    r->shutdown_group = through_int32(static_cast<uint64_t>(shutdown_group));
    *rec = r;
    return 0;
}

// Fills only hostid and mac_addr of a zeroed record. Each gets a fixed "not available" text when
// the reply lacks it, so a missing value does not fail the call.
int parse_xml_v3_get_tarninfo_bind(xmlDocPtr reply, tarninfo_t **rec)
{
    MIB_TRACE_ENTRY();
    *rec = NULL;
    xmlNodePtr content = xml_v3_get_content_from_root(xmlDocGetRootElement(reply));
    if (content == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: Malformed XML\n", __func__));
        return -1;
    }
    xmlNodePtr item = tarn_info_item(__func__, content, "%s: Error: XML Missing <Item>\n");
    if (item == NULL)
        return -1;
    tarninfo_t *r = static_cast<tarninfo_t *>(calloc(1, sizeof(*r)));
    if (r == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Can't alloc memory for tarninfo\n", __func__));
        return -1;
    }
    xmlChar *t = NULL;
    if (get_item_text(__func__, xml_find_v3_property(item, "hostid"), &t) != 0) {
        free(r);
        return -1;
    }
    tgr_copy_text(r->hostid, sizeof(r->hostid),
                  t != NULL ? reinterpret_cast<const char *>(t) : not_available_str);
    xmlFree(t);

    xmlNodePtr address = xml_find_subnode(item, "Address");
    // A missing, unreadable or overlong address ends up as NULL here and gets the fallback text,
    // whereas a hostid that is present but unreadable fails the whole call.
    xmlChar *mac = address != NULL ? parse_xml_v3_get_mac_addr(address) : NULL;
    tgr_copy_text(r->mac_addr, sizeof(r->mac_addr),
                  mac != NULL ? reinterpret_cast<const char *>(mac) : mac_addr_not_available_str);
    xmlFree(mac);
    *rec = r;
    return 0;
}

xmlChar *parse_xml_v3_get_mac_addr(xmlNodePtr node)
{
    MIB_TRACE_ENTRY();
    xmlChar *text = node != NULL ? xmlNodeGetContent(node) : NULL;
    if (text == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: null content\n", __func__));
        return NULL;
    }
    size_t len = strlen(reinterpret_cast<const char *>(text));
    // Six pairs of hexadecimal digits and five separators make 17 characters, the longest form
    // accepted. Only the length is checked, not the form of the address.
    if (len > TARN_MAC_ADDR_MAX_LEN) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: mac_addr=%s is too long\n", __func__, text));
        xmlFree(text);
        return NULL;
    }
    DEBUGMSGTL(("tarnMIB", "%s: mac_addr=%s has length= %d\n", __func__, text,
                static_cast<int>(len)));
    return text;
}
