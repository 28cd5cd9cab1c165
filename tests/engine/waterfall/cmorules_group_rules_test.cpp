// Payment rules written in the rule blocks of collateral groups
// (START_GROUP_RULES: "NORTH" ... END_GROUP_RULES: "NORTH"), on the
// two-group fixture deal tests/data/singletr/ (independent groups NORTH
// and SOUTH; A is backed by NORTH's POOL1, B by SOUTH's POOL2), opened at
// issue and run on a speed path that moves every period.
//
// A group's rule block names the group its rules belong to; it does not
// give them a cash account of their own. A rule without a from: part, in a
// deal without a class tree, pays from the deal's bond-value and accrual
// funds, which hold the principal of every group; cash is kept apart by
// group only through a class tree that distributes by ROOT_LIST (the root
// class hands each group's cash to its class, and from: CASH_ACCOUNT may
// then name a group). So the whole deal pays the first rule's tranche from
// both pools whatever the block, and a deal-level rule after the blocks
// pays from what they left. What the block changes is the run of a deal
// read for one group's tranches: the rules of a group the run leaves out
// are passed over.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"

namespace {

const char *g_request = nullptr;

void ask_for(QELMMISC *miscp) { miscp->qelmmisc_alteruse.altu_single_tranche_only = const_cast<char *>(g_request); }

const char kDealRule[] = "pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n";
const char kNorthBlock[] = "!---------- START_GROUP_RULES: \"NORTH\"\n"
                           "pay : PRINCIPAL SEQUENTIAL ( \"A\" )\n"
                           "!---------- END_GROUP_RULES: \"NORTH\"\n";
const char kSouthBlock[] = "!---------- START_GROUP_RULES: \"SOUTH\"\n"
                           "pay : PRINCIPAL SEQUENTIAL ( \"B\" )\n"
                           "!---------- END_GROUP_RULES: \"SOUTH\"\n";

// The fixture's base file with its one deal-level rule replaced by rules.
void write_deal(testsupport::TempDir &dir, const std::string &rules)
{
    std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/singletr/cdi/test1.cdi");
    const size_t at = cdi.find(kDealRule);
    ASSERT_NE(at, std::string::npos);
    cdi.replace(at, sizeof kDealRule - 1, rules);
    std::filesystem::create_directories(dir / "cdi");
    dir.write("cdi/test1.cdi", cdi);
}

// CPR 2, 5, 9, 14, 20, then 20 on; the deal's error flag.
int run_moving_path(testsupport::FixtureDeal &d)
{
    double v[6] = {0.0, 2.0, 5.0, 9.0, 14.0, 20.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 5, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    return cm_cmoerrp(d.c)->cmoerr_errflag;
}

struct Flows {
    std::vector<double> principal, interest, balance;
};

// tests/data/singletr/expected_figures.py --sequential AB --periods 6
const Flows kSeqA_AB{{31427.09, 57135.22, 92165.07, 137106.03, 192647.72, 188905.63},
                     {27500.00, 27355.96, 27094.09, 26671.67, 26043.26, 25160.29},
                     {5968572.91, 5911437.69, 5819272.62, 5682166.59, 5489518.87, 5300613.25}};
const Flows kSeqB_AB{{0, 0, 0, 0, 0, 0},
                     {18333.33, 18333.33, 18333.33, 18333.33, 18333.33, 18333.33},
                     {4000000.00, 4000000.00, 4000000.00, 4000000.00, 4000000.00, 4000000.00}};
// ... --sequential BA --periods 6
const Flows kSeqA_BA{{0, 0, 0, 0, 0, 0},
                     {27500.00, 27500.00, 27500.00, 27500.00, 27500.00, 27500.00},
                     {6000000.00, 6000000.00, 6000000.00, 6000000.00, 6000000.00, 6000000.00}};
const Flows kSeqB_BA{{31427.09, 57135.22, 92165.07, 137106.03, 192647.72, 188905.63},
                     {18333.33, 18189.29, 17927.42, 17505.00, 16876.60, 15993.63},
                     {3968572.91, 3911437.69, 3819272.62, 3682166.59, 3489518.87, 3300613.25}};
// ... --issue --tranche A --periods 6: A from POOL1 alone
const Flows kOwnA{{16055.84, 31490.67, 52548.43, 79594.53, 113055.69, 110894.08},
                  {27500.00, 27426.41, 27282.08, 27041.23, 26676.42, 26158.25},
                  {5983944.16, 5952453.49, 5899905.06, 5820310.53, 5707254.84, 5596360.76}};
// ... --issue --tranche B --periods 6: B from POOL2 alone
const Flows kOwnB{{15371.25, 25644.56, 39616.64, 57511.50, 79592.02, 78011.55},
                  {18333.33, 18262.88, 18145.34, 17963.77, 17700.17, 17335.38},
                  {3984628.75, 3958984.19, 3919367.56, 3861856.06, 3782264.04, 3704252.49}};

void expect_flows(CMO *c, int t, const Flows &f) { testsupport::expect_tranche_flows(c, t, f.principal, f.interest, f.balance); }

// The group test each rule of the deal's rule lists ended the run with,
// in list order (the rule's group number and state).
std::vector<std::pair<int, int>> rule_group_states(const CMO *c)
{
    std::vector<std::pair<int, int>> v;
    for (int i = 0; c->cmo_payrule_lists && i < c->cmo_payrule_nlists; i++)
        for (auto *l = static_cast<const PAYRULE_LIST *>(c->cmo_payrule_lists[i]); l; l = l->prl_next)
            for (const PAY_RULE *r = l->prl_rules; r; r = r->pr_next) v.emplace_back(r->pr_groupno, r->pr_group_state);
    return v;
}

// The whole deal: every rule pays from the deal's principal, in the order
// the rules are written, block or no block; none is tested for its group.
TEST(GroupRuleBlocks, WholeDealRulesPayFromTheDealsPrincipalInTheirOrder)
{
    const std::string north = kNorthBlock, south = kSouthBlock, deal = std::string("!----------\n") + kDealRule;
    struct Row {
        const char *what;
        std::string rules;
        const Flows &a, &b;
        std::vector<std::pair<int, int>> states;
    } rows[] = {
        {"the deal-level rule", kDealRule, kSeqA_AB, kSeqB_AB, {{0, 0}}},
        {"NORTH's block, then SOUTH's", north + south, kSeqA_AB, kSeqB_AB, {{1, 0}, {2, 0}}},
        {"SOUTH's block, then NORTH's", south + north, kSeqA_BA, kSeqB_BA, {{2, 0}, {1, 0}}},
        // The deal-level rule after the blocks finds nothing left to pay.
        {"both blocks, then the deal-level rule", north + south + deal, kSeqA_AB, kSeqB_AB, {{1, 0}, {2, 0}, {0, 0}}},
        {"SOUTH's, NORTH's, then the deal-level rule", south + north + deal, kSeqA_BA, kSeqB_BA,
         {{2, 0}, {1, 0}, {0, 0}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        testsupport::TempDir dir;
        write_deal(dir, r.rules);
        testsupport::FixtureDeal d(dir.path(), "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(run_moving_path(d), 0) << d.msg();
        expect_flows(d.c, 1, r.a);
        expect_flows(d.c, 2, r.b);
        EXPECT_EQ(rule_group_states(d.c), r.states);
    }
}

// A deal read for one group's tranches runs that group alone: its tranche
// has its own pool's flows, and the rule of the group left out, which that
// part never read, is passed over from the first period. Before, no run
// marked such a rule, so it ran every period on a group the part does not
// hold.
TEST(GroupRuleBlocks, DealPartPassesOverTheRulesOfTheGroupLeftOut)
{
    const std::string ns = std::string(kNorthBlock) + kSouthBlock, sn = std::string(kSouthBlock) + kNorthBlock;
    struct Row {
        const char *request;
        const std::string &rules;
        int tranche;
        const Flows &flows;
        std::vector<std::pair<int, int>> states;
    } rows[] = {
        {"A", ns, 1, kOwnA, {{1, 0}, {2, 2}}},
        {"A", sn, 1, kOwnA, {{2, 2}, {1, 0}}},
        {"COLLAT: NORTH", sn, 1, kOwnA, {{2, 2}, {1, 0}}},
        {"B", ns, 2, kOwnB, {{1, 2}, {2, 0}}},
        {"COLLAT: SOUTH", sn, 2, kOwnB, {{2, 0}, {1, 2}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.request) + (&r.rules == &ns ? ", NORTH's block first" : ", SOUTH's block first"));
        testsupport::TempDir dir;
        write_deal(dir, r.rules);
        g_request = r.request;
        testsupport::FixtureDeal d(dir.path(), "TEST1", 0, 20200130, nullptr, nullptr, ask_for);
        g_request = nullptr;
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.c->cmo_dealpart_status, 1);
        ASSERT_EQ(run_moving_path(d), 0) << d.msg();
        expect_flows(d.c, r.tranche, r.flows);
        EXPECT_EQ(rule_group_states(d.c), r.states);
        EXPECT_EQ(qelm_stats(d.h, r.tranche, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    }
}

// The same deal part paid month by month, with a snapshot taken after the
// first month: by the third month the rule of the group left out has long
// been passed over; a thaw back to the first month tests it again from the
// restored month (the rules' group tests are not part of the snapshot and
// follow from the groups the run keeps), and the next month passes it over
// again, paying A its own pool's second month.
double six_cpr(QELM *, void *, int, int, int) { return 1.0 - std::pow(0.94, 1.0 / 12.0); }

TEST(GroupRuleBlocks, ThawedDealPartTestsTheRulesOfTheGroupLeftOutAgain)
{
    testsupport::TempDir dir;
    write_deal(dir, std::string(kNorthBlock) + kSouthBlock);
    g_request = "A";
    testsupport::FixtureDeal d(dir.path(), "TEST1", 0, 20200130, nullptr, nullptr, ask_for);
    g_request = nullptr;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    const int nt = d.c->cmo_ntranches;
    std::vector<double> prin(nt + 1), intr(nt + 1), cf(nt + 1), bal(nt + 1);
    auto pay = [&](int m) {
        EXPECT_EQ(qelm_pay_1period(d.h, m, prin.data(), intr.data(), cf.data(), bal.data()), 0) << d.msg();
        EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << "month " << m << ": " << d.msg();
    };
    pay(1);
    CMCPY_MOD *snap = qelm_pmt_to_pmt_freeze(d.h);
    ASSERT_NE(snap, nullptr) << d.msg();
    pay(2);
    const double a2 = prin[1], a2_int = intr[1];
    pay(3);
    EXPECT_EQ(rule_group_states(d.c), (std::vector<std::pair<int, int>>{{1, 0}, {2, 2}}));
    qelm_pmt_to_pmt_thaw(d.h, snap);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    EXPECT_EQ(rule_group_states(d.c), (std::vector<std::pair<int, int>>{{1, 0}, {2, 1}}));
    pay(2);
    EXPECT_EQ(rule_group_states(d.c), (std::vector<std::pair<int, int>>{{1, 0}, {2, 2}}));
    EXPECT_NEAR(prin[1], a2, 1e-6);
    EXPECT_NEAR(intr[1], a2_int, 1e-6);
    qelm_pmt_to_pmt_toss(&snap);
}

} // namespace
