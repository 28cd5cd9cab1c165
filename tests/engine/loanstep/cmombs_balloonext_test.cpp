// The balloon extensions in force for a loan: the run's own, or, when the
// run applies contracted extensions, the loan's BALLOON ... EXTEND terms
// less those it has outlived. The pool is the contracted fixture's
// (tests/data/balloonext/contracted/: original balloon 84), given two
// extensions of 12 and 6 months here.
#include <gtest/gtest.h>

#include "engine/api/qelm.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/runtime/cmo.h"
#include "support/fixture_run.h"

namespace {

TEST(BalloonExtensionsInForce, ContractedExtensionsAheadOfTheLoan)
{
    testsupport::FixtureDeal d("balloonext/contracted");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    POOL_INFO *pip = d.c->cmo_mpip;
    ASSERT_NE(pip->pi_loanattrp, nullptr);
    LOANATTR *la = pip->pi_loanattrp;
    ASSERT_EQ(la->loanattr_orig_balloon, 84);
    BALLOONEXT *const own = la->loanattr_balloon_ext;
    const int own_n = la->loanattr_n_balloon_ext;
    const int balloon = pip->pi_balloon, age = pip->pi_wala_raw;

    struct Row {
        const char *what;
        int balloon, age;
        int n;           // extensions left in force
        int first;       // index of the first one in force
        int matured_nm;  // its matured months, -1 untouched
    };
    const Row rows[] = {
        {"at its original balloon, not matured: all", 84, 5, 2, 0, -1},
        {"balloon moved by the first: the second", 96, 5, 1, 1, -1},
        {"matured at age 90, inside the first: it is shortened", 84, 90, 2, 0, 12 + 1 - (91 - 84)},
        {"matured at age 100, inside the second", 84, 100, 1, 1, 6 + 1 - (101 - 96)},
        {"matured past both: none", 84, 110, 0, 0, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        BALLOONEXT ext[2] = {};
        for (BALLOONEXT &e : ext) e.balloonext_matured_nmonths = -1;
        ext[0].balloonext_nmonths = 12;
        ext[1].balloonext_nmonths = 6;
        la->loanattr_balloon_ext = ext;
        la->loanattr_n_balloon_ext = 2;
        pip->pi_balloon = r.balloon;
        pip->pi_wala_raw = r.age;
        d.h->qelm_cfassum.cfa_apply_contracted_balloon_extensions = 1;
        cm_reset_balloon_extensions(d.c, pip);
        EXPECT_EQ(d.c->cmo_n_balloon_extensions, r.n);
        if (r.n > 0) {
            EXPECT_EQ(d.c->cmo_default_balloonextp, (void *)&ext[r.first]);
            EXPECT_EQ(ext[r.first].balloonext_matured_nmonths, r.matured_nm);
            if (r.matured_nm >= 0) {
                EXPECT_EQ(ext[r.first].balloonext_matured_anchor, 0);
            }
            // The loan's step reads the extension in force from this set:
            // its first before any was used, its last once all were.
            static MB_WORK w; // zero: no extension used yet
            EXPECT_EQ(cm_balloonext_in_force(d.c, &w), &ext[r.first]);
            EXPECT_EQ(cm_balloonext_in_force(d.c, nullptr), &ext[1]);
        } else {
            EXPECT_EQ(cm_balloonext_in_force(d.c, nullptr), nullptr);
        }
        EXPECT_GE(d.c->cmo_balloonext_nmonths_max, 12); // the deal's own bound
        // Without the switch the run's own extensions are in force.
        d.h->qelm_cfassum.cfa_apply_contracted_balloon_extensions = 0;
        cm_reset_balloon_extensions(d.c, pip);
        EXPECT_EQ(d.c->cmo_default_balloonextp, (void *)d.h->qelm_cfassum.cfa_vballoon_extensions);
        EXPECT_EQ(d.c->cmo_n_balloon_extensions, d.h->qelm_cfassum.cfa_n_balloon_extensions);
    }
    la->loanattr_balloon_ext = own;
    la->loanattr_n_balloon_ext = own_n;
    pip->pi_balloon = balloon;
    pip->pi_wala_raw = age;
}

} // namespace
