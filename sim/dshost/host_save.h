#ifndef DSHOST_HOST_SAVE_H
#define DSHOST_HOST_SAVE_H
/* The host's side of saving the running configuration: fragments, the
 * configuration database, the bootset items, dumps and trace probes, as
 * its script statements see them. */
#include <stdint.h>

#include <string>
#include <vector>

#include "dshost.h"

/* ---- host_frags.cpp ---- */
/* Puts a new fragment (or, at an address a fragment of the same owner
 * already holds, a second reference to it) in a slot: "committed",
 * "parsed" or "next" of the domain owner, or of "hv". */
bool host_frag_place(const std::string &owner, const std::string &slot, uint64_t pa,
                     uint64_t size, std::string *why);
/* The occupied slots as "OWNER.SLOT=0xPA:0xSIZE" ("OWNER.SLOT=OTHER.SLOT"
 * when it shares the fragment of an earlier slot), the restore records
 * not empty as "OWNER.restore.SLOT=0xPA:0xSIZE", and live fragments in no
 * slot as "loose=0xPA:0xSIZE". */
std::vector<std::string> host_frags_view(void);
void host_frags_fini(void);
/* Empty restore records: of a new domain, of the hypervisor MD at start. */
void host_save_new_tarn(tarn_t *t);
void host_save_init(void);

/* ---- host_save_fns.cpp ---- */
/* A new database document of the running system: the domains by name
 * under one element (xmlFreeDoc frees it). */
struct _xmlDoc *host_database_doc(void);
/* The trace probe is enabled (or not) from now on. */
void host_probe_enable(const std::string &probe, bool on);
/* Everything of a save the host still holds, at the end of a run. */
void host_save_fini(void);

/* ---- host_bootsets.cpp ---- */
/* A new private directory under TMPDIR (or /tmp), "" when none can be
 * made; and the removal of a directory tree. */
std::string host_make_temp_dir(const char *prefix);
int host_remove_tree(const std::string &path);
/* The directory of a bootset. */
std::string bootset_path(const std::string &name, int degraded);
/* The directory the store (brix.bootset_dir, "bootsets") is in, where it
 * is moved aside. */
std::string host_bootsets_parent(void);
/* The bootset is made in the store once the next get_bootsets has given
 * its list (as another writer of the store would). */
void host_bootset_appear(const std::string &name, int degraded, uint64_t ts);

/* ---- host_bootset_items.cpp ---- */
/* The items stored in a bootset, sorted; false when there is no such
 * bootset. */
bool host_bootset_items(const std::string &name, int degraded, uint64_t *ts,
                        std::vector<std::string> *items);
/* Where an MD item of a bootset goes when the bootset is sent again: its
 * MD type and address. */
struct host_md_place {
    int type;
    uint64_t pa;
};
/* An MD item's bytes and place; false when the bootset holds no such MD. */
bool host_bootset_md(const std::string &name, int degraded, const std::string &item,
                     std::vector<uint8_t> *md, host_md_place *place);
/* The directory dumps go to (made at the first dump), its files sorted,
 * and one file's bytes. */
std::vector<std::string> host_dump_files(void);
bool host_dump_read(const std::string &file, std::vector<uint8_t> *bytes);
void host_dumps_fini(void);

#endif
