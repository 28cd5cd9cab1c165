/*
** The bits of the deal record's cmo_coll_need_bits: the optional collateral
** values the deal's expressions and settings ask for, raised while the deal
** is read and tested where the groups keep and move those values.
*/
#ifndef CMO_COLL_NEED_H
#define CMO_COLL_NEED_H

#include <stdint.h>

enum : uint32_t {
    CMO_COLL_NEED_NET_LIFECAP = 0x1,           /* COLL_NET_LIFECAP: the ARM cap interest */
    CMO_COLL_NEED_REMTERM = 0x2,               /* COLL_REMTERM: remaining term times balance */
    CMO_COLL_NEED_DRAWS = 0x4,                 /* the loans' draws and undrawn balances */
    CMO_COLL_NEED_END_NETRATE = 0x8,           /* END_NETRATE: next-period coupon interest */
    CMO_COLL_NEED_EXCESS_INT_CASH = 0x10,      /* excess interest cash */
    CMO_COLL_NEED_EXCESS_CAPACITY = 0x20,      /* a standard variable of type EXCESS_CAPACITY */
    CMO_COLL_NEED_EXTRA_VECTS_12 = 0x40,       /* extra vectors 1-2 */
    CMO_COLL_NEED_UNMODIFIED = 0x80,           /* unmodified (gross) coupon values */
    CMO_COLL_NEED_XRS_IO = 0x100,              /* XRS_IO_RATE: the excess over the strip */
    CMO_COLL_NEED_DEFEASED_BAL = 0x200,        /* the defeased balance */
    CMO_COLL_NEED_END_XRS_IO = 0x400,          /* END_XRS_IO_RATE: next-period excess coupon */
    CMO_COLL_NEED_FORBEARANCE = 0x800,         /* the forbearance amounts */
    CMO_COLL_NEED_UNADVANCED_INTLOSS = 0x1000, /* UNADVANCED_INTLOSS */
    CMO_COLL_NEED_EXTRA_VECTS_56 = 0x2000,     /* extra vectors 5-6 */
    CMO_COLL_NEED_ADVANCED_PRINC = 0x4000,     /* ADVANCED_PRINC */
    CMO_COLL_NEED_FIXED_FEE = 0x8000,          /* the loans' fixed fee amounts */
    CMO_COLL_NEED_WAL_PRINC = 0x10000          /* WAL_PRINC: the rate-vector sums */
};

#endif
