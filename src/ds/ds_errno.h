#ifndef DS_ERRNO_H
#define DS_ERRNO_H
/*
 * Result codes that plug-ins and the daemon exchange. They are the control
 * domain's own error numbers, which differ from Linux's for several values
 * (48, 62 and 77 in particular), so they are spelled out here and never
 * taken from <errno.h>.
 */
#define DS_EIO      5   /* no service, or no reply */
#define DS_ENXIO    6   /* malformed reply */
#define DS_EINVAL   22  /* invalid argument, or a refusal with a text */
#define DS_ENOTSUP  48  /* not supported */
#define DS_ETIME    62  /* the wait for a reply timed out */
#define DS_EBADMSG  77  /* a reply that does not answer the request */

#endif
