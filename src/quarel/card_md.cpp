/*
 * Wraps md_gen_bin and clears the result first, so a NULL md leaves an empty one that
 * card_md_bin_free accepts.
 */
#include "card_md.h"

#include <stdlib.h>

int card_md_bin(md_t *md, card_md_bin_t *bin)
{
    bin->buf = NULL;
    bin->len = 0;
    if (md == NULL)
        return 0;
    int len = md_gen_bin(md, &bin->buf);
    if (len <= 0)
        return -1;
    bin->len = (size_t)len;
    return 0;
}

void card_md_bin_free(card_md_bin_t *bin)
{
    free(bin->buf);
    bin->buf = NULL;
    bin->len = 0;
}
