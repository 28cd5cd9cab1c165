// The thin deal run at 6 % CPR and read at collateral period 3, and the
// value of a deal expression evaluated on it.
#ifndef TESTS_SUPPORT_THIN_RUN_H
#define TESTS_SUPPORT_THIN_RUN_H

#include <string>

#include "support/deal_expr.h"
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
        std::string e;
        const double v = eval_deal_expr(d, text, &e);
        if (err) *err = e;
        return v;
    }
};

} // namespace testsupport

#endif
