/*
** CDO quality tests of the collateral groups: which assets count, the
** diversity score (MODIVSC table), the balance-weighted averages of a value
** that a reference table gives each asset (RATINGS, SPRECRAT, or a table
** the deal names) and the weighted average life.
**
** cm_calc_cdotest stores each group's result in the group's test slot: the
** value, the calculated flag, the message of a skipped evaluation (owned
** text) and a detail record (CDOTEST_MODIV, detail kind 1, or CDOTEST_DEBT,
** detail kind 2). The slot owns them; cm_free_cdotest_detail releases them
** (the next evaluation and the group's destructor call it); the detail
** records and their releases are in
** engine/records/tranches/cmocdotest_detail.h, beside the slot.
**
** Files: cmocdotest.cpp (evaluation, exclusions, average life),
** cmocdotest_modiv.cpp (diversity score), cmocdotest_wavg.cpp
** (table averages).
*/
#ifndef CMOCDOTEST_H
#define CMOCDOTEST_H

#include <cstdint>

#include "engine/records/tranches/cmocdotest_detail.h"
#include "engine/runtime/cmo.h"
#include "formula/parseval.h"

struct POOL_INFO;
struct CDOTEST_SLOT;

/* Test kinds below 10 are built in; 10 and above are the deal's formulas. */
enum {
    CDOTEST_MD_DIVERSITY = 0,
    CDOTEST_MD_AVG_DEBT_RATING = 1,
    CDOTEST_SP_MIN_AVG_REC_RATE = 2,
    CDOTEST_AVG_LIFE = 3,
    CDOTEST_MD_DIVERSITY_NP = 4,
    CDOTEST_MD_AVG_DEBT_RATING_NP = 5,
    CDOTEST_SP_MIN_AVG_REC_RATE_NP = 6,
    CDOTEST_AVG_LIFE_NP = 7,
    CDOTEST_FT_AVG_DEBT_RATING = 8,
    CDOTEST_FT_AVG_DEBT_RATING_NP = 9,
    CDOTEST_N_BUILTIN = 10,
    CDOTEST_TABLE_DEFINED = -1 /* CDOTEST_WAVG_WITH_IDL: table and fields named by the deal */
};

/* The deal's marker of a rating kind whose group-0 average leaves the
** principal account out (CDOTEST_IGNORE_PRINC_ACCOUNT). */
enum { CDOTEST_FLAG_IGNORE_PRINC_ACCOUNT = 3 };

/* ---- Evaluation ---- */

/* Evaluates test kind test for every group into the groups' test slots. */
void cm_calc_cdotest(CMO *cmop, int test);

/* Non-zero when the asset does not count for a test of group groupno;
** include_np 1 keeps the NON_PERFORMING assets. */
int skip_asset_for_cdo_test(CMO *cmop, struct POOL_INFO *pip, int groupno, int include_np);

/* The balance-weighted average life in years of the group's counting
** assets (REMIC assets left out); 0 when none counts. */
double cm_cdotest_calc_avg_life(CMO *cmop, int groupno, int include_np);

/* The group's diversity score. *msgpp (when given) is cleared and receives
** an owned copy of the message of a problem; *detailpp receives the detail
** record when the score was computed. */
double cm_moody_diversity_score(CMO *cmop, int groupno, int include_np, char **msgpp, CDOTEST_MODIV **detailpp);

/* cm_cdotest_calc_wavg_rate_with_tbl is declared with the collateral
** processing's services (engine/collat/cmocollat_later.h). */

#endif
