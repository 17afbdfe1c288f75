/*
 * send_xml_to_tgr against the manager-daemon simulator (and, where the
 * exact bytes matter, against a raw peer in this test), inside the test
 * launcher's private network. Every case checks the result, the error log,
 * the descriptors and that the request document is untouched.
 */
#include "channel_test_peer.h"
#include "manager_peer.h"
#include "mib_tgr_channel.h"
#include "test_be32.h"
#include "test_doc.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <libxml/parser.h>
#include <netinet/in.h>
#include <poll.h>
#include <syslog.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

sim_process sim;

struct outcome {
    xml_doc_ptr reply;
    double seconds = 0;
    bool request_intact = false;
    int fd_delta = 0;
    std::vector<std::string> errors;
};

void exchange(outcome &o, const char *user, const char *action, const char *domain)
{
    log_reset();
    xml_doc_ptr req = request_doc(user, action, domain);
    std::string before = doc_text(req.get());
    int fds = open_fd_count();
    auto t0 = std::chrono::steady_clock::now();
    o.reply.reset(send_xml_to_tgr(req.get()));
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    o.fd_delta = open_fd_count() - fds;
    o.request_intact = doc_text(req.get()) == before;
    o.errors = log_errors();
}

std::string reply_status(const xml_doc_ptr &reply)
{
    xmlNodePtr s = child(child(root_of(reply), "response"), "status");
    return s ? text_of(s) : "(none)";
}

/* One simulator for the whole program; each case sets its own switches. */
class sim_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_STREQ(getenv("TARN_IN_NAMESPACE"), "1") << "run inside tests/launcher/ns_run.sh";
        log_capture_start();
        std::string dir = "/var/opt/KVRNtgr/channel-test";
        mkdir(dir.c_str(), 0755);
        std::string err;
        ASSERT_TRUE(
            sim_start(sim, TGRD_SIM_PATH, dir, std::string(CHAN_DATA_DIR) + "/model.xml", err))
            << err;
    }
    void TearDown() override { sim_stop(sim); }
};
const ::testing::Environment *const sim_env = ::testing::AddGlobalTestEnvironment(new sim_environment);

class ChannelExchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GT(sim.pid, 0);
        ASSERT_EQ(sim_control(sim, "clear"), "ok");
    }
    void fault(const std::string &spec) { ASSERT_EQ(sim_control(sim, "fault " + spec), "ok") << spec; }
};

TEST_F(ChannelExchange, RoundTripIsJournalled)
{
    struct row {
        const char *user, *action, *domain;
        const char *j_user, *j_domain; /* as the journal writes them */
    };
    const row rows[] = {
        {"snmpV2", "list-domain", nullptr, "snmpV2", "-"},
        {"admin & <ops>", "start-domain", "ldg1", "admin%20&%20<ops>", "ldg1"},
        {nullptr, "list-domain", "primary", "-", "primary"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.action);
        size_t seen = journal_read(sim).size();
        outcome o;
        exchange(o, r.user, r.action, r.domain);
        ASSERT_NE(o.reply, nullptr);
        EXPECT_STREQ(reinterpret_cast<const char *>(root_of(o.reply)->name), "TGR_interface");
        EXPECT_EQ(reply_status(o.reply), "success");
        EXPECT_TRUE(o.errors.empty());
        EXPECT_EQ(o.fd_delta, 0);
        EXPECT_TRUE(o.request_intact);

        auto lines = journal_wait_beyond(sim, seen);
        ASSERT_EQ(lines.size(), seen + 1);
        journal_line &j = lines.back();
        EXPECT_EQ(j["class"], "2");
        EXPECT_EQ(j["version"], "1.0");
        EXPECT_EQ(j["type"], "6");
        EXPECT_EQ(j["reqid"], "1");
        EXPECT_EQ(j["user"], r.j_user);
        EXPECT_EQ(j["action"], r.action);
        EXPECT_EQ(j["domain"], r.j_domain);
        EXPECT_EQ(j["requests"], "1");
        EXPECT_EQ(j["broke"], "-");
    }
}

/* The trace of the reply shows exactly rp_len bytes of text: the body has
 * no terminator, and with huge-length=4096 blanks follow the text inside
 * the body, so a trace that ran on to a NUL would show them (or read past
 * the body). */
TEST_F(ChannelExchange, ReplyTraceStopsAtTheReceivedText)
{
    for (const char *f : {"", "huge-length=4096"}) {
        SCOPED_TRACE(f);
        ASSERT_EQ(sim_control(sim, "clear"), "ok");
        if (*f)
            fault(f);
        outcome o;
        exchange(o, "snmpV1", "list-domain", nullptr);
        ASSERT_NE(o.reply, nullptr);
        const std::string head = "send_xml_to_tgr: XML received from tgrd: size=";
        int found = 0;
        for (const log_entry &e : log_entries()) {
            if (e.priority != LOG_DEBUG || e.text.compare(0, head.size(), head) != 0)
                continue;
            found++;
            size_t size = strtoul(e.text.c_str() + head.size(), nullptr, 10);
            size_t nl = e.text.find('\n');
            ASSERT_NE(nl, std::string::npos);
            EXPECT_LT(size, 4000u);
            EXPECT_EQ(e.text.size(), nl + 1 + size + 1) << e.text;
            EXPECT_EQ(e.text.compare(e.text.size() - 18, 18, "</TGR_interface>\n\n"), 0) << e.text;
        }
        EXPECT_EQ(found, 1);
    }
}

struct fault_case {
    const char *fault;
    std::vector<std::string> errors; /* exact log lines at error priority */
    const char *answer;              /* the journal's answer field; NULL: no connection */
};

TEST_F(ChannelExchange, HandshakeAndReplyFaultsFailTheExchange)
{
    const fault_case cases[] = {
        {"nack", {"tarnMIB: Version mismatch \n"}, "nack"},
        {"error", {"tarnMIB: protocol error \n"}, "error"},
        {"close-before-ack", {"tarnMIB: Failed to receive initial handshake response\n"}, "closed"},
        {"short-ack", {"tarnMIB: Failed to receive ack response\n"}, "short-ack"},
        {"init-type=0", {}, "init-type=0"},
        {"init-type=4", {}, "init-type=4"},
        {"reply-type=5", {}, "reply=5"},
        {"payload-short", {}, "payload-short"},
        {"rp-len-large", {}, "reply=7"},
        {"non-xml", {}, "reply=7"},
        {"huge-length", {}, "huge"},
        /* One byte above the limit, and the whole body really sent: only the cap refuses it. */
        {"huge-length=67108865", {}, "huge"},
        {"refuse", {"tarnMIB: Failed to connect to tarn manager\n"}, nullptr},
    };
    for (const fault_case &c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(sim_control(sim, "clear"), "ok");
        fault(c.fault);
        size_t seen = journal_read(sim).size();
        outcome o;
        exchange(o, "snmpV2", "list-domain", nullptr);
        EXPECT_EQ(o.reply, nullptr);
        EXPECT_EQ(o.errors, c.errors);
        EXPECT_EQ(o.fd_delta, 0);
        EXPECT_TRUE(o.request_intact);
        /* The fault ends the exchange, not the time limit. */
        EXPECT_LT(o.seconds, TGR_IO_TIMEOUT_SEC - 1.0);
        if (c.answer) {
            auto lines = journal_wait_beyond(sim, seen);
            ASSERT_EQ(lines.size(), seen + 1);
            EXPECT_EQ(lines.back()["answer"], c.answer);
            EXPECT_EQ(lines.back()["class"], "2");
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(journal_read(sim).size(), seen);
        }
    }
}

/* Lengths that are sound: a body longer than its text (the rest is
 * ignored), a body of exactly the limit, and a slow but timely reply. */
TEST_F(ChannelExchange, SoundLengthsAndDelaysSucceed)
{
    for (const char *f : {"huge-length=4096", "huge-length=67108864", "delay=300"}) {
        SCOPED_TRACE(f);
        ASSERT_EQ(sim_control(sim, "clear"), "ok");
        fault(f);
        outcome o;
        exchange(o, "snmpV2", "list-domain", nullptr);
        ASSERT_NE(o.reply, nullptr);
        EXPECT_EQ(reply_status(o.reply), "success");
        EXPECT_TRUE(o.errors.empty());
        EXPECT_EQ(o.fd_delta, 0);
    }
}

/* A "failure" status is a reply like any other: the exchange returns it. */
TEST_F(ChannelExchange, FailureStatusForOneActionOrUser)
{
    fault("fail-action=start-domain");
    fault("fail-user=snmpTrap");
    struct row { const char *user, *action, *domain, *status; };
    const row rows[] = {
        {"snmpV2", "start-domain", "ldg1", "failure"},
        {"snmpV2", "list-domain", nullptr, "success"},
        {"snmpTrap", "list-domain", nullptr, "failure"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.user) + " " + r.action);
        outcome o;
        exchange(o, r.user, r.action, r.domain);
        ASSERT_NE(o.reply, nullptr);
        EXPECT_EQ(reply_status(o.reply), r.status);
        EXPECT_TRUE(o.errors.empty());
    }
}

/* A daemon that accepts and then stays silent fails the exchange after the
 * channel's time limit instead of holding the caller for ever. */
TEST_F(ChannelExchange, SilentManagerTimesOut)
{
    const fault_case cases[] = {
        {"no-reply", {}, "silent"},
        {"no-ack", {"tarnMIB: Failed to receive initial handshake response\n"}, "silent"},
    };
    for (const fault_case &c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(sim_control(sim, "clear"), "ok");
        fault(c.fault);
        size_t seen = journal_read(sim).size();
        outcome o;
        exchange(o, "snmpV2", "list-domain", nullptr);
        EXPECT_EQ(o.reply, nullptr);
        EXPECT_EQ(o.errors, c.errors);
        /* Once the limit, not twice: the bound leaves a busy machine room. */
        EXPECT_GE(o.seconds, TGR_IO_TIMEOUT_SEC - 0.5);
        EXPECT_LT(o.seconds, 2.0 * TGR_IO_TIMEOUT_SEC);
        EXPECT_EQ(o.fd_delta, 0);
        EXPECT_TRUE(o.request_intact);
        auto lines = journal_wait_beyond(sim, seen);
        ASSERT_EQ(lines.size(), seen + 1);
        EXPECT_EQ(lines.back()["answer"], c.answer);
    }
}

TEST_F(ChannelExchange, ConcurrentExchanges)
{
    /* Net-SNMP's callback log handler, which this test captures with, is not
     * safe under concurrent logging; traces stay off here. */
    snmp_set_do_debugging(0);
    const int threads = 8, each = 4;
    size_t seen = journal_read(sim).size();
    std::vector<int> ok(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([t, &ok] {
            for (int i = 0; i < each; i++) {
                xml_doc_ptr req = request_doc("snmpV2", "list-domain", nullptr);
                xml_doc_ptr reply(send_xml_to_tgr(req.get()));
                ok[t] += reply != nullptr;
            }
        });
    }
    for (std::thread &w : workers)
        w.join();
    for (int t = 0; t < threads; t++)
        EXPECT_EQ(ok[t], each) << "thread " << t;
    std::vector<journal_line> lines;
    for (int i = 0; i < 100 && (lines = journal_read(sim)).size() < seen + threads * each; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(lines.size(), seen + threads * each);
    snmp_set_do_debugging(1);
}

/* A peer of this test's own on 127.0.0.1:5311 (the simulator stops
 * listening meanwhile): it sees the product's exact bytes. */
class ChannelRawPeer : public ChannelExchange {
protected:
    int listener = -1;
    void SetUp() override
    {
        ChannelExchange::SetUp();
        fault("refuse");
        listener = listen_loopback(5311, 4);
        ASSERT_GE(listener, 0) << strerror(errno);
    }
    void TearDown() override
    {
        if (listener >= 0)
            close(listener);
        sim_control(sim, "clear");
    }
};

TEST_F(ChannelRawPeer, FramesOnTheWire)
{
    std::vector<unsigned char> init(16), head(16);
    std::string text;
    const std::string reply = "<TGR_interface><response><status>success</status></response></TGR_interface>";
    std::thread peer([&] {
        int c = accept(listener, nullptr, nullptr);
        if (c < 0)
            return;
        accept_negotiation(c, init.data());
        read_xml_request(c, head.data(), &text);
        /* Any request id is accepted; rp_len stops before trailing bytes. */
        std::string body = reply + "<trailing junk";
        std::vector<unsigned char> out = be32s({7, uint32_t(8 + body.size()), uint32_t(reply.size()), 0xdeadbeef});
        out.insert(out.end(), body.begin(), body.end());
        send(c, out.data(), out.size(), MSG_NOSIGNAL);
        close(c);
    });
    xml_doc_ptr req = request_doc("snmpV3user", "list-bindings", "ldg1");
    std::string sent = doc_text(req.get());
    int fds = open_fd_count();
    xml_doc_ptr got(send_xml_to_tgr(req.get()));
    peer.join();
    EXPECT_EQ(open_fd_count(), fds);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(reply_status(got), "success");

    /* msg_type 0, payload_len 8, client_class 2, major 1, minor 0 */
    const std::vector<unsigned char> want_init = {0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 2, 0, 1, 0, 0};
    EXPECT_EQ(init, want_init);
    /* msg_type 6, payload_len n + 8, rq_len n, rq_id 1, then the text without NUL */
    EXPECT_EQ(head, be32s({6, uint32_t(sent.size() + 8), uint32_t(sent.size()), 1}));
    EXPECT_EQ(text, sent);
    EXPECT_EQ(sent.compare(0, 21, "<?xml version=\"1.0\"?>"), 0);
}

/* The peer accepts the negotiation and drops the connection: sending the
 * request is an error for this exchange, not a SIGPIPE for the process. */
TEST_F(ChannelRawPeer, ClosedPeerDuringSendIsAnError)
{
    std::thread peer([&] {
        int c = accept(listener, nullptr, nullptr);
        if (c < 0)
            return;
        accept_negotiation(c, nullptr);
        /* A plain close: the request then meets a reset on a connection
         * the peer already finished, which a send reports as EPIPE. */
        close(c);
    });
    std::string big(8u << 20, 'x');
    outcome o;
    log_reset();
    xml_doc_ptr req = request_doc(big.c_str(), "list-domain", nullptr);
    std::string before = doc_text(req.get());
    int fds = open_fd_count();
    o.reply.reset(send_xml_to_tgr(req.get()));
    peer.join();
    EXPECT_EQ(o.reply, nullptr);
    EXPECT_EQ(open_fd_count(), fds);
    EXPECT_EQ(doc_text(req.get()), before);
    EXPECT_TRUE(log_errors().empty());
}

/* A peer that takes the negotiation and then reads a trickle: each send call
 * makes some progress, and the request as a whole must still meet the time
 * limit rather than take as long as the peer likes. */
TEST_F(ChannelRawPeer, SlowReaderDuringSendIsBoundedInTime)
{
    std::atomic<bool> done{false};
    size_t received = 0;
    std::thread peer([&] {
        int c = accept(listener, nullptr, nullptr);
        if (c < 0)
            return;
        int small = 4096;
        setsockopt(c, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        accept_negotiation(c, nullptr);
        char buf[2048];
        while (!done) {
            ssize_t n = recv(c, buf, sizeof(buf), MSG_DONTWAIT);
            if (n == 0)
                break;
            if (n > 0)
                received += static_cast<size_t>(n);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        close(c);
    });
    std::string big(16u << 20, 'x');
    log_reset();
    xml_doc_ptr req = request_doc(big.c_str(), "list-domain", nullptr);
    std::string before = doc_text(req.get());
    /* Counted before the peer accepts, and after it closed. */
    int fds = open_fd_count();
    auto t0 = std::chrono::steady_clock::now();
    xml_doc_ptr reply(send_xml_to_tgr(req.get()));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    done = true;
    peer.join();
    EXPECT_EQ(reply, nullptr);
    EXPECT_LT(received, big.size());
    /* Writing out and tracing 16 MiB under the sanitizers comes on top of
     * the limit (seconds on a busy machine); a send bounded only per call
     * would last as long as the trickle, minutes. */
    EXPECT_GE(seconds, TGR_IO_TIMEOUT_SEC - 0.5);
    EXPECT_LT(seconds, 3.0 * TGR_IO_TIMEOUT_SEC);
    EXPECT_EQ(open_fd_count(), fds);
    EXPECT_EQ(doc_text(req.get()), before);
    EXPECT_TRUE(log_errors().empty());
}

} // namespace

namespace {

/* Serves `count` connections: negotiation accepted, the request read, then
 * the reply that make_reply gives for that connection's number. */
template <typename F>
std::thread serve_replies(int listener, int count, F make_reply)
{
    return std::thread([listener, count, make_reply] {
        for (int i = 0; i < count; i++) {
            int c = accept(listener, nullptr, nullptr);
            if (c < 0)
                return;
            std::string text;
            accept_negotiation(c, nullptr);
            read_xml_request(c, nullptr, &text);
            std::vector<unsigned char> out = make_reply(i);
            send(c, out.data(), out.size(), MSG_NOSIGNAL);
            shutdown(c, SHUT_WR);
            close(c);
        }
    });
}

} // namespace

/* Every cut and every single-bit flip of the header and operation header of
 * one valid reply: the exchange fails or yields a document, and never reads
 * out of bounds, crashes or leaks. */
TEST_F(ChannelRawPeer, MutatedRepliesAreHandledSafely)
{
    const std::string text = "<TGR_interface><response><status>success</status></response></TGR_interface>";
    std::vector<unsigned char> valid = be32s({7, uint32_t(8 + text.size()), uint32_t(text.size()), 1});
    valid.insert(valid.end(), text.begin(), text.end());
    const int cuts = int(valid.size()), flips = 16 * 8;

    std::thread peer = serve_replies(listener, cuts + flips, [&valid, cuts](int i) {
        std::vector<unsigned char> m = valid;
        if (i < cuts)
            m.resize(size_t(i));
        else
            m[size_t((i - cuts) / 8)] ^= static_cast<unsigned char>(1u << ((i - cuts) % 8));
        return m;
    });
    int fds = open_fd_count();
    int docs = 0;
    for (int i = 0; i < cuts + flips; i++) {
        SCOPED_TRACE(i);
        xml_doc_ptr req = request_doc("snmpV2", "list-domain", nullptr);
        xml_doc_ptr got(send_xml_to_tgr(req.get()));
        if (i < cuts) {
            EXPECT_EQ(got, nullptr) << "cut at " << i;
        }
        docs += got != nullptr;
    }
    peer.join();
    EXPECT_EQ(open_fd_count(), fds);
    /* Flips of the request id, of high length bits the body still covers,
     * and so on leave a readable reply; most flips do not. */
    EXPECT_GT(docs, 0);
    EXPECT_LT(docs, flips);
    EXPECT_TRUE(log_errors().empty());
}

/* A manager whose accept queue is full never completes the connection: the
 * connect fails at the time limit with the connect failure's log line. */
TEST_F(ChannelRawPeer, ConnectIsBoundedInTime)
{
    close(listener);
    listener = listen_loopback(5311, 0);
    ASSERT_GE(listener, 0) << strerror(errno);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5311);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    /* Fill the queue that is never accepted from. */
    std::vector<int> fillers;
    for (int i = 0; i < 4; i++) {
        int f = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        connect(f, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        fillers.push_back(f);
    }
    /* A backlog of 0 holds one connection: the queue is full once the
     * first of them stands (the kernel may finish it a while later). */
    pollfd first{fillers[0], POLLOUT, 0};
    EXPECT_EQ(poll(&first, 1, 10000), 1);

    outcome o;
    exchange(o, "snmpV2", "list-domain", nullptr);
    for (int f : fillers)
        close(f);
    EXPECT_EQ(o.reply, nullptr);
    EXPECT_EQ(o.errors, std::vector<std::string>{"tarnMIB: Failed to connect to tarn manager\n"});
    EXPECT_GE(o.seconds, TGR_IO_TIMEOUT_SEC - 0.5);
    EXPECT_LT(o.seconds, 2.0 * TGR_IO_TIMEOUT_SEC);
    EXPECT_EQ(o.fd_delta, 0);
    EXPECT_TRUE(o.request_intact);
}
