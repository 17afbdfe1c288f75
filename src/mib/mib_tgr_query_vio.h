#ifndef MIB_TGR_QUERY_VIO_H
#define MIB_TGR_QUERY_VIO_H
/* placeholder: filled in by its unit */
#endif
