#ifndef MIB_TGR_RECORDS_H
#define MIB_TGR_RECORDS_H
/* placeholder: filled in by its unit */
#endif
