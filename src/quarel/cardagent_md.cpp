/*
 * Fitting a domain's card MD to the slots it owns: the slots assigned to
 * the domain stay (and each one's part becomes its device's stored card
 * MD), the others go.
 */
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "cardagent_internal.h"
#include "util.h"

/* The domain's physical device in slot `name`, NULL when it owns none. */
static pri_pcie_dev_t *dscard_check_assigne_by_slotname(tarn_t *d, const char *name)
{
    for (bound_iodevice_t *io = d->bound.iodevices; io != NULL; io = io->next)
        for (bound_pcie_dev_t *b = io->dev_list; b != NULL; b = b->next) {
            pri_pcie_dev_t *p = b->phys_pcie_dev;
            if (p == NULL) {
                warning("%s, %s : Internal error at %s %s %s", DSCARD_SVC,
                        "dscard_check_assigne_by_slotname", d->namep,
                        b->cli_name != NULL ? b->cli_name : "",
                        b->skel_path != NULL ? b->skel_path : "");
                continue;
            }
            if (p->slot_name != NULL && strcmp(p->slot_name, name) == 0)
                return p;
        }
    return NULL;
}

/* Replaces p's stored card MD by the part of m that describes slot s. */
static void dscard_make_pci_md(md_t *m, pri_pcie_dev_t *p, const char *s)
{
    if (p->ds_card_md == NULL) {
        warning("%s, %s Argument error : %s", DSCARD_SVC, "dscard_make_pci_md", s);
        return;
    }
    md_t *c = md_clone(m);
    if (dscard_fix_md_data(c, NULL, s) != 1) {
        warning("%s, %s Data fix error : %s", DSCARD_SVC, "dscard_make_pci_md", s);
        md_fini(c);
        return;
    }
    mde_cookie_t root = md_find_node(c, "root");
    mde_cookie_t below;
    if (root == MDE_INVAL_ELEM_COOKIE || md_get_prop_arc(c, root, "fwd", &below) < 0) {
        warning("%s, %s Missing fwd arc in MD root node : %s", DSCARD_SVC, "dscard_make_pci_md", s);
        md_fini(c);
        return;
    }
    /* Cookies are positions: the root is found again after the first
     * deletion. */
    md_delete_node(c, below);
    md_delete_node(c, md_find_node(c, "root"));
    md_fini(p->ds_card_md);
    p->ds_card_md = c;
}

int dscard_fix_md_data(md_t *m, tarn_t *d, const char *s)
{
    int count = md_node_count(m);
    std::vector<mde_cookie_t> list(count > 0 ? (size_t)count : 1);
    mde_str_cookie_t fwd = md_find_name(m, "fwd");
    mde_cookie_t start = md_root_node(m);
    /* An MD of no nodes has no root either. */
    if (count <= 0 || start == MDE_INVAL_ELEM_COOKIE ||
        md_scan_dag(m, start, md_find_name(m, "root"), fwd, list.data()) != 1) {
        warning("%s The MD data does not contain a singleton root node.", DSCARD_SVC);
        return 0;
    }
    mde_cookie_t root = list[0], r;
    if (md_get_prop_arc(m, root, "fwd", &r) < 0) {
        warning("%s Missing fwd arc in MD root node", DSCARD_SVC);
        return 0;
    }
    int nslots = md_scan_dag(m, root, md_find_name(m, "hotplug-slot"), fwd, list.data());
    if (nslots <= 0)
        return 0;
    if (nslots > DSCARD_MAX_SLOTS) {
        warning("%s No available physical devices", DSCARD_SVC);
        return 0;
    }

    int kept = 0;
    std::vector<bool> gone((size_t)nslots, false);
    for (int i = 0; i < nslots; i++) {
        mde_cookie_t slot = list[(size_t)i], back;
        char *names;
        if (md_get_prop_arc(m, slot, "back", &back) < 0) {
            warning("%s Missing back arc in MD hotplug-slot node", DSCARD_SVC);
            return kept > 0 ? 1 : 0;
        }
        if (back != r)
            continue;
        if (md_get_prop_str(m, slot, "slot-names", &names) < 0) {
            warning("%s Missing slot-names field in MD hotplug-slot node", DSCARD_SVC);
            continue;
        }
        if (d != NULL) {
            pri_pcie_dev_t *p = dscard_check_assigne_by_slotname(d, names);
            if (p != NULL) {
                dscard_make_pci_md(m, p, names);
                kept++;
            } else {
                gone[(size_t)i] = true;
            }
        } else if (s != NULL && strcmp(names, s) == 0) {
            kept++;
        } else {
            gone[(size_t)i] = true;
        }
    }
    for (int i = 0; i < nslots; i++)
        if (gone[(size_t)i])
            md_mark_node_deleted(m, list[(size_t)i]);
    md_scour(m, md_find_name(m, "back"));
    return kept > 0 ? 1 : 0;
}
