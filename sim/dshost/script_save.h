#ifndef DSHOST_SCRIPT_SAVE_H
#define DSHOST_SCRIPT_SAVE_H
/* The statements of a configuration save (script_save.cpp). */
#include <string>
#include <vector>

#include "script_internal.h"

/* script_store.cpp: whether t is the bare word w; a list for messages,
 * "none" when empty. */
bool tok_is_word(const token &t, const char *w);
std::string listed_or_none(const std::vector<std::string> &v);

bool st_fragment(runner &r, const stmt &s);
bool st_fragments(runner &r, const stmt &s);
bool st_pri_md(runner &r, const stmt &s);
bool st_probe_enable(runner &r, const stmt &s);
bool st_bootset_items(runner &r, const stmt &s);
bool st_dumped(runner &r, const stmt &s);
bool st_dump_file(runner &r, const stmt &s);
/* script_import.cpp */
bool st_bootset_appears(runner &r, const stmt &s);
bool st_backups_taken(runner &r, const stmt &s);
bool st_bootset_parent(runner &r, const stmt &s);
bool st_private_responses(runner &r, const stmt &s);
bool st_logged_match(runner &r, const stmt &s);

#endif
