/*
** Two side records of a deal that the deal record points at or embeds:
** the debug settings (CMO_DBGINFO), read by the payment rules, the run's
** traces and the payment-rule debugger, and the pointer results of the
** additional-information requests (ADDL_SLOT, engine/addlinfo/).
**
** The debug settings are the deal's, freed by its teardown (the debug
** hook they name is shared down the tree). An additional-information
** slot's buffer is the deal's; the pointer last shown is borrowed.
*/
#ifndef CMO_SIDEREC_H
#define CMO_SIDEREC_H

#include <stdint.h>

struct CMO;

/* ---- Debug settings ---- */

/* The deal's debug settings: trace switches read by the payment rules and
** the debug output, and the watch expressions of the payment-rule
** debugger. */
typedef struct CMO_DBGINFO {
    int dbginfo_level;                 /* main level, its flag digits removed */
    int dbginfo_level2;                /* second level, its flag digit removed */
    int dbginfo_value3;
    int dbginfo_value4;
    unsigned char dbginfo_level2_negative;
    unsigned char dbginfo_on;          /* output on */
    unsigned char dbginfo_suppressed;  /* output suppressed */
    unsigned char dbginfo_level_negative;
    unsigned char dbginfo_spare;
    unsigned char dbginfo_above_999;   /* flag digits of the main level (this one asks for the
                                       ** collateral run's pool traces) ... */
    unsigned char dbginfo_above_99999;
    unsigned char dbginfo_level2_above_999; /* ... and of the second level */
    unsigned char dbginfo_above_9999;
    unsigned char dbginfo_further;
    unsigned char dbginfo_last;
    long dbginfo_lower;                /* output window */
    long dbginfo_upper;
    void *dbginfo_hookp;               /* the debug hook, shared down the tree */
    void *dbginfo_watch_list;
} CMO_DBGINFO;

/* ---- Additional-information results ---- */

/* One pointer result of the additional-information requests: the deal's
** buffer (capacity in the filling handler's unit), the pointer last shown
** in a block, and the deal whose buffer that pointer is (a request answered
** by a child deal shows the child's buffer). */
typedef struct ADDL_SLOT {
    void *addlslot_buf;
    int64_t addlslot_cap;
    void *addlslot_shown;
    struct CMO *addlslot_ownerp;
} ADDL_SLOT;
/* The slots, in the order a request resets them. */
enum {
    ADDL_SLOT_VINT = 0,
    ADDL_SLOT_VLONG = 1,
    ADDL_SLOT_VDBL = 2,
    ADDL_SLOT_VSTR = 3,
    ADDL_SLOT_STR = 4,
    ADDL_SLOT_PTR = 5,
    ADDL_SLOT_VPTR = 6,
    ADDL_N_SLOTS = 7
};

#endif
