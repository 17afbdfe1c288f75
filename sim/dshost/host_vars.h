#ifndef DSHOST_HOST_VARS_H
#define DSHOST_HOST_VARS_H
/* The domains' variables and keys as the script statements see them
 * (host_vars.cpp). */
#include <map>
#include <string>

#include "dshost.h"

enum host_var_kind { HOST_VARIABLES, HOST_KEYS };

/* Sets name to value in the domain's variables or keys. */
void host_vars_set(host_var_kind kind, const tarn_t *t, const std::string &name,
                   const std::string &value);
/* The domain's variables or keys, by name. */
std::map<std::string, std::string> host_vars_of(host_var_kind kind, const tarn_t *t);
void host_vars_fini(void);

#endif
