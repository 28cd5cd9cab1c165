// The thin deal run at 6 % CPR and read at collateral period 3, and the
// value of a deal expression evaluated on it.
#ifndef TESTS_SUPPORT_THIN_RUN_H
#define TESTS_SUPPORT_THIN_RUN_H

#include <string>

#include "engine/lang/cmopars.h"
#include "formula/parseval_int.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"

namespace testsupport {

struct ThinRun {
    FixtureDeal d{"thin"};
    bool ok = false;
    ThinRun()
    {
        if (!d.h) return;
        ok = d.run_cpr(6.0) == 0;
        d.c->cmo_collatper = 3;
    }
    // The value of a deal expression, or the error it raised in *err.
    double eval(const char *text, std::string *err = nullptr)
    {
        double v = -1e99;
        EXPR e = nullptr;
        const int jump = run_trapped(d.c, [&] {
            e = cm_pars_expr_str(d.c, text);
            v = cm_eval_expr(d.c, e);
        });
        if (e) free_expr_unlink(e);
        if (err) *err = jump ? d.msg() : "";
        return v;
    }
};

} // namespace testsupport

#endif
