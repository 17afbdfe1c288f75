/*
 * The shared steps of every query: request, exchange, and the trace of a
 * reply that its reader could not use.
 */
#include "mib_tgr_query_steps.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <string.h>

#include "mib_tgr_channel.h"
#include "mib_tgr_kept.h"
#include "mib_tgr_xml_v3_parse.h"
#include "mib_trace.h"

/* How much of a rejected reply its trace line shows. */
#define REPLY_EXCERPT_LEN 120

// Traces the question, passes it to tgr_ask, which answers from a kept reply or a new exchange,
// and hands the document to the caller, who frees it with xmlFreeDoc.
xmlDocPtr tgr_query_exchange(const char *fn, const char *snmp_user, const char *tarn_name,
                             const char *action, tgr_name_trace_t naming)
{
    MIB_TRACE_ENTRY();
    // These substitutes are for the traces only, as %s must not be given NULL; tgr_ask below still
    // receives the original pointers, NULL included.
    const char *shown = tarn_name != NULL ? tarn_name : "NULL";
    const char *user = snmp_user != NULL ? snmp_user : "NULL";
    if (naming == TGR_TRACE_SYSTEM_WIDE)
        DEBUGMSGTL(("tarnMIB", "%s: snmp_user=%s\n", fn, user));
    else
        DEBUGMSGTL(("tarnMIB", "%s: snmp_user=%s tarn_name=%s\n", fn, user, shown));

    tgr_ask_failure_t failure;
    xmlDocPtr reply = tgr_ask(snmp_user, tarn_name, action, &failure);
    if (reply == NULL && failure == TGR_ASK_NO_REQUEST) {
        if (naming == TGR_TRACE_SYSTEM_WIDE)
            DEBUGMSGTL(("tarnMIB", "%s: Error: Failed to create XML action=%s\n", fn, action));
        else
            DEBUGMSGTL(("tarnMIB", "%s: Error: Failed to create XML for tarn_name=%s action=%s\n",
                        fn, shown, action));
        return NULL;
    }
    if (reply == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: xml_received is NULL\n", fn));
        return NULL;
    }
    return reply;
}

void tgr_query_parse_failed(const char *fn, xmlDocPtr reply)
{
    // Stays "(none)" when there is no reply or its serialisation yields nothing. The extra byte is
    // for the terminator.
    char excerpt[REPLY_EXCERPT_LEN + 1] = "(none)";
    /* The excerpt costs a serialisation: only when someone reads traces. */
    if (reply != NULL && snmp_get_do_debugging()) {
        xmlChar *text = NULL;
        int len = 0;
        // libxml2 allocates this text, so it is released with xmlFree below once the excerpt has
        // been copied.
        xmlDocDumpMemory(reply, &text, &len);
        if (text != NULL && len > 0) {
            /* The XML declaration tells nothing: start at the root. */
            const char *start = reinterpret_cast<const char *>(text);
            // The "?>" is skipped only if the text really opens with an XML declaration; otherwise
            // the excerpt starts at the first character.
            const char *prolog_end = strstr(start, "?>");
            if (prolog_end != NULL && strncmp(start, "<?xml", 5) == 0)
                start = prolog_end + 2;
            while (*start == '\n' || *start == '\r' || *start == ' ')
                start++;
            size_t avail = strlen(start);
            // A root text of 500 bytes is cut to 120, and one of 40 is shown whole.
            size_t n = avail < REPLY_EXCERPT_LEN ? avail : REPLY_EXCERPT_LEN;
            memcpy(excerpt, start, n);
            excerpt[n] = '\0';
            // Line breaks become spaces so that the excerpt stays on one trace line.
            for (size_t i = 0; i < n; i++)
                if (excerpt[i] == '\n' || excerpt[i] == '\r')
                    excerpt[i] = ' ';
        }
        xmlFree(text);
    }
    DEBUGMSGTL(("tarnMIB", "%s: Error: failed to parse xml file=%s\n", fn, excerpt));
}

// Copies at most size - 1 bytes and terminates the result, so a longer text is cut: size 4 and
// "abcdef" give "abc". A NULL source gives an empty text, and size 0 writes nothing. strnlen keeps
// the source from being read beyond what fits.
void tgr_copy_text(char *dst, size_t size, const char *src)
{
    if (size == 0)
        return;
    if (src == NULL)
        src = "";
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}
