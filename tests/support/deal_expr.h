// The value of a deal expression parsed and evaluated on an opened fixture
// deal, with the error it raised, if any.
#ifndef TESTS_SUPPORT_DEAL_EXPR_H
#define TESTS_SUPPORT_DEAL_EXPR_H

#include <string>

#include "engine/lang/cmopars.h"
#include "formula/parseval_int.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"

namespace testsupport {

// The value of text on the deal as it stands; *err gets the error the parse
// or the evaluation raised, "" when none.
inline double eval_deal_expr(FixtureDeal &d, const std::string &text, std::string *err)
{
    double v = -1e99;
    EXPR e = nullptr;
    const int jump = run_trapped(d.c, [&] {
        e = cm_pars_expr_str(d.c, text.c_str());
        v = cm_eval_expr(d.c, e);
    });
    if (e) free_expr_unlink(e);
    *err = jump ? d.msg() : "";
    return v;
}

} // namespace testsupport

#endif
