// The whole update file of a deal with a reserve fund, an expense and a
// swap (TEST2 of tests/data/cduw/): the deal is opened with its update
// month, given a credit balance, an unpaid expense amount and a leg
// shortfall, written by qelm_write_cdu with every section the library's
// own, and opened again with the written file as its only update. The
// reopened deal's block balances, credit balance, expense unpaid amount and
// leg shortfall are the written ones. The thin deal and the two-group deal
// go round the same way with their pools, accounts and a 6 % CPR run.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/lang/cmodeclare.h"
#include "engine/records/cmoabsi.h"
#include "engine/records/cmoexpense.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "sys/compdate.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"
#include "support/thin_figures.h"
#include "support/wcdu_sections_double.h"

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const EXPENSE *expense_named(const CMO *c, const char *name)
{
    for (const EXPENSE *ep = c->cmo_first_expp; ep; ep = ep->exp_next)
        if (strcmp(ep->exp_name, name) == 0) return ep;
    return nullptr;
}

HEDGE_LEG *leg_named(const CMO *c, const char *hedge, const char *leg)
{
    for (HEDGE *hp = c->cmo_first_hedgep; hp; hp = hp->hedge_next)
        if (hp->hedge_name && strcmp(hp->hedge_name, hedge) == 0)
            for (HEDGE_LEG *lp = hp->hedge_legs; lp; lp = lp->hleg_next)
                if (lp->hleg_name && strcmp(lp->hleg_name, leg) == 0) return lp;
    return nullptr;
}

const HEDGE *hedge_named(const CMO *c, const char *hedge)
{
    for (const HEDGE *hp = c->cmo_first_hedgep; hp; hp = hp->hedge_next)
        if (hp->hedge_name && strcmp(hp->hedge_name, hedge) == 0) return hp;
    return nullptr;
}

double credit_balance(const CMO *c, int n)
{
    if (c->cmo_vcredit_balances) return c->cmo_vcredit_balances[n];
    return c->cmo_vcredp[n]->cred_starting_bal_cur;
}

TEST(WriteCduWholeFile, ACreditExpenseAndHedgeDealReadsBack)
{
    testsupport::FixtureDeal d("cduw", "TEST2");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    ASSERT_EQ(c->cmo_latest_cdu_date, 20200601);
    ASSERT_EQ(c->cmo_ncredits, 1);

    // The state to be written: B's balance, a fund balance, an unpaid fee and a shortfall
    // of the fixed leg, reported as the update's leg shortfall item.
    c->cmo_vcredp[0]->cred_total_payout_accum = 99.25;
    if (c->cmo_vcredit_draws) c->cmo_vcredit_draws[0] = 99.25;
    if (c->cmo_vcredit_balances) c->cmo_vcredit_balances[0] = 4321.5;
    c->cmo_vcredp[0]->cred_starting_bal_cur = 4321.5;
    EXPENSE *fee = c->cmo_first_expp;
    ASSERT_NE(fee, nullptr);
    ASSERT_STREQ(fee->exp_name, "TRUSTEE");
    fee->exp_unpaid_amt = 12.25;
    const HEDGE *swap = hedge_named(c, "SWAP");
    HEDGE_LEG *payfix = leg_named(c, "SWAP", "PAYFIX");
    ASSERT_TRUE(swap && payfix);
    ABS_SUMMARY_INFO *shortfall = cmo_add_absi_link(c, 259, payfix->hleg_no * 1000 + swap->hedge_no, -1, nullptr, nullptr);
    ASSERT_NE(shortfall, nullptr);
    shortfall->absi_value.d = 345.67, shortfall->absi_has_value = 1;
    BLOCK *b1 = cmo_blockno_p(c, 1), *b2 = cmo_blockno_p(c, 2);
    ASSERT_TRUE(b1 && b2);
    b2->pb_balance = 3210987.65;   // not the factor of the update the deal was opened with
    const double bal1 = b1->pb_balance, bal2 = b2->pb_balance;

    testsupport::WcduSections sections;
    sections.real_sections = true;
    testsupport::TempDir dir;
    ASSERT_EQ(run_trapped(c, [&] { qelm_write_cdu(d.h, nullptr, (dir / "cdu").c_str(), nullptr, nullptr, nullptr); }), 0)
        << d.msg();
    const std::string path = dir / "cdu/2006/test2.cdu";
    const std::string text = slurp(path);
    ASSERT_FALSE(text.empty());
    // Every section was the library's own, and the lines of the three are there.
    EXPECT_EQ(sections.calls.size(), 8u);
    for (const char *line : {"  RESERVE_FUND RF STARTING_BALANCE 4321.50 TOTAL_PAYOUT_ACCUM 99.25\n",
                             " EXPENSE \"TRUSTEE\" UNPAID_AMT 12.25\n",
                             " HEDGE \"SWAP\" LEG \"PAYFIX\" SHORTFALL 345.67\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    // Opened again with the written file as its update.
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    const std::string dirs = std::string(TEST_DATA_DIR) + "/cduw/cdi " + dir.path() + "/cdu";
    QELM *h2 = qelm_deal(&misc, dirs.c_str(), "TEST2", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h2, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "") << "\n" << text;
    const CMO *c2 = h2->qelm_cmop;
    EXPECT_EQ(c2->cmo_latest_cdu_date, 20200601);
    EXPECT_NEAR(cmo_blockno_p(const_cast<CMO *>(c2), 1)->pb_balance, bal1, 0.01);
    EXPECT_NEAR(cmo_blockno_p(const_cast<CMO *>(c2), 2)->pb_balance, bal2, 0.01);
    ASSERT_EQ(c2->cmo_ncredits, 1);
    EXPECT_DOUBLE_EQ(credit_balance(c2, 0), 4321.5);
    EXPECT_DOUBLE_EQ(c2->cmo_vcredp[0]->cred_total_payout_accum, 99.25);
    const EXPENSE *fee2 = expense_named(c2, "TRUSTEE");
    ASSERT_NE(fee2, nullptr);
    EXPECT_DOUBLE_EQ(fee2->exp_unpaid_amt, 12.25);
    const HEDGE_LEG *payfix2 = leg_named(c2, "SWAP", "PAYFIX");
    ASSERT_NE(payfix2, nullptr);
    EXPECT_DOUBLE_EQ(payfix2->hleg_shortfall, 345.67);
    qelm_free(&h2);
    testsupport::release_misc_texts(misc);
}

// A list's statistics as (name, value) pairs, and the deal's statistics
// as code 169 answers them for group 0: the main list of selector 0, then
// each ADVANCED list of the latest update.
using StatList = std::vector<std::pair<std::string, double>>;

StatList pairs_of(const DEALSTATS *sp)
{
    StatList out;
    for (; sp; sp = sp->dealstats_nextp) out.emplace_back(sp->dealstats_name ? sp->dealstats_name : "", sp->dealstats_value);
    return out;
}

std::vector<StatList> deal_statistics(QELM *h)
{
    std::vector<StatList> lists;
    QELM_ADDL_INFO &b = *h->qelm_addl_infop;
    b = QELM_ADDL_INFO{};
    b.inpval_int = 0;
    if (qelm_addl_info(h, QELMADDLINFO_GET_DEALSTATS_INFO, 0) != 0) {
        ADD_FAILURE() << (b.retval_errmsg ? b.retval_errmsg : "");
        return lists;
    }
    lists.push_back(pairs_of(static_cast<const DEALSTATS *>(b.retval_ptr)));
    b = QELM_ADDL_INFO{};
    b.inpval_int = 2;
    if (qelm_addl_info(h, QELMADDLINFO_GET_DEALSTATS_INFO, 0) != 0) {
        ADD_FAILURE() << (b.retval_errmsg ? b.retval_errmsg : "");
        return lists;
    }
    for (int a = 0; a < b.retval_int; a++)
        lists.push_back(pairs_of(b.retval_vptr ? static_cast<const DEALSTATS *>(b.retval_vptr[a]) : nullptr));
    return lists;
}

// The update file's DEALSTATS records, main and ADVANCED, with numbers and
// NR, read, written by qelm_write_cdu and read again from the written file:
// the reopened deal answers the same statistics, the not-reported ones of
// each list after the others. A reported 999999 is written with twelve
// digits and does not come back as NR.
TEST(WriteCduWholeFile, DealStatisticsReadBack)
{
    const std::string cdu = slurp(std::string(TEST_DATA_DIR) + "/cduw/cdu/2006/test2.cdu");
    const std::string records = " DEALSTATS \"WAC\" 5.125 \"DELINQ60\" NR \"LOANS\" 412 \"BIG\" 999999\n"
                                " DEALSTATS ADVANCED 1 \"CPR1\" 6.5\n"
                                " DEALSTATS ADVANCED 2 \"CDR\" NR \"SEV\" 0.35\n!\n";
    const size_t at = cdu.find("! COLLATERAL");
    ASSERT_NE(at, std::string::npos);
    testsupport::TempDir in;
    std::filesystem::create_directories(in / "cdu/2006");
    in.write("cdu/2006/test2.cdu", cdu.substr(0, at) + records + cdu.substr(at));
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    const std::string dirs = std::string(TEST_DATA_DIR) + "/cduw/cdi " + in.path() + "/cdu";
    QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST2", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
    h->qelm_return_if_error = 1;
    const std::vector<StatList> read = deal_statistics(h);
    const StatList main = {{"WAC", 5.125}, {"DELINQ60", 999999.0}, {"LOANS", 412.0}, {"BIG", 999999.0009999991}};
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0], main);
    EXPECT_EQ(read[1], (StatList{{"CPR1", 6.5}}));
    EXPECT_EQ(read[2], (StatList{{"CDR", 999999.0}, {"SEV", 0.35}}));

    testsupport::WcduSections sections;
    sections.real_sections = true;
    testsupport::TempDir out;
    ASSERT_EQ(run_trapped(h->qelm_cmop, [&] { qelm_write_cdu(h, nullptr, (out / "cdu").c_str(), nullptr, nullptr, nullptr); }),
              0)
        << cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf;
    const std::string text = slurp(out / "cdu/2006/test2.cdu");

    QELMMISC misc2{};
    qelm_setup_qelmmiscp(&misc2, QELMMISC_SETUP_MINIMAL);
    const std::string dirs2 = std::string(TEST_DATA_DIR) + "/cduw/cdi " + out.path() + "/cdu";
    QELM *h2 = qelm_deal(&misc2, dirs2.c_str(), "TEST2", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h2, nullptr) << (misc2.qelmmisc_errmsg[0] ? misc2.qelmmisc_errmsg[0] : "") << "\n" << text;
    h2->qelm_return_if_error = 1;
    std::vector<StatList> back = deal_statistics(h2);
    ASSERT_EQ(back.size(), 3u) << text;
    ASSERT_EQ(back[0].size(), 4u) << text;
    // The not-reported statistics go on a line of their own after the others.
    EXPECT_EQ(back[0][2].first, "BIG");
    EXPECT_NEAR(back[0][2].second, 999999.0, 0.01);
    EXPECT_NE(back[0][2].second, 999999.0) << text;
    back[0][2].second = 999999.0009999991;
    EXPECT_EQ(back[0], (StatList{main[0], main[2], main[3], main[1]})) << text;
    EXPECT_EQ(back[1], read[1]) << text;
    EXPECT_EQ(back[2], (StatList{read[2][1], read[2][0]})) << text;
    qelm_free(&h2);
    testsupport::release_misc_texts(misc2);
    qelm_free(&h);
    testsupport::release_misc_texts(misc);
}

// The floating-rate deal of tests/data/thinflt/ (B on LIBOR_1MO + 1.0),
// opened at issue, written as the update of its issue month with every
// section the library's own, and opened again with the written file as its
// only update: the reopened deal has the update's date, the same tranches
// and pool, and its 6 % CPR run on a flat 3.0 forecast of the index gives
// the figures of the fixture's script (figures_flat3_cpr6.txt), as the
// deal opened at issue does.
void flat3_index(QELM *qelmp, int index_no)
{
    double v[1] = {3.0};
    qelm_index_set(qelmp, index_no, 1, v);
}

void expect_flat3_figures(QELM *h, const testsupport::Figures &fig)
{
    CMO *c = h->qelm_cmop;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, flat3_index, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        testsupport::expect_tranche_flows(c, t, e.principal, e.interest, e.balance);
    }
}

TEST(WriteCduWholeFile, TheFloatingDealReadsBackToTheSameRun)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_flat3_cpr6.txt", "thinflt");
    testsupport::FixtureDeal d("thinflt", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.h->qelm_cdu_yymm = 2001;

    testsupport::WcduSections sections;
    sections.real_sections = true;
    testsupport::TempDir dir;
    ASSERT_EQ(run_trapped(d.c, [&] { qelm_write_cdu(d.h, nullptr, (dir / "cdu").c_str(), nullptr, nullptr, nullptr); }), 0)
        << d.msg();
    const std::string text = slurp(dir / "cdu/2001/test1.cdu");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(sections.calls.size(), 8u);
    // A deal opened with an update reads its index history: LIBOR_1MO at
    // 3.0 up to the update month.
    dir.write("cdu/por.idx", "DATE      LIBOR_1MO\n"
                             "SUBNAME   NONAME\n"
                             "SUBTYPE   S\n"
                             "20191101  3.00\n"
                             "20191201  3.00\n"
                             "20200101  3.00\n");

    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    const std::string dirs = std::string(TEST_DATA_DIR) + "/thinflt/cdi " + dir.path() + "/cdu";
    QELM *h2 = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200130, 0, 0, nullptr, nullptr);
    ASSERT_NE(h2, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "") << "\n" << text;
    h2->qelm_return_if_error = 1;
    CMO *c2 = h2->qelm_cmop;
    EXPECT_EQ(c2->cmo_latest_cdu_date, 20200101) << text;
    ASSERT_NE(c2->cmo_mpip, nullptr);
    EXPECT_STREQ(c2->cmo_mpip->pi_pnum, "POOL1");
    EXPECT_DOUBLE_EQ(c2->cmo_mpip->pi_factors[0], 1.0);
    EXPECT_EQ(c2->cmo_mpip->pi_nextp, nullptr);
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(t);
        EXPECT_NEAR(c2->cmo_vtranches[t]->t_factor, 1.0, 1e-12);
        EXPECT_NEAR(cmo_blockno_p(c2, t)->pb_balance, cmo_blockno_p(d.c, t)->pb_balance, 0.01);
    }
    {
        SCOPED_TRACE("opened at issue");
        expect_flat3_figures(d.h, fig);
    }
    {
        SCOPED_TRACE("opened with the written update");
        expect_flat3_figures(h2, fig);
    }
    qelm_free(&h2);
    testsupport::release_misc_texts(misc);
}

// Each run period's principal, interest and end balance of every tranche
// of c2 against c, to the cent.
void expect_same_run(CMO *c, CMO *c2)
{
    ASSERT_EQ(c2->cmo_ntranches, c->cmo_ntranches);
    ASSERT_EQ(c2->cmo_first_curper, c->cmo_first_curper);
    for (int t = 1; t <= c->cmo_ntranches; t++) {
        for (int k = 0; k < 360; k++) {
            SCOPED_TRACE("tranche " + std::to_string(t) + " run period " + std::to_string(k + 1));
            cm_read_tranche_extended(c, t, c->cmo_first_curper + k, 0, 1.0);
            const double a0 = c->cmo_dskiot[0], a1 = c->cmo_dskiot[1], a3 = c->cmo_dskiot[3];
            cm_read_tranche_extended(c2, t, c2->cmo_first_curper + k, 0, 1.0);
            EXPECT_NEAR(c2->cmo_dskiot[0], a0, 0.01);
            EXPECT_NEAR(c2->cmo_dskiot[1], a1, 0.01);
            EXPECT_NEAR(c2->cmo_dskiot[3], a3, 0.01);
            if (testing::Test::HasFailure()) return;
        }
    }
}

// The thin deal at its June 2020 update and the two-group deal of
// tests/data/cduwgrp/ at issue (with a TOTAL account of 1234.50), each
// written whole by qelm_write_cdu and opened again with the written file
// as its update: the pools' factors, the blocks' balances, the tranches'
// factors and the accounts are the written ones, and a 6 % CPR run gives
// the same flows (for the thin deal, the script's).
TEST(WriteCduWholeFile, TheThinAndTwoGroupDealsReadBackWhole)
{
    struct Case {
        const char *folder, *deal, *file;
        int mode;
        long settle;
        int yymm; // 0: the update the deal was opened with
        double account;
    } cases[] = {
        {"thin", "TEST1", "cdu/2006/test1.cdu", 1, 20200630, 0, -1.0},
        {"cduwgrp", "TEST2G", "cdu/2001/test2g.cdu", 0, 20200130, 2001, 1234.5},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.folder);
        testsupport::FixtureDeal d(cs.folder, cs.deal, cs.mode, cs.settle);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        CMO *c = d.c;
        if (cs.yymm) d.h->qelm_cdu_yymm = cs.yymm;
        if (cs.account >= 0.0) c->cmo_misc_accounts[0] = cs.account;
        testsupport::WcduSections sections;
        sections.real_sections = true;
        testsupport::TempDir dir;
        ASSERT_EQ(run_trapped(c, [&] { qelm_write_cdu(d.h, nullptr, (dir / "cdu").c_str(), nullptr, nullptr, nullptr); }),
                  0)
            << d.msg();
        const std::string text = slurp(dir / cs.file);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(sections.calls.size(), 8u);

        QELMMISC misc{};
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        const std::string dirs = std::string(TEST_DATA_DIR) + "/" + cs.folder + "/cdi " + dir.path() + "/cdu";
        QELM *h2 = qelm_deal(&misc, dirs.c_str(), cs.deal, 1, cs.settle, 0, 0, nullptr, nullptr);
        ASSERT_NE(h2, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "") << "\n" << text;
        h2->qelm_return_if_error = 1;
        CMO *c2 = h2->qelm_cmop;
        EXPECT_GT(c2->cmo_latest_cdu_date, 0) << text;
        const POOL_INFO *p = c->cmo_mpip, *p2 = c2->cmo_mpip;
        for (; p && p2; p = p->pi_nextp, p2 = p2->pi_nextp) {
            SCOPED_TRACE(p->pi_pnum);
            EXPECT_STREQ(p2->pi_pnum, p->pi_pnum);
            EXPECT_NEAR(p2->pi_factors[0], p->pi_factors[0], 1e-12);
            EXPECT_DOUBLE_EQ(p2->pi_origbal, p->pi_origbal);
        }
        EXPECT_EQ(p, nullptr) << "a pool missing";
        EXPECT_EQ(p2, nullptr) << "a pool too many";
        ASSERT_EQ(c2->cmo_nblocks, c->cmo_nblocks);
        for (int b = 1; b <= c->cmo_nblocks; b++) {
            SCOPED_TRACE(b);
            EXPECT_NEAR(cmo_blockno_p(c2, b)->pb_balance, cmo_blockno_p(c, b)->pb_balance, 0.01);
        }
        for (int t = 1; t <= c->cmo_ntranches; t++)
            EXPECT_NEAR(c2->cmo_vtranches[t]->t_factor, c->cmo_vtranches[t]->t_factor, 1e-12) << t;
        for (int a = 0; a < 3; a++) EXPECT_NEAR(c2->cmo_misc_accounts[a], c->cmo_misc_accounts[a], 0.005) << a;
        if (cs.account >= 0.0) {
            EXPECT_DOUBLE_EQ(c2->cmo_misc_accounts[0], cs.account);
        }

        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        double v[2] = {0.0, 6.0};
        qelm_cashflows(h2, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(cm_cmoerrp(c2)->cmoerr_errflag, 0) << cm_cmoerrp(c2)->cmoerr_msgbuf;
        cm_read_tranche_extended(c2, 1, c2->cmo_first_curper, 0, 1.0);
        EXPECT_GT(c2->cmo_dskiot[0], 0.0) << "the run pays principal";
        expect_same_run(c, c2);
        if (strcmp(cs.folder, "thin") == 0) {
            const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");
            const char *names[2] = {"A", "B"};
            for (int t = 1; t <= 2; t++) {
                const testsupport::Expected &e = fig.tr.at(names[t - 1]);
                testsupport::expect_tranche_flows(c2, t, e.principal, e.interest, e.balance);
            }
        }
        qelm_free(&h2);
        testsupport::release_misc_texts(misc);
    }
}

// The floating deal of tests/data/thinflt/ declared to keep its index
// history in its update files (DEFINE IDXFILE USE_INTERNAL_IDX_INFO, an
// INITIAL INDEX for the issue), opened with an update whose
// INTERNAL_IDX_INFO gives LIBOR_1MO 2.75 for January 2020 and 0, -0.25 and
// 2.0 for the three months before (the zero written as 1e-8, the negative
// value under its version guard), written whole by qelm_write_cdu and
// opened again through qelm_deal with the written file as its only update:
// the reopened deal holds the same history over the months the file
// carries (one, or four for a deal whose look-ups go three months back),
// reads the same index value, and its 6 % CPR run on a flat 3.0 forecast
// gives the same flows.
struct OpenedDeal {
    QELMMISC misc{};
    QELM *h = nullptr;
    OpenedDeal(const std::string &dirs, int mode)
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        h = qelm_deal(&misc, dirs.c_str(), "TEST1", mode, 20200130, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~OpenedDeal()
    {
        if (h) qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
    std::string open_msg() const { return misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : ""; }
    // Writes the update of January 2020 under dir; the file's text.
    std::string write(const std::string &dir)
    {
        h->qelm_cdu_yymm = 2001;
        testsupport::WcduSections sections;
        sections.real_sections = true;
        CMO *c = h->qelm_cmop;
        if (run_trapped(c, [&] { qelm_write_cdu(h, nullptr, dir.c_str(), nullptr, nullptr, nullptr); }) != 0) {
            ADD_FAILURE() << cm_cmoerrp(c)->cmoerr_msgbuf;
            return "";
        }
        return slurp(dir + "/2001/test1.cdu");
    }
};

const INDEX_HIST *history_of(const CMO *c, int k, const char *subname)
{
    for (const INDEX_HIST *hp = c->cmo_v_index_info[k].cmi_subnamep; hp; hp = hp->cmih_next)
        if (!strcmp(hp->cmih_subname, subname)) return hp;
    return nullptr;
}

// The value a history holds for a month (YYYYMM01); -1e9 outside it.
double history_value(const INDEX_HIST *hp, int64_t month)
{
    const int i = modiff_yyyymmdd(month, hp->cmih_start_date);
    if (i < 0 || i >= hp->cmih_max_nindexhist || month > hp->cmih_end_date) return -1e9;
    return hp->cmih_vindexhist[i];
}

TEST(WriteCduWholeFile, AnUpdateWithIndexHistoryReadsBackToTheSameHistoryAndRun)
{
    // The update of January 2020, written from the plain deal at issue,
    // with a history section put in before its collateral.
    testsupport::TempDir dir;
    for (const char *sub : {"cdi", "cdu0", "cdu1", "cdu2"}) std::filesystem::create_directories(dir / sub);
    std::string update;
    {
        OpenedDeal issue(std::string(TEST_DATA_DIR) + "/thinflt/cdi", 0);
        ASSERT_NE(issue.h, nullptr) << issue.open_msg();
        update = issue.write(dir / "cdu0");
    }
    ASSERT_EQ(update.find("INTERNAL_IDX_INFO"), std::string::npos) << update;
    const size_t a = update.find("!\n! START_COLLAT:\n");
    ASSERT_NE(a, std::string::npos) << update;
    update.insert(a, " INTERNAL_IDX_INFO\n"
                     "    LIBOR_1MO(\"RDELAY\") ASOF 01/2020 [4] 2.75 0 -0.25 2.0\n"
                     "!\n");
    // The deal text with the declaration.
    std::string cdi = slurp(std::string(TEST_DATA_DIR) + "/thinflt/cdi/test1.cdi");
    const std::string after = "! SETTLEMENT DATE: 20200130\n";
    const size_t at = cdi.find(after);
    ASSERT_NE(at, std::string::npos);
    cdi.insert(at + after.size(), "DEFINE IDXFILE USE_INTERNAL_IDX_INFO\n");
    dir.write("cdi/test1.cdi", cdi);
    std::filesystem::create_directories(dir / "cdu1/2001");
    dir.write("cdu1/2001/test1.cdu", update);

    // As loaded the deal's look-ups need no months before the update; a
    // deal whose own look-ups go three months back carries four.
    for (int base : {0, 3}) {
        SCOPED_TRACE("base history " + std::to_string(base));
        OpenedDeal first(dir / "cdi " + dir / "cdu1", 1);
        ASSERT_NE(first.h, nullptr) << first.open_msg() << "\n" << update;
        CMO *c = first.h->qelm_cmop;
        ASSERT_EQ(c->cmo_latest_cdu_date, 20200101);
        EXPECT_EQ(c->cmo_idx_from_cdu, 1);
        const INDEX_HIST *h1 = history_of(c, 0, "RDELAY");
        ASSERT_NE(h1, nullptr);
        EXPECT_NEAR(history_value(h1, 20200101), 2.75, 1e-12);
        EXPECT_NEAR(history_value(h1, 20191101), -0.25, 1e-12);
        EXPECT_NEAR(history_value(h1, 20191001), 2.0, 1e-12);
        c->cmo_base_hist_len = base;

        // Written whole, with the deal's history in it, and opened again.
        const std::string out = dir / ("cdu2/" + std::to_string(base));
        const std::string text = first.write(out);
        const std::string head = "    LIBOR_1MO(\"RDELAY\") ASOF 01/2020 [" + std::to_string(base + 1) + "]";
        ASSERT_NE(text.find(head), std::string::npos) << text;
        OpenedDeal second(dir / "cdi " + out, 1);
        ASSERT_NE(second.h, nullptr) << second.open_msg() << "\n" << text;
        CMO *c2 = second.h->qelm_cmop;
        EXPECT_EQ(c2->cmo_latest_cdu_date, 20200101);
        EXPECT_EQ(c2->cmo_idx_from_cdu, 1);
        const INDEX_HIST *h2 = history_of(c2, 0, "RDELAY");
        ASSERT_NE(h2, nullptr);
        EXPECT_EQ(h2->cmih_end_date, 20200101);
        EXPECT_EQ(h2->cmih_start_date, addmo_yyyymmdd(20200101, -base));
        for (int j = 0; j <= base; j++) {
            const int64_t m = addmo_yyyymmdd(20200101, -j);
            SCOPED_TRACE(m);
            EXPECT_NEAR(history_value(h2, m), history_value(h1, m), 1e-7) << text;
        }
        // The index of the update month reads alike from both, and the runs agree.
        for (CMO *d : {c, c2}) {
            CmoKeep<int32_t> per(d->cmo_idx_lookup_curper);
            CmoKeep<int64_t> need(d->cmo_idx_need_date);
            d->cmo_idx_lookup_curper = CMO_INDEX_NONE;
            d->cmo_idx_need_date = qelm_date_convert(first.h, QELMDATE_CDUDATE_TO_DEALPAYDATE, 20200101, nullptr, nullptr);
            double v = 0.0;
            ASSERT_EQ(run_trapped(d, [&] { v = cm_get_index_val2(d, 0, "RDELAY", nullptr, nullptr, 0); }), 0);
            EXPECT_NEAR(v, 2.75, 1e-9);
        }
        double v[2] = {0.0, 6.0};
        qelm_cashflows(first.h, 0, QELMSPDT_CPR, 1, v, nullptr, flat3_index, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
        qelm_cashflows(second.h, 0, QELMSPDT_CPR, 1, v, nullptr, flat3_index, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(cm_cmoerrp(c2)->cmoerr_errflag, 0) << cm_cmoerrp(c2)->cmoerr_msgbuf;
        expect_same_run(c, c2);
    }
}

} // namespace

// The groups' original balances stand in for the distribution tables of an
// update, but not in the file of a settle-prefixed deal: the pool deal of
// tests/data/mbspool/ opened as "M#123456" is written at settlement with no
// COLLAT_ORIGBAL line, while the two-group deal of tests/data/cduwgrp/ whose
// hook asks for no tables carries the original balance of its collateral,
// POOL1 6000000 + POOL2 4000000 of its base file.
int g_nodistr = 0;
void nodistr_hook(const char *key, void *item, void *)
{
    if (strcmp(key, "NODISTR:") == 0) *(int *)item = g_nodistr;
}

TEST(WriteCduWholeFile, GroupOriginalBalancesStayOutOfASettlementFile)
{
    struct Case {
        const char *folder, *deal, *file;
        long settle;
        int nodistr;
        const char *expected; // nullptr: no COLLAT_ORIGBAL line at all
    } cases[] = {
        {"mbspool", "M#123456", "cdu/9406/m#123456.cdu", 19940715, 0, nullptr},
        {"cduwgrp", "TEST2G", "cdu/2001/test2g.cdu", 20200130, 1, " COLLAT_ORIGBAL GROUP 0 10000000.00\n"},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.deal);
        testsupport::FixtureDeal d(cs.folder, cs.deal, 1, cs.settle);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        g_nodistr = cs.nodistr;
        testsupport::WcduSections sections;
        sections.real_sections = true;
        testsupport::TempDir dir;
        ASSERT_EQ(run_trapped(d.c, [&] { qelm_write_cdu(d.h, nullptr, (dir / "cdu").c_str(), nullptr, nullptr, nodistr_hook); }),
                  0)
            << d.msg();
        const std::string text = slurp(dir / cs.file);
        ASSERT_FALSE(text.empty());
        if (cs.expected) {
            EXPECT_NE(text.find(cs.expected), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("COLLAT_ORIGBAL"), std::string::npos) << text;
        }
    }
}
