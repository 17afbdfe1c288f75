#ifndef DSHOST_H
#define DSHOST_H
/*
 * A stand-in for the manager daemon's side of the plug-in interface: it
 * loads plug-ins, keeps channels and service registrations, carries data
 * messages to and from peers over one socket per channel, matches replies
 * to waiting senders, and runs the sequencer.
 *
 * The peer end of each channel is a stream socket on which every message
 * is a complete data frame (8-byte header, handle, payload). Tests and the
 * script runner play the peer on that descriptor.
 */
#include <stddef.h>
#include <stdint.h>

#include "ds_plugin.h"
#include "tgrd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the host (sequencer thread, service-processor, fault-manager and
 * libds channels, the control domain "primary"). 0 or -1. Main thread. */
int dshost_init(void);
/* Sets a member of the daemon's records, "RECORD.FIELD=VALUE" as a
 * script's set writes it (before the plug-ins are loaded: options that
 * info() reads). 0, or -1 with the reason in err. */
int dshost_set_record(const char *assignment, char *err, size_t errlen);
/* Stops every thread, unloads plug-ins, frees every record. */
void dshost_fini(void);

/* Real milliseconds per product second for every time-out, the thread
 * layer's timed waits included (default 1000; the environment variable
 * DSHOST_MS_PER_SECOND sets it at init). */
void dshost_set_ms_per_second(unsigned ms);
unsigned dshost_ms_per_second(void);
/* Ends every wait for a reply at once (DS_ETIME), also those without a
 * limit, until dshost_fini: for a run that stops early. */
void dshost_cancel_waits(void);

/* Loads a plug-in: dlopen (local symbols), _lib_version, info, ops, and
 * the consistency of the registration record. 0, or -1 with a one-line
 * reason in err (room for errlen bytes). */
typedef struct dshost_plugin dshost_plugin_t;
dshost_plugin_t *dshost_load_plugin(const char *path, char *err, int errlen);
/* The registration record the plug-in gave at load (NULL: none). */
const svc_info_t *dshost_plugin_info(const dshost_plugin_t *p);
/* Frees a registration record as the daemon does; NULL is accepted. */
void dshost_free_info(svc_info_t *si);
/* The handler table of service i of the plug-in. */
svc_ops_t *dshost_plugin_ops(const dshost_plugin_t *p, int i);
/* The plug-in's dlopen handle. */
void *dshost_plugin_handle(const dshost_plugin_t *p);

/* The routine `name` exported by a loaded plug-in (the first that has
 * it), or NULL. */
void *dshost_find_routine(const char *name);

/* Adds a domain with its own channel (named after it); the control domain
 * is created by dshost_init. The record stays valid until dshost_fini. */
tarn_t *dshost_add_tarn(const char *name, uint64_t id, tarn_state_t state);
tarn_t *dshost_find_tarn(const char *name);

/* Record builders: a memory block or an I/O device bound to a domain
 * (appended to its lists), an I/O device of the inventory. */
void dshost_bind_mblock(tarn_t *t, uint64_t raddr, uint64_t paddr, uint64_t size);
void dshost_bind_iodevice(tarn_t *t, const char *path);
void dshost_add_pri_iodevice(const char *path);

/* The channel of that name ("spds", "fmactl", "libds" or a domain's). */
ds_channel_t *dshost_channel(const char *name);
/* The peer's end of the channel's socket. */
int dshost_peer_fd(ds_channel_t *chan);

/* Adds a service to a channel with a handler table not from a plug-in
 * (tests). The service starts unregistered. */
ds_svc_t *dshost_add_service(ds_channel_t *chan, const char *svc_id,
                             svc_ops_t *ops);
/* The peer registers svc_id on chan with handle hdl (not 0) and version:
 * the service becomes active and its reg_handler runs on this thread.
 * 0, or -1 when the channel has no such service. */
int dshost_register(ds_channel_t *chan, const char *svc_id, ds_handle_t hdl,
                    uint16_t major, uint16_t minor);
/* A registration that has not come to an end: SVC_REG_PENDING with handle
 * 0, or, with nacked set, refused versions (SVC_INACTIVE, ver_nacked).
 * No handler runs. 0, or -1 when the channel has no such service. */
int dshost_register_unfinished(ds_channel_t *chan, const char *svc_id, int nacked);
/* The registration ends: unreg_handler runs, then the handle becomes 0. */
int dshost_unregister(ds_channel_t *chan, const char *svc_id);

/* Waits until the sequencer has run everything queued so far; -1 at once
 * while it is held. */
int dshost_seq_drain(void);
/* Holds (hold not 0) or releases the sequencer: while held, queued work
 * waits. */
void dshost_seq_hold(int hold);
/* Items queued or running on the sequencer. */
int dshost_seq_pending(void);

/* The next send on chan fails with err (not 0) and writes nothing. */
int dshost_fail_next_send(ds_channel_t *chan, int err);
/* How the oldest frame not yet taken on chan was sent; 1 with *out, 0
 * when every frame's record was taken. Peers take one per frame read. */
typedef struct dshost_send {
    int one_way;
    int timeout;                 /* seconds the sender waited; -1 no limit */
} dshost_send_t;
int dshost_take_send(ds_channel_t *chan, dshost_send_t *out);

/* The daemon's log: the next complete line (warning, ewarning, zprintf),
 * waiting up to wait_ms for one; a heap string (free()) or NULL. */
char *dshost_log_take(int wait_ms);
/* Called with the line of a fatal report just before the process ends. */
void dshost_set_fatal_hook(void (*hook)(const char *line));

/* The daemon stand-ins' journal: the next call as "name arg...", waiting
 * up to wait_ms; a heap string (free()) or NULL. */
char *dshost_daemon_take(int wait_ms);
/* Queues result as the answer of the next call of the daemon function fn;
 * -1 for a function the host does not stand in for. */
int dshost_daemon_answer(const char *fn, long result);
/* Scripted answers no call has taken yet; the first such function's name
 * goes to fn (room for n bytes). */
int dshost_daemon_unanswered(char *fn, size_t n);

/* Counters for checks: replies handed to a waiting sender, offers that
 * found no sender, senders that timed out. */
typedef struct dshost_stats {
    unsigned long matched;
    unsigned long unmatched;
    unsigned long timeouts;
} dshost_stats_t;
void dshost_get_stats(dshost_stats_t *st);

/* A new empty response; dshost_response_free accepts NULL. */
response_t *dshost_response_new(void);
void dshost_response_free(response_t *r);

#ifdef __cplusplus
}
#endif
#endif
