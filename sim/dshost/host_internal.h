#ifndef DSHOST_INTERNAL_H
#define DSHOST_INTERNAL_H
/* Records shared by the host's units. */
#include <pthread.h>

#include <deque>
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

/* How a frame the host wrote was sent: one way, or by a sender that then
 * waited timeout seconds for its reply. */
struct host_send_t {
    bool one_way;
    int timeout;
};

struct host_chan {
    ds_channel_t chan;            /* first: plug-ins see only this */
    std::string name;
    chan_kind kind;
    int host_fd;
    int peer_fd;
    pthread_mutex_t send_lock;   /* guards the socket's sends, sent, fail_next */
    std::deque<host_send_t> sent; /* one per frame written, not yet read */
    int fail_next;               /* the next send fails with this, when not 0 */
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
/* Writes a whole frame on the channel, unless a failure was forced: 0 or
 * an error number. */
int host_chan_send(host_chan *hc, const void *msg, uint32_t len, const host_send_t &rec);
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
/* now + ms of real time, on the real-time clock. */
void host_real_deadline(int ms, struct timespec *abs);

/* Lines kept in order for a script to take one by one: the daemon's log
 * and the stand-ins' journal. Any thread may push. */
struct host_journal {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
    std::deque<std::string> lines;

    void push(const std::string &line);
    /* The oldest line, waiting up to wait_ms for one; a heap string
     * (free()) or NULL. */
    char *take(int wait_ms);
    void clear();
};

void host_log_fini(void);

/* Journals a call of the daemon's function fn with its arguments as text
 * and gives its scripted (or default) result. */
long host_daemon_called(const char *fn, const std::vector<std::string> &args);
/* The next scripted (or default) result of fn without a journal line: an
 * out-value of the call just journalled. */
long host_daemon_answer_of(const char *fn);
std::string host_arg_tarn(const tarn_t *t);
std::string host_arg_num(long long v);
/* A text as a script writes it ("quoted", escaped), NULL as NULL. */
std::string host_arg_text(const char *s);
void host_daemon_fini(void);

/* Members of the daemon's records by script name ("ldg1.state",
 * "brix.spconfig_current"); false with *why for an unknown one. Values
 * are numbers or domain state names ("ACTIVE"). */
bool host_field_value(const std::string &text, long long *v);
bool host_field_set(const std::string &path, long long v, std::string *why);
bool host_field_get(const std::string &path, long long *v, std::string *why);

/* Text members of the daemon's records ("brix.spconfig_name"): whether
 * path names one, and its value (NULL: none) to set or check. */
bool host_text_field_known(const std::string &path);
void host_text_field_set(const std::string &path, const char *v);
std::string host_text_field_get(const std::string &path, bool *is_null);

/* The bootset store (host_bootsets.cpp): a private directory as
 * brix.bootset_dir unless one is set, removed at the end; a bootset
 * created as the script says; the bootsets present as "NAME" or
 * "NAME degraded", sorted. */
bool host_bootset_name_ok(const std::string &name);
int host_bootsets_init(void);
void host_bootsets_fini(void);
bool host_bootset_create(const std::string &name, int degraded, uint64_t ts, std::string *why);
std::vector<std::string> host_bootsets_present(void);

/* From now on a private response released with text is journalled as
 * "fini_response TEXT" (host_response.cpp), or no longer. */
void host_journal_private_responses(bool on);

/* PCIe devices (host_pcie.cpp): the inventory's device by its cli_name
 * (NULL: none); a device added below the inventory's I/O device iodev
 * (made when missing) with a copy of card_md (NULL: none); an entry of
 * the domain's bound I/O device iodev (made when missing) for phys (NULL:
 * an entry whose physical device is lost); freeing the lists. */
pri_pcie_dev_t *host_pcie_find(const char *cli_name);
void host_pcie_add(const char *iodev, const char *cli_name, const char *skel_path,
                   const char *slot_name, md_t *card_md);
void host_pcie_bind(tarn_t *t, const char *iodev, const char *cli_name, const char *skel_path,
                    pri_pcie_dev_t *phys);
void host_pcie_free_bound(bound_pcie_dev_t *b);
void host_pcie_free_pri(pri_pcie_dev_t *p);

void host_records_init(void);
void host_records_fini(void);

/* Whether the caller runs on the sequencer thread. */
bool host_seq_on_thread(void);

/* Direct I/O and platform notifications (host_dio.cpp): the locks of a
 * new domain record and their end; the end of every poll thread and
 * suspend waiter, before the channels go; the per-domain answer of
 * pcie_is_root_domain; a daemon thread waiting on the domain's suspend
 * outcome, sleeping once this returns (false: none started). */
void host_dio_new_tarn(tarn_t *t);
void host_dio_free_tarn(tarn_t *t);
void host_dio_stop(void);
long long host_dio_root_domain(const tarn_t *t);
void host_dio_set_root_domain(const tarn_t *t, bool root);
bool host_dio_wait_suspend(tarn_t *t);

#endif
