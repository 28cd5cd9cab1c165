// The run's trigger save lists (save and restore around a trial period,
// growth to the deal's triggers + 2, reuse through the deal's free list),
// the first period ahead whose default assumption is positive, and the
// starting values of a rolling #var array.
#include <gtest/gtest.h>

#include "engine/accounting/cmoacct_period.h"
#include "engine/api/qelm.h"
#include "engine/clock/cmoclock.h"
#include "engine/lang/cmodeclare.h"
#include "engine/symbols/cmosymbl.h"
#include "support/deal_record.h"

namespace {

struct TrigDeal {
    testsupport::OneRecordDeal deal{""};
    CMO *c = deal.cmop;
    TRIGGER t[3]{};
    TrigDeal()
    {
        for (int i = 0; i < 3; i++) {
            t[i].trig_no = i + 1;
            t[i].trig_next = i < 2 ? &t[i + 1] : nullptr;
            t[i].trig_state = 10 + i;
            t[i].trig_eval_per = 5;
            t[i].trig_testval.trigval_cur = 1.0 + i;
            t[i].trig_targetval.trigval_cur = 2.0 + i;
            t[i].trig_trigval.trigval_cur = 3.0 + i;
        }
        c->cmo_first_trigp = &t[0];
        c->cmo_ntriggers = 3;
    }
    ~TrigDeal()
    {
        c->cmo_first_trigp = nullptr;
        c->cmo_ntriggers = 0;
    }
};

TEST(TrigSave, SaveRestoreAndReuse)
{
    TrigDeal d;
    void *lp = nullptr;
    ASSERT_EQ(d.deal.trapped([&] { lp = cm_alloc_trig_save_curval_listp(d.c); }), 0) << d.deal.msg();
    ASSERT_NE(lp, nullptr);
    ASSERT_EQ(d.deal.trapped([&] { cm_reset_triggers_curper(d.c, 1, lp); }), 0) << d.deal.msg();
    // A trial run changes the triggers ...
    for (TRIGGER &tr : d.t) {
        tr.trig_state = 99;
        tr.trig_testval.trigval_cur = tr.trig_targetval.trigval_cur = tr.trig_trigval.trigval_cur = -7.0;
        tr.trig_eval_per = 6;
    }
    // ... and mode 2 puts back what mode 1 saved, each trigger unevaluated.
    ASSERT_EQ(d.deal.trapped([&] { cm_reset_triggers_curper(d.c, 2, lp); }), 0) << d.deal.msg();
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.t[i].trig_state, 10 + i);
        EXPECT_EQ(d.t[i].trig_eval_per, -1);
        EXPECT_EQ(d.t[i].trig_testval.trigval_cur, 1.0 + i);
        EXPECT_EQ(d.t[i].trig_targetval.trigval_cur, 2.0 + i);
        EXPECT_EQ(d.t[i].trig_trigval.trigval_cur, 3.0 + i);
    }
    // Mode 0 only marks every trigger unevaluated.
    d.t[1].trig_eval_per = 4;
    d.t[1].trig_state = 55;
    cm_reset_triggers_curper(d.c, 0, nullptr);
    EXPECT_EQ(d.t[1].trig_eval_per, -1);
    EXPECT_EQ(d.t[1].trig_state, 55);

    // A freed list clears the holder and comes back on the next request.
    void *held = lp;
    cm_free_trig_save_curval_listp(d.c, &lp);
    EXPECT_EQ(lp, nullptr);
    cm_free_trig_save_curval_listp(d.c, &lp); // nothing held: nothing done
    void *again = cm_alloc_trig_save_curval_listp(d.c);
    EXPECT_EQ(again, held);
    void *fresh = cm_alloc_trig_save_curval_listp(d.c);
    EXPECT_NE(fresh, held);
    ASSERT_EQ(d.deal.trapped([&] { cm_reset_triggers_curper(d.c, 1, fresh); }), 0) << d.deal.msg();

    // A deal that gained triggers: the kept array is replaced by one of
    // (triggers + 2) entries before the save, and trigger 5 is restored.
    TRIGGER more[2]{};
    more[0].trig_no = 4, more[1].trig_no = 5;
    d.t[2].trig_next = &more[0];
    more[0].trig_next = &more[1];
    more[1].trig_state = 77;
    more[1].trig_trigval.trigval_cur = 8.5;
    d.c->cmo_ntriggers = 5;
    ASSERT_EQ(d.deal.trapped([&] { cm_reset_triggers_curper(d.c, 1, again); }), 0) << d.deal.msg();
    more[1].trig_state = 0;
    more[1].trig_trigval.trigval_cur = 0.0;
    ASSERT_EQ(d.deal.trapped([&] { cm_reset_triggers_curper(d.c, 2, again); }), 0) << d.deal.msg();
    EXPECT_EQ(more[1].trig_state, 77);
    EXPECT_EQ(more[1].trig_trigval.trigval_cur, 8.5);
    // A list saved for three triggers cannot restore trigger 5.
    EXPECT_NE(d.deal.trapped([&] { cm_reset_triggers_curper(d.c, 2, fresh); }), 0);
    EXPECT_EQ(d.deal.msg(), "CM_RESET_TRIGGERS_CURPER: trigger number outside the save list");
    d.t[2].trig_next = nullptr;
    // The lists go back to the free list; the deal's release frees them.
    cm_free_trig_save_curval_listp(d.c, &again);
    cm_free_trig_save_curval_listp(d.c, &fresh);
}

TEST(LossForecast, FirstPositivePeriodAhead)
{
    struct Row {
        const char *what;
        int aged;                 // periods the run reads its vectors ahead (speed offset)
        int n;                    // cfa_loss_n_defaults
        double v[7];              // 1-based: v[0] unused
        int want;
    };
    const Row rows[] = {
        {"positive from period 3, aged 0", 0, 5, {0, 0, 0, 2, 2, 2}, 3},
        // Read 2 ahead: element 2 + k; the first positive is element 3, k = 1.
        {"aged 2", 2, 5, {0, 0, 0, 2, 2, 2}, 1},
        {"all zero", 0, 5, {0, 0, 0, 0, 0, 0}, 0},
        // Aged past the vector: its last element decides.
        {"aged past, last positive", 6, 5, {0, 0, 0, 0, 0, 1}, 1},
        {"aged past, last zero", 6, 5, {0, 1, 1, 1, 1, 0}, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        testsupport::OneRecordDeal deal{""};
        CMO *c = deal.cmop;
        CMO *top = c->cmo_where_is_matriarch ? c->cmo_where_is_matriarch : c;
        c->cmo_pars_status.cmo_pars_state = 0; // a run, not the base file's reading
        // Five months from issue to the latest update: the deal's age since
        // issue does not move the vector, the run's offset does.
        c->cmo_issue_cdu_date = 20200101;
        c->cmo_latest_cdu_date = 20200601;
        c->cmo_speed_offset = r.aged;
        CFASSUM a{};
        double v[7];
        for (int i = 0; i < 7; i++) v[i] = r.v[i];
        a.cfa_loss_vdefaults = v;
        a.cfa_loss_n_defaults = r.n;
        CFASSUM *saved = top->cmo_dda_cfassump;
        top->cmo_dda_cfassump = &a;
        int got = -1;
        EXPECT_EQ(deal.trapped([&] { got = cm_first_nonzero_loss_forecast_per(c); }), 0) << deal.msg();
        EXPECT_EQ(got, r.want);
        // Without a loss vector there is nothing ahead.
        a.cfa_loss_vdefaults = nullptr;
        EXPECT_EQ(cm_first_nonzero_loss_forecast_per(c), 0);
        top->cmo_dda_cfassump = saved;
        c->cmo_speed_offset = 0;
    }
}

} // namespace

namespace {

// A rolling array of three slots h .. h + 2 before a run whose first period
// is 5 (Q = 4), with the update in period 3 (U = 3): slot h + j stands for
// period Q - j, and the update knows periods 3 and 4 (j = 1, 0) but not
// period 2 (j = 2), which carries the value of period Q - U = 1 slots back.
// Values land in the slots the rolling translation gives for period Q:
// j = 2 in h + 2, j = 1 in h, j = 0 in h + 1.
TEST(RollingVars, StartingValuesBeforeTheRun)
{
    testsupport::OneRecordDeal deal{""};
    CMO *c = deal.cmop;
    c->cmo_curper_anchor_date = 20200125;
    c->cmo_deal_paydd = 25;
    c->cmo_first_curper = 5;
    c->cmo_collat_per_base = 0;
    c->cmo_latest_cdu_date = 20200301;
    ASSERT_EQ(cm_clock_cdu_date_to_curper(c, c->cmo_latest_cdu_date), 3);
    int h = -1;
    ASSERT_EQ(deal.trapped([&] {
        cm_addnew_symvar(c, "#FIRST", 0.0); // slot numbers of rolling arrays start above 0
        h = cm_addnew_symvar(c, "#ROLL", 0.0);
        ASSERT_EQ(cm_addnew_symvar(c, "#ROLL_1", 0.0), h + 1);
        ASSERT_EQ(cm_addnew_symvar(c, "#ROLL_2", 0.0), h + 2);
    }), 0) << deal.msg();
    SYMVAR_INFO *e[3];
    for (int j = 0; j < 3; j++) {
        e[j] = cm_symvar_entry(c, h + j);
        ASSERT_NE(e[j], nullptr);
        e[j]->symvar_rolling_base = h;
        e[j]->symvar_init_value = 10.0 + j;
    }
    e[0]->symvar_upper_index = 2;
    // Issue values: j = 2 carries slot h + 1 (11); j = 1 is 11, j = 0 is 10.
    ASSERT_EQ(deal.trapped([&] { cm_init_rolling_symvar_array(c, h, 0); }), 0) << deal.msg();
    EXPECT_EQ(e[2]->symvar_value, 11.0);
    EXPECT_EQ(e[0]->symvar_value, 11.0);
    EXPECT_EQ(e[1]->symvar_value, 10.0);
    // Update values with slot h + 1 not set: the carried value counts as 0,
    // j = 1 repeats j = 2's 0, and j = 0 takes slot h's 20.
    e[0]->symvar_cdu_value = 20.0;
    e[1]->symvar_cdu_value = -1e20;
    e[2]->symvar_cdu_value = 22.0;
    ASSERT_EQ(deal.trapped([&] { cm_init_rolling_symvar_array(c, h, 1); }), 0) << deal.msg();
    EXPECT_EQ(e[2]->symvar_value, 0.0);
    EXPECT_EQ(e[0]->symvar_value, 0.0);
    EXPECT_EQ(e[1]->symvar_value, 20.0);
}

} // namespace

namespace {

// At the start of period 5 a three-slot rolling array (base period 0)
// moves on: period 5's slot (h + 5 % 3 = h + 2) takes period 4's (h + 1).
TEST(RollingVars, PeriodStartCarriesThePreviousSlot)
{
    testsupport::OneRecordDeal deal{""};
    CMO *c = deal.cmop;
    int h = -1;
    ASSERT_EQ(deal.trapped([&] {
        cm_addnew_symvar(c, "#FIRST", 0.0); // slot numbers of rolling arrays start above 0
        h = cm_addnew_symvar(c, "#ROLL", 0.0);
        cm_addnew_symvar(c, "#ROLL_1", 0.0);
        cm_addnew_symvar(c, "#ROLL_2", 0.0);
    }), 0) << deal.msg();
    const double values[3] = {1.0, 7.0, 3.0};
    for (int j = 0; j < 3; j++) {
        SYMVAR_INFO *ep = cm_symvar_entry(c, h + j);
        ASSERT_NE(ep, nullptr);
        ep->symvar_rolling_base = h;
        ep->symvar_value = values[j];
    }
    cm_symvar_entry(c, h)->symvar_upper_index = 2;
    int32_t bases[1] = {h};
    c->cmo_rolling_bases = bases;
    c->cmo_n_rolling_bases = 1;
    c->cmo_collat_per_base = 0;
    c->cmo_curper = 5;
    EXPECT_EQ(deal.trapped([&] { cm_init_block_flags(c); }), 0) << deal.msg();
    c->cmo_rolling_bases = nullptr;
    c->cmo_n_rolling_bases = 0;
    EXPECT_EQ(cm_symvar_entry(c, h + 2)->symvar_value, 7.0);
    EXPECT_EQ(cm_symvar_entry(c, h + 1)->symvar_value, 7.0);
    EXPECT_EQ(cm_symvar_entry(c, h)->symvar_value, 1.0);
}

} // namespace
