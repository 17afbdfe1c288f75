// Process privileges on Linux capabilities and seccomp; see priv.h for the
// mapping. The process sets are kept here as sets of privileges, because two
// privileges share one capability and four have none; every change is
// pushed to the kernel at once, and a privilege whose capability the kernel
// no longer grants is dropped from the sets when they are next read.
#include "priv.h"

#include <errno.h>
#include <linux/capability.h>
#include <sched.h>
#include <seccomp.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/capability.h>
#include <sys/prctl.h>

#include <mutex>
#include <string>

namespace {

enum priv_kind_t { PK_CAP, PK_FORK, PK_EXEC, PK_UNENFORCED };

struct priv_def_t {
  std::string name;
  priv_kind_t kind;
  int cap;  // PK_CAP only
  bool basic;
};

// Four process privileges, the two file-access overrides, then one
// privilege per remaining Linux capability.
constexpr int NPRIV = 6 + CAP_LAST_CAP;
static_assert(NPRIV <= 64, "a privilege set is one 64-bit word");

enum { SET_E, SET_P, SET_I, SET_L, NSETS };
const char *const set_names[NSETS] = {PRIV_EFFECTIVE, PRIV_PERMITTED, PRIV_INHERITABLE,
                                      PRIV_LIMIT};

priv_def_t privs[NPRIV];
std::once_flag privs_once;

void privs_build() {
  int n = 0;
  privs[n++] = {PRIV_PROC_EXEC, PK_EXEC, -1, true};
  privs[n++] = {PRIV_PROC_FORK, PK_FORK, -1, true};
  privs[n++] = {PRIV_PROC_INFO, PK_UNENFORCED, -1, true};
  privs[n++] = {PRIV_PROC_SESSION, PK_UNENFORCED, -1, true};
  privs[n++] = {PRIV_FILE_DAC_READ, PK_CAP, CAP_DAC_READ_SEARCH, false};
  privs[n++] = {PRIV_FILE_DAC_SEARCH, PK_CAP, CAP_DAC_READ_SEARCH, false};
  for (int c = 0; c <= CAP_LAST_CAP; c++) {
    if (c == CAP_DAC_READ_SEARCH)
      continue;
    char *name = cap_to_name(c);
    std::string s = name != nullptr ? name : "cap_" + std::to_string(c);
    cap_free(name);
    privs[n++] = {s, PK_CAP, c, false};
  }
}

void privs_init() { std::call_once(privs_once, privs_build); }

int priv_index(const char *name) {
  if (name == nullptr)
    return -1;
  privs_init();
  for (int i = 0; i < NPRIV; i++)
    if (strcasecmp(privs[i].name.c_str(), name) == 0)
      return i;
  return -1;
}

uint64_t bit(int i) { return uint64_t(1) << i; }

const uint64_t ALL_PRIVS = NPRIV == 64 ? ~uint64_t(0) : bit(NPRIV) - 1;

uint64_t basic_set() {
  privs_init();
  uint64_t s = 0;
  for (int i = 0; i < NPRIV; i++)
    if (privs[i].basic)
      s |= bit(i);
  return s;
}

// The process sets. Guarded by state_lock.
std::mutex state_lock;
bool state_loaded;
uint64_t state[NSETS];
bool fork_blocked;
bool exec_blocked;

int kernel_caps() { return cap_max_bits(); }

bool cap_in(cap_t caps, int c, cap_flag_t flag) {
  cap_flag_value_t v = CAP_CLEAR;
  return cap_get_flag(caps, c, flag, &v) == 0 && v == CAP_SET;
}

// Reads the kernel's capabilities into the sets: on the first call every
// set is taken from the kernel (the process privileges start in all four),
// later a capability the kernel no longer holds is dropped from them.
int state_load() {
  privs_init();
  cap_t caps = cap_get_proc();
  if (caps == nullptr)
    return -1;
  const cap_flag_t flags[3] = {CAP_EFFECTIVE, CAP_PERMITTED, CAP_INHERITABLE};
  uint64_t kernel[NSETS] = {0, 0, 0, 0};
  for (int i = 0; i < NPRIV; i++) {
    if (privs[i].kind != PK_CAP) {
      for (int s = 0; s < NSETS; s++)
        kernel[s] |= bit(i);
      continue;
    }
    int c = privs[i].cap;
    if (c >= kernel_caps())
      continue;
    for (int s = 0; s < 3; s++)
      if (cap_in(caps, c, flags[s]))
        kernel[s] |= bit(i);
    if (cap_get_bound(c) == 1)
      kernel[SET_L] |= bit(i);
  }
  cap_free(caps);
  for (int s = 0; s < NSETS; s++)
    state[s] = state_loaded ? (state[s] & kernel[s]) : kernel[s];
  state_loaded = true;
  return 0;
}

// Capabilities that the privileges of a set stand for.
bool set_has_cap(uint64_t set, int c) {
  for (int i = 0; i < NPRIV; i++)
    if ((set & bit(i)) && privs[i].kind == PK_CAP && privs[i].cap == c)
      return true;
  return false;
}

int install_filter(bool fork_filter) {
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
  if (ctx == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  int rc = seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1);
  if (rc == 0 && fork_filter) {
    // New threads stay possible: clone with CLONE_THREAD is let through;
    // clone3 keeps its flags in memory a filter cannot read, so it is
    // refused as unknown and the C library falls back to clone.
    rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                          SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    if (rc == 0)
      rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    if (rc == 0)
      rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(fork), 0);
    if (rc == 0)
      rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(vfork), 0);
  } else if (rc == 0) {
    rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(execve), 0);
    if (rc == 0)
      rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(execveat), 0);
  }
  if (rc == 0)
    rc = seccomp_load(ctx);
  seccomp_release(ctx);
  if (rc != 0) {
    errno = -rc;
    return -1;
  }
  return 0;
}

// Makes the kernel follow the sets `next`; on success they become the
// process sets. On failure errno is set and the sets stay as they were.
int state_apply(const uint64_t next[NSETS]) {
  int ncaps = kernel_caps();
  cap_t caps = cap_init();
  if (caps == nullptr)
    return -1;
  const cap_flag_t flags[3] = {CAP_EFFECTIVE, CAP_PERMITTED, CAP_INHERITABLE};
  for (int c = 0; c < ncaps && c <= CAP_LAST_CAP; c++) {
    cap_value_t v = c;
    for (int s = 0; s < 3; s++)
      if (set_has_cap(next[s], c))
        cap_set_flag(caps, flags[s], 1, &v, CAP_SET);
  }
  int rc = cap_set_proc(caps);
  int saved = errno;
  bool setpcap = cap_in(caps, CAP_SETPCAP, CAP_EFFECTIVE);
  cap_free(caps);
  if (rc != 0) {
    errno = saved;
    return -1;
  }

  // An executed program receives the Inheritable set through the ambient
  // capabilities; the kernel already dropped those that left P or I.
  if (CAP_AMBIENT_SUPPORTED()) {
    for (int c = 0; c < ncaps && c <= CAP_LAST_CAP; c++) {
      bool want = set_has_cap(next[SET_I], c) && set_has_cap(next[SET_P], c) &&
                  set_has_cap(next[SET_L], c);
      int have = cap_get_ambient(c);
      if (have == 1 && !want && cap_set_ambient(c, CAP_CLEAR) != 0)
        return -1;
      if (have == 0 && want && cap_set_ambient(c, CAP_SET) != 0)
        return -1;
    }
  }

  if ((state[SET_L] & ~next[SET_L]) != 0) {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
      return -1;
    // Without CAP_SETPCAP the bounding set cannot shrink; no-new-privileges
    // already keeps an executed program from gaining beyond what it has.
    for (int c = 0; setpcap && c < ncaps && c <= CAP_LAST_CAP; c++)
      if (!set_has_cap(next[SET_L], c) && cap_get_bound(c) == 1)
        cap_drop_bound(c);
  }

  int fork_i = priv_index(PRIV_PROC_FORK), exec_i = priv_index(PRIV_PROC_EXEC);
  if (!(next[SET_E] & bit(fork_i)) && !fork_blocked) {
    if (install_filter(true) != 0)
      return -1;
    fork_blocked = true;
  }
  if (!(next[SET_E] & bit(exec_i)) && !exec_blocked) {
    if (install_filter(false) != 0)
      return -1;
    exec_blocked = true;
  }
  for (int s = 0; s < NSETS; s++)
    state[s] = next[s];
  return 0;
}

int set_index(priv_ptype_t which) {
  if (which == nullptr)
    return -1;
  for (int s = 0; s < NSETS; s++)
    if (strcasecmp(which, set_names[s]) == 0)
      return s;
  return -1;
}

}  // namespace

struct priv_set {
  uint64_t bits;
};

extern "C" {

priv_set_t *priv_allocset(void) {
  priv_set_t *set = static_cast<priv_set_t *>(calloc(1, sizeof(priv_set_t)));
  if (set == nullptr)
    errno = ENOMEM;
  return set;
}

void priv_freeset(priv_set_t *set) { free(set); }

void priv_emptyset(priv_set_t *set) { set->bits = 0; }

void priv_fillset(priv_set_t *set) { set->bits = ALL_PRIVS; }

void priv_inverse(priv_set_t *set) { set->bits = ~set->bits & ALL_PRIVS; }

int priv_addset(priv_set_t *set, const char *name) {
  int i = priv_index(name);
  if (i < 0) {
    errno = EINVAL;
    return -1;
  }
  set->bits |= bit(i);
  return 0;
}

int priv_delset(priv_set_t *set, const char *name) {
  int i = priv_index(name);
  if (i < 0) {
    errno = EINVAL;
    return -1;
  }
  set->bits &= ~bit(i);
  return 0;
}

int priv_ismember(const priv_set_t *set, const char *name) {
  int i = priv_index(name);
  return i >= 0 && (set->bits & bit(i)) != 0;
}

priv_set_t *priv_str_to_set(const char *buf, const char *sep, const char **endptr) {
  if (buf == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  if (sep == nullptr)
    sep = ",";
  priv_set_t *set = priv_allocset();
  if (set == nullptr)
    return nullptr;
  const char *p = buf;
  while (*p != '\0') {
    size_t skip = strspn(p, sep);
    p += skip;
    if (*p == '\0')
      break;
    size_t len = strcspn(p, sep);
    std::string word(p, len);
    if (strcasecmp(word.c_str(), "basic") == 0) {
      set->bits |= basic_set();
    } else if (strcasecmp(word.c_str(), "all") == 0) {
      set->bits = ALL_PRIVS;
    } else if (strcasecmp(word.c_str(), "none") == 0) {
      set->bits = 0;
    } else if (priv_addset(set, word.c_str()) != 0) {
      if (endptr != nullptr)
        *endptr = p;
      priv_freeset(set);
      errno = EINVAL;
      return nullptr;
    }
    p += len;
  }
  if (endptr != nullptr)
    *endptr = p;
  return set;
}

int setppriv(priv_op_t op, priv_ptype_t which, const priv_set_t *set) {
  int s = set_index(which);
  if (s < 0 || set == nullptr || (op != PRIV_ON && op != PRIV_OFF && op != PRIV_SET)) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> guard(state_lock);
  if (state_load() != 0)
    return -1;
  uint64_t target = op == PRIV_ON    ? (state[s] | set->bits)
                    : op == PRIV_OFF ? (state[s] & ~set->bits)
                                     : set->bits;
  uint64_t gained = target & ~state[s];
  if ((s == SET_P || s == SET_L) && gained != 0) {
    errno = EPERM;
    return -1;
  }
  if ((s == SET_E || s == SET_I) && (target & ~state[SET_P]) != 0) {
    errno = EPERM;
    return -1;
  }
  uint64_t blocked = (fork_blocked ? bit(priv_index(PRIV_PROC_FORK)) : 0) |
                     (exec_blocked ? bit(priv_index(PRIV_PROC_EXEC)) : 0);
  if (s == SET_E && (gained & blocked) != 0) {
    errno = EPERM;
    return -1;
  }
  uint64_t next[NSETS];
  for (int i = 0; i < NSETS; i++)
    next[i] = state[i];
  next[s] = target;
  if (s == SET_P)
    next[SET_E] &= target;
  return state_apply(next);
}

int getppriv(priv_ptype_t which, priv_set_t *set) {
  int s = set_index(which);
  if (s < 0 || set == nullptr) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> guard(state_lock);
  if (state_load() != 0)
    return -1;
  set->bits = state[s];
  return 0;
}

int priv_set(priv_op_t op, priv_ptype_t which, ...) {
  priv_set_t set = {0};
  va_list ap;
  va_start(ap, which);
  const char *name;
  while ((name = va_arg(ap, const char *)) != nullptr) {
    if (priv_addset(&set, name) != 0) {
      va_end(ap);
      errno = EINVAL;
      return -1;
    }
  }
  va_end(ap);
  return setppriv(op, which, &set);
}

}  // extern "C"
