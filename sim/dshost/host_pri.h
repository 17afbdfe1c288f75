#ifndef DSHOST_HOST_PRI_H
#define DSHOST_HOST_PRI_H
/* The host's side of the inventory and fault-management services, as
 * its script statements see it. */
#include <stdint.h>

#include <string>

#include "dshost.h"

/* An I/O device of the inventory (pri.iodevices, appended), and one bound
 * to t that is the inventory's device of that name. false with *why when
 * the inventory has no such device. */
void host_add_pri_iodev(const std::string &name, uint64_t cfg_handle, const char *cli_name,
                        bool is_free);
bool host_bind_pri_iodev(tarn_t *t, const std::string &name, std::string *why);
/* The CPU cpu_id belongs to t (for the CPU status stand-ins). */
void host_set_cpu_owner(uint32_t cpu_id, tarn_t *t);

/* The next md_gen_bin fails (fail-md-gen); md_gen_bin takes the failure
 * when one is due. */
void host_md_gen_fail_next(void);
bool host_md_gen_take_failure(void);

/* The slot's waiter counts the signals of pri_cond in host_pri_signals. */
extern int host_pri_signals;
int host_pri_init(void);
void host_pri_fini(void);

#endif
