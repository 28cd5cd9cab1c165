// A pool's prepayment penalty terms in its calculator block, for each
// setting of the run's penalty option. The schedule keeps points as
// written (3 for 3 points); the block charges a fraction of the amount
// prepaid (0.03), while a yield-maintenance month's factor stays as it is.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/runtime/cmo.h"
#include "support/deal_record.h"
#include "sys/commutil_mem.h"
#include "support/deal_trap.h"

namespace {

TEST(PoolPenaltyTerms, BlockFieldsByPenaltyOption)
{
    testsupport::OneRecordDeal d{""};
    POOL_INFO *pip = cm_alloc_pip(d.cmop);
    int32_t codes[] = {2, 2, 4, 8, 0};
    double points[] = {0, 0, 3.0, 0.6, 0};          // 3 points in month 2, a YM factor of 0.6 in month 3
    const double charged[] = {0, 0, 0.03, 0.6, 0}; // what the block reads
    char formula[] = "1";
    const struct Row {
        const char *what;
        int option, pv_mode;
        bool own_points, formula;
        // expected block fields
        int off, kinds, next_points, declining;
        bool points, callback;
    } rows[] = {
        {"off: everything cleared", 2, 0, true, true, 0, 0, 0, 0, false, false},
        {"deal settings (268), zero points vector", 268, 0, false, false, 0, 3, 0, 0, false, true},
        {"deal settings (268), own points", 268, 0, true, false, 0, 3, 0, 0, true, true},
        {"points only, next points and declining", 4 | 16 | 32, 0, true, false, 0, 2, 1, 1, true, false},
        {"next points and declining need points", 16 | 32 | 8, 0, true, false, 0, 1, 0, 0, true, true},
        {"lockouts off: formulas ask no callback", 2 | 4, 0, true, true, 1, 2, 0, 0, true, false},
        {"no option, a formula asks the callback", 0, 0, true, true, 0, 0, 0, 0, false, true},
        {"class present-value sub-run charges nothing", 268, 2, true, false, 0, 0, 0, 0, true, false},
        {"class present-value requests charge", 268, 1, true, false, 0, 3, 0, 0, true, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        YM ym{};
        ym.ym_nflags = 4;
        ym.ym_vflags = codes;
        ym.ym_vpoints = r.own_points ? points : CMO_ZEROVECT;
        ym.ym_expr_formula = r.formula ? formula : nullptr;
        pip->pi_ymp = &ym;
        d.cmop->cmo_include_prepaypenalty = r.option;
        d.cmop->cmo_class_pv_mode = (unsigned char)r.pv_mode;
        MB mb{};
        cmbs__init(&mb);
        // What an earlier pool left in the block.
        double stale[3] = {1, 1, 1};
        int32_t stale_codes[3] = {4, 4, 4};
        mb.mb_n_penalties = 2;
        mb.mb_vpenalty_flags = stale_codes;
        mb.mb_vpenalty_points = stale;
        mb.mb_pen_override = 1;
        mb.mb_penalty_flags = 3;
        mb.mb_user_1per_fcn = nullptr;
        ASSERT_EQ(d.trapped([&] { cm_pi_to_mbs_ym(d.cmop, pip, &mb); }), 0) << d.msg();
        EXPECT_EQ(mb.mb_pen_override, r.off);
        EXPECT_EQ(mb.mb_penalty_flags, r.kinds);
        EXPECT_EQ(mb.mb_vpenalty_points != nullptr, r.points);
        if (r.points && mb.mb_vpenalty_points) {
            EXPECT_NE(mb.mb_vpenalty_points, points); // the pool's numbers stay as written
            for (int i = 0; i <= 4; i++) EXPECT_DOUBLE_EQ(mb.mb_vpenalty_points[i], charged[i]) << "month " << i;
            EXPECT_DOUBLE_EQ(points[2], 3.0);
        }
        EXPECT_EQ(mb.mb_user_1per_fcn != nullptr, r.callback);
        if (r.callback) {
            EXPECT_EQ(mb.mb_user_1per_fcn, cm_mb_user_1per_fcn);
            EXPECT_EQ(mb.mb_user_arg2, pip);
        }
        if (r.option == 2) {
            EXPECT_EQ(mb.mb_n_penalties, 0);
            EXPECT_EQ(mb.mb_vpenalty_flags, nullptr);
        } else {
            EXPECT_EQ(mb.mb_n_penalties, 4);
            EXPECT_EQ(mb.mb_vpenalty_flags, codes); // the pool's own codes, not a copy
            EXPECT_EQ(mb.mb_lockout_next_points, r.next_points);
            EXPECT_EQ(mb.mb_points_declining, r.declining);
        }
        // The block's numbers belong to the pool's record.
        if (ym.ym_vcalc_points) norvasys_free(ym.ym_vcalc_points, 0, &d.cmop->cmo_sys, nullptr);
    }
    pip->pi_ymp = nullptr;
    cm_free_pip(d.cmop, &pip);
}

// A record with formulas but no period schedule stands for one period; a
// schedule count of 0 beside a list of codes is refused.
TEST(PoolPenaltyTerms, EmptySchedule)
{
    testsupport::OneRecordDeal d{""};
    POOL_INFO *pip = cm_alloc_pip(d.cmop);
    d.cmop->cmo_include_prepaypenalty = 268;
    YM ym{};
    ym.ym_vpoints = CMO_ZEROVECT;
    pip->pi_ymp = &ym;
    MB mb{};
    cmbs__init(&mb);
    ASSERT_EQ(d.trapped([&] { cm_pi_to_mbs_ym(d.cmop, pip, &mb); }), 0) << d.msg();
    EXPECT_EQ(mb.mb_n_penalties, 1);
    EXPECT_EQ(mb.mb_vpenalty_flags, nullptr);

    int32_t codes[] = {2};
    ym.ym_vflags = codes;
    EXPECT_NE(d.trapped([&] { cm_pi_to_mbs_ym(d.cmop, pip, &mb); }), 0);
    EXPECT_NE(d.msg().find("CM_PI_TO_MBS_YM: internal error ym_nflags vs ym_vflags"), std::string::npos) << d.msg();
    pip->pi_ymp = nullptr;
    cm_free_pip(d.cmop, &pip);
}

// A pool without penalty terms leaves the block as it was.
TEST(PoolPenaltyTerms, NoRecordLeavesTheBlock)
{
    testsupport::OneRecordDeal d{""};
    POOL_INFO *pip = cm_alloc_pip(d.cmop);
    d.cmop->cmo_include_prepaypenalty = 268;
    MB mb{};
    cmbs__init(&mb);
    mb.mb_penalty_flags = 3;
    mb.mb_n_penalties = 5;
    ASSERT_EQ(d.trapped([&] { cm_pi_to_mbs_ym(d.cmop, pip, &mb); }), 0) << d.msg();
    EXPECT_EQ(mb.mb_penalty_flags, 3);
    EXPECT_EQ(mb.mb_n_penalties, 5);
    cm_free_pip(d.cmop, &pip);
}

} // namespace
