/*
** Deal clock services shared by the accounting and reporting code.
**
** This far: the year length (denominator) of a day-count rule for an
** accrual period, so that a period's interest is balance * rate * days /
** denominator.
**
** Ownership: nothing here allocates; the rules and the deal stay the
** caller's.
*/
#ifndef CMOSHARE_H
#define CMOSHARE_H

#include <cstdint>

struct CMO;
struct DAYCOUNT;
struct NORVAFILE;

/* ---- Day-count denominators ---- */

/*
** The year length for days / length over the accrual period that ends on
** end_date and lasts days calendar days. The override rule is used unless
** it is NULL or unset (method 0xFF), then the item's own rule; no rule,
** or an item rule that is unset too, gives 360. VECTOR takes the method of the period (360 for a negative
** period). 30360, ACTUAL360, ACTUALCY360: 360; ACTUAL365, 30365,
** ACTUALCY365: 365; ACTUALACTUAL by the deal's ACTUALACTUAL_DENOM_METHOD
** (WAVG for a NULL deal). Any other method raises
** "CMO_DAYCOUNT_DENOM: bad daycount_method (<method>)" through the deal's
** error path; 360 (the no-rule year) when that returns.
*/
double cmo_daycount_denom(CMO *cmop, const DAYCOUNT *item_dcp, const DAYCOUNT *override_dcp, int period,
                          int64_t end_date, int days);

/* ---- Update-file reading ---- */

/* The date of the deal's base update file (0 before the update months
** are chosen). */
int64_t cmo_base_cdu_date(CMO *cmop);

/* The group's original collateral balance ("can't find GROUP# %d " for a
** bad number). */
double cm_coll_orig_bal(CMO *cmop, int groupno);
/* Checks the group's standardized ORIG_COLL_BAL variable (or none) against
** its collateral (engine/clock/cmobals.cpp). */
void cmo_validate_standardvar_orig_coll_bal(CMO *cmop, struct DEFINEVAR *stdvarp, int groupno);
/* Sets the tranche's associated groups in a deal with independent group
** sets (engine/groups/cmotr_assoc.cpp). */
void cm_set_v_tr_assoc_groupnos(CMO *cmop, struct TRANCHE *trp);
/* Releases the vector cm_set_v_tr_assoc_groupnos fills. */
void cm_free_tr_assoc_groupnos(CMO *cmop, struct TRANCHE *trp);
/* The PNOTE association of the pool (or of the deal's pool of the same
** identifier) for a name of the vector from *posp on; *posp moves past it.
** NULL when none. */
struct PI_PNOTE_ASSOC *cm_find_pnote_pip(CMO *cmop, struct POOL_INFO *pip, struct STRV *names, int *posp);
/* The lookup itself: the pool's PNOTE records are its associations, by tag. */
struct PI_PNOTE_ASSOC *cm_pnote_assoc_lookup(CMO *cmop, struct POOL_INFO *pip, struct STRV *names, int *posp);

/* Makes the record reader read an opened file: the previous file name goes
** to *prev_fnamep (when given), the name, the file and the parse state
** become the reader's, its buffers are prepared (record buffer of 16,385
** bytes, capacity 16,384), upper-casing is on and the line count 0. The
** file is neither opened nor closed here; the name stays the caller's. */
void cmo_pars_file_start(CMO *cmop, char *fname, NORVAFILE *nfp, int pars_state, char **prev_fnamep);

#endif
