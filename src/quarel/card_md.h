#ifndef CARD_MD_H
#define CARD_MD_H
/* A card MD in its serialised form, for the message of card_frame.h. */
#include <stddef.h>

#include "tgrd_md.h"

typedef struct card_md_bin {
    void *buf;                   /* heap, NULL without an MD */
    size_t len;
} card_md_bin_t;

/* Serialises md (NULL: no MD, nothing allocated): 0, or -1 when it
 * cannot be serialised. card_md_bin_free releases it in either case. */
int card_md_bin(md_t *md, card_md_bin_t *bin);
void card_md_bin_free(card_md_bin_t *bin);

#endif
