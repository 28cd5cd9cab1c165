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
** the references to blocks (1, 74), tranches (2), groups (3), #vars (32),
** COLL quantities (28) and lags (56). The other families raise
** "cm_pars_args: argument family %d is not yet supported".
*/
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/cmoisubs.h"
#include "engine/model/cmosymbl.h"
#include "engine/parse/cmodefine.h"
#include "engine/parse/cmopars.h"
#include "engine/parse/cmopars_int.h"
#include "engine/parse/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

// Turns the arguments of deal-function calls into numbers by editing the record text at the
// reader's cursor. cm_pars_args notes where an argument starts, a table row or a switch case
// consumes it, and replace_here swaps the consumed text for its number. Arguments that are
// formulas are parsed, kept in the deal's expression table and referred to by index. Mode 0 tries
// an argument and answers -1 on a mismatch; another mode raises the error. Rules also call each
// other for nested arguments, as COLL does for lags and groups.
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
// 78 names and the closing null make 79. A name's position is what gets written into the deal
// text, so a new name belongs at the end.
static_assert(sizeof cmo_coll_symnames / sizeof cmo_coll_symnames[0] == 79, "78 COLL quantities");

namespace {

const char *const cmo_pv_cf_list[] = {"WOULDBE_CF", "REMAIN_CF", "PREP_CF", "REINV", "WAC_OVER_REINV",
                                      "WOULDBE_REINV", "WOULDBE_WAC_OVER_REINV", nullptr};
const char *const cmo_pv_cf_sub_list[] = {"NA", "AMORT", nullptr};
// "NA" has to stay at position 0: cm_pars_args takes a nonzero position in this list as a use of
// treasury rates.
const char *const cmo_pv_treas_list[] = {"NA", "TREAS_MATUR", "TREAS_WAL_INT_WOULDBE_CF", "TREAS_WAL_WOULDBE_CF",
                                         "TREAS_WAL_INT", "TREAS_WAL", nullptr};
const char *const cmo_pv_round_list[] = {"NA", "NEAREST", "CEILING", "INTERPOLATE", "INTERPOLATE_UNROUNDED", nullptr};
const char *const cmo_pv_cal_basis_list[] = {"CAL_30360", nullptr};
const char *const cmo_treas_round_list[] = {"NEAREST", "CEILING", "INTERPOLATE", "FLOOR", "INTERPOLATE_UNROUNDED",
                                            nullptr};
const char *const cmo_lookup_symnames[] = {"STEP", "INTERP", nullptr};
const char *const cmo_call_prot_result_list[] = {"START_MO", "N_MONTHS", "END_MO", nullptr};
const char *const cmo_loan_arr_symnames[] = {"CURBAL", "PREVBAL", "SCHED_PMT", "PREP_PMT", "LIQUIDATE", "RECOVER",
                                             "TOT_PMT", nullptr};
const char *const cmo_irr_symnames[] = {"ORIGBAL", "CURBAL", "ACCRUE", nullptr};
// The first entry fills position 0, so the two real keywords get codes 1 and 2.
const char *const cmo_mwa_cftype_old_list[] = {"????", "BULLET_PRINC", "LEVEL_PRINC", nullptr};
const char *const cmo_bop_eop_list[] = {"BOP", "EOP", nullptr};
const char *const cmo_hedge_info_list[] = {"OPTIMAL_PMT", "ACTUAL_PMT", "TERMINATION_DATE", nullptr};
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
// Runs parallel to cmo_forb_recov_type_names and gives the code written for each name. The codes
// are not the positions: "PAIDOFF" stands at 3 but is written as 4.
const int cmo_forb_recov_types[] = {0, 1, 2, 4};
const char *const cmo_drsf_info_list[] = {"TRIGGER_TARGETVAL", "EXPENSE_EXPRVAL", nullptr};
const char *const cmo_loan_attr_list[] = {"PROPERTY_TYPE", "OCCUPANCY", "TYPE", "PURPOSE", "DOC", "LIEN", nullptr};
const char *const miscvar_account_types[] = {"TOTAL", "INTEREST", "PRINCIPAL", nullptr};

// Written in front of a table index to tell a stored formula from a plain number: "9632,5" refers
// to entry 5 of the expression table.
enum { EXPR_REF_MARK = 9632 };

/* A keyword family: list, whole-word matching, what it returns. */
struct KeyFamily {
    int family;
    const char *const *list;
    bool whole_word;
    // The family handed back to the caller of cm_pars_args: 0 when the keyword ends the list, 30
    // when formula text follows, otherwise the row's own family.
    int returns;
};

// A family listed here is handled before the switch in cm_pars_args is reached, so it needs no
// case there. Keywords that begin like another one in their list, such as "INTERPOLATE" and
// "INTERPOLATE_UNROUNDED", are in rows that match whole words.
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

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

/* Back to the argument's start in try mode. */
int miss(CMO *cmop, char *start)
{
    cmopars_cursor(cmop) = start;
    return -1;
}

/* A quoted keyword of list at the cursor: its position, or -1 (try mode,
** cursor back at start). */
int quoted_keyword(CMO *cmop, const char *const *list, bool whole_word, int mode, char *start)
{
    if (!pars_peek_char(cmop, '"')) {
        if (!mode) return miss(cmop, start);
        // The quote is known to be absent; this call is made for the error it raises.
        pars_exact_char(cmop, '"');
        return -1;
    }
    pars_exact_char(cmop, '"');
    const int pos = pars_ith_name_from_list2(cmop, list, 0, mode, whole_word ? 2 : 0, -1);
    if (pos < 0) return miss(cmop, start);
    // Try mode looks for the closing quote first, because pars_exact_char would raise an error
    // where a quiet -1 is wanted.
    if (!mode && !pars_peek_char(cmop, '"')) return miss(cmop, start);
    pars_exact_char(cmop, '"');
    return pos;
}

// Replaces the text from start up to the cursor. The cursor must therefore stand right behind the
// argument when this is called; its address is passed so that it can be moved as the text changes
// length.
void replace_here(CMO *cmop, char *start, int value) { cm_replace_arg(cmop, start, &cmopars_cursor(cmop), value); }

void uses_treasury(CMO *cmop) { cmo_set_treas_refs(cmop); }

/* Stores a parsed argument in the deal's table; the formula is released
** when the store raises. */
int store_or_free(CMO *cmop, EXPR exprp)
{
    int n = 0;
    // Until the store succeeds the formula belongs to this function, afterwards to the deal's
    // table. The second lambda covers the case between, where growing the table raises an error.
    cm_run_trapped(
        cmop, [&] { n = cm_store_arg_expr(cmop, exprp); }, [&] { free_expr_unlink(exprp); });
    return n;
}

/* An expression-valued reference: "(" formula, stored in the table, the
** text replaced by the marker and the table index. */
int expr_valued_ref(CMO *cmop, char *start)
{
    EXPR exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 0);
    const int n = store_or_free(cmop, exprp);
    char text[32];
    // If the formula becomes entry 12, the whole parenthesised text turns into "9632,12" and the
    // cursor ends up 7 characters after start. Two ints and a comma fit easily into 32 bytes.
    const int len = snprintf(text, sizeof text, "%d,%d", EXPR_REF_MARK, n);
    cm_pars_replace_tknp(cmop, start, cmopars_cursor(cmop), text, len);
    cmopars_cursor(cmop) = start + len;
    // Both callers ignore this value and return their own family.
    return 9999;
}

[[noreturn]] void family_not_yet(CMO *cmop, int family)
{
    fatal(cmop, cmopars_fmt("cm_pars_args: argument family %d is not yet supported", family));
    // Keeps the promise of [[noreturn]] should the error call come back.
    throw norva::CmoJump{CMO_PARSE_LONGJMP};
}

int family_block_or_tranche(CMO *cmop, int family, int mode, char *start)
{
    // Without a quote the argument is already a number, which is read past and left as it stands;
    // family 1 also accepts a formula in parentheses.
    if (!pars_peek_char(cmop, '"')) {
        if (family == 1 && pars_peek_char(cmop, '(')) {
            expr_valued_ref(cmop, start);
            return 1;
        }
        pars_longint(cmop);
        return family;
    }
    cm_pars_tmp_trname(cmop);
    char name[CMO_NAME_FIELD_SIZE + 1];
    snprintf(name, sizeof name, "%s", cmop->cmo_tmp_trname);
    // For family 1 a class name is tried before a block name, so a class wins when both exist. Its
    // number is written negated, which keeps it apart from block numbers: class 7 becomes -7.
    if (family == 1) {
        if (CLASS *classp = get_class_classp_choice(cmop, cm_longname(name))) {
            replace_here(cmop, start, -classp->class_no);
            return family;
        }
    }
    std::string full = cm_longname(cmop->cmo_tmp_trname);
    // The lookup takes a writable name, so it gets a terminated copy and cmo_tmp_trname is left
    // alone.
    std::vector<char> buf(full.begin(), full.end());
    buf.push_back('\0');
    // A negative family asks the lookup for try mode: family 74 is passed as -74 when mode is 0.
    const int no = trblkname_trno_blockno(cmop, buf.data(), mode ? family : -family);
    if (no < 0 && !mode) return miss(cmop, start);
    replace_here(cmop, start, no);
    if (family == 2) return 2;
    if (pars_peek_char(cmop, ',')) {
        // The comma is taken on trial. If a quote follows, the text behind it is the next
        // argument, and the cursor returns to the comma so that the caller finds it.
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

int family_group(CMO *cmop, int mode, char *start)
{
    if (pars_peek_char(cmop, '(')) {
        expr_valued_ref(cmop, start);
        return 3;
    }
    char *p = cmopars_skip_space(cmop);
    // A group starts with a digit or a quote. Checking this first lets try mode turn back before
    // the group reader is called.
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
    replace_here(cmop, start, g);
    return 3;
}

int family_symvar(CMO *cmop, int mode, char *start)
{
    int v = -1;
    if (pars_peek_char(cmop, '"')) {
        pars_exact_char(cmop, '"');
        // The closing quote is required only after a variable was found; on a miss the cursor goes
        // back to the start anyway.
        v = cm_pars_varname2(cmop, mode, 0, 0);
        if (v >= 0) pars_exact_char(cmop, '"');
    } else {
        v = cm_pars_varname2(cmop, mode, 0, 0);
    }
    if (v < 0) return miss(cmop, start);
    SYMVAR_INFO *ep = cm_symvar_entry(cmop, v);
    if (DEFINEVAR *dvp = ep ? ep->symvar_definevarp : nullptr) {
        // Variables with evaluation mode 2 or 3 have a value only inside one kind of evaluation,
        // so using them in another context is reported here, while the name is still at hand.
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
        // The direct comparison also accepts the word right before a closing parenthesis, while
        // "NO_CHECKS" fails it because a letter follows. Either way the cursor is set from arg, so
        // it does not matter whether pars_maybe_word moved it.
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
    // A subscript stands behind the closing parenthesis and is moved inside as further arguments.
    // With variable number 41, SYMVAR(41)[3] becomes SYMVAR(41,0,3), and [2:5] gives
    // SYMVAR(41,0,2,5). The bracket must follow the parenthesis directly.
    if (*close == ')' && close[1] == '[') {
        // The subscript values come after the NO_CHECK argument, so a 0 takes its place when it
        // was not given; otherwise the 1 is already in the text.
        std::string repl = no_check ? "" : ",0";
        cmopars_cursor(cmop) = close + 2;
        for (int part = 0; part < 2; part++) {
            EXPR exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 0);
            // A constant subscript is evaluated once and written as a number, and its formula is
            // freed on both the normal and the error path. One that varies goes into the table and
            // is written as the marker and its index.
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
                // Rounds to the nearest integer, so 2.9999 from a computed subscript picks cell 3,
                // not 2.
                const int k = (int)std::lround(value);
                repl += cmopars_fmt(",%d", k);
                // Array cells are numbered on from the variable itself: with the variable at 41,
                // subscript 3 marks entry 44 as referenced.
                if (SYMVAR_INFO *cell = cm_symvar_entry(cmop, v + k)) cell->symvar_referenced = 1;
            } else {
                repl += cmopars_fmt(",%d,%d", EXPR_REF_MARK, store_or_free(cmop, exprp));
            }
            if (part == 0 && !pars_maybe_char(cmop, ':')) break;
        }
        repl += ")";
        pars_exact_char(cmop, ']');
        cm_pars_replace_tknp(cmop, close, cmopars_cursor(cmop), repl.c_str(), (int)repl.size());
        // Leaves the cursor on the new closing parenthesis, the same place as without a subscript,
        // so the caller can read it in both cases.
        cmopars_cursor(cmop) = close + repl.size() - 1;
        return 32;
    }
    if (ep) ep->symvar_referenced = 1;
    cmopars_cursor(cmop) = close;
    return 32;
}

int family_lagmon(CMO *cmop, int mode, char *start)
{
    char *p = cmopars_skip_space(cmop);
    // Try mode compares the prefix by hand, since the exact readers below raise an error on a
    // mismatch. Once "LAGMON_ is seen the argument is taken to be a lag, and a bad number behind
    // it is an error even in try mode.
    if (!mode && (p[0] != '"' || strncmp(p + 1, "LAGMON_", 7) != 0)) return miss(cmop, start);
    pars_exact_char(cmop, '"');
    pars_exact(cmop, "LAGMON_");
    char *num = cmopars_cursor(cmop);
    const int pos = pars_ith_name_from_list2(cmop, cmo_lagmon_num_list, 0, 0, 0, -1);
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
    // Positions 0 to 12 are the lag itself; a later position in the list stands for -1.
    const int lag = pos <= 12 ? pos : -1;
    // Keeps the longest lag used anywhere in the deal; a lag of -1 does not count towards it.
    if (lag >= 0 && lag > cmop->cmo_max_lagmon) cmop->cmo_max_lagmon = lag;
    if (lag < 0 && cmop->cmo_cur_eval_context != 2)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE, "\"LAGMON_-1\" is only allowed in TIMESERIES_EVAL function");
    pars_exact_char(cmop, '"');
    replace_here(cmop, start, cm_encode_lagmon(cmop, lag));
    return 56;
}

int family_coll(CMO *cmop, int mode, char *start)
{
    const int pos = quoted_keyword(cmop, cmo_coll_symnames, true, mode, start);
    if (pos < 0) return -1;
    replace_here(cmop, start, pos);
    int lag_allowed = 1;
    const int state = cmopars_ps(cmop)->cmo_pars_state;
    // Outside the loaded state, the use of this quantity is recorded in the deal's parsing flags.
    // The call may also clear lag_allowed, which otherwise stays 1 and permits a LAGMON argument.
    if (state != CMO_PARS_LOADED || state == CMO_PARS_EXPR) cm_setup_parsing_flags_coll(cmop, pos, &lag_allowed);
    if (!pars_peek_char(cmop, ',')) return 0;
    pars_exact_char(cmop, ',');
    char *arg = cmopars_skip_space(cmop);
    // What follows the quantity may be a lag or a group. The lag is only tried, so its miss puts
    // the cursor back for the group reader, which then must succeed because the comma is already
    // consumed. Further arguments are read as groups.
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

} // namespace

// Appends a formula and returns its index, which callers write into the deal text. Indices start
// at 1. Growing the table copies entries to the same slots, so indices already written stay valid.
int cm_store_arg_expr(CMO *cmop, EXPR exprp)
{
    if (cmop->cmo_n_arg_exprs >= cmop->cmo_arg_exprs_cap - 1) {
        const int cap = cmop->cmo_arg_exprs_cap;
        // Allocates one slot more than the capacity recorded below. An empty table gets 1001 slots
        // and a capacity of 1000; the next growth, once 999 formulas are stored, raises the
        // capacity to 3000.
        auto *v = (EXPR *)norvasys_sizemalloc_exact((int64_t)(2 * cap + 1001) * (int64_t)sizeof(EXPR), &cmop->cmo_sys,
                                                    nullptr);
        if (cmop->cmo_arg_exprs) {
            memcpy(v, cmop->cmo_arg_exprs, (size_t)(cmop->cmo_n_arg_exprs + 1) * sizeof(EXPR));
            norvasys_free(cmop->cmo_arg_exprs, 0, &cmop->cmo_sys, nullptr);
        }
        cmop->cmo_arg_exprs = v;
        cmop->cmo_arg_exprs_cap = 2 * cap + 1000;
    }
    const int n = ++cmop->cmo_n_arg_exprs;
    cmop->cmo_arg_exprs[n] = exprp;
    return n;
}

// Reads one argument and returns the family expected next. For family 75, "EOP" in quotes is
// replaced by 1 and 75 is returned; for family 122, "BV_FACTOR" is replaced by 2 and 0 is
// returned, which ends the list.
int cm_pars_args(CMO *cmop, int family, int mode)
{
    // 0 and 30 are answers about what follows, not readable arguments, so a caller must stop on
    // them and not pass them back in.
    if (family < 0 || family > 129 || family == 0 || family == 30) {
        cm_errdieno(cmop, "CM_PARS_ARGS: bad family type", family);
        return family;
    }
    char *start = cmopars_skip_space(cmop);
    for (const KeyFamily &kf : kKeyFamilies) {
        if (kf.family != family) continue;
        int pos = quoted_keyword(cmop, kf.list, kf.whole_word, mode, start);
        if (pos < 0) return -1;
        // From here on pos is the recovery code, no longer the list position.
        if (family == 125) pos = cmo_forb_recov_types[pos];
        if (family == 127) cmop->cmo_loan_need_bits |= 2;
        // Treasury rates are needed for a family 10 keyword other than "NA" and for "TREAS_WAL" in
        // family 92, which is at position 2.
        if ((family == 10 && pos != 0) || (family == 92 && pos == 2)) uses_treasury(cmop);
        replace_here(cmop, start, pos);
        return kf.returns;
    }
    switch (family) {
    case 1:
    case 2:
    case 74: return family_block_or_tranche(cmop, family, mode, start);
    case 3: return family_group(cmop, mode, start);
    case 13: {
        if (!pars_peek_char(cmop, '"')) return mode ? (pars_exact_char(cmop, '"'), -1) : miss(cmop, start);
        pars_exact_char(cmop, '"');
        // CAL_30360 is tried quietly first and yields 0, the same code as "30360" in the day-count
        // list. Only the second search follows the caller's mode, so an unknown word is reported
        // once.
        int pos = pars_ith_name_from_list2(cmop, cmo_pv_cal_basis_list, 0, 0, 0, -1);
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
        // Only the index is written, without the 9632 marker that expr_valued_ref puts in front.
        replace_here(cmop, start, store_or_free(cmop, exprp));
        return 31;
    }
    case 32: return family_symvar(cmop, mode, start);
    case 33: {
        if (strncmp(start, "\"WK1\"", 5) == 0) {
            cmopars_cursor(cmop) = start + 5;
            replace_here(cmop, start, -888);
            return 33;
        }
        if (!mode) return miss(cmop, start);
        pars_exact(cmop, "\"WK1\"");
        return -1;
    }
    case 56: return family_lagmon(cmop, mode, start);
    case 96: {
        if (cm_pars_args(cmop, 3, mode) < 0) return -1;
        return 30;
    }
    case 106: {
        // An optional unquoted INIT is rewritten as 1, and start then moves behind the comma so
        // that the keyword is replaced separately: INIT,"DRAW_AMT" becomes 1,9.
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
            // -1 cannot clash with a day-count code, since those are list positions from 0 up.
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
        // An optional quoted string after the keyword is stepped over and stays in the text as
        // written.
        if (pars_maybe_char(cmop, ',')) cm_skip_past_end_of_quoted_string(cmop);
        return 0;
    }
    case 126: {
        // Without a quote the argument is formula text: nothing is replaced, and 30 tells the
        // caller to read the rest as such.
        if (*start != '"') return 30;
        const int pos = quoted_keyword(cmop, cmo_drsf_info_list, true, mode, start);
        if (pos < 0) return -1;
        replace_here(cmop, start, pos);
        return 30;
    }
    default: family_not_yet(cmop, family);
    }
}
