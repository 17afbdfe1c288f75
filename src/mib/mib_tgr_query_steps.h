#ifndef MIB_TGR_QUERY_STEPS_H
#define MIB_TGR_QUERY_STEPS_H
/*
 * The procedure every query of the SNMP module follows: build the request
 * document, exchange it with the manager over a new connection, hand the
 * reply to a reader, free both documents, hand out what the reader made.
 *
 * List convention: a signed 32-bit count and an array of that many
 * pointers to heap records (each one block, zero-filled when made); the
 * caller frees each record with free(), then the array (tgr_free_list). A
 * failed query returns -1 with count 0 and no array, and leaves nothing
 * allocated. No state is kept between calls: any thread may run a query,
 * and a query blocks its caller for the whole exchange.
 *
 * fn is the query's own name (__func__); it opens every debug line that
 * the query writes under the token "tarnMIB".
 */
#include <stddef.h>
#include <stdlib.h>

#include <libxml/tree.h>

#include "mib_tgr_records.h"
#include "mib_trace.h"

/* How a query names its domain in its traces: a per-domain query shows
 * "tarn_name=..." ("NULL" when none is sent); a system-wide one, which never
 * sends a name, leaves the name out of its traces altogether. */
enum tgr_name_trace_t { TGR_TRACE_TARN_NAME, TGR_TRACE_SYSTEM_WIDE };

/*
 * Steps 1 to 4 of a query: traces "<fn>: snmp_user=.. tarn_name=..", builds
 * the request (tarn_name NULL: none sent), exchanges it and frees it.
 * Returns the reply document, which the caller frees with xmlFreeDoc, or
 * NULL after the debug line of the failing step.
 */
xmlDocPtr tgr_query_exchange(const char *fn, const char *snmp_user, const char *tarn_name,
                             const char *action, tgr_name_trace_t naming = TGR_TRACE_TARN_NAME);

/*
 * Writes the debug line "<fn>: Error: failed to parse xml file=<reply>"
 * after a reader failed on reply (the reply is named by its first
 * characters). reply may be NULL.
 */
void tgr_query_parse_failed(const char *fn, xmlDocPtr reply);

/* A list reader: sets *count 0 and *list NULL on entry; returns 0 with its
 * list (possibly count 0 and no list), or -1 having freed all it made. It
 * never frees or changes the reply. */
template <typename T>
using tgr_list_reader_t = int (*)(xmlDocPtr reply, int *count, T ***list);

/* A single-record reader: *rec NULL on entry; 0 with a new record, or -1. */
template <typename T>
using tgr_record_reader_t = int (*)(xmlDocPtr reply, T **rec);

/*
 * The whole procedure for a list: clears *count and *list, exchanges one
 * request (action, tarn_name or NULL), runs reader on the reply, frees both
 * documents, and returns 0 with the reader's count and list, or -1 with
 * nothing handed out.
 */
template <typename T>
int tgr_query_list(const char *fn, const char *snmp_user, const char *tarn_name,
                   const char *action, tgr_list_reader_t<T> reader, int *count, T ***list,
                   tgr_name_trace_t naming = TGR_TRACE_TARN_NAME)
{
    *count = 0;
    *list = NULL;
    xmlDocPtr reply = tgr_query_exchange(fn, snmp_user, tarn_name, action, naming);
    if (reply == NULL)
        return -1;
    int n = 0;
    T **l = NULL;
    int rc = reader(reply, &n, &l);
    if (rc == -1) {
        tgr_query_parse_failed(fn, reply);
        xmlFreeDoc(reply);
        tgr_free_list(l, n); /* a reader hands nothing out on failure */
        return -1;
    }
    xmlFreeDoc(reply);
    *count = n;
    *list = l;
    return 0;
}

/* The same for a single record: 0 with *rec set, or -1 with *rec NULL. */
template <typename T>
int tgr_query_one(const char *fn, const char *snmp_user, const char *tarn_name,
                  const char *action, tgr_record_reader_t<T> reader, T **rec)
{
    *rec = NULL;
    xmlDocPtr reply = tgr_query_exchange(fn, snmp_user, tarn_name, action);
    if (reply == NULL)
        return -1;
    T *r = NULL;
    int rc = reader(reply, &r);
    if (rc == -1) {
        tgr_query_parse_failed(fn, reply);
        xmlFreeDoc(reply);
        free(r);
        return -1;
    }
    xmlFreeDoc(reply);
    *rec = r;
    return 0;
}


#endif
