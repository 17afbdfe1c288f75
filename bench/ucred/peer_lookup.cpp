/*
 * bench_peer_lookup [TIME_WAIT_SOCKETS]: the cost of finding the peer of
 * one loopback TCP connection (getpeerucred), with no other sockets and
 * after leaving TIME_WAIT_SOCKETS connections in TIME_WAIT (default
 * 14000). Prints "sockets median_ms max_ms" for each. Run it in a network
 * namespace of its own (tests/launcher/ns_run.sh): it fills the loopback.
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "median_max.h"
#include "time_wait.h"
#include "ucred.h"

namespace {

void measure(int lfd, const sockaddr_in &addr, int sockets)
{
    std::vector<double> ms;
    for (int i = 0; i < 200; i++) {
        int c, s;
        loopback_connect(lfd, addr, c, s);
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
    print_median_max(sockets, ms);
}

} // namespace

int main(int argc, char **argv)
{
    int count = argc > 1 ? atoi(argv[1]) : 14000;
    sockaddr_in addr;
    int lfd = loopback_listener(addr);
    measure(lfd, addr, 0);
    leave_time_wait(lfd, addr, count);
    measure(lfd, addr, count);
    return 0;
}
