// The credit support handed out for a tranche and the exchanges a tranche
// takes part in, on a class tree made in code: ROOT (SUBORD) over SENIOR
// (T1, 600) and SUB (T2, 400), a whole-loan deal with losses whose credit
// model made the tranches' records. The test writes the figures into the
// records itself; what is checked is which record (or which reason) the
// lookup gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo_credit.h"
#include "engine/api/qelm.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/period/cmopay_credit.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "sys/commutil_mem.h"
#include "support/class_tree_deal.h"

using testsupport::ClassTreeDeal;

namespace {

constexpr int kGD = QELMADDLINFO_INPVAL_CREDIT_SUPPORT_GROUP_DIRECTED;

struct SupportDeal : ClassTreeDeal {
    CLASS *root, *senior, *sub;
    BLOCK *bs, *bj;
    SupportDeal()
    {
        root = cls("ROOT", WDT_SUBORD);
        senior = cls("SENIOR", WDT_PRORATA, root);
        sub = cls("SUB", WDT_PRORATA, root);
        bs = block(senior, 5.0, 0, 600);
        bj = block(sub, 5.0, 0, 400);
        finish();
        cmop->cmo_has_loss_model = 1;
        EXPECT_EQ(trapped([&] { cm_build_credit_model(cmop); }), 0) << msg();
        // The slots tell the records apart: now, at issue, latest update,
        // then the group-directed three.
        for (TRANCHE *t : {t1(), t2()})
            for (int k = 0; k < 6; k++) t->t_credsupp[k].cs_amount = 100.0 * t->t_trancheno + k;
        for (TRANCHE *t : {t1(), t2()}) t->t_latest_bal = t->t_origbal = 1.0;
    }
    TRANCHE *t1() { return bs->pb_trp; }
    TRANCHE *t2() { return bj->pb_trp; }
    // The slot of the record the lookup gives, -1 none.
    int slot(TRANCHE *t, int mode, int flags = 0, const char **msgp = nullptr, int *statusp = nullptr)
    {
        CREDIT_SUPPORT *r = nullptr;
        EXPECT_EQ(trapped([&] { r = cm_get_tranche_credsupp(cmop, t, mode, msgp, statusp, flags); }), 0) << msg();
        return r ? (int)(r - t->t_credsupp) : -1;
    }
};

// Which record of the tranche each variant gives: the latest update's (0),
// the issue's (1), and the run's (2) once the run has refreshed the support,
// the latest update's before; the group-directed ones with 0x40 when they
// are of the group-directed kind.
TEST(TrancheCreditSupport, RecordOfTheVariant)
{
    SupportDeal d;
    TRANCHE *t = d.t1();
    ASSERT_NE(t->t_credsupp_recs, nullptr);
    EXPECT_EQ(d.slot(t, 0), 2);
    EXPECT_EQ(d.slot(t, 1), 1);
    EXPECT_EQ(d.slot(t, 2), 2); // no refresh yet
    d.cmop->cmo_credsupp_per = 3;
    EXPECT_EQ(d.slot(t, 2), 0);
    EXPECT_EQ(d.slot(t, 7), -1);
    // Group-directed: refused while absent or not of the group-directed kind.
    const char *msg = nullptr;
    int status = -1;
    EXPECT_EQ(d.slot(t, 1, kGD, &msg, &status), -1);
    ASSERT_NE(msg, nullptr);
    EXPECT_STREQ(msg, "Group-directed credit support is not meaningful for tranche \"%s\" ");
    EXPECT_EQ(status, 1);
    t->t_credsupp_gd_made = 1;
    EXPECT_EQ(d.slot(t, 1, kGD), -1);
    t->t_credsupp[4].cs_ints[0] = -3;
    EXPECT_EQ(d.slot(t, 1, kGD, &msg), 4);
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(d.slot(t, 0, kGD), -1); // the latest update's is not group-directed
}

// The reasons a tranche has no support, first rule first, with the texts
// and the not-available flag (0 only for a deal without losses).
TEST(TrancheCreditSupport, ReasonsForNoSupport)
{
    struct Row {
        const char *what;
        void (*set)(SupportDeal &);
        const char *want;
        int status;
    } rows[] = {
        {"deal without losses", [](SupportDeal &d) { d.cmop->cmo_has_loss_model = 0; },
         "Credit support is not meaningful for deals without losses", 0},
        {"pseudo tranche", [](SupportDeal &d) { d.t1()->t_kind = 1; }, "Pseudo Tranche \"%s\" doesn't have credit support",
         1},
        {"notional and out of support",
         [](SupportDeal &d) {
             d.t1()->t_notional_type = TRANCHE_NOTIONAL_ALL;
             d.t1()->t_flags |= TRANCHE_FLAG_NO_CREDSUPP;
             d.t1()->t_has_outside_block = 1;
         },
         "Notional tranche \"%s\" doesn't have credit support", 1},
        {"block outside of the deal",
         [](SupportDeal &d) {
             d.t1()->t_has_outside_block = 1;
             d.t1()->t_flags |= TRANCHE_FLAG_NO_CREDSUPP;
         },
         "Tranche \"%s\" has block that is outside of deal", 1},
        {"no calculated support", [](SupportDeal &d) { d.t1()->t_flags |= TRANCHE_FLAG_NO_CREDSUPP; },
         "Calculated credit support is not available for tranche \"%s\" ", 1},
        {"notional by formula",
         [](SupportDeal &d) {
             d.t1()->t_notional_type = TRANCHE_NOTIONAL_ALL;
             d.bs->pb_notional_kind = 5;
         },
         "Tranche \"%s\" is notional with a complex balance, for which credit support can't be calculated.", 1},
        {"created after issue", [](SupportDeal &d) { d.t1()->t_flags |= TRANCHE_FLAG_CREATION; },
         "Original credit support is not available for tranche \"%s\" ", 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        SupportDeal d;
        r.set(d);
        const char *msg = nullptr;
        int status = -1;
        EXPECT_EQ(d.slot(d.t1(), 1, 0, &msg, &status), -1);
        ASSERT_NE(msg, nullptr);
        EXPECT_STREQ(msg, r.want);
        EXPECT_EQ(status, r.status);
        d.bs->pb_notional_kind = 0;
    }
}

// Once a tranche is known to have support it keeps it; the issue variant of
// a tranche created later is refused on every call, the others not.
TEST(TrancheCreditSupport, SupportOnceDecidedStays)
{
    SupportDeal d;
    TRANCHE *t = d.t1();
    EXPECT_EQ(d.slot(t, 0), 2);
    EXPECT_TRUE(t->t_flags & 0x400);
    d.cmop->cmo_has_loss_model = 0;
    EXPECT_EQ(d.slot(t, 0), 2);
    t->t_flags |= TRANCHE_FLAG_CREATION;
    const char *msg = nullptr;
    EXPECT_EQ(d.slot(t, 1, 0, &msg), -1);
    EXPECT_STREQ(msg, "Original credit support is not available for tranche \"%s\" ");
    EXPECT_EQ(d.slot(t, 0), 2);
}

// The record's flag word takes the tranche's class marks: 1 for
// SUPPORT_BALANCE, 2 for a SUPPORT_BASIS formula, 4 for
// SUPER_SUPPORT_BALANCE; the deal-file mark 8 stays. On a deal with limited
// reporting the record is handed out not available, and without a tranche
// the shared not-available record.
TEST(TrancheCreditSupport, FlagsAndLimitedReporting)
{
    SupportDeal d;
    TRANCHE *t = d.t1();
    t->t_flags |= 0x04 | 0x10;
    t->t_credsupp[1].cs_flags = 8;
    CREDIT_SUPPORT *r = nullptr;
    ASSERT_EQ(d.trapped([&] { r = cm_get_tranche_credsupp(d.cmop, t, 1, nullptr, nullptr, 0); }), 0) << d.msg();
    ASSERT_EQ(r, &t->t_credsupp[1]);
    EXPECT_EQ(r->cs_flags, 8 | 1 | 2);
    t->t_flags |= 0x08;
    ASSERT_EQ(d.trapped([&] { r = cm_get_tranche_credsupp(d.cmop, t, 1, nullptr, nullptr, 0); }), 0) << d.msg();
    EXPECT_EQ(r->cs_flags, 8 | 1 | 2 | 4);
    // The integer view of the fully-insured indicator.
    t->t_credsupp[2].cs_tie = 1;
    const int32_t *ints = nullptr;
    ASSERT_EQ(d.trapped([&] { ints = cm_get_tranche_credsupp(d.cmop, t, 1); }), 0) << d.msg();
    ASSERT_NE(ints, nullptr);
    EXPECT_EQ(ints[2], 1);
    d.cmop->cmo_credsupp_reporting_limited = 1;
    ASSERT_EQ(d.trapped([&] { r = cm_get_tranche_credsupp(d.cmop, t, 0, nullptr, nullptr, 0); }), 0) << d.msg();
    ASSERT_EQ(r, &t->t_credsupp[2]);
    EXPECT_EQ(r->cs_flags, 8888888);
    EXPECT_EQ(r->cs_amount, 8888888.0);
    ASSERT_EQ(d.trapped([&] { r = cm_get_tranche_credsupp(d.cmop, nullptr, 0, nullptr, nullptr, 0); }), 0) << d.msg();
    EXPECT_EQ(r, &DUMMY_CDO_CREDIT_SUPPORT);
    d.cmop->cmo_credsupp_reporting_limited = 0;
    EXPECT_NE(d.trapped([&] { cm_get_tranche_credsupp(d.cmop, nullptr, 0, nullptr, nullptr, 0); }), 0);
    EXPECT_EQ(d.msg(), "INTERNAL ERROR: NULL tranche pointer passed to cm_get_tranche_credsupp");
}

// The exchanges of a tranche: those of the exchange vector (in its order),
// then the REFI ones of the list; a tranche in none gets a count of 0 and
// no vector.
TEST(TrancheExchanges, ExchangesOfATranche)
{
    SupportDeal d;
    EXCHANGE a{}, b{}, refi{};
    a.eg_nreceived = 1, a.eg_received[0] = 1, a.eg_ngiven = 1, a.eg_given[0] = 2;
    b.eg_nreceived = 1, b.eg_received[0] = 2;
    refi.eg_type = EXCHANGE_TYPE_REFI, refi.eg_ngiven = 1, refi.eg_given[0] = 1;
    a.eg_next = &b, b.eg_next = &refi;
    EXCHANGE *vect[] = {&a, &b, nullptr};
    d.cmop->cmo_exchanges = &a;
    d.cmop->cmo_v_exchanges = vect;
    struct Row {
        TRANCHE *t;
        std::vector<EXCHANGE *> want;
    } rows[] = {{d.t1(), {&a, &refi}}, {d.t2(), {&a, &b}}, {nullptr, {&a, &b, &refi}}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.t ? r.t->t_name : "all");
        int n = -1;
        EXCHANGE **v = nullptr;
        ASSERT_EQ(d.trapped([&] { EXPECT_EQ(cm_get_tr_exchanges(d.cmop, r.t, &n, &v), 0); }), 0) << d.msg();
        ASSERT_EQ(n, (int)r.want.size());
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(std::vector<EXCHANGE *>(v, v + n), r.want);
        norvasys_free(v, 0, &d.cmop->cmo_sys, nullptr);
    }
    d.cmop->cmo_v_exchanges = nullptr;
    d.cmop->cmo_exchanges = &b;
    b.eg_next = nullptr;
    int n = -1;
    EXCHANGE **v = &vect[0];
    ASSERT_EQ(d.trapped([&] { cm_get_tr_exchanges(d.cmop, d.t1(), &n, &v); }), 0) << d.msg();
    EXPECT_EQ(n, 0);
    EXPECT_EQ(v, nullptr);
    d.cmop->cmo_exchanges = nullptr;
}

// A group's overcollateralisation by as-of date.
TEST(TrancheCreditSupport, GroupOvercollateralisation)
{
    SupportDeal d;
    GROUP *g = d.group(0);
    g->group_oc_orig = 10, g->group_oc_upd = 20, g->group_oc_cur = 30;
    EXPECT_EQ(cm_group_credsupp_oc(d.cmop, g, QELM_ASOF_ISSUE), 10);
    EXPECT_EQ(cm_group_credsupp_oc(d.cmop, g, QELM_ASOF_LATEST_CDU), 20);
    EXPECT_EQ(cm_group_credsupp_oc(d.cmop, g, QELM_ASOF_PERIOD), 30);
}

} // namespace
