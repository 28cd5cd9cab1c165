/*
** The credit families of the additional-information request: credit
** enhancements (cmoaddlinfo_credit.cpp), tranche credit support and its
** not-available filler (cmoaddlinfo_credit_support.cpp), related tranches,
** exchanges and balances by tranche (cmoaddlinfo_credit_related.cpp) and the
** termination and market values of a group (cmoaddlinfo_credit_value.cpp).
** Each family answers with the request's result, or -1 when the code is
** not one of its own.
*/
#ifndef CMOADDLINFO_CREDIT_H
#define CMOADDLINFO_CREDIT_H

#include "engine/api/qelm.h"
#include "engine/runtime/cmo.h"

struct CREDIT_ENHANCEMENT;
struct CREDIT_SUPPORT;
struct GROUP;

int cm_addlinfo_credit_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);
int cm_addlinfo_credit_support_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);
int cm_addlinfo_credit_related_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);
int cm_addlinfo_credit_value_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);

/* The credit lookup: a failed request ("Invalid credit num passed - %d")
** for a number outside 0 .. the handle's credits - 1; else 0 with the
** deal's record of that credit in *credpp (NULL when it has none). */
int cm_addlinfo_credit_lookup(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int n, struct CREDIT_ENHANCEMENT **credpp);

/* Marks a credit-support record not available: its four integers 8888888,
** its amounts 8888888.0 but for the basis (second) and the fourth; NULL is
** left alone. */
void set_cdo_credit_support_NA_values(struct CREDIT_SUPPORT *recp);
/* The record handed out for a deal with limited credit-support reporting
** asked as a whole: filled once, at start, and never written afterwards,
** so that concurrent deals read it safely. */
extern struct CREDIT_SUPPORT DUMMY_CDO_CREDIT_SUPPORT;

/* The market value of group g's collateral as of the latest update (flags
** 0x100 defaulted loans at market, 0x200 every priced loan at market,
** 0x400 defaulted loans at 0, none: balances); figs (four doubles, cleared
** first) gets the balance sent to market, its priced part, the support
** basis value and the net balance. */
double cm_coll_bal_market_value(CMO *cmop, int g, int flags, double *figs);
/* What terminating the group's collateral would raise in the period being
** paid, in the group's currency (0 for a group redeemed already). */
double cm_group_termination_value(CMO *cmop, struct GROUP *gp);

#endif
