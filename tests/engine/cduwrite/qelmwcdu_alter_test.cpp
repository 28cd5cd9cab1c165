// qelm_alter_cdu on the thin deal of tests/data/thin/ opened from a copy
// whose update file carries a COLLATERAL record: the file rewritten with
// the handle's collateral (a pool removed by the host), the records around
// the section kept and the deal user string moved before the new
// collateral; the refusals (no update file, a
// section to the end of the file, two sections, no month directory, the
// active file itself, an older update file), the cash pool left out, a
// pool whose line fails put back, and ten failures in a row leaving the
// parser slots free.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/qelm_misc.h"
#include "support/tempdir.h"

namespace {

using testsupport::slurp;

const char kHead[] = "! TEST1.CDU  VERSION 8\n"
                     "AS OF 20200601\n"
                     "!\n"
                     " Block 1 \"A\"\n"
                     "   0.916666666666667\n"
                     "   20200725\n"
                     "!\n"
                     " Block 2 \"B\"\n"
                     "   1.000000000000000\n"
                     "   20200725\n"
                     "!\n"
                     "DEAL_USERSTR \"kept text\"\n"
                     "!\n";
const char kCollat[] = "COLLATERAL\n"
                       "M POOL1 FNMA 00 5.500 0.95 6000000 0.5 0.5 355 355 360\n"
                       "M POOL2 FNMA 00 5.500 0.95 4000000 0.5 0.5 355 355 360\n"
                       "!\n";
const char kTail[] = "CDU VARIANCE = 0.00\n";

// The thin deal's base file and an update file of June 2020 under a
// temporary root (cdi/, cdu/2006/, out/2006/).
struct AlterDeal {
    testsupport::TempDir root;
    QELMMISC misc{};
    QELM *h = nullptr;
    explicit AlterDeal(const std::string &cdu = std::string(kHead) + kCollat + kTail, int mode = 1)
    {
        for (const char *d : {"cdi", "cdu", "cdu/2006", "out", "out/2006"}) mkdir((root / d).c_str(), 0755);
        root.write("cdi/test1.cdi", slurp(std::string(TEST_DATA_DIR) + "/thin/cdi/test1.cdi"));
        root.write("cdu/2006/test1.cdu", cdu);
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        const std::string dirs = root / "cdi" + " " + root / "cdu";
        h = qelm_deal(&misc, dirs.c_str(), "TEST1", mode, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~AlterDeal()
    {
        if (h) qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
    AlterDeal(const AlterDeal &) = delete;
    AlterDeal &operator=(const AlterDeal &) = delete;
    std::string open_msg() const { return misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : ""; }
    std::string alter(const std::string &dir)
    {
        const char *r = qelm_alter_cdu(h, dir.c_str(), nullptr);
        return r ? r : "";
    }
    std::string out() const { return slurp(root / "out/2006/test1.cdu"); }
};

TEST(AlterCdu, TheHandlesCollateralReplacesTheSection)
{
    AlterDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *p1 = c->cmo_mpip;
    ASSERT_NE(p1, nullptr);
    POOL_INFO *p2 = p1->pi_nextp;
    ASSERT_NE(p2, nullptr);
    ASSERT_STREQ(p2->pi_pnum, "POOL2");
    // The host removes POOL2 (put back before the deal is freed).
    p1->pi_nextp = p2->pi_nextp;
    const std::string r = d.alter(d.root / "out");
    p1->pi_nextp = p2;
    ASSERT_EQ(r, "");
    const std::string file = d.out();
    // The records before the section as read, the user string moved.
    // (records as the parser gives them: upper case, comments left out).
    EXPECT_NE(file.find("AS OF 20200601\n"), std::string::npos) << file;
    EXPECT_NE(file.find(" BLOCK 2 \"B\"\n"), std::string::npos);
    const size_t us = file.find("DEAL_USERSTR \"KEPT TEXT\"");
    ASSERT_NE(us, std::string::npos) << file;
    EXPECT_EQ(file.find("DEAL_USERSTR", us + 1), std::string::npos) << "one user string";
    const size_t line = file.find("\nM      POOL1  FNMA ");
    ASSERT_NE(line, std::string::npos) << file;
    EXPECT_LT(us, line);
    EXPECT_EQ(file.find("POOL2"), std::string::npos) << file;
    EXPECT_EQ(file.find("COLLATERAL\n"), std::string::npos) << "the old section is gone";
    // The record after the section follows "\n!\n".
    const std::string end = "\n!\nCDU VARIANCE = 0.00\n";
    ASSERT_GE(file.size(), end.size());
    EXPECT_EQ(file.substr(file.size() - end.size()), end) << file;
    // The deal and the handle are as before.
    EXPECT_DOUBLE_EQ(p1->pi_factors[0], 0.95);
    EXPECT_DOUBLE_EQ(p1->pi_origbal, 6000000.0);
    EXPECT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0);

}

// The active file as the rewrite finds it (written over after the deal was
// opened) and what the rewrite answers.
TEST(AlterCdu, BadOriginalFilesAndRefusals)
{
    const std::string head = kHead, collat = kCollat, tail = kTail;
    struct Case {
        const char *name;
        std::string active;
        const char *expected;
    } cases[] = {
        {"section to the end", head + collat, "Bad original CDU file"},
        {"no section", head + tail, "Bad original CDU file"},
        {"two sections", head + collat + tail + collat + tail, "Multi collateral section not valid for alter CDU"},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        AlterDeal d;
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        d.root.write("cdu/2006/test1.cdu", cs.active);
        EXPECT_EQ(d.alter(d.root / "out"), cs.expected);
    }
    {
        // The altered file is written as a new file and put in place only
        // when it is whole: a failure part way leaves the file that was
        // there, and no part of the new one.
        SCOPED_TRACE("section to the end: the file already there stays");
        AlterDeal d;
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        d.root.write("cdu/2006/test1.cdu", head + collat);
        std::filesystem::create_directories(d.root / "out/2006");
        d.root.write("out/2006/test1.cdu", "an earlier altered file\n");
        EXPECT_EQ(d.alter(d.root / "out"), "Bad original CDU file");
        EXPECT_EQ(d.out(), "an earlier altered file\n");
        size_t files = 0;
        for (const auto &e : std::filesystem::directory_iterator(d.root / "out/2006")) files += e.is_regular_file();
        EXPECT_EQ(files, 1u); // no temporary left
    }
    {
        SCOPED_TRACE("no month directory");
        AlterDeal d;
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        const std::string r = d.alter(d.root / "nowhere");
        EXPECT_NE(r.find("Unable to open file"), std::string::npos) << r;
        EXPECT_NE(r.find("for Cannot create new altered CDU file"), std::string::npos) << r;
    }
    {
        SCOPED_TRACE("the active file's own directory");
        AlterDeal d;
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        const std::string before = slurp(d.root / "cdu/2006/test1.cdu");
        EXPECT_EQ(d.alter(d.root / "cdu"), "Altered CDU would replace the active CDU");
        EXPECT_EQ(d.alter(d.root / "cdu/../cdu"), "Altered CDU would replace the active CDU");
        EXPECT_EQ(slurp(d.root / "cdu/2006/test1.cdu"), before);
    }
}

TEST(AlterCdu, NoUpdateFileInEffect)
{
    AlterDeal d(std::string(kHead) + kCollat + kTail, 0);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    EXPECT_EQ(d.alter(d.root / "out"), "No CDU is in effect");
    struct stat st;
    EXPECT_NE(stat((d.root / "out/2006/test1.cdu").c_str(), &st), 0) << "no file made";
}

TEST(AlterCdu, TenFailuresInARowLeaveTheParserSlotsFree)
{
    AlterDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const std::string good = slurp(d.root / "cdu/2006/test1.cdu");
    d.root.write("cdu/2006/test1.cdu", std::string(kHead) + kCollat + kTail + kCollat + kTail);
    for (int i = 0; i < 10; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.alter(d.root / "out"), "Multi collateral section not valid for alter CDU");
    }
    d.root.write("cdu/2006/test1.cdu", good);
    EXPECT_EQ(d.alter(d.root / "out"), "");
}

// The deal's cash pool is never written: a host list with POOL2 as the
// cash pool gives POOL1 alone.
TEST(AlterCdu, TheCashPoolIsNotWritten)
{
    AlterDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    POOL_INFO *p2 = d.h->qelm_cmop->cmo_mpip->pi_nextp;
    ASSERT_NE(p2, nullptr);
    const int32_t agency = p2->pi_agency;
    p2->pi_agency = PI_AGENCY_CASH;
    const std::string r = d.alter(d.root / "out");
    p2->pi_agency = agency;
    ASSERT_EQ(r, "");
    const std::string file = d.out();
    EXPECT_NE(file.find("\nM      POOL1  FNMA "), std::string::npos) << file;
    EXPECT_EQ(file.find("POOL2"), std::string::npos) << file;
}

// A deal opened with an update file older than the latest: refused, no
// file made.
TEST(AlterCdu, AnOlderUpdateFileIsRefused)
{
    AlterDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.h->qelm_cmop->cmo_use_hist = 1;
    EXPECT_EQ(d.alter(d.root / "out"), "CDU is not current; set qelmmisc_use_hist to 0");
    d.h->qelm_cmop->cmo_use_hist = 0;
    struct stat st;
    EXPECT_NE(stat((d.root / "out/2006/test1.cdu").c_str(), &st), 0) << "no file made";
}

// A pool with an added fee and a prefunding period whose line fails (an
// agency code no reader made): the rewrite returns the error and the pool
// keeps its own rates and terms.
TEST(AlterCdu, APoolWhoseLineFailsIsPutBack)
{
    AlterDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *p2 = c->cmo_mpip->pi_nextp;
    ASSERT_NE(p2, nullptr);
    CMO_PISERV_INFO *sp = cm_pip_servp(c, p2);
    ASSERT_NE(sp, nullptr);
    sp->cmpiserv_master_serv = 0.25;
    sp->cmpiserv_prefund_nmos = 3;
    const double servfee = p2->pi_servfee, coupon = p2->pi_coupon;
    const int remterm = p2->pi_remterm, wala = p2->pi_wala;
    const int32_t agency = p2->pi_agency;
    p2->pi_agency = 999;
    const std::string r = d.alter(d.root / "out");
    p2->pi_agency = agency;
    EXPECT_NE(r.find("agency code 999 outside the agency names"), std::string::npos) << r;
    EXPECT_DOUBLE_EQ(p2->pi_servfee, servfee);
    EXPECT_DOUBLE_EQ(p2->pi_coupon, coupon);
    EXPECT_EQ(p2->pi_remterm, remterm);
    EXPECT_EQ(p2->pi_wala, wala);
}

// The altered file read back: a deal opened from it holds each pool's net
// coupon and servicing fee as the handle held them. The line's own rates
// are those the deal was read from; the deal adds the pool's master
// servicing and trustee fees to its servicing fee and takes them from its
// net coupon. Worked by hand:
//   POOL1 5.375 net, 0.4 servicing, TRUSTEE 0.0125, MASTER_SERV 0.0375,
//         prefunding 3 months: 5.375 - 0.05 = 5.325, 0.4 + 0.05 = 0.45,
//         remaining term 340 + 3 = 343;
//   POOL2 5.625 / 0.5 with no fee of its own: 5.625, 0.5.
TEST(AlterCdu, TheAlteredFileReadsBackToTheHandlesRates)
{
    const std::string collat = "COLLATERAL\n"
                               "M POOL1 FNMA 00 5.375 0.9473 6000000 0.4 0.4 340 340 360 XPREFUND 3"
                               " TRUSTEE 0.0125 MASTER_SERV 0.0375\n"
                               "M POOL2 FNMA 00 5.625 0.9371 4000000 0.5 0.5 355 355 360\n"
                               "!\n";
    AlterDeal d(std::string(kHead) + collat + kTail);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.alter(d.root / "out"), "");
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    const std::string dirs = d.root / "cdi" + " " + d.root / "out";
    QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "") << d.out();
    struct Row {
        const char *pool;
        double factor, coupon, servfee;
        int remterm;
    };
    const Row rows[] = {{"POOL1", 0.9473, 5.325, 0.45, 343}, {"POOL2", 0.9371, 5.625, 0.5, 355}};
    const POOL_INFO *p = h->qelm_cmop->cmo_mpip;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pool);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->pi_pnum, row.pool);
        EXPECT_NEAR(p->pi_factors[0], row.factor, 1e-12);
        EXPECT_NEAR(p->pi_coupon, row.coupon, 1e-9);
        EXPECT_NEAR(p->pi_servfee, row.servfee, 1e-9);
        EXPECT_EQ(p->pi_remterm, row.remterm);
        p = p->pi_nextp;
    }
    EXPECT_EQ(p, nullptr);
    qelm_free(&h);
    testsupport::release_misc_texts(misc);
}

} // namespace
