// What an update file says of a deal's dates, collateral balance, loan
// status and strip fractions, written by qelm_write_cdu from deals of the
// thin fixture family and, where the file carries the item, read back by
// opening the deal again from the written update alone.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/results/cmodskio.h"
#include "support/deal_trap.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"
#include "support/thin_variant.h"
#include "support/wcdu_sections_double.h"

namespace {

using testsupport::slurp;
using testsupport::thin_text;
using testsupport::with_line;

// The handle's update written whole under dir (options as given); the text.
std::string write_update(QELM *h, const std::string &dir, const char *options = nullptr)
{
    testsupport::WcduSections sections;
    sections.real_sections = true;
    CMO *c = h->qelm_cmop;
    if (run_trapped(c, [&] { qelm_write_cdu(h, nullptr, dir.c_str(), options, nullptr, nullptr); }) != 0) {
        ADD_FAILURE() << cm_cmoerrp(c)->cmoerr_msgbuf;
        return "";
    }
    char month[8];
    snprintf(month, sizeof month, "%4.4d", h->qelm_cdu_yymm);
    return slurp(dir + "/" + month + "/test1.cdu");
}

// The next payment date of the block lines: the month after the update on
// the deal's pay day (the 25th), and for the quarterly deal (payments in
// March, June, September and December, tests/data/thinq/expected_figures.py)
// the first payment-rule month after the update: after the issue month
// (December 2019) March 2020, after June 2020 September.
TEST(WriteCduState, TheNextPaymentDateIsAPaymentDateOfTheDeal)
{
    const struct Row {
        const char *folder;
        int mode;
        long settle;
        const char *next;
    } rows[] = {
        {"thin", 1, 20200630, "20200725"},
        {"thin", 0, 20200130, "20200225"},
        {"thinq", 0, 20200130, "20200325"},
        {"thinq", 1, 20200630, "20200925"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.folder) + " mode " + std::to_string(r.mode));
        testsupport::FixtureDeal d(r.folder, "TEST1", r.mode, r.settle);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        EXPECT_EQ(d.h->qelm_payday, 25);
        testsupport::TempDir dir;
        const std::string text = write_update(d.h, dir.path());
        const std::string line = std::string("\n  ") + r.next + "     !  Next payment date \n";
        EXPECT_NE(text.find(line), std::string::npos) << text;
        EXPECT_EQ(text.find("\n  " + std::string(r.next).substr(0, 6) + "01"), std::string::npos) << text;
    }
}

// Three pools at issue: POOL1 9,000,000, POOL2 3,000,000 held for
// reference only, POOL3 1,500,000 short. The collateral balance counts the
// first, nothing of the second and the third against it:
// 9,000,000 + 0 - 1,500,000 = 7,500,000.
TEST(WriteCduState, ReferenceOnlyAndShortPoolsInTheCollateralBalance)
{
    const std::string pools = "M POOL1 FNMA 00 5.500 1.0 9000000 0.5 0.5 360 360 360\n"
                              "M POOL2 FNMA 00 5.500 1.0 3000000 0.5 0.5 360 360 360 FOR_REF_ONLY\n"
                              "M POOL3 FNMA 00 5.500 1.0 1500000 0.5 0.5 360 360 360 SHORT";
    const std::string cdi = with_line(thin_text("cdi/test1.cdi"), "M POOL1 FNMA 00 5.500 1.0 10000000 0.5 0.5 360 360 360", pools);
    testsupport::ThinVariant v(cdi, thin_text("cdu/2006/test1.cdu"), {}, 0, 20200130);
    ASSERT_NE(v.h, nullptr) << v.msg();
    v.h->qelm_return_if_error = 1;
    testsupport::TempDir dir;
    const std::string text = write_update(v.h, dir.path());
    EXPECT_NE(text.find("! Outstanding Collateral balance = $7500000.00  (3 pools)\n"), std::string::npos) << text;
    EXPECT_NEAR(v.h->qelm_cdu_collat_bal, 7500000.0, 0.005);
}

// A whole loan's loss amount with its current status, and its strip
// fractions (bands at 5.0 and 6.0; the pool's 5.5 would split 0.5 and 0.5,
// it holds 0.3 and 0.7), written (the fractions with XRS_FRAC) and read
// back: the reopened pool has the amount with status 00, and 0.3 in its
// first strip's entry and 0.7 in its second's.
TEST(WriteCduState, LossAmountAndStripFractionsReadBack)
{
    const std::string line = "M POOL1 FNMA 00 5.500 0.95 10000000 0.5 0.5 355 355 360";
    // The whole-loan deal of tests/data/thinloss/ (strips belong to whole-loan deals).
    const std::string base = std::string(TEST_DATA_DIR) + "/thinloss/";
    const std::string cdu =
        with_line(slurp(base + "cdu/2006/test1.cdu"), line, line + " XRS_1 0.3 XRS_2 0.7 LOANSTAT 00 LOSS_AMOUNT 1234.56");
    const std::string cdi =
        with_line(slurp(base + "cdi/test1.cdi"), "! CMO Block Payment Rules", "! PASS_THRU_RATE 5.0 6.0\n!\n! CMO Block Payment Rules");
    testsupport::ThinVariant v(cdi, cdu);
    ASSERT_NE(v.h, nullptr) << v.msg();
    v.h->qelm_return_if_error = 1;
    const POOL_INFO *p = v.h->qelm_cmop->cmo_mpip;
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->pi_xrs_frac, nullptr);
    EXPECT_EQ(p->pi_xrs_frac[0], 0.3);
    EXPECT_EQ(p->pi_xrs_frac[1], 0.7);
    ASSERT_NE(p->pi_loanstatp, nullptr);
    EXPECT_EQ(static_cast<const PI_LOANSTAT *>(p->pi_loanstatp)->pls_loss_amount, 1234.56);

    const std::string text = write_update(v.h, v.dir / "out", "XRS_FRAC");
    EXPECT_NE(text.find(" XRS_1 0.30000000000000 "), std::string::npos) << text;
    EXPECT_NE(text.find("LOSS_AMOUNT 1234.56"), std::string::npos) << text;
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    const std::string dirs = v.dir / "cdi" + " " + v.dir / "out";
    QELM *h2 = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h2, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "") << "\n" << text;
    const POOL_INFO *p2 = h2->qelm_cmop->cmo_mpip;
    ASSERT_NE(p2, nullptr);
    ASSERT_NE(p2->pi_xrs_frac, nullptr) << text;
    EXPECT_DOUBLE_EQ(p2->pi_xrs_frac[0], 0.3);
    EXPECT_DOUBLE_EQ(p2->pi_xrs_frac[1], 0.7);
    ASSERT_NE(p2->pi_loanstatp, nullptr) << text;
    const PI_LOANSTAT *ls = static_cast<const PI_LOANSTAT *>(p2->pi_loanstatp);
    EXPECT_EQ(ls->pls_slots[0].lss_set, 1);
    EXPECT_DOUBLE_EQ(ls->pls_loss_amount, 1234.56);
    qelm_free(&h2);
    testsupport::release_misc_texts(misc);
}

} // namespace

namespace {

// A run that fails leaves the deal where it stopped: the quarterly deal
// of tests/data/thinq/ with its pool's 355 months (one more than its clock
// leaves) ends its run with a negative residual (qelm_thinq_test.cpp).
// The update file written after that run is the one written before it:
// the blocks at the update's factors (A 6,000,000 x 0.916666666666667 +
// B 4,000,000 = 9,500,000), and no distribution rows from the stopped run.
TEST(WriteCduState, AfterAFailedRunTheFileIsTheLatestUpdates)
{
    const std::string q = std::string(TEST_DATA_DIR) + "/thinq/";
    const std::string cdu = with_line(slurp(q + "cdu/2006/test1.cdu"), "0.5 0.5 354 354 360", "0.5 0.5 355 355 360");
    testsupport::ThinVariant v(slurp(q + "cdi/test1.cdi"), cdu);
    ASSERT_NE(v.h, nullptr) << v.msg();
    v.h->qelm_return_if_error = 1;
    CMO *c = v.h->qelm_cmop;
    const std::string before = write_update(v.h, v.dir / "before");
    ASSERT_NE(before.find("!  Outstanding blocks balance = $9500000.00\n"), std::string::npos) << before;
    double speeds[2] = {0.0, 0.0};
    qelm_cashflows(v.h, 0, QELMSPDT_CPR, 1, speeds, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_NE(cm_cmoerrp(c)->cmoerr_errflag, 0);
    ASSERT_EQ(std::string(cm_cmoerrp(c)->cmoerr_msgbuf).find("Deal has NEGATIVE residual"), 0u);
    const int stopped = c->cmo_curper;
    const std::string after = write_update(v.h, v.dir / "after");
    auto undated = [](std::string t) {
        const size_t at = t.find(" Generated on ");
        if (at != std::string::npos) t.erase(at, t.find('\n', at) - at);
        return t;
    };
    EXPECT_EQ(undated(after), undated(before));
    EXPECT_EQ(c->cmo_curper, stopped) << "the deal stays where the run stopped";
}

} // namespace

namespace {

// The handle filled again after a run (the host loads standardized
// variables through additional information 10001 with an empty text): the
// deal still stands where its run ended, and the update file written then
// is still the latest update's (thin deal, A 6,000,000 x 0.916666666666667
// + B 4,000,000 = 9,500,000 in its blocks).
TEST(WriteCduState, AHandleFilledAgainAfterARunStillWritesTheLatestUpdate)
{
    testsupport::FixtureDeal d("thin");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::TempDir dir;
    const std::string before = write_update(d.h, dir / "before");
    ASSERT_NE(before.find("!  Outstanding blocks balance = $9500000.00\n"), std::string::npos) << before;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    QELM_ADDL_INFO *infop = d.h->qelm_addl_infop;
    infop->inpval_int = 0, infop->inpval_date = 0, infop->inpval_dbl = 0, infop->inpval_ptr = nullptr;
    infop->inpval_pip = nullptr, infop->inpval_str = nullptr;
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_STDVAR_SNAPSHOT, 1), 0) << (infop->retval_errmsg ? infop->retval_errmsg : "");
    const std::string after = write_update(d.h, dir / "after");
    auto undated = [](std::string t) {
        const size_t at = t.find(" Generated on ");
        if (at != std::string::npos) t.erase(at, t.find('\n', at) - at);
        return t;
    };
    EXPECT_EQ(undated(after), undated(before));
}

// A stage that came into force by its WHEN condition is still marked so in
// the update file written from the deal: tests/data/stagewhen/ has tranche
// A's stage "S2" (a fixed 6.25 %, its condition always true) marked as come
// into force by its June update, with A's own 5.5 % in force since. The
// stage does not come in again, so A's first period pays 5,500,000.00
// (factor 0.916666666666667 of 6,000,000) x 5.5 % / 12 = 25,208.33, not the
// 28,645.83 of 6.25 %, from that update and from the one written from it.
// The same update with its stage given no frequency is written without one
// (a "FREQ ??" would stop the file from being opened again).
TEST(WriteCduState, ATriggeredStageStaysInForce)
{
    const std::string fixture = std::string(TEST_DATA_DIR) + "/stagewhen";
    const std::string update = slurp(fixture + "/cdu/2006/test1.cdu");
    const struct Row {
        const char *what, *cut;
    } rows[] = {
        {"as given", ""},
        {"no frequency", " FREQ M"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        testsupport::TempDir tmp;
        for (const char *side : {"src", "out"}) {
            std::filesystem::create_directories(tmp / side);
            std::filesystem::copy(fixture + "/cdi", tmp / (std::string(side) + "/cdi"));
        }
        std::string text = update;
        if (*r.cut) {
            const size_t at = text.find(r.cut);
            ASSERT_NE(at, std::string::npos);
            text.erase(at, strlen(r.cut));
        }
        std::filesystem::create_directories(tmp / "src/cdu/2006");
        tmp.write("src/cdu/2006/test1.cdu", text);
        {
            testsupport::FixtureDeal d(tmp / "src");
            ASSERT_NE(d.h, nullptr) << d.open_msg();
            const std::string written = write_update(d.h, tmp / "out/cdu");
            EXPECT_NE(written.find("TRIGGERED_STAGES \"S2\"  END_STAGE_INFO"), std::string::npos) << written;
            EXPECT_EQ(written.find("FREQ ??"), std::string::npos) << written;
        }
        for (const char *side : {"src", "out"}) {
            SCOPED_TRACE(side);
            testsupport::FixtureDeal d(tmp / side);
            ASSERT_NE(d.h, nullptr) << d.open_msg();
            ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
            cm_read_tranche_extended(d.c, 1, d.c->cmo_first_curper, 0, 1.0);
            EXPECT_NEAR(d.c->cmo_dskiot[1], 25208.33, 0.01);
        }
    }
}

} // namespace
