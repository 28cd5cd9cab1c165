/*
** Scheduled payment of tranches: whether anything in the deal depends on
** a payment schedule, whether one tranche is paid by one, and whether the
** tranche's principal of the last statistics followed the schedule that
** governs it, period by period (within 25.0).
*/
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/api/qelm_analytics.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/accounting/cmocollars.h"
#include "engine/clock/cmoclock.h"
#include "engine/records/cmosched_val.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmoutil.h"

namespace {

constexpr double kNA = 9999999.0;
constexpr double kSchedTolerance = 25.0;
/* Codes of an argument section's token chain. */
enum { ARG_NEXT_GROUP = 9603, ARG_OPERAND_FIRST = 9617, ARG_OPERAND_LAST = 9619, ARG_PASS_A = 9621, ARG_PASS_B = 9622 };
/* Schedule contexts: balances, factors of the original balance, principal amounts. */
enum { SCHED_BALANCE = 9150, SCHED_FACTOR = 9151, SCHED_PRINCIPAL = 9152 };

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

bool has_residual(const CMO *cmop)
{
    return cmop->cmo_vtranches && cmop->cmo_vtranches[0] && cmop->cmo_vtranches[0]->t_block_list;
}

bool tranche_has_block(const TRANCHE *trp, int blockno)
{
    for (const BLOCK_REF *ep = trp ? trp->t_block_list : nullptr; ep; ep = ep->trblk_next)
        if (ep->trblk_blockno == blockno && ep->trblk_prin_share > 0) return true;
    return false;
}

SCHED *governing_schedule(CMO *cmop, TRANCHE *trp);

int dependency_body(QELM *qelmp, CMO *cmop, int trancheno)
{
    char msg[160];
    if (trancheno == 0 && !has_residual(cmop))
        fatal(cmop, "QELM_SCHEDULE_DEPENDENCY:  cannot get tranche number 0;  deal has no residual");
    if (trancheno > cmop->cmo_ntranches) {
        snprintf(msg, sizeof msg, "QELM_SCHEDULE_DEPENDENCY::  tranche number %d > ntranches %d ", trancheno,
                 cmop->cmo_ntranches);
        fatal(cmop, msg);
    }
    (void)qelmp;
    /* The blocks whose schedules a collars test would check: a tranche
    ** notional on scheduled tranches depends on their schedules too. */
    int none = 1;
    /* A host may ask from a callback of a collars search: the search's
    ** list, its schedule marks and its test state are set aside and put
    ** back, however the answer ends. */
    struct SearchState {
        CMO *c;
        int32_t *list, nblks, room, ncollar, tranche, break_sched;
        unsigned char sched_test;
        void *break_partp;
        std::vector<unsigned char> tested;
        explicit SearchState(CMO *cm)
            : c(cm), list(cm->cmo_collars_blklist), nblks(cm->cmo_collars_nblks), room(cm->cmo_collars_room),
              ncollar(cm->cmo_n_collar_blocks), tranche(cm->cmo_collars_tranche),
              break_sched(cm->cmo_collar_break_sched), sched_test(cm->cmo_collars_sched_test),
              break_partp(cm->cmo_collar_break_partp)
        {
            for (int i = 0; i <= c->cmo_nschedules && c->cmo_vschedules; i++)
                tested.push_back(c->cmo_vschedules[i] ? c->cmo_vschedules[i]->sched_collars_tested : 0);
            c->cmo_collars_blklist = nullptr;
            c->cmo_collars_nblks = c->cmo_collars_room = c->cmo_n_collar_blocks = 0;
        }
        ~SearchState()
        {
            cmcollars_free_blklist(c);
            c->cmo_collars_blklist = list;
            c->cmo_collars_nblks = nblks;
            c->cmo_collars_room = room;
            c->cmo_n_collar_blocks = ncollar;
            c->cmo_collars_tranche = tranche;
            c->cmo_collar_break_sched = break_sched;
            c->cmo_collars_sched_test = sched_test;
            c->cmo_collar_break_partp = break_partp;
            for (size_t i = 0; i < tested.size(); i++)
                if (c->cmo_vschedules[i]) c->cmo_vschedules[i]->sched_collars_tested = tested[i];
        }
        SearchState(const SearchState &) = delete;
        SearchState &operator=(const SearchState &) = delete;
    } search(cmop);
    cm_run_trapped(cmop, [&] { none = cmcollars_build_blklist(cmop, trancheno, 0); }, [] {});
    return none ? 1 : 0;
}

} // namespace

SCHED *sch_of_block_in_list(CMO *cmop, TRANCHE *trp, PAY_RULE_ARG **cursorp)
{
    PAY_RULE_ARG *p = *cursorp;
    *cursorp = nullptr;
    if (!p) return nullptr;
    const int schedno = p->prap_code;
    bool named = false;
    for (p = p->prap_next; p; p = p->prap_next) {
        const int code = p->prap_code;
        if (code == ARG_NEXT_GROUP) {
            *cursorp = p->prap_next;
            break;
        }
        if (code >= ARG_OPERAND_FIRST && code <= ARG_OPERAND_LAST) {
            p = p->prap_next; /* its operand */
            if (!p) break;
            continue;
        }
        if (code == ARG_PASS_A || code == ARG_PASS_B) continue;
        if (tranche_has_block(trp, code)) named = true;
    }
    if (!named || schedno < 1) return nullptr;
    if (schedno > cmop->cmo_nschedules) cm_sched_errdieno(cmop, schedno);
    return cmo_schedno_p(cmop, schedno);
}

/* The schedule of the first rule section naming one of the tranche's
** blocks, NULL when none does. The sections that lead with a schedule
** number are those of the rules' subject-to statements (a pay statement's
** sections name blocks only). */
namespace {
SCHED *governing_schedule(CMO *cmop, TRANCHE *trp)
{
    SCHED *sp = nullptr;
    for (int l = 0; !sp && cmop->cmo_payrule_lists && l < cmop->cmo_payrule_nlists; l++)
        for (auto *lp = static_cast<PAYRULE_LIST *>(cmop->cmo_payrule_lists[l]); !sp && lp; lp = lp->prl_next)
            for (PAY_RULE *r = lp->prl_rules; !sp && r; r = r->pr_next)
                for (PAY_RULE_PART *pp = r->pr_subject; !sp && pp; pp = pp->prp_next) {
                    if (pp->prp_kind >= 3 || pp->prp_nsegs < 1 || !pp->prp_segs) continue;
                    for (int i = 0; !sp && i < pp->prp_nsegs; i++)
                        for (PAY_RULE_ARG *cur = pp->prp_segs[i]; !sp && cur;) sp = sch_of_block_in_list(cmop, trp, &cur);
                }
    return sp;
}
} // namespace

int cm_trpac_sched_met(CMO *cmop, int trancheno)
{
    TRANCHE *trp = cmo_trancheno_p(cmop, trancheno);
    if (!trp) return 0;
    /* 1, 2. */
    SCHED *sp = governing_schedule(cmop, trp);
    if (!sp) return 0;
    /* 3. */
    sp->sched_state = 0;
    sp->sched_cursor = 0;
    cm_date0(cmop);
    int L = cmop->cmo_last_curper;
    const int tlast = trp->t_last_prin_per > trp->t_last_int_per ? trp->t_last_prin_per : trp->t_last_int_per;
    if (tlast > 0 && tlast < L) L = tlast;
    if (cmop->cmo_curper > L) return 2;
    const QELM *q = cmop->cmo_assoc_qelmp;
    const double *prin = q ? q->qelmt_vprincipal : nullptr;
    const int nprin = q ? q->qelmt_matures : 0;
    double prev = 0;
    /* 4. */
    for (;;) {
        const double v = cm_schedule_val(cmop, sp, (long)cm_clock_curper_to_paydate(cmop, cmop->cmo_curper), 0);
        const int k = cmop->cmo_curper - (trp->t_entitled_per - 1);
        if (cmop->cmo_curper >= cmop->cmo_first_curper && k >= 1) {
            if (v == kNA) return 1;
            double s = 0;
            switch (sp->sched_ruletype) {
            case SCHED_BALANCE:
                s = prev - v;
                break;
            case SCHED_FACTOR:
                s = (prev - v) * trp->t_origbal;
                break;
            case SCHED_PRINCIPAL:
                s = v;
                break;
            default:
                fatal(cmop, "CHECK_AGAINST_SCHED: Invalid type");
            }
            /* Periods past the tranche's last flow were paid nothing. */
            const double paid = prin && k <= nprin ? prin[k] : 0.0;
            if (std::fabs(paid - s) > kSchedTolerance) return 1;
        }
        prev = v;
        cm_next_month(cmop);
        if (cmop->cmo_curper > L) return 2;
    }
}

int qelm_deal_has_no_sched_dependency(QELM *qelmp)
{
    return qelm_blind_call(qelmp, "QELM_DEAL_HAS_NO_SCHED_DEPENDENCY", "qelm_deal_has_no_sched_dependency", 0,
                           [&](CMO *cmop) {
                               if (qelmp->qelm_use_outsrc == 1) return 1;
                               for (int i = 1; cmop->cmo_vschedules && i <= cmop->cmo_nschedules; i++) {
                                   const SCHED *sp = cmop->cmo_vschedules[i];
                                   if (sp && strncmp(sp->sched_name, "SHIFT", 5) != 0) return 0;
                               }
                               /* A tranche whose block a schedule-paying rule names
                               ** depends on that schedule, whatever its name. */
                               for (int t = has_residual(cmop) ? 0 : 1; t <= cmop->cmo_ntranches; t++)
                                   if (TRANCHE *trp = cmo_trancheno_p(cmop, t); trp && governing_schedule(cmop, trp))
                                       return 0;
                               return 1;
                           });
}

int qelm_schedule_dependecy(QELM *qelmp, int trancheno)
{
    using Slot = void (*)(QELM *, int, int *);
    return qelm_outsourced_call<Slot>(
        qelmp, "QELM_SCHEDULE_DEPENDENCY", "qelm_schedule_dependency", 0, OUTSRC_QELM_SCHEDULE_DEPENDENCY,
        [&](Slot fn) {
            int r = 0;
            fn(qelmp, trancheno, &r);
            return r;
        },
        [&](CMO *cmop) { return dependency_body(qelmp, cmop, trancheno); });
}

int qelm_schedule_met(QELM *qelmp, int trancheno)
{
    return qelm_standard_call(qelmp, "QELM_SCHEDULE_MET", "qelm_schedule_met", 0, [&](CMO *cmop) {
        if (qelmp->qelm_run_state < 5) fatal(cmop, "QELM_SCHEDULE_MET:  prerequisite is QELM_STAT");
        return cm_trpac_sched_met(cmop, trancheno);
    });
}
