#ifndef DS_REGISTRY_H
#define DS_REGISTRY_H
/*
 * The registration of every service of every plug-in: what each plug-in's
 * info() and ops() must give. Versions are written as the daemon prints
 * them ("3.0 2.1", newest first); a NULL library entry means the service
 * has no library capability record; a NULL handler is an empty slot.
 */
#define DS_REG_MAX_SVCS  4
#define DS_REG_MAX_CHANS 3

enum { DS_REG_REG, DS_REG_UNREG, DS_REG_DATA, DS_REG_SEQ, DS_REG_NHANDLERS };

typedef struct ds_reg_row {
    const char *plugin;
    int num_svcs;
    const char *svcs[DS_REG_MAX_SVCS];
    int num_chans;
    const char *chans[DS_REG_MAX_CHANS];
    int props[DS_REG_MAX_SVCS];
    const char *versions;
    const char *lib_versions[DS_REG_MAX_SVCS];
    const char *handlers[DS_REG_MAX_SVCS][DS_REG_NHANDLERS];
} ds_reg_row_t;

extern const ds_reg_row_t ds_registration_table[];
extern const int ds_registration_count;

/* The row of plugin, or NULL. */
const ds_reg_row_t *ds_registration_find(const char *plugin);

#endif
