/*
** The load-time pass over the indexes a deal's tranches depend on: the
** deal's surplus block and its tranche take every index the deal
** references; each tranche takes the indexes of its floating blocks and
** their NEXTSTAGE stages, those of the tranches and blocks its blocks
** take a notional balance from, and those of the blocks its blocks'
** formulas name; the indexes the collateral's loans read go to every
** tranche; the indexes of credit enhancements go to
** every tranche but those of kinds 4, 14 and above 99, and a group's to
** every tranche paid from a group not independent of it; a hedge leg's
** indexes, with those of its notional tranche, to the leg's and the
** hedge's pseudo tranches.
**
** Each referenced index settles its INITIAL INDEX values per subname,
** needed indexes raise their stored messages, an index with an explicit
** VARIANT subname must be used with explicit subnames, and the surplus tranche's
** indexes spread to the others under INDEXDEPS_ALL.
*/
#include "engine/records/tranches/cmotranche_idxdep.h"
#include "engine/lang/cmopars_int.h"
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/runtime/qelm_types.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool referenced(const CMO *cmop, int x) { return cmop->cmo_v_index_info[x].cmi_used != 0; }

BLOCK *entry_block(CMO *cmop, const BLOCK_REF *ep)
{
    return ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
}

/* The single subname of a tranche: the one of its first dependency while
** it has exactly one. */
const char *tranche_subname(const TRANCHE *trp)
{
    return trp->t_n_index_deps == 1 && trp->t_index_dep_subnames ? trp->t_index_dep_subnames[0] : nullptr;
}

void push_block_list(CMO *cmop, TRANCHE *trp, const BLOCK *bp, const char *subname)
{
    for (int i = 0; i < bp->pb_n_indexnos; i++) cmo_push_index_dependency(cmop, trp, bp->pb_indexnos[i], subname);
}

/* The targets of a NOTIONAL link: one number, or a list ended by -1. */
template <class F> void each_notional_target(const BLOCK *bp, F fn)
{
    if (bp->pb_notional_ref >= 0) {
        fn(bp->pb_notional_ref);
        return;
    }
    for (int i = 0; bp->pb_notional_refs && i < CMO_MAX_NOTIONAL_REFS && bp->pb_notional_refs[i] >= 0; i++)
        fn(bp->pb_notional_refs[i]);
}

/* A hedge's legs: the leg's own indexes and those of the tranche it takes
** its notional from go to the leg's pseudo tranche and to the hedge's. The
** leg then names its single index, or -2 for several. */
void hedge_dependency(CMO *cmop, HEDGE *hp)
{
    TRANCHE *H = hp->hedge_pseudo_ref > 0 ? cmo_trancheno_p(cmop, hp->hedge_pseudo_ref) : nullptr;
    if (!H) return;
    for (HEDGE_LEG *lp = hp->hedge_legs; lp; lp = lp->hleg_next) {
        TRANCHE *L = lp->hleg_pseudo_ref > 0 ? cmo_trancheno_p(cmop, lp->hleg_pseudo_ref) : nullptr;
        if (!L) continue;
        std::vector<int> seen;
        auto push = [&](int x, const char *subname) {
            cmo_push_index_dependency(cmop, L, x, subname);
            cmo_push_index_dependency(cmop, H, x, subname);
            if (std::find(seen.begin(), seen.end(), x) == seen.end()) seen.push_back(x);
        };
        for (int i = 0; lp->hleg_index_list && i < lp->hleg_n_index; i++) push(lp->hleg_index_list[i], "NONAME");
        if (lp->hleg_trancheno < 1) continue;
        TRANCHE *N = cmo_trancheno_p(cmop, lp->hleg_trancheno);
        if (!N) cm_tranche_errdieno(cmop, lp->hleg_trancheno);
        const char *subname = tranche_subname(N);
        for (int i = 0; i < N->t_n_index_deps; i++) push(N->t_index_deps[i], subname);
        if (seen.size() > 1) lp->hleg_index = -2;
        else if (seen.size() == 1) lp->hleg_index = seen[0];
    }
}

/* The host's INDEXDEPS_ALL: stored index messages are not raised, and the
** surplus tranche's indexes spread to the other tranches. */
bool indexdeps_all(const CMO *cmop) { return cmop->cmo_alterusep && cmop->cmo_alterusep->altu_indexdeps_all; }

/* A needed index's stored message (its missing initial value), raised at
** checking level 1 unless the host silences such messages; an index marked
** 3 is needed by nothing. */
void raise_stored_message(CMO *cmop, int x)
{
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_SERIOUS || indexdeps_all(cmop)) return;
    const INDEX_INFO &ix = cmop->cmo_v_index_info[x];
    if (ix.cmi_used != 3 && ix.cmi_init_msg) cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, ix.cmi_init_msg);
}

/* INITIAL INDEX per subname: the first entry's value is the default; an
** entry whose subname the deal uses gives that use its value, and the
** index its value while it has none; an index still without one takes the
** default. */
void settle_initial_values(INDEX_INFO &ix)
{
    if (!ix.cmi_init_subnamep) return;
    const double dflt = ix.cmi_init_subnamep->cmih_init_val;
    for (const INDEX_HIST *ih = ix.cmi_init_subnamep; ih; ih = ih->cmih_next)
        for (INDEX_HIST *h = ix.cmi_subnamep; h; h = h->cmih_next) {
            if (strcmp(h->cmih_subname, ih->cmih_subname) != 0) continue;
            h->cmih_init_val = ih->cmih_init_val;
            if (ix.cmi_init_value == CMO_INDEX_INIT_UNSET) ix.cmi_init_value = ih->cmih_init_val;
        }
    if (ix.cmi_init_value == CMO_INDEX_INIT_UNSET) ix.cmi_init_value = dflt;
}

/* An index with an explicit VARIANT subname must be used with an explicit
** subname everywhere (checked at level 12, not while an update file more
** than twelve months old is read). */
void check_variant_uses(CMO *cmop, int x)
{
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_EXTENDED) return;
    if (cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDU && cmop->cmo_pars_cdu_date < cmop->cmo_old_cdu_cutoff_date) return;
    const INDEX_INFO &ix = cmop->cmo_v_index_info[x];
    const INDEX_HIST *variant = nullptr;
    bool unnamed = false;
    for (const INDEX_HIST *h = ix.cmi_subnamep; h; h = h->cmih_next) {
        if (!variant && (h->cmih_flags & INDEX_HIST_VARIANT)) variant = h;
        if (!h->cmih_ordinary) unnamed = true;
    }
    if (!variant || !unnamed) return;
    const std::string name = ix.cmi_name ? ix.cmi_name : std::to_string(x);
    cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                          cmopars_fmt("For deal %.200s index %s with explicit VARIANT subname \"%s\" requires all uses of "
                                      "this index to have the explicit subname",
                                      cmop->cmo_dealname ? cmop->cmo_dealname : "", name.c_str(), variant->cmih_subname)
                              .c_str());
}

bool block_has_index(const BLOCK *bp, int x)
{
    for (int i = 0; i < bp->pb_n_indexnos; i++)
        if (bp->pb_indexnos[i] == x) return true;
    return false;
}

bool has_dependency(const TRANCHE *trp, int x)
{
    for (int i = 0; i < trp->t_n_index_deps; i++)
        if (trp->t_index_deps[i] == x) return true;
    return false;
}

int block_group(const BLOCK *bp) { return bp->pb_groupno >= 0 ? bp->pb_groupno : 0; }

/* With independent groups, tranche T takes the surplus tranche P's index x
** only when another tranche's block reading x is paid from a group not
** independent of one of T's. */
bool spreads_to(CMO *cmop, const TRANCHE *P, const TRANCHE *T, int x)
{
    if (!cmop->cmo_indep_group_sets) return true;
    for (const TRANCHE *op = cmop->cmo_first_trp; op; op = op->t_next) {
        if (op == P || op == T) continue;
        for (const BLOCK_REF *oe = op->t_block_list; oe; oe = oe->trblk_next) {
            const BLOCK *ob = entry_block(cmop, oe);
            if (!ob || !block_has_index(ob, x)) continue;
            for (const BLOCK_REF *te = T->t_block_list; te; te = te->trblk_next) {
                const BLOCK *tb = entry_block(cmop, te);
                if (tb && !cm_independent_groups(cmop, block_group(ob), block_group(tb))) return true;
            }
        }
    }
    return false;
}

/* Tranches of kinds 4 and 14 and above 99 take no indexes of the deal's
** formulas. */
bool takes_deal_formula_indexes(const TRANCHE *trp) { return trp->t_kind != 4 && trp->t_kind != 14 && trp->t_kind <= 99; }

/* 1 when some block of the tranche belongs to a group that is not
** independent of group g. */
bool shares_group_with(CMO *cmop, const TRANCHE *trp, int g)
{
    for (const BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        const BLOCK *bp = entry_block(cmop, ep);
        if (bp && !cm_independent_groups(cmop, bp->pb_groupno >= 0 ? bp->pb_groupno : 0, g)) return true;
    }
    return false;
}

} // namespace

void notional_tr_dependency(CMO *cmop, TRANCHE *trp, int trno)
{
    TRANCHE *rp = cmo_trancheno_p(cmop, trno);
    if (!rp) cm_tranche_errdieno(cmop, trno);
    for (const BLOCK_REF *ep = rp->t_block_list; ep; ep = ep->trblk_next) {
        const BLOCK *bp = entry_block(cmop, ep);
        if (!bp || bp->pb_stage.stage_multiplier != 0.0 || rp->t_n_index_deps == 0) continue;
        const char *subname = tranche_subname(rp);
        for (int i = 0; i < rp->t_n_index_deps; i++) cmo_push_index_dependency(cmop, trp, rp->t_index_deps[i], subname);
        return;
    }
}

void notional_blk_dependency(CMO *cmop, TRANCHE *trp, int blkno)
{
    const BLOCK *bp = cmo_blockno_p(cmop, blkno);
    if (!bp) cm_block_errdieno(cmop, blkno);
    if (bp->pb_stage.stage_multiplier == 0.0) push_block_list(cmop, trp, bp, bp->pb_stage.stage_index_subname);
}

void cm_tranches_index_dependency(CMO *cmop)
{
    if (!cmop->cmo_v_index_info) return;
    bool any = false;
    for (int x = 0; x < cmop->cmo_n_index_info; x++) any = any || referenced(cmop, x);
    if (!any) return;
    /* Each referenced index settles its initial values; the surplus block
    ** and its tranche depend on it; a needed one raises its stored message;
    ** the VARIANT rule is checked. */
    BLOCK *surplusp = cmop->cmo_surplus_blockno > 0 ? cmo_blockno_p(cmop, cmop->cmo_surplus_blockno) : nullptr;
    for (int x = 0; x < cmop->cmo_n_index_info; x++) {
        if (!referenced(cmop, x)) continue;
        settle_initial_values(cmop->cmo_v_index_info[x]);
        if (surplusp) {
            if (surplusp->pb_trp) cmo_push_index_dependency(cmop, surplusp->pb_trp, x, "NONAME");
            cmo_add_int_to_vector(cmop, x, &surplusp->pb_indexnos, &surplusp->pb_n_indexnos, 4);
        }
        raise_stored_message(cmop, x);
        check_variant_uses(cmop, x);
    }
    /* Floating blocks, each stage with its own subname. */
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
        for (const BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
            const BLOCK *bp = entry_block(cmop, ep);
            if (!bp || (!bp->pb_is_floater && bp != surplusp)) continue;
            if (bp->pb_stage.stage_indexno == STAGE_INDEX_DUMMY || bp->pb_n_indexnos == 0) continue;
            push_block_list(cmop, trp, bp, bp->pb_stage.stage_index_subname);
            for (const BLOCK_STAGE *sp = bp->pb_stage.stage_nextp; sp; sp = sp->stage_nextp)
                if (sp->stage_indexno != STAGE_INDEX_DUMMY) push_block_list(cmop, trp, bp, sp->stage_index_subname);
        }
    /* Indexes the collateral's loans read go to every tranche. */
    for (int x = 0; x < cmop->cmo_n_index_info; x++)
        if (cmop->cmo_v_index_info[x].cmi_referenced_by_flag & INDEX_USE_LOAN)
            for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) cmo_push_index_dependency(cmop, trp, x, "NONAME");
    /* Indexes of credit enhancements' formulas. */
    for (int c = 0; cmop->cmo_vcredp && c < cmop->cmo_ncredits; c++) {
        const CREDIT_ENHANCEMENT *cp = cmop->cmo_vcredp[c];
        for (int i = 0; cp && i < cp->cred_n_indexnos; i++)
            for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
                if (takes_deal_formula_indexes(trp)) cmo_push_index_dependency(cmop, trp, cp->cred_indexnos[i], "IAC");
    }
    /* A group's indexes (those of the child tranches behind its pools) go
    ** to every tranche paid from a group that is not independent of it. */
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++) {
        const GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp || gp->group_n_indexnos <= 0) continue;
        for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
            if (!shares_group_with(cmop, trp, g)) continue;
            for (int i = 0; i < gp->group_n_indexnos; i++) {
                const char *sub = gp->group_v_index_texts && i < gp->group_n_index_texts ? gp->group_v_index_texts[i] : nullptr;
                cmo_push_index_dependency(cmop, trp, gp->group_v_indexnos[i], sub);
            }
        }
    }
    /* Notional balances taken from other tranches and blocks; the blocks a
    ** block's formulas name give their indexes too. */
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
        for (const BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
            const BLOCK *bp = entry_block(cmop, ep);
            if (!bp) continue;
            if (bp->pb_notional_kind == 2) each_notional_target(bp, [&](int n) { notional_tr_dependency(cmop, trp, n); });
            if (bp->pb_notional_kind == 3) each_notional_target(bp, [&](int n) { notional_blk_dependency(cmop, trp, n); });
            for (int i = 0; i < bp->pb_n_cpn_ref_blocks; i++) {
                const BLOCK *rp = cmo_blockno_p(cmop, bp->pb_cpn_ref_blocks[i]);
                if (!rp) cm_block_errdieno(cmop, bp->pb_cpn_ref_blocks[i]);
                push_block_list(cmop, trp, rp, nullptr);
            }
        }
    for (HEDGE *hp = cmop->cmo_first_hedgep; hp; hp = hp->hedge_next) hedge_dependency(cmop, hp);
    /* The surplus tranche's indexes spread to the others where the host or
    ** the deal asks for it. */
    TRANCHE *P = surplusp ? surplusp->pb_trp : nullptr;
    if (P && (indexdeps_all(cmop) || cmop->cmo_tr_indexdeps_all))
        for (int i = 0; i < P->t_n_index_deps; i++) {
            const int x = P->t_index_deps[i];
            for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
                if (trp != P && !has_dependency(trp, x) && spreads_to(cmop, P, trp, x))
                    cmo_push_index_dependency(cmop, trp, x, "NONAME");
        }
}
