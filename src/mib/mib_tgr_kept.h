#ifndef MIB_TGR_KEPT_H
#define MIB_TGR_KEPT_H
/*
 * The replies the module keeps: every reading question to the manager is
 * asked at most once per (SNMP user, action, domain) within the window, and
 * every table refresh, poll cycle and pool figure of that user reads the
 * kept reply. Replies of one user are never handed to another. A failed
 * exchange, or a reply whose status is not "success", is not kept.
 *
 * Keeping is off until tgr_kept_enable (the module's entry turns it on):
 * then every question is an exchange of its own, as the query unit tests
 * expect. Any thread may ask; a question already being asked by another
 * thread waits for that answer instead of asking again.
 */
#include <stdint.h>

#include <libxml/tree.h>

/* Why tgr_ask gave no document. */
enum tgr_ask_failure_t {
    TGR_ASK_NO_REQUEST = 1,  /* the request document could not be built */
    TGR_ASK_NO_REPLY = 2     /* the exchange failed */
};

/* Keeps replies for window_ms from the moment they were asked for. */
void tgr_kept_enable(int64_t window_ms);

/*
 * The reply to (snmp_user, action, tarn_name; NULL: none sent): a new
 * document the caller frees with xmlFreeDoc, a copy of the kept reply when
 * there is one, else the reply of a new exchange. NULL with *failure set
 * when there is none.
 */
xmlDocPtr tgr_ask(const char *snmp_user, const char *tarn_name, const char *action,
                  tgr_ask_failure_t *failure);

/*
 * While held, the user's kept replies do not age: one poll cycle reads one
 * state of every domain however long it runs. Release drops them all.
 */
void tgr_kept_hold(const char *snmp_user);
void tgr_kept_release(const char *snmp_user);

/*
 * The user's kept replies that are fresh now do not age for the next ms
 * milliseconds (a call within that time renews it, replies kept meanwhile
 * included; 0 ends it at once): a walk of the tables freezes them step by
 * step, so all its tables read one state. Afterwards they age as before.
 */
void tgr_kept_freeze(const char *snmp_user, int64_t ms);

/* Drops every kept reply: a write has changed the manager's state. */
void tgr_kept_forget(void);

/* Exchanges made by tgr_ask since the process started (benchmark, traces). */
uint64_t tgr_kept_exchanges(void);

#endif
