#ifndef MIB_TGR_XML_V3_PARSE_H
#define MIB_TGR_XML_V3_PARSE_H
/* placeholder: filled in by its unit */
#endif
