// Parsed pool checks, the roll-down of kept pools and the collateral
// completion helpers, on pools made in code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/groups/cmofree_groups.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/lang/cmodeclare.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/load/cmoinfo.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"
#include "tests/support/collat_fixture.h"

namespace {

using Deal = collattest::CollatDeal;

// A pool at the end of the deal's list (freed with the deal).
POOL_INFO *new_pool(Deal &d, const char *id = "L1")
{
    POOL_INFO *pip = cm_alloc_pip(d.cmop);
    snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "%s", id);
    pip->pi_origbal = 1000.0;
    pip->pi_factors[0] = 1.0;
    POOL_INFO **link = &d.cmop->cmo_mpip;
    while (*link) link = &(*link)->pi_nextp;
    *link = pip;
    return pip;
}

void set_schedule(Deal &d, POOL_INFO *pip, const std::vector<double> &rows)
{
    if (!pip->pi_servp) cm_malloc_piservp(d.cmop, pip);
    CMO_PISERV_INFO *sp = pip->pi_servp;
    sp->cmpiserv_amort_sched_n = (int)rows.size();
    sp->cmpiserv_amort_sched =
        (double *)norvasys_sizemalloc_exact((int64_t)(rows.size() + 1) * sizeof(double), &d.cmop->cmo_sys, nullptr);
    for (size_t i = 0; i < rows.size(); i++) sp->cmpiserv_amort_sched[i + 1] = rows[i];
}

CMO_PROPERTY *add_property(Deal &d, POOL_INFO *pip, double bal, double curbal)
{
    if (!pip->pi_loanattrp) pip->pi_loanattrp = cm_pars_make_loanattrp(d.cmop, pip);
    auto *p = (CMO_PROPERTY *)norvasys_sizemalloc_exact(sizeof(CMO_PROPERTY), &d.cmop->cmo_sys, nullptr);
    p->prop_bal = bal;
    p->prop_curbal = curbal;
    CMO_PROPERTY **link = &pip->pi_loanattrp->loanattr_properties;
    while (*link) link = &(*link)->prop_nextp;
    *link = p;
    return p;
}

} // namespace

TEST(ParsedPoolCheck, ScheduleShape)
{
    // L: zeros from entry 1; T: zeros after the last non-zero entry.
    struct Row {
        int amort;
        int noamort_mos;
        int wala;
        std::vector<double> sched;
        const char *msg; // "" none
    } rows[] = {
        {AMORT_SCHEDULE, 0, 0, {0, 0, 1}, "Amort schedule has only one payment, use AMORT NONE instead for loan (L1)"},
        {AMORT_NONE, 2, 0, {0, 0, 1, 1}, ""},
        {AMORT_NONE, 3, 0, {0, 0, 1, 1},
         "Amort schedule has (2) leading IO periods, but AMORT NONE for 2 is not used for loan (L1)"},
        // 4e-05 counts as zero, 5e-05 does not.
        {AMORT_NONE, 1, 0, {4e-05, 1, 1}, ""},
        {AMORT_NONE, 1, 0, {5e-05, 1, 1}, "Amort schedule has no leading IO periods, but AMORT NONE is used for loan (L1)"},
        // NONE without months: E is 9999.
        {AMORT_NONE, 0, 0, {1, 1}, "Amort schedule has no leading IO periods, but AMORT NONE is used for loan (L1)"},
        {AMORT_SCHEDULE, 0, 0, {1, 1}, ""},
        // Position past the leading IO periods and below E.
        {AMORT_NONE, 3, 2, {0, 0, 1, 1}, "Amort schedule has no leading IO periods, but AMORT NONE is used for loan (L1)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.sched) + " " + row.msg);
        Deal d;
        d.cmop->cmo_real_collat = 1;
        d.set_level(CM_ERRLEVEL_LIGHT);
        d.collect();
        POOL_INFO *pip = new_pool(d);
        pip->pi_amort_type = (unsigned char)row.amort;
        pip->pi_noamort_mos = row.noamort_mos;
        pip->pi_wala_raw = row.wala;
        set_schedule(d, pip, row.sched);
        d.run([&] { cm_check_parsed_pip(d.cmop, pip, 1, 0); });
        if (*row.msg) {
            ASSERT_EQ(d.messages.size(), 1u);
            EXPECT_EQ(d.messages[0], row.msg);
            EXPECT_EQ(d.levels[0], CM_ERRLEVEL_LIGHT);
        } else {
            EXPECT_TRUE(d.messages.empty()) << d.messages[0];
        }
    }
}

TEST(ParsedPoolCheck, ScheduleShapeRunsOnlyWhenItApplies)
{
    // Below level 20, in an update (defines_pool 0), or for a seasoned loan
    // the one-payment schedule raises nothing.
    for (int variant = 0; variant < 3; variant++) {
        SCOPED_TRACE(variant);
        Deal d;
        d.cmop->cmo_real_collat = 1;
        d.set_level(variant == 0 ? CM_ERRLEVEL_EXTENDED : CM_ERRLEVEL_LIGHT);
        d.collect();
        POOL_INFO *pip = new_pool(d);
        pip->pi_amort_type = AMORT_SCHEDULE;
        set_schedule(d, pip, {0, 0, 1});
        if (variant == 2) pip->pi_servp->cmpiserv_flags |= PISERV_SEASONED;
        d.run([&] { cm_check_parsed_pip(d.cmop, pip, variant == 1 ? 0 : 1, 0); });
        EXPECT_TRUE(d.messages.empty());
    }
}

TEST(ParsedPoolCheck, FatalRules)
{
    struct Row {
        const char *what;
        const char *msg;
    } rows[] = {
        {"contributed", "CONTRIBUTED_CF deal must use AMORT CONTR_CF for collat"},
        {"missing", "missing amort SCHEDULE for loan (L1)"},
        {"both", "can't have both global and local amort SCHEDULE for loan (L1)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Deal d;
        POOL_INFO *pip = new_pool(d);
        std::string w = row.what;
        if (w == "contributed") d.cmop->cmo_contributed_cf = 1;
        if (w == "missing") pip->pi_amort_type = AMORT_PMT_SCHEDULE;
        if (w == "both") {
            set_schedule(d, pip, {1});
            pip->pi_noamort_mos = -2; // SCHEDULE record 2 referenced
        }
        ASSERT_NE(d.run([&] { cm_check_parsed_pip(d.cmop, pip, 1, 0); }), 0);
        EXPECT_NE(d.msg().find(row.msg), std::string::npos) << d.msg();
    }
    // A referenced SCHEDULE record stands for the missing schedule.
    Deal d;
    POOL_INFO *pip = new_pool(d);
    pip->pi_amort_type = AMORT_SCHEDULE;
    pip->pi_noamort_mos = -1;
    EXPECT_EQ(d.run([&] { cm_check_parsed_pip(d.cmop, pip, 1, 0); }), 0) << d.msg();
}

TEST(ParsedPoolCheck, PropertyBalancesFollowTheLoan)
{
    Deal d;
    // 499.5 + 500 against 1000: a difference of 0.5 stays.
    POOL_INFO *a = new_pool(d, "A");
    CMO_PROPERTY *a1 = add_property(d, a, 499.5, 499.5), *a2 = add_property(d, a, 500, 500);
    // 400 + 500 against 1000: scaled by 1000 / 900.
    POOL_INFO *b = new_pool(d, "B");
    CMO_PROPERTY *b1 = add_property(d, b, 400, 400), *b2 = add_property(d, b, 500, 500);
    ASSERT_EQ(d.run([&] {
        cm_check_parsed_pip(d.cmop, a, 1, 0);
        cm_check_parsed_pip(d.cmop, b, 1, 0);
    }),
              0)
        << d.msg();
    EXPECT_DOUBLE_EQ(a1->prop_curbal, 499.5);
    EXPECT_DOUBLE_EQ(a2->prop_bal, 500);
    EXPECT_NEAR(b1->prop_curbal, 444.44, 0.005);
    EXPECT_NEAR(b2->prop_curbal, 555.56, 0.005);
    EXPECT_NEAR(b1->prop_bal, 444.44, 0.005);
    EXPECT_NEAR(b2->prop_bal, 555.56, 0.005);
}

TEST(ParsedPoolCheck, DefaultPrepaymentHistory)
{
    Deal d;
    d.cmop->cmo_prephist_default = 99999.0f; // NA
    POOL_INFO *own = new_pool(d, "OWN"), *none = new_pool(d, "NONE");
    own->pi_prephist_cpr[0] = 6.0f;
    ASSERT_EQ(d.run([&] {
        cm_check_parsed_pip(d.cmop, own, 1, 1);
        cm_check_parsed_pip(d.cmop, none, 1, 0);
    }),
              0);
    EXPECT_FLOAT_EQ(own->pi_prephist_cpr[0], 6.0f);
    for (int i = 0; i < 6; i++) {
        EXPECT_FLOAT_EQ(none->pi_prephist_cpr[i], 99999.0f);
        EXPECT_FLOAT_EQ(none->pi_prephist_psa[i], 99999.0f);
    }
}

namespace {

struct HookLog {
    CMO *cmop = nullptr;
    int calls = 0;
    int releases = 0;
    bool raise = false;
    std::vector<int> depths, in_callback;
    std::vector<long> dates;
    int next = 1;
    int tokens[4] = {0, 0, 0, 0};
};

void *counting_hook(void *, long date, void *, int zero, int mode, double weight, void *userp)
{
    auto *h = static_cast<HookLog *>(userp);
    EXPECT_EQ(zero, 0);
    EXPECT_DOUBLE_EQ(weight, 1.0);
    CMOERR *errp = h->cmop->cmo_cmoerrp;
    h->depths.push_back(errp->cmoerr_trap_depth);
    h->in_callback.push_back(errp->cmoerr_in_callback);
    h->dates.push_back(date);
    if (mode == -1) {
        h->releases++;
        return nullptr;
    }
    h->calls++;
    if (h->raise) {
        static char msg[] = "host refuses the pool";
        errp->cmoerr_errinfo.errinfo_errmsg = msg;
        errp->cmoerr_errflag = CMOERR_FLAG_USER_RAISED;
        return nullptr;
    }
    return &h->tokens[h->next++ % 4];
}

} // namespace

TEST(ParsedPoolCheck, PoolHook)
{
    Deal d;
    HookLog h;
    h.cmop = d.cmop;
    d.set_pool_hook(counting_hook, &h);
    d.cmop->cmo_pars_cdu_date = 20240115;
    POOL_INFO *a = new_pool(d, "A"), *b = new_pool(d, "B");
    CMOERR *errp = d.cmop->cmo_cmoerrp;
    const int depth = errp->cmoerr_trap_depth, count = errp->cmoerr_in_callback;
    ASSERT_EQ(d.run([&] {
        cm_check_parsed_pip(d.cmop, a, 1, 0);
        cm_check_parsed_pip(d.cmop, b, 1, 0);
    }),
              0)
        << d.msg();
    // Once per pool, inside a frame at depth 0; depth and count come back.
    EXPECT_EQ(h.calls, 2);
    EXPECT_EQ(h.depths, (std::vector<int>{0, 0}));
    EXPECT_EQ(h.in_callback, (std::vector<int>{count + 1, count + 1}));
    EXPECT_EQ(h.dates, (std::vector<long>{20240115, 20240115}));
    EXPECT_EQ(errp->cmoerr_trap_depth, depth);
    EXPECT_EQ(errp->cmoerr_in_callback, count);
    ASSERT_NE(a->pi_internalp, nullptr);
    EXPECT_EQ(a->pi_internalp->piinternal_userdatap, &h.tokens[1]);
    EXPECT_EQ(b->pi_internalp->piinternal_userdatap, &h.tokens[2]);

    // A second check gives a new pointer: the old one is released first (date 0).
    ASSERT_EQ(d.run([&] { cm_check_parsed_pip(d.cmop, a, 1, 0); }), 0);
    EXPECT_EQ(h.releases, 1);
    EXPECT_EQ(h.dates.back(), 0);
    EXPECT_EQ(a->pi_internalp->piinternal_userdatap, &h.tokens[3]);

    // An error the host raises comes back fatal after the frame is left.
    h.raise = true;
    ASSERT_NE(d.run([&] { cm_check_parsed_pip(d.cmop, b, 1, 0); }), 0);
    EXPECT_NE(d.msg().find("host refuses the pool"), std::string::npos) << d.msg();
    EXPECT_EQ(errp->cmoerr_in_callback, count);
    h.raise = false;
    // Freeing the deal releases the pointers still held (A's; B's was cleared by nothing yet).
    const int before = h.releases;
    cm_free_mpip(d.cmop);
    EXPECT_EQ(h.releases, before + 2);
}

TEST(ParsedPoolCheck, PoolHookSkippedForAnOutdatedBaseFile)
{
    Deal d;
    HookLog h;
    h.cmop = d.cmop;
    d.set_pool_hook(counting_hook, &h);
    POOL_INFO *a = new_pool(d);
    d.cmop->cmo_real_collat = 1;
    d.cmop->cmo_latest_cdu_open = 1;
    d.ps()->cmo_pars_state = CMO_PARS_CDI;
    ASSERT_EQ(d.run([&] { cm_check_parsed_pip(d.cmop, a, 1, 0); }), 0);
    d.cmop->cmo_latest_cdu_open = 0;
    d.cmop->cmo_pars_cdu_date = 20240201;
    d.cmop->cmo_nextpay_upd_date = 20240201; // not after the update date
    ASSERT_EQ(d.run([&] { cm_check_parsed_pip(d.cmop, a, 1, 0); }), 0);
    EXPECT_EQ(h.calls, 0);
}

TEST(RollDown, Counters)
{
    Deal d;
    struct Row {
        int ntill, elapsed, period, want;
    } rows[] = {{3, 5, 12, 10}, {3, 5, 0, -2}, {3, 2, 12, 1}, {1, 1, 6, 6}, {20, 5, 12, 15}};
    for (const Row &r : rows) {
        int32_t v = r.ntill;
        roll_down_ntill(d.cmop, &v, r.elapsed, r.period);
        EXPECT_EQ(v, r.want) << r.ntill << " " << r.elapsed << " " << r.period;
    }
    // Issue month 2024-01 (ISSUE_CDU_DATE), update 20240615: five months.
    POOL_INFO *pip = new_pool(d);
    d.cmop->cmo_issue_cdu_date = 20240101;
    d.cmop->cmo_pars_cdu_date = 20240615;
    pip->pi_armp = cm_malloc_pi_armp(d.cmop, pip, 1, 0);
    pip->pi_armp->arm_nmos_till_reset = 3;
    pip->pi_armp->arm_resetper = 12;
    pip->pi_armp->arm_nmos_till_pmt_reset = PI_NOT_SET_INT;
    if (!pip->pi_servp) cm_malloc_piservp(d.cmop, pip);
    CMO_PISERV_INFO *sp = pip->pi_servp;
    sp->cmpiserv_nextpay_mos = 3;
    ASSERT_EQ(d.run([&] { cm_roll_down_real_collat_info(d.cmop, pip); }), 0) << d.msg();
    EXPECT_EQ(pip->pi_armp->arm_nmos_till_reset, 10);
    EXPECT_EQ(pip->pi_armp->arm_nmos_till_pmt_reset, PI_NOT_SET_INT);
    EXPECT_EQ(sp->cmpiserv_nextpay_mos, 0); // held at 0
}

TEST(CollatHelpers, DefaultCategory)
{
    struct Row {
        const char *category;
        const char *asset; // WL only
        int want;
    } rows[] = {{"AGENCY", nullptr, 0},     {"MBSPOOL", nullptr, 0},   {"SWAP", nullptr, 8},
                {"BOND", nullptr, 5},       {"DEBENTURE", nullptr, 7}, {"AGENCY_REPERFORMING", nullptr, 1},
                {"WL", "CREDITCARD", 4},    {"WL", "AUTOLEASE", 3},    {"WL", "HEALTHRECEIVABLES", 6},
                {"WL", "AGRICULTURE", 0},   {"WL", "CLN", 7},          {"WL", "CDO", 5},
                {"WL", "COMMERCIAL", 1},    {"WL", "ILS", 1}};
    auto index = [](const char *const *list, const char *w) {
        for (int i = 0; list[i]; i++)
            if (std::string(list[i]) == w) return i;
        return -1;
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.category) + " " + (r.asset ? r.asset : ""));
        Deal d;
        d.cmop->cmo_category = (unsigned char)index(cmo_category_list, r.category);
        if (r.asset) d.cmop->cmo_assetback_type = (unsigned char)index(cmo_assetkey_list, r.asset);
        EXPECT_EQ(cm_assgn_default_pi_category(d.cmop), r.want);
    }
    Deal d;
    d.cmop->cmo_category = 200;
    ASSERT_NE(d.run([&] { cm_assgn_default_pi_category(d.cmop); }), 0);
    EXPECT_NE(d.msg().find("CM_ASSIGN_DEFAULT_PI_CATEGORY: unknown deal_category"), std::string::npos);
}

TEST(CollatHelpers, UnmodifiedCopy)
{
    Deal d;
    POOL_INFO *pip = new_pool(d);
    EXPECT_EQ(cm_get_unmodified_pip(d.cmop, pip, 0), nullptr);
    POOL_INFO *u = cm_get_unmodified_pip(d.cmop, pip, 1);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(cm_get_unmodified_pip(d.cmop, pip, 0), u);
    EXPECT_EQ(cm_get_unmodified_pip(d.cmop, pip, 1), u);
    EXPECT_FALSE(pip->pi_servp->cmpiserv_flags2 & PISERV2_PLACEHOLDER);
    EXPECT_EQ(u->pi_remterm, PI_NOT_SET_INT);
    EXPECT_EQ(u->pi_wala_raw, PI_NOT_SET_INT);
    EXPECT_EQ(u->pi_coupon, PI_NOT_SET_DBL);
    EXPECT_EQ(u->pi_factors[0], PI_NOT_SET_DBL);
    EXPECT_EQ(u->pi_factors[1], 0.0);
    EXPECT_EQ(u->pi_mult, 0.0);
}

TEST(CollatCompletion, AgencyDealAtLevelZero)
{
    // An agency deal without loan data, CDO tests, notes or groups: the
    // group finalisation makes group 0 over the pool's group and the
    // completion runs through the collateral entry. The maximum terms are
    // saved and restored by the step after it.
    Deal d;
    d.cmop->cmo_category = 0; // AGENCY
    POOL_INFO *pip = new_pool(d);
    d.cmop->cmo_max_origterm = 360;
    d.cmop->cmo_max_remterm = 300;
    ASSERT_EQ(d.run([&] { cm_pars_process_collat_info(d.cmop); }), 0) << d.msg();
    ASSERT_NE(d.cmop->cmo_vgroupp, nullptr);
    EXPECT_NE(d.cmop->cmo_vgroupp[0], nullptr);
    EXPECT_EQ(pip->pi_servp, nullptr);
    cm_save_init_max_pools_terms(d.cmop, 0);
    EXPECT_EQ(d.cmop->cmo_init_max_origterm, 360);
    EXPECT_EQ(d.cmop->cmo_init_max_remterm, 300);
    d.cmop->cmo_max_remterm = 10;
    cm_save_init_max_pools_terms(d.cmop, 1);
    EXPECT_EQ(d.cmop->cmo_max_remterm, 300);
}

TEST(CollatCompletion, ClustersWithTheDealMode)
{
    // The deal mode is the cluster mode: 0, 1 and 5 cluster nothing; an
    // unknown mode 8 is refused at error-checking level 1 and let through
    // at level 0.
    struct Row {
        int mode, level;
        bool refused;
    };
    for (const Row &r : {Row{0, 1, false}, Row{1, 1, false}, Row{5, 1, false}, Row{8, 0, false}, Row{8, 1, true}}) {
        SCOPED_TRACE(testing::Message() << "mode " << r.mode << " level " << r.level);
        Deal d;
        d.cmop->cmo_category = 0; // AGENCY
        new_pool(d);
        d.cmop->cmo_deal_mode = r.mode;
        cm_cmoerrp(d.cmop)->cmoerr_errchk_level = r.level;
        EXPECT_EQ(d.run([&] { cm_pars_process_collat_info(d.cmop); }), r.refused ? 1 : 0) << d.msg();
        if (r.refused) {
            EXPECT_NE(d.msg().find("CM_CLUSTER_COLLAT: bad cluster_mode"), std::string::npos) << d.msg();
        }
    }
}

namespace {

PI_DEFERINT *add_deferint(Deal &d, POOL_INFO *pip, int repay, double curamt)
{
    if (!pip->pi_servp) cm_malloc_piservp(d.cmop, pip);
    auto *r = (PI_DEFERINT *)norvasys_sizemalloc_exact(sizeof(PI_DEFERINT), &d.cmop->cmo_sys, nullptr);
    r->deferint_kind = 2;
    r->deferint_repay = repay;
    r->deferint_curamt = curamt;
    pip->pi_servp->cmpiserv_deferintp = r;
    return r;
}

} // namespace

TEST(ParsedPoolCheck, Deferint)
{
    struct Row {
        const char *what;
        int repay, amort;
        double curamt;
        int stage_type; // a mixed-amortisation stage, -1 none
        const char *error; // prefix of the fatal message, nullptr none
    } rows[] = {
        {"schedule repayment without fractions", 3, AMORT_REGULAR, 50.0, -1,
         "For loan L1 DEFERINT_REPAY schedule missing"},
        {"an explicit CURAMT is not projected", 0, AMORT_SCHEDULE, 50.0, -1, nullptr},
        {"ROLL_FROM_ISSUE needs a projectable type", 0, AMORT_SCHEDULE, -1.0, -1,
         "For loan L1 AMORT \"SCHEDULE\" must have explicit DEFERINT( CURAMT )"},
        {"a stage of a type without deferred interest", 0, AMORT_REGULAR, 50.0, AMORT_MINPMT,
         "For loan L1 AMORT \"MINPMT\" does not allow DEFERINT"},
        {"a NONE stage is allowed", 0, AMORT_REGULAR, 50.0, AMORT_NONE, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Deal d;
        POOL_INFO *pip = new_pool(d);
        pip->pi_amort_type = r.amort;
        if (r.amort == AMORT_SCHEDULE) set_schedule(d, pip, {0.5, 0.5});
        PI_DEFERINT *rec = add_deferint(d, pip, r.repay, r.curamt);
        if (r.stage_type >= 0) {
            AMORT_INFO *ai = cm_pars_make_amortinfop(d.cmop, pip->pi_servp);
            auto *st = (LOAN_AMSTAGE *)norvasys_sizemalloc_exact(sizeof(LOAN_AMSTAGE), &d.cmop->cmo_sys, nullptr);
            st->amstage_type = (unsigned char)r.stage_type;
            ai->amort_stages = st;
        }
        const int raised = d.run([&] { cm_check_parsed_pip(d.cmop, pip, 1, 0); });
        if (r.error) {
            ASSERT_NE(raised, 0);
            EXPECT_EQ(d.msg().rfind(r.error, 0), 0u) << d.msg();
        } else {
            EXPECT_EQ(raised, 0) << d.msg();
            EXPECT_EQ(rec->deferint_curamt, r.curamt);
        }
    }
}

TEST(ParsedPoolCheck, DeferintProjectionRestoresTheLoan)
{
    // ROLL_FROM_ISSUE projects the loan as if new, through the pool
    // calculator with the record's terms; a loan whose payments cover its
    // interest defers nothing, and every field the projection made look
    // new is back as it was.
    Deal d;
    POOL_INFO *pip = new_pool(d);
    pip->pi_remterm = 300;
    pip->pi_bv_remterm = 301;
    pip->pi_wala_issue = 58;
    pip->pi_wala = 59;
    pip->pi_wala_raw = 60;
    PI_DEFERINT *rec = add_deferint(d, pip, 0, -1.0);
    rec->deferint_next_repay = 4;
    pip->pi_servp->cmpiserv_nextpay_mos = 2;
    ASSERT_EQ(d.run([&] { cm_check_parsed_pip(d.cmop, pip, 1, 0); }), 0) << d.msg();
    EXPECT_EQ(rec->deferint_curamt, 0.0);
    EXPECT_EQ(pip->pi_remterm, 300);
    EXPECT_EQ(pip->pi_bv_remterm, 301);
    EXPECT_EQ(pip->pi_wala_issue, 58);
    EXPECT_EQ(pip->pi_wala, 59);
    EXPECT_EQ(pip->pi_wala_raw, 60);
    EXPECT_EQ(pip->pi_servp->cmpiserv_nextpay_mos, 2);
    EXPECT_EQ(rec->deferint_next_repay, 4);
}

// The months elapsed count from the deal clock's issue month, not from the
// deal's dated issue date: issued 2023-11-15 with its clock's issue month
// 2024-01, an update of 2024-06 has rolled five months, not seven.
TEST(RollDown, CountsFromTheClocksIssueMonth)
{
    Deal d;
    d.cmop->cmo_issue_date = 20231115;
    d.cmop->cmo_issue_cdu_date = 20240101;
    d.cmop->cmo_pars_cdu_date = 20240615;
    POOL_INFO *pip = new_pool(d);
    if (!pip->pi_servp) cm_malloc_piservp(d.cmop, pip);
    pip->pi_servp->cmpiserv_nextpay_mos = 8;
    ASSERT_EQ(d.run([&] { cm_roll_down_real_collat_info(d.cmop, pip); }), 0) << d.msg();
    EXPECT_EQ(pip->pi_servp->cmpiserv_nextpay_mos, 3); // 8 - 5
}

TEST(RollDown, DeferintRepaymentMonths)
{
    // Five months elapsed: 3 becomes -2 and is held at 0; 8 becomes 3; 0 stays.
    for (auto [before, after] : std::vector<std::pair<int, int>>{{3, 0}, {8, 3}, {0, 0}}) {
        Deal d;
        d.cmop->cmo_issue_cdu_date = 20240101;
        d.cmop->cmo_pars_cdu_date = 20240615;
        POOL_INFO *pip = new_pool(d);
        PI_DEFERINT *rec = add_deferint(d, pip, 0, 10.0);
        rec->deferint_next_repay = before;
        ASSERT_EQ(d.run([&] { cm_roll_down_real_collat_info(d.cmop, pip); }), 0) << d.msg();
        EXPECT_EQ(rec->deferint_next_repay, after) << before;
    }
}

namespace {

// A note of the loan in code, as a PNOTE line makes it (the note pool's
// record points back to the note).
POOL_INFO *add_note(Deal &d, POOL_INFO *loan, const char *tag, const char *id)
{
    CMO *c = d.cmop;
    LOANATTR *la = cm_pars_make_loanattrp(c, loan);
    auto *n = (CMO_PNOTE *)norvasys_sizemalloc_exact(sizeof(CMO_PNOTE), &c->cmo_sys, nullptr);
    n->pnote_tag = norvasys_cpymalloc(tag, &c->cmo_sys, nullptr);
    n->pnote_owner_pip = loan;
    n->pnote_pip = cm_alloc_pip(c);
    snprintf(n->pnote_pip->pi_pnum, sizeof n->pnote_pip->pi_pnum, "%s", id);
    CMO_PNOTE **link = &la->loanattr_pnotes;
    while (*link) link = &(*link)->pnote_nextp;
    *link = n;
    auto *back = (CMO_PNOTE *)norvasys_sizemalloc_exact(sizeof(CMO_PNOTE), &c->cmo_sys, nullptr);
    memcpy(back, n, sizeof *back);
    back->pnote_nextp = nullptr;
    back->pnote_is_backref = 1;
    cm_pars_make_loanattrp(c, n->pnote_pip)->loanattr_pnotes = back;
    return n->pnote_pip;
}

std::string pool_order(CMO *, POOL_INFO *head)
{
    std::string s;
    for (POOL_INFO *p = head; p; p = p->pi_nextp) s += std::string(s.empty() ? "" : " ") + p->pi_pnum;
    return s;
}

} // namespace

TEST(CollatCompletion, LoansReplacedByTheirNotes)
{
    // USE_PNOTE_MAIN_AS_COLLAT with a PNOTE_MAIN group whose tags are A, B:
    // L1 (notes B and A) is replaced by A then B, L2 without notes stays,
    // L3 (note C only) stays; without the setting nothing moves.
    for (int use : {1, 2}) {
        SCOPED_TRACE(use);
        Deal d;
        CMO *c = d.cmop;
        c->cmo_category = 0; // AGENCY
        POOL_INFO *l1 = new_pool(d, "L1");
        add_note(d, l1, "B", "NB");
        add_note(d, l1, "A", "NA");
        new_pool(d, "L2");
        add_note(d, new_pool(d, "L3"), "C", "NC");
        cm_setup_group(c, 0);
        GROUP *g = cm_setup_group(c, 1);
        g->group_is_pseudo = GROUP_PSEUDO_PNOTE_MAIN;
        g->group_collat_flags |= GROUP_HOLDS_COLLAT; // the group tree asks for collateral under it
        g->group_pnote_names = norvasys_strv_init(4, &c->cmo_sys);
        for (const char *t : {"A", "B"})
            norvasys_strv_add(g->group_pnote_names, norvasys_cpymalloc(t, &c->cmo_sys, nullptr), &c->cmo_sys);
        for (POOL_INFO *p = c->cmo_mpip; p; p = p->pi_nextp) {
            p->pi_groupno = 1;
            if (p->pi_loanattrp)
                for (CMO_PNOTE *n = p->pi_loanattrp->loanattr_pnotes; n; n = n->pnote_nextp) n->pnote_pip->pi_groupno = 1;
        }
        c->cmo_pnote_type_bits |= 1u << 5;
        c->cmo_use_pnote_main_as_collat = (unsigned char)use;
        // The weighted-average pools of the later steps do not take pseudo
        // groups yet; the replacement (step 3) has run by then.
        if (d.run([&] { cm_pars_process_collat_info(c); })) {
            EXPECT_NE(d.msg().find("cm_make_wavg_pips: pseudo groups"), std::string::npos) << d.msg();
        }
        if (use == 1) {
            EXPECT_EQ(pool_order(c, c->cmo_mpip), "NA NB L2 L3");
            EXPECT_EQ(pool_order(c, c->cmo_pnote_main_pips), "L1");
            EXPECT_EQ(l1->pi_loanattrp->loanattr_pnotes->pnote_linked, 1);
        } else {
            EXPECT_EQ(pool_order(c, c->cmo_mpip), "L1 L2 L3");
            EXPECT_EQ(c->cmo_pnote_main_pips, nullptr);
        }
    }
}

TEST(CollatCompletion, CdoTestPruning)
{
    // With bit 4 of alto_ignore_descriptive_info: a test outside triggers
    // (-1) stays, one of trigger 0 goes, one of trigger 3 stays only when a
    // formula names trigger 3; with none left the deal has no CDO tests.
    struct Row {
        int trig_a, trig_b;
        unsigned char used;
        bool stays_a, stays_b;
    } rows[] = {{-1, 0, 0, true, false}, {3, 0, 0, false, false}, {3, 3, 1, true, true}, {0, 3, 0, false, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.trig_a << " " << r.trig_b << " " << (int)r.used);
        Deal d;
        CMO *c = d.cmop;
        c->cmo_category = 0; // AGENCY
        new_pool(d);
        TRIGGER trig{};
        trig.trig_no = 3;
        trig.trig_used_in_expr = r.used;
        c->cmo_first_trigp = &trig;
        c->cmo_uses_cdotests = 1;
        c->cmo_cdotest_flags[1] = c->cmo_cdotest_flags[4] = 1;
        c->cmo_cdotest_triggers[1] = r.trig_a;
        c->cmo_cdotest_triggers[4] = r.trig_b;
        QELMMISC_ALTEROPT opt{};
        opt.alto_ignore_descriptive_info = 4;
        QELMMISC_ALTEROPT *saved = c->cmo_alteroptp;
        c->cmo_alteroptp = &opt;
        const int raised = d.run([&] { cm_pars_process_collat_info(c); });
        c->cmo_alteroptp = saved;
        c->cmo_first_trigp = nullptr;
        EXPECT_EQ(c->cmo_cdotest_flags[1] != 0, r.stays_a);
        EXPECT_EQ(c->cmo_cdotest_flags[4] != 0, r.stays_b);
        const bool any = r.stays_a || r.stays_b;
        EXPECT_EQ(c->cmo_uses_cdotests != 0, any);
        // A deal with CDO tests derives its pools' CDO data next (here
        // nothing to derive) and completes like one without.
        EXPECT_EQ(raised, 0) << d.msg();
    }
}

TEST(CollatCompletion, UnitCountsAsked)
{
    // COLL("N_UNITS") asks for unit counts: without an asset giving N_UNITS
    // the deal is told at level 1 (checked from error-checking level 1).
    struct Row {
        int level;
        bool units;
        bool raised;
    } rows[] = {{1, false, true}, {0, false, false}, {1, true, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.level << " " << r.units);
        Deal d;
        d.cmop->cmo_category = 0; // AGENCY
        new_pool(d);
        d.cmop->cmo_coll_need_bits |= 0x8000u;
        d.cmop->cmo_has_unit_counts = r.units;
        cm_cmoerrp(d.cmop)->cmoerr_errchk_level = r.level;
        EXPECT_EQ(d.run([&] { cm_pars_process_collat_info(d.cmop); }), r.raised ? 1 : 0) << d.msg();
        if (r.raised) {
            EXPECT_NE(d.msg().find("COLL(\"N_UNITS\") or LOAN(\"N_UNITS\") used but collat has no assets with N_UNITS"),
                      std::string::npos)
                << d.msg();
        }
    }
}


TEST(ParsedPoolCheck, DeferintRepaidBySchedule)
{
    // With its DEFERINT_REPAY fractions the loan repays deferred interest
    // by schedule and is marked so; an explicit amount is kept.
    Deal d;
    POOL_INFO *pip = new_pool(d);
    PI_DEFERINT *rec = add_deferint(d, pip, 3, 20.0);
    rec->deferint_n_fracs = 2;
    rec->deferint_fracs = (double *)norvasys_sizemalloc_exact(3 * sizeof(double), &d.cmop->cmo_sys, nullptr);
    rec->deferint_fracs[1] = 0.5;
    rec->deferint_fracs[2] = 1.0;
    ASSERT_EQ(d.run([&] { cm_check_parsed_pip(d.cmop, pip, 1, 0); }), 0) << d.msg();
    EXPECT_TRUE(pip->pi_servp->cmpiserv_flags & 0x10);
    EXPECT_EQ(rec->deferint_curamt, 20.0);
}
