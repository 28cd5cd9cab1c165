// The per-loan step callback called on the thin deal's pool with a
// servicing record, a loan-attribute record and a work record of the
// test's own. The pool's own records are put back, and the work record's
// parts released, at the end.
#ifndef TESTS_SUPPORT_LOAN_STEP_H
#define TESTS_SUPPORT_LOAN_STEP_H

#include <string>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/loanstep/cmombs_draw.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_trap.h"
#include "support/thin_open.h"

namespace testsupport {

struct LoanStepCall {
    ThinDealOpen d;
    CMO *c = nullptr;
    POOL_INFO *pip = nullptr;
    CMO_PISERV_INFO serv{};
    LOANATTR attr{};
    MB_WORK w{};
    MB mb{};
    CMO_PISERV_INFO *serv_was = nullptr;
    LOANATTR *attr_was = nullptr;
    LoanStepCall()
    {
        if (!d.h) return;
        c = d.h->qelm_cmop;
        pip = c->cmo_mpip;
        serv_was = pip->pi_servp;
        attr_was = pip->pi_loanattrp;
        pip->pi_servp = &serv;
        pip->pi_loanattrp = &attr;
        mb.mb_workp = &w;
        w.w_grossrate = 6.0;
        w.w_bal_mult = 1.0;
    }
    ~LoanStepCall()
    {
        if (!pip) return;
        cm_free_wadp(c, &w.w_wadp, 0);
        cm_free_w_draw_ppc(c, &w);
        pip->pi_servp = serv_was;
        pip->pi_loanattrp = attr_was;
    }
    LoanStepCall(const LoanStepCall &) = delete;
    LoanStepCall &operator=(const LoanStepCall &) = delete;
    // One step of the callback inside a trap: 0, or the trap's code.
    int step(int s, void *data = nullptr, int *result = nullptr)
    {
        return run_trapped(c, [&] {
            const int r = cm_mb_user_1per_fcn(c, pip, &mb, s, data);
            if (result) *result = r;
        });
    }
    std::string msg() const { return cm_cmoerrp(c)->cmoerr_msgbuf; }
    void clear() { cm_cmoerrp(c)->cmoerr_errflag = 0; }
};

} // namespace testsupport

#endif
