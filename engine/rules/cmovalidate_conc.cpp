/*
** Preparation of the rules that pay several segments at once, the last
** step of the rule pass: an enforced CONCURRENT rule under PROPORTION and a
** schedule leads with its largest proportion, and every enforced CONCURRENT,
** ORIGINAL_RATIO and RATIO pay part gets its clean-up list, the blocks it
** pays that no later pay part pays. The interpreter pays those out in full
** before it leaves the rule.
**
** Ownership: clean-up nodes are records of the deal, allocated zero-filled
** in its memory context; free_prp_cleanup releases a part's list, and the
** part's release calls it.
*/
#include <utility>

#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmovalidate.h"
#include "engine/runtime/cmoerr.h"

namespace {

enum {
    PK_ORIGINAL_RATIO = 5, PK_CONCURRENT = 9, PK_RATIO = 10,
    SUBJ_AMORT_SCHED = 0, SUBJ_BALANCE_SCHED = 1, SUBJ_FACTOR_SCHED = 2, SUBJ_PROPORTION = 5,
    MOD_ENFORCE = 9504, ARG_HOLD = 9619
};

/* Segment i of the part; a part with fewer segments stops the load. */
PAY_RULE_ARG **segment(CMO *cmop, PAY_RULE_PART *p, int i)
{
    if (i < 0 || i >= p->prp_nsegs || !p->prp_segs) {
        cm_argsect_errdieno(cmop, i);
        return nullptr;
    }
    return &p->prp_segs[i];
}

/* The segment with the largest leading proportion moves to the front of
** the PROPORTION part, the schedule part and the pay part. Among equal
** values the last wins. */
void lead_with_largest_proportion(CMO *cmop, PAY_RULE *rulep)
{
    if (cmop->cmo_alteroptp && cmop->cmo_alteroptp->alto_dont_optimize_rules) return;
    PAY_RULE_PART *p = rulep->pr_subject;
    if (!p || p->prp_kind != SUBJ_PROPORTION) return;
    PAY_RULE_PART *s = p->prp_next;
    if (!s || (s->prp_kind != SUBJ_AMORT_SCHED && s->prp_kind != SUBJ_BALANCE_SCHED && s->prp_kind != SUBJ_FACTOR_SCHED))
        return;
    PAY_RULE_PART *q = rulep->pr_pay;
    if (!q || q->prp_kind != PK_CONCURRENT || q->prp_modifier != MOD_ENFORCE) return;
    if (p->prp_nsegs < 1 || !p->prp_segs) return;
    for (int i = 0; i < p->prp_nsegs; i++)
        if (!p->prp_segs[i] || p->prp_segs[i]->prap_code != PRAP_NUMBER) return;
    int m = 0;
    double best = p->prp_segs[0]->prap_number;
    for (int i = 1; i < p->prp_nsegs; i++) {
        const double v = p->prp_segs[i]->prap_number;
        if (v + 0.000000001 > best) {
            best = v;
            m = i;
        }
    }
    if (m == 0) return;
    PAY_RULE_ARG **lead = segment(cmop, s, m);
    if (!lead || (*lead && (*lead)->prap_code == 0)) return;
    for (PAY_RULE_PART *part : {p, s, q}) {
        PAY_RULE_ARG **a = segment(cmop, part, 0);
        PAY_RULE_ARG **b = segment(cmop, part, m);
        if (a && b) std::swap(*a, *b);
    }
}

void push_cleanup(CMO *cmop, PAY_RULE_PART *q, int blockno)
{
    PRP_CLEANUP *n = cmopars_zalloc<PRP_CLEANUP>(cmop);
    n->prc_blockno = blockno;
    n->prc_next = (PRP_CLEANUP *)q->prp_runtime;
    q->prp_runtime = n;
}

} // namespace

int block_in_prp_chain(CMO *, PAY_RULE_PART *chain, int blockno)
{
    for (PAY_RULE_PART *p = chain; p; p = p->prp_next)
        for (int s = 0; p->prp_segs && s < p->prp_nsegs; s++)
            for (PAY_RULE_ARG *a = p->prp_segs[s]; a; a = a->prap_next)
                if (a->prap_code == blockno) return 1;
    return 0;
}

void free_prp_cleanup(CMO *cmop, PAY_RULE_PART *partp)
{
    PRP_CLEANUP *n = (PRP_CLEANUP *)partp->prp_runtime;
    partp->prp_runtime = nullptr;
    while (n) {
        PRP_CLEANUP *next = n->prc_next;
        norvasys_free(n, sizeof *n, cmopars_sysp(cmop), nullptr);
        n = next;
    }
}

void alter_enforce_conc_rules(CMO *cmop, PAY_RULE *rulep)
{
    for (PAY_RULE_PART *q = rulep->pr_pay; q; q = q->prp_next) {
        const bool enforced = q->prp_kind == PK_CONCURRENT && q->prp_modifier == MOD_ENFORCE;
        if (!enforced && q->prp_kind != PK_ORIGINAL_RATIO && q->prp_kind != PK_RATIO) continue;
        auto paid_later = [&](int blockno) {
            if (block_in_prp_chain(cmop, q->prp_next, blockno)) return true;
            for (PAY_RULE *r = rulep->pr_next; r; r = r->pr_next)
                if (block_in_prp_chain(cmop, r->pr_pay, blockno)) return true;
            return false;
        };
        bool hold = false;
        for (int s = 0; !hold && q->prp_segs && s < q->prp_nsegs; s++)
            for (PAY_RULE_ARG *a = q->prp_segs[s]; a; a = a->prap_next) {
                if (a->prap_code == ARG_HOLD) {
                    hold = true;
                    break;
                }
                if (a->prap_code >= 1 && a->prap_code <= cmop->cmo_nblocks && !paid_later(a->prap_code))
                    push_cleanup(cmop, q, a->prap_code);
            }
        if (hold) free_prp_cleanup(cmop, q);
    }
}

void cm_prepare_conc_rules(CMO *cmop, PAY_RULE *rulep)
{
    lead_with_largest_proportion(cmop, rulep);
    alter_enforce_conc_rules(cmop, rulep);
}
