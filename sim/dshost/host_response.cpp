/*
 * Client responses: the output of the client request being served, and
 * the private responses plug-ins make for work without a client.
 */
#include <stdarg.h>
#include <stdio.h>

#include <atomic>
#include <stdlib.h>
#include <string.h>

#include "host_internal.h"
#include "util.h"

static void append(response_t *resp, const char *s, size_t n)
{
    resp->text = (char *)xrealloc(resp->text, (int)(resp->len + n + 1), __LINE__, __FILE__);
    memcpy(resp->text + resp->len, s, n);
    resp->len += n;
    resp->text[resp->len] = '\0';
}

/* Whether a private response that holds text is journalled when it is
 * released ("fini_response TEXT"), for the texts of work without a client. */
static std::atomic<bool> journal_private{false};

void host_journal_private_responses(bool on)
{
    journal_private.store(on);
}

extern "C" {

response_t *dshost_response_new(void)
{
    return (response_t *)xcalloc(1, sizeof(response_t), __LINE__, __FILE__);
}

void dshost_response_free(response_t *r)
{
    if (r == NULL)
        return;
    free(r->text);
    free(r);
}

void rprintf(response_t *resp, const char *fmt, ...)
{
    if (resp == NULL || fmt == NULL)
        return;
    va_list ap;
    va_start(ap, fmt);
    char *s = NULL;
    int n = vasprintf(&s, fmt, ap);
    va_end(ap);
    if (n < 0)
        fatal("rprintf: cannot format \"%s\"", fmt);
    append(resp, s, (size_t)n);
    free(s);
}

void rputs_safe(response_t *resp, const char *text, size_t max)
{
    if (resp == NULL || text == NULL)
        return;
    /* The text comes from a guest: never a format, and never more than
     * max characters of it. */
    append(resp, text, strnlen(text, max));
}

void init_response(response_t **respp)
{
    *respp = dshost_response_new();
}

char *get_response_text(response_t *resp)
{
    const char *t = (resp != NULL && resp->text != NULL) ? resp->text : "";
    return xstrdup(t, __LINE__, __FILE__);
}

void fini_response(response_t *resp)
{
    if (journal_private.load() && resp != NULL && resp->text != NULL && resp->text[0] != '\0')
        host_daemon_called("fini_response", {host_arg_text(resp->text)});
    dshost_response_free(resp);
}

} /* extern "C" */
