#ifndef DSHOST_HOST_PROCDR_H
#define DSHOST_HOST_PROCDR_H
/* The host's side of CPU, crypto-unit and physical-domain
 * reconfiguration, as its script statements see it. */
#include <stdint.h>

#include <string>

#include "dshost.h"

/* A virtual CPU of t, with a crypto unit when has_mau (its vid mau_vid). */
void host_add_vcpu(tarn_t *t, uint64_t vid, bool has_mau, uint64_t mau_vid);
/* Whether fn is a stand-in that writes into its response. */
bool host_response_fn_known(const std::string &fn);
/* The next call of fn appends text to its response and sets its ret. */
void host_answer_response(const std::string &fn, const std::string &text, int ret);
/* The answers of that kind no call took; the first one's function in *fn. */
int host_responses_unanswered(std::string *fn);
void host_procdr_fini(void);

#endif
