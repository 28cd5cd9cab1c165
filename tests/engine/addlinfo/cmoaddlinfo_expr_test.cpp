// Formula requests: settable formulas replaced, restored and added by the
// host (code 128), the cash-flow reinvestment rate (125, 154), a
// standardized variable's ACTIVE_WHEN value (229) and the deal's applied
// amendments (238).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/addlinfo/cmoaddlinfo_expr.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/period/cmopay_period.h"
#include "support/addl_block.h"
#include "support/formula_deal.h"

namespace {

using testsupport::FormulaDeal;

// One request block b serves the whole test. Each ask passes it on again, so anything needed from
// an earlier answer has to be read before the next ask. The deal itself, trapped and msg come from
// the base fixture.
struct ExprDeal : FormulaDeal {
    QELM_ADDL_INFO b{};
    // Returns the request's own result code: in these tests 0 on success and 1 on a refusal, whose
    // text err() then gives. The cast only fits a literal into the block's non-const field.
    int ask(int code, int no, void *ptr, const char *str = nullptr, int inpval_int = 0)
    {
        testsupport::fresh_addl_block(b);
        b.inpval_ptr = ptr;
        b.inpval_str = const_cast<char *>(str);
        b.inpval_int = inpval_int;
        return cm_get_addl_info(cmop, &b, code, no);
    }
    // A null message becomes "(none)" because a std::string must not be built from a null pointer;
    // Refusals also uses that word to tell that some message was set.
    std::string err() const { return b.retval_errmsg ? b.retval_errmsg : "(none)"; }
    // A formula the deal made settable: its own base.
    EXPR settable(const char *text)
    {
        // A formula that is its own base is what the set request accepts as settable. One that is
        // merely parsed, like plain in Refusals, is turned down.
        EXPR e = nullptr;
        EXPECT_EQ(trapped([&] { e = cm_pars_expr_str(cmop, text); }), 0) << msg();
        expr_set_origexpr(e, e);
        return e;
    }
    double value(EXPR e)
    {
        double v = 0;
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value. If the evaluation traps, v stays 0.
        EXPECT_EQ(trapped([&] { v = cm_eval_expr(cmop, e); }), 0) << msg();
        return v;
    }
};

} // namespace

// A refused request returns 1 and leaves everything as it was, so all rows can share the same
// three slots and the same parser state.
TEST(AddlInfoSetExpr, Refusals)
{
    ExprDeal d;
    EXPR base = d.settable("1+2");
    EXPR plain = nullptr;
    ASSERT_EQ(d.trapped([&] { plain = cm_pars_expr_str(d.cmop, "4"); }), 0);
    EXPR empty = nullptr;
    EXPR slot = base, fixed = plain;
    // A known state set before the loop, so that a request which fails after it has moved the
    // state, such as the last row inside the parser, shows up in the check at the end of each
    // pass.
    d.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
    // The number is the action: 0 restores, 1 replaces, 2 adds. Restoring and replacing need a
    // filled slot and adding needs an empty one, hence &empty fails with 0 and 1 while &slot fails
    // with 2.
    struct Row {
        int no;
        void *slot;
        const char *text;
        std::string message;
    } rows[] = {
        {0, nullptr, nullptr, "requires valid expr location pointer"},
        {0, &empty, nullptr, "requires valid expr pointer"},
        {1, &empty, "5", "requires valid expr pointer"},
        {2, &slot, "5", "requires NULL expr pointer"},
        {0, &fixed, nullptr, "this expr is not settable"},
        {1, &fixed, "5", "this expr is not settable"},
        {3, &slot, "5", "addl_info_no must be 0, 1, 2 - (3)"},
        {-1, &slot, "5", "addl_info_no must be 0, 1, 2 - (-1)"},
        {1, &slot, "1 +* 2", ""}, // the parser's message
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.message);
        EXPECT_EQ(d.ask(QELMADDLINFO_SET_EXPR, r.no, r.slot, r.text), 1);
        if (!r.message.empty()) {
            EXPECT_EQ(d.err(), r.message);
        } else {
            EXPECT_NE(d.err(), "(none)");
        }
        EXPECT_EQ(slot, base);
        EXPECT_EQ(fixed, plain);
        EXPECT_EQ(empty, nullptr);
        EXPECT_EQ(d.cmop->cmo_pars_status.cmo_pars_state, CMO_PARS_CDU);
    }
    // The other refusal comes from the operation only.
    const char *why = nullptr;
    // Through the request, action 7 would already be stopped by the range check, as 3 is above.
    // Calling the operation directly gets past that check, and the text comes back through why
    // instead of the block.
    EXPECT_EQ(cm_set_expr(d.cmop, &slot, "5", 7, &why), 1);
    EXPECT_STREQ(why, "INTERNAL ERROR: illegal action while setting expression");
    // No refused request took over or released either formula, so both are still the test's to
    // free.
    free_expr_unlink(plain);
    free_expr_unlink(base);
}

// Follows one slot through its values: 3 from the base "1+2", 10 after "5*2", 7 after the second
// replacement, and 3 again after a single restore.
TEST(AddlInfoSetExpr, ReplaceRestoreAndAdd)
{
    ExprDeal d;
    EXPR base = d.settable("1+2");
    EXPR slot = base;
    // Restoring a formula never replaced changes nothing.
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_EXPR, 0, &slot), 0) << d.err();
    EXPECT_EQ(slot, base);
    // Replaced twice: each replacement holds the first base.
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_EXPR, 1, &slot, "5*2"), 0) << d.err();
    EXPECT_NE(slot, base);
    EXPECT_EQ(expr_get_origexpr(slot), base);
    EXPECT_DOUBLE_EQ(d.value(slot), 10.0);
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_EXPR, 1, &slot, "7"), 0) << d.err();
    // The base must be the first formula and not the replaced "5*2"; otherwise the restore below
    // would give 10 instead of 3.
    EXPECT_EQ(expr_get_origexpr(slot), base);
    EXPECT_DOUBLE_EQ(d.value(slot), 7.0);
    // Restored: the base is back, alive.
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_EXPR, 0, &slot), 0) << d.err();
    EXPECT_EQ(slot, base);
    EXPECT_DOUBLE_EQ(d.value(slot), 3.0);

    // Added where there was none, in the expression phase; restoring it
    // empties the slot again.
    EXPR added = nullptr;
    d.cmop->cmo_pars_status.cmo_pars_state = 0;
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_EXPR, 2, &added, "2*3"), 0) << d.err();
    ASSERT_NE(added, nullptr);
    // An added formula starts with '@' and has no base to go back to, so action 0 empties the slot
    // instead of putting an earlier formula into it.
    EXPECT_EQ(added[0], '@');
    EXPECT_EQ(expr_get_origexpr(added), nullptr);
    EXPECT_EQ(d.cmop->cmo_pars_status.cmo_pars_state, 0);
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_EXPR, 0, &added), 0) << d.err();
    EXPECT_EQ(added, nullptr);

    // Replaced without a text: the slot is emptied and the chain released
    // (the leak checker of the sanitizer build sees any link left over).
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_EXPR, 1, &slot, "9"), 0) << d.err();
    // The chain here is "9" and its base "1+2". After this request base points to released memory,
    // so unlike in Refusals it must not be used or freed again.
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_EXPR, 1, &slot, nullptr), 0) << d.err();
    EXPECT_EQ(slot, nullptr);
}

// The condition's value comes back as an integer in retval_int, and a variable without a condition
// reads as 1.
TEST(AddlInfoStdvar, ActiveWhenValue)
{
    ExprDeal d;
    DEFINEVAR var{};
    ASSERT_EQ(d.ask(QELMADDLINFO_GET_STDVAR_INFO, 0, &var), 0) << d.err();
    EXPECT_EQ(d.b.retval_int, 1); // no condition
    // The value is cut toward zero: 0.9 gives 0 and 1.7 gives 1, where rounding would give 1 and
    // 2. The negative row rules out rounding down as well, since -2.5 gives -2 and not -3.
    struct Row {
        const char *text;
        int want;
    } rows[] = {{"0.9", 0}, {"1.7", 1}, {"0-2.5", -2}, {"3", 3}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        ASSERT_EQ(d.trapped([&] { var.dv_active_when = cm_pars_expr_str(d.cmop, r.text); }), 0) << d.msg();
        // The evaluation runs on the shared deal, so the current collateral period must still be 7
        // afterwards and the flag that marks an ACTIVE_WHEN evaluation must be back to 0.
        d.cmop->cmo_collat_per = 7;
        ASSERT_EQ(d.ask(QELMADDLINFO_GET_STDVAR_INFO, 0, &var), 0) << d.err();
        EXPECT_EQ(d.b.retval_int, r.want);
        EXPECT_EQ(d.cmop->cmo_collat_per, 7);
        EXPECT_EQ(d.cmop->cmo_in_stdvar_active_when, 0);
        free_expr_unlink(var.dv_active_when);
        // Cleared because var is used again by the requests below, which must not find a freed
        // formula in it.
        var.dv_active_when = nullptr;
    }
    EXPECT_EQ(d.ask(QELMADDLINFO_GET_STDVAR_INFO, 0, nullptr), 1);
    EXPECT_EQ(d.err(),
              "QELMADDLINFO_GET_STDVAR_INFO: NULL inpval_ptr value passed. Should point to STANDARDVAR structure");
    EXPECT_EQ(d.ask(QELMADDLINFO_GET_STDVAR_INFO, 1, &var), 1);
    EXPECT_EQ(d.err(), "invalid addl_info_no");
    EXPECT_EQ(d.ask(QELMADDLINFO_GET_STDVAR_INFO, 0, &var, "x"), 1);
    EXPECT_EQ(d.err(), "inpval_str must be 0");
}

// Amendments built in place: three applied entries and one not applied
// that ends the walk (the applied one after it is not reported).
TEST(AddlInfoAmendments, FiltersAndTheFirstEntryNotApplied)
{
    ExprDeal d;
    char name_x[] = "#X", name_y[] = "#Y";
    DEFINEVAR var_x{}, var_y{};
    var_x.dv_varname = name_x;
    var_y.dv_varname = name_y;
    CMODA_VALUE optr2{}, optr_prev{}, std_x{}, std_prev{}, bal{};
    // The value 2 is what the rows with filter 1 are matched against: number 2 finds the entry of
    // 20200115, number 3 finds nothing.
    optr2.dav_kind = DAV_INT;
    optr2.dav_int = 2;
    optr_prev.dav_kind = DAV_DATE;
    optr_prev.dav_date = 20250101;
    std_x.dav_kind = DAV_POINTER;
    std_x.dav_pointer = &var_x;
    bal.dav_kind = DAV_DOUBLE;
    bal.dav_double = 1e6;
    // The last two initialisers are the amended value and the previous one; the balance has no
    // previous value.
    CMODA_PARAM p_optr{nullptr, 0, &optr2, &optr_prev}, p_std{nullptr, 1, &std_x, &std_prev}, p_bal{nullptr, 0, &bal, nullptr};
    CMODA_ACT a_term{nullptr, DA_AMENDED_TERMINATE, nullptr};
    CMODA_ACT a_optr{nullptr, DA_AMENDED_OPTR_DATE, &p_optr};
    a_term.cmoda_act_next = &a_optr;
    CMODA_ACT a_reinv{nullptr, DA_AMENDED_REINV_END_DATE, nullptr};
    // The balance and display order actions are never listed in the results. The entry of 20210101
    // holds three actions but reports only kinds 2 and 100, and the one of 20210601 reports none.
    CMODA_ACT a_bal{nullptr, DA_AMENDED_COLLAT_BALANCE, &p_bal};
    CMODA_ACT a_std{nullptr, DA_AMENDED_STANDARDIZE, &p_std};
    CMODA_ACT a_order{nullptr, DA_AMENDED_TRANCHE_DISPLAY_ORDER, nullptr};
    CMODA_ACT a_late{nullptr, DA_AMENDED_TERMINATE, nullptr};
    a_bal.cmoda_act_next = &a_std;
    // Built from the last entry back, since each one points to its successor. The fourth
    // initialiser is the applied mark: it is 0 in e4, so the walk ends there and e5 stays out
    // although it is marked applied.
    CMODA e5{nullptr, 20230101, 0, 1, &a_late};
    CMODA e4{&e5, 20220101, 0, 0, &a_late};
    CMODA e3{&e4, 20210601, 0, 1, &a_order};
    CMODA e2{&e3, 20210101, 0, 1, &a_reinv};
    a_reinv.cmoda_act_next = &a_bal;
    CMODA e1{&e2, 20200115, 0, 1, &a_term};
    d.cmop->cmo_amendments = &e1;

    struct Want {
        int64_t date;
        std::vector<int> kinds;
    };
    // Filter -1 asks for everything and keeps an entry with no reportable action, as 20210601
    // shows. Any other filter drops entries without a match, and finding nothing is still a
    // success with count 0.
    struct Row {
        int filter;
        int optrno;
        DEFINEVAR *var;
        std::vector<Want> want;
    } rows[] = {
        {-1, 0, nullptr, {{20200115, {0, 1}}, {20210101, {2, 100}}, {20210601, {}}}},
        {0, 0, nullptr, {{20200115, {0}}}},
        {1, 2, nullptr, {{20200115, {1}}}},
        {1, 3, nullptr, {}},
        {2, 0, nullptr, {{20210101, {2}}}},
        {100, 0, &var_x, {{20210101, {100}}}},
        {100, 0, &var_y, {}},
        {3, 0, nullptr, {}},
        {5, 0, nullptr, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("filter " + std::to_string(r.filter));
        ASSERT_EQ(d.ask(QELMADDLINFO_GET_DEAL_AMENDMENTS, r.optrno, r.var, nullptr, r.filter), 0) << d.err();
        // Fatal on purpose: the loop below indexes the returned array by the expected size, so a
        // smaller count would read past its end. The action count is asserted for the same reason.
        ASSERT_EQ(d.b.retval_int, (int)r.want.size());
        if (r.want.empty()) continue;
        ASSERT_NE(d.b.retval_vptr, nullptr);
        for (size_t i = 0; i < r.want.size(); i++) {
            const auto *rec = static_cast<const QELMDA_INFO *>(d.b.retval_vptr[i]);
            EXPECT_EQ(rec->qelmda_date, r.want[i].date);
            ASSERT_EQ(rec->qelmda_nactions, (int)r.want[i].kinds.size());
            for (size_t k = 0; k < r.want[i].kinds.size(); k++)
                EXPECT_EQ(rec->qelmda_actions[k]->qelmda_act_kind, r.want[i].kinds[k]);
        }
    }
    // The values of a reported action: the amended and the previous one.
    ASSERT_EQ(d.ask(QELMADDLINFO_GET_DEAL_AMENDMENTS, 2, nullptr, nullptr, 1), 0) << d.err();
    const QELMDA_ACTION *act = static_cast<const QELMDA_INFO *>(d.b.retval_vptr[0])->qelmda_actions[0];
    ASSERT_EQ(act->qelmda_act_nparams, 1);
    // The addresses are compared, not the contents: the answer points at the deal's own values, so
    // it is good only as long as the amendment list lives.
    EXPECT_EQ(act->qelmda_act_amended[0], &optr2);
    EXPECT_EQ(act->qelmda_act_prev[0], &optr_prev);

    // Filter -1 reports kind 100 without a variable, but asking for that kind alone needs one to
    // match against.
    EXPECT_EQ(d.ask(QELMADDLINFO_GET_DEAL_AMENDMENTS, 0, nullptr, nullptr, 100), 1);
    EXPECT_EQ(d.err(), "qelm_addl_infop->inpval_int= QELMDA_AMENDED_STANDARDVAR required "
                       "qelm_addl_infop->inpval_ptr required");
    // The entries are locals that go away before d does, so the deal must let go of them. An empty
    // list also has to succeed with count 0.
    d.cmop->cmo_amendments = nullptr;
    ASSERT_EQ(d.ask(QELMADDLINFO_GET_DEAL_AMENDMENTS, 0, nullptr, nullptr, -1), 0) << d.err();
    EXPECT_EQ(d.b.retval_int, 0);
}

TEST(AddlInfoReinvestment, WhetherTheHostMaySetTheRate)
{
    ExprDeal d;
    // States 0 and 1 mean off and report 0 in both results. When on, the kind is 1 if the host may
    // set the rate and 2 if not. Setting 2 forbids it and 1 allows it; with 0 the deal's own
    // amounts decide, so {5, 0} gives 1 without them and 2 with them.
    struct Row {
        unsigned char state, accept;
        int on;
        int64_t kind;
        unsigned char own_amounts = 0;
    } rows[] = {{0, 0, 0, 0},    {1, 1, 0, 0},    {5, 0, 1, 1},   {5, 1, 1, 1},
                {5, 2, 1, 2},    {3, 2, 1, 2},    {5, 0, 1, 2, 1}, {5, 1, 1, 1, 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.state) + "/" + std::to_string(r.accept) + "/" + std::to_string(r.own_amounts));
        d.cmop->cmo_cf_reinvestment_state = r.state;
        d.cmop->cmo_accept_user_cf_reinv_rate = r.accept;
        d.cmop->cmo_has_cf_reinv_amount = r.own_amounts;
        ASSERT_EQ(d.ask(QELMADDLINFO_GET_CF_REINV_INFO, 0, nullptr), 0) << d.err();
        EXPECT_EQ(d.b.retval_int, r.on);
        EXPECT_EQ(d.b.retval_long, r.kind);
        EXPECT_EQ(d.b.retval_str, nullptr);
    }
    d.cmop->cmo_has_cf_reinv_amount = 0;
    // With a rate formula of the deal its kind decides, whatever the
    // setting says: settable (ASSUMED) yes, else no; its text comes back.
    d.cmop->cmo_cf_reinv_ratep = cmopars_zalloc<INTRATE>(d.cmop);
    ASSERT_EQ(d.trapped([&] { d.cmop->cmo_cf_reinv_ratep->intrate_expr = cm_pars_expr_str(d.cmop, "1.5"); }), 0);
    for (const bool settable : {false, true}) {
        SCOPED_TRACE(settable);
        EXPR e = d.cmop->cmo_cf_reinv_ratep->intrate_expr;
        expr_set_origexpr(e, settable ? e : nullptr);
        d.cmop->cmo_cf_reinvestment_state = 5;
        // The setting is made to contradict the formula in both passes: 2 would forbid and 1 would
        // allow. The expected kind is therefore the opposite of what the setting alone would give.
        d.cmop->cmo_accept_user_cf_reinv_rate = settable ? 2 : 1;
        ASSERT_EQ(d.ask(QELMADDLINFO_GET_CF_REINV_INFO, 0, nullptr), 0) << d.err();
        EXPECT_EQ(d.b.retval_int, 1);
        EXPECT_EQ(d.b.retval_long, settable ? 1 : 2);
        ASSERT_NE(d.b.retval_str, nullptr);
        EXPECT_STREQ(d.b.retval_str, reinterpret_cast<const char *>(e));
    }
    cm_free_intratep(d.cmop, &d.cmop->cmo_cf_reinv_ratep);
}

// Code 154: the host replaces and restores the reinvestment rate where the
// deal lets it; a deal without a rate formula first gets the settable
// formula "0", which a restore comes back to.
TEST(AddlInfoReinvestment, HostSetsTheRate)
{
    ExprDeal d;
    const std::string refused =
        std::string("CF_REINV rate not allowed to be changed for ") + (d.cmop->cmo_dealname ? d.cmop->cmo_dealname : "");
    d.cmop->cmo_cf_reinvestment_state = 1; // reinvestment off
    EXPECT_EQ(d.ask(QELMADDLINFO_SET_CF_REINV_RATE, 1, nullptr, "5"), 1);
    EXPECT_EQ(d.err(), refused);
    d.cmop->cmo_cf_reinvestment_state = 5;
    d.cmop->cmo_accept_user_cf_reinv_rate = 2; // the deal says no
    EXPECT_EQ(d.ask(QELMADDLINFO_SET_CF_REINV_RATE, 1, nullptr, "5"), 1);
    EXPECT_EQ(d.err(), refused);
    // A refused request must not leave the default rate formula behind as a side effect.
    EXPECT_EQ(d.cmop->cmo_cf_reinv_ratep, nullptr);
    d.cmop->cmo_accept_user_cf_reinv_rate = 0;
    // Replace without a text: nothing is done.
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_CF_REINV_RATE, 1, nullptr), 0) << d.err();
    EXPECT_EQ(d.cmop->cmo_cf_reinv_ratep, nullptr);

    // Fetches the formula anew on each call because a replacement swaps the pointer. It must not
    // be called before the rate structure exists.
    auto rate = [&] { return d.value(d.cmop->cmo_cf_reinv_ratep->intrate_expr); };
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_CF_REINV_RATE, 1, nullptr, "2.5"), 0) << d.err();
    ASSERT_NE(d.cmop->cmo_cf_reinv_ratep, nullptr);
    EXPECT_EQ(d.b.retval_long, 0);
    EXPECT_DOUBLE_EQ(rate(), 2.5);
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_CF_REINV_RATE, 1, nullptr, "3+1"), 0) << d.err();
    EXPECT_DOUBLE_EQ(rate(), 4.0);
    // A text that does not parse fails and leaves the rate.
    EXPECT_EQ(d.ask(QELMADDLINFO_SET_CF_REINV_RATE, 1, nullptr, "3+"), 1);
    EXPECT_DOUBLE_EQ(rate(), 4.0);
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_CF_REINV_RATE, 0, nullptr), 0) << d.err();
    // Both replacements hang on the "0" formula, so one restore skips 2.5 and gives 0.
    EXPECT_DOUBLE_EQ(rate(), 0.0);
    // The default is its own base, which keeps it settable for later replacements.
    EXPECT_EQ(expr_get_origexpr(d.cmop->cmo_cf_reinv_ratep->intrate_expr), d.cmop->cmo_cf_reinv_ratep->intrate_expr);
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_CF_REINV_RATE, 0, nullptr), 0) << d.err();
    EXPECT_DOUBLE_EQ(rate(), 0.0);

    // The negative-rate switch, and what the run takes from a negative rate
    // of the host's vector.
    double host_rate = -1.5;
    d.cmop->cmo_vcashflow_reinv_rates = &host_rate;
    d.cmop->cmo_n_cashflow_reinv_rates = 1;
    // With the switch off a negative host rate counts as 0, so -1.5 gives 0; with it on, -1.5
    // comes through unchanged.
    EXPECT_DOUBLE_EQ(cm_get_cashflow_reinv_rate(d.cmop, nullptr), 0.0);
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_CF_REINV_RATE, 2, nullptr, nullptr, 1), 0) << d.err();
    EXPECT_EQ(d.cmop->cmo_cf_reinv_allow_negative, 1);
    EXPECT_DOUBLE_EQ(cm_get_cashflow_reinv_rate(d.cmop, nullptr), -1.5);
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_CF_REINV_RATE, 2, nullptr, nullptr, 0), 0) << d.err();
    EXPECT_DOUBLE_EQ(cm_get_cashflow_reinv_rate(d.cmop, nullptr), 0.0);
    // The vector is a single local double, so the deal must not keep its address beyond this test.
    d.cmop->cmo_vcashflow_reinv_rates = nullptr;
    d.cmop->cmo_n_cashflow_reinv_rates = 0;

    struct Row {
        int no, inpval_int;
        std::string message;
    } rows[] = {{2, 2, "inpval_int must be 0, 1 - (2)"},
                {2, -1, "inpval_int must be 0, 1 - (-1)"},
                {3, 0, "addl_info_no must be 0, 1, 2 - (3)"},
                {-1, 0, "addl_info_no must be 0, 1, 2 - (-1)"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.message);
        EXPECT_EQ(d.ask(QELMADDLINFO_SET_CF_REINV_RATE, r.no, nullptr, nullptr, r.inpval_int), 1);
        EXPECT_EQ(d.err(), r.message);
    }
    // The refused values 2 and -1 must not have reached the switch, which was last set to 0.
    EXPECT_EQ(d.cmop->cmo_cf_reinv_allow_negative, 0);
    cm_free_intratep(d.cmop, &d.cmop->cmo_cf_reinv_ratep);
}

// This request takes the formula itself in the pointer field, not the address of a slot as the set
// request does.
TEST(AddlInfoAnalyzeExpr, NeedsAFormula)
{
    ExprDeal d;
    EXPECT_EQ(d.ask(QELMADDLINFO_ANALYZE_EXPR, 0, nullptr), 1);
    EXPECT_EQ(d.err(), "requires valid expr pointer");
    EXPR e = nullptr;
    ASSERT_EQ(d.trapped([&] { e = cm_pars_expr_str(d.cmop, "1"); }), 0);
    // A constant is no form the analysis describes.
    EXPECT_EQ(d.ask(QELMADDLINFO_ANALYZE_EXPR, 0, e), 1);
    EXPECT_EQ(d.err(), "unknown expression");
    // The analysis does not take over the formula, so the test frees it.
    free_expr_unlink(e);
}
