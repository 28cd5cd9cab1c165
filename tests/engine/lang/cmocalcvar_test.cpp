// The payment rules' #var store: index expressions, adding, and the
// refusal of #vars whose declaration forbids stores.
#include <gtest/gtest.h>

#include <string>

#include "engine/lang/cmopars.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/waterfall/cmorules.h"
#include "support/formula_deal.h"

namespace {

TEST(CalcVarStore, IndexExpressionsRoundHalfUpAndStayInTheArray)
{
    // The fixture gives #T four elements, reached as t_var + 0 to t_var + 3, and a scalar at
    // x_var. The 10 is its error-checking level, which the refused store below reports back in
    // levels[0].
    testsupport::FormulaDeal d("", 10);
    CMO *cmop = d.cmop;
    const struct {
        const char *index;
        int element;
    } rows[] = {{"2.5", 3}, {"0-0.4", 0}, {"3", 3}, {"1.49", 1}};
    // Each row stores 40 plus its expected element, so a value that landed in a neighbouring
    // element would not match. Half rounds up: 2.5 goes to 3, 1.49 to 1, and -0.4 to 0 rather than
    // below the array.
    for (const auto &r : rows) {
        EXPR ix = cm_pars_expr_str(cmop, r.index);
        cm_store_calcvar(cmop, nullptr, d.t_var, ix, 0, 40.0 + r.element);
        EXPECT_EQ(cm_symvar_entry(cmop, d.t_var + r.element)->symvar_value, 40.0 + r.element) << r.index;
        free_expr_unlink(ix);
    }
    d.collect();
    // 3.5 rounds up to 4, one past the last element, and the message names the rounded index, not
    // the formula.
    EXPR ix = cm_pars_expr_str(cmop, "3.5");
    cm_store_calcvar(cmop, nullptr, d.t_var, ix, 0, 99.0);
    free_expr_unlink(ix);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_NE(d.messages[0].find("Invalid array to set value: \"#T[4]\""), std::string::npos) << d.messages[0];
    EXPECT_EQ(d.levels[0], 10);
    for (int i = 0; i <= 3; i++) EXPECT_NE(cm_symvar_entry(cmop, d.t_var + i)->symvar_value, 99.0);

    cm_symvar_entry(cmop, d.x_var)->symvar_value = 10;
    // A null index addresses the #var itself, and the flag 1 adds instead of replacing: 10 + 5 =
    // 15.
    cm_store_calcvar(cmop, nullptr, d.x_var, nullptr, 1, 5);
    EXPECT_EQ(cm_symvar_entry(cmop, d.x_var)->symvar_value, 15.0) << "adding";
    cmop->cmo_errdie_trap_fcn = nullptr; // raises jump again
    EXPECT_NE(d.trapped([&] { cm_store_calcvar(cmop, nullptr, 9999, nullptr, 0, 1); }), 0);
    EXPECT_NE(d.msg().find("Bad/B Calculate Var#"), std::string::npos) << d.msg();
}

} // namespace
