// The whole-loan consistency filter that the loss and balance checks report
// through: which scenario and deal-mode excuses let a finding pass for each
// set of excuse bits, the detail and tolerance text, the prepayment speed
// appended from the scenario, and the level-10 raise.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/api/qelm.h"
#include "engine/period/cmopay_period.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_record.h"

using testsupport::OneRecordDeal;

namespace {

// A deal in a scheduled-collateral mode, the extended index list accepted,
// checked at level 10: nothing excuses a finding until a row says so.
struct WlDeal {
    OneRecordDeal d{"", 10};
    GROUP g0{};
    GROUP *vgroups[1] = {&g0};
    double defaults[8] = {0};
    std::unique_ptr<QELM> q;
    WlDeal()
    {
        CMO *c = d.cmop;
        c->cmo_sched_collat_mode = 1;
        c->cmo_accept_extended_index_list = 1;
        c->cmo_tolerance_default[TOL_WRITEDOWN_0LOSS] = 0.05;
        c->cmo_vgroupp = vgroups;
        c->cmo_max_groupno = 0;
        g0.group_last_per = 3;
        g0.group_mb.mb_nper = 4;
        g0.group_mb.mb_vdefaultamt = defaults;
        d.collect();
    }
    // The handle's cash-flow assumptions, as a host sets them.
    CFASSUM &scenario()
    {
        if (!q) q = std::make_unique<QELM>();
        d.cmop->cmo_assoc_qelmp = q.get();
        return q->qelm_cfassum;
    }
    ~WlDeal()
    {
        d.cmop->cmo_vgroupp = nullptr;
        d.cmop->cmo_max_groupno = -1;
        d.cmop->cmo_assoc_qelmp = nullptr;
    }
};

TEST(WholeLoanFilter, ExcusesByBits)
{
    using Setup = std::function<void(WlDeal &)>;
    const Setup none = [](WlDeal &) {};
    const struct {
        const char *what;
        Setup setup;
        int bits;
        bool raised;
    } rows[] = {
        {"nothing excuses, bits 3", none, 3, true},
        {"below level 10", [](WlDeal &w) { w.d.set_level(9); }, 3, false},
        {"a deal mark, scenario excuses", [](WlDeal &w) { w.d.cmop->cmo_wl_check_marks[1] = 1; }, 2, false},
        {"a deal mark, bit 4 skips the marks", [](WlDeal &w) { w.d.cmop->cmo_wl_check_marks[1] = 1; }, 6, true},
        {"a deal mark, deal-mode excuses only", [](WlDeal &w) { w.d.cmop->cmo_wl_check_marks[2] = 1; }, 1, true},
        {"extended index list off, bits 2", [](WlDeal &w) { w.d.cmop->cmo_accept_extended_index_list = 0; }, 2, false},
        {"extended index list off, bits 1", [](WlDeal &w) { w.d.cmop->cmo_accept_extended_index_list = 0; }, 1, true},
        {"not a scheduled mode, bits 1", [](WlDeal &w) { w.d.cmop->cmo_sched_collat_mode = 0; }, 1, false},
        {"not a scheduled mode, bits 2", [](WlDeal &w) { w.d.cmop->cmo_sched_collat_mode = 0; }, 2, true},
        {"rate history", [](WlDeal &w) { w.d.cmop->cmo_wl_rate_hist = 1; }, 1, false},
        {"payment-to-payment run", [](WlDeal &w) { w.d.cmop->cmo_pmt_to_pmt_prepay_fcn = (void *)&w; }, 1, false},
        {"class present-value run, bits 1", [](WlDeal &w) { w.d.cmop->cmo_class_pv_mode = 2; }, 1, false},
        {"class present-value run, bits 2", [](WlDeal &w) { w.d.cmop->cmo_class_pv_mode = 2; }, 2, false},
        {"class present-value run, bits 0", [](WlDeal &w) { w.d.cmop->cmo_class_pv_mode = 2; }, 0, true},
        // Further miscellaneous interest in the handle's scenario excuses
        // like delinquency recoveries; another adjustment kind does not.
        {"further misc interest, bits 2", [](WlDeal &w) { w.scenario().cfa_v_cfadj[QELMCFADJ_ADDL_MISCINT].cfadj_nfrac = 1; }, 2, false},
        {"further misc interest, bits 1", [](WlDeal &w) { w.scenario().cfa_v_cfadj[QELMCFADJ_ADDL_MISCINT].cfadj_nfrac = 1; }, 1, true},
        {"further principal, bits 2", [](WlDeal &w) { w.scenario().cfa_v_cfadj[QELMCFADJ_ADDL_PRINC].cfadj_nfrac = 1; }, 2, true},
        {"delinquency recoveries, bits 2", [](WlDeal &w) { w.scenario().cfa_n_delinq_recov_frac = 1; }, 2, false},
        // Defaults of group 0 inside the horizon (its last period 3) excuse;
        // past it, or below 0.00005, they do not.
        {"default in period 2", [](WlDeal &w) { w.defaults[2] = 1.0; }, 2, false},
        {"default of 0.00004", [](WlDeal &w) { w.defaults[2] = 0.00004; }, 2, true},
        {"default past the horizon", [](WlDeal &w) { w.defaults[5] = 1.0; }, 2, true},
        {"default in period 0, deal-mode excuses only", [](WlDeal &w) { w.defaults[0] = 1.0; }, 1, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        WlDeal w;
        r.setup(w);
        test_whole_loan_if_xxxx(w.d.cmop, "Balances disagree", r.bits, 0);
        if (!r.raised) {
            EXPECT_TRUE(w.d.messages.empty());
            continue;
        }
        ASSERT_EQ(w.d.messages.size(), 1u);
        EXPECT_EQ(w.d.messages[0], "Balances disagree");
        EXPECT_EQ(w.d.levels[0], CM_ERRLEVEL_MODERATE);
    }
}

TEST(WholeLoanFilter, DetailsAndPrepaySpeed)
{
    {
        // No group shows a writedown of its own: the detail is empty, the
        // deal's WRITEDOWN_0LOSS tolerance (its default 0.05) follows.
        WlDeal w;
        test_whole_loan_if_xxxx(w.d.cmop, "M", 0, 1);
        ASSERT_EQ(w.d.messages.size(), 1u);
        EXPECT_EQ(w.d.messages[0], "M \n  Currently, ! TOLERANCE WRITEDOWN_0LOSS $ 0.05");
    }
    {
        // Speeds 6 and 8 CPR (1-based): in period 5 the last one serves.
        WlDeal w;
        auto q = std::make_unique<QELM>();
        double speeds[3] = {0, 6.0, 8.0};
        q->qelm_cfassum.cfa_vspeeds = speeds;
        q->qelm_cfassum.cfa_n_speeds = 2;
        q->qelm_cfassum.cfa_speed_type = 12;
        w.d.cmop->cmo_assoc_qelmp = q.get();
        w.d.cmop->cmo_curper = 5;
        test_whole_loan_if_xxxx(w.d.cmop, "M", 0, 0);
        w.d.cmop->cmo_curper = 1;
        test_whole_loan_if_xxxx(w.d.cmop, "M", 0, 0);
        // A prepayment script (unit SCRIPT, 80) appends nothing.
        q->qelm_cfassum.cfa_speed_type = 80;
        test_whole_loan_if_xxxx(w.d.cmop, "M", 0, 0);
        w.d.cmop->cmo_assoc_qelmp = nullptr;
        ASSERT_EQ(w.d.messages.size(), 3u);
        EXPECT_EQ(w.d.messages[0], "M  Prepay speed = 8.00000 CPR.");
        EXPECT_EQ(w.d.messages[1], "M  Prepay speed = 6.00000 CPR.");
        EXPECT_EQ(w.d.messages[2], "M");
    }
}

} // namespace
