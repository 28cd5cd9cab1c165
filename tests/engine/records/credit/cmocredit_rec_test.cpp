// Credit-enhancement records on deals read from TRANCHE records: ON lists
// and block references, the covers and their block marks, claim buckets,
// the update-file form, the record's errors and its clean-up on a raise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmodeclare.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "support/countdown_alloc.h"
#include "support/records_deal.h"
#include "support/symbl_check_double.h"
#include "sys/commutil_mem.h"

namespace {

std::string tranche(const char *name, int nblocks)
{
    std::string s = std::string("! TRANCHE \"") + name + "\" FIX_SEN\n";
    for (int i = 0; i < nblocks; i++) s += "   Block $ 1000000 at 5 Delay 24 Next 20200225\n";
    return s;
}

// Tranche A has blocks 1-3, B blocks 4-5, N block 6 of no balance.
struct CreditDeal : testsupport::RecordsDeal {
    CreditDeal() : RecordsDeal(2)
    {
        loaded = load(tranche("A", 3) + tranche("B", 2) +
                      "! TRANCHE \"N\" FIX_SEN\n   Block $ 0 at 5 Delay 24 Next 20200225\n");
        cm_setup_group(cmop, 0);
        state(CMO_PARS_CDI);
    }
    ~CreditDeal() { cm_free_declarations(cmop); }
    void state(int s) { cmop->cmo_pars_status.cmo_pars_state = (unsigned char)s; }
    int run(const std::string &record, int kind)
    {
        deal.set_record(record);
        return deal.trapped([&] { pars_credit_enhancement(cmop, kind); });
    }
    CREDIT_ENHANCEMENT *cred(const char *name) { return get_credit_credp_choice(cmop, name); }
    BLOCK *blk(int n) { return cmo_blockno_p(cmop, n); }
    int loaded = -1;
};

std::vector<int> on_items(const CREDIT_ENHANCEMENT *cp, bool types)
{
    std::vector<int> v;
    for (int i = 0; i < cp->cred_on_n_items; i++) v.push_back(types ? cp->cred_on_v_item_types[i] : cp->cred_on_v_items[i]);
    return v;
}

// Every allocation failure inside the record reaches the out-of-memory
// path, and the record's trap and the declarations' release leave nothing
// behind.
void expect_no_leaks(const char *record, int kind)
{
    long total = 0;
    {
        CreditDeal d;
        ASSERT_EQ(d.loaded, 0) << d.msg();
        d.deal.set_record(record);
        testsupport::CountdownAlloc alloc;
        ASSERT_EQ(d.deal.trapped([&] { pars_credit_enhancement(d.cmop, kind); }), 0) << d.msg();
        total = alloc.requests();
        cm_free_declarations(d.cmop);
        cm_free_declared_tranches(d.cmop);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
    ASSERT_GT(total, 0);
    for (long n = 1; n <= total; n++) {
        SCOPED_TRACE(n);
        CreditDeal d;
        d.deal.set_record(record);
        testsupport::CountdownAlloc alloc;
        alloc.fail_at(n);
        EXPECT_NE(d.deal.trapped([&] { pars_credit_enhancement(d.cmop, kind); }), 0);
        cm_free_declarations(d.cmop);
        cm_free_declared_tranches(d.cmop);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

} // namespace

TEST(CreditOnItems, TranchesBecomeBlocksOnCreditsButStayTranchesOnHedges)
{
    CreditDeal d;
    ASSERT_EQ(d.loaded, 0) << d.msg();
    ASSERT_EQ(d.run("\"RF\" ON TRANCHE \"A\" + \"B#2\" COVERS LOSSES", 0), 0) << d.msg();
    const CREDIT_ENHANCEMENT *cp = d.cred("RF");
    ASSERT_NE(cp, nullptr);
    EXPECT_EQ(on_items(cp, true), (std::vector<int>{2, 2, 2, 2}));
    EXPECT_EQ(on_items(cp, false), (std::vector<int>{1, 2, 3, 5})); // A's three blocks in order, then B's second

    int32_t *types = nullptr, *nums = nullptr;
    d.deal.set_record("TRANCHE \"A\" + \"B#2\"");
    int n = 0;
    ASSERT_EQ(d.deal.trapped([&] { n = pars_on_items(d.cmop, &types, &nums, 0); }), 0) << d.msg();
    ASSERT_EQ(n, 2);
    EXPECT_EQ(types[0], 4);
    EXPECT_EQ(nums[0], get_tranche_trp_choice(d.cmop, "A")->t_trancheno);
    EXPECT_EQ(types[1], 2);
    EXPECT_EQ(nums[1], 5);

    // Twelve items on a deal of six blocks (vectors of eight): they grow and
    // nothing is lost; COLLAT alone is group 0.
    d.deal.set_record("COLLAT + CASH + RULES + EXTERNAL + \"A\" + COLLAT + CASH + \"B\" + COLLAT");
    ASSERT_EQ(d.deal.trapped([&] { n = pars_on_items(d.cmop, &types, &nums, 1); }), 0) << d.msg();
    ASSERT_EQ(n, 12);
    EXPECT_EQ(std::vector<int>(types, types + n), (std::vector<int>{1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 1}));
    EXPECT_EQ(std::vector<int>(nums, nums + n), (std::vector<int>{0, 9892, 9893, 9891, 1, 2, 3, 0, 9892, 4, 5, 0}));
    norvasys_free(types, 0, &d.cmop->cmo_sys, nullptr);
    norvasys_free(nums, 0, &d.cmop->cmo_sys, nullptr);
}

TEST(CreditOnItems, UnknownClassesAndTranchesAreRefused)
{
    struct Row {
        const char *text;
        int credit;
        const char *error;
    } rows[] = {
        {"CLASS \"Q\"", 1, "class not yet defined. Q"},
        {"TRANCHE \"Z\"", 0, "tranche not yet defined. Z"},
        {"TRANCHE \"Z\"", 1, "CREDIT component with a tranche not yet defined."},
    };
    CreditDeal d;
    ASSERT_EQ(d.loaded, 0) << d.msg();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        int32_t *types = nullptr, *nums = nullptr;
        d.deal.set_record(r.text);
        EXPECT_NE(d.deal.trapped([&] { pars_on_items(d.cmop, &types, &nums, r.credit); }), 0);
        EXPECT_EQ(d.msg().rfind(r.error, 0), 0u) << d.msg();
        norvasys_free(types, 0, &d.cmop->cmo_sys, nullptr);
        norvasys_free(nums, 0, &d.cmop->cmo_sys, nullptr);
    }
}

TEST(CreditOnItems, OnCollatMarksTheGroupAndASecondOnListIsRefused)
{
    CreditDeal d;
    ASSERT_EQ(d.loaded, 0) << d.msg();
    ASSERT_EQ(d.run("\"RF\" ON COLLAT COVERS LOSSES", 0), 0) << d.msg();
    const CREDIT_ENHANCEMENT *cp = d.cred("RF");
    EXPECT_EQ(on_items(cp, true), (std::vector<int>{1}));
    EXPECT_EQ(on_items(cp, false), (std::vector<int>{0}));
    EXPECT_EQ(cm_groupp(d.cmop, 0)->group_has_credit, 1);
    EXPECT_NE(d.run("\"RG\" ON \"A\" ON \"B\"", 0), 0);
    EXPECT_EQ(d.msg().rfind("Credit enhancement parameter only valid for ON TRANCHE has already been declared.  Please "
                            "remove duplicate",
                            0),
              0u)
        << d.msg();
}

TEST(CreditBlockRefs, CodesBlocksAndTheirErrors)
{
    struct Row {
        const char *text;
        int code;          // the single result, when no error
        const char *error; // the start of the message, or nullptr
    } rows[] = {
        {"COLLAT", 9890, nullptr},
        {"EXTERNAL", 9891, nullptr},
        {"CASH", 9892, nullptr},
        {"RULES", 9893, nullptr},
        {"\"B#2\"", 5, nullptr},
        {"TRANCHE \"N\"", 6, nullptr},
        {"\"A\"", 0, "CREDIT component only works with a single item. Tranche has more than one block A"},
        {"\"Z\"", 0, "CREDIT component with a tranche not yet defined. Move  ! CREDIT  after definition of tranche Z "},
    };
    CreditDeal d;
    ASSERT_EQ(d.loaded, 0) << d.msg();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        d.deal.set_record(r.text);
        int32_t v = -1;
        const int code = d.deal.trapped([&] { pars_cred_fromto_blks(d.cmop, nullptr, &v); });
        if (r.error) {
            EXPECT_NE(code, 0);
            EXPECT_EQ(d.msg().rfind(r.error, 0), 0u) << d.msg();
        } else {
            ASSERT_EQ(code, 0) << d.msg();
            EXPECT_EQ(v, r.code);
        }
    }
}

// Without COVERS a base-file record covers delinquency losses and the NSINT
// shortfalls (kinds 5 to 9) of all its ON blocks; funding is from CASH.
TEST(CreditRecord, ReserveFundWithoutCoversCoversLossesAndNsint)
{
    CreditDeal d;
    ASSERT_EQ(d.loaded, 0) << d.msg();
    ASSERT_EQ(d.run("\"RF\" ON \"A\" STARTING_BALANCE 250000 FUNDING_FROM CASH", 0), 0) << d.msg();
    const CREDIT_ENHANCEMENT *cp = d.cred("RF");
    ASSERT_NE(cp, nullptr);
    EXPECT_EQ(cp->cred_no, 0);
    EXPECT_EQ(d.cmop->cmo_ncredits, 1);
    EXPECT_EQ(cp->cred_kind, 0);
    EXPECT_EQ(cp->cred_funding_blockno, 9892);
    EXPECT_EQ(cp->cred_starting_balance, 250000.0);
    EXPECT_EQ(cp->cred_starting_bal_cur, 250000.0);
    ASSERT_NE(cp->cred_covers_list, nullptr);
    EXPECT_EQ(((const CRED_COVERS *)cp->cred_covers_list)->cc_loss[0], 1);
    for (int k = 0; k < 12; k++) EXPECT_EQ(cp->cred_covers_shortfalls[k], k >= 5 && k <= 9 ? 1 : 0) << k;
    for (int b = 1; b <= 6; b++) EXPECT_EQ(d.blk(b)->pb_nsint_covered, b <= 3 ? 1 : 0) << b;
}

TEST(CreditRecord, CoversNsintShortfallsAndTheirForList)
{
    CreditDeal d;
    ASSERT_EQ(d.loaded, 0) << d.msg();
    ASSERT_EQ(d.run("\"RF\" ON \"A\" COVERS NSINT SHORTFALLS FOR \"A#2\"", 0), 0) << d.msg();
    const CREDIT_ENHANCEMENT *cp = d.cred("RF");
    for (int k = 0; k < 12; k++) EXPECT_EQ(cp->cred_covers_shortfalls[k], k >= 5 && k <= 9 ? 1 : 0) << k;
    ASSERT_EQ(cp->cred_short_for_n[9], 1);
    EXPECT_EQ(cp->cred_short_for_v[9][0], 2);
    EXPECT_EQ(cp->cred_covers_any, 1);
    // Only the listed block of the ON blocks is marked; no loss is covered.
    for (int b = 1; b <= 3; b++) EXPECT_EQ(d.blk(b)->pb_nsint_covered, b == 2 ? 1 : 0) << b;
    EXPECT_TRUE(!cp->cred_covers_list || ((const CRED_COVERS *)cp->cred_covers_list)->cc_loss[0] == 0);
}

TEST(CreditRecord, MaturityRoundingAndFunding)
{
    CreditDeal d;
    ASSERT_EQ(d.loaded, 0) << d.msg();
    ASSERT_EQ(d.run("\"RF\" ON \"B\" FUNDING_FROM PRINCIPAL \"N\" COVERS TRANCHE MATURITY_BAL FOR \"B#1\" "
                    "COVERS INTEREST ROUNDING 0.01",
                    0),
              0)
        << d.msg();
    const CREDIT_ENHANCEMENT *cp = d.cred("RF");
    EXPECT_EQ(cp->cred_funding_blockno, 6);
    EXPECT_EQ(cp->cred_funding_paywhat[0], 1);         // PRINCIPAL is kind 0
    EXPECT_EQ(d.blk(6)->pb_funding_code, 1);           // kind + 1
    EXPECT_EQ(d.blk(6)->pb_trp->t_funds_credit, 1);
    EXPECT_EQ(cp->cred_rounding[2], 1);                // INTEREST is kind 2
    EXPECT_EQ(cp->cred_rounding_amt[2], 0.01);
    EXPECT_EQ(d.cmop->cmo_credit_covers_rounding, 1);
    EXPECT_EQ(d.cmop->cmo_credit_covers_maturity, 1);
    EXPECT_EQ(d.blk(4)->pb_maturity_code, 9999);
    EXPECT_EQ(d.blk(4)->pb_maturity_flags, 1);
    EXPECT_EQ(d.blk(5)->pb_maturity_code, 0);          // not in the MATURITY_BAL FOR list
    EXPECT_EQ(d.blk(4)->pb_round_fund_blockno, 6);     // both ON blocks get the rounding fund
    EXPECT_EQ(d.blk(5)->pb_round_fund_blockno, 6);
    EXPECT_EQ(d.blk(6)->pb_round_fund_credp, cp);
}

TEST(CreditRecord, RecordErrors)
{
    struct Row {
        int kind;
        const char *record;
        const char *error;
    } rows[] = {
        {1, "\"L\" STARTING_BALANCE 5",
         "Credit enhancement parameter only valid for RESERVE_FUND Probably want BALANCE_CAP"},
        {2, "\"G\" STARTING_BALANCE 5",
         "Credit enhancement parameter only valid for RESERVE_FUND Probably want TOTAL_PAYOUT_CAP"},
        {2, "\"G\" BALANCE_CAP 5",
         "Credit enhancement parameter only valid for RESERVE_FUND or LETTER_OF_CREDIT Probably want TOTAL_PAYOUT_CAP"},
        {1, "\"L\" EXCESS_TO CASH",
         "Credit enhancement parameter only valid for RESERVE_FUND Keyword should probably be removed"},
        {2, "\"LOCX\"", "Credit enhancement named \"LOC\" should be LETTER_OF_CREDIT"},
        {0, "\"LOCX\"", "Credit enhancement named \"LOC\" should be LETTER_OF_CREDIT"},
        {0, "\"R\" FUNDING_FROM \"A\"", "CREDIT component only works with a single item."},
        {0, "\"R\" FUNDING_FROM \"B#1\"", "Bad ECE funding from real tranche B Tranche must be single notional block"},
        {0, "\"R\" COVERS DELINQ LOSSES FOR \"A\"",
         "For Credit enhancement R Tranche list in COVERS LOSSES FOR requires ON TRANCHE list"},
        {0, "\"R\" ON \"A\" COVERS DELINQ LOSSES FOR \"B#1\"",
         "For Credit enhancement R Tranche B referenced by COVERS LOSSES FOR should be presented in ON TRANCHE list"},
        {0, "\"R\" ON \"A\" COVERS TOTAL COLLECTION FOR \"A#1\"",
         "For Credit enhancement R  COVERS COLLECTION FOR is not supported "},
        {0, "\"R\" FUNDING_FROM RULES FUNDING_AT 5",
         "Credit enhancement: FUND_FROM RULES can't have FUND_AT or FUND_AMOUNT"},
        {0, "\"R\" FUNDING_AT 5 FUNDING_AMOUNT 6", "Credit enhancement: can't use both FUND_AT and FUND_AMOUNT"},
        {0, "\"R\" EXCESS_RELEASE_WHEN 1 EXCESS_RELEASE_WHEN 1", "EXCESS_RELEASE_WHEN duplicated for \"R\""},
        // a rounding base of 0 would divide the payment by 0
        {0, "\"R\" ON \"A\" COVERS INTEREST ROUNDING 0",
         "For deal TESTDEAL Credit enhancement R : COVERS INTEREST ROUNDING needs a rounding amount above 0"},
        {0, "\"R\" COVERS DELINQ NOTHING", "Incorrect syntax at"},
        {0, "\"R\" WHATEVER 5", "Incorrect syntax at"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        testsupport::SymblCheckAnswer saved = testsupport::symbl_check_answer();
        testsupport::symbl_check_answer().answers = true;
        CreditDeal d;
        ASSERT_EQ(d.loaded, 0) << d.msg();
        EXPECT_NE(d.run(r.record, r.kind), 0);
        EXPECT_EQ(d.msg().rfind(r.error, 0), 0u) << d.msg();
        testsupport::symbl_check_answer() = saved;
    }
    // A letter of credit may be named LOC...; a base-file record for a
    // declared enhancement is refused.
    CreditDeal d;
    ASSERT_EQ(d.run("\"LOCX\" BALANCE_CAP 5", 1), 0) << d.msg();
    EXPECT_EQ(d.cred("LOCX")->cred_balance_cap, 5.0);
    EXPECT_NE(d.run("\"LOCX\"", 1), 0);
    EXPECT_EQ(d.msg().rfind("Credit_enhancement \"LOCX\" already declared", 0), 0u) << d.msg();
}

// Graded checks: a negative TOTAL_PAYOUT_ACCUM becomes 0; a shortfall kind
// that is not modelled; duplicated full names only on recent deals.
TEST(CreditRecord, GradedChecks)
{
    CreditDeal d;
    d.deal.set_level(12);
    d.deal.collect();
    ASSERT_EQ(d.run("\"R1\" TOTAL_PAYOUT_ACCUM -5 FULL_NAME \"Same\" COVERS PRINCIPAL SHORTFALLS", 0), 0) << d.msg();
    EXPECT_EQ(d.cred("R1")->cred_total_payout_accum, 0.0);
    ASSERT_EQ(d.run("\"R2\" FULL_NAME \"Same\"", 0), 0) << d.msg();
    EXPECT_EQ(d.deal.messages, (std::vector<std::string>{
                                   "TOTAL_PAYOUT_ACCUM (-5.00) can't be negative",
                                   " For deal TESTDEAL Credit enhancement R1 : COVERS PRINCIPAL SHORTFALLS is not implemented ",
                                   "Duplicated full name \"Same\" for Credit enhancements \"R2\" and \"R1\"",
                               }));
    CreditDeal old;
    old.deal.set_level(12);
    old.deal.set_vintage(testsupport::kOldDeal);
    old.deal.collect();
    ASSERT_EQ(old.run("\"R1\" FULL_NAME \"Same\"", 0), 0) << old.msg();
    ASSERT_EQ(old.run("\"R2\" FULL_NAME \"Same\"", 0), 0) << old.msg();
    EXPECT_TRUE(old.deal.messages.empty());
}

// An update file changes current values of a known enhancement only; claim
// buckets keep deferred claims only from the deal's latest update file.
TEST(CreditRecord, UpdateFilesAndClaimBuckets)
{
    CreditDeal d;
    ASSERT_EQ(d.loaded, 0) << d.msg();
    ASSERT_EQ(d.run("\"FG\" ON \"A\" CLAIM_BUCKET \"Senior\" AT 100 FOR \"A#1\" + \"A#3\" "
                    "CLAIM_BUCKET \"Junior\" DEFERCLAIM_INT_PAYAS_WITHDRAW",
                    2),
              0)
        << d.msg();
    CREDIT_ENHANCEMENT *cp = d.cred("FG");
    CLAIM_BUCKET *senior = cm_get_cred_cbtp(d.cmop, cp, "Senior", 0);
    CLAIM_BUCKET *junior = cm_get_cred_cbtp(d.cmop, cp, "Junior", 0);
    ASSERT_NE(senior, nullptr);
    ASSERT_NE(junior, nullptr);
    EXPECT_EQ(senior->cbt_index, 1);
    EXPECT_EQ(junior->cbt_index, 2);
    EXPECT_EQ(senior->cbt_at, 100.0);
    ASSERT_EQ(senior->cbt_nfor, 2);
    EXPECT_EQ(senior->cbt_for[1], d.blk(3));
    EXPECT_EQ(d.blk(1)->pb_in_claim_bucket, 1);
    EXPECT_EQ(d.blk(2)->pb_in_claim_bucket, 0);
    EXPECT_EQ(junior->cbt_deferclaim_int_payas_withdraw, 1);
    EXPECT_EQ(senior->cbt_accum_deferclaim, 1e-20);
    EXPECT_EQ(d.cmop->cmo_n_claim_buckets, 2);
    EXPECT_EQ(cm_get_cred_cbtp(d.cmop, cp, "senior", 0), nullptr); // the exact text

    d.state(CMO_PARS_CDU);
    d.cmop->cmo_latest_cdu_date = 20200301;
    d.cmop->cmo_pars_cdu_date = 20200201; // an earlier update: read and dropped
    ASSERT_EQ(d.run("\"FG\" CLAIM_BUCKET \"Senior\" ACCUM_DEFERCLAIM 7 ACCUM_DEFERCLAIM_INT 3", 2), 0) << d.msg();
    EXPECT_EQ(senior->cbt_accum_deferclaim, 1e-20);
    d.cmop->cmo_pars_cdu_date = 20200301;
    ASSERT_EQ(d.run("\"FG\" CLAIM_BUCKET \"Senior\" ACCUM_DEFERCLAIM 7 ACCUM_DEFERCLAIM_INT 3", 2), 0) << d.msg();
    EXPECT_EQ(senior->cbt_accum_deferclaim, 7.0);
    EXPECT_EQ(senior->cbt_accum_deferclaim_int, 3.0);
    EXPECT_NE(d.run("\"FG\" CLAIM_BUCKET \"Mezz\"", 2), 0);
    EXPECT_EQ(d.msg().rfind("CLAIM_BUCKET \"Mezz\" for \"FG\" unknown", 0), 0u) << d.msg();

    // The update's STARTING_BALANCE is the current one; the base file's stays.
    ASSERT_EQ(d.run("\"RF\" STARTING_BALANCE 5", 0), 0) << d.msg(); // undeclared: nothing changes
    EXPECT_EQ(d.cmop->cmo_ncredits, 1);
    d.state(CMO_PARS_CDI);
    ASSERT_EQ(d.run("\"RF\" STARTING_BALANCE 100", 0), 0) << d.msg();
    d.state(CMO_PARS_CDU);
    ASSERT_EQ(d.run("\"RF\" STARTING_BALANCE 60 TOTAL_PAYOUT_ACCUM 12", 0), 0) << d.msg();
    EXPECT_EQ(d.cred("RF")->cred_starting_balance, 100.0);
    EXPECT_EQ(d.cred("RF")->cred_starting_bal_cur, 60.0);
    EXPECT_EQ(d.cred("RF")->cred_total_payout_accum, 12.0);
    d.state(CMO_PARS_CDI);
    EXPECT_NE(d.run("\"FG2\" CLAIM_BUCKET \"X\" CLAIM_BUCKET \"X\"", 2), 0);
    EXPECT_EQ(d.msg().rfind("CLAIM_BUCKET \"X\" for \"FG2\" already declared", 0), 0u) << d.msg();
}

TEST(CreditRecord, DeclaredEnhancementTakesTheRecord)
{
    CreditDeal d;
    d.deal.set_record("\"D1\"");
    ASSERT_EQ(d.deal.trapped([&] { cm_pars_define_ece(d.cmop); }), 0) << d.msg();
    ASSERT_EQ(d.cred("D1")->cred_kind, 'c');
    ASSERT_EQ(d.run("\"D1\" COVERS LOSSES", 1), 0) << d.msg();
    EXPECT_EQ(d.cred("D1")->cred_kind, 1);
    EXPECT_EQ(d.cmop->cmo_ncredits, 1);
}

// A raise inside the keywords puts the expression context and the deal's
// zone list back.
TEST(CreditRecord, ARaiseRestoresTheExpressionContext)
{
    CreditDeal d;
    d.cmop->cmo_expr_context = "OUTER";
    EXPECT_NE(d.run("\"R\" FUNDING_AT 5 NOT_A_KEYWORD", 0), 0);
    EXPECT_STREQ(d.cmop->cmo_expr_context, "OUTER");
    EXPECT_EQ(d.cmop->cmo_zone_indrefp, nullptr);
    EXPECT_EQ(d.cmop->cmo_checking_zone_index_dependency, 0);
    d.cmop->cmo_expr_context = nullptr;
}

TEST(CreditRecord, ObsoleteReserveRecordSkipsEightRecords)
{
    CreditDeal d;
    std::string text;
    for (int i = 1; i <= 9; i++) text += "line " + std::to_string(i) + "\n";
    testsupport::start_memory_text(d.cmop, text.data(), text.size());
    ASSERT_EQ(d.deal.trapped([&] { cm_pars_resfund(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(d.deal.rest().rfind("LINE 8", 0), 0u) << d.deal.rest();
}

// Every allocation failure inside a credit record with an ON list, FOR
// lists and claim buckets reaches the out-of-memory path, and the record's
// trap and the declarations' release leave nothing behind.
TEST(CreditRecord, AllocationFailuresLeakNothing)
{
    expect_no_leaks("\"FINANCIAL_GUARANTY_WITH_A_LONG_NAME\" ON \"A\" + \"B\" COVERS DELINQ LOSSES FOR \"A#1\" "
                    "COVERS NSINT SHORTFALLS FOR \"B#2\" FULL_NAME \"Guaranty\" CLAIM_BUCKET \"S\" FOR \"A#2\"",
                    2);
}

// A class item marks the class's blocks; the class vector built for it is
// released again.
TEST(CreditRecord, ClassItemsMarkTheirBlocks)
{
    testsupport::RecordsDeal d(2);
    ASSERT_EQ(d.load(tranche("A", 2) + tranche("B", 1) + "! CLASS \"X\" = \"B\"\n"), 0) << d.msg();
    cm_setup_group(d.cmop, 0);
    d.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDI;
    d.deal.set_record("\"RF\" ON CLASS \"X\"");
    ASSERT_EQ(d.deal.trapped([&] { pars_credit_enhancement(d.cmop, 0); }), 0) << d.msg();
    EXPECT_EQ(on_items(get_credit_credp_choice(d.cmop, "RF"), true), (std::vector<int>{3}));
    for (int b = 1; b <= 3; b++) EXPECT_EQ(cmo_blockno_p(d.cmop, b)->pb_nsint_covered, b == 3 ? 1 : 0) << b;
    EXPECT_EQ(d.cmop->cmo_vclasses, nullptr);
    cm_free_declarations(d.cmop);
}

// REINVEST_AT PSEUDO_BLOCK: a block of the enhancement's own, in no block
// list, with the first block's clock and the bracketed clock keywords.
TEST(CreditRecord, ReinvestmentPseudoBlock)
{
    CreditDeal d;
    ASSERT_EQ(d.loaded, 0) << d.msg();
    ASSERT_EQ(d.run("\"RF\" ON \"A\" REINVEST_AT PSEUDO_BLOCK [ DELAY 14 ] 2.5", 0), 0) << d.msg();
    const CREDIT_ENHANCEMENT *cp = d.cred("RF");
    const BLOCK *rb = cp->cred_reinvest_blkp;
    ASSERT_NE(rb, nullptr);
    EXPECT_EQ(rb->pb_delay_days, 14);
    EXPECT_EQ(d.blk(1)->pb_delay_days, 24);                         // the first block keeps its own
    EXPECT_EQ(rb->pb_stage.stage_next_date, d.blk(1)->pb_stage.stage_next_date); // copied clock
    EXPECT_EQ(d.cmop->cmo_nblocks, 6);                               // not a block of the deal
    for (const BLOCK *b = d.cmop->cmo_first_blkp; b; b = b->pb_next) EXPECT_NE(b, rb);
    EXPECT_EQ(cp->cred_reinvest, 2.5);

    // a second REINVEST_AT keeps the block and reads into it
    ASSERT_EQ(d.run("\"RF2\" ON \"B\" REINVEST_AT PSEUDO_BLOCK [ DELAY 3 ] 1 REINVEST_AT PSEUDO_BLOCK [ DELAY 5 ] 2", 0),
              0)
        << d.msg();
    EXPECT_EQ(d.cred("RF2")->cred_reinvest_blkp->pb_delay_days, 5);
    EXPECT_EQ(d.cred("RF2")->cred_reinvest, 2.0);

    EXPECT_NE(d.run("\"RF3\" REINVEST_AT PSEUDO_BLOCK [ DELAY 3 5", 0), 0); // the bracket must close
    EXPECT_NE(d.msg().find("]"), std::string::npos) << d.msg();

    testsupport::RecordsDeal empty(2);
    empty.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDI;
    empty.deal.set_record("\"RF\" REINVEST_AT PSEUDO_BLOCK [ DELAY 3 ] 1");
    EXPECT_NE(empty.deal.trapped([&] { pars_credit_enhancement(empty.cmop, 0); }), 0);
    EXPECT_EQ(empty.msg().rfind("REINVEST_AT PSEUDO_BLOCK can only be defined after first real tranche declaration", 0),
              0u)
        << empty.msg();
    cm_free_declarations(empty.cmop);
}

// Every allocation failure while the reinvestment block is made and read
// leaves nothing behind.
TEST(CreditRecord, ReinvestmentBlockAllocationFailuresLeakNothing)
{
    expect_no_leaks("\"RF\" ON \"A\" REINVEST_AT PSEUDO_BLOCK [ DELAY 14 NEXT 20200315 ] 2.5", 0);
}

// The claim-bucket argument of CREDIT_ENHANCEMENT(credit, selector, bucket):
// DEFERCLAIM_NEW, _OLD and _INT name a bucket of the enhancement, which
// becomes its 1-based place; the other selectors take no bucket.
TEST(CreditRecord, ClaimBucketArgumentOfTheCreditFunction)
{
    CreditDeal d;
    ASSERT_EQ(d.loaded, 0) << d.msg();
    ASSERT_EQ(d.run("\"FG\" ON \"A\" CLAIM_BUCKET \"Senior\" CLAIM_BUCKET \"Junior\"", 2), 0) << d.msg();
    ASSERT_EQ(d.run("\"RF\" ON \"B\"", 0), 0) << d.msg();
    struct Row {
        const char *text;
        int raised;
        const char *after; // the record after, or the message's start
    } rows[] = {
        // "FG" is credit 1 and "Junior" its second bucket; each rewritten
        // argument keeps its width, padded with blanks
        {"\"FG\",\"DEFERCLAIM_OLD\",\"Junior\")", 0, "1   ,6               ,2       )"},
        {"\"FG\",\"DEFERCLAIM_INT\",\"Senior\")", 0, "1   ,7               ,1       )"},
        {"\"FG\",\"BALANCE\")", 0, "1   ,1        )"},
        {"\"FG\",\"DEFERCLAIM_NEW\",\"Mezz\")", 1, "bad CLAIM_BUCKET name: \"Mezz\""},
        {"\"RF\",\"DEFERCLAIM_NEW\",\"Senior\")", 1, "bad CLAIM_BUCKET name: \"Senior\""},
        {"3,\"DEFERCLAIM_NEW\",\"Senior\")", 1, "Bad credit_enhancement # 3"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        d.deal.set_record(r.text);
        const int jump = d.deal.trapped([&] { (void)cm_pars_args(d.cmop, 23, 1); });
        if (r.raised) {
            EXPECT_NE(jump, 0);
            EXPECT_EQ(d.msg().rfind(r.after, 0), 0u) << d.msg();
        } else {
            EXPECT_EQ(jump, 0) << d.msg();
            EXPECT_STREQ(d.cmop->cmo_pars_status.cmo_pars_recbuf, r.after);
        }
    }
}
