// Plain collateral and the optimal mega-pool: the thin deal (one FNMA pool,
// base-file collateral, mode 0) opened with the option that asks for the
// optimal mega-pool has it requested (state 1); each one-line change below
// makes the collateral not plain, and the request is not made (state 0).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "support/thin_variant.h"

namespace {

using testsupport::thin_text;
using testsupport::ThinVariant;
using testsupport::with_line;

const char *const kRules = "! CMO Block Payment Rules\n";
const char *const kPool = "M POOL1 FNMA 00 5.500 1.0 10000000 0.5 0.5 360 360 360\n";

struct Row {
    const char *what;
    const char *fixture; // the base file's fixture deal
    const char *from;    // text of the base file replaced (nullptr: none)
    std::string to;
    int closing_case; // the options block's closing-schedule case
    int state;        // expected optimal mega-pool state after the open
};

} // namespace

TEST(PlainCollat, OnlyPlainCollateralAsksForTheOptimalMegaPool)
{
    const Row rows[] = {
        {"plain collateral", "thin", nullptr, "", 0, 1},
        // A whole-loan deal needs classes and tranche kinds: the thincls
        // deal with its tranches FIX_SEN and FIX_JUN, as read and declared
        // WHOLE_LOAN.
        {"plain collateral of the thincls deal", "thincls", nullptr, "", 0, 1},
        {"loan-level deal (WHOLE_LOAN)", "thincls", "! TEST1.CDI\n", "! TEST1.CDI WHOLE_LOAN\n", 0, 0},
        {"expression reads the collateral gross rate", "thin", kRules,
         std::string("DEFINE DYNAMIC #G = COLL_GROSSRATE\n") + kRules, 0, 0},
        {"expression reads the collateral end net rate", "thin", kRules,
         std::string("DEFINE DYNAMIC #E = COLL_END_NETRATE\n") + kRules, 0, 0},
        {"closing-schedule run", "thin", nullptr, "", 1, 0},
        {"step-rate schedule", "thin", kPool,
         "M POOL1 FNMA 00 5.500 1.0 10000000 0.5 0.5 360 360 360 STEPUP 5.5 12 NEXTSTEP 6.5 24\n", 0, 0},
        {"REF_PNUM swap", "thin", kPool,
         std::string(kPool) + "M S WL 00 7 1 100 0.5 0.5 300 300 360 CATEGORY SWAP REF_PNUM POOL1\n", 0, 0},
        {"reinvestment collateral (the thinreinv deal)", "thinreinv", nullptr, "", 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/" + r.fixture + "/cdi/test1.cdi");
        if (std::string(r.fixture) == "thincls")
            cdi = with_line(with_line(cdi, "\"A\" SEQ", "\"A\" FIX_SEN"), "\"B\" SEQ", "\"B\" FIX_JUN");
        const std::string text = r.from ? with_line(cdi, r.from, r.to) : cdi;
        // The base file's collateral is read (mode 0); the update file of a
        // fixture without one is the thin deal's.
        const std::string own_cdu = std::string(TEST_DATA_DIR) + "/" + r.fixture + "/cdu/2006/test1.cdu";
        const std::string cdu = std::filesystem::exists(own_cdu) ? testsupport::slurp(own_cdu) : thin_text("cdu/2006/test1.cdu");
        ThinVariant d(
            text, cdu,
            [&](QELMMISC &m) {
                m.qelmmisc_alteropt.alto_optimize_allpool_cfspeed = 1;
                m.qelmmisc_closing_sched_case = r.closing_case;
            },
            0);
        ASSERT_NE(d.h, nullptr) << d.msg();
        EXPECT_EQ(d.h->qelm_cmop->cmo_opt_mpip_state, r.state);
    }
}

namespace {

int look_at_asset(QELM *, void *) { return 0; }

int serve_asset(QELM *q, void *)
{
    q->qelm_ovrd_asset_reqp->ovrdps_answer_mode = 2; // the host serves the asset
    return 0;
}

} // namespace

// The update file's pool and a second pool that repeats a tranche of
// another deal (a repline), shown to the host's asset-parse hook: while
// the host only looks at it the collateral stays plain; once the host
// serves it, the deal's figures rest on the host and it is not.
TEST(PlainCollat, AnAssetTheHostServesIsNotPlain)
{
    const std::string line = "M POOL1 FNMA 00 5.500 0.95 10000000 0.5 0.5 355 355 360";
    const std::string repline =
        "M POOL2 FNMA 00 5.500 0.95 2000000 0.5 0.5 355 355 360 ASSET_INFO NORVA_DEALNAME \"RDEAL\" NORVA_TRNAME \"A1\"";
    const std::string cdu = with_line(thin_text("cdu/2006/test1.cdu"), line, line + "\n" + repline);
    const struct {
        const char *what;
        int (*hook)(QELM *, void *);
        int state;
    } rows[] = {{"the host looks at the repline", look_at_asset, 1}, {"the host serves the repline", serve_asset, 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        char vars[] = "$_MAKE_ALL_RATING_AGENCIES"; // loan data load the rating agencies
        ThinVariant d(thin_text("cdi/test1.cdi"), cdu, [&](QELMMISC &m) {
            m.qelmmisc_alteropt.alto_optimize_allpool_cfspeed = 1;
            m.qelmmisc_alteruse.altu_predefined_vars = vars;
            m.qelmmisc_alteruse.altu_override_asset_parse_fcn = (QELM_HOOK_FCN)(void (*)(void))r.hook;
        });
        ASSERT_NE(d.h, nullptr) << d.msg();
        EXPECT_EQ(d.h->qelm_cmop->cmo_opt_mpip_state, r.state);
    }
}
