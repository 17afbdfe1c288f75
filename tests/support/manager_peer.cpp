/*
 * Plays the server end of a framed TCP exchange. A caller listens, accepts a connection itself,
 * runs accept_negotiation first and read_xml_request next, then sends the bytes that
 * xml_reply_frame returns. Both readers go through read_exact, because TCP may deliver a message
 * in pieces.
 */
#include "manager_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "guards.h"
#include "test_be32.h"

int listen_loopback(uint16_t port, int backlog)
{
    fd_guard s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    if (s.get() < 0 || setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
        bind(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
        listen(s.get(), backlog) != 0)
        return -1;
    return s.release();
}

bool read_exact(int fd, void *buf, size_t n)
{
    unsigned char *p = static_cast<unsigned char *>(buf);
    while (n > 0) {
        ssize_t got = recv(fd, p, n, 0);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool accept_negotiation(int c, unsigned char *init)
{
    unsigned char msg[16];
    if (!read_exact(c, msg, sizeof(msg)))
        return false;
    // Copied before the type check, so the caller can still inspect a message that is then
    // refused.
    if (init != nullptr)
        std::copy(msg, msg + sizeof(msg), init);
    if (be32(msg) != 0)
        return false;
    /* msg_type TGR_INIT_ACK, payload_len 2, two bytes of payload */
    const unsigned char ack[10] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0};
    // MSG_NOSIGNAL turns a peer that has already closed into a false return instead of a SIGPIPE
    // that would end the process.
    return send(c, ack, sizeof(ack), MSG_NOSIGNAL) == ssize_t(sizeof(ack));
}

bool read_xml_request(int c, unsigned char *head, std::string *text)
{
    unsigned char h[16];
    if (!read_exact(c, h, sizeof(h)))
        return false;
    if (head != nullptr)
        std::copy(h, h + sizeof(h), head);
    uint32_t rq_len = be32(h + 8);
    // For 5 bytes of text, rq_len is 5 and payload_len 13. The sum can wrap for a huge rq_len, but
    // the limit rejects such values before text is sized from them.
    if (be32(h) != 6 || be32(h + 4) != rq_len + 8 || rq_len > (16u << 20))
        return false;
    text->assign(rq_len, '\0');
    return rq_len == 0 || read_exact(c, &(*text)[0], rq_len);
}

std::vector<unsigned char> xml_reply_frame(const std::string &text, uint32_t rp_id)
{
    std::vector<unsigned char> out =
        be32s({7, uint32_t(8 + text.size()), uint32_t(text.size()), rp_id});
    out.insert(out.end(), text.begin(), text.end());
    return out;
}
