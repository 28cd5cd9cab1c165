/*
** Derivative assets: the D line (CDS, CPS and TRS positions) with its
** credit-default record, and the completion and check of a swap asset
** against its reference asset.
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/records/groups/cmogroup_setup.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/keywords/cmocollat_kw_int.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/load/cmodealref.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"

namespace {

// The kind read on a D line picks the path below. A CPS states no balance and takes it from its
// reference asset; a CDS or TRS states a notional, gets a credit-default record and is compared
// with its reference. Parsing fills the pool first and then calls the validation with flag 1; a
// call with flag 0 also raises what is requested of a child deal behind the reference. The parsed
// terms, the reference and its percentage meet in the pool's servicing record.
enum { kAgencyCds = 91, kAgencyCps = 92, kAgencyTrs = 93 };

const char *const cdsinfo_keyword_list[] = {"COVERS", "FUNDED", nullptr};
const char *const covers_kind_list[] = {"INTSHORT", "LOSS", nullptr};
const char *const cdsinfo_intshort_keyword_list[] = {"CAP", "FIXED_CAP", "VARIABLE_CAP", "ACCUM_AMT", "ACCUM_PMT_AMT",
                                                     nullptr};
const char *const coversloss_infotype_list[] = {"BY_RULES", "AT_LIQUIDATION", "WRITEDOWN", "IMPLIED_WRITEDOWN",
                                                nullptr};

// Gives the position of the matched word in the list, so the order of the lists above is tied to
// the numbers tested in the switch and the comparisons below. With required 0, a word outside the
// list gives a negative result, which ends the optional loops.
int word(CMO *cmop, const char *const *list, int required) { return pars_ith_name_from_list2(cmop, list, 0, required, 2, -1); }

EXPR parse_formula(CMO *cmop, EXPR &slot)
{
    // A keyword may be given twice, so the earlier formula is released first. The slot is nulled
    // before parsing starts and therefore never points at the freed expression.
    if (slot) free_expr_unlink(slot);
    slot = nullptr;
    // The bracket is only peeked at, so the expression parser still reads it as part of the
    // formula.
    if (!pars_peek_char(cmop, '(')) cm_pool_fatal(cmop, "formula must be in (...); format");
    slot = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 1);
    cm_pars_end_expr(cmop);
    return slot;
}

/* After "(" and (CDS, TRS) the notional: coupon, remaining term, optional
** ":" age (negative taken as 0). */
void coupon_term_age(CMO *cmop, POOL_INFO *pip, int level)
{
    cm_pars_wac(cmop, pip, nullptr, level);
    cm_pars_remterm(cmop, pip, nullptr, nullptr, level);
    int32_t age = 0;
    if (pars_maybe_char(cmop, ':')) {
        age = (int32_t)pars_longint(cmop);
        if (age < 0) age = 0;
    }
    // An unset term becomes 0 here because finish_terms adds the age to it; the unset mark would
    // otherwise end up inside the original term.
    if (pip->pi_remterm == PI_NOT_SET_INT) pip->pi_remterm = 0;
    pip->pi_wala = pip->pi_wala_raw = pip->pi_wala_issue = age;
}

// Needs the term and age already read by coupon_term_age. With 48 months remaining and an age of
// 12, the original term becomes 60.
void finish_terms(POOL_INFO *pip)
{
    pip->pi_servfee = pip->pi_bv_servfee = 0.0;
    pip->pi_bv_remterm = pip->pi_remterm;
    pip->pi_origterm = pip->pi_remterm + pip->pi_wala;
    pip->pi_amort_type = AMORT_NONE;
}

void intshort_terms(CMO *cmop, POOL_INFO *pip, PI_CDS *cds)
{
    // 1 means shortfall cover with no cap, 2 a fixed cap and 3 a variable cap. The options may
    // come in any order, and the last cap word given wins.
    cds->cds_intshort = 1;
    for (int k; (k = word(cmop, cdsinfo_intshort_keyword_list, 0)) >= 0;) {
        switch (k) {
        case 0:
            cm_pool_check(cmop, CM_ERRLEVEL_EXTENDED, "\"CAP\" is no longer supported. Please use \"FIXED_CAP\"");
            cds->cds_intshort = 2;
            break;
        case 1: cds->cds_intshort = 2; break;
        case 2:
            cds->cds_intshort = 3;
            parse_formula(cmop, cds->cds_varcap_expr);
            // The premium is already in pi_coupon because the coupon is read before these options.
            // The negated test also catches a value that is not a number.
            if (!(pip->pi_coupon > 0.0))
                cm_pool_check(cmop, CM_ERRLEVEL_MODERATE, "CDS with INTSHORT VARIABLE_CAP must have positive premium");
            break;
        case 3: cds->cds_accum_amt = pars_dbl(cmop); break;
        default: cds->cds_accum_pmt_amt = pars_dbl(cmop); break;
        }
    }
}

void cds_terms(CMO *cmop, POOL_INFO *pip, CMO_PISERV_INFO *sp, PI_CDS *cds)
{
    // Stops in front of the closing bracket, which the caller consumes. COVERS and FUNDED can
    // therefore repeat and come in either order.
    while (pars_data_remains(cmop) && !pars_peek_char(cmop, ')')) {
        if (word(cmop, cdsinfo_keyword_list, 1) == 0) {
            if (word(cmop, covers_kind_list, 1) == 0) {
                intshort_terms(cmop, pip, cds);
                continue;
            }
            for (int k; (k = word(cmop, coversloss_infotype_list, 0)) >= 0;) {
                // BY_RULES and AT_LIQUIDATION are independent marks, while the writedown words set
                // one shared kind: WRITEDOWN is position 2 and gives 1, IMPLIED_WRITEDOWN is
                // position 3 and gives 2.
                if (k == 0) cds->cds_by_rules = 1;
                else if (k == 1) cds->cds_at_liquidation = 1;
                else cds->cds_loss_kind = (unsigned char)(k - 1);
            }
            continue;
        }
        cds->cds_funded = 1;
        if (!pars_maybe_word(cmop, "AT")) continue;
        // The start of the formula is kept because its source text is needed again, after
        // parse_formula has moved the cursor past it.
        char *start = cmopars_skip_space(cmop);
        parse_formula(cmop, cds->cds_funding_expr);
        /* The coupon: the funding rate plus the premium, as a formula of any length. */
        std::string text(start, (size_t)(cmopars_cursor(cmop) - start));
        while (!text.empty() && cmopars_is_space((unsigned char)text.back())) text.pop_back();
        // A funding formula (X) with a premium of 1.5 gives the text "((X) + 1.5)". The funding
        // expression alone stays in the record, and the sum becomes the gross rate.
        const std::string coupon = cmopars_fmt("(%s + %.12g)", text.c_str(), pip->pi_coupon);
        if (sp->piserv_expr_grossrate) free_expr_unlink(sp->piserv_expr_grossrate);
        sp->piserv_expr_grossrate = nullptr;
        sp->piserv_expr_grossrate = cm_pars_expr_str(cmop, coupon.c_str());
        sp->cmpiserv_flags |= PISERV_HAS_FORMULAS;
    }
}

} // namespace

// Releases both formulas before the record that holds them. The caller's pointer is cleared as
// well, so a second call does nothing.
void cm_free_pi_cds(CMO *cmop, void **cdspp)
{
    auto *cds = (PI_CDS *)*cdspp;
    if (!cds) return;
    *cdspp = nullptr;
    if (cds->cds_funding_expr) free_expr_unlink(cds->cds_funding_expr);
    if (cds->cds_varcap_expr) free_expr_unlink(cds->cds_varcap_expr);
    norvasys_free(cds, sizeof(PI_CDS), &cmop->cmo_sys, nullptr);
}

void cm_pars_derivative_line(CMO *cmop, POOL_INFO **pipp, int list_mode, int is_cdi, POOL_INFO *prior,
                             POOL_INFO **tailpp, PI_PHASE **phasepp, int *xprefund, int level)
{
    /* The swap keywords (REF_PNUM ...) need the category first. */
    const unsigned char before = (*pipp)->pi_category;
    (*pipp)->pi_category = PI_CATEGORY_SWAP;
    // First of two keyword passes: this one reads what stands before the asset type, and the pass
    // at the end, with last argument 1, reads what follows the closing bracket. The pool is
    // fetched from pipp again afterwards, since the call receives the address of that pointer.
    cm_pars_pool_keywords(cmop, pipp, list_mode, is_cdi, prior, 'D', allowed_swap_collat_keywords_list, tailpp, phasepp,
                          xprefund, 0);
    POOL_INFO *pip = *pipp;
    cmop->cmo_has_derivative_assets = 1;
    // A category of 0 beforehand means none was given and is no conflict. The second half catches
    // a keyword that moved the pool away from the swap category set above.
    if ((before && before != PI_CATEGORY_SWAP) || pip->pi_category != PI_CATEGORY_SWAP)
        cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS, "conflicting Asset Category");
    pip->pi_category = PI_CATEGORY_SWAP;
    pip->pi_cftype = 46;
    std::strcpy(pip->pi_type, "00");
    CMO_PISERV_INFO *sp = cm_pool_servp(cmop, pip);
    static const char *const kTypes[] = {"CDS", "CPS", "TRS", nullptr};
    char *at = cmopars_skip_space(cmop);
    if (pars_ith_name_from_list2(cmop, kTypes, 0, 0, 2, -1) < 0) {
        size_t n = 0;
        while (at[n] && !cmopars_is_space((unsigned char)at[n]) && n < 100) n++;
        return cm_pool_fatal(cmop, cmopars_fmt("\"%.*s\" is not a valid Derivative Asset type", (int)n, at));
    }
    // The lookup above only tests the word. The cursor goes back to its start so that
    // cm_pars_agency can read the same word and set the agency.
    cmopars_cursor(cmop) = at;
    cm_pars_agency(cmop, pip);
    pars_exact_char(cmop, '(');
    if (pip->pi_agency == kAgencyCps) {
        coupon_term_age(cmop, pip, level);
        if (pars_maybe_word(cmop, "HEDGE")) pip->pi_gtpm_type = 6;
        pars_exact_char(cmop, ')');
        finish_terms(pip);
        pip->pi_pct_princ = 0.0;
        cmop->cmo_has_cps_assets = 1;
    } else {
        pip->pi_origbal = pars_dbl(cmop);
        coupon_term_age(cmop, pip, level);
        if (pip->pi_agency == kAgencyTrs && pars_maybe_word(cmop, "HEDGE")) pip->pi_gtpm_type = 6;
        // An existing record is kept and added to. A new one starts zeroed except for loss kind 1,
        // the same value that WRITEDOWN sets.
        if (!sp->cmpiserv_cdsp) {
            auto *cds = cmopars_zalloc<PI_CDS>(cmop);
            cds->cds_loss_kind = 1;
            sp->cmpiserv_cdsp = cds;
        }
        auto *cds = (PI_CDS *)sp->cmpiserv_cdsp;
        cds_terms(cmop, pip, sp, cds);
        pars_exact_char(cmop, ')');
        sp->cmpiserv_flags |= PISERV_STANDS_APART;
        // A zero or negative notional gets factor 0, so the current balance compared in the
        // validation, notional times factor, is then zero.
        pip->pi_factors[0] = pip->pi_origbal > 0.0 ? 1.0 : 0.0;
        finish_terms(pip);
        cmop->cmo_has_cds_assets = 1;
        if (!cds->cds_funded) {
            sp->cmpiserv_flags |= PISERV_UNFUNDED_CDS;
            cmop->cmo_has_unfunded_cds = 1;
        }
        if (cds->cds_intshort) cmop->cmo_has_cds_intshort = 1;
    }
    cm_pars_pool_keywords(cmop, pipp, list_mode, is_cdi, prior, 'D', allowed_swap_collat_keywords_list, tailpp, phasepp,
                          xprefund, 1);
    cm_validate_parsed_swap_asset(cmop, *pipp, 1);
}

/* ---- The swap check ---- */

namespace {

void mark_reference(CMO_PISERV_INFO *rs)
{
    rs->cmpiserv_flags2 &= ~PISERV2_PLACEHOLDER;
    rs->cmpiserv_flags |= PISERV_SWAP_ASSET | PISERV_TERMS_GIVEN;
}

/* A reference asset backed by a real child deal (not a host-served one,
** whose child link points at its own pool number). */
CMO *reference_child(const POOL_INFO *ref)
{
    // A link equal to the pool record itself is refused too, so callers can use a returned pointer
    // as a deal.
    if (!ref || !ref->pi_cmop || (const void *)ref->pi_cmop == (const void *)ref->pi_pnum ||
        (const void *)ref->pi_cmop == (const void *)ref)
        return nullptr;
    return ref->pi_cmop;
}

/* The amount a reference asset backed by a child deal has accrued in
** kind: its share of the child tranche's pay-in-kind balance in the
** child's period matching the deal's settlement, moved on by the
** reference's own payment lag (months to its next payment less one). A
** period outside the child's periods reads period 0. */
double reference_pik(CMO *cmop, const POOL_INFO *ref, CMO *childp)
{
    const TRANCHE *trp = cmo_child_trname_to_trp(cmop, childp, ref->pi_type, 0);
    if (!trp) return 0.0;
    int period = cm_required_child_settleper(cmop, childp);
    const int mos = ref->pi_servp ? ref->pi_servp->cmpiserv_nextpay_mos : 0;
    // Values of 0 and 1 add no lag. With settlement period 10 and a next payment in 3 months,
    // period 12 is read; the range test must follow this shift, and if the child ends at period
    // 11, period 0 is read.
    if (mos >= 2) period += mos - 1;
    if (period < 0 || period > std::max(childp->cmo_curper, childp->cmo_last_curper)) period = 0;
    double k = cm_child_tranche_field_at(cmop, childp, trp, period, 26);
    // If the tranche was issued at 200 million and the reference holds 50 million of it, a quarter
    // of the amount counts. A tranche without a positive original balance is left unscaled, which
    // avoids a division by zero.
    if (trp->t_origbal > 0.0) k *= ref->pi_origbal / trp->t_origbal;
    return k;
}

} // namespace

void cm_raise_swap_child_levels(CMO *cmop, POOL_INFO *pip)
{
    (void)cmop;
    if (pip->pi_category != PI_CATEGORY_SWAP || !pip->pi_servp) return;
    const auto *cds = static_cast<const PI_CDS *>(pip->pi_servp->cmpiserv_cdsp);
    CMO *childp = reference_child(static_cast<const POOL_INFO *>(pip->pi_servp->cmpiserv_ref_pip));
    if (!cds || !childp) return;
    unsigned char *req = childp->cmo_vect_requested;
    // Takes the larger value, so a level already above 2 is never lowered.
    auto raise = [&](int code) { req[code] = std::max<unsigned char>(req[code], 2); };
    /* The reference's interest shortfall is the child tranche's shortfall
    ** less its payback (INTSHORTTOACCUM, INTSHORTPAIDBACK); its implied
    ** writedown is read with the writedowns not yet realised
    ** (UNREALIZED_WRITEDOWNACCUM, IMPLIED_WRITEDOWN). */
    if (cds->cds_intshort != 0) {
        raise(17);
        raise(15);
    }
    if (cds->cds_loss_kind == 2) {
        raise(35);
        raise(36);
    }
}

// Flag 1 is passed while the D line is being parsed. The group marks are only added with OR, so
// validating the same asset again leaves them unchanged.
void cm_validate_parsed_swap_asset(CMO *cmop, POOL_INFO *pip, int flag)
{
    CMO_PISERV_INFO *sp = cm_pool_servp(cmop, pip);
    /* Group 0 is every deal's default group. */
    GROUP *gp = pip->pi_groupno == 0 ? cm_setup_group(cmop, 0) : cm_groupp_or_die(cmop, pip->pi_groupno);
    auto *ref = (POOL_INFO *)sp->cmpiserv_ref_pip;
    auto *cds = (PI_CDS *)sp->cmpiserv_cdsp;
    if (pip->pi_agency == kAgencyCps) {
        if (ref) {
            // A reference of 1,000,000 at 20 percent gives a balance of 200,000. The factor is
            // copied too, so the CPS shows the same paid-down share as its reference.
            pip->pi_origbal = sp->cmpiserv_ref_pct * ref->pi_origbal / 100.0;
            pip->pi_factors[0] = ref->pi_factors[0];
            if (ref != pip) mark_reference(cm_pool_servp(cmop, ref, false));
        }
        if (gp) gp->group_swap_asset_flags |= 2;
    } else if (pip->pi_agency == kAgencyCds || pip->pi_agency == kAgencyTrs) {
        // A CDS may stand without a reference and then refers to itself at 100 percent. A TRS or
        // CPS without one reaches the fatal error further down.
        if (!ref && pip->pi_agency == kAgencyCds) {
            sp->cmpiserv_ref_pip = ref = pip;
            sp->cmpiserv_ref_pct = 100.0;
        }
        if (ref && ref != pip) {
            if (!(cds && cds->cds_at_liquidation)) mark_reference(cm_pool_servp(cmop, ref, false));
            // With an original balance of 1,000,000, a factor of 0.9 and 50 percent, R is 900,000
            // and E 450,000. If 100,000 of it accrued in kind, E drops to 400,000.
            const double R = ref->pi_origbal * ref->pi_factors[0];
            double E = R * sp->cmpiserv_ref_pct / 100.0;
            /* A PIK loan or a pseudo asset (category 13) backed by a child
            ** deal carries the amount accrued in kind in its balance; the
            ** swap does not cover it. */
            const bool pik = (ref->pi_servp && (ref->pi_servp->cmpiserv_flags & PISERV_PIK)) || ref->pi_category == 13;
            CMO *childp = pik ? reference_child(ref) : nullptr;
            const double K = childp ? reference_pik(cmop, ref, childp) : 0.0;
            E -= K * sp->cmpiserv_ref_pct / 100.0;
            const double bal = pip->pi_origbal * pip->pi_factors[0];
            // The balances may differ by up to 1.0 in currency units, which absorbs rounding. A
            // REMIC reference is not compared during parsing, only in calls with another flag.
            if (!(ref->pi_category == PI_CATEGORY_REMIC && flag == 1) && cmopars_errlevel(cmop) >= CM_ERRLEVEL_SERIOUS &&
                std::fabs(bal - E) > 1.0) {
                if (K > 0.0)
                    cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                                  cmopars_fmt("Inconsistent CDS/TRS balance (%.2f) vs Ref asset balance minus ref asset "
                                              "PIK (%.2f - %.2f = %.2f) with REF_PCT = %.6f (pnum=%s)",
                                              bal, R, K, R - K, sp->cmpiserv_ref_pct, cm_pip_name(pip)));
                else
                    cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                                  cmopars_fmt("Inconsistent CDS/TRS balance (%.2f) vs Ref asset balance (%.2f) with REF_PCT = "
                                              "%.6f (pnum=%s)",
                                              bal, R, sp->cmpiserv_ref_pct, cm_pip_name(pip)));
            }
        }
        if (gp) {
            // Bits add up per group: 1 for a CDS or TRS, 2 for a CPS, 4 for an unfunded one and 8
            // for shortfall cover. An asset without a credit-default record counts as unfunded.
            gp->group_swap_asset_flags |= 1;
            if (!cds || !cds->cds_funded) gp->group_swap_asset_flags |= 4;
            if (cds && cds->cds_intshort) gp->group_swap_asset_flags |= 8;
        }
        if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_MODERATE) {
            if (pip->pi_pct_princ != 100.0 && cds && cds->cds_funded)
                cm_pool_check(cmop, CM_ERRLEVEL_MODERATE, "funded CDS/TRS may not have PO pct less than 100");
            if (pip->pi_pct_int != 100.0)
                cm_pool_check(cmop, CM_ERRLEVEL_MODERATE, "CDS/TRS may not have IO pct less than 100");
        }
    }
    /* Once the children are linked, a reference backed by one is asked for
    ** the tranche results the swap covers. */
    if (flag == 0) cm_raise_swap_child_levels(cmop, pip);
    sp->cmpiserv_flags |= PISERV_SWAP_ASSET;
    if (!ref) return cm_pool_fatal(cmop, "SWAP asset must have REF_PNUM info");
    // An asset that is its own reference has nothing to compare, so the amortization and
    // performance checks apply only to a separate reference.
    if (ref == pip) return;
    if (pip->pi_amort_type != AMORT_NONE)
        return cm_pool_fatal(cmop, "SWAP asset with REF_PNUM can't have AMORT type other than AMORT NONE");
    // A reference without a servicing record counts as performing, so it also triggers the
    // message.
    if (sp->cmpiserv_nonperf_type && cmopars_errlevel(cmop) >= CM_ERRLEVEL_MODERATE &&
        (!ref->pi_servp || ref->pi_servp->cmpiserv_nonperf_type == 0))
        cm_pool_check(cmop, CM_ERRLEVEL_MODERATE,
                      cmopars_fmt("Asset %s is NON_PERFORMING but its reference asset is not", cm_pip_name(pip)));
}
