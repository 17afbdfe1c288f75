#ifndef TGRD_VARS_H
#define TGRD_VARS_H
/*
 * A domain's boot variables and keystore entries as the daemon keeps
 * them, the configuration database's record of the variables, and the
 * resource events of the daemon's clients. seq_update_vars and
 * database_save are in tgrd.h.
 */
#include "tgrd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets name to value for tarnp: 0 when it held that value already. The
 * daemon copies both texts. */
int add_tarn_variable(tarn_t *tarnp, const char *name, const char *value);
/* The value of name, NULL when tarnp has no such variable. */
const char *get_tarn_variable(tarn_t *tarnp, const char *name);
void del_tarn_variable(tarn_t *tarnp, const char *name);

int add_tarn_key(tarn_t *tarnp, const char *name, const char *value);
const char *get_tarn_key(tarn_t *tarnp, const char *name);
void del_tarn_key(tarn_t *tarnp, const char *name);

/* The variable in the configuration database (written by database_save). */
void database_tarn_add_variable(tarn_t *tarnp, const char *name, const char *value);
void database_tarn_del_variable(tarn_t *tarnp, const char *name);

/* Tells the daemon's clients that a resource of tarnp changed. */
void event_send_res_event(const char *event, tarn_t *tarnp, void *rsrc, void *old, int flag);

#ifdef __cplusplus
}
#endif
#endif
