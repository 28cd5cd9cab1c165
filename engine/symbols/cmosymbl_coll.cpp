/*
** COLL() quantities at parse time: the deal flags and switches a quantity
** needs, and whether it takes a LAGMON argument.
*/
#include "engine/groups/cmoplgrp.h"
#include "engine/symbols/cmosymbl.h"

// Turns one COLL() quantity number into the switches and need bits it sets on the deal, and
// reports through lag_allowedp whether that quantity takes a LAGMON argument. Flags are only ever
// turned on here, so the needs of successive calls add up.
void cm_setup_parsing_flags_coll(CMO *cmop, int k, int *lag_allowedp)
{
    int lag = 1;
    uint32_t &bits = cmop->cmo_coll_need_bits;
    switch (k) {
    case 39: cmop->cmo_coll_newdef_switch = 1; break;
    case 73: cmop->cmo_coll_forb_newdef_switch = 1; break;
    case 41: cmop->cmo_coll_liq_accum_switch = 1; lag = 0; break;
    case 42:
        cmop->cmo_coll_newdef_switch = 1;
        cmop->cmo_coll_def_accum_switch = 1;
        lag = 0;
        break;
    case 46:
    case 47:
    case 48:
        // The groups are set up only when bit 0x4 first goes on; a later 46, 47 or 48 skips the
        // call.
        if (!(bits & 0x4u)) {
            bits |= 0x4u;
            cm_setup_existing_groups(cmop);
        }
        break;
    case 6:
    case 9: cmop->cmo_coll_group_bal_switch = 1; break;
    case 60:
    case 61:
    case 62: bits |= 0x800u; break;
    case 63: bits |= 0x1000u; break;
    case 64: bits |= 0x4000u; break;
    case 66:
    case 67: bits |= 0x2000u; break;
    case 58: bits |= 0x100u; lag = 0; break;
    case 59: bits |= 0x100u | 0x400u; lag = 0; break;
    case 10:
        bits |= 0x10000u;
        cm_setup_existing_groups(cmop);
        lag = 0;
        break;
    case 76: bits |= 0x8000u; break;
    case 77: bits |= 0x8000u; lag = 0; break;
    // Listed although they need no flag: the default below would refuse them a lag.
    case 0: case 1: case 3: case 4: case 5: case 7: case 8: case 13: case 14: case 15: case 16: case 21: case 22:
    case 23: case 25: case 26: case 27: case 40: case 49: case 50: case 51: case 52: case 53: case 54: case 55:
    case 56: case 65: case 71: case 74: case 75: break;
    default: lag = 0;
    }
    // Null is accepted from a caller that only wants the flags.
    if (lag_allowedp) *lag_allowedp = lag;
}
