/*
** The argument binder's internal header: the reading helpers its families
** share (cmopars_args.cpp) and the families built in their own files.
** Every helper reads at the record cursor; in try mode (mode 0) a failing
** one puts the cursor back at the argument's start and returns -1.
*/
#ifndef ENGINE_PARSE_CMOPARS_ARGS_INT_H
#define ENGINE_PARSE_CMOPARS_ARGS_INT_H

#include <cstdint>
#include <string>

#include "formula/parseval.h"

struct CMO;

namespace cmoargs {

/* Raises msg at the fatal level. */
void fatal(CMO *cmop, const std::string &msg);
/* Back to the argument's start: -1. */
int miss(CMO *cmop, char *start);
/* Try mode: the text rewritten from start put back as before, then miss. */
int put_back(CMO *cmop, char *start, const std::string &before);
/* -1 back at start in try mode; raises msg in raise mode. */
int refuse(CMO *cmop, int mode, char *start, const std::string &msg);
/* A quoted keyword of list: its position, or -1. */
int quoted_keyword(CMO *cmop, const char *const *list, bool whole_word, int mode, char *start);
/* A bare word of list (whole word): its position, or -1 with the cursor unmoved. */
int bare_keyword(CMO *cmop, const char *const *list);
/* The text from start to the cursor becomes value. */
void replace_here(CMO *cmop, char *start, int value);
/* Stores a parsed argument in the deal's table (released when the store raises). */
int store_or_free(CMO *cmop, EXPR exprp);
/* "(" formula: stored, the text becomes the marker and the table index. */
int expr_valued_ref(CMO *cmop, char *start);
/* An optional "," then a group: true when one was bound. */
bool maybe_group(CMO *cmop, int mode);
/* An integer kept as written. */
int64_t kept_int(CMO *cmop);
/* A quoted tranche-style name, in its long form. */
std::string quoted_name(CMO *cmop);

/* Families built in cmopars_args_struct.cpp: the class functions (57 to
** 60), AVG_COLL (24, 25, 43), PAYRULE_CONTROL (61), FEATURE (88) and
** DEAL_EVAL (91), INDEX (87), MAKE_WHOLE_AMT_CALC (128), FIND_COLLAT_STSUM
** (71), STSUM_INFO (89) and CDOTEST_WAVG_WITH_IDL (70). */
int family_class_fcn(CMO *cmop, int family, int mode, char *start);
int family_avg_coll(CMO *cmop, int family, int mode, char *start);
int family_payrule_control(CMO *cmop, int mode, char *start);
int family_feature(CMO *cmop, int mode, char *start);
int family_deal_eval(CMO *cmop, int mode, char *start);
int family_index(CMO *cmop, int mode, char *start);
int family_make_whole_calc(CMO *cmop, int mode, char *start);
/* MAKE_WHOLE_AMT (72): block, cash-flow type, months and amount formulas;
** the block's default make-whole record. */
int family_make_whole(CMO *cmop, int mode, char *start);
int family_stsum(CMO *cmop, int family, int mode, char *start);
int family_cdotest_wavg(CMO *cmop, int mode, char *start);
/* OC_INFO (78), OC_CALC (79), the OC structure's group (80) and one of
** its classes (81), in cmopars_args_oc.cpp. */
int family_oc(CMO *cmop, int family, int mode, char *start);
/* EXCHANGE_RATE (104): two currencies, then a rate kept as written. */
int family_exchange_rate(CMO *cmop);
/* ABS_SUMMARY_INFO (34), and the rating agencies of RATING_CODE (62, 63)
** and of the RATING_CODE loan field (90), in cmopars_args_absi.cpp. */
int family_absi(CMO *cmop, int mode, char *start);
int family_rating(CMO *cmop, int family, char *start);
/* LOAN, POOL and ASSET (4): CONTRIBUTED_AMT, the loan name and its own
** arguments, in cmopars_args_loan.cpp. */
int family_loan(CMO *cmop, int mode, char *start);

} // namespace cmoargs

#endif
