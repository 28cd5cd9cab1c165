/*
** Argument binding of LOAN, POOL and ASSET: an optional CONTRIBUTED_AMT,
** the quoted loan name, which becomes its number in the loan-name table,
** and the arguments the name takes. Binding also raises the deal flags
** that tell the collateral run which loan values its formulas read.
*/
#include <cstring>
#include <string>

#include "engine/collat/loandata/cmoloandata.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_args_int.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche_idxdep.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_loan.h"

namespace cmoargs {

namespace {

/* CONTRIBUTED_AMT as the first argument. */
constexpr int kContributedAmt = 9635;
/* XRS_FRAC bands: 1 to the largest band count of a group. */
constexpr int kMaxGroupXrs = 10;
/* Argument families the loan names hand on to. */
constexpr int kFamilyState = 14;
constexpr int kFamilyTreasRound = 15;
constexpr int kFamilyExpr = 31;
constexpr int kFamilyCallProt = 46;
constexpr int kFamilyRatingAgency = 90;
constexpr int kFamilyForbMethod = 120;
constexpr int kFamilyForbRecovType = 125;
/* Bits of cmo_coll_need_bits and cmo_loan_need_bits the names raise. */
constexpr uint32_t kNeedForbearance = 0x800;
constexpr uint32_t kNeedUnadvancedIntloss = 0x1000;
constexpr uint32_t kNeedAdvancedPrinc = 0x4000;
constexpr uint16_t kLoanNeedUnits = 1;

bool starts_with(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

/* "," then a quoted loan-data item of ASSET_INFO or COMMERCIAL_OP, bound
** to its number in the deal's loan-data registry. */
void loandata_item(CMO *cmop)
{
    pars_exact_char(cmop, ',');
    char *at = cmopars_skip_space(cmop);
    /* The reader's copy of the quoted name is the caller's to free. */
    char *text = pars_string2(cmop, '"');
    const std::string name = text ? text : "";
    if (text) norvasys_free(text, 0, &cmop->cmo_sys, nullptr);
    if (name == "CUSIP")
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE, " ASSET(\"ASSET_INFO\", \"CUSIP\") is not supported");
    const int n = cmo_add_req_loandata(cmop, name.c_str(), 3);
    if (n >= 0 && n < cmop->cmo_n_loandata && cmop->cmo_v_loandata_names)
        cmop->cmo_v_loandata_names[n].ldn_define_flags |= 2;
    replace_here(cmop, at, n);
    if (pars_maybe_char(cmop, ',')) {
        char *w = cmopars_skip_space(cmop);
        /* The word may close the call directly: "IS_POPULATED)". */
        static constexpr char kWord[] = "IS_POPULATED";
        if (strncmp(w, kWord, sizeof kWord - 1) == 0 && w[sizeof kWord - 1] == ')')
            pars_exact(cmop, kWord);
        else
            pars_exact_word(cmop, kWord);
        replace_here(cmop, w, 1);
    }
}

/* The arguments that follow the name, and the flags the name raises. */
void name_arguments(CMO *cmop, int sym)
{
    const char *name = cmo_pool_symnames[sym];
    switch (sym) {
    case LS_STATE:
        pars_exact_char(cmop, ',');
        cm_pars_args(cmop, kFamilyState, 1);
        return;
    case LS_RATING_CODE:
        pars_exact_char(cmop, ',');
        cm_pars_args(cmop, kFamilyRatingAgency, 1);
        return;
    case LS_ASSET_INFO: case LS_COMMERCIAL_OP: loandata_item(cmop); return;
    case LS_NOI: case LS_DSCR: cmop->cmo_uses_noi_dscr = 1; return;
    case LS_XRS_FRAC: {
        pars_exact_char(cmop, ',');
        const int64_t k = kept_int(cmop);
        if (k < 1 || k > kMaxGroupXrs)
            fatal(cmop, cmopars_fmt("XRS ordinal %d out of range: allowable range is 1 to QELM_MAX_GROUP_XRS=%d", (int)k,
                                    kMaxGroupXrs));
        return;
    }
    case LS_GROSSINT: case LS_ACCRUAL_DAYS: case LS_SCHAM_GROSSINT: case LS_UNSCHAM_GROSSINT:
        cmop->cmo_uses_gross_interest = 1;
        return;
    case LS_UNADVANCED_INTLOSS: cmop->cmo_coll_need_bits |= kNeedUnadvancedIntloss; return;
    case LS_ADVANCED_PRINC: cmop->cmo_coll_need_bits |= kNeedAdvancedPrinc; return;
    case LS_FORB_AMT: case LS_FORB_RECOV: case LS_FORB_ACCUM: case LS_PREV_FORB_ACCUM: case LS_FORB_RECOV_FROM_CURPER:
    case LS_FORB_RESOLVED:
        cmop->cmo_coll_need_bits |= kNeedForbearance;
        if (!pars_maybe_char(cmop, ',')) return;
        cm_pars_args(cmop, kFamilyForbMethod, 1);
        if ((sym == LS_FORB_RECOV || sym == LS_FORB_RESOLVED) && pars_maybe_char(cmop, ','))
            cm_pars_args(cmop, kFamilyForbRecovType, 1);
        return;
    case LS_NEXTARM_MO:
        pars_exact_char(cmop, ',');
        kept_int(cmop);
        return;
    case LS_CDU_LOANSTAT: cmop->cmo_uses_cdu_loanstat = 1; return;
    /* A formula that reads an asset's pay date, frequency, terms, balances
    ** or no-writedown marker has the host asked for them when it overrides
    ** the asset. */
    case LS_PAYDATE: cmop->cmo_ovrd_req_payday = 1; return;
    case LS_FREQ: cmop->cmo_ovrd_req_freq = 1; return;
    case LS_NO_WRITEDOWN: cmop->cmo_ovrd_req_princ_marker = 1; return;
    case LS_CURBAL: case LS_PREVBAL: case LS_DEFBAL: case LS_DEFBAL_NOPIK: case LS_PERFBAL: case LS_PERFBAL_NOPIK:
    case LS_PIKBAL: case LS_PREV_DEFBAL: case LS_PREV_PERFBAL:
        cmop->cmo_ovrd_req_balance = 1;
        return;
    case LS_REMTERM: case LS_BALLOON: case LS_MATURTERM: case LS_ORIGTERM: cmop->cmo_ovrd_req_maturity = 1; return;
    case LS_ID: cm_add_to_vref_loan_ids(cmop); return;
    case LS_EXPENSE: case LS_INCOME:
        while (pars_maybe_char(cmop, ','))
            if (char *text = pars_string2(cmop, '"')) norvasys_free(text, 0, &cmop->cmo_sys, nullptr);
        return;
    case LS_N_UNITS: cmop->cmo_loan_need_bits |= kLoanNeedUnits; return;
    default: break;
    }
    if (starts_with(name, "TREAS_")) {
        pars_exact_char(cmop, ',');
        cm_pars_args(cmop, kFamilyTreasRound, 1);
        cmo_set_treas_refs(cmop);
    } else if (starts_with(name, "CALL_PROT_")) {
        pars_exact_char(cmop, ',');
        cm_pars_args(cmop, kFamilyCallProt, 1);
    }
}

/* The fields whose value the contributed-amount factor scales: the only
** ones a CONTRIBUTED_AMT call can ask for. */
bool contributed_field(const char *name)
{
    static const char *const kFields[] = {
        "ORIGBAL", "PREP_AMT", "PRINC_PREPAY", "CURBAL", "PREVBAL", "PREV_BV", "SCHAM_CURBAL", "SCHAM_PREVBAL",
        "SCHAM_PREP_AMT", "OPTINT", "PRINC_BV", "PRINC_SCHED", "SCHEDP", "SCHAM_SCHEDP", "BV", "INT", "PRINC",
        "LIQUIDATE", "RECOVER", "NET_LOSS", "DEFBAL", "CF", "GROSS_CF", "PIKBAL", "PIKPMT", "PIKAMT", "PREV_PIKBAL",
        "NEW_DEF_AMT", "UNREALIZED_WRITEDOWN_ACCUM", "FORB_AMT", "FORB_RECOV", "FORB_ACCUM", "PREV_FORB_ACCUM",
        "UNADVANCED_INTLOSS", "ADVANCED_PRINC", "INTSHORT_ACCUM", "INTSHORT_CURRENT", "INTSHORT_PAYBACK",
        "PRINCSHORT_PAYBACK_AS_INT", "PENDING_RECOVER_FROM_DEFBAL", "DEFERINT", "ACCUM_DEFERINT",
        "PREPAYPENALTY_POINTS", "PREPAYPENALTY_YM", "PREPAYPENALTY", "YM", "PERFBAL", "PREV_DEFBAL", "GROSSINT",
        "SCHAM_GROSSINT", "UNSCHAM_GROSSINT", "SERVAMT", "FORB_RESOLVED", "FORB_RECOV_FROM_CURPER",
    };
    for (const char *f : kFields)
        if (strcmp(f, name) == 0) return true;
    return false;
}

} // namespace

int family_loan(CMO *cmop, int mode, char *start)
{
    static const char kWord[] = "CONTRIBUTED_AMT";
    bool contributed = false;
    if (strncmp(start, kWord, sizeof kWord - 1) == 0) {
        cmopars_cursor(cmop) = start + sizeof kWord - 1;
        replace_here(cmop, start, kContributedAmt);
        pars_exact_char(cmop, ',');
        start = cmopars_skip_space(cmop);
        contributed = true;
    }
    const int sym = quoted_keyword(cmop, cmo_pool_symnames, true, mode, start);
    if (sym < 0) return -1;
    replace_here(cmop, start, sym);
    if (contributed && !contributed_field(cmo_pool_symnames[sym]))
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                              cmopars_fmt("ASSET( CONTRIBUTED_AMT, \"%s\" ) not supported", cmo_pool_symnames[sym]).c_str());
    name_arguments(cmop, sym);
    if (pars_maybe_char(cmop, ',')) {
        if (sym != LS_INDEXNAME)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                  cmopars_fmt("For ASSET(\"%s\") second parameter is not allowed", cmo_pool_symnames[sym])
                                      .c_str());
        cm_pars_args(cmop, kFamilyExpr, 1);
    }
    return 0;
}

} // namespace cmoargs
