#ifndef DS_REGISTRY_H
#define DS_REGISTRY_H
/*
 * The registration of every service of every plug-in: what each plug-in's
 * info() and ops() must give. Versions are written as the daemon prints
 * them ("3.0 2.1", newest first); lib_versions NULL means the service has
 * no library capability record; a NULL handler is an empty slot. The
 * channel and service lists end at their first NULL entry.
 */
#define DS_REG_MAX_SVCS  4
#define DS_REG_MAX_CHANS 3

typedef struct ds_reg_handlers {
    const char *reg;
    const char *unreg;
    const char *data;
    const char *seq;
} ds_reg_handlers_t;

typedef struct ds_reg_svc {
    const char *id;
    int props;
    const char *lib_versions;
    ds_reg_handlers_t handlers;
} ds_reg_svc_t;

typedef struct ds_reg_row {
    const char *plugin;
    const char *chans[DS_REG_MAX_CHANS + 1];
    const char *versions;
    ds_reg_svc_t svcs[DS_REG_MAX_SVCS + 1];
} ds_reg_row_t;

extern const ds_reg_row_t ds_registration_table[];
extern const int ds_registration_count;

/* The row of plugin, or NULL. */
const ds_reg_row_t *ds_registration_find(const char *plugin);
/* The number of services and of channels of a row. */
int ds_reg_num_svcs(const ds_reg_row_t *row);
int ds_reg_num_chans(const ds_reg_row_t *row);

#endif
