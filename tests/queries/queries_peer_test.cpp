/*
 * The queries against a scripted manager on 127.0.0.1:5311: which action
 * each query sends and whether it names the domain, and what get_vds does
 * when its second exchange finds no manager. The peer speaks the channel
 * with the tests' own framing (manager_peer.h). Runs inside the launcher.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <gtest/gtest.h>

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "manager_peer.h"
#include "mib_tgr_queries.h"
#include "reply_text.h"

using namespace reply_text;

namespace {

/* One accepted connection of the script: answer with reply, or close at
 * once (no negotiation) when reply is empty. */
struct step {
    // Bare reply text; answer() wraps it in the channel's framing before sending.
    std::string reply;
};

/* Serves the steps in order, one connection each, keeping every request
 * text it read. */
class scripted_manager {
public:
    explicit scripted_manager(std::vector<step> steps) : steps_(std::move(steps))
    {
        // The socket listens before the constructor returns, so a query started right afterwards
        // can connect even if the thread has not reached accept yet.
        lsock_ = listen_loopback(5311, 8);
        ok_ = lsock_ >= 0;
        if (ok_) {
            // Started in the constructor body, when every member already exists; the thread uses
            // the lock and the request list, which are declared after it.
            thread_ = std::thread([this] { serve(); });
        }
    }

    ~scripted_manager()
    {
        // Wakes a serve() still blocked in accept because a query made fewer connections than the
        // script has steps. Without it the join below would wait forever.
        shutdown(lsock_, SHUT_RDWR);
        close(lsock_);
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    bool ok() const { return ok_; }
    /* Valid once the query returned: the peer answers before the client
     * can finish. */
    std::vector<std::string> requests()
    {
        // Returns a copy made under the lock, since the serving thread may still be running.
        std::lock_guard<std::mutex> g(lock_);
        return requests_;
    }

private:
    void serve()
    {
        for (const step &s : steps_) {
            int c = accept(lsock_, NULL, NULL);
            // accept fails once the destructor has shut the socket down, which ends the thread
            // with steps left over.
            if (c < 0) {
                return;
            }
            if (!s.reply.empty()) {
                answer(c, s.reply);
            }
            close(c);
        }
    }

    void answer(int c, const std::string &reply)
    {
        std::string text;
        // The client negotiates before it sends its request. If either part fails, the connection
        // is dropped and no request is recorded, so a test sees a shorter list.
        if (!accept_negotiation(c, NULL) || !read_xml_request(c, NULL, &text)) {
            return;
        }
        {
            // Recorded before the reply is written, so a client that has its answer is sure to
            // find its request in the list. The block releases the lock before the write.
            std::lock_guard<std::mutex> g(lock_);
            requests_.push_back(text);
        }
        std::vector<unsigned char> out = xml_reply_frame(reply);
        ssize_t w = write(c, out.data(), out.size());
        (void)w;
    }

    std::vector<step> steps_;
    int lsock_ = -1;
    bool ok_ = false;
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::string> requests_;
};

/* The action and the domain name (empty when none is sent) of a request. */
void
decode(const std::string &text, std::string *action, std::string *domain, bool *has_domain)
{
    xml_doc_ptr d = parse_text(text);
    // A fatal assertion needs a function returning void, hence the output pointers. It leaves only
    // decode; the caller goes on with its initial values.
    ASSERT_TRUE(d) << text;
    xmlNodePtr root = xmlDocGetRootElement(d.get());
    *has_domain = false;
    for (xmlNodePtr cmd = root->children; cmd != NULL; cmd = cmd->next) {
        // Whitespace between elements shows up as text nodes, so the type is tested before the
        // name.
        if (cmd->type != XML_ELEMENT_NODE || strcmp((const char *)cmd->name, "cmd") != 0) {
            continue;
        }
        for (xmlNodePtr c = cmd->children; c != NULL; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) {
                continue;
            }
            if (strcmp((const char *)c->name, "action") == 0) {
                xmlChar *t = xmlNodeGetContent(c);
                *action = (const char *)t;
                // xmlNodeGetContent allocates its result, so it is freed once the string has been
                // copied.
                xmlFree(t);
            }
            if (strcmp((const char *)c->name, "data") == 0 && c->children != NULL) {
                /* data / Envelope / Content with the name */
                for (xmlNodePtr e = c->children->children; e != NULL; e = e->next) {
                    if (e->type == XML_ELEMENT_NODE &&
                        strcmp((const char *)e->name, "Content") == 0) {
                        // libxml2 keeps the namespace prefix apart from the attribute name, so
                        // "id" matches with or without a prefix.
                        for (xmlAttrPtr a = e->properties; a != NULL; a = a->next) {
                            if (strcmp((const char *)a->name, "id") == 0) {
                                xmlChar *t = xmlNodeGetContent((xmlNodePtr)a);
                                *domain = (const char *)t;
                                *has_domain = true;
                                xmlFree(t);
                            }
                        }
                    }
                }
            }
        }
    }
}

// Turns queries with different record types into one callable type, so that they fit in a single
// table. T is deduced from the query's last parameter, and the records are freed here because the
// table needs only the return code.
template <typename T>
std::function<int()>
per_domain(int (*query)(const char *, const char *, int *, T ***))
{
    return [query]() {
        int n = -1;
        T **l = NULL;
        int rc = query("operator", "ldg1", &n, &l);
        tgr_free_list(l, n);
        return rc;
    };
}

TEST(QueriesPeer, EachQuerySendsItsActionForTheDomain)
{
    struct {
        const char *query;
        std::function<int()> run;
        std::vector<std::string> actions;
        bool names_domain;
        const char *fixture;
    } cases[] = {
        {"get_vds", per_domain(get_vds), {"list-constraints", "list-bindings"}, true,
         "constraints_ldg1.xml"},
        {"get_vdsdev", per_domain(get_vdsdev), {"list-constraints"}, true, "constraints_ldg1.xml"},
        {"get_vdisk", per_domain(get_vdisk), {"list-constraints"}, true, "constraints_ldg1.xml"},
        {"get_vsw", per_domain(get_vsw), {"list-services"}, true, "services_primary.xml"},
        {"get_vnet", per_domain(get_vnet), {"list-bindings"}, true, "bindings_ldg1.xml"},
        {"get_envvars", per_domain(get_envvars), {"list-constraints"}, true, "constraints_ldg1.xml"},
        {"get_vcc", per_domain(get_vcc), {"list-constraints"}, true, "constraints_ldg1.xml"},
        {"get_vcons", per_domain(get_vcons), {"list-bindings"}, true, "bindings_ldg1.xml"},
        {"get_crypto", per_domain(get_crypto), {"list-bindings"}, true, "bindings_ldg1.xml"},
        {"get_iobus", per_domain(get_iobus), {"list-bindings"}, true, "bindings_ldg1.xml"},
        {"get_policy", per_domain(get_policy), {"list-constraints"}, true, "constraints_ldg1.xml"},
        {"get_core", per_domain(get_core), {"list-bindings"}, true, "bindings_ldg1.xml"},
        {"get_spconfig",
         []() {
             // Written out by hand because get_spconfig takes no domain and so does not fit
             // per_domain.
             int n = -1;
             spconfig_info_t **l = NULL;
             int rc = get_spconfig("operator", &n, &l);
             tgr_free_list(l, n);
             return rc;
         },
         {"list-spconfig"}, false, "spconfig.xml"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        // One step per expected action: get_vds gets two connections and the others one.
        std::vector<step> steps;
        for (size_t i = 0; i < c.actions.size(); i++) {
            /* get_vds reads its second reply as bindings */
            steps.push_back({fixture(i == 0 ? c.fixture : "bindings_ldg1.xml")});
        }
        // Lives for one pass of the loop. Its destructor closes the listening socket, so the next
        // case can listen on the same port.
        scripted_manager peer(steps);
        ASSERT_TRUE(peer.ok());
        EXPECT_EQ(0, c.run());
        std::vector<std::string> reqs = peer.requests();
        // Fatal on purpose, because the loop below indexes c.actions by the number of requests
        // received.
        ASSERT_EQ(c.actions.size(), reqs.size());
        for (size_t i = 0; i < reqs.size(); i++) {
            std::string action, domain;
            bool has_domain = false;
            decode(reqs[i], &action, &domain, &has_domain);
            EXPECT_EQ(c.actions[i], action);
            EXPECT_EQ(c.names_domain, has_domain);
            if (c.names_domain) {
                EXPECT_EQ("ldg1", domain);
            }
            // Looked up in the raw text, since decode extracts only the action and the domain.
            EXPECT_NE(std::string::npos, reqs[i].find("<snmp_user>operator</snmp_user>"));
        }
    }
}

TEST(QueriesPeer, DiskServersNeedTheirBindingsExchange)
{
    /* the bindings connection closes before negotiating */
    scripted_manager peer({{fixture("constraints_ldg1.xml")}, {""}});
    ASSERT_TRUE(peer.ok());
    int n = -1;
    // A deliberately non-null start value that must not be followed: the null check below then
    // proves that get_vds reset the pointer itself.
    vds_info_t **l = (vds_info_t **)&n;
    // The first exchange succeeds, yet the query as a whole fails and hands back no partial list.
    EXPECT_EQ(-1, get_vds("operator", "ldg1", &n, &l));
    EXPECT_EQ(0, n);
    EXPECT_EQ(nullptr, l);
}

TEST(QueriesPeer, DiskServersWithoutConstraintsAskNoBindings)
{
    /* no vds Section: the query fails after one exchange */
    scripted_manager peer({{domain_reply(psection("var", {{"name", "a"}, {"value", "b"}}))},
                           {fixture("bindings_ldg1.xml")}});
    ASSERT_TRUE(peer.ok());
    int n = -1;
    vds_info_t **l = NULL;
    // A second step stands ready, so this failure comes from the first reply and not from a
    // manager that cannot be reached.
    EXPECT_EQ(-1, get_vds("operator", "ldg1", &n, &l));
    EXPECT_EQ(0, n);
    EXPECT_EQ(nullptr, l);
    // One request shows that the bindings were never asked for; the unused step is left to the
    // peer's destructor.
    EXPECT_EQ(1u, peer.requests().size());
}

TEST(QueriesPeer, DiskServersCountBoundVolumesFromTheBindingsReply)
{
    scripted_manager peer({{fixture("constraints_ldg1.xml")}, {fixture("bindings_ldg1.xml")}});
    ASSERT_TRUE(peer.ok());
    int n = -1;
    vds_info_t **l = NULL;
    ASSERT_EQ(0, get_vds("operator", "ldg1", &n, &l));
    // Fatal, since l[0] and l[1] are read next.
    ASSERT_EQ(2, n);
    EXPECT_EQ(2, l[0]->num_avail_volumes);
    EXPECT_EQ(2, l[0]->num_used_volumes);
    EXPECT_EQ(1, l[1]->num_avail_volumes);
    EXPECT_EQ(1, l[1]->num_used_volumes);
    tgr_free_list(l, n);
}

} // namespace

namespace {

// Shared by the callback and the test below, because the library takes a plain function that
// cannot capture a local string.
std::string traced;

int collect_trace(int, int, void *serverarg, void *)
{
    // Appends, as one query may log several messages; the test clears the text before each query.
    traced += static_cast<const struct snmp_log_message *>(serverarg)->msg;
    return 0;
}

} // namespace

TEST(QueriesPeer, TracesNameTheDomainOnlyWhereOneIsSent)
{
    // Sends log messages to registered callbacks. The token and the debugging switch below are
    // both needed before the module's debug lines are produced.
    snmp_enable_calllog();
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, collect_trace, NULL);
    debug_register_tokens("tarnMIB");
    snmp_set_do_debugging(1);
    {
        scripted_manager peer({{fixture("spconfig.xml")}});
        ASSERT_TRUE(peer.ok());
        traced.clear();
        int n = -1;
        spconfig_info_t **l = NULL;
        EXPECT_EQ(0, get_spconfig("operator", &n, &l));
        tgr_free_list(l, n);
        // The newline in the pattern shows that the line ends after the user. The next check rules
        // out a second line that carries a domain field, even an empty one.
        EXPECT_NE(std::string::npos, traced.find("get_spconfig: snmp_user=operator\n")) << traced;
        EXPECT_EQ(std::string::npos, traced.find("get_spconfig: snmp_user=operator tarn_name=")) << traced;
    }
    {
        scripted_manager peer({{fixture("bindings_ldg1.xml")}});
        ASSERT_TRUE(peer.ok());
        traced.clear();
        // The first call builds the wrapper and the second runs the query for domain ldg1.
        EXPECT_EQ(0, per_domain(get_core)());
        EXPECT_NE(std::string::npos, traced.find("get_core: snmp_user=operator tarn_name=ldg1\n")) << traced;
    }
    // These settings are global to the process, so they are undone to keep later tests from
    // tracing into this string.
    snmp_set_do_debugging(0);
    // The final 1 makes the library compare the callback argument too, so it has to be the same
    // NULL as at registration.
    snmp_unregister_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, collect_trace, NULL, 1);
    snmp_disable_calllog();
}
