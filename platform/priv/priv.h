// Process privileges: named privileges gathered in sets, and the four
// privilege sets of the calling process, enforced by the Linux kernel.
//
// Mapping onto Linux:
// - "file_dac_read" and "file_dac_search" are both CAP_DAC_READ_SEARCH;
//   every other Linux capability is a privilege named after it
//   ("cap_chown", "cap_sys_admin", ...).
// - "proc_fork" and "proc_exec": once out of the Effective set, a seccomp
//   filter makes fork/vfork/clone of a new process, and execve/execveat,
//   fail with EPERM. A seccomp filter cannot be lifted, so they cannot be
//   raised again afterwards (EPERM). Installing the filter also sets
//   no-new-privileges.
// - "proc_info" and "proc_session" have no Linux counterpart; they are kept
//   in the sets but not enforced.
// - Effective, Permitted and Inheritable are the capability sets of the
//   calling thread (call these before starting threads); the Inheritable
//   set is also made ambient, so an executed program receives it. The
//   Limit set only shrinks: no-new-privileges is set, and the capability
//   bounding set is reduced when the process holds CAP_SETPCAP.
#ifndef TARN_PLATFORM_PRIV_H
#define TARN_PLATFORM_PRIV_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct priv_set priv_set_t;
typedef const char *priv_ptype_t;

// How setppriv and priv_set change a process set: add the privileges, take
// them away, or make the set exactly this.
typedef enum { PRIV_ON, PRIV_OFF, PRIV_SET } priv_op_t;

// Names of the process sets.
#define PRIV_EFFECTIVE "Effective"
#define PRIV_PERMITTED "Permitted"
#define PRIV_INHERITABLE "Inheritable"
#define PRIV_LIMIT "Limit"

// Names of the privileges the programs use by name.
#define PRIV_FILE_DAC_READ "file_dac_read"
#define PRIV_FILE_DAC_SEARCH "file_dac_search"
#define PRIV_PROC_EXEC "proc_exec"
#define PRIV_PROC_FORK "proc_fork"
#define PRIV_PROC_INFO "proc_info"
#define PRIV_PROC_SESSION "proc_session"

// A new empty set, or NULL with errno ENOMEM. The caller frees it with
// priv_freeset.
priv_set_t *priv_allocset(void);

// Frees a set; NULL is accepted.
void priv_freeset(priv_set_t *set);

// Makes the set empty / makes it hold every privilege.
void priv_emptyset(priv_set_t *set);
void priv_fillset(priv_set_t *set);

// Replaces the set by its complement.
void priv_inverse(priv_set_t *set);

// Adds / removes one privilege by name (case does not matter).
// 0, or -1 with errno EINVAL for an unknown name.
int priv_addset(priv_set_t *set, const char *name);
int priv_delset(priv_set_t *set, const char *name);

// 1 when the named privilege is in the set, 0 otherwise (also for an
// unknown name).
int priv_ismember(const priv_set_t *set, const char *name);

// A new set from the privilege names in buf, separated by any of the
// characters of sep; "basic" stands for the basic set, "all" for every
// privilege, "none" for nothing. NULL with errno EINVAL for an unknown name
// (*endptr, when endptr is not NULL, then points at it) or ENOMEM. The
// caller frees the set.
priv_set_t *priv_str_to_set(const char *buf, const char *sep, const char **endptr);

// Changes the process set `which` by op with the privileges of set.
// 0, or -1 with errno: EINVAL for a bad op, set name or NULL set; EPERM for
// adding to Permitted or Limit, adding to Effective or Inheritable what is
// not Permitted, or raising a fork/exec privilege that was dropped; or the
// kernel's error when it refuses the change (nothing changed then).
// Taking privileges out of Permitted also takes them out of Effective.
int setppriv(priv_op_t op, priv_ptype_t which, const priv_set_t *set);

// Fills set with the process set `which`. 0, or -1 with errno EINVAL.
int getppriv(priv_ptype_t which, priv_set_t *set);

// setppriv with the privileges named by the arguments after which, a list
// ended by NULL. 0, or -1 with errno (EINVAL for an unknown name).
int priv_set(priv_op_t op, priv_ptype_t which, ...);

#ifdef __cplusplus
}
#endif

#endif
