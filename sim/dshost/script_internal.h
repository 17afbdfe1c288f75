#ifndef DSHOST_SCRIPT_INTERNAL_H
#define DSHOST_SCRIPT_INTERNAL_H
/* The script runner's units: reading statements, byte patterns, MD
 * literals, calls, and the statements themselves. */
#include <stdint.h>
#include <stdio.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dshost.h"

struct token {
    std::string text;
    bool quoted;
};

struct stmt {
    int line;
    std::vector<token> toks;
};

struct call_state;

struct runner {
    const char *path = NULL;
    FILE *err = NULL;
    int line = 0;
    std::map<std::string, std::unique_ptr<call_state>> calls;   /* by name, "" unnamed */
    std::map<std::string, std::vector<uint8_t>> captures;
    std::map<std::string, md_t *> mds;
    bool have_send = false;      /* the send record of the last expect */
    dshost_send_t last_send = {};

    /* Both out of line: only script_call.cpp knows call_state. */
    runner();
    ~runner();
    bool fail(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
};

/* Real time allowed for something the host is about to do: a message to
 * arrive, a log line or a daemon call to be made. */
const int EXPECT_REAL_MS = 10000;

/* ---- script_read.cpp ---- */
/* The statements of the script at path, continuation lines joined. */
bool read_script(const char *path, std::vector<stmt> *out, FILE *err);
/* A token's text back in script form (quoted when it was). */
std::string token_text(const token &t);
/* The tokens from..end as one text, each in script form, blank-separated. */
std::string tokens_text(const std::vector<token> &t, size_t from);
/* A text with \n, \" and \\ escaped, for messages. */
std::string escaped(const std::string &s);
/* Numbers as C writes them (0x.., -5); false when the token is none. */
bool parse_number(const token &t, long long *v);
/* Whether t opens a group: "[" or "NAME=[". */
bool opens_group(const token &t);
/* The index just past the "]" that closes the group opened at t[open]; 0
 * when t[open] opens none or nothing closes it. */
size_t group_end(const std::vector<token> &t, size_t open);

/* ---- script_bytes.cpp ---- */
enum pattern_use { FOR_SEND, FOR_EXPECT };
enum item_kind {
    ITEM_BYTES,                  /* these bytes */
    ITEM_ANY,                    /* n bytes of any value */
    ITEM_CAPTURE,                /* n bytes of any value, kept as name */
    ITEM_LENGTH,                 /* n bytes: the count of the bytes after them */
    ITEM_MD,                     /* the MD name: sent serialised, expected by
                                  * structure to the end of the frame */
};
struct pattern_item {
    item_kind kind;
    std::vector<uint8_t> bytes;
    size_t n;
    std::string name;
};
struct pattern {
    std::vector<pattern_item> items;
};
/* Reads BYTES from t[from..to). */
bool parse_pattern(runner &r, const std::vector<token> &t, size_t from, size_t to, pattern_use use,
                   pattern *out);
/* The bytes of a pattern made only of literals, lengths and MDs. */
std::vector<uint8_t> pattern_bytes(const pattern &p);
/* Matches a received frame; captures are kept only when it matches. */
bool pattern_match(runner &r, const pattern &p, const std::vector<uint8_t> &got);
std::string hex_of(const std::vector<uint8_t> &b);

/* ---- script_md.cpp ---- */
/* "md NAME node ..." */
bool md_literal(runner &r, const stmt &s);
/* The differences of got from want by structure, "" when they agree. */
std::string md_compare(md_t *got, md_t *want);

/* ---- script_call.cpp ---- */
bool call_start(runner &r, const stmt &s);
bool call_result(runner &r, const stmt &s);
bool call_out(runner &r, const stmt &s);
bool call_response(runner &r, const stmt &s);
bool call_took_at_least(runner &r, const stmt &s);
/* Names of the calls still running. */
std::vector<std::string> calls_running(const runner &r);
void calls_join_all(runner &r);
/* The script line of the call running on the calling thread, 0 when the
 * thread runs no call. */
int calling_line(void);

/* ---- script_store.cpp ---- */
bool st_bootset(runner &r, const stmt &s);
bool st_bootsets(runner &r, const stmt &s);
/* set and check of a text member (host_text_field_known). */
bool text_field_set(runner &r, const stmt &s);
bool text_field_check(runner &r, const stmt &s);

/* ---- script_exports.cpp ---- */
bool st_set_int(runner &r, const stmt &s);
bool st_check_int(runner &r, const stmt &s);

/* ---- script_xmlnode.cpp ---- */
bool st_xmlnode(runner &r, const stmt &s);
bool st_xmlcheck(runner &r, const stmt &s);
/* The node a call argument names (NULL for NULL). */
bool xmlnode_arg(runner &r, const token &t, void **ptr);
/* Frees the nodes of the run. */
void xmlnodes_clear(void);
/* ---- script_memdr.cpp ---- */
bool st_mblock(runner &r, const stmt &s);
bool st_scale(runner &r, const stmt &s);
/* ---- script_dio.cpp ---- */
bool st_await(runner &r, const stmt &s);
bool st_wait_suspend(runner &r, const stmt &s);

/* ---- script_cards.cpp ---- */
bool st_pcie_dev(runner &r, const stmt &s);
bool st_bind_pcie(runner &r, const stmt &s);
bool st_card_md(runner &r, const stmt &s);
bool st_md_slots(runner &r, const stmt &s);
bool st_fail_thread(runner &r, const stmt &s);
bool st_queued(runner &r, const stmt &s);

#endif
