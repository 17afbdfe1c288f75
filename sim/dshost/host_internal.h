#ifndef DSHOST_INTERNAL_H
#define DSHOST_INTERNAL_H
/* Records shared by the host's units. */
#include <pthread.h>

#include <string>
#include <vector>

#include "dshost.h"

struct host_chan;

struct host_svc {
    ds_svc_t svc;                 /* first: plug-ins see only this */
    std::string id;
    host_chan *hc;
    dshost_plugin_t *plugin;      /* NULL for a test service */
};

enum chan_kind { CHAN_GUEST, CHAN_LIBDS, CHAN_SPDS, CHAN_FMACTL };

struct host_chan {
    ds_channel_t chan;            /* first: plug-ins see only this */
    std::string name;
    chan_kind kind;
    int host_fd;
    int peer_fd;
    pthread_mutex_t send_lock;
    pthread_t rx_thread;
    bool rx_running;
    std::vector<host_svc *> svcs;
};

struct dshost_plugin {
    std::string path;
    void *handle;
    svc_info_t *info;
    std::vector<svc_ops_t *> ops;
};

/* Host-wide lock over channels, services and plug-ins. */
extern pthread_mutex_t host_lock;

host_chan *host_chan_of(ds_channel_t *chan);
host_chan *host_chan_new(const std::string &name, chan_kind kind, tarn_t *t);
void host_chans_fini(void);
/* Adds to every channel of the plug-in's kinds a service per id. */
void host_chans_attach_plugin(dshost_plugin_t *p);
void host_chans_attach_plugin_one(dshost_plugin_t *p, host_chan *hc);
/* dlsym in one plug-in's own scope. */
extern "C" void *dshost_lookup_symbol(void *handle, const char *name);
chan_kind host_kind_of(const char *chan_name, bool *known);

void host_plugins_fini(void);

int host_seq_init(void);
void host_seq_fini(void);

void host_match_fini(void);
/* Scaled deadline helper: now + seconds of product time, monotonic. */
void host_deadline(int seconds, struct timespec *abs);

void host_records_init(void);
void host_records_fini(void);

#endif
