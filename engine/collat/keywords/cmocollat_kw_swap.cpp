/*
** Pool keywords whose values live in the servicing record as references
** or sub-records: the references of SWAP assets to other assets, short and
** reference-only positions, currency swaps, forbearance and the
** non-performing state. Formula keywords and the PIK, DEFERINT and
** ARREARAGE records raise until their checks and records exist.
*/
#include <cstring>
#include <string>

#include "engine/collat/keywords/cmocollat_kw_int.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

namespace {

/* A pool matches a reference name by its REF_ID when it has one, else by
** its identifier; a REMIC pool also by "identifier-type". */
bool matches_ref(const POOL_INFO *p, const char *name)
{
    const CMO_PISERV_INFO *sp = p->pi_servp;
    // An identifier match is not tried once a REF_ID exists, so a pool that has one can't be
    // referenced by its own name.
    if (sp && sp->cmpiserv_ref_id) return std::strcmp(sp->cmpiserv_ref_id, name) == 0;
    if (std::strcmp(cm_pip_name(p), name) == 0) return true;
    // A REMIC pool with identifier "X1" and type "A" answers to both "X1" and "X1-A".
    if (p->pi_category == PI_CATEGORY_REMIC)
        return (std::string(cm_pip_name(p)) + "-" + p->pi_type) == name;
    return false;
}

// Serves the reference and its percentage. The two may come in either order, because the 100
// percent default is filled in only while the percentage is still zero.
void ref_pnum(CMO *cmop, PoolKwCtx &k, int kw)
{
    POOL_INFO *pip = k.pip;
    CMO_PISERV_INFO *sp = cm_pool_servp(cmop, pip);
    if (kw == PKW_REF_PCT) {
        sp->cmpiserv_ref_pct = pars_dbl(cmop);
        // The negated comparison also rejects a value that is not a number.
        if (!(sp->cmpiserv_ref_pct > 0.0)) cm_pool_fatal(cmop, "REF_PCT must be > 0");
        return;
    }
    // This also stops a pool that already serves as the reference of another swap, because such a
    // pool has been pointed at itself further down.
    if (sp->cmpiserv_ref_pip) cm_pool_fatal(cmop, "REF_PNUM already defined");
    if (cmop->cmo_in_reinv_collat)
        cm_pool_fatal(cmop, "SWAP asset with REF_PNUM is not allowed in REINV_COLLAT ");
    char name[PI_NAME_SIZE] = {};
    cm_pars_item_name(cmop, name, PI_NAME_SIZE - 1, 1, "REF_PNUM");
    // The long name is copied into a string of its own first, since the embedded long name is
    // released on the next line while the search and its error text still need it.
    const std::string want = cm_longname(name);
    cmo_free_embed_longname(cmop, name);
    POOL_INFO *found = nullptr;
    // Only pools already in the deal's list are candidates. The pool itself is skipped, and the
    // first match in list order wins.
    for (POOL_INFO *p = cmop->cmo_mpip; p && !found; p = p->pi_nextp)
        if (p != pip && matches_ref(p, want.c_str())) found = p;
    if (!found) cm_pool_fatal(cmop, cmopars_fmt("Asset \"%s\" must be placed before it is used by REF_PNUM", want.c_str()));
    sp->cmpiserv_ref_pip = found;
    if (sp->cmpiserv_ref_pct == 0.0) sp->cmpiserv_ref_pct = 100.0;
    sp->cmpiserv_flags |= PISERV_STANDS_APART;
    CMO_PISERV_INFO *rs = cm_pool_servp(cmop, found);
    // A pool that points at itself is already a reference and may be shared by several swaps. One
    // that points elsewhere is itself a swap with a reference, so chains are refused.
    if (rs->cmpiserv_ref_pip && rs->cmpiserv_ref_pip != found) cm_pool_fatal(cmop, "Can't use another SWAP asset as REF asset");
    rs->cmpiserv_ref_pip = found;
    rs->cmpiserv_flags |= PISERV_STANDS_APART;
    cmop->cmo_has_swap_refs = 3;
}

void ref_id(CMO *cmop, PoolKwCtx &k)
{
    CMO_PISERV_INFO *sp = cm_pool_servp(cmop, k.pip);
    if (sp->cmpiserv_ref_id) cm_pool_fatal(cmop, "CM_REF_ID duplicated");
    char name[PI_NAME_SIZE] = {};
    cm_pars_item_name(cmop, name, PI_NAME_SIZE - 1, 1, "REF_ID");
    sp->cmpiserv_ref_id = norvasys_cpymalloc(cm_longname(name), &cmop->cmo_sys, nullptr);
    cmo_free_embed_longname(cmop, name);
}

/* AS_LOSS 1, AS_NONPBAL 2, else 0. */
int forbearance_method_word(CMO *cmop)
{
    if (pars_maybe_word(cmop, "AS_LOSS")) return 1;
    if (pars_maybe_word(cmop, "AS_NONPBAL")) return 2;
    return 0;
}

// Consumes nothing: it only looks at the next character, and the end of the text passes as well as
// a space.
void need_space(CMO *cmop)
{
    const char *p = cmopars_cursor(cmop);
    if (*p && !cmopars_is_space((unsigned char)*p))
        cm_pool_check(cmop, CM_ERRLEVEL_EXTENDED, cmopars_fmt("Need a space before %.20s ", p));
}

// Reads amounts, each with an optional method word, then an optional method for additional
// forbearance. "1000 AS_LOSS 500 AS_NONPBAL ADDL_FORBEARANCE_METHOD AS_LOSS" stores 1000 and 500,
// a total of 1500 and a deal mask of 3. The method passes through 3 (both seen) and ends as 1.
void forbearance(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    const char *id = cm_pip_name(pip);
    if (!cmop->cmo_has_loss_model) cm_pool_fatal(cmop, "deal without loss can't have FORBEARANCE_AMOUNT");
    CMO_PISERV_INFO *sp = cm_pool_servp(cmop, pip);
    bool any_method = false;
    for (;;) {
        const char *p = cmopars_skip_space(cmop);
        // A leading minus sign ends the loop instead of starting an amount.
        if (!((*p >= '0' && *p <= '9') || *p == '(')) break;
        double amt = pars_dbl(cmop);
        if (amt < 0.0) {
            cm_pool_check(cmop, CM_ERRLEVEL_EXTENDED,
                          cmopars_fmt("asset %s has negative FORBEARANCE_AMOUNT (%.2f)", id, amt));
            amt = 0.0;
        }
        if (amt > 0.0) {
            cmop->cmo_has_forbearance = 1;
            // The first positive amount in a deal without a chosen treatment reports it and
            // settles the whole deal on treatment 2, so later pools find it set.
            if (!cmop->cmo_forbearance_treatment) {
                cm_pool_check(cmop, CM_ERRLEVEL_EXTENDED,
                              cmopars_fmt("asset %s has FORBEARANCE_AMOUNT (%.2f), but TREAT_FORBEARANCE_AS_xxx is not "
                                          "explicitly set",
                                          id, amt));
                cmop->cmo_forbearance_treatment = 2;
            }
        }
        const int m = forbearance_method_word(cmop);
        if (m) {
            any_method = true;
            // Method 3 records that both words were seen. A repeated word replaces the earlier
            // amount of that kind; the two are not added.
            sp->cmpiserv_forbear_method =
                sp->cmpiserv_forbear_method && sp->cmpiserv_forbear_method != m ? 3 : (unsigned char)m;
            (m == 1 ? sp->cmpiserv_forbear_as_loss : sp->cmpiserv_forbear_as_nonpbal) = amt;
            cmop->cmo_forbearance_mask |= (unsigned char)m;
            need_space(cmop);
            continue;
        }
        // Once one amount carries a method word, a later one without it is an error, because its
        // side would be ambiguous.
        if (sp->cmpiserv_forbear_method)
            cm_pool_fatal(cmop, cmopars_fmt("asset %s has FORBEARANCE_AMOUNT, but missing AS_LOSS|AS_NONPBAL", id));
        // A plain amount goes to the side the deal's treatment names, and ends the list. The
        // pool's own method stays unset.
        if (cmop->cmo_forbearance_treatment == 1 || cmop->cmo_forbearance_treatment == 2) {
            const int t = cmop->cmo_forbearance_treatment;
            (t == 1 ? sp->cmpiserv_forbear_as_loss : sp->cmpiserv_forbear_as_nonpbal) = amt;
            cmop->cmo_forbearance_mask |= (unsigned char)t;
        }
        break;
    }
    sp->cmpiserv_forbear_total = sp->cmpiserv_forbear_as_loss + sp->cmpiserv_forbear_as_nonpbal;
    sp->cmpiserv_forbear_factor = 1.0;
    const bool addl = pars_maybe_word(cmop, "ADDL_FORBEARANCE_METHOD") != 0;
    // Without the ADDL_FORBEARANCE_METHOD keyword, a method word is looked for only when no amount
    // carried one.
    if (addl || !any_method) {
        const int m = forbearance_method_word(cmop);
        if (m) {
            sp->cmpiserv_forbear_method = (unsigned char)m;
            need_space(cmop);
        } else if (addl) {
            cm_pool_fatal(cmop, "ADDL_FORBEARANCE_METHOD AS_LOSS|AS_NONPBAL expected");
        }
    }
    // Mixed amounts leave 3 here unless the additional method has just replaced it with 1 or 2.
    if (sp->cmpiserv_forbear_method == 3)
        cm_pool_fatal(cmop, "must have explicit ADDL_FORBEARANCE_METHOD AS_LOSS|AS_NONPBAL");
    if (sp->cmpiserv_forbear_method) {
        cmop->cmo_forbearance_mask |= sp->cmpiserv_forbear_method;
        // The treatment can still be unset here only if this pool gave no positive amount. It is
        // reported but, unlike in the loop, not filled in.
        if (!cmop->cmo_forbearance_treatment)
            cm_pool_check(cmop, CM_ERRLEVEL_EXTENDED,
                          cmopars_fmt("asset %s has FORBEARANCE_AMOUNT, but TREAT_FORBEARANCE_AS_xxx is not explicitly set",
                                      id));
    }
}

} // namespace

// Returns true once the keyword and its operands have been handled. For a keyword outside this
// group it returns false with nothing read or changed.
bool cm_pool_kw_swap(CMO *cmop, PoolKwCtx &k, int kw)
{
    POOL_INFO *pip = k.pip;
    switch (kw) {
    case PKW_REF_PNUM: case PKW_REF_ASSET: case PKW_REF_PCT:
        if (pip->pi_category != PI_CATEGORY_SWAP)
            cm_pool_fatal(cmop, cmopars_fmt("\"%s\" can only be used with SWAP asset", pi_addl_list[kw]));
        ref_pnum(cmop, k, kw);
        return true;
    case PKW_REF_ID: ref_id(cmop, k); return true;
    // Reference-only and short share one field, so the later of the two keywords decides the kind.
    case PKW_FOR_REF_ONLY: {
        CMO_PISERV_INFO *sp = cm_pool_servp(cmop, pip);
        sp->cmpiserv_ref_kind = 1;
        sp->cmpiserv_flags |= PISERV_STANDS_APART;
        cmop->cmo_has_special_swap_positions = 1;
        return true;
    }
    case PKW_SHORT:
        cm_pool_servp(cmop, pip)->cmpiserv_ref_kind = 2;
        cmop->cmo_has_special_swap_positions = 1;
        return true;
    case PKW_CURRENCY: {
        CMO_PISERV_INFO *sp = cm_pool_servp(cmop, pip);
        sp->cmpiserv_currency = cm_pars_currency(cmop);
        pars_exact_word(cmop, "AT");
        sp->cmpiserv_swap_rate = pars_dbl(cmop);
        if (!(sp->cmpiserv_swap_rate > 0.0)) cm_pool_fatal(cmop, "Currency swap rate must be > 0.");
        cmop->cmo_has_special_swap_positions = 1;
        return true;
    }
    case PKW_FORBEARANCE_AMOUNT: forbearance(cmop, k); return true;
    case PKW_NON_PERFORMING: {
        CMO_PISERV_INFO *sp = cm_pool_servp(cmop, pip);
        // State 1 stands unless a qualifier follows. The DEFERINT amount is looked for after the
        // qualifier, so the words are accepted in that order.
        sp->cmpiserv_nonperf_type = 1;
        if (pars_maybe_word(cmop, "DEFAULTED")) sp->cmpiserv_nonperf_type = 2;
        else if (pars_maybe_word(cmop, "DEFERRING")) sp->cmpiserv_nonperf_type = 3;
        if (pars_maybe_word(cmop, "DEFERINT")) sp->cmpiserv_deferint_amt = pars_dbl(cmop);
        return true;
    }
    default: return false;
    }
}
