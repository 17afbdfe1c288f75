/*
 * PCIe devices of the inventory and of the domains' bound I/O devices,
 * with the card configuration each slot keeps (the card agent's records).
 */
#include <stdlib.h>
#include <string.h>

#include "host_internal.h"
#include "util.h"

namespace {

// NULL stays NULL instead of reaching xstrdup, so an optional name may be absent and the free
// routines below can still pass it to free.
char *dup_or_null(const char *s)
{
    return s != NULL ? xstrdup(s, __LINE__, __FILE__) : NULL;
}

// Walking the address of each link makes an empty list and the tail of a long one the same case.
// The item's own next is not touched, so it must already be NULL.
template <typename T> void append(T **head, T *item)
{
    while (*head != NULL)
        head = &(*head)->next;
    *head = item;
}

// The second call finds the device only because dshost_add_pri_iodevice has listed it under this
// same path; path must not be NULL.
pri_iodevice_t *inventory_io(const char *path)
{
    for (pri_iodevice_t *d = pri.iodevices; d != NULL; d = d->next)
        if (d->path != NULL && strcmp(d->path, path) == 0)
            return d;
    dshost_add_pri_iodevice(path);
    return inventory_io(path);
}

// Same find-or-create scheme as inventory_io, but on the domain's bound list.
bound_iodevice_t *domain_io(tarn_t *t, const char *path)
{
    for (bound_iodevice_t *d = t->bound.iodevices; d != NULL; d = d->next)
        if (d->path != NULL && strcmp(d->path, path) == 0)
            return d;
    dshost_bind_iodevice(t, path);
    return domain_io(t, path);
}

} // namespace

// Devices without a cli_name are skipped. With duplicate names the first in list order wins.
pri_pcie_dev_t *host_pcie_find(const char *cli_name)
{
    for (pri_iodevice_t *d = pri.iodevices; d != NULL; d = d->next)
        for (pri_pcie_dev_t *p = d->dev_list; p != NULL; p = p->next)
            if (p->cli_name != NULL && strcmp(p->cli_name, cli_name) == 0)
                return p;
    return NULL;
}

// The strings are copied and the card configuration is cloned, so the caller keeps ownership of
// what it passed.
void host_pcie_add(const char *iodev, const char *cli_name, const char *skel_path,
                   const char *slot_name, md_t *card_md)
{
    pri_pcie_dev_t *p = (pri_pcie_dev_t *)xcalloc(1, sizeof(*p), __LINE__, __FILE__);
    p->cli_name = dup_or_null(cli_name);
    p->skel_path = dup_or_null(skel_path);
    p->slot_name = dup_or_null(slot_name);
    p->ds_card_md = md_clone(card_md);
    append(&inventory_io(iodev)->dev_list, p);
}

void host_pcie_bind(tarn_t *t, const char *iodev, const char *cli_name, const char *skel_path,
                    pri_pcie_dev_t *phys)
{
    bound_pcie_dev_t *b = (bound_pcie_dev_t *)xcalloc(1, sizeof(*b), __LINE__, __FILE__);
    b->cli_name = dup_or_null(cli_name);
    b->skel_path = dup_or_null(skel_path);
    // Borrowed, not copied: host_pcie_free_bound leaves the inventory device alone.
    b->phys_pcie_dev = phys;
    append(&domain_io(t, iodev)->dev_list, b);
}

void host_pcie_free_bound(bound_pcie_dev_t *b)
{
    while (b != NULL) {
        // Read before the node is freed, since the link lives inside it.
        bound_pcie_dev_t *next = b->next;
        free(b->cli_name);
        free(b->skel_path);
        free(b);
        b = next;
    }
}

void host_pcie_free_pri(pri_pcie_dev_t *p)
{
    while (p != NULL) {
        pri_pcie_dev_t *next = p->next;
        free(p->cli_name);
        free(p->skel_path);
        free(p->slot_name);
        // The clone made in host_pcie_add belongs to this record and ends with it.
        md_fini(p->ds_card_md);
        free(p);
        p = next;
    }
}
