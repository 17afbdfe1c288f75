/*
 * Authorization checks over the real authorization table and real socket
 * peers of other users. Runs inside the test launcher, which lays a tmpfs
 * over the table's directory; peers are child processes that switch to
 * the users "daemon" (uid 1) and "bin" (uid 2).
 */
#include "auth_tarn.h"
#include "authattr.h"
#include "tgr_proto.h"
#include "ucred.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Checks the authorization lookup and the checks built on it, for users given by name, by uid and
// by the far end of a socket. The AuthTable fixture rewrites the table before each test, and the
// expected answers follow from its text. The results point opposite ways: chkauthattr returns 1
// for an authorization that is held, the auth_check functions return 1 for a user who is denied.
// For the socket test, socket_with_peer forks a child that changes its uid and then connects or
// listens, and peer_proc keeps that child until the descriptor has been checked. The last test
// needs no table and covers descriptors without a peer.
const uid_t DAEMON_UID = 1; /* holds the read authorization */
const uid_t BIN_UID = 2;    /* holds the write authorization */
const uid_t SYS_UID = 3;    /* holds none */

/* In a directory every peer may create its socket in. */
const char *const PEER_DIR = "/var/opt/KVRNtgr/peers";
const char *const PEER_SOCK = "/var/opt/KVRNtgr/peers/peer.sock";

void write_table(const std::string &text, mode_t mode = 0644, uid_t owner = 0)
{
    // Removing the old file first gives each call a new inode, so neither the mode and owner of an
    // earlier case nor a symbolic link at this path carries over.
    unlink(AUTHATTR_TABLE_PATH);
    int fd = open(AUTHATTR_TABLE_PATH, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << "the launcher must provide a tmpfs for " << AUTHATTR_TABLE_PATH;
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    // The mode given to open() is cut by the umask, fchmod's is not. With umask 022 a requested
    // 0646 would end as 0644, and the case "writable by others" would test an ordinary table.
    ASSERT_EQ(fchmod(fd, mode), 0);
    ASSERT_EQ(fchown(fd, owner, owner), 0);
    close(fd);
}

// Besides plain entries, the text holds a comment, an empty line, blanks after the colon and
// around the comma, and a user with an empty list, so the lookups also show that the parser copes
// with these.
const char *standard_table = "# users of the manager\n"
                             "daemon: corvane.tarns.read\n"
                             "bin:corvane.tarns.write , other.auth\n"
                             "\n"
                             "sys:\n";

class AuthTable : public testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp before write_table runs. Without the launcher's tmpfs the
        // call below would replace the table of the host itself.
        if (getenv("TARN_IN_NAMESPACE") == nullptr)
            GTEST_SKIP() << "needs the test launcher";
        write_table(standard_table);
    }
};

// Names must match in full: "corvane.tarns" is only the front part of what daemon holds and yields
// 0. The lookup doesn't let write imply read either, so bin holds no read here, although the
// auth_check functions below let bin read.
TEST_F(AuthTable, NamedAuthorizations)
{
    struct {
        const char *auth, *user;
        int held;
    } cases[] = {
        {TARN_AUTH_READ, "daemon", 1},  {TARN_AUTH_WRITE, "daemon", 0}, {TARN_AUTH_WRITE, "bin", 1},
        {"other.auth", "bin", 1},        {TARN_AUTH_READ, "bin", 0},     {TARN_AUTH_READ, "sys", 0},
        {TARN_AUTH_READ, "nobody", 0},   {"corvane.tarns", "daemon", 0}, {TARN_AUTH_READ, "", 0},
        {"", "daemon", 0},               {nullptr, "daemon", 0},         {TARN_AUTH_READ, nullptr, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.auth ? c.auth : "(null)") + " " + (c.user ? c.user : "(null)"));
        EXPECT_EQ(chkauthattr(c.auth, c.user), c.held);
    }
}

// The table's text stays the same in each case and only mode or owner changes, so a refusal can
// come from nothing else. Both layers are asked: the lookup finds nothing (0) and the class check
// denies (1).
TEST_F(AuthTable, UntrustedTableGrantsNothing)
{
    struct {
        const char *name;
        mode_t mode;
        uid_t owner;
    } cases[] = {{"writable by others", 0646, 0}, {"writable by its group", 0664, 0}, {"owned by a user", 0644, 1}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_table(standard_table, c.mode, c.owner);
        EXPECT_EQ(chkauthattr(TARN_AUTH_WRITE, "bin"), 0);
        EXPECT_EQ(auth_check_username("bin", CLIENT_CLASS_CLI), 1);
    }
    /* A link to a trusted file is not the table either. */
    write_table(standard_table);
    // rename() keeps the owner 0 and mode 0644 of the file, so the symbolic link is the one thing
    // that differs from the table the other tests accept.
    std::string real = std::string(AUTHATTR_TABLE_PATH) + ".real";
    ASSERT_EQ(rename(AUTHATTR_TABLE_PATH, real.c_str()), 0);
    ASSERT_EQ(symlink(real.c_str(), AUTHATTR_TABLE_PATH), 0);
    EXPECT_EQ(chkauthattr(TARN_AUTH_WRITE, "bin"), 0);
    // With link and target both gone, the last check covers a table that doesn't exist.
    unlink(AUTHATTR_TABLE_PATH);
    unlink(real.c_str());
    EXPECT_EQ(chkauthattr(TARN_AUTH_WRITE, "bin"), 0);
}

// The start of the action decides: whatever begins with "list" needs read or write, so
// "listing-anything" passes for daemon, while "lis" is too short and is treated like a changing
// action, which needs write. An empty or null action is denied.
TEST_F(AuthTable, XmlActionsByUserAndId)
{
    struct {
        const char *user;
        uid_t uid;
        const char *action;
        int denied;
    } cases[] = {
        {"daemon", DAEMON_UID, "list-bindings", 0},
        {"daemon", DAEMON_UID, "listing-anything", 0},
        {"daemon", DAEMON_UID, "set-vcpu", 1},
        {"daemon", DAEMON_UID, "lis", 1},
        {"bin", BIN_UID, "list-bindings", 0},
        {"bin", BIN_UID, "set-vcpu", 0},
        {"sys", SYS_UID, "list-domain", 1},
        {"daemon", DAEMON_UID, "", 1},
        {"daemon", DAEMON_UID, nullptr, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + (c.action ? c.action : "(null)"));
        EXPECT_EQ(auth_check_xml_username(c.user, c.action), c.denied);
        // The same answer is expected by uid, which relies on the password file mapping 1, 2 and 3
        // to daemon, bin and sys.
        EXPECT_EQ(auth_check_xml_euid(c.uid, c.action), c.denied);
    }
    EXPECT_EQ(auth_check_xml_username("", "list-domain"), 1);
    EXPECT_EQ(auth_check_xml_username(nullptr, "list-domain"), 1);
    // uid_t(-1) is what socket_peer_euid returns when there is no peer, so it must be denied here
    // as well.
    EXPECT_EQ(auth_check_xml_euid(uid_t(-1), "list-domain"), 1);
    EXPECT_EQ(auth_check_xml_euid(4242, "list-domain"), 1); /* no password-file entry */
}

// The read-only class accepts either authorization, the other two classes need write. So daemon
// passes one class, bin all three, and sys, whose list is empty, fails even the read-only one.
TEST_F(AuthTable, ClientClassesByUserAndId)
{
    struct {
        const char *user;
        uid_t uid;
        int cls;
        int denied;
    } cases[] = {
        {"daemon", DAEMON_UID, CLIENT_CLASS_CLI_RO, 0}, {"daemon", DAEMON_UID, CLIENT_CLASS_CLI, 1},
        {"daemon", DAEMON_UID, CLIENT_CLASS_XML, 1},    {"bin", BIN_UID, CLIENT_CLASS_CLI_RO, 0},
        {"bin", BIN_UID, CLIENT_CLASS_CLI, 0},          {"bin", BIN_UID, CLIENT_CLASS_XML, 0},
        {"sys", SYS_UID, CLIENT_CLASS_CLI_RO, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.user) + " class " + std::to_string(c.cls));
        EXPECT_EQ(auth_check_username(c.user, c.cls), c.denied);
        EXPECT_EQ(auth_check_euid(c.uid, c.cls), c.denied);
    }
    EXPECT_EQ(auth_check_username("", CLIENT_CLASS_CLI_RO), 1);
    EXPECT_EQ(auth_check_euid(uid_t(-1), CLIENT_CLASS_CLI_RO), 1);
    EXPECT_EQ(auth_check_euid(4242, CLIENT_CLASS_CLI_RO), 1);
}

/* A peer in a child process running as uid: it connects to (or listens
 * on) the address and waits until the parent is done. */
struct peer_proc {
    pid_t pid = -1;
    // Nothing is ever written to this pipe. The child blocks reading done[0] and sees end of file
    // once the last copy of done[1] is closed.
    int done[2] = {-1, -1};
    ~peer_proc()
    {
        // The test matters when fork() failed or never ran: pid is then -1, and kill(-1, SIGKILL)
        // would hit every process the caller may signal.
        if (pid > 0) {
            close(done[1]);
            // End of file alone doesn't wake a child still blocked in accept(), so it is killed
            // too; waitpid then reaps it.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

enum transport_t { T_UNIX, T_TCP4, T_TCP6 };

const char *transport_name(transport_t t) { return t == T_UNIX ? "unix" : t == T_TCP4 ? "tcp" : "tcp6"; }

// Fills ss and returns the length that bind() and connect() need for this family. The port is
// ignored for T_UNIX, where the address is the fixed path PEER_SOCK.
socklen_t make_addr(transport_t t, sockaddr_storage &ss, uint16_t port)
{
    memset(&ss, 0, sizeof(ss));
    if (t == T_UNIX) {
        sockaddr_un *un = reinterpret_cast<sockaddr_un *>(&ss);
        un->sun_family = AF_UNIX;
        snprintf(un->sun_path, sizeof(un->sun_path), "%s", PEER_SOCK);
        return sizeof(*un);
    }
    if (t == T_TCP4) {
        sockaddr_in *in = reinterpret_cast<sockaddr_in *>(&ss);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sizeof(*in);
    }
    sockaddr_in6 *in6 = reinterpret_cast<sockaddr_in6 *>(&ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    in6->sin6_addr = in6addr_loopback;
    return sizeof(*in6);
}

int family(transport_t t) { return t == T_UNIX ? AF_UNIX : t == T_TCP4 ? AF_INET : AF_INET6; }

/* A listener as the current user; -1 when the transport is not available. */
int listen_on(transport_t t, uint16_t port)
{
    int s = socket(family(t), SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));

    sockaddr_storage ss;
    socklen_t len = make_addr(t, ss, port);
    if (bind(s, reinterpret_cast<sockaddr *>(&ss), len) != 0 || listen(s, 4) != 0) {
        close(s);
        return -1;
    }
    // Connecting to a Unix socket needs write permission on its file, and the umask may have
    // removed that for the child's uid.
    if (t == T_UNIX)
        chmod(PEER_SOCK, 0777);
    return s;
}

int connect_to(transport_t t, uint16_t port)
{
    int s = socket(family(t), SOCK_STREAM, 0);
    sockaddr_storage ss;
    socklen_t len = make_addr(t, ss, port);
    if (s < 0 || connect(s, reinterpret_cast<sockaddr *>(&ss), len) != 0) {
        if (s >= 0)
            close(s);
        return -1;
    }
    return s;
}

void become(uid_t uid)
{
    // The group goes first, because after setresuid has given up root the process may no longer
    // change its group ids. Setting the real, effective and saved ids together leaves no way back
    // to root. _exit avoids running the test program's exit handlers in the child.
    if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
        _exit(3);
}

/* The parent's socket whose peer is a child running as uid: the parent
 * accepts a child's connection (as_server) or connects to a child's
 * listener. */
int socket_with_peer(transport_t t, uid_t uid, bool as_server, peer_proc &p, uint16_t port)
{
    if (pipe(p.done) != 0)
        return -1;
    // The child sends one byte here, 'y' once it is connected or listening, so the parent doesn't
    // try to connect before the listener exists.
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    mkdir(PEER_DIR, 0777);
    // mkdir's mode is cut by the umask, and from the second call on the directory already exists.
    // chmod makes it 0777 either way, so a child without root can create its socket file there.
    chmod(PEER_DIR, 0777);
    unlink(PEER_SOCK);
    int lsock = -1;
    // The parent listens before the fork, so the child's connect() completes through the backlog
    // and it can report 'y' before the parent reaches accept().
    if (as_server && (lsock = listen_on(t, port)) < 0)
        return -1;
    p.pid = fork();
    if (p.pid == 0) {
        // The child's own copy of the write end must go, or its read of done[0] would never see
        // end of file.
        close(p.done[1]);
        close(ready[0]);
        // The uid changes before any socket is created, so the kernel records the new user, not
        // root, as the peer.
        become(uid);
        int s = as_server ? connect_to(t, port) : listen_on(t, port);
        char c = s >= 0 ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1)
            _exit(4);
        int conn = -1;
        if (!as_server && s >= 0)
            conn = accept(s, nullptr, nullptr);
        (void)conn;
        read(p.done[0], &c, 1);
        _exit(0);
    }
    // With the parent's write end closed, a child that exits early, for example with status 3 from
    // become, makes the read below return 0 rather than block.
    close(ready[1]);
    char c = 'n';
    if (read(ready[0], &c, 1) != 1 || c != 'y') {
        close(ready[0]);
        if (lsock >= 0)
            close(lsock);
        return -1;
    }
    close(ready[0]);
    int s;
    if (as_server) {
        s = accept(lsock, nullptr, nullptr);
        close(lsock);
    } else {
        s = connect_to(t, port);
    }
    return s;
}

TEST_F(AuthTable, SocketPeers)
{
    // Every case takes its own port, the Unix ones too, though they ignore it. The 12 cases use
    // 7301 to 7312: Unix up to 7304, TCP over IPv4 7305 to 7308, IPv6 the rest.
    uint16_t port = 7301;
    for (transport_t t : {T_UNIX, T_TCP4, T_TCP6}) {
        for (bool as_server : {true, false}) {
            for (uid_t uid : {DAEMON_UID, BIN_UID}) {
                SCOPED_TRACE(std::string(transport_name(t)) + (as_server ? " accepted" : " connected") +
                             " peer uid " + std::to_string(uid));
                // Declared in the innermost loop so that the child lives through all checks on s
                // and is ended before the next case starts.
                peer_proc p;
                int s = socket_with_peer(t, uid, as_server, p, port++);
                if (s < 0 && t == T_TCP6) {
                    /* IPv6 loopback may be switched off on the host. */
                    continue;
                }
                ASSERT_GE(s, 0);
                EXPECT_EQ(socket_peer_euid(s), uid);
                ucred_t *uc = nullptr;
                ASSERT_EQ(getpeerucred(s, &uc), 0);
                EXPECT_EQ(ucred_geteuid(uc), uid);
                ucred_free(uc);
                /* Both may read; only bin may write. */
                int write_denied = uid == BIN_UID ? 0 : 1;
                EXPECT_EQ(auth_check_fd(s, CLIENT_CLASS_CLI_RO), 0);
                EXPECT_EQ(auth_check_fd(s, CLIENT_CLASS_CLI), write_denied);
                EXPECT_EQ(auth_check_xml_fd(s, "list-bindings"), 0);
                EXPECT_EQ(auth_check_xml_fd(s, "set-vcpu"), write_denied);
                EXPECT_EQ(auth_check_xml_fd(s, ""), 1);
                close(s);
            }
        }
    }
}

TEST(PeerCredentials, NoPeer)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(socket_peer_euid(fds[0]), uid_t(-1));
    EXPECT_EQ(auth_check_fd(fds[0], CLIENT_CLASS_CLI_RO), 1);
    close(fds[0]);
    close(fds[1]);
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(tcp, 0);
    EXPECT_EQ(socket_peer_euid(tcp), uid_t(-1));
    close(tcp);
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(udp, 0);
    EXPECT_EQ(socket_peer_euid(udp), uid_t(-1));
    close(udp);
    EXPECT_EQ(socket_peer_euid(-1), uid_t(-1));
    // Starts as null so that the last check can show that a failed call leaves the pointer alone.
    ucred_t *uc = nullptr;
    EXPECT_EQ(getpeerucred(-1, &uc), -1);
    EXPECT_EQ(uc, nullptr);
}

} // namespace
