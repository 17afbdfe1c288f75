#ifndef MDKEEPER_H
#define MDKEEPER_H
/*
 * The configuration store on the service processor ("mdstore" on the
 * service-processor channel): named sets of machine descriptions that the
 * daemon saves, lists, selects for the next power-on and removes, and the
 * variable updates the service processor holds for the control domain.
 * Every routine that takes a response explains its failures there.
 */
#include <stdint.h>

#include "tgrd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Seconds every request may take at least, and the flash write rate in
 * bytes per second that lengthens the wait of a large request. The daemon
 * may change both; a rate of 0 is taken as 1. */
DS_EXPORT extern int mdstore_min_timeout;
DS_EXPORT extern int flash_bw;

/* Sends one MD of size bytes, of MD type type, to be placed at offset
 * (TRANSFER). 0, or -1 after a text in resp. */
DS_EXPORT int download_md(void *md, uint16_t type, uint32_t size, uint64_t offset,
                          response_t *resp);

/* Opens (command 1, BEGIN), closes (2, END) or ends the retrieval of (11,
 * RETRIEVE_END) the configuration name (NULL: the empty name) of nmds MDs;
 * config_size, timestamp and degraded travel only where the negotiated
 * version's layout has room for them. 0, or -1 after a text in resp. */
DS_EXPORT int bracket_transfer(int command, const char *name, uint16_t nmds,
                               uint32_t config_size, uint64_t timestamp, int degraded,
                               response_t *resp);

/* Selects (5) the configuration name for the next power-on or deletes (6)
 * it; degraded (version 3 and above) names the degraded one. Deleting the
 * current configuration forgets it as current. 0, or -1 (a text in resp,
 * except for a degraded request the service cannot carry). */
DS_EXPORT int manage_md_set(int command, const char *name, int degraded, response_t *resp);

/* Tells the service processor the guest state (version 3 and above; 0
 * without sending below). 0, or -1 with a warning. */
DS_EXPORT int md_notify_guest_state(uint16_t guest_state);

/* The user's store commands: "select", "remove" and "list" of name; a
 * "list" with node (an xmlNodePtr of the daemon's XML reply) fills it in
 * the form its "version" attribute asks for. 0, or -1 with a text in resp
 * (or a status in node). */
DS_EXPORT int mdstore(const char *verb, const char *name, response_t *resp,
                      struct _xmlNode *node);

/* Saves the running configuration as name: with sp 1 on the service
 * processor and in a local bootset (degraded: as the degraded one), with
 * autosave 1 also (sp 0: only) in the automatic-save copy, with both 0
 * into one file per MD. The running fragments are the same afterwards;
 * a save on the service processor makes name the current configuration.
 * 0, or -1 after a text in resp. */
DS_EXPORT int mdstore_download(const char *name, response_t *resp, int sp, int autosave,
                               int degraded);

/* Replaces the service processor's degraded configuration by a degraded
 * save of name (version 3 and above). 0 or -1. */
DS_EXPORT int download_degraded_mdset(const char *name, response_t *resp);

/* The sequencer's half of a registration: fetches and applies the
 * variable updates the service processor holds. msg and len are not
 * read. */
DS_EXPORT void mdstore_seq_handler(ds_svc_t *svc, void *msg, uint32_t len);

#ifdef __cplusplus
}
#endif
#endif
