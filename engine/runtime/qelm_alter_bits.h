/*
** The bits of the host's alteration options that the engine tests: the
** optimisation block's alto_ignore_descriptive_info and
** alto_use_mbspool_addl_files, the collateral-alteration block's
** altc_clear_arm_params (the records are in engine/runtime/qelm_types.h;
** the deal keeps references to the host's blocks, cmo_alteroptp and
** cmo_altercollatp). Engine-side names only: hosts set the values.
*/
#ifndef QELM_ALTER_BITS_H
#define QELM_ALTER_BITS_H

/* ---- alto_ignore_descriptive_info ---- */

enum : int {
    ALTO_IGNORE_DESCR_TEXTS = 0x1,     /* descriptive loan texts (names, addresses, properties, loan attributes) skipped */
    ALTO_LOANDATA_REQUIRED_ONLY = 0x2, /* loan data read only where required (descriptive-only mode) */
    ALTO_PRUNE_CDOTESTS = 0x4,         /* the deal's CDO tests pruned */
    ALTO_NO_SUBSET_PSEUDO = 0x8,       /* no collateral pseudo tranches of subset groups, no display-order checks */
    ALTO_NO_STRIP_PSEUDO = 0x10,       /* no collateral pseudo tranches of strip groups */
    ALTO_IGNORE_CPR_HISTORY = 0x20     /* the pools' CPR history lines skipped */
};

/* ---- alto_use_mbspool_addl_files ---- */

enum : int {
    ALTO_MBSPOOL_AGENCY_DATA = 0x10 /* the agency pools' extended data from the pool-data files */
};

/* ---- altc_clear_arm_params ---- */

enum : int {
    ALTC_CLEAR_MAX_NEGAM = 0x20,   /* an ARM's maximum negative amortisation becomes 0 */
    ALTC_CLEAR_ARM_RECORD = 0x1000 /* the pool's ARM record is dropped */
};

#endif
