// Loopback sockets left in TIME_WAIT; see time_wait.h.
#include "time_wait.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

int loopback_listener(sockaddr_in &addr)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    // addr still has port 0 at bind, which makes the kernel choose one; getsockname then writes
    // the chosen port back into addr.
    if (fd < 0 || bind(fd, (sockaddr *)&addr, sizeof(addr)) != 0 || listen(fd, 1024) != 0 ||
        getsockname(fd, (sockaddr *)&addr, &len) != 0) {
        perror("listener");
        exit(1);
    }
    return fd;
}

void loopback_connect(int lfd, const sockaddr_in &addr, int &client, int &server)
{
    client = socket(AF_INET, SOCK_STREAM, 0);
    if (client < 0 || connect(client, (const sockaddr *)&addr, sizeof(addr)) != 0) {
        perror("connect");
        exit(1);
    }
    // The kernel completes the handshake from the listen backlog, so connect returned before this
    // accept and one thread can play both ends.
    server = accept(lfd, nullptr, nullptr);
    if (server < 0) {
        perror("accept");
        exit(1);
    }
}

void leave_time_wait(int lfd, const sockaddr_in &addr, int count)
{
    for (int i = 0; i < count; i++) {
        int c, s;
        loopback_connect(lfd, addr, c, s);
        // The end that closes first keeps the TIME_WAIT state; the other order would leave it on
        // the listener's side.
        close(c);
        close(s);
    }
}
