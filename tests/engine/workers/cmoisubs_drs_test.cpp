// Reset-forecast requests: the allocator's not-set markers, the deal's
// per-period records in order, and the validation of a request, check by
// check in the order the checks run. The deal is a CDO whole-loan deal with
// hand-made triggers, redemptions and expenses linked into the record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/lang/cmodeclare.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/workers/cmoisubs_drs.h"
#include "sys/commutil_mem.h"
#include "support/deal_record.h"

using testsupport::OneRecordDeal;

namespace {

// Stands in wherever a deal element needs an expression. It is a writable array because the struct
// fields take a plain char pointer, and elements that must count as having no formula simply leave
// that field null.
char g_formula[] = "1";

// Borrows the base class's deal record and points it at arrays that are members of this struct.
// The record and the list links therefore hold addresses inside the object, so it must stay where
// it was built and must not be copied.
struct DrsDeal : OneRecordDeal {
    DrsDeal() : OneRecordDeal("")
    {
        saved_types = cmop->cmo_asset_types;
        saved_ntypes = cmop->cmo_n_asset_types;
        // The record points at the member cdo rather than at a copy of its value, so a test can
        // assign d.cdo after construction and the validator sees the new asset type.
        cmop->cmo_asset_types = &cdo;
        cmop->cmo_n_asset_types = 1;
        cmop->cmo_category = 2;
        cmop->cmo_curper_anchor_date = 20240125; // period 1: Jan 2024
        // Periods count months from the anchor: January is 1, so startper 3 makes 20240300 the
        // earliest month a request may name, and 20240200 (period 2) is refused.
        cmop->cmo_startper = 3;                  // first forecast: Mar 2024

        // Triggers 1 "OC_TEST" (with target formula) and 2 "IC_TEST" (without).
        trig[0].trig_no = 1;
        trig[0].trig_name = const_cast<char *>("OC_TEST");
        trig[0].trig_targetval.trigval_exprp = g_formula;
        trig[0].trig_next = &trig[1];
        trig[1].trig_no = 2;
        trig[1].trig_name = const_cast<char *>("IC_TEST");
        // The count is kept by hand next to the list. Number checks depend on it: with 2 triggers,
        // a request for trigger 3 is refused as invalid.
        cmop->cmo_first_trigp = &trig[0];
        cmop->cmo_ntriggers = 2;

        // Redemptions 1 "CALL" (window date) and 2 "CLEANUP" (none).
        optr[0].optr_no = 1;
        std::strcpy(optr[0].optr_name, "CALL");
        optr[0].optr_date = 20260125;
        optr[0].optr_next = &optr[1];
        // The date stays 0 from the value-initialised array, which is what makes a request for
        // redemption 2 fail with "has no optrw_date".
        optr[1].optr_no = 2;
        std::strcpy(optr[1].optr_name, "CLEANUP");
        cmop->cmo_first_optrp = &optr[0];
        cmop->cmo_n_optredeems = 2;

        // Expenses 1 "SEN_MGT" (formula, MISCVAL "RATE" with formula and
        // "CAP" without) and 2 "SUB_MGT" (no formula).
        mv[0].emv_name = const_cast<char *>("RATE");
        mv[0].emv_expr = g_formula;
        mv[0].emv_next = &mv[1];
        mv[1].emv_name = const_cast<char *>("CAP");
        exps[0].exp_no = 1;
        std::strcpy(exps[0].exp_name, "SEN_MGT");
        exps[0].exp_formula = g_formula;
        exps[0].exp_miscval_list = &mv[0];
        exps[0].exp_next = &exps[1];
        // exp_formula and exp_miscval_list stay null here, so a request that replaces this
        // expense's formula has nothing to replace and is refused.
        exps[1].exp_no = 2;
        std::strcpy(exps[1].exp_name, "SUB_MGT");
        cmop->cmo_first_expp = &exps[0];
        cmop->cmo_nexpenses = 2;

        // Group 0, a ground group.
        saved_vgroupp = cmop->cmo_vgroupp;
        saved_max_groupno = cmop->cmo_max_groupno;
        group0.group_is_ground = 1;
        vgroup[0] = &group0;
        cmop->cmo_vgroupp = vgroup;
        // The highest group number is 0, so the one-element vgroup array covers the whole range of
        // group numbers.
        cmop->cmo_max_groupno = 0;
    }
    ~DrsDeal()
    {
        // Must run while cmop is still alive, because the free goes through its cmo_sys. Only the
        // struct is released: names, expressions and payment arrays hung on it belong to the test.
        for (QELMDRF_MOD *m : mods) norvasys_free(m, sizeof *m, &cmop->cmo_sys, nullptr);
        cm_free_cmodrf_list(cmop);
        cmop->cmo_asset_types = saved_types;
        cmop->cmo_n_asset_types = saved_ntypes;
        // The lists point into this object's own arrays, so they are unlinked before those members
        // and then the base class are destroyed. They are cleared, not restored, which assumes
        // that the base record starts without triggers, redemptions and expenses.
        cmop->cmo_first_trigp = nullptr;
        cmop->cmo_ntriggers = 0;
        cmop->cmo_first_optrp = nullptr;
        cmop->cmo_n_optredeems = 0;
        cmop->cmo_first_expp = nullptr;
        cmop->cmo_nexpenses = 0;
        cmop->cmo_vgroupp = saved_vgroupp;
        cmop->cmo_max_groupno = saved_max_groupno;
    }
    // The fixture keeps ownership: the entry is freed in the destructor, so callers use the
    // pointer only while the deal lives and never free it. The final 1 asks for the not-set
    // markers.
    QELMDRF_MOD *mod(int type)
    {
        mods.push_back(cm_alloc_qelmdrf_mod_struct(cmop, type, 1));
        return mods.back();
    }
    // Validates the request; "" when accepted, else the message.
    std::string validate(long date, std::vector<QELMDRF_MOD *> list)
    {
        // An empty list becomes count 0 with a null pointer, which is reported as a bad count. The
        // case of a positive count with a null pointer cannot be built through this helper.
        QELMDRF req{date, (int)list.size(), list.empty() ? nullptr : list.data()};
        char *msg = nullptr;
        int rc = cm_validate_user_qelmdrfp(cmop, &req, &msg, 0);
        // The text is copied before the free, since the message is heap memory that the caller has
        // to release.
        std::string s = msg ? msg : "";
        std::free(msg);
        // Ties the return code to the message: 1 must come with a text and 0 without one. A
        // refusal that gives no reason fails here even when the caller compares only the text.
        EXPECT_EQ(rc, s.empty() ? 0 : 1) << s;
        return s;
    }

    int32_t cdo = 20;
    int32_t *saved_types = nullptr;
    int32_t saved_ntypes = 0;
    TRIGGER trig[2]{};
    OPTREDEEM optr[2]{};
    EXPMISCVAL mv[2]{};
    EXPENSE exps[2]{};
    GROUP group0{};
    GROUP *vgroup[1]{};
    GROUP **saved_vgroupp = nullptr;
    int32_t saved_max_groupno = 0;
    // Each entry to be freed with the deal, including those a test allocates directly and pushes
    // itself.
    std::vector<QELMDRF_MOD *> mods;
};

// Numbers and dates use -999 and amounts use -1e-20, so that a real 0 can be told apart from a
// value nobody set. Counts, pointers and the coupon type start at zero instead.
TEST(ResetForecastRequests, TheAllocatorWritesTheNotSetMarkers)
{
    DrsDeal d;
    QELMDRF_MOD *t = d.mod(QELMDRF_MOD_TYPE_TRANCHE);
    const QELMDRF_MOD_TRANCHE &tr = t->qelmdrf_mod_u.qelmdrf_mod_tranche;
    EXPECT_EQ(t->qelmdrf_mod_type, 2);
    EXPECT_EQ(tr.qelmdrfm_tr_trno, -999);
    EXPECT_EQ(tr.qelmdrfm_tr_balance, -1e-20);
    EXPECT_EQ(tr.qelmdrfm_tr_coupon_type, 0);
    EXPECT_EQ(tr.qelmdrfm_tr_fixed_rate, -1e-20);
    EXPECT_EQ(tr.qelmdrfm_tr_float_indexno, -999);
    EXPECT_EQ(tr.qelmdrfm_tr_float_margin, -1e-20);
    EXPECT_EQ(tr.qelmdrfm_tr_float_floor, -1e-20);
    EXPECT_EQ(tr.qelmdrfm_tr_n_balance_sched, 0);
    EXPECT_EQ(tr.qelmdrfm_tr_v_balance_sched, nullptr);

    const QELMDRF_MOD_DEAL &dl = d.mod(1)->qelmdrf_mod_u.qelmdrf_mod_deal;
    EXPECT_EQ(dl.qelmdrfm_deal_terminate_date, -999);
    EXPECT_EQ(dl.qelmdrfm_deal_reinv_end_date, -999);
    EXPECT_EQ(d.mod(3)->qelmdrf_mod_u.qelmdrf_mod_collat.qelmdrfm_collat_balance, -1e-20);
    const QELMDRF_MOD_TRIGGER &tg = d.mod(4)->qelmdrf_mod_u.qelmdrf_mod_trigger;
    EXPECT_EQ(tg.qelmdrfm_trigger_trigno, -999);
    EXPECT_EQ(tg.qelmdrfm_trigger_targetval, -1e-20);
    const QELMDRF_MOD_OPTREDEEM &o = d.mod(5)->qelmdrf_mod_u.qelmdrf_mod_optredeem;
    EXPECT_EQ(o.qelmdrfm_optredeem_optr_optrno, -999);
    EXPECT_EQ(o.qelmdrfm_optredeem_optrw_date, -999);
    const QELMDRF_MOD_EXPENSE &e = d.mod(6)->qelmdrf_mod_u.qelmdrf_mod_expense;
    EXPECT_EQ(e.qelmdrfm_expense_expno, -999);
    EXPECT_EQ(e.qelmdrfm_expense_miscval_name, nullptr);
    EXPECT_EQ(e.qelmdrfm_expense_expr, nullptr);
    EXPECT_EQ(e.qelmdrfm_expense_n_payments, 0);

    // Without defaults, and for an unknown type, the record is all zero.
    QELMDRF_MOD zero{};
    // Called directly because mod() always asks for defaults. With 0 as the last argument the type
    // is still written, but the union keeps no markers.
    d.mods.push_back(cm_alloc_qelmdrf_mod_struct(d.cmop, 2, 0));
    EXPECT_EQ(d.mods.back()->qelmdrf_mod_type, 2);
    // Compares the bytes of the whole union, so markers written into the member of some other type
    // would be noticed too.
    EXPECT_EQ(std::memcmp(&d.mods.back()->qelmdrf_mod_u, &zero.qelmdrf_mod_u, sizeof zero.qelmdrf_mod_u), 0);
    d.mods.push_back(cm_alloc_qelmdrf_mod_struct(d.cmop, 9, 1));
    EXPECT_EQ(std::memcmp(&d.mods.back()->qelmdrf_mod_u, &zero.qelmdrf_mod_u, sizeof zero.qelmdrf_mod_u), 0);
}

TEST(ResetForecastRequests, RecordsAreKeptOnePerPeriodInAscendingOrder)
{
    DrsDeal d;
    // The last argument decides whether a missing record is created. With 0 the search returns
    // null and must leave the list empty, as the next check confirms.
    EXPECT_EQ(cm_find_cmodrfp(d.cmop, 7, 0), nullptr);
    EXPECT_EQ(d.cmop->cmo_first_drfp, nullptr);
    // The creation order 7, 3, 12, 9 covers each place an insert can happen, starting with the
    // empty list.
    CMODRF *r7 = cm_find_cmodrfp(d.cmop, 7, 1);
    CMODRF *r3 = cm_find_cmodrfp(d.cmop, 3, 1);   // before the head
    CMODRF *r12 = cm_find_cmodrfp(d.cmop, 12, 1); // after the last
    CMODRF *r9 = cm_find_cmodrfp(d.cmop, 9, 1);   // in between
    EXPECT_EQ(cm_find_cmodrfp(d.cmop, 9, 1), r9);  // found, not made again
    // The same pointer comes back after three more inserts, so callers may hold on to a record
    // while the list grows.
    EXPECT_EQ(cm_find_cmodrfp(d.cmop, 7, 0), r7);
    std::vector<int> pers;
    for (CMODRF *p = d.cmop->cmo_first_drfp; p; p = p->cmodrf_next) pers.push_back(p->cmodrf_per);
    EXPECT_EQ(pers, (std::vector<int>{3, 7, 9, 12}));
    EXPECT_EQ(d.cmop->cmo_first_drfp, r3);
    EXPECT_EQ(r12->cmodrf_next, nullptr);
    EXPECT_EQ(r7->cmodrf_applied, 0);
}

// Sets only the number. The target value keeps its -1e-20 marker, and the validator accepts an
// entry in that state.
QELMDRF_MOD *trig_mod(DrsDeal &d, int no)
{
    QELMDRF_MOD *m = d.mod(QELMDRF_MOD_TYPE_TRIGGER);
    m->qelmdrf_mod_u.qelmdrf_mod_trigger.qelmdrfm_trigger_trigno = no;
    return m;
}
// The default date equals the allocator's marker, meaning no new date. Passing 0 is different: it
// counts as a date and is refused as invalid.
QELMDRF_MOD *optr_mod(DrsDeal &d, int no, long date = -999)
{
    QELMDRF_MOD *m = d.mod(QELMDRF_MOD_TYPE_OPTREDEEM);
    m->qelmdrf_mod_u.qelmdrf_mod_optredeem.qelmdrfm_optredeem_optr_optrno = no;
    m->qelmdrf_mod_u.qelmdrf_mod_optredeem.qelmdrfm_optredeem_optrw_date = date;
    return m;
}
// Without a miscval name the entry addresses the expense itself. Strings and payments are stored
// as pointers, so they must outlive the validation. The pointer and the count are separate
// arguments so that rows can make them disagree.
QELMDRF_MOD *exp_mod(DrsDeal &d, int no, const char *miscval = nullptr, const char *expr = nullptr,
                     double *pay = nullptr, int npay = 0)
{
    QELMDRF_MOD *m = d.mod(QELMDRF_MOD_TYPE_EXPENSE);
    QELMDRF_MOD_EXPENSE &e = m->qelmdrf_mod_u.qelmdrf_mod_expense;
    e.qelmdrfm_expense_expno = no;
    e.qelmdrfm_expense_miscval_name = const_cast<char *>(miscval);
    e.qelmdrfm_expense_expr = const_cast<char *>(expr);
    e.qelmdrfm_expense_v_payments = pay;
    e.qelmdrfm_expense_n_payments = npay;
    return m;
}
// Passing -1e-20 leaves the balance not set, which is accepted although it is below zero; -2.5 is
// refused as a real negative balance.
QELMDRF_MOD *collat_mod(DrsDeal &d, double bal)
{
    QELMDRF_MOD *m = d.mod(QELMDRF_MOD_TYPE_COLLAT);
    m->qelmdrf_mod_u.qelmdrf_mod_collat.qelmdrfm_collat_balance = bal;
    return m;
}

TEST(ResetForecastRequests, EachCheckRefusesWithItsMessage)
{
    // Only the pointer and the count matter to the expected messages, not the amounts.
    double pay[2] = {100.0, 50.0};
    struct Row {
        const char *name;
        long date;
        // A function rather than a ready list, because entries must be allocated from the row's
        // own deal, which exists only inside the loop. Plain function pointers allow no captures,
        // so the payments come in as an argument.
        std::vector<QELMDRF_MOD *> (*list)(DrsDeal &, double *);
        const char *want;
    };
    // The whole message is compared, including the number or name it quotes. Positions in the list
    // count from 0, so a null third entry is reported as qelmdrf_v_modp[2].
    const Row rows[] = {
        {"day part", 20240615, [](DrsDeal &d, double *) { return std::vector{trig_mod(d, 1)}; },
         "qelmdrf_reset_date (20240615) must have DD = 0"},
        {"before first forecast month", 20240200, [](DrsDeal &d, double *) { return std::vector{trig_mod(d, 1)}; },
         "month for qelmdrf_reset_date (20240200) is before first FCAST month"},
        {"no entries", 20240600, [](DrsDeal &, double *) { return std::vector<QELMDRF_MOD *>{}; },
         "qelmdrf_n_modp must be > 0"},
        {"null entry at 2", 20240600,
         [](DrsDeal &d, double *) { return std::vector<QELMDRF_MOD *>{trig_mod(d, 1), optr_mod(d, 1), nullptr}; },
         "qelmdrf_v_modp[2] must be not null"},
        {"bad type", 20240600,
         [](DrsDeal &d, double *) {
             // The type is changed after allocation, so everything else in the entry is valid for
             // trigger 1. Freeing still works because it uses the struct's size, not its type.
             QELMDRF_MOD *m = trig_mod(d, 1);
             m->qelmdrf_mod_type = 7;
             return std::vector{m};
         },
         "invalid qelmdrf_mod_type (7)"},
        {"two deal entries", 20240600,
         [](DrsDeal &d, double *) { return std::vector{d.mod(1), trig_mod(d, 1), d.mod(1)}; },
         "multiple qelmdrf_mod_deal not expected"},
        {"two collateral entries", 20240600,
         [](DrsDeal &d, double *) { return std::vector{collat_mod(d, 5e6), collat_mod(d, 4e6)}; },
         "multiple qelmdrf_mod_collat not expected"},
        {"negative collateral balance", 20240600,
         [](DrsDeal &d, double *) { return std::vector{collat_mod(d, -2.5)}; },
         "invalid qelmdrfm_collat_balance (-2.50)"},
        {"trigger 0", 20240600, [](DrsDeal &d, double *) { return std::vector{trig_mod(d, 0)}; },
         "invalid qelmdrfm_trigger_trigno (0)"},
        {"trigger beyond count", 20240600, [](DrsDeal &d, double *) { return std::vector{trig_mod(d, 3)}; },
         "invalid qelmdrfm_trigger_trigno (3)"},
        {"trigger without target", 20240600, [](DrsDeal &d, double *) { return std::vector{trig_mod(d, 2)}; },
         "trigger (IC_TEST) has no targetval expr"},
        {"same trigger twice", 20240600,
         [](DrsDeal &d, double *) { return std::vector{trig_mod(d, 1), optr_mod(d, 1), trig_mod(d, 1)}; },
         "multiple qelmdrf_mod_trigger with same trigno (1) not expected"},
        {"redemption -999", 20240600, [](DrsDeal &d, double *) { return std::vector{optr_mod(d, -999)}; },
         "invalid qelmdrfm_optredeem_optr_optrno (-999)"},
        {"redemption without window", 20240600, [](DrsDeal &d, double *) { return std::vector{optr_mod(d, 2)}; },
         "optredeem (CLEANUP) has no optrw_date"},
        {"same redemption twice", 20240600,
         [](DrsDeal &d, double *) { return std::vector{optr_mod(d, 1), optr_mod(d, 1, 20270125)}; },
         "multiple qelmdrf_mod_optredeem with same optrno (1) not expected"},
        {"redemption date 0", 20240600, [](DrsDeal &d, double *) { return std::vector{optr_mod(d, 1, 0)}; },
         "invalid qelmdrfm_optredeem_optrw_date (0)"},
        {"expense 3", 20240600, [](DrsDeal &d, double *) { return std::vector{exp_mod(d, 3)}; },
         "invalid qelmdrfm_expense_expno (3)"},
        {"unknown miscval", 20240600, [](DrsDeal &d, double *) { return std::vector{exp_mod(d, 1, "FLOOR")}; },
         "invalid qelmdrfm_expense_miscval_name (FLOOR)"},
        {"expense without formula", 20240600,
         [](DrsDeal &d, double *) { return std::vector{exp_mod(d, 2, nullptr, "0.5")}; },
         "expense (SUB_MGT) has no formula"},
        {"miscval without formula", 20240600,
         [](DrsDeal &d, double *) { return std::vector{exp_mod(d, 1, "CAP", "0.5")}; },
         "expense (SEN_MGT) MISCVAL (CAP) has no formula"},
        {"payments, count 0", 20240600,
         [](DrsDeal &d, double *p) { return std::vector{exp_mod(d, 1, nullptr, nullptr, p, 0)}; },
         "qelmdrfm_expense_n_payments must > 0 with qelmdrfm_expense_v_payments"},
        {"payments for a miscval", 20240600,
         [](DrsDeal &d, double *p) { return std::vector{exp_mod(d, 1, "RATE", nullptr, p, 2)}; },
         "qelmdrfm_expense_v_payments not allowed for MISCVAL"},
        {"payments and formula", 20240600,
         [](DrsDeal &d, double *p) { return std::vector{exp_mod(d, 1, nullptr, "0.5", p, 2)}; },
         "qelmdrfm_expense_v_payments / qelmdrfm_expense_expr can be both set"},
        {"payments on a parsed expense", 20240600,
         [](DrsDeal &d, double *p) { return std::vector{exp_mod(d, 1, nullptr, nullptr, p, 2)}; },
         "qelmdrfm_expense_v_payments only supported on expense created after parsing"},
        {"count without payments", 20240600,
         [](DrsDeal &d, double *) { return std::vector{exp_mod(d, 1, nullptr, nullptr, nullptr, 2)}; },
         "qelmdrfm_expense_n_payments not zero but qelmdrfm_expense_v_payments is null"},
        {"same expense twice", 20240600,
         [](DrsDeal &d, double *) { return std::vector{exp_mod(d, 1, nullptr, "0.4"), exp_mod(d, 1, nullptr, "0.5")}; },
         "multiple qelmdrf_mod_expense with same expno (1) not expected"},
        {"same miscval twice", 20240600,
         [](DrsDeal &d, double *) { return std::vector{exp_mod(d, 1, "RATE", "0.4"), exp_mod(d, 1, "RATE", "0.5")}; },
         "multiple qelmdrf_mod_expense with same expno (1) (miscval_name: RATE) not expected"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh deal for each row keeps entries and state from leaking into the next one, and it
        // outlives the request built from it.
        DrsDeal d;
        EXPECT_EQ(d.validate(r.date, r.list(d, pay)), r.want);
    }
}

TEST(ResetForecastRequests, AValidRequestIsAcceptedAndAMonthIsSetUpOnce)
{
    DrsDeal d;
    // The expense's own formula and one of its MISCVALs are different targets.
    std::vector<QELMDRF_MOD *> list{d.mod(1), collat_mod(d, -1e-20), trig_mod(d, 1), optr_mod(d, 1, 20270125),
                                    exp_mod(d, 1, nullptr, "0.4"), exp_mod(d, 1, "RATE", "0.5")};
    // Accepting June does not reserve it: validation creates no period record, so the same list
    // can be validated again for another month.
    EXPECT_EQ(d.validate(20240600, list), "");
    EXPECT_EQ(d.validate(20240300, list), ""); // the first forecast month itself

    // June 2024 is period 6 of a deal whose period 1 is January 2024.
    cm_find_cmodrfp(d.cmop, 6, 1);
    EXPECT_EQ(d.validate(20240600, list), "RESET FCAST for month (202406) already setup");
    EXPECT_EQ(d.validate(20240700, list), "");

    // A count without a list.
    QELMDRF req{20240700, 1, nullptr};
    char *msg = nullptr;
    EXPECT_EQ(cm_validate_user_qelmdrfp(d.cmop, &req, &msg, 0), 1);
    EXPECT_STREQ(msg, "qelmdrf_v_modp must be not null");
    std::free(msg);
}

TEST(ResetForecastRequests, OnlyCdoWholeLoanDealsTakeResetForecasts)
{
    struct Row {
        int32_t asset;
        unsigned char category;
    };
    // Each row breaks one half of the accepted pair, asset type 20 with category 2, which shows
    // that both are required.
    for (Row r : {Row{19, 2}, Row{20, 1}}) {
        SCOPED_TRACE(r.asset);
        DrsDeal d;
        d.cdo = r.asset;
        d.cmop->cmo_category = r.category;
        // Day 15 would be refused on its own, so getting this message shows that the kind of deal
        // is checked before the date.
        EXPECT_EQ(d.validate(20240615, {trig_mod(d, 1)}), "RESET FCAST only allowed for CDO/CLO");
        // In query mode the message is kept but the answer is 0.
        QELMDRF req{20240615, 0, nullptr};
        char *msg = nullptr;
        // In query mode the return value cannot tell the two outcomes apart; a caller has to look
        // at whether a message was set.
        EXPECT_EQ(cm_validate_user_qelmdrfp(d.cmop, &req, &msg, 1), 0);
        EXPECT_STREQ(msg, "RESET FCAST only allowed for CDO/CLO");
        std::free(msg);
    }
    DrsDeal d;
    // Day 15, count 0 and a null list would each fail a normal validation. On an accepted deal,
    // query mode looks at none of them and sets no message, so there is nothing to free.
    QELMDRF req{20240615, 0, nullptr};
    char *msg = nullptr;
    EXPECT_EQ(cm_validate_user_qelmdrfp(d.cmop, &req, &msg, 1), 0); // query mode: only the deal kind
    EXPECT_EQ(msg, nullptr);
}

QELMDRF_MOD *tr_mod(DrsDeal &d, int no)
{
    QELMDRF_MOD *m = d.mod(QELMDRF_MOD_TYPE_TRANCHE);
    m->qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_trno = no;
    return m;
}

// Tranches 1 and 3 of a deal counting 3 and without residual tranche: the
// number checks come before the tranche is looked at.
TEST(ResetForecastRequests, TrancheNumbersAreCheckedFirst)
{
    struct Row {
        const char *name;
        std::vector<int> trnos; // the last entry is validated
        const char *want;
    };
    // With tranches 1 and 3 and a count of 3, number 4 fails the range, while 2 lies inside it but
    // matches no tranche in the list. Being within the count is therefore not enough.
    const Row rows[] = {
        {"no residual tranche: 0", {0}, "invalid qelmdrfm_tr_trno (0)"},
        {"beyond the count", {4}, "invalid qelmdrfm_tr_trno (4)"},
        {"same number twice", {3, 3}, "multiple qelmdrf_mod_tranche with same trno (3) not expected"},
        {"a number without tranche", {2}, "invalid qelmdrfm_tr_trno (2)"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        DrsDeal d;
        TRANCHE t1{}, t3{};
        t1.t_trancheno = 1;
        t1.t_next = &t3;
        t3.t_trancheno = 3;
        TRANCHE *saved = d.cmop->cmo_first_trp;
        int32_t saved_n = d.cmop->cmo_ntranches;
        // The tranches are locals that die before the deal does, so the record's own list and
        // count must be put back at the end of each pass. The checks are EXPECTs, which do not
        // leave the loop early.
        d.cmop->cmo_first_trp = &t1;
        d.cmop->cmo_ntranches = 3;
        std::vector<QELMDRF_MOD *> list;
        for (int no : r.trnos) list.push_back(tr_mod(d, no));
        QELMDRF req{20240600, (int)list.size(), list.data()};
        char *msg = nullptr;
        // The entry is passed together with the whole request, because finding a duplicate means
        // comparing it with the others. For {3, 3} the second entry is the one examined.
        EXPECT_EQ(cm_validate_user_qelmdrfp_tranche(d.cmop, &req, list.back(), &msg, 0), 1);
        EXPECT_STREQ(msg, r.want);
        std::free(msg);
        // Lists of one entry must give the same message through the full validation. The duplicate
        // pair is checked only by the direct call above.
        if (r.trnos.size() == 1) {
            EXPECT_EQ(d.validate(20240600, list), r.want);
        }
        d.cmop->cmo_first_trp = saved;
        d.cmop->cmo_ntranches = saved_n;
    }
}

// The flag on group 0 decides, not the number of groups: the deal still has only that one group,
// yet the message speaks of a multi-group deal.
TEST(ResetForecastRequests, CollateralNeedsAGroundGroupZero)
{
    DrsDeal d;
    d.group0.group_is_ground = 0;
    EXPECT_EQ(d.validate(20240600, {collat_mod(d, 5e6)}), "qelmdrf_mod_collat not supported for multi-group deal");
}

} // namespace
