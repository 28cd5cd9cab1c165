/*
** The deal-level checks at the end of rule validation: blocks whose
** principal no rule pays, the write-up marks of paid-down blocks, COUPONCAP
** payback without a paying rule, schedules no rule uses, the START_GROUP_RULES:
** requirement of deals with independent groups, DEAL_TERMINATE_DATE, credit
** enhancements covering shortfalls of paid-down blocks without payback, and
** the deal's default RPL method. The messages carry no statement line.
*/
#include <cstring>
#include <string>

#include "engine/records/cmodisplay_name.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/records/classes/cmoclasstree.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/rules/cmovalidate.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

namespace {

enum {
    CATEGORY_SWAP = 4, CATEGORY_DEBENTURE = 6,
    NOTIONAL_ON_TRANCHES = 2, NOTIONAL_ON_BLOCKS = 3,
    SHORTFALL_COUPONCAP = 4, PAYBACK_FALSE = 2,
    CRED_ITEM_BLOCK = 2, CRED_ITEM_TRANCHE = 4,
    RPL_TREAT_AS_PREPAY = 2, RPL_WRITEUP_INC_PAIDDOWN = 3,
    CUTOFF_INDEPENDENT_GROUP_RULES = 20020625
};

const char *deal_name(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

/* The entries of a notional block's source: its one number, or, when that
** is negative, the list ended by a negative entry. */
template <class F> bool any_notional_source(const BLOCK *b, F test)
{
    if (b->pb_notional_ref >= 0) return test(b->pb_notional_ref);
    for (int i = 0; b->pb_notional_refs && i < CMO_MAX_NOTIONAL_REFS && b->pb_notional_refs[i] >= 0; i++)
        if (test(b->pb_notional_refs[i])) return true;
    return false;
}

/* A notional block follows its sources into the write-up of paid-down
** blocks: a tranche that may be written up through RPL, or a block already
** marked (blocks later in the list are not completed yet). */
void writeup_paiddown_mark(CMO *cmop, BLOCK *b)
{
    if (b->pb_writeup_paiddown) return;
    switch (b->pb_notional_kind) {
    case 1:
        b->pb_writeup_paiddown = 1;
        break;
    case NOTIONAL_ON_TRANCHES:
        if (any_notional_source(b, [&](int n) { return cm_tranche_may_resurrect_by_rpl(cmop, cmo_trancheno_p(cmop, n)) != 0; }))
            b->pb_writeup_paiddown = 1;
        break;
    case NOTIONAL_ON_BLOCKS:
        if (any_notional_source(b, [&](int n) { return cmo_blockno_p(cmop, n)->pb_writeup_paiddown != 0; }))
            b->pb_writeup_paiddown = 1;
        break;
    default:
        break;
    }
}

void block_pass(CMO *cmop)
{
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) {
        if (b->pb_balance >= 0.0005 && !b->pb_princ_by_rules && !b->pb_outside_of_deal && !b->pb_notional_kind &&
            !b->pb_classp && cmop->cmo_category != CATEGORY_SWAP && cmop->cmo_category != CATEGORY_DEBENTURE)
            fatal(cmop, cmopars_fmt("Block declared, but its principal never paid by rules. %s",
                                    dbgname_from_blockno(cmop, b->pb_blockno)));
        if (cmop->cmo_writeup_paiddown == 2) writeup_paiddown_mark(cmop, b);
    }
}

void couponcap_payback_check(CMO *cmop)
{
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_LIGHT) return;
    bool any = false;
    for (BLOCK *b = cmop->cmo_first_blkp; b && !any; b = b->pb_next) any = b->pb_couponcap_exprp != nullptr;
    if (!any) return;
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) {
        if (b->pb_outside_of_deal || !b->pb_couponcap_exprp || !b->pb_classp || b->pb_couponcap_short_paid) continue;
        if (b->pb_classp->class_shortfalls_payback[SHORTFALL_COUPONCAP] == PAYBACK_FALSE) continue;
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_LIGHT,
                              cmopars_fmt("%s has SHORTFALL_PAYBACK COUPONCAP but without payrule to pay it",
                                          dbgname_from_blockno(cmop, b->pb_blockno))
                                  .c_str());
    }
}

/* A schedule no rule uses is reported; one that no rule gave a context and
** that starts at 100 reads as a factor schedule, which before its first date
** yields its first value. */
void schedule_pass(CMO *cmop)
{
    for (SCHED *s = cmop->cmo_vsched; s; s = s->sched_next) {
        if (!s->sched_referenced && !s->sched_declare && cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED) {
            char name[300];
            cm_sprintf_sched_name(name, sizeof name, s);
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                  (std::string("Schedule ") + name +
                                   " never referenced by any pay rule. If by formula, use DECLARE after !Schedule line ")
                                      .c_str());
        }
        if (s->sched_ruletype == 0 && s->sched_nvals > 0 && s->sched_vvals && s->sched_vvals[0] >= 99.99 &&
            s->sched_vvals[0] <= 100.01)
            s->sched_ruletype = SCHED_CTX_FACTOR_SCHED;
    }
}

void independent_groups_check(CMO *cmop)
{
    const bool keep = cmop->cmo_alteroptp && cmop->cmo_alteroptp->alto_keep_independent_groups;
    if (!cmop->cmo_deal_has_independent_groups || keep || cmop->cmo_has_group_rules) return;
    if (!cmopars_is_recent_deal(cmop, CUTOFF_INDEPENDENT_GROUP_RULES)) return;
    cmopars_graded_errdie(
        cmop, CM_ERRLEVEL_EXTENDED,
        cmopars_fmt("Deal %.200s with independent groups required START_GROUP_RULES:/END_GROUP_RULES: labels (example FHL2448)",
                    deal_name(cmop))
            .c_str());
}

/* The formula reader marks the symbols it reads at EXTENDED and above. */
void terminate_date_check(CMO *cmop)
{
    if (!cmop->cmo_symname_hash || !cmop->cmo_symname_used || cmop->cmo_deal_terminate_date) return;
    static const char name[] = "DEAL_TERMINATE_DATE";
    const int no = norvasys_hash_lookup(name, (int)strlen(name), cmop->cmo_symname_hash);
    if (no < 0 || no >= cmop->cmo_nsymnames || !cmop->cmo_symname_used[no]) return;
    cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                          cmopars_fmt("For deal %.200s, DEAL_TERMINATE_DATE used but not set", deal_name(cmop)).c_str());
}

bool in_list(const int32_t *v, int n, int x)
{
    for (int i = 0; v && i < n; i++)
        if (v[i] == x) return true;
    return false;
}

void credit_block_check(CMO *cmop, const CREDIT_ENHANCEMENT *cp, BLOCK *b)
{
    if (!b->pb_paid_down_when_exprp || !b->pb_classp) return;
    for (int k = 0; k < 12; k++) {
        if (!cp->cred_covers_shortfalls[k]) continue;
        if (cp->cred_short_for_v[k] && !in_list(cp->cred_short_for_v[k], cp->cred_short_for_n[k], b->pb_blockno)) continue;
        if (b->pb_classp->class_shortfalls_payback[k] != PAYBACK_FALSE) continue;
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                              cmopars_fmt(" For deal %.200s Credit enhancement %s on tranche \"%s\" with PAID_DOWN_WHEN  "
                                          "COVERS %s SHORTFALL with SHORTFALL_PAYBACK = FALSE  ",
                                          deal_name(cmop), cm_longname(cp->cred_name),
                                          dbgname_from_blockno(cmop, b->pb_blockno), shortfall_name_list[k])
                                  .c_str());
    }
}

void credit_paiddown_check(CMO *cmop)
{
    for (int c = 0; cmop->cmo_vcredp && c < cmop->cmo_ncredits; c++) {
        const CREDIT_ENHANCEMENT *cp = cmop->cmo_vcredp[c];
        if (!cp) break;
        for (int i = 0; i < cp->cred_on_n_items; i++) {
            const int item = cp->cred_on_v_items[i];
            if (cp->cred_on_v_item_types[i] == CRED_ITEM_BLOCK) {
                credit_block_check(cmop, cp, cmo_blockno_p(cmop, item));
            } else if (cp->cred_on_v_item_types[i] == CRED_ITEM_TRANCHE) {
                for (BLOCK_REF *e = cmo_trancheno_p(cmop, item)->t_block_list; e; e = e->trblk_next)
                    credit_block_check(cmop, cp, cmo_blockno_p(cmop, e->trblk_blockno));
            }
        }
    }
}

/* The default RPL method: forbearance recovered as RPL and realised as loss
** asks for it, unless the deal has its own method or runs in a mode that
** handles RPL itself. */
void rpl_method_default(CMO *cmop)
{
    if (cmop->cmo_forb_recovery_as_rpl && cmop->cmo_forbearance_treatment == 1) cmop->cmo_default_rpl = 1;
    const LOSS_METHODS *lm = cmop->cmo_loss_methods;
    if (lm && (lm->rpl_treatment || lm->rpl_writeup)) return;
    if (cmop->cmo_deal_mode == 1 || cmop->cmo_deal_mode == 2) return;
    if (cm_has_definedvar(cmop, "#_VODOZIZ") || cm_has_definedvar(cmop, "#VODOZIZ")) return;
    if (cmop->cmo_uses_rec_prevloss) return;
    if (cmop->cmo_allow_grp_addlcf_forecasting)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                              cmopars_fmt("Deal %.200s with ALLOW_GRP_ADDLCF_FORECASTING RPL requires DEFINE RPL_METHOD or "
                                          "handling by explicit payrule COLL_P_MISC(\"REC_PREVLOSS\") ",
                                          deal_name(cmop))
                                  .c_str());
    if (!cmop->cmo_default_rpl) return;
    if (!cmop->cmo_loss_methods) cmop->cmo_loss_methods = cmopars_zalloc<LOSS_METHODS>(cmop);
    cmop->cmo_loss_methods->rpl_treatment = RPL_TREAT_AS_PREPAY;
    cmop->cmo_loss_methods->rpl_turbo_non_po = 1;
    cmop->cmo_loss_methods->rpl_writeup = RPL_WRITEUP_INC_PAIDDOWN;
    cmop->cmo_writeup_paiddown = 1;
}

} // namespace

void cm_validate_deal_level_rules(CMO *cmop)
{
    block_pass(cmop);
    couponcap_payback_check(cmop);
    schedule_pass(cmop);
    if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED) {
        independent_groups_check(cmop);
        terminate_date_check(cmop);
        credit_paiddown_check(cmop);
    }
    rpl_method_default(cmop);
}
