/*
** Bond-descriptor pools: one bond whose terms come from its typed records
** in a bond-descriptor file (engine/calc/bdcfile.h has the keys and the
** version check). A bond's records are decoded into a raw record set and
** assembled into the connection's pool bond description (PIBOND), together
** with the connection's generic pool fields.
*/
#ifndef POOLDATA_POOL_BDC_H
#define POOLDATA_POOL_BDC_H

#include <stdint.h>

#include "engine/runtime/qelm_types.h"

struct MPL;
struct MPL_FILE;

/* Type numbers of the record types (indexes of bond_rectype_list), and the
** special number that reads the record at the file position as a B0. */
enum {
    BDC_B0 = 0, BDC_B1, BDC_B2, BDC_B4, BDC_C0, BDC_C2, BDC_C3, BDC_C4, BDC_D0, BDC_D1, BDC_D2, BDC_D3, BDC_D4,
    BDC_D5, BDC_F0, BDC_F2, BDC_F4, BDC_P0, BDC_P1, BDC_P2, BDC_S0, BDC_S1, BDC_S2, BDC_S4, BDC_S5, BDC_G0,
    BDC_R1, BDC_D6, BDC_DB, BDC_DC, BDC_G2, BDC_G3, BDC_G4, BDC_G5, BDC_G6, BDC_G7, BDC_G8, BDC_J1, BDC_P8,
    BDC_C1, BDC_C5,
    BDC_FILE_ORDER = 999
};

/* One entry of a list record: the fields a list type uses. */
typedef struct BDC_ENTRY {
    int64_t bde_date;
    double bde_price;   /* call, put and sinking-fund price; C4 value; step rate */
    double bde_amount;  /* sinking-fund amount */
    char bde_kind;      /* sinking-fund and step kind */
    char bde_code[13];  /* C4 code (4), G3/G4 code (12), first rating code (2) */
    char bde_code_b[3]; /* second rating code */
    char bde_rating[6];
} BDC_ENTRY;

/* A list that grows as records are decoded (system allocator). */
typedef struct BDC_LIST {
    int32_t bdl_n, bdl_cap;
    BDC_ENTRY *bdl_e;
} BDC_LIST;

/* Everything decoded from one bond's records. The carried scalar fields
** are decoded straight into bdr_bond (its lists stay empty); the lists
** gather the schedule records. Starts zeroed, so missing records read as
** 0 or empty; bdc_free_raw releases the lists. */
typedef struct BDC_RAW {
    PIBOND bdr_bond;
    double bdr_d4_amounts[3];   /* D4 amounts (only converted for domestic bonds) */
    BDC_LIST bdr_b4, bdr_calls, bdr_c4, bdr_steps, bdr_puts, bdr_sinks, bdr_opt_sinks, bdr_ratings, bdr_g3, bdr_g4;
} BDC_RAW;

void bdc_free_raw(BDC_RAW *raw);

/* Finds record type (0 .. 40, or BDC_FILE_ORDER) and sequence number seq
** of the connection's bond (mpl_poolid) in the file slot and decodes it
** into raw: 0 found, 2 no such record. */
int bond_get_bdc_record(struct MPL *mplp, struct MPL_FILE *mplfp, BDC_RAW *raw, int type, int seq);

/* Reads the bond's records and builds the connection's description
** (mpl_pibond, made or reused) and its current-pool fields: 0, or 2 when a
** required record is missing (nothing changed then). */
int bond_get_bdc(struct MPL *mplp, struct MPL_FILE *mplfp);

/* Frees every list and the warning text of the description and clears the
** pointers and counts; the description itself stays. A null description is ignored. */
void cm_free_pibond_vects(PIBOND *pibp);

#endif
