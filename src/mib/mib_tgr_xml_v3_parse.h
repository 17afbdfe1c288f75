#ifndef MIB_TGR_XML_V3_PARSE_H
#define MIB_TGR_XML_V3_PARSE_H
/*
 * The manager daemon's XML interface documents: the request builder, the
 * success rule of a reply and the navigators from a reply's root element
 * to its first data, Envelope and Content. The reply readers of each
 * resource kind build on these (and on xml_common.h).
 *
 * The readers turn the manager's replies into records. They never talk to
 * the manager and never change or free the reply; what they return
 * belongs to the caller. A list reader sets *count to 0 and *list to NULL
 * on entry and returns 0 with a new array of *count new records, or -1
 * with nothing handed out; it yields every record of its kind or none.
 * Numbers are read with automatic base detection (decimal, 0x
 * hexadecimal, leading-0 octal) and stop at the first character that does
 * not fit. No state is kept: any thread may call them on its own
 * documents. Every failure is reported only by a debug trace under the
 * token "tarnMIB".
 */

#include <stdint.h>

#include <libxml/tree.h>

#include "xml_common.h"
#include "mib_tgr_records.h"

/* A new request document (xmlFreeDoc by the caller):
 *   <TGR_interface version="1.3" + interface attributes>
 *     <cmd>[<snmp_user>snmp_user</snmp_user>]<action>action</action>
 *       <data version="3.0">[<Envelope><References/>
 *         <Content xsi:type="ovf:VirtualSystem_Type" ovf:id="tarn_name"/>
 *       </Envelope>]</data></cmd></TGR_interface>
 * snmp_user and tarn_name may be NULL (the element, or the Envelope, is
 * then left out). Texts are stored as plain text. NULL when the document
 * cannot be built. Any thread may call it. */
xmlDocPtr create_xml_v3_file(const char *snmp_user, const char *tarn_name,
                             const char *action);

/* 0 when root's first response has a first status whose whole text is
 * exactly "success"; -1 otherwise (also for a NULL root). */
int parse_xml_v3_get_response_status(xmlNodePtr root);

/* Navigators of a successful reply: root's first cmd's first data, its
 * first Envelope, and that one's first Content. NULL for a NULL root, a
 * reply that is not a success, or the first missing step. They allocate
 * nothing; results live as long as the reply document. */
xmlNodePtr xml_v3_get_data_from_root(xmlNodePtr root);
xmlNodePtr xml_v3_get_envelope_from_root(xmlNodePtr root);
xmlNodePtr xml_v3_get_content_from_root(xmlNodePtr root);

/* ---- readers of domains, their CPUs and memory, and the resource pool ---- */

/* Domain list: sets *count 0, then 0 with the number of consecutive "data"
 * elements under "cmd" of a successful reply (at least 1), or -1. */
int parse_xml_v3_get_tarn_cnt(xmlDocPtr reply, int *count);

/* The name (Envelope/Content attribute id) of one "data" element as a new
 * text freed with xmlFree, or NULL. */
xmlChar *parse_xml_v3_get_tarn_name(xmlNodePtr data);

/* The TARN_OPER_* code of one "data" element's tarn_info "state" property;
 * TARN_OPER_UNKNOWN for any other text and for every failure. */
int parse_xml_v3_get_tarn_state(xmlNodePtr data);

/* A list-constraints reply into a new record with every field but index,
 * name, state, mac_addr and hostid; 0, or -1 with *rec NULL. */
int parse_xml_v3_get_tarninfo(xmlDocPtr reply, tarninfo_t **rec);

/* A list-bindings reply into a new record with only mac_addr and hostid
 * set; 0, or -1 with *rec NULL. */
int parse_xml_v3_get_tarninfo_bind(xmlDocPtr reply, tarninfo_t **rec);

/* The text of node when it is at most 17 characters long (empty allowed),
 * as a new text freed with xmlFree; NULL for a longer text or none. */
xmlChar *parse_xml_v3_get_mac_addr(xmlNodePtr node);

/* The processor clock in MHz: that of the lowest processor id that
 * answers processor_info; 0 when none does. Asks again on every call. */
int get_processor_clock_speed(void);

/* A domain's list-bindings reply into one record per bound virtual CPU
 * (phys_bind_usage from the processor clock, read first). 0 with the list;
 * a Binding without children gives 0 with count 0 and no list; -1 with
 * nothing handed out. At most AllocationUnits records are made: extra
 * Binding children are passed over. */
int parse_xml_v3_get_vcpu(xmlDocPtr reply, int *count, vcpu_info_t ***list);

/* A domain's list-bindings reply into one record holding the number of
 * "size" properties of the memory Binding; count 1, or -1. */
int parse_xml_v3_get_vmem(xmlDocPtr reply, int *count, vmem_info_t ***list);

/* A domain's list-bindings reply into one record per "size" property of
 * the memory Binding, "{phys_addr,real_addr,size}" from the addresses met
 * since the previous size (an address not met since then reads as the
 * empty text). 0 with the list, or -1. */
int parse_xml_v3_get_vmem_physbind(xmlDocPtr reply, int *count,
                                   vmem_physbind_info_t ***list);

/* Resource-pool readers: capacity on a list-devices reply, reserved on a
 * list-bindings reply sent without a domain name. Each returns 0 with
 * *qty (and *unit where it has one) written, or -1 with nothing written.
 * CPU: MHz, unit 1. Memory: the total in the finest MEM_UNIT_* met (MB
 * finer than GB, KB than MB, bytes finest), truncated; no memory section
 * gives 0 in MEM_UNIT_GB. Crypto units and I/O buses: counts. */
int parse_xml_v3_get_cpu_rp_capacity(xmlDocPtr reply, uint64_t *qty, int *unit);
int parse_xml_v3_get_cpu_rp_reserved(xmlDocPtr reply, uint64_t *qty, int *unit);
int parse_xml_v3_get_mem_rp_capacity(xmlDocPtr reply, uint64_t *qty, int *unit);
int parse_xml_v3_get_mem_rp_reserved(xmlDocPtr reply, uint64_t *qty, int *unit);
int parse_xml_v3_get_crypto_rp_capacity(xmlDocPtr reply, uint64_t *qty);
int parse_xml_v3_get_crypto_rp_reserved(xmlDocPtr reply, uint64_t *qty);
int parse_xml_v3_get_iobus_rp_capacity(xmlDocPtr reply, uint64_t *qty);
int parse_xml_v3_get_iobus_rp_reserved(xmlDocPtr reply, uint64_t *qty);

/* One memory size: endp is the text right after the number (its first
 * character selects the multiplier), size the number. Stores the size in
 * bytes in *bytes and moves *unit to the finer of itself and the size's
 * unit (MEM_UNIT_BYTES, once reached, stays). */
void convert_mem_size_unit(const char *endp, uint64_t size, int *unit, uint64_t *bytes);

/* ---- readers of virtual I/O, variables, crypto units, I/O buses, policies,
 * service-processor configurations and cores ---- */

/* Disk servers ("vds" Sections of list-constraints), with their defined
 * volume counts; num_used_volumes is left 0 for get_vds. Fails when the
 * Content has no "id" or no "vds" Section. */
int parse_xml_v3_get_vds(xmlDocPtr reply, int *count, vds_info_t ***list);

/* Number of "vds_volume" Sections of a list-constraints Content whose
 * "service_name" equals service_name exactly; -1 when any "vds_volume"
 * Section lacks "service_name". */
int parse_xml_v3_get_vds_volume(xmlNodePtr content, const char *service_name);

/* Number of bound volumes of service_name in a list-bindings reply: the
 * children of the Binding of every "vds" Section naming it. -1 when the
 * reply is not a success, a "vds" Section has no "service_name", or the
 * named one has no Binding. */
int parse_xml_v3_get_vds_volume_bind(xmlDocPtr reply, const char *service_name);

/* Volumes ("vds_volume" Sections of list-constraints); "id" not read. */
int parse_xml_v3_get_vdsdev(xmlDocPtr reply, int *count, vdsdev_info_t ***list);

/* Virtual disks ("disk" Sections of list-constraints). */
int parse_xml_v3_get_vdisk(xmlDocPtr reply, int *count, vdisk_info_t ***list);

/* Virtual switches ("vsw" Sections of list-services); the Item's "Address"
 * element is required, a text over 17 characters reads "00:00:00:00:00:00". */
int parse_xml_v3_get_vsw(xmlDocPtr reply, int *count, vsw_info_t ***list);

/* Virtual network devices ("network" Sections of list-bindings); the MAC
 * address as for the switches. */
int parse_xml_v3_get_vnet(xmlDocPtr reply, int *count, vnet_info_t ***list);

/* Environment variables ("var" Sections of list-constraints); "id" not read. */
int parse_xml_v3_get_envvars(xmlDocPtr reply, int *count, envvar_info_t ***list);

/* Console concentrators ("vcc" Sections of list-constraints). */
int parse_xml_v3_get_vcc(xmlDocPtr reply, int *count, vcc_info_t ***list);

/* Consoles ("console" Sections of list-bindings); every property optional. */
int parse_xml_v3_get_vcons(xmlDocPtr reply, int *count, vcons_info_t ***list);

/* Crypto units bound to a domain (the "mau" Binding of list-bindings). A
 * Binding without children gives 0 with count 0 and no list. */
int parse_xml_v3_get_crypto(xmlDocPtr reply, int *count, crypto_info_t ***list);

/* I/O buses ("physio_device" Sections of list-bindings). */
int parse_xml_v3_get_iobus(xmlDocPtr reply, int *count, iobus_info_t ***list);

/* Resource policies ("policy" Sections of list-constraints). */
int parse_xml_v3_get_policy(xmlDocPtr reply, int *count, policy_info_t ***list);

/* Service-processor configurations (the Envelope's "spconfig" Section of
 * list-spconfig). No such Section gives 0 with count 0 and no list. */
int parse_xml_v3_get_spconfig(xmlDocPtr reply, int *count, spconfig_info_t ***list);

/* Physical cores of a domain's bound virtual CPUs (the "cpu" Binding of
 * list-bindings): one record per run of adjacent children with one cid. */
int parse_xml_v3_get_core(xmlDocPtr reply, int *count, core_info_t ***list);

#endif
