/*
 * bench_peer_lookup [TIME_WAIT_SOCKETS]: the cost of finding the peer of
 * one loopback TCP connection (getpeerucred), with no other sockets and
 * after leaving TIME_WAIT_SOCKETS connections in TIME_WAIT (default
 * 14000). Prints "sockets median_ms max_ms" for each. Run it in a network
 * namespace of its own (tests/launcher/ns_run.sh): it fills the loopback.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "ucred.h"

namespace {

int listener(sockaddr_in &addr)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd < 0 || bind(fd, (sockaddr *)&addr, sizeof(addr)) != 0 || listen(fd, 1024) != 0 ||
        getsockname(fd, (sockaddr *)&addr, &len) != 0) {
        perror("listener");
        exit(1);
    }
    return fd;
}

/* The client closes first, so its end stays in TIME_WAIT. */
void leave_time_wait(int lfd, const sockaddr_in &addr, int count)
{
    for (int i = 0; i < count; i++) {
        int c = socket(AF_INET, SOCK_STREAM, 0);
        if (c < 0 || connect(c, (const sockaddr *)&addr, sizeof(addr)) != 0) {
            perror("connect");
            exit(1);
        }
        int s = accept(lfd, nullptr, nullptr);
        close(c);
        close(s);
    }
}

void measure(int lfd, const sockaddr_in &addr, int sockets)
{
    std::vector<double> ms;
    for (int i = 0; i < 200; i++) {
        int c = socket(AF_INET, SOCK_STREAM, 0);
        if (c < 0 || connect(c, (const sockaddr *)&addr, sizeof(addr)) != 0) {
            perror("connect");
            exit(1);
        }
        int s = accept(lfd, nullptr, nullptr);
        ucred_t *uc = nullptr;
        auto t0 = std::chrono::steady_clock::now();
        int rc = getpeerucred(s, &uc);
        auto t1 = std::chrono::steady_clock::now();
        if (rc != 0) {
            perror("getpeerucred");
            exit(1);
        }
        ucred_free(uc);
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        close(s);
        close(c);
    }
    std::sort(ms.begin(), ms.end());
    printf("%d %.4f %.4f\n", sockets, ms[ms.size() / 2], ms.back());
}

} // namespace

int main(int argc, char **argv)
{
    int count = argc > 1 ? atoi(argv[1]) : 14000;
    sockaddr_in addr;
    int lfd = listener(addr);
    measure(lfd, addr, 0);
    leave_time_wait(lfd, addr, count);
    measure(lfd, addr, count);
    return 0;
}
