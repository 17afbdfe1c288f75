#ifndef MIB_TGR_XML_V3_PARSE_VIO_H
#define MIB_TGR_XML_V3_PARSE_VIO_H
/*
 * Readers of the manager's replies about virtual I/O, variables, crypto
 * units, I/O buses, policies, service-processor configurations and cores.
 *
 * Every list reader takes a parsed reply document (it stays the caller's
 * and is never changed), sets *count to 0 and *list to NULL on entry and
 * returns 0 with a new array of *count new records, or -1 with nothing
 * handed out. A reader yields every record of its kind or none: one bad
 * Section fails the whole reply. Failures are traced under "tarnMIB" only.
 * No state is kept; any thread may call them on its own documents.
 */
#include <libxml/tree.h>

#include "mib_tgr_records_vio.h"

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
