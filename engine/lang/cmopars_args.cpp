/*
** Argument binding of deal functions: each argument of a deal-function
** call is read in the deal language's own syntax and rewritten in place as
** a number (or a short list of numbers) that the evaluators read.
**
** cm_pars_args is the frame: the family of an argument decides its rule;
** the rule returns the family of the next argument (0: none may follow,
** 30: the rest is formula text, -1 in try mode: the argument does not fit,
** text and cursor unchanged). Built here: the keyword-list families, the
** stored argument expressions (31), WK1 (33) and PASS_THRU_RATE (96), and
** the references to blocks (1, 74), tranches (2), groups (3), loan names
** (4, in cmopars_args_loan.cpp), #vars (32),
** COLL quantities (28) and lags (56). The other families raise
** "cm_pars_args: argument family %d is not yet supported".
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/records/tranches/cmotranche_idxdep.h"
#include "engine/runtime/cmo_coll_need.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmobind.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/load/cmorecords.h"
#include "engine/lang/cmopars.h"
#include "engine/scripts/cmoscript.h"
#include "engine/reftab/cmobdcenter.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/blocks/cmopars2_int.h"
#include "engine/lang/cmopars_args_int.h"
#include "engine/rules/cmopayrule.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/records/groups/cmogroup_setup.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

// The position of a name is the number family_coll writes into the formula, so SERVFEE becomes 0
// and BV becomes 2. Inserting or moving a name shifts the number of each name after it, and
// whatever reads those numbers must then follow. The nullptr ends the list for the name matcher.
const char *const cmo_coll_symnames[] = {
    "SERVFEE", "PREV_BV", "BV", "PRINC", "INT", "CF", "CURBAL", "P_SCHED", "P_PREPAY", "PREV_BAL", "WAL_PRINC",
    "P_PART_TO_DD", "P_PART_FROM_DD", "PREPAYPENALTY_POINTS", "PREPAYPENALTY_YM", "PREPAYPENALTY", "YM",
    "INTSHORT_FULLPREPAY", "INTSHORT_PARTPREPAY", "CURBAL_PCT", "CURBAL_FRAC", "DELINQ_LIQUIDATE", "DELINQ_NET_LOSS",
    "DELINQ_RECOVER", "ADDL_DELINQ_NET_LOSS", "GROSS_CF", "PERFBAL", "DEFBAL", "PERFBAL_NOPIK", "DEFBAL_NOPIK",
    "FACTOR_PAYDATE", "PAYDATE", "INTSHORT_SSRA", "INTSHORT_LOSS", "PREPAYPENALTY_STATUS", "NS_INTSHORT_FULL",
    "NS_INTSHORT_PART", "NS_INTSHORT_SSRA", "NS_INTSHORT", "NEW_DEF_AMT", "NEGAM", "LIQUIDATE_ACCUM", "DEFAULT_ACCUM",
    "INT_REDUCTION", "CASH_REDUCTION", "PURE_IO", "PIKBAL", "PIKAMT", "PIKPMT", "PREV_PIKBAL", "PMT_DELINQ_BAL",
    "PMT_DELINQ_INT_REC", "PMT_DELINQ_PRINC_REC", "PMT_DELINQ_INT", "PMT_DELINQ_PRINC", "UNREALIZED_WRITEDOWN_ACCUM",
    "IMPLIED_WRITEDOWN", "SALE_GAINS", "XRS_IO_RATE", "END_XRS_IO_RATE", "FORB_AMT", "FORB_RECOV", "FORB_ACCUM",
    "UNADVANCED_INTLOSS", "ADVANCED_PRINC", "PREV_PERFBAL", "COUPONCAPSHORT", "REPAY_COUPONCAPSHORT",
    "RPL_TREATED_AS_OTHERS", "PRINC_DUE_CURPAID", "PRINC_DUE_UNPAID", "ASSET_REINV", "PREV_DEFBAL",
    "FORB_NEW_DEF_AMT", "DEFERINT", "ACCUM_DEFERINT", "N_UNITS", "PREV_N_UNITS", nullptr};
// The count includes the closing nullptr: 78 names and the terminator make 79. It catches a name
// added or dropped, but not two names that trade places.
static_assert(sizeof cmo_coll_symnames / sizeof cmo_coll_symnames[0] == 79, "78 COLL quantities");

namespace {

// WOULDBE_CF has to stay at position 0: family_pv_class passes a literal 0 as the cash-flow type
// when a treasury kind needs the would-be flow.
const char *const cmo_pv_cf_list[] = {"WOULDBE_CF", "REMAIN_CF", "PREP_CF", "REINV", "WAC_OVER_REINV",
                                      "WOULDBE_REINV", "WOULDBE_WAC_OVER_REINV", nullptr};
const char *const cmo_pv_cf_sub_list[] = {"NA", "AMORT", nullptr};
// This list is matched by prefix, so a long name must stand before a shorter one that it begins
// with. With TREAS_WAL ahead of TREAS_WAL_INT, the text "TREAS_WAL_INT" would match the short name
// and then fail at the closing quote. Positions count too: 0 (NA) records no treasury use, and
// family_pv_class tests for 2 and 3.
const char *const cmo_pv_treas_list[] = {"NA", "TREAS_MATUR", "TREAS_WAL_INT_WOULDBE_CF", "TREAS_WAL_WOULDBE_CF",
                                         "TREAS_WAL_INT", "TREAS_WAL", nullptr};
// INTERPOLATE stands ahead of INTERPOLATE_UNROUNDED, so a prefix match would stop at the short
// name. Family 11 therefore asks for whole words; cmo_treas_round_list depends on the same setting
// for family 15.
const char *const cmo_pv_round_list[] = {"NA", "NEAREST", "CEILING", "INTERPOLATE", "INTERPOLATE_UNROUNDED", nullptr};
const char *const cmo_pv_cal_basis_list[] = {"CAL_30360", nullptr};
const char *const cmo_treas_round_list[] = {"NEAREST", "CEILING", "INTERPOLATE", "FLOOR", "INTERPOLATE_UNROUNDED",
                                            nullptr};
const char *const cmo_lookup_symnames[] = {"STEP", "INTERP", nullptr};
const char *const cmo_call_prot_result_list[] = {"START_MO", "N_MONTHS", "END_MO", nullptr};
const char *const cmo_loan_arr_symnames[] = {"CURBAL", "PREVBAL", "SCHED_PMT", "PREP_PMT", "LIQUIDATE", "RECOVER",
                                             "TOT_PMT", nullptr};
const char *const cmo_irr_symnames[] = {"ORIGBAL", "CURBAL", "ACCRUE", nullptr};
const char *const cmo_mwa_cftype_old_list[] = {"????", "BULLET_PRINC", "LEVEL_PRINC", nullptr};
const char *const cmo_bop_eop_list[] = {"BOP", "EOP", nullptr};
const char *const cmo_hedge_info_list[] = {"OPTIMAL_PMT", "ACTUAL_PMT", "TERMINATION_DATE", nullptr};
// Two positions have their own handling: 2 (TREAS_WAL) makes cm_pars_args record that the deal
// uses treasuries, and 0 (PV) is rejected by family_class_forecast.
const char *const cmo_class_forecast_list[] = {"PV", "WAL", "TREAS_WAL", nullptr};
const char *const cm_defined_type_list[] = {"none", "MACRO", nullptr};
const char *const cmo_loan_rml_symnames[] = {"MIP_RATE", "MIP_AMT", "SCHED_PMT", "SCHED_PMT_TERM", "MAX_CLAIM_AMT",
                                             "SERV_AMT", "FHA_PUT", "PRINCIPAL_LIMIT", "AVAILABLE_LOC", "DRAW_AMT",
                                             "INIT_PER_LEN", nullptr};
const char *const cmo_asset_lease_symnames[] = {"IN_LEASE", "REMTERM", "REMOFFTERM", "ORIGTERM", "OFFTERM", "CURPMT",
                                                nullptr};
const char *const cmo_forb_method_names[] = {"TOTAL", "AS_LOSS", "AS_NONPBAL", nullptr};
const char *const cmo_addl_bvinfo_types[] = {"BV", "PREV_BV", "BV_FACTOR", "PREV_BV_FACTOR", nullptr};
const char *const cmo_forb_recov_type_names[] = {"MATURED", "PREPAID", "LIQUIDATED", "PAIDOFF", nullptr};
// Runs parallel to cmo_forb_recov_type_names, so both need the same order and length. cm_pars_args
// writes the value found here, not the position: PAIDOFF is at position 3 and is written as 4.
const int cmo_forb_recov_types[] = {0, 1, 2, 4};
const char *const cmo_drsf_info_list[] = {"TRIGGER_TARGETVAL", "EXPENSE_EXPRVAL", nullptr};
const char *const cmo_loan_attr_list[] = {"PROPERTY_TYPE", "OCCUPANCY", "TYPE", "PURPOSE", "DOC", "LIEN", nullptr};
const char *const miscvar_account_types[] = {"TOTAL", "INTEREST", "PRINCIPAL", nullptr};

enum { EXPR_REF_MARK = CMOBIND_EXPR_REF };

/* A keyword family: list, whole-word matching, what it returns. */
struct KeyFamily {
    // Compared with the family asked for in a linear scan, before the switch of cm_pars_args is
    // reached. A family entered here never gets to a case of that switch.
    int family;
    const char *const *list;
    // False accepts a name that is only the beginning of the text, which works when no name in the
    // list hides a longer one behind it. Set it to true when the list has such a pair in the wrong
    // order.
    bool whole_word;
    // Handed back as the family of the next argument: the family's own number lets another keyword
    // of the same list follow, 0 ends the arguments, and 30 leaves the rest to be read as formula
    // text.
    int returns;
};

// A family whose whole rule is one quoted keyword needs only a row here. Family 16 returns 30
// because the value to look up follows as a formula, while family 47 returns 0 as nothing may
// follow its keyword. The extra effects of families 10, 92, 125 and 127 are in cm_pars_args,
// beside the scan.
const KeyFamily kKeyFamilies[] = {
    {8, cmo_pv_cf_list, false, 8},          {9, cmo_pv_cf_sub_list, false, 9},
    {10, cmo_pv_treas_list, false, 10},     {11, cmo_pv_round_list, true, 11},
    {15, cmo_treas_round_list, true, 15},   {16, cmo_lookup_symnames, false, 30},
    {46, cmo_call_prot_result_list, false, 46}, {47, cmo_loan_arr_symnames, true, 0},
    {68, cmo_irr_symnames, false, 68},      {73, cmo_mwa_cftype_old_list, false, 73},
    {75, cmo_bop_eop_list, false, 75},      {84, cmo_hedge_info_list, false, 84},
    {92, cmo_class_forecast_list, false, 92}, {98, cm_defined_type_list, true, 98},
    {120, cmo_forb_method_names, true, 0},  {122, cmo_addl_bvinfo_types, true, 0},
    {125, cmo_forb_recov_type_names, true, 0}, {127, cmo_loan_attr_list, true, 0},
    {129, miscvar_account_types, true, 0},
};

} // namespace

namespace cmoargs {

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

/* Back to the argument's start in try mode. */
int miss(CMO *cmop, char *start)
{
    // Only the cursor goes back; text that was already rewritten stays rewritten. A rule that has
    // replaced an earlier part of its argument and then fails uses put_back to restore the text as
    // well.
    cmopars_cursor(cmop) = start;
    return -1;
}

/* In try mode, a composite argument whose later part does not fit puts
** back what it rewrote: before is the text from start as it was. */
int put_back(CMO *cmop, char *start, const std::string &before)
{
    // The replaced range runs to the end of the whole formula text, not just to the end of the
    // argument. So before must be a copy of everything from start, taken ahead of the first
    // rewrite; a copy of the argument alone would cut off the rest of the formula.
    cm_pars_replace_tknp(cmop, start, start + strlen(start), before.c_str(), (int)before.size());
    return miss(cmop, start);
}

/* A quoted keyword of list at the cursor: its position, or -1 (try mode,
** cursor back at start). */
int quoted_keyword(CMO *cmop, const char *const *list, bool whole_word, int mode, char *start)
{
    // A missing opening quote is an ordinary miss in try mode. In raise mode the call to
    // pars_exact_char is made just to report the quote that was expected, and the -1 covers the
    // case where control comes back.
    if (!pars_peek_char(cmop, '"')) {
        if (!mode) return miss(cmop, start);
        pars_exact_char(cmop, '"');
        return -1;
    }
    pars_exact_char(cmop, '"');
    // The value 2 asks the matcher for a whole word and 0 lets a listed name match the beginning
    // of the text. The cursor is left behind the matched name, which is why the closing quote can
    // be checked next.
    const int pos = pars_ith_name_from_list2(cmop, list, 0, mode, whole_word ? 2 : 0, -1);
    if (pos < 0) return miss(cmop, start);
    // With prefix matching, "ORIGBALX" passes the step above as ORIGBAL and is caught only here,
    // by the missing quote. Try mode must look before it consumes, since pars_exact_char would
    // raise.
    if (!mode && !pars_peek_char(cmop, '"')) return miss(cmop, start);
    pars_exact_char(cmop, '"');
    return pos;
}

void replace_here(CMO *cmop, char *start, int value) { cm_replace_arg(cmop, start, &cmopars_cursor(cmop), value); }

void uses_treasury(CMO *cmop) { cmo_set_treas_refs(cmop); }

/* Stores a parsed argument in the deal's table; the formula is released
** when the store raises. */
int store_or_free(CMO *cmop, EXPR exprp)
{
    // On success the table owns the formula, and the caller holds only its index. Callers
    // therefore never free the formula after this call, whether it returned or raised.
    int n = 0;
    cm_run_trapped(
        cmop, [&] { n = cm_store_arg_expr(cmop, exprp); }, [&] { free_expr_unlink(exprp); });
    return n;
}

/* An expression-valued reference: "(" formula, stored in the table, the
** text replaced by the marker and the table index. */
int expr_valued_ref(CMO *cmop, char *start)
{
    // The formula may be longer or shorter than its replacement. If the store returns index 5, the
    // whole parenthesised text becomes the mark, a comma and 5, and the cursor is set behind that
    // new text rather than moved by the old length.
    EXPR exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 0);
    const int n = store_or_free(cmop, exprp);
    char text[32];
    const int len = snprintf(text, sizeof text, "%d,%d", EXPR_REF_MARK, n);
    cm_pars_replace_tknp(cmop, start, cmopars_cursor(cmop), text, len);
    cmopars_cursor(cmop) = start + len;
    // Tells the caller that the object's number is not known while parsing. family_group and
    // family_block_or_tranche ignore the value and return their own family; family_expense_ref
    // returns the same 9999 for this form.
    return 9999;
}

/* Puts the cursor back at start and returns -1 in try mode; raises msg in
** raise mode. */
int refuse(CMO *cmop, int mode, char *start, const std::string &msg)
{
    if (!mode) return miss(cmop, start);
    fatal(cmop, msg);
    return -1;
}

/* A bare word of list at the cursor (whole word): its position, or -1 with
** the cursor unmoved. */
int bare_keyword(CMO *cmop, const char *const *list)
{
    // The match is tried without raising in either mode, so the caller chooses between a miss and
    // an error. The start is taken after the blanks, and that is where the cursor stands after a
    // failure.
    char *p = cmopars_skip_space(cmop);
    const int pos = pars_ith_name_from_list2(cmop, list, 0, 0, 2, -1);
    if (pos < 0) cmopars_cursor(cmop) = p;
    return pos;
}

/* An optional "," then a group: true when one was bound. */
bool maybe_group(CMO *cmop, int mode)
{
    // The comma is consumed before the group is tried. In raise mode a comma therefore commits the
    // text to a group; without a comma nothing is read and the cursor keeps its place.
    if (!pars_maybe_char(cmop, ',')) return false;
    return cm_pars_args(cmop, 3, mode) >= 0;
}

/* An integer argument at the cursor, kept as written. */
int64_t kept_int(CMO *cmop) { return pars_longint(cmop); }

/* A quoted name at the cursor read as a tranche-style name. */
std::string quoted_name(CMO *cmop)
{
    // The extra byte and the zero fill keep the field terminated even when a name takes up the
    // full field size.
    char field[CMO_NAME_FIELD_SIZE + 1] = {0};
    cm_pars_Xtrname(cmop, field);
    return cm_longname(field);
}

} // namespace cmoargs

using namespace cmoargs;

namespace {

/* Every family a function's argument table, a family's reader or a
** caller passes has its binding rule; one without is the engine's fault. */
[[noreturn]] void family_unbound(CMO *cmop, int family)
{
    fatal(cmop, cmopars_fmt("cm_pars_args: internal error: argument family %d has no binding rule", family));
    // The throw is what makes the function noreturn in every case: control does not reach the end
    // of cm_pars_args even if the error call above comes back.
    throw norva::CmoJump{CMO_PARSE_LONGJMP};
}

/* The name of the function whose arguments are bound, "" none. */
const char *cur_fcn_name(CMO *cmop)
{
    const int no = cmop->cmo_cur_fcnno;
    // The number is tested against the table's bounds and the table against null, so callers can
    // compare the result directly with a name such as "BBAL" or "SHIFT%".
    return no >= 0 && no < cmop->cmo_nfcnnames && cmop->cmo_fcnnames ? cmop->cmo_fcnnames[no] : "";
}

/* BBAL of a class made of one notional block reads nothing. */
void check_bbal_of_class(CMO *cmop, const CLASS *classp)
{
    if (strcmp(cur_fcn_name(cmop), "BBAL") != 0 || classp->class_nblocks != 1 || !classp->class_vblkp) return;
    const BLOCK *blkp = classp->class_vblkp[0];
    if (!blkp || !blkp->pb_notional_kind) return;
    const char *name = cm_longname(classp->class_name);
    cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                          cmopars_fmt("BBAL(\"%s\") for a single block notional tranche always returns zero.  Use "
                                      "BBAL(\"%s#1\") instead.",
                                      name, name)
                              .c_str());
}

/* A block named in a coupon formula or in a #var's declaration joins that
** context's list of referenced blocks (once; not the coupon's own block). */
void note_referenced_block(CMO *cmop, int blockno)
{
    // Negative numbers are not blocks: a failed lookup gives one, and a class reference is written
    // as a negative class number.
    if (blockno < 0) return;
    // The two contexts are tested separately, so a block met while both are set is entered in both
    // lists. The coupon's own block is left out here only; a #var has no block of its own to
    // exclude.
    if (BLOCK *ctx = cmop->cmo_cpnfml_blkp; ctx && ctx->pb_blockno != blockno)
        cmo_add_int_to_vector(cmop, blockno, &ctx->pb_cpn_ref_blocks, &ctx->pb_n_cpn_ref_blocks, 4);
    if (DEFINEVAR *dvp = cmop->cmo_cur_definevarp)
        cmo_add_int_to_vector(cmop, blockno, &dvp->dv_ref_blocks, &dvp->dv_n_ref_blocks, 4);
}

// Families 1, 2 and 74 share this rule. The argument may be a quoted name, a number kept as
// written or, for family 1 only, a formula in parentheses. Family 1 also accepts a class name,
// which is tried before block and tranche names. Families 1 and 74 may take an index behind the
// name, and a tranche reference of family 2 ends at the name.
int family_block_or_tranche(CMO *cmop, int family, int mode, char *start)
{
    if (!pars_peek_char(cmop, '"')) {
        if (family == 1 && pars_peek_char(cmop, '(')) {
            expr_valued_ref(cmop, start);
            return 1;
        }
        pars_longint(cmop);
        return family;
    }
    cm_pars_tmp_trname(cmop);
    /* The whole field: a long name keeps its reference behind the terminator. */
    char name[CMO_NAME_FIELD_SIZE + 1];
    memcpy(name, cmop->cmo_tmp_trname, CMO_NAME_FIELD_SIZE);
    // The copy takes the full field size, which need not include a terminator, so one is put
    // behind it.
    name[CMO_NAME_FIELD_SIZE] = '\0';
    if (family == 1) {
        if (CLASS *classp = get_class_classp_choice(cmop, cm_longname(name))) {
            check_bbal_of_class(cmop, classp);
            // The sign tells a class from a block in the rewritten text: class 12 is written as
            // -12, and bound_class later turns that back into 12.
            replace_here(cmop, start, -classp->class_no);
            return family;
        }
    }
    std::string full = cm_longname(cmop->cmo_tmp_trname);
    std::vector<char> buf(full.begin(), full.end());
    buf.push_back('\0');
    // The lookup gets the family with its sign reversed in try mode, which passes both the kind of
    // name wanted and the mode in one argument.
    const int no = trblkname_trno_blockno(cmop, buf.data(), mode ? family : -family);
    if (no < 0 && !mode) return miss(cmop, start);
    replace_here(cmop, start, no);
    if (family == 2) return 2;
    note_referenced_block(cmop, no);
    if (pars_peek_char(cmop, ',')) {
        // A comma may lead to an index for this reference or to the next argument of the function.
        // A quote after it means the next argument, so the cursor returns to the comma for the
        // caller. Otherwise family 87 is tried without raising, and the comma is given back when
        // it does not fit.
        char *comma = cmopars_cursor(cmop);
        pars_exact_char(cmop, ',');
        if (pars_peek_char(cmop, '"')) {
            cmopars_cursor(cmop) = comma;
            return family;
        }
        if (cm_pars_args(cmop, 87, 0) < 0) cmopars_cursor(cmop) = comma;
    }
    return family;
}

// A group is given as a formula in parentheses, as a number or as a quoted name. The first
// character decides, so that other text is refused before cm_pars_group reads it. The formula form
// cannot be checked against the group table here, so the SHIFT% mark below is set only for a group
// that is known by number.
int family_group(CMO *cmop, int mode, char *start)
{
    if (pars_peek_char(cmop, '(')) {
        expr_valued_ref(cmop, start);
        return 3;
    }
    char *p = cmopars_skip_space(cmop);
    if (!isdigit((unsigned char)*p) && *p != '"') {
        if (!mode) return miss(cmop, start);
        fatal(cmop, "Bad GROUP name in expr");
        return -1;
    }
    const int g = cm_pars_group(cmop);
    if (g < 0) {
        if (!mode) return miss(cmop, start);
        fatal(cmop, "Bad GROUP name in expr");
        return -1;
    }
    if (strcmp(cur_fcn_name(cmop), "SHIFT%") == 0) {
        // The number is checked against the highest group and the table against null before the
        // lookup, and an empty slot ends in the bad-group error. Without the mark on the group,
        // its use in SHIFT% would go unrecorded.
        GROUP *groupp = g <= cmop->cmo_max_groupno && cmop->cmo_vgroupp ? cmop->cmo_vgroupp[g] : nullptr;
        if (!groupp) {
            cm_group_errdieno(cmop, g);
            return -1;
        }
        groupp->group_shift_pct_used = 1;
    }
    replace_here(cmop, start, g);
    return 3;
}

// A #var is bound in three steps: its name becomes its index, an optional NO_CHECK becomes 1, and
// a subscript written behind the closing parenthesis is pulled inside as further arguments. All of
// these rewrites change the text's length, so the cursor is set explicitly after each one.
int family_symvar(CMO *cmop, int mode, char *start)
{
    int v = -1;
    if (pars_peek_char(cmop, '"')) {
        // The name may stand with or without quotes. An opening quote obliges a closing one, but
        // it is looked for only after a name was found, so that an unknown name in try mode is a
        // plain miss.
        pars_exact_char(cmop, '"');
        v = cm_pars_varname2(cmop, mode, 0, 0);
        if (v >= 0) pars_exact_char(cmop, '"');
    } else {
        v = cm_pars_varname2(cmop, mode, 0, 0);
    }
    if (v < 0) return miss(cmop, start);
    SYMVAR_INFO *ep = cm_symvar_entry(cmop, v);
    if (DEFINEVAR *dvp = ep ? ep->symvar_definevarp : nullptr) {
        // The contexts 1 and 2 are those that families 93 and 94 set around their formula. A #var
        // declared for one of them is reported when it is met outside that context; the error is
        // moderate, and binding goes on if the call returns.
        if (dvp->dv_eval_mode == 2 && cmop->cmo_cur_eval_context != 1)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt("%s is only allowed in PMT2PMT_EVAL function", ep->symvar_name).c_str());
        if (dvp->dv_eval_mode == 3 && cmop->cmo_cur_eval_context != 2)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt("%s is only allowed in TIMESERIES_EVAL function", ep->symvar_name).c_str());
    }
    replace_here(cmop, start, v);
    bool no_check = false;
    if (pars_peek_char(cmop, ',')) {
        char *comma = cmopars_cursor(cmop);
        pars_exact_char(cmop, ',');
        char *arg = cmopars_skip_space(cmop);
        // The second test catches the word when it is directly followed by something other than a
        // letter or digit, such as the closing parenthesis. The cursor is then set by length, so
        // both tests end at the same place.
        if (pars_maybe_word(cmop, "NO_CHECK") || (strncmp(arg, "NO_CHECK", 8) == 0 && !isalnum((unsigned char)arg[8]))) {
            cmopars_cursor(cmop) = arg + 8;
            replace_here(cmop, arg, 1);
            no_check = true;
        } else {
            if (!mode) {
                cmopars_cursor(cmop) = comma;
                return miss(cmop, start);
            }
            fatal(cmop, "2nd arg to SYMVAR must be NO_CHECK");
        }
    }
    char *close = cmopars_skip_space(cmop);
    // The bracket must follow the parenthesis directly, with no blank between. close stays on the
    // parenthesis because everything from there to the closing bracket is replaced in one go.
    if (*close == ')' && close[1] == '[') {
        // The subscripts start at the third argument, so the second must be present. Take a #var
        // with index 7: ("#V")[2:4] is rewritten to (7,0,2,4), and with NO_CHECK the second
        // argument is already 1 and nothing is added.
        std::string repl = no_check ? "" : ",0";
        cmopars_cursor(cmop) = close + 2;
        for (int part = 0; part < 2; part++) {
            EXPR exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 0);
            // A constant subscript is evaluated now and its formula freed, so it takes no slot in
            // the table. Any other subscript has to wait for run time and is stored.
            if (expr_is_constant(exprp)) {
                double value = 0.0;
                cm_run_trapped(
                    cmop, [&] { value = cm_eval_expr(cmop, exprp); }, [&] { free_expr_unlink(exprp); });
                free_expr_unlink(exprp);
                /* a subscript that is no int is no cell of any array */
                if (!(std::fabs(value) < 2147483647.0)) {
                    fatal(cmop, "bad array index value");
                    value = 0.0;
                }
                // The value is rounded and not truncated, so a constant computed as 2.9999999
                // selects cell 3.
                const int k = (int)std::lround(value);
                /* a constant subscript must name a cell of the array */
                SYMVAR_INFO *base = cm_symvar_entry(cmop, v);
                if (k < 0 || !base || k > base->symvar_upper_index) fatal(cmop, "bad array index value");
                repl += cmopars_fmt(",%d", k);
                // The cells of an array lie next to each other in the symbol table: with the base
                // at 7 and subscript 2, cell 9 is the one marked as referenced. The mark is 2
                // while the payment rules are open; otherwise it is at least 1, and an earlier 2
                // is kept.
                if (SYMVAR_INFO *cell = cm_symvar_entry(cmop, v + k))
                    cell->symvar_referenced =
                        cmop->cmo_payrules_open ? 2 : std::max<unsigned char>(cell->symvar_referenced, 1);
            } else {
                // A stored subscript takes two arguments, the mark and the table index, where a
                // constant takes one. A reader has to test for the mark before it counts
                // arguments.
                repl += cmopars_fmt(",%d,%d", EXPR_REF_MARK, store_or_free(cmop, exprp));
            }
            // A colon after the first subscript asks for a second one, the other end of a range.
            // Without it the loop stops after one subscript.
            if (part == 0 && !pars_maybe_char(cmop, ':')) break;
        }
        repl += ")";
        pars_exact_char(cmop, ']');
        cm_pars_replace_tknp(cmop, close, cmopars_cursor(cmop), repl.c_str(), (int)repl.size());
        // The cursor is put on the new closing parenthesis and not behind it, since the caller
        // still has to read the end of the argument list.
        cmopars_cursor(cmop) = close + repl.size() - 1;
        return 32;
    }
    /* 2: met in the payment rules (the collateral-context check reads it) */
    if (ep) ep->symvar_referenced = cmop->cmo_payrules_open ? 2 : std::max<unsigned char>(ep->symvar_referenced, 1);
    cmopars_cursor(cmop) = close;
    return 32;
}

// Reads "LAGMON_n" and writes the encoded lag. In try mode only the opening quote and the prefix
// decide whether the argument fits: text that begins as a lag but has a bad number raises in both
// modes. family_coll relies on the plain miss to go on and try a group.
int family_lagmon(CMO *cmop, int mode, char *start)
{
    char *p = cmopars_skip_space(cmop);
    if (!mode && (p[0] != '"' || strncmp(p + 1, "LAGMON_", 7) != 0)) return miss(cmop, start);
    pars_exact_char(cmop, '"');
    pars_exact(cmop, "LAGMON_");
    char *num = cmopars_cursor(cmop);
    /* The whole number: a prefix match would take LAGMON_12 for 1. */
    const int pos = pars_ith_name_from_list2(cmop, cmo_lagmon_num_list, 0, 0, 2, -1);
    char *after = cmopars_cursor(cmop);
    if (pos < 0 || *after != '"') {
        if (mode) {
            cmopars_cursor(cmop) = num;
            cm_errdie_with_syntax_at_msg(cmop, num, "Not a valid keyword");
        }
        fatal(cmop, cmopars_fmt("The ### portion of the LAGMON_### string (\"%s\") contains an invalid number or "
                                "string.  Valid range is -1 thru 12 (inclusive).",
                                start)
                        .c_str());
        return -1;
    }
    // Positions 0 to 12 of the list are the lags themselves, and a position beyond them stands for
    // -1.
    const int lag = pos <= 12 ? pos : -1;
    // Keeps the largest lag seen in the deal. A lag of -1 is left out, as it needs no history.
    if (lag >= 0 && lag > cmop->cmo_max_lagmon) cmop->cmo_max_lagmon = lag;
    if (lag < 0 && cmop->cmo_cur_eval_context != 2)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE, "\"LAGMON_-1\" is only allowed in TIMESERIES_EVAL function");
    pars_exact_char(cmop, '"');
    replace_here(cmop, start, cm_encode_lagmon(cmop, lag));
    return 56;
}

// The first argument is the quantity; after it may come a lag, a group or both. The lag is tried
// first and without raising, because a quoted group name and a quoted lag begin alike. When the
// lag does not fit, the same argument is bound as a group in raise mode, so that text which is
// neither gets reported.
int family_coll(CMO *cmop, int mode, char *start)
{
    const int pos = quoted_keyword(cmop, cmo_coll_symnames, true, mode, start);
    if (pos < 0) return -1;
    replace_here(cmop, start, pos);
    int lag_allowed = 1;
    const int state = cmopars_ps(cmop)->cmo_pars_state;
    if (state != CMO_PARS_LOADED || state == CMO_PARS_EXPR) cm_setup_parsing_flags_coll(cmop, pos, &lag_allowed);
    if (!pars_peek_char(cmop, ',')) return 0;
    pars_exact_char(cmop, ',');
    char *arg = cmopars_skip_space(cmop);
    if (family_lagmon(cmop, 0, arg) >= 0) {
        if (!lag_allowed)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt("LAGMON cannot be used within COLL(\"%s\",...)", cmo_coll_symnames[pos])
                                      .c_str());
    } else {
        cm_pars_args(cmop, 3, 1);
    }
    while (pars_maybe_char(cmop, ',')) cm_pars_args(cmop, 3, 1);
    return 0;
}


/* ---- Schedules, prepayment units, calendars and controls ---- */

const char *const cmo_daycount_fcn_names[] = {"METHOD", "DENOM", "NAME", "BD_DATE", nullptr};
// The position is the number written for a unit, so "CPR" becomes 2. Position 0 has the same
// number as the word NA, which family_prep_unit handles by itself.
const char *const prep_unit_list[] = {"?NO_PREPAY?", "SMM", "CPR", "PSA", "ABS", "MHP", "HEP",
                                      "PPC",         "CPY", "CPP", "?VBASE_PREPAY?", nullptr};
} // namespace

/* The selectors of TRIGGER(), by position (engine/symvalues/cmosymbl_trig.cpp). */
extern const char *const trigger_info_list[];
// family_trigger switches on these positions: 8 and 9 take the name of a miscellaneous value, 14
// and 15 take a number of periods. Names must keep their places.
const char *const trigger_info_list[] = {"TRIGGERED", "TRIGVAL", "TESTVAL", "TARGETVAL", "ORIG_TESTVAL",
                                         "ORIG_TARGETVAL", "HIDIFF", "LODIFF", "MISCVAL", "ORIG_MISCVAL",
                                         "EFFECTIVE", "DELAY_MONTH", "HIPASS", "LOPASS", "FAIL_PERIODS",
                                         "PASS_PERIODS", nullptr};

namespace {
const char *const cmo_optr_symnames[] = {"EXCDATE", "PRICE_P", "PRICE_I", "REDEEMABLE", "FIRST_REDEEMABLE_DATE",
                                         "FULLY_EXCDATE", "REDEEMED_PARTIALLY", nullptr};
const char *const cmo_credit_symnames[] = {"BALANCE_CAP", "BALANCE", "REINVEST_INCOME_PAYRULE", "REINVEST_INCOME",
                                           "AVAILABLE", "DEFERCLAIM_NEW", "DEFERCLAIM_OLD", "DEFERCLAIM_INT",
                                           nullptr};
const char *const cmo_expense_symnames[] = {"UNPAID", "CURDUE", "CURPAID", "MISCVAL", nullptr};
const char *const coll_p_list[] = {"SCHEDULED", "PREPAID", "PRINC_TOT", "LIQUIDATED", "RECOVERED", "NET_LOSS",
                                   "COLL_BAL", "COLL_ENDBAL", "EXCESS_SUB_AMT", "CUSTOM", "DRAWS",
                                   "PRIORITY_RECOVERED", "REC_PREVLOSS", "FC_PROFIT", "LOSS_PREVLIQ",
                                   "EXCESS_P_CARVEOUT", nullptr};
// Matched by prefix: the two longer PREPAYPENALTY names have to stay ahead of the bare one, or
// they would be cut short and fail at the closing quote.
const char *const coll_i_list[] = {"TOTAL", "COUPON", "SHORTFALLS", "PREPAYPENALTY_POINTS", "PREPAYPENALTY_YM",
                                   "PREPAYPENALTY", "TOTSHORT", "NEGAM", "DEFERINT", "DEFINTBAL",
                                   "ACCRUED_UNPAID_INT", "LOSSINT", "BLNEXTFEE", "EXCESS_I_CARVEOUT",
                                   "MASTTRUST_FEE", "FLOAT", nullptr};
/* The student-loan fields of LOAN_STUDENT; positions are what the evaluator
** switches on (IN_STATUS, 30, takes a status and an optional month). */
const char *const cmo_loan_stl_symnames[] = {
    "STATUS", "NMON_TO_REPAY", "NMON_TO_RESET", "RESET_PERIOD", "INDEXTYPE", "MARGIN", "RATECAP", "ISP_PMT",
    "SAP_INDEXTYPE", "SAP_MARGIN", "SAP_PAY_PERIOD", "SAP_TO_NEXT_PAY", "SAP_PMT", "SAP_ACCRUED", "GUAR_PCT",
    "ACCRUEDINT", "NMON_SINCE_REPAY", "PREV_ACCRUEDINT", "NEW_ACCRUEDINT", "CURBAL_PLUS_ACCRUED",
    "PREVBAL_PLUS_ACCRUED", "ISP_ACCRUED", "ISP_NEW", "SAP_NEW", "GUAR_INTPCT", "GUAR_PRNPCT", "DESCR",
    "SCHOOL_TYPE", "CONS_FEE_RATE", "CONS_FEE_AMT", "IN_STATUS", "REPAYMENT_FEE", "BBRR_SHORTFALL", "N_UNITS",
    nullptr};
// Guards the positions that the evaluator and STL_IN_STATUS depend on: 34 names and the terminator
// make 35.
static_assert(sizeof cmo_loan_stl_symnames / sizeof cmo_loan_stl_symnames[0] == 35, "34 student-loan fields");
enum { STL_IN_STATUS = 30 };
const char *const stl_status_list[] = {"SCHOOL", "GRACE", "DEFERRAL", "FORBEARANCE", "REPAY", "IN_IBR", "POST_IBR",
                                       nullptr};
const char *const cmo_stl_vect_names[] = {"ACCUM_DEFERINT", "CAPITALIZEDINT", "CONSFEE", "ISPPMT", "SAPPMT",
                                          "REPAYMENT_FEE", "BBRR_SHORTFALL", "N_UNITS", "DEFERINT", nullptr};
const char *const cmo_rml_vect_names[] = {"MIP_AMT", "SERV_AMT", "SCHED_PMT", "DRAW_AMT", "MAX_CLAIM_AMT",
                                          "PRINCIPAL_LIMIT", "AVAILABLE_LOC", "FHA_PUT", nullptr};
const char *const cmo_loan_coll_um_symnames[] = {"GROSSRATE", "NETRATE", "OPTINT", "XRS_IO_RATE", "END_XRS_IO_RATE",
                                                 nullptr};
// Position 0 is a filler that family 105 refuses, so the usable codes start at 1.
const char *const cmo_loanym_list[] = {"????", "MOS_GROSS_INT", "UNKNOWN", nullptr};

// A schedule is a number kept as written or a quoted name replaced by its number. Schedule numbers
// start at 1, so a lookup result of 0 or less counts as an unknown name.
int family_sched(CMO *cmop, int mode, char *start)
{
    if (!pars_peek_char(cmop, '"')) {
        kept_int(cmop);
        return 29;
    }
    char field[CMO_NAME_FIELD_SIZE + 1] = {0};
    cm_pars_Xtrname(cmop, field);
    const int no = get_sched_int_choice(cmop, cm_longname(field));
    if (no <= 0) return refuse(cmop, mode, start, cmopars_fmt("bad SCHED name %s", cm_longname(field)));
    replace_here(cmop, start, no);
    return 29;
}

// Has two forms. A leading "LAGMON_n" takes exactly one schedule after it and then ends the list
// with 0. Without a lag the argument is a schedule, and the result 103 lets another one follow.
int family_sched_amount(CMO *cmop, int mode, char *start)
{
    if (strncmp(start, "\"LAGMON_", 8) == 0) {
        // The eight characters skipped are the opening quote and LAGMON_. The number is read
        // directly here and not through family_lagmon, so neither its list of valid lags nor its
        // maximum applies.
        cmopars_cursor(cmop) = start + 8;
        const int lag = (int)pars_longint(cmop);
        pars_exact_char(cmop, '"');
        replace_here(cmop, start, cm_encode_lagmon(cmop, lag));
        pars_exact_char(cmop, ',');
        return cm_pars_args(cmop, 29, mode) < 0 ? miss(cmop, start) : 0;
    }
    return cm_pars_args(cmop, 29, mode) < 0 ? -1 : 103;
}

// "SCH_5" becomes CMOBIND_SCHED_BASE plus 5, which sets a schedule apart from a plain number.
// Unquoted text is stepped over and left as written. Start + 5 is the first digit, behind the
// quote and the four characters of SCH_.
int family_pv_sched(CMO *cmop, int mode, char *start)
{
    if (*start != '"') {
        skip_past_end_of_tkn(cmop);
        return 12;
    }
    if (strncmp(start + 1, "SCH_", 4) != 0 || !isdigit((unsigned char)start[5]))
        return refuse(cmop, mode, start, "SCH_n expected");
    cmopars_cursor(cmop) = start + 5;
    const int n = (int)pars_longint(cmop);
    if (!pars_peek_char(cmop, '"')) return refuse(cmop, mode, start, "SCH_n expected");
    pars_exact_char(cmop, '"');
    replace_here(cmop, start, CMOBIND_SCHED_BASE + n);
    return 12;
}

/* Family 19: a prepayment unit, NA (0) or a prepayment script (10000 +
** its index), which marks the script as referenced. */
int family_prep_unit(CMO *cmop, int mode, char *start)
{
    if (!pars_peek_char(cmop, '"')) return refuse(cmop, mode, start, "Incorrect syntax: '\"' expected");
    pars_exact_char(cmop, '"');
    int code = -1;
    // The scripts of the deal are tried before the built-in units, so a script that has the name
    // of a unit is the one chosen. The quote right behind the name makes it a full match: a script
    // named FAST does not take "FASTER".
    for (int i = 0; i < cmop->cmo_n_prepay_scripts && code < 0; i++) {
        const char *name = cmop->cmo_prepay_script_names[i];
        const size_t n = strlen(name);
        if (n && strncmp(cmopars_cursor(cmop), name, n) == 0 && cmopars_cursor(cmop)[n] == '"') {
            cmopars_cursor(cmop) += n;
            // Script codes start at 10000, well above the positions of prep_unit_list, and so one
            // number tells both kinds apart: the third script is 10002. family_pv_class relies on
            // this when it refuses built-in units.
            code = 10000 + i;
            if (cmop->cmo_prepay_scripts[i]) cmop->cmo_prepay_scripts[i]->sh_referenced = 1;
        }
    }
    if (code >= 0) {
    } else if (strncmp(cmopars_cursor(cmop), "NA\"", 3) == 0) {
        // Moves over the two letters only. The closing quote is left for the check that all three
        // ways of finding a code share.
        cmopars_cursor(cmop) += 2;
        code = 0;
    }
    else
        code = pars_ith_name_from_list2(cmop, prep_unit_list, 0, 0, 2, -1);
    if (code < 0 || !pars_peek_char(cmop, '"')) {
        cmopars_cursor(cmop) = start + 1;
        if (!mode) return miss(cmop, start);
        cm_errdie_with_syntax_at_msg(cmop, start + 1, "Not a valid keyword");
        return -1;
    }
    pars_exact_char(cmop, '"');
    replace_here(cmop, start, code);
    return 19;
}

/* The deal's default business-day centre, made "NYC" when none is set (the
** block readers' rule). */
const char *default_bdcenter(CMO *cmop) { return cmopars2::default_bdcenter(cmop); }

/* A bare business-day convention, with its offset when it takes one,
** written as one number (cmobind_bday_offset): the convention, or -1 with
** the cursor unmoved. */
int bday_convention(CMO *cmop, char *start, bool signed_offsets, int *conventionp)
{
    const int conv = bare_keyword(cmop, blk_businessday_list);
    if (conv < 0) return -1;
    *conventionp = conv;
    int value = conv;
    if (cmobind_bday_takes_offset(conv)) {
        pars_exact_char(cmop, ',');
        const int offset = (int)pars_longint(cmop);
        // With signed_offsets the encoding is left to cmobind_bday_offset. Otherwise the offset is
        // simply added to the scaled convention; family_pv_hedge uses this form.
        value = signed_offsets ? cmobind_bday_offset(conv, offset) : conv * CMOBIND_BDAY_SCALE + offset;
    }
    replace_here(cmop, start, value);
    return conv;
}

// The first word is either a selector (METHOD, DENOM, NAME, BD_DATE) or directly a day count.
// METHOD and DENOM take a block, NAME takes a day count, and BD_DATE takes a date formula with an
// optional convention and centre. Selectors are tried first; a bare day count is brought into the
// NAME form so that only one layout reaches the reader.
int family_daycount(CMO *cmop, int mode, char *start)
{
    if (*start != '"') return refuse(cmop, mode, start, "Not a valid keyword ");
    cmopars_cursor(cmop) = start + 1;
    int kw = pars_ith_name_from_list2(cmop, cmo_daycount_fcn_names, 0, 0, 2, -1);
    if (kw < 0) {
        const int dc = pars_ith_name_from_list2(cmop, blk_daycount_list, 0, 0, 2, -1);
        if (dc < 0 || !pars_peek_char(cmop, '"')) return refuse(cmop, mode, start, "Not a valid keyword ");
        pars_exact_char(cmop, '"');
        /* a bare day count is the NAME form */
        replace_here(cmop, start, dc);
        char *arg = start;
        // Inserts the selector that was left out: a day count at position 3 first becomes 3 and
        // then 2,3. The cursor stood behind the number, so it moves on by the two characters
        // inserted before it.
        cm_pars_replace_tknp(cmop, arg, arg, "2,", 2);
        cmopars_cursor(cmop) += 2;
        return 0;
    }
    if (!pars_peek_char(cmop, '"')) return refuse(cmop, mode, start, "Not a valid keyword ");
    pars_exact_char(cmop, '"');
    replace_here(cmop, start, kw);
    pars_exact_char(cmop, ',');
    char *arg = cmopars_skip_space(cmop);
    if (kw == 2) {
        const int dc = quoted_keyword(cmop, blk_daycount_list, true, 1, arg);
        replace_here(cmop, arg, dc);
        return 0;
    }
    if (kw < 2) return cm_pars_args(cmop, 74, 1) < 0 ? -1 : 0;
    cm_pars_args(cmop, 31, 1);
    int conv = -1;
    if (pars_maybe_char(cmop, ',')) {
        char *c = cmopars_skip_space(cmop);
        if (bday_convention(cmop, c, true, &conv) < 0)
            cm_errdie_with_syntax_at_msg(cmop, c, "Not a valid keyword");
    }
    char centre[32];
    // The default centre is copied before any name is read, and a name given in the text
    // overwrites it. A centre can be named only behind a convention.
    snprintf(centre, sizeof centre, "%s", default_bdcenter(cmop));
    if (conv >= 0 && pars_maybe_char(cmop, ',')) {
        char field[CMO_NAME_FIELD_SIZE + 1] = {0};
        cm_pars_item_name(cmop, field, 20, 0, "Businessday center name");
        snprintf(centre, sizeof centre, "%s", field);
    }
    // Here -1 means that no convention was written, and the centre is still set up for it.
    // Convention 0 is the one case that needs no centre.
    if (conv != 0) cm_setup_bdcenter_TS(nullptr, cmop, centre, 1);
    return 0;
}

// The day count is optional. When the argument has no quote, "-1," is inserted before it and the
// cursor is put on that new comma, the same place where it stands after a day count was replaced.
// Either way the caller goes on with a comma and formula text.
int family_dc_days_diff(CMO *cmop, int mode, char *start)
{
    if (*start != '"') {
        cm_pars_replace_tknp(cmop, start, start, "-1,", 3);
        cmopars_cursor(cmop) = start + 2;
        return 30;
    }
    const int dc = quoted_keyword(cmop, blk_daycount_list, true, mode, start);
    if (dc < 0) return -1;
    replace_here(cmop, start, dc);
    return 30;
}

/* Families 93 and 94: a formula parsed in an evaluation context. */
int family_eval_context(CMO *cmop, int family, char *start)
{
    // The context is saved and restored, not reset to 0, so such a formula can stand within
    // another one. It is restored also on a raise; otherwise later #vars and lags would be checked
    // against a context that has ended.
    const unsigned char saved = cmop->cmo_cur_eval_context;
    cmop->cmo_cur_eval_context = family == 93 ? 1 : 2;
    EXPR exprp = nullptr;
    cm_run_trapped(
        cmop, [&] { exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 1); },
        [&] { cmop->cmo_cur_eval_context = saved; });
    cmop->cmo_cur_eval_context = saved;
    parseval_set_sysp(exprp, cmop, &cmop->cmo_sys);
    replace_here(cmop, start, store_or_free(cmop, exprp));
    return 0;
}

// The text gets the level's value from cm_errchk_level_vals and not its position, so the two
// arrays must stay in step.
int family_errchk_level(CMO *cmop, int mode, char *start)
{
    const int pos = bare_keyword(cmop, cm_errchk_level_names);
    if (pos < 0) return refuse(cmop, mode, start, "Not a valid keyword ");
    replace_here(cmop, start, cm_errchk_level_vals[pos]);
    return 99;
}

/* ---- Triggers, redemptions, credit enhancements, expenses, IRRs ---- */

/* Adds trigger number no once to the reference list of trigp; the list
** grows as triggers are added after its first use. */
void add_trigger_ref(CMO *cmop, TRIGGER *trigp, int no)
{
    for (int i = 0; i < trigp->trig_nrefs; i++)
        if (trigp->trig_refs[i] == no) return;
    // Room is needed for the new number and for the closing 0. With 6 slots and 4 entries the new
    // one goes to slot 4 and the 0 to slot 5; with 5 entries the list grows first, to at least 12
    // slots.
    if (trigp->trig_nrefs + 1 >= trigp->trig_refs_cap) {
        const int cap = std::max(cmop->cmo_ntriggers + 4, 2 * trigp->trig_refs_cap);
        auto *v = (int32_t *)norvasys_sizemalloc_exact((int64_t)cap * (int64_t)sizeof(int32_t), &cmop->cmo_sys, nullptr);
        if (trigp->trig_refs) {
            memcpy(v, trigp->trig_refs, (size_t)trigp->trig_nrefs * sizeof(int32_t));
            norvasys_free(trigp->trig_refs, 0, &cmop->cmo_sys, nullptr);
        }
        trigp->trig_refs = v;
        trigp->trig_refs_cap = cap;
    }
    trigp->trig_refs[trigp->trig_nrefs++] = no;
    trigp->trig_refs[trigp->trig_nrefs] = 0; /* the list ends with 0 */
}

// Returns the trigger's number, which family_trigger uses to find the trigger again. The text -1
// is kept and answered with 9999, which stands for no particular trigger; the digit test keeps -10
// from being taken for it.
int family_trigger_ref(CMO *cmop, int mode, char *start)
{
    if (strncmp(start, "-1", 2) == 0 && !isdigit((unsigned char)start[2])) {
        cmopars_cursor(cmop) = start + 2;
        return 9999;
    }
    if (*start != '"') return refuse(cmop, mode, start, "not a valid TRIGGER name - \"\"");
    const std::string name = quoted_name(cmop);
    TRIGGER *trigp = cm_trigname_p(cmop, name.c_str());
    bool record = true;
    // A leading star is first taken as part of the name. Only when no such trigger exists is it
    // dropped and the rest looked up. The reference is then recorded only if cmo_star_trigger_refs
    // is set, but the trigger is marked as used either way.
    if (!trigp && name[0] == '*') {
        trigp = cm_trigname_p(cmop, name.c_str() + 1);
        record = cmop->cmo_star_trigger_refs != 0;
    }
    if (!trigp) return refuse(cmop, mode, start, cmopars_fmt("not a valid TRIGGER name - \"%s\"", name.c_str()));
    trigp->trig_used_in_expr = 1;
    replace_here(cmop, start, trigp->trig_no);
    // A trigger that refers to itself is not entered in its own list, and outside a trigger there
    // is no list to add to.
    if (record && cmop->cmo_cur_trigp && cmop->cmo_cur_trigp != trigp)
        add_trigger_ref(cmop, cmop->cmo_cur_trigp, trigp->trig_no);
    return trigp->trig_no;
}

TRIGGER *trigger_by_no(CMO *cmop, int no)
{
    for (TRIGGER *trigp = cmop->cmo_first_trigp; trigp; trigp = trigp->trig_next)
        if (trigp->trig_no == no) return trigp;
    return nullptr;
}

/* Binds the next argument with family while *slot holds value; the old
** value comes back also when the binding raises. */
template <typename T> int bind_with_current(CMO *cmop, T *slot, T value, int family, int mode)
{
    // T is deduced from both the slot and the value, so both have to be of one type. The saved
    // value makes nested bindings work: an inner call puts back the outer one's object and not
    // null.
    const T saved = *slot;
    *slot = value;
    int r = -1;
    cm_run_trapped(
        cmop, [&] { r = cm_pars_args(cmop, family, mode); }, [&] { *slot = saved; });
    *slot = saved;
    return r;
}

// Brings the call into a fixed order: trigger, selector, third argument, RECALC flag, optional
// number. The third argument depends on the selector: a period count, the name of a miscellaneous
// value or a filled-in 0. So a reader finds RECALC at the fourth place whatever was written.
int family_trigger(CMO *cmop, int mode, char *start)
{
    const int no = cm_pars_args(cmop, 51, mode);
    if (no < 0) return -1;
    if (!pars_maybe_char(cmop, ',')) return 0;
    char *kwstart = cmopars_skip_space(cmop);
    const int pos = quoted_keyword(cmop, trigger_info_list, false, mode, kwstart);
    if (pos < 0) return miss(cmop, start);
    replace_here(cmop, kwstart, pos);
    int next = 0;
    bool has_third = false;
    if (pos == 14 || pos == 15) {
        /* the period count is the third argument */
        pars_exact_char(cmop, ',');
        kept_int(cmop);
        has_third = true;
    } else if (pos == 8 || pos == 9) {
        next = 86;
    }
    if (next) {
        pars_exact_char(cmop, ',');
        TRIGGER *trigp = no == 9999 ? nullptr : trigger_by_no(cmop, no);
        // A miscellaneous value's name belongs to the trigger named first, so that trigger is made
        // current while family 86 looks it up. For the 9999 case it is null, and family 86 refuses
        // the name.
        if (bind_with_current(cmop, &cmop->cmo_cur_trigp, trigp, next, mode) < 0) return miss(cmop, start);
    } else if (!has_third && pars_peek_char(cmop, ',')) {
        char *at = cmopars_cursor(cmop);
        // Fills the unused third place, but only if more text follows. For trigger 5,
        // ("T","TESTVAL",RECALC) becomes (5,2,0,1). The cursor moves over the two inserted
        // characters and is again on the comma that was there before.
        cm_pars_replace_tknp(cmop, at, at, ",0", 2);
        cmopars_cursor(cmop) = at + 2;
    }
    if (pars_maybe_char(cmop, ',')) {
        char *w = cmopars_skip_space(cmop);
        if (strncmp(w, "RECALC", 6) != 0 || isalnum((unsigned char)w[6]) || w[6] == '_')
            cm_errdie_with_syntax_at_msg(cmop, w, "Expecting: RECALC");
        cmopars_cursor(cmop) = w + 6;
        replace_here(cmop, w, 1);
        if (pars_maybe_char(cmop, ',')) kept_int(cmop);
    }
    return 0;
}

// Depends on cmo_cur_trigp, which bind_with_current sets for the trigger of the first argument.
// Without a current trigger no name can match.
int family_trigger_miscval(CMO *cmop, int mode, char *start)
{
    if (*start != '"') return refuse(cmop, mode, start, "not a valid TRIGGER miscval name - \"\"");
    const std::string name = quoted_name(cmop);
    const int no = cmop->cmo_cur_trigp ? cm_trigmiscvalp(cmop, cmop->cmo_cur_trigp, name.c_str()) : -1;
    if (no < 0)
        return refuse(cmop, mode, start, cmopars_fmt("not a valid TRIGGER miscval name - \"%s\"", name.c_str()));
    replace_here(cmop, start, no);
    return 86;
}

int family_optredeem(CMO *cmop, int mode, char *start)
{
    if (*start != '"') return refuse(cmop, mode, start, "not a valid OPTREDEEM name ");
    const std::string name = quoted_name(cmop);
    OPTREDEEM *optrp = cm_name_to_optrp(cmop, name.c_str());
    if (!optrp) return refuse(cmop, mode, start, cmopars_fmt("not a valid OPTREDEEM name %s", name.c_str()));
    replace_here(cmop, start, optrp->optr_no);
    if (!pars_maybe_char(cmop, ',')) pars_exact_char(cmop, ',');
    char *kw = cmopars_skip_space(cmop);
    const int pos = quoted_keyword(cmop, cmo_optr_symnames, true, mode, kw);
    if (pos < 0) return miss(cmop, start);
    replace_here(cmop, kw, pos);
    if (pars_maybe_char(cmop, ',')) {
        // Only REDEEMABLE (3) and FIRST_REDEEMABLE_DATE (4) accept the extra flag. It is compared
        // with its quotes, which gives the length of 29, and becomes 1.
        if (pos != 3 && pos != 4)
            fatal(cmop, "additional_flag in OPTREDEEM(redemption_name,keyword,additional_flag) is only valid when "
                        "keyword is set to REDEEMABLE or FIRST_REDEEMABLE_DATE");
        char *flag = cmopars_skip_space(cmop);
        if (strncmp(flag, "\"IGNORE_ADDITIONAL_CONDITION\"", 29) != 0)
            fatal(cmop, "Unrecognized additional_flag value in: OPTREDEEM(redemption_name,keyword,additional_flag). "
                        "Only supported argument for additional_flag is IGNORE_ADDITIONAL_CONDITION");
        cmopars_cursor(cmop) = flag + 29;
        replace_here(cmop, flag, 1);
    }
    cmop->cmo_uses_optredeem = 1;
    return 0;
}

int family_credit_ref(CMO *cmop, int mode, char *start)
{
    if (*start == '(') {
        expr_valued_ref(cmop, start);
        return 21;
    }
    // This check lets cm_pars_creditno see only text that begins like a name or a number.
    // Enhancement numbers start at 1, so a smaller result is a miss.
    if (*start != '"' && !isdigit((unsigned char)*start)) return refuse(cmop, mode, start, "Credit enhancement expected");
    const int no = cm_pars_creditno(cmop);
    if (no < 1) return miss(cmop, start);
    replace_here(cmop, start, no);
    return 21;
}

int family_credit(CMO *cmop, int mode, char *start)
{
    if (cm_pars_args(cmop, 21, mode) < 0) return -1;
    if (!pars_maybe_char(cmop, ',')) return 0;
    char *kw = cmopars_skip_space(cmop);
    const int pos = quoted_keyword(cmop, cmo_credit_symnames, true, mode, kw);
    if (pos < 0) return miss(cmop, start);
    replace_here(cmop, kw, pos);
    if (cmsymbl_credit_info_need_cbtp(cmop, pos)) {
        /* the bucket belongs to the enhancement whose number the first
        ** argument was rewritten to */
        pars_exact_char(cmop, ',');
        // The number is read back from the text, which the binding of family 21 has already
        // replaced. Numbers start at 1 and the table at 0, hence the -1 in each lookup. An
        // enhancement given by a formula has no number to read here, and its mark goes through the
        // same range check.
        const int credno = atoi(start);
        if (credno < 1 || credno > cmop->cmo_ncredits || !cmop->cmo_vcredp[credno - 1])
            fatal(cmop, cmopars_fmt("Bad credit_enhancement # %d", credno));
        char *arg = cmopars_skip_space(cmop);
        char *name = nullptr;
        // The guard holds a reference to the pointer, so it frees the string that is allocated
        // after the guard was made. It also runs when an error unwinds the scope, for example on a
        // bad bucket name.
        struct NameGuard {
            CMO *c;
            char *&p;
            ~NameGuard() { norvasys_free(p, 0, &c->cmo_sys, nullptr); }
        } guard{cmop, name};
        cm_pars_quoted_string(cmop, &name, 1, 1, "Credit claim bucket", "");
        const std::string bname = name ? name : "";
        CLAIM_BUCKET *cbtp = cm_get_cred_cbtp(cmop, cmop->cmo_vcredp[credno - 1], bname.c_str(), 0);
        if (!cbtp) fatal(cmop, cmopars_fmt("bad CLAIM_BUCKET name: \"%s\"", bname.c_str()));
        replace_here(cmop, arg, cbtp->cbt_index);
    }
    return 0;
}

int family_expense_ref(CMO *cmop, int mode, char *start)
{
    if (*start == '(') {
        expr_valued_ref(cmop, start);
        return 9999;
    }
    if (*start != '"') {
        const int64_t n = pars_longint(cmop);
        if (n <= 0) return refuse(cmop, mode, start, cmopars_fmt("bad EXPENSE number: %d", (int)n));
        return (int)n;
    }
    const std::string name = quoted_name(cmop);
    void *expp = cm_name_expp(cmop, name.c_str(), 0);
    if (!expp) return refuse(cmop, mode, start, cmopars_fmt("EXPENSE name expected: \"%s\"", name.c_str()));
    return 0;
}

int family_expense(CMO *cmop, int mode, char *start)
{
    const int no = cm_pars_args(cmop, 64, mode);
    if (no < 0) return -1;
    if (!pars_maybe_char(cmop, ',')) return 0;
    char *kw = cmopars_skip_space(cmop);
    const int pos = quoted_keyword(cmop, cmo_expense_symnames, false, mode, kw);
    if (pos < 0) return miss(cmop, start);
    replace_here(cmop, kw, pos);
    if (pos == 3 && no != 9999) {
        pars_exact_char(cmop, ',');
        char *arg = cmopars_skip_space(cmop);
        if (*arg != '"') return refuse(cmop, mode, start, "not a valid EXPENSE miscval name - \"\"");
        const std::string name = quoted_name(cmop);
        const int m = cm_expmiscvalp(cmop, cmop->cmo_cur_expp, name.c_str());
        if (m < 0) return refuse(cmop, mode, start, cmopars_fmt("not a valid EXPENSE miscval name - \"%s\"", name.c_str()));
        replace_here(cmop, arg, m);
    }
    return 0;
}

// Accepts a quoted name or a positive number, then an optional keyword. Only the name is
// rewritten; a number is already in its final form.
int family_irr(CMO *cmop, int mode, char *start)
{
    if (*start == '"') {
        const std::string name = quoted_name(cmop);
        const IRR *irrp = cm_name_irrp(cmop, name.c_str(), 0, nullptr);
        const int no = irrp ? irrp->irr_no : -1;
        if (no < 0) return refuse(cmop, mode, start, cmopars_fmt("IRR name expected: \"%s\"", name.c_str()));
        replace_here(cmop, start, no);
    } else {
        const int64_t n = pars_longint(cmop);
        if (n <= 0) return refuse(cmop, mode, start, cmopars_fmt("bad IRR number: %d", (int)n));
    }
    if (pars_maybe_char(cmop, ',')) {
        char *kw = cmopars_skip_space(cmop);
        const int pos = quoted_keyword(cmop, cmo_irr_symnames, false, mode, kw);
        if (pos < 0) return miss(cmop, start);
        replace_here(cmop, kw, pos);
    }
    return 0;
}

/* ---- Collateral quantities of groups ---- */

/* A quoted keyword of list replaced by its position (or by map[pos]). */
int bound_keyword(CMO *cmop, const char *const *list, bool whole_word, int mode, char *start, int *posp)
{
    const int pos = quoted_keyword(cmop, list, whole_word, mode, start);
    if (pos < 0) return -1;
    *posp = pos;
    replace_here(cmop, start, pos);
    return pos;
}

// Collects the collateral functions that combine a keyword with a lag, a month count or a group.
// Families 17, 26 and 110 are single arguments that the others call through cm_pars_args. Cases
// 111 to 114 leave the switch and share the code below it.
int family_coll_misc(CMO *cmop, int family, int mode, char *start)
{
    int pos = -1;
    switch (family) {
    case 5:
    case 18:
        if (cm_pars_args(cmop, 17, mode) < 0) return -1;
        if (family == 5) {
            pars_exact_char(cmop, ',');
            kept_int(cmop);
        }
        maybe_group(cmop, 1);
        return 0;
    case 17:
        if (bound_keyword(cmop, coll_p_list, false, mode, start, &pos) < 0) return -1;
        // Position 12 is REC_PREVLOSS; the flag tells the rest of the run that the deal reads it.
        if (pos == 12) cmop->cmo_uses_rec_prevloss = 1;
        return 17;
    case 26: {
        if (strncmp(start, "\"YM\"", 4) == 0) {
            cmopars_cursor(cmop) = start + 4;
            replace_here(cmop, start, 5);
            return 26;
        }
        if (bound_keyword(cmop, coll_i_list, false, mode, start, &pos) < 0) return -1;
        return 26;
    }
    case 27:
        if (cm_pars_args(cmop, 26, mode) < 0) return -1;
        maybe_group(cmop, 1);
        return 0;
    case 107:
        if (bound_keyword(cmop, cmo_rml_vect_names, true, mode, start, &pos) < 0) return -1;
        maybe_group(cmop, 1);
        return 0;
    case 110: {
        if (strncmp(start, "\"REPAY_EXCLUDE_IBR\"", 19) == 0) {
            cmopars_cursor(cmop) = start + 19;
            replace_here(cmop, start, 99);
            return 110;
        }
        if (bound_keyword(cmop, stl_status_list, true, mode, start, &pos) < 0) return -1;
        return 110;
    }
    case 48: {
        // Copied only in try mode, because put_back is not needed when a failure raises. It must
        // be taken before bound_keyword rewrites the field name; the status behind it may still
        // turn out not to fit.
        const std::string before = mode ? std::string() : std::string(start);
        if (bound_keyword(cmop, cmo_loan_stl_symnames, true, mode, start, &pos) < 0) return -1;
        if (pos != STL_IN_STATUS) return 0;
        pars_exact_char(cmop, ',');
        if (cm_pars_args(cmop, 110, mode) < 0) return put_back(cmop, start, before);
        // The optional month behind the status is a formula, so a comma here hands the rest back
        // as formula text.
        return pars_peek_char(cmop, ',') ? 30 : 0;
    }
    case 108: {
        if (bound_keyword(cmop, cmo_stl_vect_names, true, mode, start, &pos) < 0) return -1;
        if (!pars_maybe_char(cmop, ',')) return 0;
        char *arg = cmopars_skip_space(cmop);
        // A lag and a quoted group name both start with a quote. The lag is tried first without
        // raising, and the group is bound in raise mode only after that fails.
        if (family_lagmon(cmop, 0, arg) < 0) {
            cm_pars_args(cmop, 3, 1);
            return 0;
        }
        maybe_group(cmop, 1);
        return 0;
    }
    case 105: {
        pos = quoted_keyword(cmop, cmo_loanym_list, false, mode, start);
        if (pos <= 0) return miss(cmop, start);
        replace_here(cmop, start, pos);
        if (pos == 1) {
            /* the months, then a factor written out or 1.; blanks may
            ** stand before either */
            pars_exact_char(cmop, ',');
            cmopars_skip_space(cmop);
            skip_past_end_of_tkn(cmop);
            if (pars_peek_char(cmop, ',')) {
                pars_exact_char(cmop, ',');
                cmopars_skip_space(cmop);
                skip_past_end_of_tkn(cmop);
            } else {
                char *at = cmopars_cursor(cmop);
                // Supplies the factor that was left out, so a reader finds it in each
                // MOS_GROSS_INT call: months of 6 become 6,1. in the text. The cursor goes behind
                // the three inserted characters.
                cm_pars_replace_tknp(cmop, at, at, ",1.", 3);
                cmopars_cursor(cmop) = at + 3;
            }
        }
        return 0;
    }
    default: break;
    }
    /* 111 to 114: unmodified and modified coupons */
    if (bound_keyword(cmop, cmo_loan_coll_um_symnames, true, mode, start, &pos) < 0) return -1;
    const bool flags = !cmop->cmo_dbg_trace_exprs;
    // The needs are recorded on the deal at the top when this one belongs to another, and
    // otherwise on the deal itself.
    CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    if (family == 111) {
        if (flags) cmop->cmo_coll_need_bits |= CMO_COLL_NEED_UNMODIFIED, topp->cmo_needs_unmodified_coupon = 1;
        return 0;
    }
    if (family == 113) return 0;
    if (flags && pos == 3) cmop->cmo_coll_need_bits |= CMO_COLL_NEED_XRS_IO;
    // The rate at the end of the period needs both bits, since it builds on the plain excess-rate
    // need; position 3 sets that one alone.
    if (flags && pos == 4) cmop->cmo_coll_need_bits |= CMO_COLL_NEED_XRS_IO | CMO_COLL_NEED_END_XRS_IO;
    int g = 0;
    if (pars_maybe_char(cmop, ',')) {
        /* The group is bound in place: its number is the text the binding
        ** leaves at the argument (a group given by a formula counts as 0). */
        char *at = cmopars_skip_space(cmop);
        if (cm_pars_args(cmop, 3, mode) < 0) return miss(cmop, start);
        if (isdigit((unsigned char)*at)) g = (int)strtol(at, nullptr, 10);
    }
    if (family == 112 && flags) {
        /* The collateral run keeps the loans' unmodified terms for the group:
        ** the deal's ARM lines are then checked against it. */
        cmop->cmo_coll_need_bits |= CMO_COLL_NEED_UNMODIFIED;
        topp->cmo_needs_unmodified_coupon = 1;
        cmop->cmo_uses_coll_unmodified = 1;
        GROUP *gp = g == 0 ? cm_setup_group(cmop, 0)
                    : g <= cmop->cmo_max_groupno && cmop->cmo_vgroupp ? cmop->cmo_vgroupp[g] : nullptr;
        if (!gp) gp = (GROUP *)cm_group_errdieno(cmop, g);
        if (gp) gp->group_needs_unmodified = 1;
    }
    return 0;
}

/* ---- Tables ---- */

/* The quoted text at the cursor (upper-cased as the record is), or false
** with the cursor unmoved when no closed quote follows. */
bool quoted_text(CMO *cmop, std::string *out)
{
    char *p = cmopars_skip_space(cmop);
    if (*p != '"') return false;
    // The text ends at the next quote, so a name cannot contain one. Nothing is moved or assigned
    // until both quotes were found.
    char *close = strchr(p + 1, '"');
    if (!close) return false;
    out->assign(p + 1, (size_t)(close - p - 1));
    cmopars_cursor(cmop) = close + 1;
    return true;
}

int family_table(CMO *cmop, int mode, char *start)
{
    std::string name;
    if (!quoted_text(cmop, &name)) return refuse(cmop, mode, start, "table name with quote expected here");
    const int no = cm_tblname_to_tblno(cmop, name.c_str());
    if (no < 0) return refuse(cmop, mode, start, cmopars_fmt("table \"%s\" not defined yet", name.c_str()));
    replace_here(cmop, start, no);
    // The table stays current for the column arguments that follow, families 49 and 42, which look
    // up their names in it. The reference therefore has to be bound before its columns.
    cmop->cmo_cur_tablep = cmop->cmo_tables[no];
    return 41;
}

int family_table_column(CMO *cmop, int family, int mode, char *start)
{
    std::string name;
    if (!quoted_text(cmop, &name)) return refuse(cmop, mode, start, "table column name with quote expected here");
    TABLE *tblp = cmop->cmo_cur_tablep;
    if (!tblp) return refuse(cmop, mode, start, "Unexpected parsing of table column name, notify the programmers");
    const int col = cm_colname_to_colno(cmop, tblp, name.c_str());
    if (col < 0)
        return refuse(cmop, mode, start,
                      cmopars_fmt("\"%s\" is not defined as a column name in table \"%s\"", name.c_str(), tblp->tbl_name));
    // Family 49 is the key column, and a lookup needs its values in order. The result column of
    // family 42 has no such condition.
    if (family == 49) validate_monotone_tbl_col(cmop, tblp->tbl_no, col);
    replace_here(cmop, start, col);
    return family;
}

/* LOOKUP_TBL: STEP or INTERP, the value, the table, its key and result
** columns; the current table is put back also when a part raises. */
int family_lookup_tbl(CMO *cmop, int mode, char *start)
{
    // The value looked up is itself a formula and may contain another LOOKUP_TBL. Restoring the
    // saved table keeps that inner call from changing the table of the formula around it.
    TABLE *const saved = cmop->cmo_cur_tablep;
    int r = -1;
    cm_run_trapped(
        cmop,
        [&] {
            if (cm_pars_args(cmop, 16, mode) < 0) return;
            pars_exact_char(cmop, ',');
            cm_pars_args(cmop, 31, 1);
            // The order matters: 41 sets the current table, then 49 binds the key column and 42
            // the result column within it.
            const int parts[] = {41, 49, 42};
            for (int family : parts) {
                pars_exact_char(cmop, ',');
                if (cm_pars_args(cmop, family, mode) < 0) return;
            }
            r = 0;
        },
        [&] { cmop->cmo_cur_tablep = saved; });
    cmop->cmo_cur_tablep = saved;
    return r < 0 ? miss(cmop, start) : 0;
}

/* ---- Hedges ---- */

int family_hedge_ref(CMO *cmop, int mode, char *start)
{
    if (*start != '"') {
        if (!mode) return miss(cmop, start);
        pars_exact_char(cmop, '"');
        return -1;
    }
    const std::string name = quoted_name(cmop);
    HEDGE *hedgep = cm_hedge_namep(cmop, name.c_str());
    if (!hedgep) return refuse(cmop, mode, start, cmopars_fmt("bad HEDGE name \"%s\"", name.c_str()));
    replace_here(cmop, start, hedgep->hedge_no);
    // The legs that follow are looked up in this hedge. It stays set when the function returns, so
    // the rule that called this one must clear it, which with_hedge_cleared does.
    cmop->cmo_cur_hedgep = hedgep;
    return 83;
}

int family_hedge_leg(CMO *cmop, int mode, char *start)
{
    HEDGE *hedgep = cmop->cmo_cur_hedgep;
    if (*start != '"') return refuse(cmop, mode, start, "HEDGE leg name with quote expected");
    const std::string name = quoted_name(cmop);
    HEDGE_LEG *legp = cm_hedge_leg_namep(cmop, hedgep, name.c_str());
    if (!legp)
        return refuse(cmop, mode, start,
                      cmopars_fmt("bad HEDGE leg name \"%s\" in HEDGE \"%s\"", name.c_str(),
                                  hedgep ? hedgep->hedge_name : ""));
    replace_here(cmop, start, legp->hleg_no);
    return 85;
}

/* Runs body with the current hedge cleared after it, also on a raise. */
template <typename Body> int with_hedge_cleared(CMO *cmop, Body &&body)
{
    int r = -1;
    cm_run_trapped(
        cmop, [&] { r = body(); }, [&] { cmop->cmo_cur_hedgep = nullptr; });
    cmop->cmo_cur_hedgep = nullptr;
    return r;
}

// A hedge, then what is asked about it, then any number of legs. The hedge has to come first
// because each leg name is looked up in the current one.
int family_hedge(CMO *cmop, int mode, char *start)
{
    const int r = with_hedge_cleared(cmop, [&] {
        if (cm_pars_args(cmop, 83, mode) < 0) return -1;
        pars_exact_char(cmop, ',');
        if (cm_pars_args(cmop, 84, mode) < 0) return -1;
        while (pars_maybe_char(cmop, ','))
            if (cm_pars_args(cmop, 85, mode) < 0) return -1;
        return 82;
    });
    return r < 0 ? miss(cmop, start) : r;
}

/* DEFAULT at the cursor becomes value; true when it was there. */
bool maybe_default(CMO *cmop, int value)
{
    char *p = cmopars_skip_space(cmop);
    // The test of the next character keeps a longer word such as DEFAULT_RATE from being taken for
    // DEFAULT.
    if (strncmp(p, "DEFAULT", 7) != 0 || isalnum((unsigned char)p[7]) || p[7] == '_') return false;
    cmopars_cursor(cmop) = p + 7;
    replace_here(cmop, p, value);
    return true;
}

// Four arguments are required: the cash-flow type, the hedge, the leg and a stored formula. Then
// up to five may follow in fixed order: day count, business-day convention, centre and two
// formulas. Each can be written as DEFAULT to reach a later one, and the binding ends at the first
// comma that is missing.
int family_pv_hedge(CMO *cmop, int mode, char *start)
{
    cmop->cmo_uses_pv_hedge = 1;
    return with_hedge_cleared(cmop, [&] {
        if (cm_pars_args(cmop, 8, mode) < 0) return miss(cmop, start);
        pars_exact_char(cmop, ',');
        if (cm_pars_args(cmop, 83, mode) < 0) return miss(cmop, start);
        pars_exact_char(cmop, ',');
        char *leg = cmopars_skip_space(cmop);
        // The leg can be the bare word ALL, a quoted name of a leg of the current hedge, or other
        // text that is stepped over and kept.
        if (strncmp(leg, "ALL", 3) == 0 && !isalnum((unsigned char)leg[3]) && leg[3] != '_') {
            cmopars_cursor(cmop) = leg + 3;
            replace_here(cmop, leg, CMOBIND_ALL_LEGS);
        } else if (*leg == '"') {
            if (cm_pars_args(cmop, 85, mode) < 0) return miss(cmop, start);
        } else {
            skip_past_end_of_tkn(cmop); /* left as written */
        }
        pars_exact_char(cmop, ',');
        cm_pars_args(cmop, 31, 1);
        /* day count */
        if (!pars_maybe_char(cmop, ',')) return 109;
        char *p = cmopars_skip_space(cmop);
        if (!maybe_default(cmop, CMOBIND_DEFAULT)) {
            const int dc = bare_keyword(cmop, blk_daycount_list);
            if (dc < 0) cm_errdie_with_syntax_at_msg(cmop, p, "Not a valid keyword");
            replace_here(cmop, p, dc);
        }
        /* business-day convention; offsets written as the number stands */
        if (!pars_maybe_char(cmop, ',')) return 109;
        p = cmopars_skip_space(cmop);
        int conv = -1;
        if (!maybe_default(cmop, CMOBIND_DEFAULT) && bday_convention(cmop, p, false, &conv) < 0)
            cm_errdie_with_syntax_at_msg(cmop, p, "Not a valid keyword");
        /* business-day centre */
        if (!pars_maybe_char(cmop, ',')) return 109;
        p = cmopars_skip_space(cmop);
        if (strncmp(p, "DEFAULT", 7) == 0 && !isalnum((unsigned char)p[7]) && p[7] != '_') {
            cmopars_cursor(cmop) = p + 7;
            // DEFAULT is written as 0 for the centre, not as CMOBIND_DEFAULT, but the deal's
            // default centre is still set up here so that it exists when it is needed.
            cm_setup_bdcenter_TS(nullptr, cmop, default_bdcenter(cmop), 1);
            replace_here(cmop, p, 0);
        } else {
            char field[CMO_NAME_FIELD_SIZE + 1] = {0};
            cm_pars_item_name(cmop, field, 20, 0, "Businessday center name");
            {
                const BDCENTER *centrep = cm_setup_bdcenter_TS(nullptr, cmop, field, 1);
                replace_here(cmop, p, centrep ? std::max(0, (int)centrep->bdcenter_no) : 0);
            }
        }
        for (int i = 0; i < 2; i++) {
            if (!pars_maybe_char(cmop, ',')) return 109;
            if (!maybe_default(cmop, CMOBIND_DEFAULT)) cm_pars_args(cmop, 31, 1);
        }
        return 109;
    });
}

/* ---- CDO tests ---- */

int family_cdotest(CMO *cmop, int mode, char *start)
{
    if (*start != '"') return refuse(cmop, mode, start, "CDOTEST name with quote expected");
    cmopars_cursor(cmop) = start + 1;
    // The matcher wants a list that ends with nullptr, so the deal's test names are copied with
    // one added. Whole-word matching is used because one test's name may begin with another's.
    std::vector<const char *> names(cmop->cmo_cdotest_names, cmop->cmo_cdotest_names + cmop->cmo_ncdotest_names);
    names.push_back(nullptr);
    const int testno = pars_ith_name_from_list2(cmop, names.data(), 0, 0, 2, -1);
    if (testno < 0 || !pars_peek_char(cmop, '"')) {
        if (!mode) return miss(cmop, start);
        cm_errdie_with_syntax_at_msg(cmop, start + 1, "Not a valid keyword");
        return -1;
    }
    pars_exact_char(cmop, '"');
    replace_here(cmop, start, testno);
    int g = 0;
    if (pars_maybe_char(cmop, ',')) {
        char *gs = cmopars_skip_space(cmop);
        if (cm_pars_args(cmop, 3, mode) < 0) return miss(cmop, start);
        // The group's number is read back from the rewritten text. Without a group argument it
        // stays 0, and the test is recorded for group 0.
        g = atoi(gs);
    }
    GROUP *groupp = g >= 0 && g <= cmop->cmo_max_groupno && cmop->cmo_vgroupp ? cmop->cmo_vgroupp[g] : nullptr;
    if (!groupp) {
        cm_group_errdieno(cmop, g);
        return -1;
    }
    cm_set_cdotest_ref(cmop, groupp, testno);
    int32_t &slot = cmop->cmo_cdotest_triggers[testno];
    // Remembers the trigger if exactly one reference is made. From 0, a use in trigger 4 gives 4;
    // the next use finds a value that is not 0 and gives -1, which then stays. A first use outside
    // any trigger gives -1 as well.
    slot = slot == 0 && cmop->cmo_cur_trigp ? cmop->cmo_cur_trigp->trig_no : -1;
    return 0;
}

/* ---- Loan fields ---- */

/* Family 14: one or two quoted two-letter states. */
int family_state(CMO *cmop, char *start)
{
    char *p = start;
    // Each turn binds one state and goes on while a comma follows. The result 14 leaves the
    // argument open for the family's next reading.
    for (;;) {
        if (!(p[0] == '"' && isupper((unsigned char)p[1]) && isupper((unsigned char)p[2]) && p[3] == '"'))
            fatal(cmop, "LOAN( \"STATE\", arg ) problem: arg isn't a 2-char state, e.g. \"CA\"");
        const char state[3] = {p[1], p[2], 0};
        cmopars_cursor(cmop) = p + 4;
        replace_here(cmop, p, cm_state_chars_to_int(state));
        if (!pars_maybe_char(cmop, ',')) return 14;
        p = cmopars_skip_space(cmop);
    }
}

/* ---- Present values and forecasts ---- */

/* Family 6: PV_POOL and SCHAM_PV_POOL. */
int family_pv_pool(CMO *cmop, int mode, char *start)
{
    // The cash-flow type comes first, then three required arguments and up to six optional ones in
    // fixed order. The first missing comma ends the optional part. A prepayment unit, the last of
    // them, always needs its speed behind it.
    if (cm_pars_args(cmop, 8, mode) < 0) return -1;
    const int parts[] = {9, 31, 31};
    for (int family : parts) {
        pars_exact_char(cmop, ',');
        if (cm_pars_args(cmop, family, 1) < 0) return miss(cmop, start);
    }
    const int optional[] = {13, 31, 31, 13, 31, 19};
    for (int family : optional) {
        if (!pars_maybe_char(cmop, ',')) break;
        cm_pars_args(cmop, family, 1);
        if (family == 19) {
            pars_exact_char(cmop, ',');
            cm_pars_args(cmop, 31, 1);
        }
    }
    cmop->cmo_uses_pv_pool = 1;
    return 0;
}

/* The class of a bound first argument, checked to be a class whose tranche
** is built (BUILD_TRANCHE mode). */
CLASS *bound_class(CMO *cmop, const char *first, const char *fcn)
{
    // A class was written as its negative number, so 12 comes from -12. A block name bound by the
    // same family leaves a positive number, which becomes negative here and is refused by the test
    // for less than 1.
    const int classno = -atoi(first);
    CLASS *classp = nullptr;
    for (CLASS *p = cmop->cmo_first_classp; p; p = p->class_nextp)
        if (p->class_no == classno) classp = p;
    if (classno < 1 || !classp) {
        cm_class_errdieno(cmop, classno);
        return nullptr;
    }
    char name[CMO_NAME_FIELD_SIZE + 1];
    snprintf(name, sizeof name, "%s", cm_longname(classp->class_name));
    if (get_tranche_int_choice(cmop, name) < 0)
        fatal(cmop, cmopars_fmt("For deal %.200s %s function requires BUILD_TRANCHE mode for class \"%s\" ",
                                cmop->cmo_dealname ? cmop->cmo_dealname : "", fcn, cm_longname(classp->class_name)));
    return classp;
}

/* Families 7, 101, 102: PV_CLASS, PV_CLASS_GENERIC, PV_CLASS_PENALTY. */
int family_pv_class(CMO *cmop, int family, int mode, char *start)
{
    if (cm_pars_args(cmop, 1, mode) < 0) return -1;
    pars_exact_char(cmop, ',');
    char *cfstart = cmopars_skip_space(cmop);
    if (cm_pars_args(cmop, 8, 1) < 0) return miss(cmop, start);
    // The binding has replaced the keyword in place, so the text at the saved position is now its
    // number. The treasury kind, the unit and the speed index are read back in the same way.
    const int cftype = atoi(cfstart);
    pars_exact_char(cmop, ',');
    char *treas = cmopars_skip_space(cmop);
    cm_pars_args(cmop, 10, 1);
    const int treas_kind = atoi(treas);
    pars_exact_char(cmop, ',');
    cm_pars_args(cmop, 11, 1);
    pars_exact_char(cmop, ',');
    if (*cmopars_skip_space(cmop) == '"') {
        // A quoted spread is reported as a serious error and then still bound as a schedule, so
        // that the rest of the arguments can be read if the error does not stop the run.
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, "PV_CLASS disc_spread should be numerical");
        cm_pars_args(cmop, 12, 1);
    } else {
        cm_pars_args(cmop, 31, 1);
    }
    if (family == 101) cmop->cmo_uses_pv_class_generic = 1;
    int code = 0;
    double speed = 0.0;
    bool prepay = false;
    char *unit = nullptr, *speed_text = nullptr;
    if (pars_maybe_char(cmop, ',')) {
        unit = cmopars_skip_space(cmop);
        cm_pars_args(cmop, 19, 1);
        pars_exact_char(cmop, ',');
        speed_text = cmopars_skip_space(cmop);
        cm_pars_args(cmop, 31, 1);
        // A prepayment assumption inside PV_CLASS needs the payment-to-payment mode, so writing
        // one switches the whole deal to requiring it.
        cmop->cmo_require_pmt2pmt_mode = 1;
        prepay = true;
    }
    CLASS *classp = bound_class(cmop, start, "PV_CLASS");
    if (prepay) {
        code = atoi(unit);
        if (code != 0 && code < CMOBIND_SCRIPT_BASE)
            fatal(cmop, cmopars_fmt("For deal %.200s PV_CLASS allows only NA or PREPAY SCRIPT name as prepay type ",
                                    cmop->cmo_dealname ? cmop->cmo_dealname : ""));
        const int n = atoi(speed_text);
        // The text holds the index of the stored speed formula, counted from 1, and not the speed
        // itself. The formula is evaluated now because cmo_set_class_pvcf takes a number.
        if (n >= 1 && n <= cmop->cmo_n_arg_exprs) speed = cm_eval_expr(cmop, cmop->cmo_arg_exprs[n]);
    }
    cmo_set_class_pvcf(cmop, classp->class_no, cftype, code, speed);
    /* the would-be cash flow is what the WAL treasury kinds read */
    if (treas_kind == 2 || treas_kind == 3) cmo_set_class_pvcf(cmop, classp->class_no, 0, 0, 0.0);
    return 0;
}

/* Family 77: CLASS_FORECAST. */
int family_class_forecast(CMO *cmop, int mode, char *start)
{
    if (cm_pars_args(cmop, 1, mode) < 0) return -1;
    pars_exact_char(cmop, ',');
    char *cfstart = cmopars_skip_space(cmop);
    cm_pars_args(cmop, 8, 1);
    const int cftype = atoi(cfstart);
    pars_exact_char(cmop, ',');
    char *kind = cmopars_skip_space(cmop);
    cm_pars_args(cmop, 92, 1);
    const int forecast = atoi(kind);
    pars_exact_char(cmop, ',');
    cm_pars_args(cmop, 11, 1);
    CLASS *classp = bound_class(cmop, start, "CLASS_FORECAST");
    if (forecast == 0) fatal(cmop, "Function CLASS_FORECAST() type\"PV\" not implemented ");
    cmo_set_class_pvcf(cmop, classp->class_no, cftype, 0, 0.0);
    return 0;
}

/* ---- Lagged #vars and the update-file aggregation ---- */

const char *const cmo_agginfo_names[] = {"LGST_NONCA_BAL", "LGST_NONCA_ZIPBAL", "LGST_CA_ZIPBAL", "LGST_CA_BAL",
                                         "SUM_CA_BAL", "WLTV", "LOAN_COUNT", "SUM_PI", "LGST5_BAL", nullptr};

/* Family 55: LAGVAR and LAGVAR_ACCUM of a COLLAT #var, then a stored
** expression. */
int family_lagvar(CMO *cmop, int mode, char *start)
{
    const char *msg = "1st arg to LAGVAR()/LAGVAR_ACCUM() must be a defined COLLAT #var";
    if (*start != '#') return refuse(cmop, mode, start, msg);
    const int v = cm_pars_varname2(cmop, 0, 0, 0);
    SYMVAR_INFO *ep = v >= 0 ? cm_symvar_entry(cmop, v) : nullptr;
    DEFINEVAR *dvp = ep ? ep->symvar_definevarp : nullptr;
    if (!dvp || dvp->dv_kind != DV_KIND_COLLAT) return refuse(cmop, mode, start, msg);
    // Marks the #var so that its past values are kept; it is set only after the checks have shown
    // a COLLAT #var.
    dvp->dv_lagged = 1;
    replace_here(cmop, start, v);
    pars_exact_char(cmop, ',');
    cm_pars_args(cmop, 31, 1);
    return 0;
}

/* Family 39: AGGINFO, only in the update-file aggregation run. */
int family_agginfo(CMO *cmop, int mode, char *start)
{
    // The defined variable is tested before any text is read, so that outside such a run the
    // message names the real reason and not a bad keyword.
    if (!cm_has_definedvar(cmop, "#_MCDUAGG"))
        return refuse(cmop, mode, start, "AGGINFO() can only be used for VODOZIZ /AGG, please use IFDEF #_MCDUAGG");
    const int pos = quoted_keyword(cmop, cmo_agginfo_names, true, mode, start);
    if (pos < 0) return -1;
    replace_here(cmop, start, pos);
    maybe_group(cmop, 1);
    return 0;
}

/* LOAN_ADDL_BVINFO (121, 123) and COLL_ADDL_BVINFO (124): a name of the
** deal's additional bond-value information (position + 1), the kind of
** value, and for the collateral function an optional group. */
int family_addl_bvinfo(CMO *cmop, int family, int mode, char *start)
{
    // In family 123 or 124 a later part can still fail after the name has been replaced, and try
    // mode then has to give back the original text.
    const std::string before = mode ? std::string() : std::string(start);
    const STRV *names = cmop->cmo_addl_bvinfo_names;
    int pos = -1;
    char *p = cmopars_skip_space(cmop);
    if (*p == '"' && names) {
        char *end = strchr(p + 1, '"');
        for (int i = 0; end && i < names->strv_n; i++)
            if ((size_t)(end - (p + 1)) == strlen(names->strv_v[i]) && !strncmp(p + 1, names->strv_v[i], end - (p + 1))) {
                pos = i + 1;
                cmopars_cursor(cmop) = end + 1;
                break;
            }
    }
    if (pos < 0) return refuse(cmop, mode, start, "unknown ADDL_BVINFO name");
    replace_here(cmop, start, pos);
    // Family 121 has the name alone. Families 123 and 124 go on with a kind of value, and only 124
    // may add a group.
    if (family == 121) return 0;
    pars_exact_char(cmop, ',');
    if (cm_pars_args(cmop, 122, mode) < 0) return put_back(cmop, start, before);
    if (family == 124 && pars_maybe_char(cmop, ',')) {
        char *gs = cmopars_skip_space(cmop);
        const int g = *gs == '"' || isdigit((unsigned char)*gs) ? cm_pars_group(cmop) : -1;
        if (g < 0) {
            if (!mode) return put_back(cmop, start, before);
            fatal(cmop, "Bad GROUP name");
            return -1;
        }
        replace_here(cmop, gs, g);
    }
    return 0;
}

} // namespace

// Adds a formula to the deal's table and returns its index, which is what stands in the rewritten
// text. Entries are never moved to another index, so the number stays good while the table grows.
int cm_store_arg_expr(CMO *cmop, EXPR exprp)
{
    // Works from an empty table as well: with a capacity of 0 the test holds, 1001 slots are
    // allocated and 1000 recorded, one less than there are. The test keeps the next index inside
    // the recorded capacity.
    if (cmop->cmo_n_arg_exprs >= cmop->cmo_arg_exprs_cap - 1) {
        const int cap = cmop->cmo_arg_exprs_cap;
        auto *v = (EXPR *)norvasys_sizemalloc_exact((int64_t)(2 * cap + 1001) * (int64_t)sizeof(EXPR), &cmop->cmo_sys,
                                                    nullptr);
        if (cmop->cmo_arg_exprs) {
            // One more than the count is copied because the entries are at 1 to n and slot 0 is
            // unused.
            memcpy(v, cmop->cmo_arg_exprs, (size_t)(cmop->cmo_n_arg_exprs + 1) * sizeof(EXPR));
            norvasys_free(cmop->cmo_arg_exprs, 0, &cmop->cmo_sys, nullptr);
        }
        cmop->cmo_arg_exprs = v;
        cmop->cmo_arg_exprs_cap = 2 * cap + 1000;
    }
    // The count is raised first, so the first formula gets index 1. family_pv_class relies on this
    // when it treats an index below 1 as no formula.
    const int n = ++cmop->cmo_n_arg_exprs;
    cmop->cmo_arg_exprs[n] = exprp;
    return n;
}

// The entry point for one argument, which the family rules call again for their parts. It skips
// blanks, tries the keyword table and then the switch. A composite rule passes its own mode to the
// part that decides whether it fits, and often 1 to later parts, which must then be right.
int cm_pars_args(CMO *cmop, int family, int mode)
{
    // The values 0 and 30 are answers for the caller, not families that can be bound, so they are
    // refused along with numbers outside 1 to 129.
    if (family < 0 || family > 129 || family == 0 || family == 30) {
        cm_errdieno(cmop, "CM_PARS_ARGS: bad family type", family);
        return family;
    }
    char *start = cmopars_skip_space(cmop);
    for (const KeyFamily &kf : kKeyFamilies) {
        if (kf.family != family) continue;
        int pos = quoted_keyword(cmop, kf.list, kf.whole_word, mode, start);
        if (pos < 0) return -1;
        // Replaces the position by its code from the parallel table before it is written.
        if (family == 125) pos = cmo_forb_recov_types[pos];
        if (family == 127) cmop->cmo_loan_need_bits |= 2;
        // Treasury use is recorded only for keywords that read a curve: anything but NA in family
        // 10, and TREAS_WAL in family 92.
        if ((family == 10 && pos != 0) || (family == 92 && pos == 2)) uses_treasury(cmop);
        replace_here(cmop, start, pos);
        return kf.returns;
    }
    switch (family) {
    case 1:
    case 2:
    case 74: return family_block_or_tranche(cmop, family, mode, start);
    case 3: return family_group(cmop, mode, start);
    case 4: return family_loan(cmop, mode, start);
    case 13: {
        if (!pars_peek_char(cmop, '"')) return mode ? (pars_exact_char(cmop, '"'), -1) : miss(cmop, start);
        pars_exact_char(cmop, '"');
        int pos = pars_ith_name_from_list2(cmop, cmo_pv_cal_basis_list, 0, 0, 0, -1);
        // CAL_30360 gives 0. Any other word is looked up among the day counts, and only this
        // second try follows the caller's mode, so that an unknown word is reported once.
        if (pos == 0)
            pos = 0;
        else if ((pos = pars_ith_name_from_list2(cmop, blk_daycount_list, 0, mode, 0, -1)) < 0)
            return miss(cmop, start);
        pars_exact_char(cmop, '"');
        replace_here(cmop, start, pos);
        return 13;
    }
    case 28: return family_coll(cmop, mode, start);
    case 31: {
        EXPR exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 1);
        replace_here(cmop, start, store_or_free(cmop, exprp));
        return 31;
    }
    case 32: return family_symvar(cmop, mode, start);
    case 33: {
        if (strncmp(start, "\"WK1\"", 5) == 0) {
            cmopars_cursor(cmop) = start + 5;
            // WK1 becomes -888, a fixed number that the reader of this argument has to recognise.
            replace_here(cmop, start, -888);
            return 33;
        }
        if (!mode) return miss(cmop, start);
        pars_exact(cmop, "\"WK1\"");
        return -1;
    }
    case 24:
    case 25:
    case 43: return family_avg_coll(cmop, family, mode, start);
    case 57:
    case 58:
    case 59:
    case 60: return family_class_fcn(cmop, family, mode, start);
    case 61: return family_payrule_control(cmop, mode, start);
    case 88: return family_feature(cmop, mode, start);
    case 91: return family_deal_eval(cmop, mode, start);
    case 87: return family_index(cmop, mode, start);
    case 128: return family_make_whole_calc(cmop, mode, start);
    case 72: return family_make_whole(cmop, mode, start);
    case 71:
    case 89: return family_stsum(cmop, family, mode, start);
    case 70: return family_cdotest_wavg(cmop, mode, start);
    case 104: return family_exchange_rate(cmop);
    case 121:
    case 123:
    case 124: return family_addl_bvinfo(cmop, family, mode, start);
    case 34: return family_absi(cmop, mode, start);
    case 62:
    case 63:
    case 90: return family_rating(cmop, family, start);
    case 78:
    case 79:
    case 80:
    case 81: return family_oc(cmop, family, mode, start);
    case 55: return family_lagvar(cmop, mode, start);
    case 56: return family_lagmon(cmop, mode, start);
    case 5:
    case 17:
    case 18:
    case 26:
    case 48:
    case 27:
    case 105:
    case 107:
    case 108:
    case 110:
    case 111:
    case 112:
    case 113:
    case 114: return family_coll_misc(cmop, family, mode, start);
    case 6: return family_pv_pool(cmop, mode, start);
    case 7:
    case 101:
    case 102: return family_pv_class(cmop, family, mode, start);
    case 77: return family_class_forecast(cmop, mode, start);
    case 12: return family_pv_sched(cmop, mode, start);
    case 14: return family_state(cmop, start);
    case 19: return family_prep_unit(cmop, mode, start);
    case 20: {
        if (family_prep_unit(cmop, mode, start) < 0) return -1;
        pars_exact_char(cmop, ',');
        // The speed behind the unit is stepped over and left as written, unlike in family 6, where
        // it is stored as a formula.
        skip_past_end_of_tkn(cmop);
        maybe_group(cmop, 1);
        return 0;
    }
    case 21: return family_credit_ref(cmop, mode, start);
    case 22:
    case 23: return family_credit(cmop, mode, start);
    case 29: return family_sched(cmop, mode, start);
    case 37: return family_optredeem(cmop, mode, start);
    case 39: return family_agginfo(cmop, mode, start);
    case 38: {
        // Recorded before anything is bound, since this function reads the curve whatever its
        // arguments are.
        uses_treasury(cmop);
        cm_pars_args(cmop, 31, 1);
        pars_exact_char(cmop, ',');
        return cm_pars_args(cmop, 15, 1) < 0 ? -1 : 0;
    }
    case 40: return family_lookup_tbl(cmop, mode, start);
    case 41: return family_table(cmop, mode, start);
    case 42:
    case 49: return family_table_column(cmop, family, mode, start);
    case 44: return family_daycount(cmop, mode, start);
    case 45: {
        const int v = cm_pars_varname2(cmop, 1, 0, 0);
        replace_here(cmop, start, v);
        return 0;
    }
    case 50: return family_trigger(cmop, mode, start);
    case 53: return family_cdotest(cmop, mode, start);
    case 51: return family_trigger_ref(cmop, mode, start);
    case 64: return family_expense_ref(cmop, mode, start);
    case 66: return family_expense(cmop, mode, start);
    case 67:
    case 69: return family_irr(cmop, mode, start);
    case 76: {
        if (cm_pars_args(cmop, 2, mode) < 0) return -1;
        pars_exact_char(cmop, ',');
        if (cm_pars_args(cmop, 75, 1) < 0) return -1;
        if (pars_maybe_char(cmop, ',')) cm_pars_args(cmop, 115, 1);
        cmop->cmo_uses_xirr = 1;
        return 30;
    }
    case 82: return family_hedge(cmop, mode, start);
    case 83: return family_hedge_ref(cmop, mode, start);
    case 85: return family_hedge_leg(cmop, mode, start);
    case 86: return family_trigger_miscval(cmop, mode, start);
    case 93:
    case 94: return family_eval_context(cmop, family, start);
    case 95: return family_dc_days_diff(cmop, mode, start);
    case 97: {
        if (cm_pars_args(cmop, 98, mode) < 0) return -1;
        pars_exact_char(cmop, ',');
        // The text behind the type is only stepped over, so its content is neither checked nor
        // changed here.
        cm_skip_past_end_of_quoted_string(cmop);
        return 0;
    }
    case 99: return family_errchk_level(cmop, mode, start);
    // A level, two stored formulas and then formula text. The inner formulas are replaced by their
    // indexes; the last part is left for the caller, which the result 30 says.
    case 100: {
        if (family_errchk_level(cmop, mode, start) < 0) return -1;
        pars_exact_char(cmop, ',');
        cm_pars_args(cmop, 31, 1);
        pars_exact_char(cmop, ',');
        cm_pars_args(cmop, 31, 1);
        return 30;
    }
    case 103: return family_sched_amount(cmop, mode, start);
    case 109: return family_pv_hedge(cmop, mode, start);
    case 116: {
        if (cm_pars_args(cmop, 2, mode) < 0) return -1;
        if (pars_maybe_char(cmop, ',')) {
            char *arg = cmopars_skip_space(cmop);
            const int64_t n = pars_longint(cmop);
            // The count is checked but stays as written, because it is a number already. Without a
            // second argument nothing is added.
            if (n < 1) return refuse(cmop, mode, arg, "2nd arg to PREV_TR_INTPMT() must be >= 1");
        }
        return 0;
    }
    case 96: {
        if (cm_pars_args(cmop, 3, mode) < 0) return -1;
        return 30;
    }
    case 106: {
        // INIT is an optional flag ahead of the keyword and becomes 1, so INIT,"MIP_RATE" ends as
        // 1,0. start is moved to the keyword, as the quoted word is looked for and replaced from
        // there.
        if (pars_maybe_word(cmop, "INIT") || strncmp(start, "INIT,", 5) == 0) {
            cmopars_cursor(cmop) = start + 4;
            replace_here(cmop, start, 1);
            pars_exact_char(cmop, ',');
            start = cmopars_skip_space(cmop);
        }
        const int pos = quoted_keyword(cmop, cmo_loan_rml_symnames, true, mode, start);
        if (pos < 0) return -1;
        replace_here(cmop, start, pos);
        return 0;
    }
    case 115: {
        if (pars_maybe_word(cmop, "DEFAULT") || strncmp(start, "DEFAULT", 7) == 0) {
            cmopars_cursor(cmop) = start + 7;
            // DEFAULT is written as -1, which cannot be mistaken for a day count because positions
            // start at 0.
            replace_here(cmop, start, -1);
            return 115;
        }
        const int pos = quoted_keyword(cmop, blk_daycount_list, true, mode, start);
        if (pos < 0) return -1;
        replace_here(cmop, start, pos);
        return 115;
    }
    case 119: {
        const int pos = quoted_keyword(cmop, cmo_asset_lease_symnames, true, mode, start);
        if (pos < 0) return -1;
        replace_here(cmop, start, pos);
        if (pars_maybe_char(cmop, ',')) cm_skip_past_end_of_quoted_string(cmop);
        return 0;
    }
    case 126: {
        // An argument without a quote is taken as formula text and left untouched, so the keyword
        // can be omitted.
        if (*start != '"') return 30;
        const int pos = quoted_keyword(cmop, cmo_drsf_info_list, true, mode, start);
        if (pos < 0) return -1;
        replace_here(cmop, start, pos);
        return 30;
    }
    default: family_unbound(cmop, family);
    }
}
