// One exchange of the XMPP simulator, from the client's stream header to
// the end of the stream.
#include "xmpp_sim.h"
#include "xmpp_model.h"

#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <libxml/parser.h>

#include <cerrno>
#include <cstring>

namespace {

// Opens the stream element without closing it; stream_close ends it later. It is sent again for
// each new stream, after TLS and after SASL.
const char stream_open[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='tgrd' from='localhost' version='1.0'>";
const char features_starttls[] =
    "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>"
    "</stream:features>";
const char features_none[] = "<stream:features/>";
const char features_sasl[] =
    "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
    "<mechanism>PLAIN</mechanism></mechanisms></stream:features>";
const char proceed[] = "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
const char sasl_success[] = "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>";
const char sasl_failure[] =
    "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>";
const char stream_close[] = "</stream:stream>";

// An element event of the client's stream: its qualified name, its depth
// (the stream element is 1) and, for an end, its text.
struct event {
    bool start;
    std::string name;
    int depth;
    // Text since the last tag before the end tag, because each tag clears the collected
    // characters.
    std::string text;
};

// The client's current stream: a namespace-aware push parser, the events
// of the last chunk, and all text read since the stream began.
struct stream {
    // Owned by the stream: stream_reset and finish free it. It holds a pointer back to this
    // struct.
    xmlParserCtxtPtr parser = nullptr;
    std::vector<event> events;
    std::string text;
    // Text of the element being read, as opposed to the raw bytes in text.
    std::string chars;
    int depth = 0;
    // Set by the error callback and cleared only by stream_reset.
    bool broken = false;
};

// libxml2 reports prefix and local name apart; joined again they can be compared with names such
// as "stream:stream". The prefix counts as the client wrote it, not the namespace behind it.
std::string qname(const xmlChar *prefix, const xmlChar *local)
{
    std::string n;
    if (prefix != nullptr)
        n = std::string((const char *)prefix) + ":";
    return n + (const char *)local;
}

void on_start(void *ctx, const xmlChar *local, const xmlChar *prefix, const xmlChar *, int,
              const xmlChar **, int, int, const xmlChar **)
{
    stream *s = (stream *)ctx;
    // Raised before the event is stored, so the stream element gets depth 1 and its children depth
    // 2.
    s->depth++;
    s->chars.clear();
    s->events.push_back({true, qname(prefix, local), s->depth, ""});
}

void on_end(void *ctx, const xmlChar *local, const xmlChar *prefix, const xmlChar *)
{
    stream *s = (stream *)ctx;
    // Stored before the depth drops, so the start and end of an element carry the same depth.
    s->events.push_back({false, qname(prefix, local), s->depth, s->chars});
    s->chars.clear();
    s->depth--;
}

// Appends, since the parser may deliver one text in several pieces.
void on_chars(void *ctx, const xmlChar *ch, int len)
{
    ((stream *)ctx)->chars.append((const char *)ch, (size_t)len);
}

void on_error(void *ctx, const char *, ...)
{
    ((stream *)ctx)->broken = true;
}

void stream_reset(stream &s)
{
    static xmlSAXHandler h;
    memset(&h, 0, sizeof(h));
    // Without this mark libxml2 would not use the namespace-aware element callbacks set below.
    h.initialized = XML_SAX2_MAGIC;
    h.startElementNs = on_start;
    h.endElementNs = on_end;
    h.characters = on_chars;
    h.error = on_error;
    // Must come before the assignment below, which would otherwise lose the only pointer to the
    // old parser.
    if (s.parser != nullptr)
        xmlFreeParserCtxt(s.parser);
    s = stream();
    // The parser keeps the address of s as callback context, so the stream must not be moved or
    // copied while the parser is in use.
    s.parser = xmlCreatePushParserCtxt(&h, &s, nullptr, 0, nullptr);
}

// Reads and parses until an event with the name, depth and kind arrives;
// its text in *text. False when the connection ends first or the stream
// is malformed (journalled).
bool wait_for(sim_conn &c, stream &s, bool start, const char *name, int depth,
              std::string *text = nullptr)
{
    for (;;) {
        // A match also drops the remaining events of its chunk. This relies on the client waiting
        // for the answer to one step before it sends the next.
        for (const event &e : s.events) {
            if (e.start == start && e.name == name && e.depth == depth) {
                if (text != nullptr)
                    *text = e.text;
                s.events.clear();
                return true;
            }
        }
        s.events.clear();
        std::string chunk;
        int n = conn_read(c, chunk);
        if (n <= 0) {
            journal("end", n == 0 ? "connection closed" : "read failed");
            return false;
        }
        // Journalled before parsing, so the bytes of a malformed stream are recorded too.
        journal("recv", chunk);
        s.text += chunk;
        // The last argument 0 says that more input may follow: the document stays open across
        // chunks until the stream ends.
        if (xmlParseChunk(s.parser, chunk.data(), (int)chunk.size(), 0) != 0 || s.broken) {
            journal("end", "malformed stream");
            return false;
        }
    }
}

std::string base64_decode(const std::string &in)
{
    std::vector<unsigned char> out(in.size() / 4 * 3 + 3);
    int n = EVP_DecodeBlock(out.data(), (const unsigned char *)in.data(), (int)in.size());
    if (n < 0 || in.size() % 4 != 0)
        return "<invalid base64>";
    // EVP_DecodeBlock counts three bytes per four characters, padding included, so each trailing
    // '=' takes one off: "AGE=" gives 3, then 2 bytes.
    size_t len = (size_t)n;
    for (size_t i = in.size(); i > 0 && in[i - 1] == '='; i--)
        len--;
    return std::string((const char *)out.data(), len);
}

// "authzid=A user=U password=P" of a PLAIN message; every part may be
// empty.
std::string sasl_plain_fields(const std::string &msg)
{
    size_t a = msg.find('\0');
    // Without a first NUL, b takes over npos; searching from a + 1 would wrap round to the start.
    // For NUL "u" NUL "p", a is 0 and b is 2, which leaves authzid empty.
    size_t b = a == std::string::npos ? a : msg.find('\0', a + 1);
    if (b == std::string::npos)
        return "malformed PLAIN message";
    return "authzid=" + msg.substr(0, a) + " user=" + msg.substr(a + 1, b - a - 1) +
           " password=" + msg.substr(b + 1);
}

// The action of a request document, as the daemon would dispatch it.
std::string request_action(const std::string &doc)
{
    xmlDocPtr d = xmlReadMemory(doc.data(), (int)doc.size(), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (d == nullptr)
        return "<unparsable>";
    // Remains when no cmd has an action element; an empty action element gives "" instead.
    std::string action = "<none>";
    xmlNodePtr root = xmlDocGetRootElement(d);
    for (xmlNodePtr cmd = root->children; cmd != nullptr; cmd = cmd->next) {
        if (cmd->type != XML_ELEMENT_NODE || strcmp((const char *)cmd->name, "cmd") != 0)
            continue;
        for (xmlNodePtr a = cmd->children; a != nullptr; a = a->next) {
            if (a->type == XML_ELEMENT_NODE && strcmp((const char *)a->name, "action") == 0) {
                xmlChar *t = xmlNodeGetContent(a);
                action = t != nullptr ? (const char *)t : "";
                xmlFree(t);
            }
        }
        // Only the first cmd decides the action, however many the document holds.
        break;
    }
    xmlFreeDoc(d);
    return action;
}

// The common end of a connection. The TLS shutdown has to come before close, since its notice
// travels over the same socket.
void finish(sim_conn &c, stream &s)
{
    if (c.ssl != nullptr) {
        SSL_shutdown(c.ssl);
        SSL_free(c.ssl);
    }
    close(c.fd);
    if (s.parser != nullptr)
        xmlFreeParserCtxt(s.parser);
    s.parser = nullptr;
    journal("closed", "");
}

// The reply to a request: the scripted one for its action, else, with a
// model, the model's answer (each decoded command journalled first), else
// the common reply.
std::string model_or_scripted(const sim_options &opt, const std::string &request,
                              const std::string &action, const std::string &reply)
{
    std::vector<xmpp_command> cmds;
    // Done before a reply is chosen, so the journal shows the commands even when a scripted reply
    // answers them. A failed decode leaves cmds empty.
    if (!opt.model.empty()) {
        if (!xmpp_decode_request(request, cmds))
            journal("command", "<unparsable>");
        for (const xmpp_command &c : cmds)
            journal("command", xmpp_command_text(c));
    }
    // A scripted reply returns before the model is asked, so such a request does not change the
    // model.
    auto own = opt.replies_for.find(action);
    if (own != opt.replies_for.end())
        return own->second;
    if (opt.model.empty())
        return reply;
    bool handled = false;
    std::string answer = xmpp_model_answer(cmds, &handled);
    if (handled)
        return answer;
    // For an action the model does not know, the common reply comes first, and a failure reply is
    // built only when there is none.
    if (!opt.reply_file.empty())
        return reply;
    journal("result", action + " failure unknown action");
    return reply_failure(action, "Unknown action \"" + action + "\"");
}

// The limit applies to each single read, not to the exchange as a whole. Zero seconds means no
// limit, which the hold-reply fault uses.
void set_read_limit(int fd, int seconds)
{
    struct timeval tv = {seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

} // namespace

void serve_connection(const sim_options &opt, SSL_CTX *ctx, int fd, const std::string &reply)
{
    sim_conn c;
    c.fd = fd;
    // Lives in this frame for the whole connection, as the parser points to it; each new XML
    // stream reuses it through stream_reset.
    stream s;
    stream_reset(s);
    journal("accept", "");
    set_read_limit(fd, 10);

    // From here on, each early return goes through finish, which closes the socket and frees the
    // parser.
    if (!wait_for(c, s, true, "stream:stream", 1))
        return finish(c, s);
    if (opt.no_starttls) {
        conn_write(c, std::string(stream_open) + features_none);
        // The client has nothing to say without STARTTLS: anything that
        // arrives within a second is journalled.
        set_read_limit(fd, 1);
        std::string chunk;
        if (conn_read(c, chunk) > 0)
            journal("recv", chunk);
        conn_write(c, stream_close);
        return finish(c, s);
    }
    conn_write(c, std::string(stream_open) + features_starttls);
    // Waits for the end of the element, not its start, so that all of it has been read before the
    // handshake takes over the socket.
    if (!wait_for(c, s, false, "starttls", 2))
        return finish(c, s);
    conn_write(c, proceed);

    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        journal("tls", "handshake failed");
        // Freed here because c.ssl is set only after a successful handshake; finish then sees a
        // plain connection and just closes the socket.
        SSL_free(ssl);
        return finish(c, s);
    }
    c.ssl = ssl;
    journal("tls", std::string("established ") + SSL_get_version(ssl));

    // XMPP starts a new stream after TLS. The old XML document was never closed, so its parser
    // cannot go on with a second header.
    stream_reset(s);
    if (!wait_for(c, s, true, "stream:stream", 1))
        return finish(c, s);
    // Without --sasl this block is skipped, and the stream inside TLS goes straight to the
    // request.
    if (!opt.sasl.empty()) {
        conn_write(c, std::string(stream_open) + features_sasl);
        std::string b64;
        if (!wait_for(c, s, false, "auth", 2, &b64))
            return finish(c, s);
        journal("sasl", sasl_plain_fields(base64_decode(b64)));
        if (opt.sasl != "success") {
            conn_write(c, sasl_failure);
            conn_write(c, stream_close);
            return finish(c, s);
        }
        conn_write(c, sasl_success);
        // Successful authentication starts a new stream once more, so the client's header is
        // awaited again.
        stream_reset(s);
        if (!wait_for(c, s, true, "stream:stream", 1))
            return finish(c, s);
    }
    conn_write(c, std::string(stream_open) + features_none);

    // Drops the stream header, so that the text gathered from here on belongs to the request.
    s.text.clear();
    if (!wait_for(c, s, false, "TGR_interface", 2))
        return finish(c, s);
    // Skips what precedes the root tag, such as white space, so that the request can be parsed as
    // a document of its own.
    size_t at = s.text.find("<TGR_interface");
    std::string request = at == std::string::npos ? s.text : s.text.substr(at);
    journal("request", request);
    std::string action = request_action(request);
    journal("action", action);
    // Worked out before the faults below, so with close-before-reply or hold-reply the model has
    // already changed and the result is journalled, though the client gets no reply.
    std::string answer = model_or_scripted(opt, request, action, reply);

    if (opt.close_before_reply) {
        journal("fault", "close before reply");
        return finish(c, s);
    }
    if (opt.hold_reply) {
        // No reply at all: wait, without a time limit, for the client to go.
        journal("fault", "hold reply");
        set_read_limit(fd, 0);
        std::string chunk;
        while (conn_read(c, chunk) > 0)
            journal("recv", chunk);
        journal("end", "connection closed");
        return finish(c, s);
    }
    if (opt.split_reply && answer.size() >= 3) {
        // The last part takes the remainder: 10 bytes go out as 3, 3 and 4. Each part is a
        // separate write, so the client has to put the reply together from several reads.
        size_t third = answer.size() / 3;
        conn_write(c, answer.substr(0, third));
        conn_write(c, answer.substr(third, third));
        conn_write(c, answer.substr(2 * third));
    } else {
        conn_write(c, answer);
    }
    conn_write(c, stream_close);
    finish(c, s);
}
