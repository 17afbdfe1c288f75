#ifndef TESTS_SUPPORT_MANAGER_PEER_H
#define TESTS_SUPPORT_MANAGER_PEER_H
/*
 * The manager's side of port 5311 for the tests' scripted managers: the
 * listener, the negotiation, the XML request and the XML reply, in the
 * tests' own encoding (test_be32.h).
 */
#include <stdint.h>
#include <stddef.h>

#include <string>
#include <vector>

/* A listening TCP socket on 127.0.0.1:port, address reuse on; -1 when it
 * cannot be made. */
int listen_loopback(uint16_t port, int backlog);

/* Reads exactly n bytes; false at an earlier end or an error. */
bool read_exact(int fd, void *buf, size_t n);

/* Reads the client's 16-byte init message from the accepted connection c
 * (kept in init when not NULL) and, when it is one (type 0), accepts it
 * with TGR_INIT_ACK. False when it did not arrive whole, is of another
 * type, or the answer could not be sent. */
bool accept_negotiation(int c, unsigned char *init);

/* Reads an XML request: its 16-byte header (kept in head when not NULL)
 * and then the rq_len bytes of text it announces into text. False, with
 * no text read, when the header did not arrive whole, is not TGR_XML_REQ,
 * its lengths disagree (payload_len must be rq_len + 8) or rq_len is above
 * 16 MiB; false too when the text is cut short. */
bool read_xml_request(int c, unsigned char *head, std::string *text);

/* A TGR_XML_RESP frame: msg_type 7, payload_len, rp_len, rp_id, text. */
std::vector<unsigned char> xml_reply_frame(const std::string &text, uint32_t rp_id = 1);

#endif
