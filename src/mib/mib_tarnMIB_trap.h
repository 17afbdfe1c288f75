#ifndef MIB_TARNMIB_TRAP_H
#define MIB_TARNMIB_TRAP_H
/*
 * The notification poller: every 10 s it compares the manager's domains and
 * six virtual-resource kinds with what it saw the cycle before and sends one
 * notification per difference. The baseline is taken on the agent's main
 * thread; each cycle is collected and compared on the poller's own thread,
 * and its notifications are sent by the main thread. The poller's snapshots
 * are file-scope state of its unit and shared with nothing else.
 */
#include <stdint.h>

#include "mib_tgr_intfc.h"

/* Change flags of the resource notifications. */
#define TARN_CHANGE_ADDED   1
#define TARN_CHANGE_CHANGED 2
#define TARN_CHANGE_REMOVED 3

/* Seconds between two poll cycles. */
#define TARN_TRAP_POLL_SECS 10
/* How often the main thread looks for the notifications of a running cycle. */
#define TARN_TRAP_DELIVER_MSECS 20

/*
 * Registers the repeating poll alarm, and a one-shot alarm that has the
 * poller's thread take the baseline snapshots (domains, then the six
 * resource kinds, as the user "snmpTrap") once the agent's loop runs; a
 * poll due while the baseline is still being taken is skipped. Without
 * that alarm or that thread the baseline is taken on the calling thread.
 * Sends nothing. Called once, by init_tarnMIB, after the tables. A failed
 * snapshot is only traced; a failed poll alarm registration is logged at
 * error priority.
 */
void init_tarnMIB_trap(void);

/*
 * The repeating poll alarm, in the agent's alarm-callback form (both
 * arguments are ignored): hands one cycle to the poller's thread and arms
 * the delivery alarm that sends its notifications on the main thread. A
 * cycle still running when the next is due is not overlapped: the new one
 * is skipped (traced). When the domain list cannot be fetched, the cycle
 * sends nothing and keeps every snapshot as it was, so the next cycle that
 * reaches the manager reports what changed since the last good one.
 */
void tarn_trap_poll(unsigned int clientreg, void *clientarg);

/* One whole cycle on the calling thread, its notifications sent at the end. */
void tarn_trap_run_cycle(void);

/*
 * The domain poll of a cycle: fetches the current domain list and sends the
 * create, state, CPU, memory and destroy notifications. When the list
 * cannot be fetched it sends nothing and leaves the current list empty.
 */
void poll_tarninfo(void);

/* The six resource polls: collect the kind, send added / changed (one per
 * differing attribute) / removed notifications, replace the snapshot. A
 * failed collection sends nothing and keeps the snapshot. */
void poll_vds(void);
void poll_vdisk(void);
void poll_vsw(void);
void poll_vnet(void);
void poll_vcc(void);
void poll_vcons(void);

/*
 * Domain index (1-based position) of a domain name in the current domain
 * list; when absent there, in a freshly fetched domain list (which is not
 * kept); 0 when in neither.
 */
int32_t get_tarnIndex_from_tarninfo(const char *tarn_name);

/* Domain index of a domain name in the previous domain snapshot; 0 when
 * absent. Never asks the manager. */
int32_t get_tarnIndex_from_prev_tarninfo(const char *tarn_name);

/*
 * Collectors: one kind's records over every domain of the current domain
 * list (of the previous snapshot while the current list is unset), as new
 * copies of the compared fields, every other field zero. A domain whose
 * query fails or gives nothing is skipped. 0 with the list (NULL when
 * count is 0), which the caller frees record by record and then the array;
 * -1 with 0 and NULL on an allocation failure.
 */
int get_vds_all(int *count, vds_info_t ***list);
int get_vdisk_all(int *count, vdisk_info_t ***list);
int get_vsw_all(int *count, vsw_info_t ***list);
int get_vnet_all(int *count, vnet_info_t ***list);
int get_vcc_all(int *count, vcc_info_t ***list);
int get_vcons_all(int *count, vcons_info_t ***list);

/*
 * The eleven notification senders. Each builds its varbinds (tarnIndex,
 * tarnName, its own, tarnTrapDesc), hands them to the agent as an
 * enterprise-specific trap of enterprise tarnTraps and frees them. Values
 * are only read during the call. A notification one of whose varbinds
 * cannot be attached is not sent (traced). No result.
 */
void send_tarn_create_trap(int64_t tarn_index, const char *tarn_name);
void send_tarn_destroy_trap(int64_t tarn_index, const char *tarn_name);
void send_state_change_trap(int64_t tarn_index, const char *tarn_name,
                            int32_t prev_state, int32_t new_state);
void send_vcpu_change_trap(int64_t tarn_index, const char *tarn_name,
                           int32_t prev_vcpu, int32_t new_vcpu);
void send_vmem_change_trap(int64_t tarn_index, const char *tarn_name,
                           int32_t prev_memsize, int32_t new_memsize,
                           int32_t prev_memunit, int32_t new_memunit);
void send_vds_change_trap(int64_t tarn_index, const char *tarn_name,
                          const char *vds_name, int32_t change_flag);
void send_vdisk_change_trap(int64_t tarn_index, const char *tarn_name,
                            const char *vdisk_name, int32_t change_flag);
void send_vsw_change_trap(int64_t tarn_index, const char *tarn_name,
                          const char *vsw_name, int32_t change_flag);
void send_vnet_change_trap(int64_t tarn_index, const char *tarn_name,
                           const char *vnet_name, int32_t change_flag);
void send_vcc_change_trap(int64_t tarn_index, const char *tarn_name,
                          const char *vcc_name, int32_t change_flag);
void send_vcons_change_trap(int64_t tarn_index, const char *tarn_name,
                            const char *vcons_name, int32_t change_flag);

#endif
