/*
** The detail records of a group's CDO test slot (CDOTEST_SLOT,
** engine/records/tranches/cmotranche.h) and their releases
** (cmocdotest_detail.cpp): a diversity score's issuers and industries
** (CDOTEST_MODIV, detail kind 1) and a table average's assets (CDOTEST_DEBT,
** detail kind 2). The slot owns its detail record with its vectors and
** texts; the test evaluation (engine/cfrun/cmocdotest.h) fills them.
*/
#ifndef CMOCDOTEST_DETAIL_H
#define CMOCDOTEST_DETAIL_H

#include <cstdint>

#include "engine/runtime/cmo.h"

struct CDOTEST_SLOT;

/* Detail kinds of a test slot (cdot_status). */
enum { CDOTEST_DETAIL_NONE = 0, CDOTEST_DETAIL_MODIV = 1, CDOTEST_DETAIL_DEBT = 2 };

/* Issuers and industries of a diversity score, in the order of the
** working lists. Vectors and texts are owned. */
typedef struct CDOTEST_MODIV {
    int32_t modiv_n_issuers;
    int32_t *modiv_issuer_industry;
    char **modiv_issuer_keys;
    double *modiv_issuer_par;
    double *modiv_issuer_units;
    int32_t modiv_n_industries;
    int32_t *modiv_industry_codes;
    char **modiv_industry_names;
    double *modiv_industry_units;
    double *modiv_industry_scores;
} CDOTEST_MODIV;

/* One entry per counting asset of a table average (and "PRINC_ACCOUNT"
** when the principal account was added). Vectors and texts are owned. */
typedef struct CDOTEST_DEBT {
    int32_t debt_n;
    char **debt_names;
    double *debt_values;
    double *debt_weights;
} CDOTEST_DEBT;

/* ---- Detail records ---- */

void cm_free_cdotest_modiv(CMO *cmop, CDOTEST_MODIV *modivp);
void cm_free_cdotest_debtp(CMO *cmop, CDOTEST_DEBT *debtp);
/* Releases the slot's detail record by its detail kind; clears both. */
void cm_free_cdotest_detail(CMO *cmop, struct CDOTEST_SLOT *slotp);

#endif
