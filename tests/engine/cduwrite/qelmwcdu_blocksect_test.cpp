// The block section (blocks, the outstanding blocks balance, credit,
// expense, IRR and hedge lines), the redemption lines and the distribution
// tables of an update file, written for the thin deal TEST1 of
// tests/data/thin/ and checked against tests/data/cduwblk/expected_blocks.py
// (its --data output); the block lines read back by the update reader; the
// INSTRUCT block records; the ordering and tranche-kind errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmowrmem.h"
#include "engine/records/cmoabsi.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"

namespace {

// The cases of the expected file, by name.
std::map<std::string, std::string> expected_cases()
{
    std::ifstream in(std::string(TEST_DATA_DIR) + "/cduwblk/expected_blocks.txt", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string all = ss.str();
    std::map<std::string, std::string> cases;
    size_t at = 0;
    while ((at = all.find("=== ", at)) != std::string::npos) {
        const size_t eol = all.find('\n', at);
        const size_t next = all.find("\n=== ", eol);
        const std::string name = all.substr(at + 4, eol - at - 4);
        cases[name] = all.substr(eol + 1, next == std::string::npos ? std::string::npos : next + 1 - eol - 1);
        at = eol;
    }
    return cases;
}

// The writer's state for one section, its text collected.
struct Section {
    std::string out;
    std::vector<char> line = std::vector<char>(WCDU_LINE_SIZE, '\0');
    WCDU_STATE ws;
    explicit Section(QELM *h)
    {
        memset(&ws, 0, sizeof ws);
        ws.ws_qelmp = h;
        ws.ws_cmop = h->qelm_cmop;
        ws.ws_textp = &out;
        ws.ws_line = line.data();
        ws.ws_version = 8;
        ws.ws_update_date = 20200601;
        ws.ws_next_paydate = 20200725;
    }
};

struct ThinDeal : testsupport::FixtureDeal {
    ThinDeal() : FixtureDeal("thin") {}
};

TEST(WcduBlockSection, TheThinDealAgainstTheIndependentLines)
{
    const auto cases = expected_cases();
    ASSERT_EQ(cases.size(), 4u);
    ThinDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    Section s(d.h);
    ASSERT_EQ(run_trapped(d.c, [&] {
                  wcdu_blocks_section(&s.ws);
                  wcdu_redemption_section(&s.ws);
              }),
              0)
        << d.msg();
    EXPECT_EQ(s.out, cases.at("thin"));
    EXPECT_DOUBLE_EQ(s.ws.ws_blocks_bal, 9500000.0);
}

TEST(WcduBlockSection, RetiredBlockShortfallsAndRedemptions)
{
    const auto cases = expected_cases();
    ThinDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    BLOCK *b1 = cmo_blockno_p(d.c, 1), *b2 = cmo_blockno_p(d.c, 2);
    ASSERT_TRUE(b1 && b2);
    b2->pb_assoc_groups_paiddown = 2;
    b1->pb_accum_shortfall[1] = 0.004;
    b1->pb_accum_shortfall[2] = 0.005;
    // Two redemption entries built here, put in front of the deal's own.
    OPTREDEEM r1{}, r2{};
    snprintf(r1.optr_name, sizeof r1.optr_name, "CALL");
    r1.optr_excdate_partial = r1.optr_excdate_full = 20210125;
    snprintf(r2.optr_name, sizeof r2.optr_name, "CALL2");
    r2.optr_excdate_partial = 20210225;
    r1.optr_next = &r2;
    OPTREDEEM *saved = d.c->cmo_first_optrp;
    d.c->cmo_first_optrp = &r1;
    d.h->qelm_do_optredeems[QELM_OPTRTYPE_OPTIONAL] = 1;
    Section s(d.h);
    snprintf(s.ws.ws_opt.wo_collar_word, sizeof s.ws.ws_opt.wo_collar_word, "NOW");
    const int code = run_trapped(d.c, [&] {
        wcdu_blocks_section(&s.ws);
        wcdu_redemption_section(&s.ws);
    });
    d.c->cmo_first_optrp = saved;
    ASSERT_EQ(code, 0) << d.msg();
    EXPECT_EQ(s.out, cases.at("variant"));
    EXPECT_DOUBLE_EQ(s.ws.ws_blocks_bal, 5500000.0);
}

TEST(WcduBlockSection, ARetiredDealWritesEveryFactorAsZero)
{
    const auto cases = expected_cases();
    ThinDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.h->qelm_cdu_retire_date = 99999999;
    Section s(d.h);
    ASSERT_EQ(run_trapped(d.c, [&] { wcdu_blocks_section(&s.ws); }), 0) << d.msg();
    EXPECT_EQ(s.out, cases.at("deadretire"));
    EXPECT_EQ(cmo_blockno_p(d.c, 1)->pb_balance, 0.0);
}

// The written block lines, put into an update file of the month, give the
// reopened deal the same block balances, previous factor and shortfall.
TEST(WcduBlockSection, BlockLinesReadBack)
{
    ThinDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    BLOCK *b1 = cmo_blockno_p(d.c, 1), *b2 = cmo_blockno_p(d.c, 2);
    b1->pb_balance = 0.9 * 6000000.0;
    b1->pb_prev_factor = 0.95;
    b2->pb_balance = 3210987.65;
    b2->pb_accum_shortfall[1] = 12.5;
    Section s(d.h);
    ASSERT_EQ(run_trapped(d.c, [&] { wcdu_blocks_section(&s.ws); }), 0) << d.msg();

    testsupport::TempDir dir;
    ASSERT_EQ(mkdir((dir / "2006").c_str(), 0755), 0);
    dir.write("2006/test1.cdu", "! TEST1.CDU  VERSION 8\nAS OF 20200601\n!\n" + s.out +
                                    "! COLLATERAL\nM POOL1 FNMA 00 5.500 0.95 10000000 0.5 0.5 355 355 360\n!\n"
                                    "CDU VARIANCE = 0.00\n");
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    const std::string dirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + dir.path();
    QELM *h2 = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h2, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "") << "\n" << s.out;
    CMO *c2 = h2->qelm_cmop;
    const BLOCK *r1 = cmo_blockno_p(c2, 1), *r2 = cmo_blockno_p(c2, 2);
    EXPECT_NEAR(r1->pb_balance, 5400000.0, 1e-4);
    EXPECT_NEAR(r2->pb_balance, 3210987.65, 1e-4);
    EXPECT_NEAR(r1->pb_prev_factor, 0.95, 1e-12);
    EXPECT_EQ(r2->pb_accum_shortfall[1], 12.5);
    qelm_free(&h2);
    testsupport::release_misc_texts(misc);
}

int no_callback(QELM *, INSTRUCT_TRBLKU_INFO **, int) { return 0; }

TEST(WcduBlockSection, InstructRecordsGetEachBlock)
{
    ThinDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    Section s(d.h);
    s.ws.ws_instruct_fcn = no_callback;
    const int code = run_trapped(d.c, [&] { wcdu_blocks_section(&s.ws); });
    ASSERT_EQ(code, 0) << d.msg();
    std::map<std::string, double> factors;
    for (const INSTRUCT_TRBLKU_INFO *p = s.ws.ws_itrup; p; p = p->itru_nextp) {
        ASSERT_NE(p->itru_blkup, nullptr);
        factors[p->itru_name] = p->itru_blkup->ibu_factor;
    }
    cm_free_itrup(d.c, &s.ws.ws_itrup);
    ASSERT_EQ(factors.size(), 2u);
    EXPECT_NEAR(factors["A"], 0.916666666666667, 1e-12);
    EXPECT_EQ(factors["B"], 1.0);
}

TEST(WcduDistributions, TablesWithoutResultsHaveZeroRows)
{
    const auto cases = expected_cases();
    ThinDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.h->qelm_result_vect_n, 0);
    Section s(d.h);
    ASSERT_EQ(run_trapped(d.c, [&] { wcdu_dist_section(&s.ws); }), 0) << d.msg();
    EXPECT_EQ(s.out, cases.at("dist"));
    EXPECT_EQ(s.ws.ws_dist_written, 1);
}

// Tranche lists out of order, and a tranche kind outside the codes.
TEST(WcduDistributions, OrderingAndKindErrors)
{
    struct Row {
        int kind_a;
        const char *message;
    } rows[] = {
        {5, "QELM_WRITE_CDU: Credit pseudo tranches must be the last in tranche list"},
        {10, "QELM_WRITE_CDU: Expense pseudo tranches must be the last in tranche list"},
        {13, "QELM_WRITE_CDU: Expense pseudo tranches must be the last in tranche list"},
        {4, "QELM_WRITE_CDU: COLLAT pseudo tranches must be the last in tranche list"},
        {42, "QELM_WRITE_CDU: unknown pseudo tranche kind 42 of tranche A"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.kind_a);
        ThinDeal d;
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        TRANCHE *a = cmo_trancheno_p(d.c, 1);
        const signed char kept = a->t_kind;
        a->t_kind = (signed char)r.kind_a;
        Section s(d.h);
        const int code = run_trapped(d.c, [&] { wcdu_dist_section(&s.ws); });
        a->t_kind = kept;
        EXPECT_NE(code, 0);
        EXPECT_NE(d.msg().find(r.message), std::string::npos) << d.msg();
    }
    // The block section refuses the unknown kind as well.
    ThinDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    TRANCHE *a = cmo_trancheno_p(d.c, 1);
    a->t_kind = 42;
    Section s(d.h);
    EXPECT_NE(run_trapped(d.c, [&] { wcdu_blocks_section(&s.ws); }), 0);
    a->t_kind = 0;
    EXPECT_NE(d.msg().find("QELM_WRITE_CDU: unknown pseudo tranche kind 42 of tranche A"), std::string::npos)
        << d.msg();
}

} // namespace

namespace {

// After a 6 % CPR run the rows carry each tranche's result at its row
// period: with the deal's current period 18 and both tranches entitled
// from period 6, run period 12, against tests/data/thin/figures_cpr6_mode1.txt
// (expected_figures.py); a current period that puts the row past the
// results gives zeros.
TEST(WcduDistributions, RowsAfterARunAgainstTheIndependentFlows)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");
    ThinDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    ASSERT_EQ(cmo_trancheno_p(d.c, 1)->t_entitled_per, 6);
    ASSERT_EQ(cmo_trancheno_p(d.c, 2)->t_entitled_per, 6);
    const int32_t kept = d.c->cmo_curper;
    struct Row {
        int curper, period; // period 0: past the results
    } rows[] = {{18, 12}, {360, 354}, {6 + 400, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.curper);
        d.c->cmo_curper = r.curper;
        Section s(d.h);
        const int code = run_trapped(d.c, [&] { wcdu_dist_section(&s.ws); });
        d.c->cmo_curper = kept;
        ASSERT_EQ(code, 0) << d.msg();
        std::string want = "!\n! Tranche_Distributions:  version 4\n";
        want += "! Name                    Int$Paid       Princ$Paid      Princ$Sched      Princ$Unsch     "
                "Princ$AccDir      Princ$Accru          Bal$Ntl\n";
        for (const char *name : {"A", "B"}) {
            const testsupport::Expected &e = fig.tr.at(name);
            const double i = r.period ? e.interest.at((size_t)r.period - 1) : 0.0;
            const double p = r.period ? e.principal.at((size_t)r.period - 1) : 0.0;
            char row[256];
            snprintf(row, sizeof row, "  %-15s %16.2f %16.2f", name, i, p);
            want += row;
            for (int k = 0; k < 5; k++) want += "             0.00";
            want += "\n";
        }
        want += "!\n";
        EXPECT_EQ(s.out, want);
    }
}

} // namespace

namespace {

// The reserve funds of tests/data/addl_credit/ get their credit lines, in
// the deal's order, with the deal's balance and accumulated payout of each;
// the deal has no credit pseudo tranche, so only the tranche table has a
// head.
TEST(WcduBlockSection, CreditLinesOfReserveFunds)
{
    testsupport::FixtureDeal d("addl_credit");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.c->cmo_ncredits, 3);
    CREDIT_ENHANCEMENT *rf = d.c->cmo_vcredp[0];
    rf->cred_total_payout_accum = 99.25;
    if (d.c->cmo_vcredit_draws) d.c->cmo_vcredit_draws[0] = 99.25;
    if (d.c->cmo_vcredit_balances) d.c->cmo_vcredit_balances[0] = 4321.5;
    else rf->cred_starting_bal_cur = 4321.5;
    Section s(d.h);
    ASSERT_EQ(run_trapped(d.c, [&] { wcdu_dist_section(&s.ws); }), 0) << d.msg();
    EXPECT_NE(s.out.find("Tranche_Distributions"), std::string::npos);
    for (const char *absent : {"Credit_Distributions", "Expense_Distributions", "Hedge_Distributions",
                               "Collateral_Distributions"})
        EXPECT_EQ(s.out.find(absent), std::string::npos) << absent;
    s.out.clear();
    ASSERT_EQ(run_trapped(d.c, [&] { wcdu_blocks_section(&s.ws); }), 0) << d.msg();
    const size_t at = s.out.find("  RESERVE_FUND RF STARTING_BALANCE 4321.50 TOTAL_PAYOUT_ACCUM 99.25\n"
                                 "  RESERVE_FUND RC STARTING_BALANCE 0.00 TOTAL_PAYOUT_ACCUM 0.00\n"
                                 "  RESERVE_FUND RR STARTING_BALANCE 0.00 TOTAL_PAYOUT_ACCUM 0.00\n!\n");
    ASSERT_NE(at, std::string::npos) << s.out;

}

} // namespace

namespace {

// Expense lines by version (a version 9 PRINCDUE is written unpaid 0 and
// remembered), a negative unpaid amount left out, a reported payment with
// its date; a hedge's termination date without a fraction, a leg shortfall
// and a reported leg payment. Records built here, hung in front of the
// deal's own lists for the call.
TEST(WcduBlockSection, ExpenseAndHedgeLines)
{
    ThinDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    EXPENSE princdue{}, fee{}, neg{};
    snprintf(princdue.exp_name, sizeof princdue.exp_name, "PRINCDUE");
    princdue.exp_unpaid_amt = 40.0;
    snprintf(fee.exp_name, sizeof fee.exp_name, "A");   // named as tranche A: its reported items are tranche 1's
    fee.exp_unpaid_amt = 12.25;
    snprintf(neg.exp_name, sizeof neg.exp_name, "NEG");
    neg.exp_unpaid_amt = -1.0;
    princdue.exp_next = &fee;
    fee.exp_next = &neg;
    ABS_SUMMARY_INFO *paid = cmo_add_absi_link(d.c, 184, 1, -1, nullptr, nullptr);
    ABS_SUMMARY_INFO *date = cmo_add_absi_link(d.c, 341, 1, -1, nullptr, nullptr);
    ASSERT_TRUE(paid && date);
    paid->absi_value.d = 7.5, paid->absi_has_value = 1;
    date->absi_value.d = 20200625, date->absi_has_value = 1;
    char hname[] = "SWAP", lname[] = "PAY";
    HEDGE_LEG leg{};
    leg.hleg_name = lname;
    leg.hleg_no = 1;
    HEDGE hedge{};
    hedge.hedge_name = hname;
    hedge.hedge_no = 2;
    hedge.hedge_legs = &leg;
    hedge.hedge_nlegs = 1;
    ABS_SUMMARY_INFO *term = cmo_add_absi_link(d.c, 258, 2, -1, nullptr, nullptr);
    ABS_SUMMARY_INFO *shortfall = cmo_add_absi_link(d.c, 259, 1002, -1, nullptr, nullptr);
    ABS_SUMMARY_INFO *legpaid = cmo_add_absi_link(d.c, 260, 1002, -1, nullptr, nullptr);
    ASSERT_TRUE(term && shortfall && legpaid);
    term->absi_value.d = 20250115.0, term->absi_has_value = 1;
    shortfall->absi_value.d = 12.25, shortfall->absi_has_value = 1;
    legpaid->absi_value.d = 100.0, legpaid->absi_has_value = 1;
    EXPENSE *saved_exp = d.c->cmo_first_expp;
    HEDGE *saved_hedge = d.c->cmo_first_hedgep;
    d.c->cmo_first_expp = &princdue;
    d.c->cmo_first_hedgep = &hedge;
    const std::string tail = "!\n"                                     // the expenses' close
                             "ifdef #_CMOVER_3.3a _\n"
                             " EXPENSE \"A\" REPORTED_PAID_AMT 7.50 {#VERCOMP}{3.4B}{PAYMENT_DATE 20200625}{}\n"
                             "!\n"
                             "!\n";                                    // no IRR entries
    struct Row {
        int version;
        const char *princdue_line;
        double remembered;
    } rows[] = {{8, " EXPENSE \"PRINCDUE\" UNPAID_AMT 40.00\n", 0.0}, {9, " EXPENSE \"PRINCDUE\" UNPAID_AMT 0\n", 40.0}};
    std::string hedges;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.version);
        Section s(d.h);
        s.ws.ws_version = r.version;
        const int code = run_trapped(d.c, [&] { wcdu_blocks_section(&s.ws); });
        ASSERT_EQ(code, 0) << d.msg();
        const std::string want = std::string(r.princdue_line) + " EXPENSE \"A\" UNPAID_AMT 12.25\n" + tail;
        ASSERT_GE(s.out.size(), want.size());
        EXPECT_EQ(s.out.substr(s.out.size() - want.size()), want);
        EXPECT_EQ(s.ws.ws_princdue_unpaid, r.remembered);
        Section h(d.h);
        ASSERT_EQ(run_trapped(d.c, [&] { wcdu_write_hedge_dates_legs(&h.ws); }), 0) << d.msg();
        hedges = h.out;
    }
    d.c->cmo_first_expp = saved_exp;
    d.c->cmo_first_hedgep = saved_hedge;
    EXPECT_EQ(hedges, " HEDGE \"SWAP\" TERMINATION_DATE 20250115\n"
                      " HEDGE \"SWAP\" LEG \"PAY\" SHORTFALL 12.25\n"
                      "!\n"
                      "ifdef #_CMOVER_3.3a _\n"
                      " HEDGE \"SWAP\" LEG \"PAY\" REPORTED_PAID_AMT 100.00\n"
                      "!\n");
}

} // namespace

namespace {

std::vector<std::string> hook_keys;

// Records each key (with the shortfall kind that follows the terminator of
// a BLK_ACCUM_SHORTFALL key), raises kind 3 of tranche 2 to 2.5 and halves
// block 2's factor through the record.
void block_hook(const char *key, void *item, void *)
{
    std::string k = key;
    if (k.rfind("BLK_ACCUM_SHORTFALL:", 0) == 0) {
        const std::string kind = key + strlen(key) + 1;
        if (k == "BLK_ACCUM_SHORTFALL:2" && kind == "3") *(double *)item = 2.5;
        if (kind != "0") return;
        k += "/" + kind;
    }
    if (k == "WCDUBLKP:") {
        WCDUBLK *bp = (WCDUBLK *)item;
        if (bp->wcdublk_blockno == 2) bp->wcdublk_factor = 0.5;
    }
    hook_keys.push_back(k);
}

// The section hook's keys per block and what it may change; a factor
// update (QA type 1) takes each block's factor from the handle's tranche
// factor.
TEST(WcduBlockSection, TheHookAndAFactorUpdate)
{
    ThinDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.h->qelm_cduqa_type = 1;
    d.h->qelm_vtr_deal_factor[1] = 0.8;
    Section s(d.h);
    s.ws.ws_hook = block_hook;
    hook_keys.clear();
    ASSERT_EQ(run_trapped(d.c, [&] { wcdu_blocks_section(&s.ws); }), 0) << d.msg();
    const std::vector<std::string> want = {"BLK_ACCUM_SHORTFALL:1/0", "WCDUBLKP:", "BLK_ACCUM_SHORTFALL:2/0",
                                           "WCDUBLKP:"};
    EXPECT_EQ(hook_keys, want);
    EXPECT_NE(s.out.find("! Block 1 \"A\"\n  0.800000000000  PREV"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("! Block 2 \"B\"\n  0.500000000000 ACCUM_SHORTFALL PRINCIPAL 2.50  PREV"), std::string::npos)
        << s.out;
    EXPECT_DOUBLE_EQ(cmo_blockno_p(d.c, 1)->pb_balance, 0.8 * 6000000.0);
    // The blocks balance counts block 2 at its balance before the hook.
    EXPECT_DOUBLE_EQ(s.ws.ws_blocks_bal, 0.8 * 6000000.0 + 4000000.0);
}

} // namespace
