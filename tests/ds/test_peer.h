#ifndef DS_TEST_PEER_H
#define DS_TEST_PEER_H
/* The peer's side of a channel in tests: whole frames on the peer fd,
 * encoded here and not by the host. */
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "dshost.h"

namespace dstest {

inline void put_be(std::vector<uint8_t> &b, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; i--)
        b.push_back((uint8_t)(v >> (8 * i)));
}

inline uint64_t get_be(const uint8_t *p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; i++)
        v = (v << 8) | p[i];
    return v;
}

/* A data frame to hdl carrying payload. */
inline std::vector<uint8_t> frame(uint64_t hdl, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> b;
    put_be(b, 9, 4);
    put_be(b, 8 + payload.size(), 4);
    put_be(b, hdl, 8);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

inline bool send_frame(int fd, const std::vector<uint8_t> &b)
{
    return write(fd, b.data(), b.size()) == (ssize_t)b.size();
}

/* The next whole frame within ms, or an empty vector. */
inline std::vector<uint8_t> recv_frame(int fd, int ms)
{
    auto read_n = [&](uint8_t *p, size_t n) {
        while (n > 0) {
            struct pollfd pfd = { fd, POLLIN, 0 };
            if (poll(&pfd, 1, ms) <= 0)
                return false;
            ssize_t r = read(fd, p, n);
            if (r <= 0)
                return false;
            p += r;
            n -= (size_t)r;
        }
        return true;
    };
    std::vector<uint8_t> b(8);
    if (!read_n(b.data(), 8))
        return {};
    size_t plen = (size_t)get_be(b.data() + 4, 4);
    b.resize(8 + plen);
    if (!read_n(b.data() + 8, plen))
        return {};
    return b;
}

/* The peer of overlapping requests: reads n requests of size bytes, then
 * answers each with reply(its number, the first 8 payload bytes); the
 * numbers seen, or fewer when a request did not come as expected. */
inline std::set<uint64_t> answer_all(int fd, int n, size_t size,
                                     const std::function<std::vector<uint8_t>(uint64_t)> &reply)
{
    std::vector<uint64_t> got;
    for (int i = 0; i < n; i++) {
        std::vector<uint8_t> m = recv_frame(fd, 5000);
        if (m.size() != size)
            break;
        got.push_back(get_be(m.data() + 16, 8));
    }
    std::set<uint64_t> nums(got.begin(), got.end());
    for (uint64_t num : got)
        send_frame(fd, reply(num));
    return nums;
}

/* Starts and stops the host around each test. */
struct host_guard {
    explicit host_guard(unsigned ms_per_second = 5)
    {
        dshost_set_ms_per_second(ms_per_second);
        ok = dshost_init() == 0;
    }
    ~host_guard() { dshost_fini(); }
    bool ok;
};

} // namespace dstest
#endif
