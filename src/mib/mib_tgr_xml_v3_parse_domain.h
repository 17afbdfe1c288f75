#ifndef MIB_TGR_XML_V3_PARSE_DOMAIN_H
#define MIB_TGR_XML_V3_PARSE_DOMAIN_H
/*
 * Readers of the manager's replies about domains, their CPUs and memory,
 * and the resource pool. They never talk to the manager and never change
 * or free the reply; what they return belongs to the caller. Numbers are
 * read with automatic base detection (decimal, 0x hexadecimal, leading-0
 * octal) and stop at the first character that does not fit. No state is
 * kept: any thread may call them on its own documents. Every failure is
 * reported only by a debug line under the token "tarnMIB".
 */
#include <stdint.h>

#include <libxml/tree.h>

#include "mib_tgr_records.h"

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

#endif
