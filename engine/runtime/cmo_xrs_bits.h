/*
** The bits of the deal record's XRS flag word (cmo_xrs_flags): what the
** deal's excess-servicing strips need, raised while the deal is read.
*/
#ifndef CMO_XRS_BITS_H
#define CMO_XRS_BITS_H

enum : unsigned {
    CMO_XRS_HAS_STRIPS = 0x1,      /* strips or excess-servicing (XRS_) tranches */
    CMO_XRS_DEFAULT_STRIPS = 0x2,  /* some group needs default strips */
    CMO_XRS_SUBSET_GROUPS = 0x4,   /* SUBSET XRS groups are declared */
    CMO_XRS_RULE_NAMES_STRIP = 0x8 /* a payment rule names a strip of a group */
};

#endif
