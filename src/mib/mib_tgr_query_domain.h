#ifndef MIB_TGR_QUERY_DOMAIN_H
#define MIB_TGR_QUERY_DOMAIN_H
/* placeholder: filled in by its unit */
#endif
