/*
 * Readers of the manager's replies about a domain's virtual I/O and
 * variables: one Section walk shared by the eight list readers (every
 * record of the kind or none), one property table per record type, and the
 * two volume counters that complete the disk-server records.
 */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "mib_tgr_xml_v3_parse.h"
#include "mib_tgr_reader_util.h"
#include "mib_trace.h"

namespace {

/* A number property read by get (the XML helpers' 64-bit or 32-bit
 * reading); absent gives 0 (or fails when required). */
template <typename N>
int
read_number(const char *fn, xmlNodePtr item, const char *key, bool required,
    const char *missing_text, N (*get)(xmlNodePtr), N *field)
{
    xmlNodePtr prop = xml_find_v3_property(item, key);
    if (prop == NULL) {
        if (required) {
            // missing_text is itself the trace format, with fn as its only argument. It is not
            // touched when required is false, so those callers may pass NULL.
            MIB_TRACE(missing_text, fn);
            return -1;
        }
        *field = 0;
        // An optional number that is absent cannot be told from a 0 in the reply; a field where
        // that matters has to be read as required.
        return 0;
    }
    *field = get(prop);
    return 0;
}

/* A signed 64-bit number property. */
int
read_int64(const char *fn, xmlNodePtr item, const char *key, bool required,
    const char *missing_text, int64_t *field)
{
    // The helper must return exactly the field's type, since function pointers with different
    // return types do not convert. This keeps a 32-bit reading from being paired with a 64-bit
    // field unnoticed.
    return read_number<int64_t>(fn, item, key, required, missing_text,
        xml_get_long_content, field);
}

/* A signed 32-bit number property, read as the XML helpers read one. */
int
read_int32(const char *fn, xmlNodePtr item, const char *key, bool required,
    const char *missing_text, int32_t *field)
{
    return read_number<int32_t>(fn, item, key, required, missing_text,
        xml_get_int_content, field);
}

/* The MAC address of a switch or network device: the Item's own "Address"
 * element (not a keyed property), required; a text over 17 characters
 * gives the all-zero address. */
int
read_mac(const char *fn, xmlNodePtr item, const char *missing_text, char *field)
{
    xmlNodePtr addr = xml_find_subnode(item, "Address");
    // Only a missing element fails the record; an element from which the helper gets no address is
    // handled below with a substitute text.
    if (addr == NULL) {
        MIB_TRACE(missing_text, fn);
        return -1;
    }
    xmlChar *mac = parse_xml_v3_get_mac_addr(addr);
    if (mac == NULL) {
        tgr_copy_text(field, TARN_TEXT_SIZE, mac_addr_not_available_str);
        return 0;
    }
    tgr_copy_text(field, TARN_TEXT_SIZE, (const char *)mac);
    // The helper's text is owned here, so it is released once the record has its own copy.
    xmlFree(mac);
    return 0;
}

/* The shared Section walk (reply_read_sections), then the count of the
 * records it made. */
template <typename T>
int
read_sections(const char *fn, xmlDocPtr reply, const char *kind,
    const char *list_name, char (T::*tarn_name)[TARN_TEXT_SIZE],
    int (*fill)(const char *fn, xmlNodePtr content, xmlNodePtr item, T *rec),
    int *count, T ***list)
{
    // fn is the public reader's name and goes on to fill, so the traces name the list being read.
    // *count is used only after the walk has succeeded.
    if (reply_read_sections<T>(fn, reply, kind, list_name, tarn_name, fill,
            count, list) != 0) {
        return -1;
    }
    MIB_TRACE("%s: %d record(s) found\n", fn, *count);
    return 0;
}

// Fills one disk-server record. It is the one fill function that needs content as well as item,
// because the volumes of a server are Sections of their own beside it.
int
fill_vds(const char *fn, xmlNodePtr content, xmlNodePtr item, vds_info_t *rec)
{
    if (reply_prop_text(fn, item, "service_name",
            "%s: Error: XML Missing service_name\n", rec->service_name) != 0) {
        return -1;
    }
    // service_name must be filled first, since the volumes are matched against the text in the
    // record.
    rec->num_avail_volumes = parse_xml_v3_get_vds_volume(content, rec->service_name);
    // The used count cannot be had from this content; parse_xml_v3_get_vds_volume_bind takes it
    // from a reply passed to it separately.
    rec->num_used_volumes = 0;
    MIB_TRACE("%s: service_name=%s num_avail_volumes=%lld\n", fn,
        rec->service_name, (long long)rec->num_avail_volumes);
    return 0;
}

// Fills one volume record. The chain stops at the first property that fails, so the fields after
// it are not read. vol_opts and mpgroup are passed without a missing text, unlike the three names
// before them.
int
fill_vdsdev(const char *fn, xmlNodePtr, xmlNodePtr item, vdsdev_info_t *rec)
{
    if (reply_prop_text(fn, item, "vol_name",
            "%s: Error: XML Missing vol_name\n", rec->vol_name) != 0 ||
        reply_prop_text(fn, item, "service_name",
            "%s: Error: XML Missing service_name\n", rec->service_name) != 0 ||
        reply_prop_text(fn, item, "block_dev",
            "%s: Error: XML Missing block_dev\n", rec->block_dev) != 0 ||
        reply_prop_text(fn, item, "vol_opts", NULL, rec->vol_opts) != 0 ||
        reply_prop_text(fn, item, "mpgroup", NULL, rec->mpgroup) != 0) {
        return -1;
    }
    MIB_TRACE("%s: vol_name=%s service_name=%s block_dev=%s\n", fn,
        rec->vol_name, rec->service_name, rec->block_dev);
    return 0;
}

// Fills one virtual disk record from three names, a timeout and an id. The timeout is optional,
// and 0 stands for one that is not in the reply.
int
fill_vdisk(const char *fn, xmlNodePtr, xmlNodePtr item, vdisk_info_t *rec)
{
    if (reply_prop_text(fn, item, "vdisk_name",
            "%s: Error: XML Missing vdisk_name\n", rec->vdisk_name) != 0 ||
        reply_prop_text(fn, item, "vol_name",
            "%s: Error: XML Missing vol_name\n", rec->vol_name) != 0 ||
        reply_prop_text(fn, item, "service_name",
            "%s: Error: XML Missing service_name\n", rec->service_name) != 0 ||
        read_int64(fn, item, "timeout", false, NULL, &rec->timeout) != 0 ||
        reply_prop_text(fn, item, "id", NULL, rec->id) != 0) {
        return -1;
    }
    MIB_TRACE("%s: vdisk_name=%s vol_name=%s service_name=%s\n", fn,
        rec->vdisk_name, rec->vol_name, rec->service_name);
    return 0;
}

// Fills one virtual switch record. The VLAN properties are kept as text while mtu is read as a
// number, with 0 when absent. The address comes from the Item's own element through read_mac, not
// from a keyed property. The keys mix hyphens and underscores, and each has to match the spelling
// in the reply.
int
fill_vsw(const char *fn, xmlNodePtr, xmlNodePtr item, vsw_info_t *rec)
{
    if (reply_prop_text(fn, item, "service_name",
            "%s: Error: XML Missing service_name\n", rec->service_name) != 0 ||
        read_mac(fn, item, "%s: Error: XML Missing mac address\n", rec->mac_addr) != 0 ||
        reply_prop_text(fn, item, "dev_path", NULL, rec->dev_path) != 0 ||
        reply_prop_text(fn, item, "mode", NULL, rec->mode) != 0 ||
        reply_prop_text(fn, item, "default-vlan-id", NULL, rec->default_vlan_id) != 0 ||
        reply_prop_text(fn, item, "pvid", NULL, rec->pvid) != 0 ||
        reply_prop_text(fn, item, "vid", NULL, rec->vid) != 0 ||
        reply_prop_text(fn, item, "linkprop", NULL, rec->linkprop) != 0 ||
        read_int64(fn, item, "mtu", false, NULL, &rec->mtu) != 0 ||
        reply_prop_text(fn, item, "id", NULL, rec->id) != 0 ||
        reply_prop_text(fn, item, "inter_vnet_link", NULL, rec->inter_vnet_link) != 0) {
        return -1;
    }
    MIB_TRACE("%s: service_name=%s mac_addr=%s\n", fn, rec->service_name, rec->mac_addr);
    return 0;
}

// Fills one network device record, reading the address and mtu in the same way as fill_vsw. It has
// two required names, its own and that of its service, where a switch has only the latter.
int
fill_vnet(const char *fn, xmlNodePtr, xmlNodePtr item, vnet_info_t *rec)
{
    if (reply_prop_text(fn, item, "vnet_name",
            "%s: Error: XML Missing vnet_name\n", rec->vnet_name) != 0 ||
        reply_prop_text(fn, item, "service_name",
            "%s: Error: XML Missing service_name\n", rec->service_name) != 0 ||
        read_mac(fn, item, "%s: Error: XML Missing mac addr\n", rec->mac_addr) != 0 ||
        reply_prop_text(fn, item, "mode", NULL, rec->mode) != 0 ||
        reply_prop_text(fn, item, "pvid", NULL, rec->pvid) != 0 ||
        reply_prop_text(fn, item, "vid", NULL, rec->vid) != 0 ||
        reply_prop_text(fn, item, "linkprop", NULL, rec->linkprop) != 0 ||
        read_int64(fn, item, "mtu", false, NULL, &rec->mtu) != 0 ||
        reply_prop_text(fn, item, "id", NULL, rec->id) != 0) {
        return -1;
    }
    MIB_TRACE("%s: vnet_name=%s service_name=%s mac_addr=%s\n", fn,
        rec->vnet_name, rec->service_name, rec->mac_addr);
    return 0;
}

// Fills one variable record; the name and the value each have a missing text, so a variable
// without a value property is reported.
int
fill_envvar(const char *fn, xmlNodePtr, xmlNodePtr item, envvar_info_t *rec)
{
    if (reply_prop_text(fn, item, "name",
            "%s: Error: XML Missing var name\n", rec->name) != 0 ||
        reply_prop_text(fn, item, "value",
            "%s: Error: XML Missing var value\n", rec->value) != 0) {
        return -1;
    }
    MIB_TRACE("%s: name=%s value=%s\n", fn, rec->name, rec->value);
    return 0;
}

// Fills one console concentrator record. Both ends of the port range are required, so an absent
// limit fails the record instead of turning into port 0. The two limits are stored as read,
// without comparing them.
int
fill_vcc(const char *fn, xmlNodePtr, xmlNodePtr item, vcc_info_t *rec)
{
    if (reply_prop_text(fn, item, "service_name",
            "%s: Error: XML Missing service name\n", rec->service_name) != 0 ||
        read_int32(fn, item, "min_port", true,
            "%s: Error: XML Missing min_port\n", &rec->min_port) != 0 ||
        read_int32(fn, item, "max_port", true,
            "%s: Error: XML Missing max_port\n", &rec->max_port) != 0) {
        return -1;
    }
    MIB_TRACE("%s: service_name=%s min_port=%d max_port=%d\n", fn,
        rec->service_name, rec->min_port, rec->max_port);
    return 0;
}

// Fills one console record. No property here has a missing text, and an absent port becomes 0, in
// contrast to the required ports of fill_vcc.
int
fill_vcons(const char *fn, xmlNodePtr, xmlNodePtr item, vcons_info_t *rec)
{
    if (reply_prop_text(fn, item, "group", NULL, rec->group) != 0 ||
        read_int32(fn, item, "port", false, NULL, &rec->port) != 0 ||
        reply_prop_text(fn, item, "enable-log", NULL, rec->enable_log) != 0 ||
        reply_prop_text(fn, item, "service_name", NULL, rec->service_name) != 0) {
        return -1;
    }
    MIB_TRACE("%s: group=%s port=%d service_name=%s\n", fn,
        rec->group, rec->port, rec->service_name);
    return 0;
}

} // namespace

// Gives the disk servers of the reply, each with its number of available volumes already counted
// from the same content by fill_vds.
int
parse_xml_v3_get_vds(xmlDocPtr reply, int *count, vds_info_t ***list)
{
    MIB_TRACE_ENTRY();
    return read_sections<vds_info_t>(__func__, reply, "vds", "vds_list",
        &vds_info_t::tarn_name, fill_vds, count, list);
}

int
parse_xml_v3_get_vdsdev(xmlDocPtr reply, int *count, vdsdev_info_t ***list)
{
    MIB_TRACE_ENTRY();
    // The record type has to be spelled out here: with nullptr in place of the member pointer the
    // compiler could not deduce it. The same holds for the variables reader.
    return read_sections<vdsdev_info_t>(__func__, reply, "vds_volume",
        "vdsdev_list", nullptr, fill_vdsdev, count, list);
}

// The kind is the reply's own word for the Section and differs from the record's name: disk here,
// network for vnet and console for vcons.
int
parse_xml_v3_get_vdisk(xmlDocPtr reply, int *count, vdisk_info_t ***list)
{
    MIB_TRACE_ENTRY();
    return read_sections<vdisk_info_t>(__func__, reply, "disk", "vdisk_list",
        &vdisk_info_t::tarn_name, fill_vdisk, count, list);
}

int
parse_xml_v3_get_vsw(xmlDocPtr reply, int *count, vsw_info_t ***list)
{
    MIB_TRACE_ENTRY();
    return read_sections<vsw_info_t>(__func__, reply, "vsw", "vsw_list",
        &vsw_info_t::tarn_name, fill_vsw, count, list);
}

int
parse_xml_v3_get_vnet(xmlDocPtr reply, int *count, vnet_info_t ***list)
{
    MIB_TRACE_ENTRY();
    return read_sections<vnet_info_t>(__func__, reply, "network", "vn",
        &vnet_info_t::tarn_name, fill_vnet, count, list);
}

int
parse_xml_v3_get_envvars(xmlDocPtr reply, int *count, envvar_info_t ***list)
{
    MIB_TRACE_ENTRY();
    return read_sections<envvar_info_t>(__func__, reply, "var", "var_list",
        nullptr, fill_envvar, count, list);
}

int
parse_xml_v3_get_vcc(xmlDocPtr reply, int *count, vcc_info_t ***list)
{
    MIB_TRACE_ENTRY();
    return read_sections<vcc_info_t>(__func__, reply, "vcc", "vcc_list",
        &vcc_info_t::tarn_name, fill_vcc, count, list);
}

int
parse_xml_v3_get_vcons(xmlDocPtr reply, int *count, vcons_info_t ***list)
{
    MIB_TRACE_ENTRY();
    return read_sections<vcons_info_t>(__func__, reply, "console", "vcons_list",
        &vcons_info_t::tarn_name, fill_vcons, count, list);
}

// Counts the vds_volume Sections of one content that belong to service_name, or gives -1 as soon
// as one of them has no service_name. Three volumes whose services are a, a and b give 2 for a,
// and 0 for a name that does not occur.
int
parse_xml_v3_get_vds_volume(xmlNodePtr content, const char *service_name)
{
    MIB_TRACE_ENTRY();
    const char *fn = __func__;
    int count = 0;
    for (xmlNodePtr sec = reply_first_element(content); sec != NULL;
         sec = xml_get_next_ele_node(sec)) {
        if (!reply_section_is(sec, "vds_volume")) {
            continue;
        }
        xmlNodePtr item = xml_find_subnode(sec, "Item");
        xmlNodePtr prop = xml_find_v3_property(item, "service_name");
        // Checked before the comparison, so a volume without the property fails the count even
        // when other volumes match.
        if (prop == NULL) {
            MIB_TRACE("%s: Error: XML Missing <service_name>\n", fn);
            return -1;
        }
        if (reply_content_equals(prop, service_name)) {
            count++;
        }
    }
    return count;
}

// Counts the volumes in use on one disk server: the elements in the Binding of the vds Section
// whose service_name matches. A Binding with three elements gives 3, and a server that is not in
// the reply gives 0. It reads a single content and does not walk from domain to domain.
int
parse_xml_v3_get_vds_volume_bind(xmlDocPtr reply, const char *service_name)
{
    MIB_TRACE_ENTRY();
    const char *fn = __func__;
    xmlNodePtr content = xml_v3_get_content_from_root(reply_root(reply));
    if (content == NULL) {
        MIB_TRACE("%s: Error: Malformed XML\n", fn);
        return -1;
    }
    int used = 0;
    for (xmlNodePtr sec = reply_first_element(content); sec != NULL;
         sec = xml_get_next_ele_node(sec)) {
        if (!reply_section_is(sec, "vds")) {
            continue;
        }
        xmlNodePtr item = xml_find_subnode(sec, "Item");
        xmlNodePtr prop = xml_find_v3_property(item, "service_name");
        if (prop == NULL) {
            MIB_TRACE("%s: Error: XML Missing service_name\n", fn);
            return -1;
        }
        if (!reply_content_equals(prop, service_name)) {
            continue;
        }
        // The Binding is required only for a matching server; other servers were skipped above
        // without looking for one.
        xmlNodePtr binding = xml_find_subnode(item, "Binding");
        if (binding == NULL) {
            MIB_TRACE("%s: Error: XML Missing  <Binding>\n", fn);
            return -1;
        }
        // Added rather than assigned, so several Sections with the same service_name contribute to
        // one sum.
        used += reply_element_count(binding);
    }
    return used;
}
