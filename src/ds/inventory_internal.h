#ifndef INVENTORY_INTERNAL_H
#define INVENTORY_INTERNAL_H
/* The units of the "pri" plug-in. */
#include "tgrd.h"

/* A copy of md holding only its root, the root complexes and network
 * units bound to tarnp, and the nodes that lead to them; NULL for a NULL
 * md. Faults in md are skipped with a warning. */
md_t *gen_pruned_pri(md_t *md, tarn_t *tarnp);

#endif
