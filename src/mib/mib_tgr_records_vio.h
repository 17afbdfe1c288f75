#ifndef MIB_TGR_RECORDS_VIO_H
#define MIB_TGR_RECORDS_VIO_H
/* placeholder: filled in by its unit */
#endif
