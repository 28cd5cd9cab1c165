// The end-to-end fixture deals written as their update file and read back:
// each deal is opened (at issue, or from its update file), run, written
// whole by qelm_write_cdu and opened again with the written file as its
// only update. The file written after the run is the one written before
// it (the latest update's state, whatever ran), the write leaves the run
// as it was (its stored flows, its statistics, and a second run's flows),
// and the reopened deal has every tranche's balance, factor and coupon and
// every pool's balances and terms of the first, writes the same file
// again, and runs to the same flows at two speeds.
//
// What the file leaves out by design shows nowhere here: the deals carry
// no excess-servicing fractions (dropped without "XRS_FRAC"), no
// distribution rows in their updates (the written rows are the run's
// results, zeros without a completed run) and no hedge, ABS summary or
// define-variable state.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"
#include "support/wcdu_sections_double.h"

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The text without the line that carries the day it was written, and
// without the pools' prepayment-speed comments: a pool's recent speeds
// go into the file only as a comment, which the reader passes over, so the
// reopened pools carry the file's default history (NA) instead.
std::string comparable(std::string text)
{
    size_t at = text.find(" Generated on ");
    if (at != std::string::npos) text.erase(at, text.find('\n', at) - at);
    while ((at = text.find("\n! CPR ")) != std::string::npos) text.erase(at, text.find('\n', at + 1) - at);
    return text;
}

struct Case {
    const char *what, *folder, *deal;
    int mode;
    long settle;
    bool floater = false;
};

// A floater's index history is the deal's IDX file, not its update file:
// the reopened floater reads LIBOR_1MO 3.0 up to the update month from
// one, and both deals run on a flat 3.0 forecast.
void flat3_index(QELM *qelmp, int index_no)
{
    double v[1] = {3.0};
    qelm_index_set(qelmp, index_no, 1, v);
}

// The deal opened again from the written update alone.
struct Reopened {
    QELMMISC misc{};
    QELM *h = nullptr;
    Reopened(const std::string &folder, const std::string &cdu, const char *deal, long settle)
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        const std::string dirs = std::string(TEST_DATA_DIR) + "/" + folder + "/cdi " + cdu;
        h = qelm_deal(&misc, dirs.c_str(), deal, 1, settle, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~Reopened()
    {
        if (h) qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
    Reopened(const Reopened &) = delete;
    Reopened &operator=(const Reopened &) = delete;
    std::string msg() const { return misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : ""; }
};

std::string write_update(QELM *h, const std::string &dir)
{
    testsupport::WcduSections sections;
    sections.real_sections = true;
    CMO *c = h->qelm_cmop;
    if (run_trapped(c, [&] { qelm_write_cdu(h, nullptr, dir.c_str(), nullptr, nullptr, nullptr); }) != 0) {
        ADD_FAILURE() << cm_cmoerrp(c)->cmoerr_msgbuf;
        return "";
    }
    char month[8];
    snprintf(month, sizeof month, "%4.4d", h->qelm_cdu_yymm);
    std::string name = h->qelm_dealname;
    for (char &ch : name) ch = (char)tolower((unsigned char)ch);
    return slurp(dir + "/" + month + "/" + name + ".cdu");
}

void run_at(QELM *h, double cpr, bool floater)
{
    double v[2] = {0.0, cpr};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, floater ? flat3_index : nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag, 0) << cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf;
}

// Every tranche's stored principal, interest and balance of each run
// period, in tranche and period order.
std::vector<double> stored_flows(CMO *c)
{
    std::vector<double> out;
    for (int t = 1; t <= c->cmo_ntranches; t++)
        for (int k = 0; k < 360; k++) {
            cm_read_tranche_extended(c, t, c->cmo_first_curper + k, 0, 1.0);
            out.insert(out.end(), {c->cmo_dskiot[0], c->cmo_dskiot[1], c->cmo_dskiot[3]});
        }
    return out;
}

// The first tranche's full price and WAL at a 5.5 % yield.
std::pair<double, double> first_tranche_stats(QELM *h)
{
    EXPECT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf;
    return {h->qelmt_fullprice, h->qelmt_wal};
}

// Every tranche's stored principal, interest and balance of each run
// period of b against a, to the cent.
void expect_same_flows(CMO *a, CMO *b)
{
    ASSERT_EQ(b->cmo_first_curper, a->cmo_first_curper);
    for (int t = 1; t <= a->cmo_ntranches; t++)
        for (int k = 0; k < 360; k++) {
            SCOPED_TRACE("tranche " + std::to_string(t) + " run period " + std::to_string(k + 1));
            cm_read_tranche_extended(a, t, a->cmo_first_curper + k, 0, 1.0);
            const double p = a->cmo_dskiot[0], i = a->cmo_dskiot[1], bal = a->cmo_dskiot[3];
            cm_read_tranche_extended(b, t, b->cmo_first_curper + k, 0, 1.0);
            EXPECT_NEAR(b->cmo_dskiot[0], p, 0.01);
            EXPECT_NEAR(b->cmo_dskiot[1], i, 0.01);
            EXPECT_NEAR(b->cmo_dskiot[3], bal, 0.01);
            if (testing::Test::HasFailure()) return;
        }
}

TEST(WriteCduFixtures, EveryFixtureDealReadsBackToTheSameDealAndRuns)
{
    const Case cases[] = {
        {"sequential at issue", "thin", "TEST1", 0, 20200130},
        {"sequential from its update", "thin", "TEST1", 1, 20200630},
        {"classes at issue", "thincls", "TEST1", 0, 20200130},
        {"classes from its update", "thincls", "TEST1", 1, 20200630},
        {"two groups at issue", "twogroup", "TEST2G", 0, 20200130},
        {"interest only at issue", "thinio", "TEST1", 0, 20200130},
        {"interest only from its update", "thinio", "TEST1", 1, 20200630},
        {"accrual at issue", "thinac", "TEST1", 0, 20200130},
        {"replay at issue", "replay", "TEST1", 0, 20200130},
        {"replay from its update", "replay", "TEST1", 1, 20200630},
        {"reserve fund at issue", "thinrf", "TEST1", 0, 20200130},
        {"whole loans with losses at issue", "thinloss", "TEST1", 0, 20200130},
        {"whole loans with losses from its update", "thinloss", "TEST1", 1, 20200630},
        {"floater at issue", "thinflt", "TEST1", 0, 20200130, true},
        {"quarterly at issue", "thinq", "TEST1", 0, 20200130},
        {"quarterly from its update", "thinq", "TEST1", 1, 20200630},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.what);
        testsupport::FixtureDeal d(cs.folder, cs.deal, cs.mode, cs.settle);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        CMO *c = d.c;
        testsupport::TempDir dir;
        std::vector<double> opened_bal; // each block's balance as the deal was opened
        for (int b = 1; b <= c->cmo_nblocks; b++) opened_bal.push_back(cmo_blockno_p(c, b)->pb_balance);
        const std::string before = write_update(d.h, dir / "before");
        ASSERT_FALSE(before.empty());
        run_at(d.h, 6.0, cs.floater);
        const std::vector<double> ran = stored_flows(c);
        const std::pair<double, double> ran_stats = first_tranche_stats(d.h);
        std::vector<double> ran_bal; // each block's balance as the run left it
        for (int b = 1; b <= c->cmo_nblocks; b++) ran_bal.push_back(cmo_blockno_p(c, b)->pb_balance);
        const int ran_per = c->cmo_curper;
        const std::string text = write_update(d.h, dir / "cdu");
        EXPECT_EQ(comparable(text), comparable(before)) << "the file written after the run";
        // The run is as the write found it.
        EXPECT_EQ(stored_flows(c), ran) << "the stored flows after the write";
        EXPECT_EQ(first_tranche_stats(d.h), ran_stats) << "the statistics after the write";
        EXPECT_EQ(c->cmo_curper, ran_per);
        for (int b = 1; b <= c->cmo_nblocks; b++)
            EXPECT_EQ(cmo_blockno_p(c, b)->pb_balance, ran_bal[(size_t)b - 1]) << "block " << b << " after the write";

        if (cs.floater)
            dir.write("cdu/por.idx", "DATE      LIBOR_1MO\nSUBNAME   NONAME\nSUBTYPE   S\n"
                                     "20191101  3.00\n20191201  3.00\n20200101  3.00\n");
        Reopened again(cs.folder, dir / "cdu", cs.deal, cs.settle);
        ASSERT_NE(again.h, nullptr) << again.msg() << "\n" << text;
        QELM *h2 = again.h;
        CMO *c2 = h2->qelm_cmop;
        EXPECT_EQ(c2->cmo_latest_cdu_date, c->cmo_latest_cdu_date) << text;
        ASSERT_EQ(c2->cmo_ntranches, c->cmo_ntranches);
        for (int t = 1; t <= c->cmo_ntranches; t++) {
            SCOPED_TRACE("tranche " + std::to_string(t));
            EXPECT_NEAR(c2->cmo_vtranches[t]->t_factor, c->cmo_vtranches[t]->t_factor, 1e-12);
            EXPECT_NEAR(h2->qelm_vtr_deal_factor[t], d.h->qelm_vtr_deal_factor[t], 1e-12);
            EXPECT_DOUBLE_EQ(h2->qelm_vtr_coupon[t], d.h->qelm_vtr_coupon[t]);
        }
        ASSERT_EQ(c2->cmo_nblocks, c->cmo_nblocks);
        for (int b = 1; b <= c->cmo_nblocks; b++) {
            SCOPED_TRACE("block " + std::to_string(b));
            EXPECT_NEAR(cmo_blockno_p(c2, b)->pb_balance, opened_bal[(size_t)b - 1], 0.01);
        }
        const POOL_INFO *p = c->cmo_mpip, *p2 = c2->cmo_mpip;
        for (; p && p2; p = p->pi_nextp, p2 = p2->pi_nextp) {
            SCOPED_TRACE(p->pi_pnum);
            EXPECT_STREQ(p2->pi_pnum, p->pi_pnum);
            EXPECT_NEAR(p2->pi_factors[0], p->pi_factors[0], 1e-12);
            EXPECT_DOUBLE_EQ(p2->pi_origbal, p->pi_origbal);
            EXPECT_NEAR(p2->pi_curbal, p->pi_curbal, 0.01);
            EXPECT_DOUBLE_EQ(p2->pi_coupon, p->pi_coupon);
            EXPECT_DOUBLE_EQ(p2->pi_servfee, p->pi_servfee);
            EXPECT_EQ(p2->pi_remterm, p->pi_remterm);
            EXPECT_EQ(p2->pi_wala, p->pi_wala);
            EXPECT_EQ(p2->pi_origterm, p->pi_origterm);
        }
        EXPECT_EQ(p, nullptr) << "a pool missing";
        EXPECT_EQ(p2, nullptr) << "a pool too many";
        // Written again from the reopened deal, the file is the same.
        EXPECT_EQ(comparable(write_update(h2, dir / "again")), comparable(text));

        for (double cpr : {6.0, 20.0}) {
            SCOPED_TRACE("CPR " + std::to_string(cpr));
            run_at(d.h, cpr, cs.floater);
            if (cpr == 6.0) {
                EXPECT_EQ(stored_flows(c), ran) << "a second run after the write";
            }
            run_at(h2, cpr, cs.floater);
            for (int b = 1; b <= c->cmo_nblocks; b++) {
                SCOPED_TRACE("block " + std::to_string(b));
                EXPECT_NEAR(cmo_blockno_p(c2, b)->pb_run_start_bal, cmo_blockno_p(c, b)->pb_run_start_bal, 0.01);
                EXPECT_NEAR(cmo_blockno_p(c2, b)->pb_cur_coupon, cmo_blockno_p(c, b)->pb_cur_coupon, 1e-9);
            }
            expect_same_flows(c, c2);
        }
        if (HasFailure()) return;
    }
}

} // namespace
