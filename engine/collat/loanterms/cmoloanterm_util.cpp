/*
** What the loan-term readers share: keyword tests, text and formula
** copies, the servicing record as they use it, and the release of the
** records they hang off a pool.
*/
#include "engine/collat/loandata/cmoloandata.h"
#include <cstring>
#include <string>

#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmoloanterm_int.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodefine.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"

// Static storage makes all 1202 entries zero with no initialiser, so indexes 0 to 1201 can be
// read.
double CMO_ZEROVECT[YM_MAX_MONTHS + 2];

namespace loanterm {

// Matches the letters first, then looks at the character behind them. For kw AMORT, the text
// "AMORT_X" matches five letters, but the "_" behind them turns it down; "AMORT 5" is taken and
// the cursor stays behind the word.
bool maybe_kw_probe(CMO *cmop, const char *kw)
{
    char *start = cmopars_cursor(cmop);
    if (!pars_maybe_len(cmop, kw)) return false;
    const unsigned char next = (unsigned char)*cmopars_cursor(cmop);
    if ((next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z') || (next >= '0' && next <= '9') || next == '_') {
        // Goes back to where the call began, so that another keyword can be tried on the whole
        // word.
        cmopars_cursor(cmop) = start;
        return false;
    }
    return true;
}

EXPR expr_from_text(CMO *cmop, const std::string &text) { return cm_pars_expr_str(cmop, text.c_str()); }

void replace_text(CMO *cmop, char **slotp, const std::string &text)
{
    char *copy = (char *)norvasys_sizemalloc_exact(text.size() + 1, cmopars_sysp(cmop), nullptr);
    memcpy(copy, text.data(), text.size());
    // The slot may be empty, so a first text and a replacement take the same path.
    if (*slotp) norvasys_free(*slotp, 0, cmopars_sysp(cmop), nullptr);
    *slotp = copy;
}

// Takes the slot by reference and clears it, so dropping the same slot twice does no harm.
void drop_expr(EXPR &slot)
{
    if (slot) free_expr_unlink(slot);
    slot = nullptr;
}

double loan_balance(POOL_INFO *pip)
{
    if (pip->pi_origbal == PI_NOT_SET_DBL) pip->pi_origbal = 0.0;
    if (pip->pi_factors[0] == PI_NOT_SET_DBL) pip->pi_factors[0] = 1.0;
    return pip->pi_origbal * pip->pi_factors[0];
}

void check_loan_formula_refs(CMO *cmop, POOL_INFO *pip, EXPR exprp, const char *what, const char *const *list)
{
    if (cmopars_errlevel(cmop) <= 9 || !exprp || !list) return;
    // The list and the result travel through fields of the deal, not arguments, so one check must
    // finish before another starts. The result is cleared first so that an earlier name isn't
    // reported again.
    cmop->cmo_symbl_check_list = list;
    cmop->cmo_symbl_check_found = nullptr;
    cm_symbl_check_in_expr(cmop, 3, exprp);
    const char *found = cmop->cmo_symbl_check_found;
    // Both fields are cleared before the early return below, so no later walk sees this list.
    cmop->cmo_symbl_check_list = nullptr;
    cmop->cmo_symbl_check_found = nullptr;
    if (!found) return;
    const char *fmt = "DEFINE COLLAT %s should not be referred to in %s formula for loan %s";
    // The wording follows the name: a leading "#" means a DEFINE name, anything else is reported
    // as a LOAN word. Every format takes the same three strings in the same order, which a new one
    // must keep.
    if (found[0] != '#') {
        fmt = "LOAN(\"%s\") should not be referred to in %s formula for loan %s";
    } else {
        // A name without a definition or symbol entry keeps the DEFINE COLLAT wording.
        const DEFINEVAR *dvp = cm_definevarp_from_name(cmop, found);
        const SYMVAR_INFO *symp = dvp ? cm_symvar_entry(cmop, dvp->dv_varno) : nullptr;
        if (symp && symp->symvar_rolling_base != 0) fmt = "ROLLING array %s[...] should not be referred to in %s formula for loan %s";
    }
    cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE, cmopars_fmt(fmt, found, what, cm_pip_name(pip)).c_str());
}

double collat_wac_tolerance(CMO *cmop) { return cm_deal_tolerance_val(cmop, TOL_COLLAT_WAC); }

} // namespace loanterm

/* ---- Pool keywords of the loan terms ---- */

int cm_pars_loanterm_keyword(CMO *cmop, POOL_INFO *pip, int kw, int defines_pool, PI_PHASE *phasep, char *wordp)
{
    // These join the KW_ numbers of the header in one switch, so all must stay distinct.
    enum { KW_STATE = 20, KW_AMORT = 40, KW_PHASEVAL = 64 };
    switch (kw) {
    case KW_AMORT:
        cm_pars_loan_amort(cmop, pip, defines_pool, 1);
        // pi_servp is fetched only after the AMORT reader has run, so a servicing record made
        // during reading is the one passed on.
        if (pip->pi_gtpm_type == 4) cm_expand_amort_mix_sched_for_prefund(cmop, pip, pip->pi_servp);
        return 1;
    case KW_STATE: pars_state(cmop, pip); return 1;
    case KW_PHASEVAL:
        if (!phasep) loanterm::fatal(cmop, cmopars_fmt("Keyword valid for phased loan only %s", "PHASEVAL"));
        else cm_pars_phaseval(cmop, phasep, wordp);
        return 1;
    case KW_YM_FLAG: case KW_PREPAY_FLAG: case KW_YM_FORMULA: case KW_PREPAY_LOCKOUT_WHEN: case KW_PREPAY_LIMIT:
        cm_pars_yieldmaint(cmop, pip, kw);
        return 1;
    // Zero leaves the keyword to the caller, with nothing read.
    default: return 0;
    }
}

/* ---- Release ---- */

namespace {

/* Frees a block of the deal's memory and clears its slot. */
template <class T>
void free_block(CMO *cmop, T *&p)
{
    // Frees the block alone; whatever its contents own must be released before.
    if (p) norvasys_free(p, 0, cmopars_sysp(cmop), nullptr);
    p = nullptr;
}

void free_amortinfo(CMO *cmop, AMORT_INFO *&ai)
{
    if (!ai) return;
    free_block(cmop, ai->amort_text);
    free_block(cmop, ai->amort_formula_text);
    free_block(cmop, ai->amort_curpmt_text);
    free_block(cmop, ai->amort_int_sched);
    loanterm::drop_expr(ai->amort_io_expr);
    cm_free_loan_amstages_list(cmop, &ai->amort_stages);
    norvasys_free(ai, sizeof *ai, cmopars_sysp(cmop), nullptr);
    ai = nullptr;
}

// Releases the parts before the record that holds their pointers.
void free_loanattr(CMO *cmop, LOANATTR *&la)
{
    if (!la) return;
    free_block(cmop, la->loanattr_comm_name);
    free_block(cmop, la->loanattr_userstr);
    free_block(cmop, la->loanattr_address);
    free_block(cmop, la->loanattr_street);
    free_block(cmop, la->loanattr_city);
    free_block(cmop, la->loanattr_repline_deal);
    free_block(cmop, la->loanattr_repline_tranche);
    cm_free_loandata_list(cmop, &la->loanattr_loandata);
    cm_free_loandata_list(cmop, &la->loanattr_pooldata_list);
    cm_free_pooldata_geo(cmop, &la->loanattr_pooldata_info);
    cm_free_properties(cmop, &la->loanattr_properties);
    cm_free_pnotes(cmop, &la->loanattr_pnotes);
    // The raw record has the same type and is released in the same way; the recursion ends at a
    // null link.
    free_loanattr(cmop, la->loanattr_rawp);
    cm_free_loan_commops(cmop, la);
    // The shared empty extension is a static object, not an allocated block, and must never reach
    // the allocator.
    if (la->loanattr_balloon_ext && la->loanattr_balloon_ext != &CMO_EMPTY_BALLOONEXT)
        norvasys_free(la->loanattr_balloon_ext, 0, cmopars_sysp(cmop), nullptr);
    norvasys_free(la, sizeof *la, cmopars_sysp(cmop), nullptr);
    la = nullptr;
}

void free_phases(CMO *cmop, POOL_INFO *mainp, PI_PHASE *&list)
{
    while (PI_PHASE *ph = list) {
        // The link is read before its phase is freed, and the list head is null at the end.
        list = ph->phase_nextp;
        POOL_INFO *img = &ph->phase_pool;
        /* The phase borrows its main pool's attributes and penalty record. */
        if (img->pi_loanattrp == mainp->pi_loanattrp) img->pi_loanattrp = nullptr;
        // A phase with a penalty record of its own differs here and keeps its pointer.
        if (img->pi_ymp == mainp->pi_ymp) img->pi_ymp = nullptr;
        /* Its loan id is the main pool's, long name included. */
        if (memcmp(img->pi_pnum, mainp->pi_pnum, sizeof img->pi_pnum) == 0) memset(img->pi_pnum, 0, sizeof img->pi_pnum);
        for (int i = 0; i < ph->phase_nvals; ++i) loanterm::drop_expr(ph->phase_vals[i]);
        if (ph->phase_vals) norvasys_free(ph->phase_vals, 0, cmopars_sysp(cmop), nullptr);
        // Must follow the clearing above, or records the main pool still holds could be released
        // here and then again with that pool. The image is embedded in the phase, so its own
        // memory goes with the phase.
        cm_free_pip_parts(cmop, img);
        norvasys_free(ph, sizeof *ph, cmopars_sysp(cmop), nullptr);
    }
}

} // namespace

void cm_free_loanattrp(CMO *cmop, LOANATTR **lapp)
{
    if (lapp) free_loanattr(cmop, *lapp);
}

void cm_free_amort_info(CMO *cmop, AMORT_INFO **aipp)
{
    if (aipp) free_amortinfo(cmop, *aipp);
}

void cm_free_loanterm_records(CMO *cmop, POOL_INFO *pip)
{
    /* The phases first: they borrow the main pool's records. */
    CMO_PISERV_INFO *sp = pip->pi_servp;
    if (sp) free_phases(cmop, pip, sp->cmpiserv_phasep);
    free_loanattr(cmop, pip->pi_loanattrp);
    // cm_free_ymp gets a typed local copy and can clear only that, so the pool's field is cleared
    // separately.
    YM *ymp = (YM *)pip->pi_ymp;
    cm_free_ymp(cmop, &ymp);
    pip->pi_ymp = nullptr;
    // Attributes and penalty record hang off the pool itself and are released even without a
    // servicing record; the rest needs one. The servicing record itself is not freed here.
    if (!sp) return;
    free_amortinfo(cmop, sp->cmpiserv_amortinfop);
    free_block(cmop, sp->cmpiserv_amort_mix);
    free_block(cmop, sp->cmpiserv_amort_sched);
    loanterm::drop_expr(sp->cmpiserv_expr_curpmt);
    loanterm::drop_expr(sp->cmpiserv_expr_amort);
    while (SCEN_CF_SCHED *s = sp->cmpiserv_scen_cf_list) {
        sp->cmpiserv_scen_cf_list = s->scf_next;
        free_block(cmop, s->scf_name);
        // The reference lets free_block clear the slot in the schedule, and an absent vector is
        // skipped.
        for (double *&v : s->scf_vects) free_block(cmop, v);
        norvasys_free(s, sizeof *s, cmopars_sysp(cmop), nullptr);
    }
}
