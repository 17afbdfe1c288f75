#ifndef MIB_TGR_CHANNEL_H
#define MIB_TGR_CHANNEL_H
/* placeholder: filled in by its unit */
#endif
