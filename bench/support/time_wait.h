/*
 * Loopback TCP sockets for the benchmarks that need the kernel's socket
 * tables full: a listener on an ephemeral loopback port, and connections
 * to it left in TIME_WAIT. Every failure is fatal (a message on standard
 * error, exit 1): a benchmark that did not get its sockets has nothing to
 * report.
 */
#pragma once

#include <netinet/in.h>

/* Listens on 127.0.0.1 at a port the kernel picks; addr gets that
 * address. Returns the listening descriptor. */
int loopback_listener(sockaddr_in &addr);

/* One connection to the listener lfd at addr, accepted: the connected
 * client end in client, the accepted end in server. */
void loopback_connect(int lfd, const sockaddr_in &addr, int &client, int &server);

/* Leaves count connections to the listener in TIME_WAIT: the client
 * closes first, so its end stays there for the kernel's 60 s. */
void leave_time_wait(int lfd, const sockaddr_in &addr, int count);
