// Transfers between the phases of a hand-built loan on the thin deal: an
// amount of 120 asked of a phase holding 100 moves 100 and, into a phase
// whose balance counts as interest, is paid as principal with the 20
// beyond it deferred; a transfer from a phase the loan lacks is skipped;
// a target the loan lacks stops the run naming the phase, or its number
// when the deal declares no such phase. At the close of the loan's period
// the deal's PHASEVAL #vars take their formulas' values for the phases
// they name, in the order declared, and the loan collects nothing more.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmodefine.h"
#include "engine/loanstep/cmombs_phase.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread_svc.h"
#include "formula/parseval.h"
#include "support/deal_trap.h"
#include "support/thin_open.h"

namespace {

struct PhasedLoan {
    testsupport::ThinDealOpen d;
    CMO *c = nullptr;
    POOL_INFO pi{};
    CMO_PISERV_INFO serv{};
    std::unique_ptr<PI_PHASE> ph[2];
    MB_WORK pw[2] = {};
    MB mb{};
    MB_WORK w{};
    double v[5][8] = {};
    char names[2][8] = {"MAIN", "CASH"};
    PHASE defs[2] = {};
    PHASE *table[3] = {};
    PHASE_TRANSFER tr{};
    PHASE **phases_was = nullptr;
    int32_t nphases_was = 0;
    PHASE_TRANSFER *transfers_was = nullptr;
    PhasedLoan()
    {
        if (!d.h) return;
        c = d.h->qelm_cmop;
        snprintf(pi.pi_pnum, sizeof pi.pi_pnum, "L1");
        pi.pi_servp = &serv;
        for (int i = 0; i < 2; i++) {
            ph[i] = std::make_unique<PI_PHASE>();
            *ph[i] = PI_PHASE{};
            ph[i]->phase_no = i;
            ph[i]->phase_pool.pi_workp = &pw[i];
            defs[i].phase_name = names[i];
            defs[i].phase_no = i;
            table[i] = &defs[i];
        }
        ph[0]->phase_nextp = ph[1].get();
        serv.cmpiserv_phasep = ph[0].get();
        defs[1].phase_bal_as_interest = 1;
        double **vs[] = {&mb.mb_vinterest, &mb.mb_vprincipal, &mb.mb_vschedprincipal, &mb.mb_vbalance, &mb.mb_vdeferint};
        for (int i = 0; i < 5; i++) *vs[i] = v[i];
        phases_was = c->cmo_phases;
        nphases_was = c->cmo_nphases;
        transfers_was = c->cmo_phase_transfers;
        c->cmo_phases = table;
        c->cmo_nphases = 2;
        c->cmo_phase_transfers = &tr;
    }
    ~PhasedLoan()
    {
        if (!c) return;
        c->cmo_phases = phases_was;
        c->cmo_nphases = nphases_was;
        c->cmo_phase_transfers = transfers_was;
        if (tr.pt_exprp) free_expr_unlink(tr.pt_exprp);
    }
    int transfer(int from, int to, const char *amount)
    {
        tr.pt_from = from;
        tr.pt_to = to;
        if (tr.pt_exprp) free_expr_unlink(tr.pt_exprp);
        tr.pt_exprp = nullptr;
        if (run_trapped(c, [&] { tr.pt_exprp = cm_pars_expr_str(c, amount); }) != 0) return -1;
        return run_trapped(c, [&] { cm_phase_loan_transfers(c, &pi, &mb, &w, 3); });
    }
    std::string msg() const { return cm_cmoerrp(c)->cmoerr_msgbuf; }
};

TEST(PhasedLoans, TransferIsCutToTheSourceBalance)
{
    PhasedLoan l;
    ASSERT_NE(l.c, nullptr);
    l.pw[0].w_bal = 100;
    l.w.w_bal = 100;
    l.mb.mb_vbalance[3] = 100;
    l.mb.mb_vinterest[3] = 5;
    ASSERT_EQ(l.transfer(0, 1, "120"), 0) << l.msg();
    EXPECT_DOUBLE_EQ(l.pw[0].w_bal, 0);
    EXPECT_DOUBLE_EQ(l.pw[1].w_bal, 100);
    // Out of the loan's balance into cash that counts as interest.
    EXPECT_DOUBLE_EQ(l.mb.mb_vinterest[3], 5 - 100);
    EXPECT_DOUBLE_EQ(l.mb.mb_vprincipal[3], 100);
    EXPECT_DOUBLE_EQ(l.mb.mb_vschedprincipal[3], 100);
    EXPECT_DOUBLE_EQ(l.mb.mb_vbalance[3], 0);
    EXPECT_DOUBLE_EQ(l.w.w_bal, 0);
    EXPECT_DOUBLE_EQ(l.mb.mb_vdeferint[3], 20);
    // Back from the interest phase: balances move, the loan's flows do not.
    ASSERT_EQ(l.transfer(1, 0, "30"), 0) << l.msg();
    EXPECT_DOUBLE_EQ(l.pw[0].w_bal, 30);
    EXPECT_DOUBLE_EQ(l.pw[1].w_bal, 70);
    EXPECT_DOUBLE_EQ(l.mb.mb_vprincipal[3], 100);
}

TEST(PhasedLoans, MissingPhases)
{
    PhasedLoan l;
    ASSERT_NE(l.c, nullptr);
    l.pw[0].w_bal = 50;
    // The loan has only its first phase; a transfer out of the second is skipped.
    l.ph[0]->phase_nextp = nullptr;
    ASSERT_EQ(l.transfer(1, 0, "10"), 0) << l.msg();
    EXPECT_DOUBLE_EQ(l.pw[0].w_bal, 50);
    const struct Row {
        int to;
        const char *text;
    } rows[] = {
        {1, "Loan (L1) has no phase (CASH)"},
        {7, "Loan (L1) has no phase (7)"},  // beyond the deal's phase table
        {-1, "Loan (L1) has no phase (-1)"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_NE(l.transfer(0, r.to, "10"), 0);
        EXPECT_EQ(l.msg().rfind(r.text, 0), 0u) << l.msg();
        cm_cmoerrp(l.c)->cmoerr_errflag = 0;
    }
}

// A PHASEVAL #var of phase `phaseno` with the formula, starting at `start`.
int phaseval(CMO *c, const char *name, int phaseno, const char *formula, double start)
{
    const int varno = cm_addnew_symvar(c, name, start);
    DEFINEVAR *dvp = cm_addnew_definevar(c, nullptr);
    dvp->dv_kind = DV_KIND_PHASEVAL;
    dvp->dv_varno = varno;
    dvp->dv_phaseno = phaseno;
    cm_symvar_entry(c, varno)->symvar_definevarp = dvp;
    if (formula) {
        EXPECT_EQ(run_trapped(c, [&] { dvp->dv_formula = cm_pars_expr_str(c, formula); }), 0);
    }
    return varno;
}

// At the close of period 3 each #var of a phase the loan has takes its
// formula's value; B, declared after A, reads A's new value; the loan has
// no phase 7, so C keeps its value; D has no formula and keeps its value
// too. The phase block gets back the work record it held, and the loan's
// own group receives nothing (its fee amount would otherwise be collected).
TEST(PhasedLoans, PhaseValuesAtThePeriodClose)
{
    PhasedLoan l;
    ASSERT_NE(l.c, nullptr);
    CMO *c = l.c;
    ASSERT_EQ(run_trapped(c, [&] { c->cmo_phase_mbp = cmomb_alloc_realloc(c, c->cmo_phase_mbp, 1, 1); }), 0) << l.msg();
    MB_WORK held{};
    MB_WORK *own = c->cmo_phase_mbp->mb_workp;
    c->cmo_phase_mbp->mb_workp = &held;
    const int a = phaseval(c, "#PV_A", 0, "3 * 25", 0);
    const int b = phaseval(c, "#PV_B", 1, "#PV_A + 5", 0);
    const int cc = phaseval(c, "#PV_C", 7, "5", 42);
    const int dd = phaseval(c, "#PV_D", 0, nullptr, 9);
    c->cmo_has_phase_loans = 1;
    c->cmo_has_phaseval = 1;
    c->cmo_collatvar_over_phase = 0;
    l.pi.pi_groupno = c->cmo_mpip->pi_groupno;
    l.mb.mb_workp = &l.w;
    l.w.w_per = 3;
    l.w.w_fee_per = 1, l.w.w_fee_pct = 1, l.w.w_fee_amt = 5;
    GROUP *g = cm_groupp_or_die(c, l.pi.pi_groupno);
    ASSERT_NE(g, nullptr);
    double *fees_was = g->group_vfee_amt;
    ASSERT_EQ(run_trapped(c, [&] { cm_mb_user_1per_fcn(c, &l.pi, &l.mb, USER_1PER_FCN_CURPER_COLLECT, nullptr); }), 0)
        << l.msg();
    EXPECT_DOUBLE_EQ(cm_symvar_entry(c, a)->symvar_value, 75);
    EXPECT_DOUBLE_EQ(cm_symvar_entry(c, b)->symvar_value, 80);
    EXPECT_DOUBLE_EQ(cm_symvar_entry(c, cc)->symvar_value, 42);
    EXPECT_DOUBLE_EQ(cm_symvar_entry(c, dd)->symvar_value, 9);
    EXPECT_EQ(c->cmo_phase_mbp->mb_workp, &held);
    EXPECT_EQ(g->group_vfee_amt, fees_was);
    if (fees_was) {
        EXPECT_EQ(fees_was[3], 0);
    }
    c->cmo_phase_mbp->mb_workp = own;
    c->cmo_has_phase_loans = 0;
    c->cmo_has_phaseval = 0;
}

} // namespace
