/*
 * Channels, their services, the per-channel receive thread and sends.
 * Frames on a channel socket: msg_type u32, payload_len u32 (big-endian),
 * then payload_len bytes starting with the receiving service's handle.
 */
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ds_errno.h"
#include "host_internal.h"
#include "util.h"

// Guards the two lists below, each channel's svcs and the registration fields of a service.
// Service handlers are called with it released: it is not recursive, and a handler may come back
// through ds_lookup_svc or dshost_register.
pthread_mutex_t host_lock = PTHREAD_MUTEX_INITIALIZER;

static std::vector<host_chan *> host_chans;
static std::vector<dshost_plugin_t *> attached_plugins;

/* Frames larger than this are refused: they would only come from a
 * broken or hostile peer. */
static const uint32_t MAX_FRAME = 16u << 20;

// The casts come before the shifts because a byte of 0x80 or more shifted by 24 would overflow
// int. Bytes 00 00 01 02 give 258.
static uint32_t rd32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static uint64_t rd64(const uint8_t *p)
{
    return ((uint64_t)rd32(p) << 32) | rd32(p + 4);
}

// A stream socket may hand over a frame in pieces, so this loops until n bytes are in. End of file
// counts as failure, even between frames.
static int read_full(int fd, void *buf, size_t n)
{
    uint8_t *p = (uint8_t *)buf;
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        p += r;
        n -= (size_t)r;
    }
    return 0;
}

static int write_full(int fd, const void *buf, size_t n)
{
    const uint8_t *p = (const uint8_t *)buf;
    while (n > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE would by
        // default end the whole process.
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        p += r;
        n -= (size_t)r;
    }
    return 0;
}

// Sends one complete frame, header included. A failure set by dshost_fail_next_send is used up
// here: its code is returned, nothing is written and nothing is recorded. The lock is held over
// the whole write so that frames of two threads cannot mix.
int host_chan_send(host_chan *hc, const void *msg, uint32_t len, const host_send_t &rec)
{
    pthread_mutex_lock(&hc->send_lock);
    int rc = hc->fail_next;
    hc->fail_next = 0;
    if (rc == 0) {
        rc = write_full(hc->host_fd, msg, len) == 0 ? 0 : DS_EIO;
        /* Under the send lock, so the records keep the order of the
         * frames on the socket. */
        if (rc == 0)
            hc->sent.push_back(rec);
    }
    pthread_mutex_unlock(&hc->send_lock);
    return rc;
}

host_chan *host_chan_of(ds_channel_t *chan)
{
    /* ds_channel_t is the first member of host_chan. */
    return reinterpret_cast<host_chan *>(chan);
}

// The caller holds host_lock. The result may be used after unlocking, as services stay allocated
// until host_chans_fini.
static host_svc *find_svc_locked(host_chan *hc, const char *svc_id)
{
    for (host_svc *s : hc->svcs)
        if (s->id == svc_id)
            return s;
    return NULL;
}

static host_svc *find_svc_by_hdl_locked(host_chan *hc, uint64_t hdl)
{
    // Handle 0 marks a service that is not registered; without the first test a frame carrying 0
    // would reach the first such service.
    for (host_svc *s : hc->svcs)
        if (s->svc.hdl != 0 && s->svc.hdl == hdl)
            return s;
    return NULL;
}

/* Hands every data frame of the peer to the data handler of the service
 * its handle names; frames for no service are dropped. */
static void *rx_main(void *arg)
{
    host_chan *hc = (host_chan *)arg;
    for (;;) {
        uint8_t hdr[8];
        if (read_full(hc->host_fd, hdr, sizeof(hdr)) != 0)
            break;
        uint32_t type = rd32(hdr);
        uint32_t plen = rd32(hdr + 4);
        // Checked before allocating, since the peer chooses the length: 16777216 bytes still pass,
        // one more does not. The unread payload leaves no way to find the next header, so the loop
        // ends.
        if (plen > MAX_FRAME) {
            warning("channel \"%s\": frame of %u bytes refused, channel closed",
                    hc->name.c_str(), plen);
            break;
        }
        uint8_t *msg = plen > 0 ? (uint8_t *)xmalloc((int)plen, __LINE__, __FILE__) : NULL;
        if (plen > 0 && read_full(hc->host_fd, msg, plen) != 0) {
            free(msg);
            break;
        }
        // The payload has been read in full by now, so dropping the frame leaves the stream at the
        // next header. An empty payload, with msg NULL, also ends here.
        if (type != DS_DATA_MSG_TYPE || plen < DS_HANDLE_LEN) {
            warning("channel \"%s\": message of type %u and %u bytes dropped",
                    hc->name.c_str(), type, plen);
            free(msg);
            continue;
        }
        uint64_t hdl = rd64(msg);
        // The handler pointer is fetched under the lock but called after it. NULL covers an
        // unknown handle, a service without ops and ops without a data handler.
        pthread_mutex_lock(&host_lock);
        host_svc *s = find_svc_by_hdl_locked(hc, hdl);
        svc_data_handler_t h = (s != NULL && s->svc.ops != NULL) ? s->svc.ops->data_handler : NULL;
        pthread_mutex_unlock(&host_lock);
        if (h == NULL) {
            free(msg);
            continue;
        }
        h(&s->svc, msg, plen);    /* the handler owns msg now */
    }
    return NULL;
}

host_chan *host_chan_new(const std::string &name, chan_kind kind, tarn_t *t)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        ewarning("socketpair for channel \"%s\"", name.c_str());
        return NULL;
    }
    host_chan *hc = new host_chan();
    hc->name = name;
    // Borrows the storage of hc->name, which therefore must not change while the channel lives.
    hc->chan.name = hc->name.c_str();
    hc->chan.tarnp = t;
    hc->kind = kind;
    hc->host_fd = sv[0];
    hc->peer_fd = sv[1];
    pthread_mutex_init(&hc->send_lock, NULL);
    // send_lock has to be ready before this, as a handler on the new thread may send. If the
    // thread cannot be started the channel still exists and can send, but receives nothing;
    // rx_running tells host_chans_fini whether to join.
    hc->rx_running = pthread_create(&hc->rx_thread, NULL, rx_main, hc) == 0;

    // Listing the channel and copying the plug-ins is one step under the lock, as is the reverse
    // in host_chans_attach_plugin. Whichever comes second sees the other, so no pair of channel
    // and plug-in is missed. The attaching waits for the unlock because add_svc takes host_lock.
    pthread_mutex_lock(&host_lock);
    host_chans.push_back(hc);
    std::vector<dshost_plugin_t *> plugins = attached_plugins;
    pthread_mutex_unlock(&host_lock);
    for (dshost_plugin_t *p : plugins)
        host_chans_attach_plugin_one(p, hc);
    return hc;
}

// An unknown name also returns CHAN_GUEST, so callers must look at *known first: "ds" gives
// CHAN_GUEST with true, "abc" gives CHAN_GUEST with false.
chan_kind host_kind_of(const char *n, bool *known)
{
    *known = true;
    if (strcmp(n, "ds") == 0)
        return CHAN_GUEST;
    if (strcmp(n, "libds") == 0)
        return CHAN_LIBDS;
    if (strcmp(n, "spds") == 0)
        return CHAN_SPDS;
    if (strcmp(n, "fmactl") == 0)
        return CHAN_FMACTL;
    *known = false;
    return CHAN_GUEST;
}

// Finds or creates. When the id already exists on the channel, that service is returned unchanged
// and ops and p are ignored, so the first to add an id keeps it.
static host_svc *add_svc(host_chan *hc, const char *svc_id, svc_ops_t *ops,
                         dshost_plugin_t *p)
{
    pthread_mutex_lock(&host_lock);
    host_svc *s = find_svc_locked(hc, svc_id);
    if (s == NULL) {
        s = new host_svc();
        s->id = svc_id;
        // Points into the service's own copy of the id, so the caller's string need not outlive
        // the call.
        s->svc.svc_id = s->id.c_str();
        s->svc.hdl = 0;
        s->svc.state = SVC_INACTIVE;
        s->svc.chan = &hc->chan;
        s->svc.ops = ops;
        s->hc = hc;
        s->plugin = p;
        hc->svcs.push_back(s);
    }
    pthread_mutex_unlock(&host_lock);
    return s;
}

void host_chans_attach_plugin_one(dshost_plugin_t *p, host_chan *hc)
{
    const svc_info_t *si = p->info;
    if (si == NULL)
        return;
    // The plug-in's channel names are matched by kind, not against hc->name. With names "ds" and
    // "spds", a CHAN_SPDS channel skips the first and gets all num_svcs services at the second;
    // ops[i] belongs to svcs[i].
    for (int c = 0; c < si->num_chans; c++) {
        bool known;
        chan_kind k = host_kind_of(si->chan_names[c], &known);
        if (!known || k != hc->kind)
            continue;
        for (int i = 0; i < si->num_svcs; i++)
            add_svc(hc, si->svcs[i], p->ops[i], p);
    }
}

void host_chans_attach_plugin(dshost_plugin_t *p)
{
    pthread_mutex_lock(&host_lock);
    attached_plugins.push_back(p);
    std::vector<host_chan *> chans = host_chans;
    pthread_mutex_unlock(&host_lock);
    for (host_chan *hc : chans)
        host_chans_attach_plugin_one(p, hc);
}

// Pointers to channels and services handed out earlier are dead after this.
void host_chans_fini(void)
{
    pthread_mutex_lock(&host_lock);
    std::vector<host_chan *> chans;
    // The list is emptied under the lock, which is then released before joining: a receive thread
    // may need host_lock to finish its last frame.
    chans.swap(host_chans);
    attached_plugins.clear();
    pthread_mutex_unlock(&host_lock);
    for (host_chan *hc : chans) {
        // Wakes a receive thread blocked in read, which then sees end of file. Closing and
        // deleting wait for the join, since the thread uses the descriptor and the services until
        // it ends.
        shutdown(hc->host_fd, SHUT_RDWR);
        if (hc->rx_running)
            pthread_join(hc->rx_thread, NULL);
        close(hc->host_fd);
        close(hc->peer_fd);
        for (host_svc *s : hc->svcs)
            delete s;
        pthread_mutex_destroy(&hc->send_lock);
        delete hc;
    }
}

extern "C" {

// Names are not checked for duplicates on creation; the channel made first is the one found. name
// must not be NULL.
ds_channel_t *dshost_channel(const char *name)
{
    pthread_mutex_lock(&host_lock);
    ds_channel_t *r = NULL;
    for (host_chan *hc : host_chans)
        if (hc->name == name) {
            r = &hc->chan;
            break;
        }
    pthread_mutex_unlock(&host_lock);
    return r;
}

// The descriptor stays the host's and is closed in host_chans_fini, so the caller must not close
// it.
int dshost_peer_fd(ds_channel_t *chan)
{
    return chan != NULL ? host_chan_of(chan)->peer_fd : -1;
}

// A service added here has no plug-in, so ds_service_routine finds no routines for it.
ds_svc_t *dshost_add_service(ds_channel_t *chan, const char *svc_id, svc_ops_t *ops)
{
    if (chan == NULL || svc_id == NULL)
        return NULL;
    return &add_svc(host_chan_of(chan), svc_id, ops, NULL)->svc;
}

// Handle 0 is refused because it stands for "not registered". The handle, state and version are
// set before reg_handler runs, so the handler sees an active service.
int dshost_register(ds_channel_t *chan, const char *svc_id, ds_handle_t hdl,
                    uint16_t major, uint16_t minor)
{
    if (chan == NULL || svc_id == NULL || hdl == 0)
        return -1;
    pthread_mutex_lock(&host_lock);
    host_svc *s = find_svc_locked(host_chan_of(chan), svc_id);
    if (s != NULL) {
        s->svc.hdl = hdl;
        s->svc.state = SVC_ACTIVE;
        s->svc.ver_nacked = 0;
        s->svc.version.major_number = major;
        s->svc.version.minor_number = minor;
    }
    pthread_mutex_unlock(&host_lock);
    if (s == NULL)
        return -1;
    if (s->svc.ops != NULL && s->svc.ops->reg_handler != NULL)
        s->svc.ops->reg_handler(&s->svc);
    return 0;
}

// Leaves a service short of registration without calling a handler: nacked 1 gives SVC_INACTIVE
// with ver_nacked 1, nacked 0 gives SVC_REG_PENDING with ver_nacked 0. The zero handle keeps data
// frames from it.
int dshost_register_unfinished(ds_channel_t *chan, const char *svc_id, int nacked)
{
    if (chan == NULL || svc_id == NULL)
        return -1;
    pthread_mutex_lock(&host_lock);
    host_svc *s = find_svc_locked(host_chan_of(chan), svc_id);
    if (s != NULL) {
        s->svc.hdl = 0;
        s->svc.state = nacked ? SVC_INACTIVE : SVC_REG_PENDING;
        s->svc.ver_nacked = nacked ? 1 : 0;
    }
    pthread_mutex_unlock(&host_lock);
    return s != NULL ? 0 : -1;
}

int dshost_unregister(ds_channel_t *chan, const char *svc_id)
{
    if (chan == NULL || svc_id == NULL)
        return -1;
    pthread_mutex_lock(&host_lock);
    host_svc *s = find_svc_locked(host_chan_of(chan), svc_id);
    pthread_mutex_unlock(&host_lock);
    if (s == NULL)
        return -1;
    // Called before the handle is cleared, so the handler still sees the registration that is
    // ending.
    if (s->svc.ops != NULL && s->svc.ops->unreg_handler != NULL)
        s->svc.ops->unreg_handler(&s->svc);
    pthread_mutex_lock(&host_lock);
    s->svc.hdl = 0;
    s->svc.state = SVC_INACTIVE;
    pthread_mutex_unlock(&host_lock);
    return 0;
}

// Finds services in any state, so a result does not mean that the service is registered.
ds_svc_t *ds_lookup_svc(ds_channel_t *chan, const char *svc_id)
{
    if (chan == NULL || svc_id == NULL)
        return NULL;
    pthread_mutex_lock(&host_lock);
    host_svc *s = find_svc_locked(host_chan_of(chan), svc_id);
    pthread_mutex_unlock(&host_lock);
    return s != NULL ? &s->svc : NULL;
}

void ds_fill_data_header(void *buf, ds_handle_t hdl, uint32_t n)
{
    uint8_t *p = (uint8_t *)buf;
    // The payload length counts the 8 handle bytes as well as the n bytes after them: n = 100
    // gives 108, stored as 00 00 00 6c. buf needs room for 16 bytes, and the caller puts its data
    // behind them.
    uint32_t plen = n + 8;
    uint8_t w[16] = {
        0, 0, 0, DS_DATA_MSG_TYPE,
        (uint8_t)(plen >> 24), (uint8_t)(plen >> 16), (uint8_t)(plen >> 8), (uint8_t)plen,
        (uint8_t)(hdl >> 56), (uint8_t)(hdl >> 48), (uint8_t)(hdl >> 40), (uint8_t)(hdl >> 32),
        (uint8_t)(hdl >> 24), (uint8_t)(hdl >> 16), (uint8_t)(hdl >> 8), (uint8_t)hdl,
    };
    memcpy(p, w, sizeof(w));
}

// len counts the header too. The frame is recorded as one-way with timeout 0, which
// dshost_take_send later reports.
int ds_chan_send_msg(ds_channel_t *chan, void *msg, uint32_t len)
{
    if (chan == NULL || msg == NULL || len < DS_HDR_LEN)
        return DS_EINVAL;
    host_send_t rec;
    rec.one_way = true;
    rec.timeout = 0;
    return host_chan_send(host_chan_of(chan), msg, len, rec);
}

// Zero is refused since fail_next uses it for "no failure pending". A second call before the next
// send replaces the first code.
int dshost_fail_next_send(ds_channel_t *chan, int err)
{
    if (chan == NULL || err == 0)
        return -1;
    host_chan *hc = host_chan_of(chan);
    pthread_mutex_lock(&hc->send_lock);
    hc->fail_next = err;
    pthread_mutex_unlock(&hc->send_lock);
    return 0;
}

// Takes the oldest record without waiting. It returns 0 and leaves *out untouched when there is
// none; sends that failed are not among the records.
int dshost_take_send(ds_channel_t *chan, dshost_send_t *out)
{
    if (chan == NULL)
        return 0;
    host_chan *hc = host_chan_of(chan);
    pthread_mutex_lock(&hc->send_lock);
    bool any = !hc->sent.empty();
    if (any) {
        out->one_way = hc->sent.front().one_way;
        out->timeout = hc->sent.front().timeout;
        hc->sent.pop_front();
    }
    pthread_mutex_unlock(&hc->send_lock);
    return any ? 1 : 0;
}

void *ds_service_routine(ds_channel_t *chan, const char *svc_id, const char *name)
{
    if (chan == NULL || svc_id == NULL || name == NULL)
        return NULL;
    pthread_mutex_lock(&host_lock);
    host_svc *s = find_svc_locked(host_chan_of(chan), svc_id);
    // Only the plug-in's handle is read under the lock; the symbol lookup runs after it is
    // released.
    void *h = (s != NULL && s->plugin != NULL) ? s->plugin->handle : NULL;
    pthread_mutex_unlock(&host_lock);
    return h != NULL ? dshost_lookup_symbol(h, name) : NULL;
}

void *ds_channel_service_routine(ds_channel_t *chan, const char *svc_id, const char *name)
{
    return ds_service_routine(chan, svc_id, name);
}

} /* extern "C" */
