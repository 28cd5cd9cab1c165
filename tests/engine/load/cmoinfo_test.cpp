// The record kinds the dispatcher parses in place: deal information
// records, prepayment units, merge text, predefined variables, the
// parse-control callback and DEAL_CLOCK_INFO. Each parser starts with the
// cursor after the record's leading words, as the record-type layer leaves
// it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorectype.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/runtime/cmoerr.h"
#include "formula/parseval.h"
#include "support/deal_record.h"
#include "support/formula_deal.h"
#include "tests/support/reader_fixture.h"

using testsupport::OneRecordDeal;

namespace {

// A deal whose reader holds one record, with groups 0 .. ngroups - 1.
class InfoDeal : public OneRecordDeal {
public:
    // The base class starts with an empty record, so a test puts its text in with set_record
    // before it parses anything. The level decides which graded messages are raised: at the
    // default 0 a message of level 1 or higher passes without an error, so a test of such a
    // message has to give its level here or through set_level.
    explicit InfoDeal(int ngroups = 1, int level = 0) : OneRecordDeal("", level)
    {
        // Groups are created in number order, so groups[g] is the group numbered g. With the
        // default of one group only group 0 exists, which is where the records that name no group
        // leave their values.
        for (int g = 0; g < ngroups; g++) groups.push_back(cm_setup_group(cmop, g));
    }
    // Parses one record of the code; the jump code (0: none).
    int parse(int code, const std::string &rest)
    {
        // Replaces the reader's record but nothing else of the deal, so repeated calls on one
        // InfoDeal build up state as successive lines of a file would. The keyword itself is not
        // in the text; the code argument stands for it.
        set_record(rest);
        // A raised deal error jumps out of the parser and comes back here as a nonzero code, with
        // its text in msg(); 0 means that the parser returned normally. Callers check the code
        // before they look at the fields.
        return trapped([&] { cm_pars_info_record(cmop, code); });
    }
    // Puts the deal in the state of reading an update file. Dates are yyyymmdd numbers. Equal
    // arguments make the file the latest update; 20200201 against a latest of 20200301 makes it an
    // older one, whose comment text is not taken.
    void update_file(int64_t cdu_date, int64_t latest)
    {
        cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
        cmop->cmo_pars_cdu_date = cdu_date;
        cmop->cmo_latest_cdu_date = latest;
    }
    std::vector<GROUP *> groups; // the deal's, released with it
};

// Building a std::string from a null pointer is undefined, so an unset field becomes a visible
// text instead. It also keeps "not set" apart from "set but empty": the issuer row expects "", and
// the agency without operators expects "(null)".
std::string str(const char *p) { return p ? p : "(null)"; }

// ---- Deal information records ----

struct InfoRow {
    // Printed by SCOPED_TRACE with a failure, as the assertions are shared by the rows and their
    // line alone does not tell which row failed.
    const char *name;
    int mode;                        // 0 base file, 1 update file (latest)
    // Parsed in order on one deal. The records before the last must succeed, since they only
    // prepare the state; the result of the last is what message or check judges.
    std::vector<std::pair<int, const char *>> records; // code, rest of record
    const char *message;             // expected message of the last record, or nullptr
    // Runs only when no message is expected and the last record was read without an error. Rows
    // that expect a message leave it null.
    std::function<void(CMO *)> check; // fields after the records
};

// Drives cm_pars_info_record directly, one record at a time, without the reader's own recognition
// of the keyword. A new record kind needs only a new row, as long as its whole effect shows in
// fields of the deal or in the text of the last error.
TEST(DealInfoRecords, TableOfRecords)
{
    // A row gets a deal of its own in the loop below, so rows do not depend on each other's order
    // and may use the same names and values.
    const std::vector<InfoRow> rows = {
        {"first deal: full name", 0, {{RT_FULL_DEALNAME, ": First Deal 2020-1"}}, nullptr,
         [](CMO *c) { EXPECT_EQ(str(c->cmo_full_dealname), "First Deal 2020-1"); }},
        {"full name without colon", 0, {{RT_FULL_DEALNAME, " Deal X"}}, nullptr,
         [](CMO *c) { EXPECT_EQ(str(c->cmo_full_dealname), "Deal X"); }},
        {"second full name", 0, {{RT_FULL_DEALNAME, ": A"}, {RT_FULL_DEALNAME, ": B"}},
         "Deal can't have 2 FULL_DEALNAME lines", nullptr},
        {"second trustee", 0, {{RT_TRUSTEE_DEAL, ": A"}, {RT_TRUSTEE_DEAL, ": B"}},
         "Deal can't have 2 TRUSTEE_DEAL lines", nullptr},
        {"second collateral advisor", 0, {{RT_ADVISOR_COLLATERAL, ": A"}, {RT_ADVISOR_COLLATERAL, ": B"}},
         "Deal can't have 2 COLLATERAL ADVISOR lines", nullptr},
        {"first deal: issuer, empty", 0, {{RT_ISSUER, ":"}}, nullptr,
         [](CMO *c) { EXPECT_EQ(str(c->cmo_issuer), ""); }},
        {"a second issuer replaces the first", 0, {{RT_ISSUER, ": Old Issuer"}, {RT_ISSUER, ": New Issuer"}}, nullptr,
         [](CMO *c) { EXPECT_EQ(str(c->cmo_issuer), "New Issuer"); }},
        {"a second dealer is dropped", 0, {{RT_DEALER, ": First"}, {RT_DEALER, ": Second"}}, nullptr,
         [](CMO *c) { EXPECT_EQ(str(c->cmo_dealer), "First"); }},
        // "$" reads as a blank.
        {"first deal: deal size", 0, {{RT_DEAL_SIZE, ": $10000000.00"}}, nullptr,
         [](CMO *c) { EXPECT_DOUBLE_EQ(c->cmo_deal_size, 10000000.0); }},
        {"deal size of 0 in an update file changes nothing", 1,
         {{RT_DEAL_SIZE, ": 0"}}, nullptr, [](CMO *c) { EXPECT_DOUBLE_EQ(c->cmo_deal_size, 0.0); }},
        {"deal size in an update file", 1, {{RT_DEAL_SIZE, ": 500"}}, nullptr,
         [](CMO *c) { EXPECT_DOUBLE_EQ(c->cmo_deal_size, 500.0); }},
        // An AGENCY deal named TESTDEAL: no FNM/FHL prefix, so a REMIC.
        {"first deal: issue date", 0, {{RT_ISSUE, "DATE: 20200101"}}, nullptr,
         [](CMO *c) {
             EXPECT_EQ(c->cmo_issue_date, 20200101);
             // The record gives no REMIC keyword, so the value comes from the deal's category and
             // name. Here 2 is a REMIC; the next row shows 1 for an explicit NON_REMIC. The
             // defaults are tabled in the DefaultRemicFlag test.
             EXPECT_EQ(c->cmo_remic_flag, 2);
         }},
        {"issue NON_REMIC", 0, {{RT_ISSUE, ": 20200101 NON_REMIC"}}, nullptr,
         [](CMO *c) { EXPECT_EQ(c->cmo_remic_flag, 1); }},
        {"second issue", 0, {{RT_ISSUE, ": 20200101"}, {RT_ISSUE, ": 20200201"}}, "Multiple deal issue dates",
         nullptr},
        {"list of more than 10 keeps 10", 0, {{RT_PREVIOUS_TRUSTEE_DEAL, ": a|b|c|d|e|f|g|h|i|j|k|l"}}, nullptr,
         [](CMO *c) {
             // Twelve entries are given, a to l. The first ten are kept and k and l go without an
             // error, so the last index is 9. The assertion stops the row before a shorter list
             // could be read past its end.
             ASSERT_EQ(c->cmo_prev_trustee_deal.strlist_n, 10);
             EXPECT_STREQ(c->cmo_prev_trustee_deal.strlist_v[0], "a");
             EXPECT_STREQ(c->cmo_prev_trustee_deal.strlist_v[9], "j");
         }},
        {"collateral manager: two entries, the first the manager", 0,
         {{RT_MANAGER_COLLATERAL, ": Alpha | Beta | Gamma"}}, nullptr,
         [](CMO *c) {
             // Three names are given and two are kept, Gamma being dropped without a message. The
             // manager field repeats the first entry.
             EXPECT_EQ(c->cmo_manager_collateral.strlist_n, 2);
             EXPECT_EQ(str(c->cmo_collat_manager), "Alpha");
         }},
        {"second dealer refi", 0, {{RT_DEALER_REFI, ": A"}, {RT_DEALER_REFI, ": B"}},
         "Deal can't have 2 DEALER_REFI lines", nullptr},
        {"refi dates", 0, {{RT_DEALER_REFI, ": A|B"}, {RT_DEALER_REFI_DATE, ": 20200101|20200201"}}, nullptr,
         [](CMO *c) {
             // Two dates match the two names A and B that were read before. The next row gives
             // three dates for two names and is refused, so the names have to come first.
             ASSERT_EQ(c->cmo_n_dealer_refi_dates, 2);
             EXPECT_EQ(c->cmo_dealer_refi_dates[1], 20200201);
         }},
        {"refi dates count differs", 0,
         {{RT_DEALER_REFI, ": A|B"}, {RT_DEALER_REFI_DATE, ": 20200101|20200201|20200301"}},
         "Number of entries in DEALER_REFI: and DEALDER_REFI_DATE: lines must be the same", nullptr},
        {"refi dates without refi", 0, {{RT_DEALER_REFI_DATE, ": 20200101"}},
         "DEALER_REFI_DATE: line requires prior DEALER_REFI: line", nullptr},
        {"second refi dates", 0,
         {{RT_DEALER_REFI, ": A"}, {RT_DEALER_REFI_DATE, ": 20200101"}, {RT_DEALER_REFI_DATE, ": 20200101"}},
         "Deal can't have 2 DEALER_REFI_DATE lines", nullptr},
        {"user string is kept upper-cased", 0, {{RT_DEAL_USERSTR, " \"Mixed Case\""}}, nullptr,
         [](CMO *c) { EXPECT_EQ(str(c->cmo_deal_userstr), "MIXED CASE"); }},
        {"comment of the base file, then of the latest update", 1,
         {{RT_DEAL_COMMENT, " \" more\""}}, nullptr, [](CMO *c) { EXPECT_EQ(str(c->cmo_deal_comment), "Base more"); }},
        {"partition of", 0, {{RT_PARTITION_OF, " \"PARENT\""}}, nullptr,
         [](CMO *c) { EXPECT_EQ(str(c->cmo_partition_of), "PARENT"); }},
        {"record date delay", 0, {{RT_RECORD_DATE, "DELAY: 3"}}, nullptr,
         [](CMO *c) { EXPECT_EQ(c->cmo_record_date_delay, 3); }},
        {"upsize adds its count", 0, {{RT_UPSIZE, "100 2"}, {RT_UPSIZE, "50 3"}}, nullptr,
         [](CMO *c) { EXPECT_EQ(c->cmo_upsize_count, 5); }},
        // PSA is 13, CPR 12 (the unit table).
        {"pricing speed, number then unit", 0, {{RT_PRICING_SPEED, ": 6% CPR"}}, nullptr,
         [](CMO *c) {
             // The percent sign is passed over and does not scale the number: 6% is kept as 6.0,
             // not as 0.06.
             EXPECT_DOUBLE_EQ(c->cmo_pricing_speed, 6.0);
             EXPECT_EQ(c->cmo_pricing_unit, 12);
             // A speed without a GROUP keyword goes to two places, the deal's own fields and group
             // 0, where it becomes a vector with the single value 6.0.
             GROUP *g0 = c->cmo_vgroupp[0];
             EXPECT_EQ(g0->group_pricing_unit, 12);
             ASSERT_EQ(g0->group_pricing_nvals, 1);
             EXPECT_DOUBLE_EQ(g0->group_pricing_vect[0], 6.0);
         }},
        {"pricing speed without unit is PSA", 0, {{RT_PRICING_SPEED, ": 150"}}, nullptr,
         [](CMO *c) { EXPECT_EQ(c->cmo_pricing_unit, 13); }},
        {"second pricing speed", 0, {{RT_PRICING_SPEED, ": 150 PSA"}, {RT_PRICING_SPEED, ": 100 PSA"}},
         "Duplicated pricing speed for DEAL", nullptr},
        {"GROUP after the speed", 0, {{RT_PRICING_SPEED, ": 25 GROUP 1"}},
         "GROUP keyword is found after speed value. If pricing speed needs to be defined on a group level, use the "
         "following syntax: PRICING SPEED: GROUP 1 CPR 25%",
         nullptr},
        {"PPC without PREPAY PPC", 0, {{RT_PRICING_SPEED, ": 100 PPC"}}, "Group PREPAY PPC not declared yet.", nullptr},
        {"credit support DEAL", 0, {{RT_CREDIT_SUPPORT_BASIS, " DEAL"}}, nullptr,
         [](CMO *c) { EXPECT_EQ(c->cmo_credit_support_basis, 1); }},
        {"crossed without support groups", 0, {{RT_CREDIT_SUPPORT_BASIS, " GROUP_CROSSED"}},
         "Suppport groups must be explicitly declared with CREDIT_SUPPORT_BASIS GROUP_CROSSED or GROUP_AMB_CROSSED",
         nullptr},
        {"crossed AMB without support groups", 0, {{RT_CREDIT_SUPPORT_BASIS, " GROUP_AMB_CROSSED"}},
         "Suppport groups must be explicitly declared with CREDIT_SUPPORT_BASIS GROUP_CROSSED or GROUP_AMB_CROSSED",
         nullptr},
        // The test deal settles 20200115, after the cut-off.
        {"pool REMIC basis after the cut-off", 0, {{RT_CREDIT_SUPPORT_BASIS, " POOL_REMIC 0.5"}},
         "CREDIT_BASIS POOL_REMIC is no longer supported", nullptr},
        {"tranche history NA clears the as-of mark", 1, {{RT_TRANCHE_ADDLPMT_INFO, " NA"}}, nullptr,
         [](CMO *c) { EXPECT_EQ(c->cmo_cdu_asof_mark, 0); }},
        {"servicer advance", 0, {{RT_SERVICER_ADVANCE, " NEVER"}}, nullptr,
         [](CMO *c) { EXPECT_EQ(c->cmo_vgroupp[0]->group_servicer_advance, 2); }},
        {"delinquency availability", 0, {{RT_DELINQ_AVAIL_CODE, " AGGREGATE = 4"}}, nullptr,
         [](CMO *c) { EXPECT_EQ(c->cmo_vgroupp[0]->group_delinq_aggregate, 4); }},
        {"shifting interest", 0, {{RT_SHIFTING_INTEREST, " SHIFT% 70 STUCK"}}, nullptr,
         [](CMO *c) {
             // The percentage is stored as a fraction, 70 / 100 = 0.7, unlike the pricing speed,
             // which stays as written.
             EXPECT_DOUBLE_EQ(c->cmo_vgroupp[0]->group_shift_pct, 0.7);
             // The record says nothing about this percentage; 1.0 is what it leaves when only
             // SHIFT% is given.
             EXPECT_DOUBLE_EQ(c->cmo_vgroupp[0]->group_priorend_pct, 1.0);
             EXPECT_EQ(c->cmo_vgroupp[0]->group_shift_stuck, 1);
         }},
        {"collateral balance at issue is set once", 0,
         {{RT_COLLAT_ORIGBAL, " 1000"}, {RT_COLLAT_ORIGBAL, " 2000"}}, nullptr,
         [](CMO *c) { EXPECT_DOUBLE_EQ(c->cmo_vgroupp[0]->group_origbal, 1000.0); }},
        {"business centre twice, different", 0,
         {{RT_DEAL_BUSINESS_CENTER, " LON"}, {RT_DEAL_BUSINESS_CENTER, " NYC"}},
         " DEAL_BUSINESS_CENTER set too late or twice", nullptr},
        {"business centre twice, the same", 0,
         {{RT_DEAL_BUSINESS_CENTER, " LON"}, {RT_DEAL_BUSINESS_CENTER, " LON"}}, nullptr,
         [](CMO *c) { EXPECT_EQ(str(c->cmo_deal_bdcenter), "LON"); }},
        {"exchange rate before the issue update date", 0, {{RT_CURR_EXCHANGE_RATE, " [USD, USD] = 1.25"}},
         "CURR_EXCHANGE_RATE info must be placed after ISSUE_CDU_DATE", nullptr},
        {"exchange rate of 0", 1, {{RT_CURR_EXCHANGE_RATE, " [USD, USD] = 0"}}, "EXCHANGE_RATE must be greater than zero",
         nullptr},
        {"interest shortfall needs FULL_PREPAY first", 0, {{RT_INTEREST_SHORTFALL, " PART_PREPAY"}},
         "Incorrect syntax at \"PART_PREPAY\". Expecting: \"FULL_PREPAY\"", nullptr},
        // A draw rate given as a number: a vector of 0 and the rate.
        {"draw rate, number then unit", 0, {{RT_PRICING_DRAW_RATE, ": 25% CPR"}}, nullptr,
         [](CMO *c) {
             GROUP *g0 = c->cmo_vgroupp[0];
             EXPECT_EQ(g0->group_draw_unit, 12);
             // A single rate of 25 makes two values here, whereas a single pricing speed makes
             // one. Both indexes are read next, so the size is asserted first.
             ASSERT_EQ(g0->group_draw_nvals, 2);
             EXPECT_DOUBLE_EQ(g0->group_draw_vect[0], 0.0);
             EXPECT_DOUBLE_EQ(g0->group_draw_vect[1], 25.0);
             EXPECT_DOUBLE_EQ(c->cmo_pricing_speed, 0.0); // the deal's speed is not touched
         }},
        {"second draw rate", 0, {{RT_PRICING_DRAW_RATE, ": 25"}, {RT_PRICING_DRAW_RATE, ": 30"}},
         "Duplicated pricing speed for DEAL", nullptr},
        {"draw rate in PPC units", 0, {{RT_PRICING_DRAW_RATE, ": 25 PPC"}},
         "Group PREPAY PPC or DRAW_PPC not declared yet.", nullptr},
        {"GROUP after the draw rate", 0, {{RT_PRICING_DRAW_RATE, ": 25 GROUP 1"}},
         "GROUP keyword is found after draw rate value. If draw rate needs to be defined on a group level, use the "
         "following syntax: PRICING_DRAW_RATE: GROUP 1 CPR 25%",
         nullptr},
        {"default history NA", 0, {{RT_HISTORICAL_PREPAYMENT, " DEFAULT NA"}}, nullptr,
         [](CMO *c) { EXPECT_FLOAT_EQ(c->cmo_default_hist, 99999.0f); }},
        {"default history", 0, {{RT_HISTORICAL_PREPAYMENT, " DEFAULT 4.5"}}, nullptr,
         [](CMO *c) { EXPECT_FLOAT_EQ(c->cmo_default_hist, 4.5f); }},
        {"rating agency code that is a TRANCHE keyword", 0, {{RT_RATING_AGENCY, " RATING = \"Rating One\""}},
         "RATING cannot be used as a rating agency code; it conflicts with a TRANCHE keyword.", nullptr},
        {"rating agency without =", 0, {{RT_RATING_AGENCY, " XA \"Agency\""}}, "Incorrect syntax at \"\"AGENCY\"\". Expecting: \"=\"",
         nullptr},
        {"second CASHFLOW REINVESTMENT AMOUNT", 0,
         {{RT_CASHFLOW_REINVESTMENT, " AMOUNT CALL (1)"}, {RT_CASHFLOW_REINVESTMENT, " AMOUNT CALL (2)"}},
         "Duplicated CASHFLOW REINVESTMENT AMOUNT", nullptr},
        {"second CASHFLOW REINVESTMENT rate", 0,
         {{RT_CASHFLOW_REINVESTMENT, " 2.5"}, {RT_CASHFLOW_REINVESTMENT, " ASSUMED 3"}},
         "Duplicated CASHFLOW REINVESTMENT rate ", nullptr},
        {"reinvestment rate as a number", 0, {{RT_CASHFLOW_REINVESTMENT, " CONTRACT 2.5"}}, nullptr,
         [](CMO *c) {
             ASSERT_NE(c->cmo_cf_reinv_ratep, nullptr);
             EXPECT_DOUBLE_EQ(c->cmo_cf_reinv_ratep->intrate_rate, 2.5);
             // A rate is kept either as a number in intrate_rate or as a formula in intrate_expr.
             // A plain number leaves the formula null, which is how the two forms can be told
             // apart.
             EXPECT_EQ(c->cmo_cf_reinv_ratep->intrate_expr, nullptr);
             EXPECT_EQ(c->cmo_cf_reinvestment_state, 3); // explicit reinvestment given
             // The rate and the amounts are separate parts of the reinvestment record with
             // separate duplicate checks. A rate leaves the amount mark at 0; the test of the
             // amounts below checks the other direction.
             EXPECT_EQ(c->cmo_has_cf_reinv_amount, 0);
         }},
        // An ASSUMED formula is its own original formula; a CONTRACT one has none.
        {"assumed reinvestment rate formula", 0, {{RT_CASHFLOW_REINVESTMENT, " ASSUMED (1.5 + 1)"}}, nullptr,
         [](CMO *c) {
             ASSERT_NE(c->cmo_cf_reinv_ratep, nullptr);
             EXPR e = c->cmo_cf_reinv_ratep->intrate_expr;
             ASSERT_NE(e, nullptr);
             // Compares handles, not texts: the original formula of an ASSUMED rate is the very
             // same formula, not a second copy of it. The row after this one expects null for a
             // CONTRACT rate.
             EXPECT_EQ(expr_get_origexpr(e), e);
             EXPECT_DOUBLE_EQ(cm_eval_expr(c, e), 2.5);
         }},
        {"contract reinvestment rate formula", 0, {{RT_CASHFLOW_REINVESTMENT, " (4)"}}, nullptr,
         [](CMO *c) {
             ASSERT_NE(c->cmo_cf_reinv_ratep, nullptr);
             ASSERT_NE(c->cmo_cf_reinv_ratep->intrate_expr, nullptr);
             EXPECT_EQ(expr_get_origexpr(c->cmo_cf_reinv_ratep->intrate_expr), nullptr);
         }},
    };
    // The loop ends at the first failed ASSERT, because ASSERT returns from the test function; the
    // rows after it are then not run. EXPECT failures let the next row go on.
    for (const InfoRow &row : rows) {
        SCOPED_TRACE(row.name);
        InfoDeal d;
        d.cmop->cmo_accept_currency = 1;
        if (row.mode == 1) {
            // The earlier comment is allocated through the deal's own cmo_sys, because the record
            // extends this very string: "Base" followed by " more" gives "Base more".
            d.cmop->cmo_deal_comment = norvasys_cpymalloc("Base", &d.cmop->cmo_sys, nullptr);
            // Equal dates make this the latest update file, which is what the comment row needs to
            // have its text taken.
            d.update_file(20200301, 20200301);
        }
        int rc = 0;
        // The loop stops at the first error, so afterwards rc belongs to the last record that was
        // parsed.
        for (size_t i = 0; i < row.records.size() && rc == 0; i++) {
            rc = d.parse(row.records[i].first, row.records[i].second);
            // Only the records that prepare the state are asserted here. In the row with two
            // trustees ": A" has to return 0, while the error of ": B" is left to the message
            // check below.
            if (i + 1 < row.records.size()) {
                ASSERT_EQ(rc, 0) << d.msg();
            }
        }
        if (row.message) {
            EXPECT_NE(rc, 0);
            // The whole text is compared, including its spelling and blanks, so a change of
            // wording in a parser has to be made in the row too.
            EXPECT_EQ(d.msg(), row.message);
        } else {
            ASSERT_EQ(rc, 0) << d.msg();
            // Calling an empty std::function would throw, so a row without a check passes just by
            // being read without an error.
            if (row.check) row.check(d.cmop);
        }
    }
}

// CASHFLOW REINVESTMENT AMOUNT: the amounts not named keep the formula
// "(0);", NULL clears one, and a formula without a kind is the COLLATERAL
// amount. Each formula's value is checked by evaluating it.
TEST(DealInfoRecords, CashflowReinvestmentAmounts)
{
    // The three values stand in the order of the amount slots, not in the order of the words in
    // the record. NAN marks a slot that must hold no formula, since 0.0 is already the value of
    // the default formula.
    const struct Row {
        const char *rest;
        // Expected value of COLLECTION, COLLATERAL, CALL; NAN: no formula.
        double want[3];
    } rows[] = {
        {" AMOUNT CALL (1)", {0.0, 0.0, 1.0}},
        {" AMOUNT (7)", {0.0, 7.0, 0.0}},
        {" AMOUNT COLLECTION NULL CALL (2) COLLATERAL (3)", {NAN, 3.0, 2.0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rest);
        // A second AMOUNT record on one deal is an error, so each row needs a new deal.
        InfoDeal d;
        ASSERT_EQ(d.parse(RT_CASHFLOW_REINVESTMENT, r.rest), 0) << d.msg();
        CMO *c = d.cmop;
        EXPECT_EQ(c->cmo_has_cf_reinv_amount, 1);
        // An AMOUNT record sets no rate, yet it brings the reinvestment state to 3 just as a rate
        // record does.
        EXPECT_EQ(c->cmo_cf_reinv_ratep, nullptr);
        EXPECT_EQ(c->cmo_cf_reinvestment_state, 3);
        // Slot 0 is COLLECTION, 1 COLLATERAL and 2 CALL. The third row names CALL before
        // COLLATERAL, and the values still land by kind: null, 3 and 2.
        for (int k = 0; k < 3; k++) {
            SCOPED_TRACE(k);
            // NAN is unequal to itself, so it has to be asked for with isnan. Such a slot must be
            // a null pointer; a formula with the value 0 would be a different result.
            if (std::isnan(r.want[k])) {
                EXPECT_EQ(c->cmo_cf_reinv_amounts[k], nullptr);
                continue;
            }
            // Stops before a null formula is handed to the evaluator.
            ASSERT_NE(c->cmo_cf_reinv_amounts[k], nullptr);
            EXPECT_DOUBLE_EQ(cm_eval_expr(c, c->cmo_cf_reinv_amounts[k]), r.want[k]);
        }
    }
}

// CASHFLOW_REINVESTMENT_ALLOWED NO (state 1) refuses an explicit
// reinvestment record at level 12 and keeps the state; below 12 the record
// is read and the state stays off.
TEST(DealInfoRecords, CashflowReinvestmentAfterAllowedNo)
{
    // The two levels lie on either side of the level-12 message: at 12 the record is refused, at
    // 11 the same check is passed over and parsing goes on.
    for (int level : {12, 11}) {
        SCOPED_TRACE(level);
        InfoDeal d(1, level);
        // Set directly, so that the only record parsed here is the one under test. An explicit
        // rate normally brings the state to 3, so a 1 at the end shows that the record did not
        // overwrite it.
        d.cmop->cmo_cf_reinvestment_state = 1;
        const int rc = d.parse(RT_CASHFLOW_REINVESTMENT, " 2.5");
        if (level == 12) {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(d.msg(), "Explicit CASHFLOW REINVESTMENT not allowed on deal with CASHFLOW_REINVESTMENT_ALLOWED set to NO");
        } else {
            EXPECT_EQ(rc, 0) << d.msg();
        }
        EXPECT_EQ(d.cmop->cmo_cf_reinvestment_state, 1);
    }
}

// RATING_AGENCY adds the deal's agencies to the environment's table with
// their names as written; COMMERCIAL_OP marks the deal. The record's
// standing message is a level-12 check.
TEST(DealInfoRecords, RatingAgencies)
{
    InfoDeal d;
    // One record names two agencies. COMMERCIAL_OP belongs to the agency before it, so XB gets an
    // operator name and XA gets none. The full names keep their case, while the operator name
    // comes back in upper case.
    ASSERT_EQ(d.parse(RT_RATING_AGENCY, " XA = \"Agency One\" XB = \"Agency Two\" COMMERCIAL_OP \"Op Two\""), 0)
        << d.msg();
    CMO *c = d.cmop;
    EXPECT_EQ(c->cmo_has_rating_commercial_op, 1);
    const struct {
        const char *code, *fullname, *copnames;
    } want[] = {{"XA", "Agency One", nullptr}, {"XB", "Agency Two", "OP TWO"}};
    for (const auto &w : want) {
        SCOPED_TRACE(w.code);
        // Starts at -1, so that an index of 0 or more can only have been written by the lookup.
        int idx = -1;
        RATING_AGENCY *ap = cm_get_rating_agencyp_choice_TS(cm_cmoenvp(c), c, w.code, &idx, 0, nullptr, nullptr);
        ASSERT_NE(ap, nullptr);
        EXPECT_GE(idx, 0);
        EXPECT_EQ(str(ap->ragency_fullname), w.fullname);
        EXPECT_EQ(str(ap->ragency_copnames), w.copnames ? w.copnames : "(null)");
    }

    // The same kind of record at level 12 on a new deal: an agency that only the deal defines is
    // now an error. The first part runs at level 0, where it passes.
    InfoDeal strict(1, 12);
    EXPECT_NE(strict.parse(RT_RATING_AGENCY, " XC = \"Agency Three\""), 0);
    EXPECT_EQ(strict.msg(), "CDI should have all RATING_AGENCY codes defined in rat_agcy.idl");
}

// The records through the record dispatcher, in a base file (mode 0) and
// in the latest update file (mode 1): each row's text is the whole input.
TEST(DealInfoRecords, ThroughTheDispatcher)
{
    struct Row {
        // Complete lines with their keywords, unlike the rows of the table above, which hold only
        // the rest of a record. The line ends matter, as the reader splits the text at them.
        const char *text;
        // Decides both the parser state and the second argument of the dispatcher; some texts
        // stand in two rows to cover both modes.
        int mode;
        const char *message; // nullptr: no error
        std::function<void(CMO *)> check;
    };
    const std::vector<Row> rows = {
        {"FULL_DEALNAME: First Deal 2020-1\n! ISSUER: Big Bank\n! DEALER: Dealer One\n"
         "! DEAL SIZE: $10000000.00\n! ISSUE DATE: 20200101\n",
         0, nullptr,
         [](CMO *c) {
             // The leading "! " does not turn the following lines into plain comments: ISSUER,
             // DEALER, DEAL SIZE and ISSUE DATE are recognised behind it and set their fields.
             EXPECT_EQ(str(c->cmo_full_dealname), "First Deal 2020-1");
             EXPECT_EQ(str(c->cmo_issuer), "Big Bank");
             EXPECT_EQ(str(c->cmo_dealer), "Dealer One");
             EXPECT_DOUBLE_EQ(c->cmo_deal_size, 10000000.0);
             EXPECT_EQ(c->cmo_issue_date, 20200101);
         }},
        {"! DEAL SIZE: $0\n", 1, nullptr, [](CMO *c) { EXPECT_DOUBLE_EQ(c->cmo_deal_size, 0.0); }},
        {"! DEAL SIZE: $250.5\n", 1, nullptr, [](CMO *c) { EXPECT_DOUBLE_EQ(c->cmo_deal_size, 250.5); }},
        {"FULL_DEALNAME First\nFULL_DEALNAME Second\n", 0, "Deal can't have 2 FULL_DEALNAME lines", nullptr},
        {"FULL_DEALNAME First\nFULL_DEALNAME Second\n", 1, "Deal can't have 2 FULL_DEALNAME lines", nullptr},
        {"! ISSUE DATE: 20200101\n! ISSUE DATE: 20200101\n", 0, "Multiple deal issue dates", nullptr},
        {"DEALER_REFI: A|B\nDEALER_REFI_DATE: 20200101\n", 0,
         "Number of entries in DEALER_REFI: and DEALDER_REFI_DATE: lines must be the same", nullptr},
        {"DEALER_REFI: A\nDEALER_REFI: B\n", 1, "Deal can't have 2 DEALER_REFI lines", nullptr},
        {"CREDIT_SUPPORT_BASIS GROUP_CROSSED\n", 0,
         "Suppport groups must be explicitly declared with CREDIT_SUPPORT_BASIS GROUP_CROSSED or GROUP_AMB_CROSSED",
         nullptr},
        {"TRANCHE_ADDLPMT_INFO \"NOSUCH\" INTPMT 5\n", 1, "TRANCHE_ADDLPMT_INFO: unknow tranche name \"NOSUCH\"",
         nullptr},
        {"DEAL_CLOCK_INFO DEAL_PAYRULE_FREQ M\nDEAL_CLOCK_INFO DEAL_PAYRULE_FREQ Q\n", 0,
         "DEAL_CLOCK DEAL_PAY_FREQ must be declared before 1st tranche", nullptr},
        {"MERGE_INTO_CDI AFTER_PAYRULE \"! merged text\"\nMERGE_INTO_CDI AFTER_PAYRULE \"! more\"\n", 1, nullptr,
         [](CMO *c) { EXPECT_STREQ(c->cmo_merge_textp[2]->mergetext_text, "! merged text\n! more\n"); }},
        {"OPTIONAL REDEMPTION: \"CALL\" DATE 20250101 TARGET DEAL DEAL_FRAC 0.1\n"
         "OPTIONAL REDEMPTION: \"CALL\" DATE 20250101\n",
         0, "Redemption name CALL already used", nullptr},
        {"MAKE_WHOLE_AMT \"MW1\" CF_TYPE BALANCE_SCHED SCHED1 END_DATE 20300101\n", 0,
         "schedule name expeced after BALANCE_SCHED", nullptr},
        {"MAKE_WHOLE_AMT \"MW1\" END_DATE 20300101 DISC_FREQ S DISC_TYPE FLAT 0.05\n", 1,
         "DISC_FREQ not allwed for DISC_TYPE FLAT", nullptr},
        {"MAKE_WHOLE_AMT \"MW1\" END_DATE 20300101\nMAKE_WHOLE_AMT \"MW1\"\n", 0,
         "MAKE_WHOLE_AMT \"MW1\" already defined", nullptr},
        {"BOND VALUE OPTIONS\n100\nTRUE\nM\nSIMPLE\nSIMPLE\nFALSE\nFULL_DEALNAME after\n", 0, nullptr,
         [](CMO *c) {
             // Of the two TRUE/FALSE lines in this text the first is TRUE and the last FALSE. In
             // the next row they are the other way round and the flag is 0.
             EXPECT_EQ(c->cmo_bval_flag, 1);
             // The options take up the lines that follow their heading. That the name after them
             // is set shows that they consumed no line too many and that the dispatcher went on
             // with the next record.
             EXPECT_EQ(str(c->cmo_full_dealname), "after");
         }},
        {"BOND VALUE OPTIONS\n100\n5%\nFALSE\nQ\nSIMPLE\nCOMPOUND\nTRUE\n", 1, nullptr,
         [](CMO *c) { EXPECT_EQ(c->cmo_bval_flag, 0); }},
        {"BOND VALUE REINVESTMENT RATES\n5 6\n", 0, nullptr, // percentages
         [](CMO *c) {
             // The rates are written as percentages and stored as fractions, 5 as 0.05 and 6 as
             // 0.06. Three slots are filled from two values, the last value being repeated, so
             // slot 2 holds 0.06 again.
             EXPECT_EQ(c->cmo_bval_reinv, 1);
             EXPECT_DOUBLE_EQ(c->cmo_bval_reinv_rates[0], 0.05);
             EXPECT_DOUBLE_EQ(c->cmo_bval_reinv_rates[1], 0.06);
             EXPECT_DOUBLE_EQ(c->cmo_bval_reinv_rates[2], 0.06);
         }},
        // A DAYS record first: the days and the agency (FNMA is agency 1;
        // a name of no agency is -1), the rates on the record after it.
        {"BOND VALUE REINVESTMENT RATES\nDAYS 30 FNMA\n5 6 7\n", 0, nullptr,
         [](CMO *c) {
             // DAYS is optional: in the row before the rates follow the heading at once. When the
             // record is there, its day count and agency are kept apart from the rates of the
             // following line.
             EXPECT_EQ(c->cmo_bval_reinv_days, 30);
             EXPECT_EQ(c->cmo_bval_reinv_agency, 1);
             EXPECT_DOUBLE_EQ(c->cmo_bval_reinv_rates[0], 0.05);
             EXPECT_DOUBLE_EQ(c->cmo_bval_reinv_rates[1], 0.06);
             EXPECT_DOUBLE_EQ(c->cmo_bval_reinv_rates[2], 0.07);
         }},
        {"BOND VALUE REINVESTMENT RATES\nDAYS 15 NOSUCH\n4\n", 0, nullptr,
         [](CMO *c) {
             EXPECT_EQ(c->cmo_bval_reinv_days, 15);
             EXPECT_EQ(c->cmo_bval_reinv_agency, -1);
             // A single rate of 4 fills the slots up to the last one, so slot 2 holds 0.04.
             EXPECT_DOUBLE_EQ(c->cmo_bval_reinv_rates[2], 0.04);
         }},
    };
    for (const Row &row : rows) {
        // The mode is part of the trace because the same text may stand in two rows.
        SCOPED_TRACE(std::string(row.text) + (row.mode ? " (update file)" : " (base file)"));
        // This deal reads a whole text through the real reader, unlike InfoDeal with its single
        // record. Keyword recognition, several lines and merge text can only be tested this way.
        readertest::Deal d;
        // The unknown tranche is reported at 12; the other rows read at 0.
        d.set_level(strstr(row.text, "TRANCHE_ADDLPMT_INFO") ? 12 : 0);
        d.start_text(row.text);
        PARS_STATUS *ps = d.ps();
        // Set by hand because the test enters at the event loop; parsers look at this state to
        // tell a base file from an update file.
        ps->cmo_pars_state = row.mode == 0 ? CMO_PARS_CDI : CMO_PARS_CDU;
        if (row.mode == 1) {
            // Equal dates again make the update file the latest one, so its records take effect.
            d.cmop->cmo_pars_cdu_date = 20200301;
            d.cmop->cmo_latest_cdu_date = 20200301;
            d.cmop->cmo_cdu_block_count = 1;
        }
        // The event loop reads records until the text ends. The trap gives back both whether an
        // error was raised and its text.
        const readertest::Raised r = d.trapped([&] { cm_pars_cdiu_events(d.cmop, row.mode, 1); });
        if (row.message) {
            EXPECT_TRUE(r.raised);
            // Only the beginning is compared, so text that follows the message does not matter to
            // the row.
            EXPECT_EQ(r.msg.substr(0, strlen(row.message)), row.message);
        } else {
            ASSERT_FALSE(r.raised) << r.msg;
            if (row.check) row.check(d.cmop);
        }
    }
}

// Graded messages: raised at their level and, when skipped, the value
// stays as read.
TEST(DealInfoRecords, GradedMessages)
{
    // Each row is run twice, one level below its own and at its own. The pair fixes the level
    // exactly: a check graded one too low fails the first run, one graded too high the second.
    struct Row {
        const char *name;
        std::vector<std::pair<int, const char *>> records;
        int level;
        const char *message;
    } rows[] = {
        {"unknown tranche of the tranche history", {{RT_TRANCHE_ADDLPMT_INFO, " \"NOSUCH\" INTPMT 5"}}, 12,
         "TRANCHE_ADDLPMT_INFO: unknow tranche name \"NOSUCH\""},
        {"comment with extra characters", {{RT_DEAL_COMMENT, " \"A\" B\""}}, 12,
         "Extra characters found after parsing DEAL_COMMENT - perhaps there's a double quote within the DEAL_COMMENT"},
        {"second modeling notes", {{RT_MODELING_NOTES, " \"A\""}, {RT_MODELING_NOTES, " \"B\""}}, 12,
         "Deal can't have multiple MODELING_NOTES."},
        {"upsize without its count", {{RT_UPSIZE, " 100"}}, 10, "UPSIZE - not supported keyword"},
        {"revision dates out of order", {{RT_REVISED, ": 20200301"}, {RT_REVISED, ": 20200101"}}, 12,
         "Revision dates should be in ascending order"},
        {"AMB basis", {{RT_CREDIT_SUPPORT_BASIS, " AMB"}}, 10,
         "Incorrect CREDIT_SUPPORT_BASIS keyword \"AMB\".  Use \"AMB_COLLBAL\" or \"GROUP_AMB\"."},
        {"two different bases", {{RT_CREDIT_SUPPORT_BASIS, " DEAL"}, {RT_CREDIT_SUPPORT_BASIS, " GROUP_DEAL"}}, 1,
         "Deal has two different CREDIT_SUPPORT_BASIS lines"},
        {"speed followed by a word that is no unit", {{RT_PRICING_SPEED, ": 150 XYZ"}}, 10,
         "Expected pricing speed type after pricing speed constant value"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Below the level the records must read without an error. For the UPSIZE row this deal has
        // level 9, as its message is graded 10.
        InfoDeal below(1, row.level - 1);
        for (const auto &rec : row.records) ASSERT_EQ(below.parse(rec.first, rec.second), 0) << below.msg();

        InfoDeal at(1, row.level);
        // With collect a message is recorded and passed over instead of jumping out of the parser,
        // so parse returns 0 even where the message was given.
        at.collect();
        for (const auto &rec : row.records) ASSERT_EQ(at.parse(rec.first, rec.second), 0);
        // back() on an empty vector is undefined, so the test ends here if no message came.
        ASSERT_FALSE(at.messages.empty());
        // Only the last message is compared, so others before it are allowed.
        EXPECT_EQ(at.messages.back(), row.message);
        EXPECT_EQ(at.levels.back(), row.level);
    }
}

TEST(DealInfoRecords, RevisionDatesKeepTheLatest)
{
    InfoDeal d(1, 12);
    // The second date is out of order, which is a message of level 12. It has to be collected, or
    // the test would stop before the result can be seen.
    d.collect();
    ASSERT_EQ(d.parse(RT_REVISED, ": 20200301"), 0);
    ASSERT_EQ(d.parse(RT_REVISED, ": 20200101"), 0);
    // The smaller date read second does not replace the larger one: 20200301 stays the last
    // revision.
    EXPECT_EQ(d.cmop->cmo_last_revision_date, 20200301);
    // The test deal has a control number, so the created and modified
    // dates are the control line's.
    EXPECT_EQ(d.cmop->cmo_cdi_created_before, 0);
}

TEST(DealInfoRecords, CommentOfAnOlderUpdateChangesNothing)
{
    InfoDeal d;
    d.cmop->cmo_deal_comment = norvasys_cpymalloc("Base", &d.cmop->cmo_sys, nullptr);
    // The file's date 20200201 lies before the latest 20200301. The record is still read without
    // an error, but "Base" gets no " more" added.
    d.update_file(20200201, 20200301);
    ASSERT_EQ(d.parse(RT_DEAL_COMMENT, " \" more\""), 0);
    EXPECT_EQ(str(d.cmop->cmo_deal_comment), "Base");
}

TEST(DealInfoRecords, DefaultRemicFlag)
{
    // The rows show what decides the default. Within the agency category it is the name: FNM01R01
    // gives 1 and FNM01X01 gives 2. In category 2 it is the asset-backed type: 3 gives 2 and 2
    // gives 1.
    struct Row {
        const char *dealname;
        int category;
        int assetback;
        int flag;
    } rows[] = {
        {"FNMS0001", CMO_CATEGORY_AGENCY, 0, 1}, {"FNM01R01", CMO_CATEGORY_AGENCY, 0, 1},
        {"FNM01X01", CMO_CATEGORY_AGENCY, 0, 2}, {"FHLT0001", CMO_CATEGORY_AGENCY, 0, 1},
        {"PRIV", CMO_CATEGORY_PRIVATE, 0, 2},    {"HE", 2, 3, 2},
        {"AUTO", 2, 2, 1},                       {"POOL", 3, 0, 1},
        {"REPERF", 10, 0, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.dealname);
        InfoDeal d;
        // The deal owns its name, so the old one is released and the new one allocated through the
        // same cmo_sys.
        norvasys_free(d.cmop->cmo_dealname, 0, &d.cmop->cmo_sys, nullptr);
        d.cmop->cmo_dealname = norvasys_cpymalloc(row.dealname, &d.cmop->cmo_sys, nullptr);
        d.cmop->cmo_category = (unsigned char)row.category;
        d.cmop->cmo_assetback_type = (unsigned char)row.assetback;
        // A date without a REMIC keyword, so that the parser has to work out the default itself.
        ASSERT_EQ(d.parse(RT_ISSUE, ": 20200101"), 0) << d.msg();
        EXPECT_EQ(d.cmop->cmo_remic_flag, row.flag);
    }
    InfoDeal d;
    // A category without a default is an error and not a silent 1 or 2. Category 10 in the rows
    // above is still known.
    d.cmop->cmo_category = 11;
    EXPECT_NE(d.parse(RT_ISSUE, ": 20200101"), 0);
    EXPECT_EQ(d.msg(), "CM_DEFAULT_REMIC_FLAG: unknown deal category");
}

// A support-group reference that is refused and passed over (the error
// skipped) ends the list instead of being read again without end.
TEST(DealInfoRecords, RefusedSupportGroupEndsTheList)
{
    InfoDeal d;
    d.collect();
    // The question mark names no group. That the call returns at all is the main result here; a
    // parser that stayed at the refused word would loop.
    ASSERT_EQ(d.parse(RT_CREDIT_SUPPORT_BASIS, " GROUP_DEAL = ?"), 0);
    EXPECT_FALSE(d.messages.empty());
    // The basis and the mark for explicit groups are set although the list turned out to hold no
    // group.
    EXPECT_EQ(d.cmop->cmo_credit_support_basis, 2);
    EXPECT_EQ(d.cmop->cmo_explicit_support_groups, 1);
}

TEST(DealInfoRecords, PoolRemicBasisBeforeTheCutOff)
{
    InfoDeal d;
    // The table above expects this same record to be refused for the default dates of the test
    // deal. Dates ten years earlier put the deal before the cut-off, and the record is accepted.
    d.set_vintage({20100101, 20100115, false});
    ASSERT_EQ(d.parse(RT_CREDIT_SUPPORT_BASIS, " POOL_REMIC 0.5"), 0) << d.msg();
    EXPECT_EQ(d.cmop->cmo_credit_support_basis, 16);
    EXPECT_DOUBLE_EQ(d.cmop->cmo_credit_support_basis_val, 0.5);
}

// A second FORMULA line replaces the first: its formula is released at
// once and the deal keeps, and later releases, only the second.
TEST(DealInfoRecords, SecondFormulaBasisReplacesTheFirst)
{
    InfoDeal d;
    d.collect();
    ASSERT_EQ(d.parse(RT_CREDIT_SUPPORT_BASIS, " FORMULA 1 + 2 100"), 0) << d.msg();
    ASSERT_NE(d.cmop->cmo_credit_support_basis_expr, nullptr);
    // The formula ends where a number follows a complete expression: in "1 + 2 100" the formula is
    // 1 + 2 and the value is 100.
    EXPECT_DOUBLE_EQ(d.cmop->cmo_credit_support_basis_val, 100.0);
    ASSERT_EQ(d.parse(RT_CREDIT_SUPPORT_BASIS, " FORMULA 3 * 4 200"), 0) << d.msg();
    EXPECT_EQ(d.cmop->cmo_credit_support_basis, 32);
    ASSERT_NE(d.cmop->cmo_credit_support_basis_expr, nullptr);
    // 3 * 4 = 12 proves that the second formula is in place. A result of 3 would mean that the
    // first was kept.
    EXPECT_DOUBLE_EQ(cm_eval_expr(d.cmop, d.cmop->cmo_credit_support_basis_expr), 12.0);
    EXPECT_DOUBLE_EQ(d.cmop->cmo_credit_support_basis_val, 200.0);
}

TEST(DealInfoRecords, Crossover)
{
    InfoDeal d;
    // Sets the mark directly, so that the first CROSSOVER need not be read with everything it
    // requires.
    d.cmop->cmo_crossover_seen = 1;
    EXPECT_NE(d.parse(RT_CROSSOVER, " DATE 20200101"), 0);
    EXPECT_EQ(d.msg(), "CROSSOVER ... statement duplicated");
}

// A pending BEFORE_PAYRULE merge text is read before the CROSSOVER record,
// which then comes again.
TEST(DealInfoRecords, CrossoverAfterTheMergeText)
{
    readertest::Deal d;
    d.start_text("CROSSOVER DATE 0\n");
    // Adds the text as pending before reading starts. CROSSOVER is a merge point for
    // BEFORE_PAYRULE, so the dispatcher has to switch to this text when it meets the record.
    cm_addto_cmomerge(d.cmop, CMO_MERGE_BEFORE_PAYRULE, "FULL_DEALNAME: Merged\n");
    const readertest::Raised r = d.trapped([&] { cm_pars_cdiu_events(d.cmop, 0, 1); });
    EXPECT_EQ(str(d.cmop->cmo_full_dealname), "Merged");
    // Slot 0 belongs to BEFORE_PAYRULE. State 1 is text still waiting and 2 is text whose merge
    // point has been passed, so it cannot be switched in a second time when CROSSOVER comes again.
    EXPECT_EQ(d.cmop->cmo_merge_textp[0]->mergetext_state, 2);
    // The record came again and was read: a deal without classes needs no
    // class vector.
    EXPECT_FALSE(r.raised) << r.msg;
}

// ---- IRR records ----

class IrrRecord : public ::testing::Test {
protected:
    // Tranche "A" with nblocks blocks of balance 100, the last notional.
    void make_blocks(int nblocks)
    {
        // Both vectors get their full size before any address is taken. The blocks, the tranche
        // and the deal point into them afterwards, so growing a vector later would leave those
        // pointers dangling.
        blocks.assign((size_t)nblocks, BLOCK{});
        entries.assign((size_t)nblocks, BLOCK_REF{});
        for (int i = 0; i < nblocks; i++) {
            // Block numbers start at 1, so blocks[i] has number i + 1.
            blocks[(size_t)i].pb_blockno = i + 1;
            blocks[(size_t)i].pb_balance = 100.0;
            blocks[(size_t)i].pb_trp = &tranche;
            // Two chains are built side by side: the deal's chain of blocks through pb_next, and
            // the tranche's list of entries that refer to the same blocks. The last element of
            // each keeps its null link from the value initialisation.
            if (i + 1 < nblocks) {
                blocks[(size_t)i].pb_next = &blocks[(size_t)i + 1];
                entries[(size_t)i].trblk_next = &entries[(size_t)i + 1];
            }
            entries[(size_t)i].trblk_blockno = i + 1;
            entries[(size_t)i].trblk_blkp = &blocks[(size_t)i];
        }
        // The last block counts as a block but not in a balance: three blocks of 100 give 200,
        // thirty give 2900.
        blocks.back().pb_notional_kind = 1;
        snprintf(tranche.t_name, sizeof tranche.t_name, "%s", "A");
        tranche.t_trancheno = 1;
        tranche.t_nblocks = (int16_t)nblocks;
        tranche.t_block_list = entries.data();
        // The deal only points at the fixture's tranche and blocks, so they have to stay alive as
        // long as it uses them.
        d.cmop->cmo_first_trp = &tranche;
        d.cmop->cmo_ntranches = 1;
        d.cmop->cmo_first_blkp = blocks.data();
        d.cmop->cmo_nblocks = nblocks;
    }
    int record(const std::string &rest)
    {
        // The text starts after the keyword IRR, with the quoted name.
        d.set_record(rest);
        return d.trapped([&] { cm_pars_irr_record(d.cmop, RT_IRR); });
    }
        std::vector<BLOCK> blocks;
    std::vector<BLOCK_REF> entries;
    TRANCHE tranche{};
    // Declared last so that it is destroyed first: members go in reverse order, and the tranche,
    // entries and blocks that the deal points at are still there while it is released.
    InfoDeal d;
};

// 30 blocks are accepted (the notional one counts but adds no balance);
// the embedded block takes the payment clock of the first.
TEST_F(IrrRecord, ThirtyBlocks)
{
    make_blocks(30);
    // Only the first block gets these three values and the others stay at 0, so finding them in
    // the embedded block shows which block they were copied from.
    blocks[0].pb_delay_days = 24;
    blocks[0].pb_dated_date = 20200101;
    blocks[0].pb_stage.stage_next_date = 20200225;
    EXPECT_EQ(record(" \"I1\" FULL_NAME \"Residual IRR\" OF \"A\" AT 5"), 0) << d.msg();
    // With 0 as the third argument this only looks the name up. With 1, as in the test of
    // duplicates below, it creates the entry.
    IRR *ip = cm_name_irrp(d.cmop, "I1", 0, nullptr);
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->irr_nblocks, 30);
    EXPECT_DOUBLE_EQ(ip->irr_balance, 29 * 100.0);
    EXPECT_EQ(str(ip->irr_full_name), "Residual IRR");
    // The embedded block leads back to the IRR that contains it.
    EXPECT_EQ(ip->irr_block.pb_ownerp, ip);
    EXPECT_EQ(ip->irr_block.pb_delay_days, 24);
    EXPECT_EQ(ip->irr_block.pb_dated_date, 20200101);
    EXPECT_EQ(ip->irr_block.pb_stage.stage_next_date, 20200225);
}

TEST_F(IrrRecord, ThirtyOneBlocks)
{
    // One block more than the limit. The notional one has to be counted for this to fail: without
    // it there would be 30, which is accepted.
    make_blocks(31);
    EXPECT_NE(record(" \"I1\" OF \"A\" AT 5"), 0);
    EXPECT_EQ(d.msg(), "Limit for associated blocks of an IRR exceeded (30)");
}

TEST_F(IrrRecord, DuplicatesAndUpdates)
{
    // The name must stand in quotes; without them the record fails before anything is created.
    EXPECT_NE(record(" I1 OF \"A\""), 0);
    EXPECT_EQ(d.msg(), "IRR name expected");
    int created = 0;
    // Creates the entry directly, so that the next record meets a name that is already taken.
    IRR *ip = cm_name_irrp(d.cmop, "I1", 1, &created);
    // No tranche "A" exists in this test, yet the message is about the duplicate: the name is
    // checked before the blocks after OF are looked up.
    EXPECT_NE(record(" \"I1\" OF \"A\" AT 5"), 0);
    EXPECT_EQ(d.msg(), "IRR \"I1\" definition duplicated in CDI");

    d.update_file(20200301, 20200301);
    // In an update file the existing name is what the record needs. BALANCE sets the current
    // balance and the embedded block's, and the accrual basis follows it because the record gives
    // none.
    ASSERT_EQ(record(" \"I1\" OF BALANCE 500"), 0) << d.msg();
    EXPECT_DOUBLE_EQ(ip->irr_cur_balance, 500.0);
    EXPECT_DOUBLE_EQ(ip->irr_block.pb_balance, 500.0);
    EXPECT_DOUBLE_EQ(ip->irr_accrual_basis, 500.0);
    ASSERT_EQ(record(" \"I1\" BALANCE 500 ACCRUAL_BASIS 500"), 0) << d.msg(); // equal: no message
    // The following record breaks a rule of balance and basis. Level 10 brings the message out,
    // and collect lets the parser go on after it, so that the stored value can be checked too.
    d.set_level(10);
    d.collect();
    ASSERT_EQ(record(" \"I1\" BALANCE 500 ACCRUAL_BASIS 600"), 0);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0], "IRR \"I1\" ACCRUAL_BASIS can't exceed BALANCE");
    // The 600 is above the balance of 500 and is not kept; the basis stays at 500.
    EXPECT_DOUBLE_EQ(ip->irr_accrual_basis, 500.0);
}

// The rate, the accrual options, the balances and the embedded block's
// payment-clock keywords after AT. Tranche "A" has blocks 1 and 2 of 100
// and a notional block 3: the IRR's balance is 200 unless BALANCE says.
TEST_F(IrrRecord, RateOptionsAndBlockKeywords)
{
    make_blocks(3);
    struct Row {
        const char *rest;
        double rate;
        // 1 is what a record without options gives. ANNUM makes it 2, also after COMPOUND TRUE,
        // and COMPOUND FALSE makes it 0.
        int accrual_kind;
        double balance;
        std::vector<std::tuple<long, long, double>> dated; // update date, EFFECT date (0: none), balance
        int delay; // the embedded block's DELAY, -1: the first block's (0)
    } rows[] = {
        {" \"I1\" OF \"A\" AT 5.25", 5.25, 1, 200, {}, -1},
        {" \"I1\" OF \"A\" AT 5 ANNUM BALANCE 700 DELAY 10", 5, 2, 700, {}, 10},
        {" \"I1\" OF \"A\" AT 4 COMPOUND FALSE", 4, 0, 200, {}, -1},
        {" \"I1\" OF \"A\" AT 4 COMPOUND TRUE ANNUM", 4, 2, 200, {}, -1},
        {" \"I1\" OF \"A\" AT 6 BALANCE 700 BALANCE ASOF_CDU 20200301 650 BALANCE ASOF_CDU 20200401 EFFECT 20200415 600",
         6, 1, 700, {{20200301, 0, 650}, {20200401, 20200415, 600}}, -1},
        {" \"I1\" OF \"A\" AT 6 BALANCE ASOF_CDU 20200301 650 DELAY 3", 6, 1, 200, {{20200301, 0, 650}}, 3},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rest);
        // The rows share one deal and one name, so without this the second row would fail as a
        // duplicate definition.
        cm_free_irrs_and_mwas(d.cmop); // the IRR of the row before
        ASSERT_EQ(record(r.rest), 0) << d.msg();
        IRR *ip = cm_name_irrp(d.cmop, "I1", 0, nullptr);
        ASSERT_NE(ip, nullptr);
        EXPECT_DOUBLE_EQ(ip->irr_rate, r.rate);
        // The rate is written as a number, so no variable stands behind it.
        EXPECT_EQ(ip->irr_rate_varno, -1);
        EXPECT_EQ(ip->irr_accrual_kind, r.accrual_kind);
        EXPECT_DOUBLE_EQ(ip->irr_balance, r.balance);
        // The balances start from one value. Dated balances do not change it: the row with 700
        // keeps 700 here while 650 and 600 only wait in the list below.
        EXPECT_DOUBLE_EQ(ip->irr_cur_balance, r.balance);
        EXPECT_DOUBLE_EQ(ip->irr_open_balance, r.balance);
        EXPECT_DOUBLE_EQ(ip->irr_accrual_basis, r.balance);
        EXPECT_DOUBLE_EQ(ip->irr_block.pb_balance, r.balance);
        // Collects the whole list, so that the comparison covers the number of entries and their
        // order as well as the values.
        std::vector<std::tuple<long, long, double>> dated;
        for (const IRR_ADDL_BAL *ep = ip->irr_addl_bals; ep; ep = ep->iab_next)
            dated.emplace_back(ep->iab_date, ep->iab_effect_date, ep->iab_balance);
        EXPECT_EQ(dated, r.dated);
        EXPECT_EQ(ip->irr_block.pb_delay_days, r.delay < 0 ? 0 : r.delay);
    }
}

// A class named after OF adds the blocks under it in the class's order: a
// class of blocks has no subclasses, a class of classes lists its subclasses'
// blocks too. A class with neither has no members. Of tranche "A" (blocks
// 1 and 2 of 100, notional block 3) the IRR's balance counts 1 and 2 only.
TEST_F(IrrRecord, ClassOfTheIrr)
{
    make_blocks(3);
    struct Row {
        const char *what;
        // With 0 the class consists of blocks directly; 1 marks it as a class of classes, although
        // its blocks are still given in one list here.
        int n_subclasses;
        std::vector<int> blocks; // indexes into the fixture's blocks, in class order
        const char *err;
        double balance;
    } rows[] = {
        {"no members", 0, {}, "class \"C1\" not declared yet", 0},
        {"class of blocks", 0, {1, 0}, nullptr, 200},
        {"class of classes", 1, {0, 1, 2}, nullptr, 200},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        cm_free_irrs_and_mwas(d.cmop);
        std::vector<BLOCK *> vblk;
        for (int i : r.blocks) vblk.push_back(&blocks[(size_t)i]);
        CLASS c{};
        snprintf(c.class_name, sizeof c.class_name, "%s", "C1");
        c.class_n_subclasses = r.n_subclasses;
        c.class_nblocks = (int16_t)vblk.size();
        // data() of an empty vector need not be null, so the class without blocks gets an explicit
        // null.
        c.class_vblkp = vblk.empty() ? nullptr : vblk.data();
        // The class and its list live only for this pass of the loop. The deal points at them just
        // for the one record, and the link is taken away before any assertion can end the test.
        d.cmop->cmo_first_classp = &c;
        const int rc = record(" \"I1\" OF \"C1\" AT 5");
        d.cmop->cmo_first_classp = nullptr;
        if (r.err) {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(d.msg(), r.err);
            continue;
        }
        ASSERT_EQ(rc, 0) << d.msg();
        IRR *ip = cm_name_irrp(d.cmop, "I1", 0, nullptr);
        ASSERT_NE(ip, nullptr);
        // irr_blocks holds block numbers, not indexes. The class order {1, 0} has to give 2, 1, so
        // a list sorted by number would fail.
        std::vector<int> got(ip->irr_blocks, ip->irr_blocks + ip->irr_nblocks), want;
        for (int i : r.blocks) want.push_back(i + 1);
        EXPECT_EQ(got, want);
        EXPECT_DOUBLE_EQ(ip->irr_balance, r.balance);
    }
}

// The 30-block limit holds for the blocks a class brings as well.
TEST_F(IrrRecord, ClassOfThirtyOneBlocks)
{
    make_blocks(31);
    std::vector<BLOCK *> vblk;
    for (BLOCK &b : blocks) vblk.push_back(&b);
    CLASS c{};
    snprintf(c.class_name, sizeof c.class_name, "%s", "C1");
    c.class_nblocks = (int16_t)vblk.size();
    c.class_vblkp = vblk.data();
    // Linked for this one record and taken away right after it, as the class is a local object.
    // The blocks come only through the class here; tranche "A" is not named.
    d.cmop->cmo_first_classp = &c;
    const int rc = record(" \"I1\" OF \"C1\" AT 5");
    d.cmop->cmo_first_classp = nullptr;
    EXPECT_NE(rc, 0);
    EXPECT_EQ(d.msg(), "Limit for associated blocks of an IRR exceeded (30)");
}

// The first block's NEXTSTAGE stages are copied onto the embedded block in
// their order, each copy owning its name, its WHEN condition and its
// coupon formula (read again from the model's text), so that the IRR and
// the block release theirs apart. A dated stage keeps its start, frequency
// and fixed coupon; the keywords it did not give stay unset.
TEST_F(IrrRecord, ModelBlockStages)
{
    make_blocks(2);
    // Kept in a local array, so that the check below can tell a copied name from a shared pointer.
    char name[] = "STEP";
    BLOCK_STAGE dated{}, when{};
    dated.stage_name = name;
    dated.stage_start = dated.stage_start_given = 20250101;
    dated.stage_freq_mos = 3;
    dated.stage_fixed = 1;
    dated.stage_fixed_coupon = 4.5;
    dated.stage_multiplier = 2.0; // not given: not copied
    // A keyword's value is copied only when its mark here is set. The frequency and the fixed
    // coupon are marked; the multiplier of 2.0 above is not, so the copy has to keep 0.
    dated.stage_kw_given[STAGEKW_FREQ] = dated.stage_kw_given[STAGEKW_COUPON_FIX] = 1;
    // A zeroed index field would read as a real index, so the fields for "no index" get their own
    // values.
    dated.stage_indexno = when.stage_indexno = STAGE_INDEX_NONE;
    dated.stage_formula_indexno = when.stage_formula_indexno = -1;
    // Reading a formula can raise a deal error, which jumps, so it has to happen inside a trap.
    ASSERT_EQ(d.trapped([&] {
        when.stage_when_exprp = cm_pars_expr_str(d.cmop, "(1)");
        when.stage_coupon_exprp = cm_pars_expr_str(d.cmop, "7 + 0.5");
    }),
              0)
        << d.msg();
    when.stage_kw_given[STAGEKW_WHEN] = when.stage_kw_given[STAGEKW_COUPON_FORMULA] = 1;
    dated.stage_nextp = &when;
    // Hangs the chain of the two stages on the first block, the one that serves as the model of
    // the embedded block.
    blocks[0].pb_stage.stage_nextp = &dated;

    const int rc = record(" \"I1\" OF \"A\" AT 5");
    // From here to the clean-up only EXPECT is used, with null checks in place of ASSERT. An early
    // return would leave the deal pointing at stages on this function's stack and skip the release
    // of the two formulas.
    EXPECT_EQ(rc, 0) << d.msg();
    IRR *ip = rc == 0 ? cm_name_irrp(d.cmop, "I1", 0, nullptr) : nullptr;
    const BLOCK_STAGE *c1 = ip ? ip->irr_block.pb_stage.stage_nextp : nullptr;
    const BLOCK_STAGE *c2 = c1 ? c1->stage_nextp : nullptr;
    EXPECT_NE(c1, nullptr);
    EXPECT_NE(c2, nullptr);
    if (c1 && c2) {
        EXPECT_NE(c1, &dated);
        EXPECT_EQ(c1->stage_start, 20250101);
        EXPECT_EQ(c1->stage_freq_mos, 3);
        EXPECT_EQ(c1->stage_fixed, 1);
        EXPECT_DOUBLE_EQ(c1->stage_fixed_coupon, 4.5);
        EXPECT_DOUBLE_EQ(c1->stage_multiplier, 0.0);
        EXPECT_EQ(str(c1->stage_name), "STEP");
        // The text is the same but the storage is not, so releasing the IRR's stage leaves the
        // model's name alone.
        EXPECT_NE(c1->stage_name, name);
        EXPECT_EQ(c1->stage_when_exprp, nullptr);
        EXPECT_NE(c2, &when);
        EXPECT_NE(c2->stage_when_exprp, nullptr);
        // The copy has the same contents in storage of its own. A shared formula would be released
        // twice, once with the IRR and once at the end of this test.
        EXPECT_NE(c2->stage_when_exprp, when.stage_when_exprp);
        EXPECT_STREQ((const char *)c2->stage_when_exprp, (const char *)when.stage_when_exprp);
        EXPECT_NE(c2->stage_coupon_exprp, nullptr);
        EXPECT_NE(c2->stage_coupon_exprp, when.stage_coupon_exprp);
        EXPECT_EQ(c2->stage_nextp, nullptr);
    }
    // The model's stages are the test's: unlinked before the deal goes.
    blocks[0].pb_stage.stage_nextp = nullptr;
    // These two formulas were read by the test itself into local stages, so the test also releases
    // them.
    free_expr_unlink(when.stage_when_exprp);
    free_expr_unlink(when.stage_coupon_exprp);
}

TEST_F(IrrRecord, RefusedRateAndDatedBalances)
{
    make_blocks(3);
    struct Row {
        const char *rest, *msg;
    } rows[] = {
        {" \"I1\" OF \"A\" AT 6 BALANCE ASOF_CDU 20200315 650", "ASOF_CDU date must have dd = 01"},
        {" \"I1\" OF \"A\" AT 6 BALANCE ASOF_CDU 20200301 650 BALANCE ASOF_CDU 20200301 640", "ASOF_CDU date must increase"},
    };
    // The first date is the 15th and breaks the rule of the first of the month. The second row
    // gives 20200301 twice, so "must increase" means strictly later; an equal date is refused.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rest);
        cm_free_irrs_and_mwas(d.cmop);
        EXPECT_NE(record(r.rest), 0);
        EXPECT_EQ(d.msg(), r.msg);
    }
    // The rate is required.
    cm_free_irrs_and_mwas(d.cmop);
    EXPECT_NE(record(" \"I1\" OF \"A\" ANNUM"), 0);
}

// ---- Make-whole amounts ----

TEST(MakeWholeAmt, Records)
{
    struct Row {
        const char *rest;
        const char *message; // nullptr: no error
        // These four values are compared only in rows without a message; the others fill them with
        // zeros.
        int cftype, disc_type, disc_freq;
        double rate;
    } rows[] = {
        {" \"MW1\" DESCRIPTION \"Call Protection\" END_DATE 20300101 DISC_TYPE FLAT 0.05", nullptr, 0, MWA_DISC_FLAT, 1,
         0.05},
        {" \"MW1\" END_DATE 20300101 DISC_FREQ S", nullptr, 0, 0, 2, 0.0},
        {" \"MW1\" END_DATE 20300101 CF_TYPE BULLET_PRINC", "block name missing", 0, 0, 0, 0.0},
        {" \"MW1\" DISC_TYPE FLAT 0.05", "END_DATE missing", 0, 0, 0, 0.0},
        {" \"MW1\" END_DATE 20300101 CF_TYPE PMT_SCHED S1", "schedule name expeced after PAYMENT_SCHED", 0, 0, 0, 0.0},
        {" MW1 END_DATE 20300101", "MWA name expected", 0, 0, 0, 0.0},
        {" \"NAME_LONGER_THAN_20_CHARS\" END_DATE 20300101",
         "MWA name name, NAME_LONGER_THAN_20_, exceeds max length, 20", 0, 0, 0, 0.0},
        {" \"MW1\" END_DATE 20300101 CF_TYPE STEP", "Incorrect syntax at \"STEP\". Not a valid keyword", 0, 0, 0,
         0.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rest);
        // A new deal for each row, since most rows use the name "MW1" and a second definition of
        // it is an error.
        InfoDeal d;
        d.set_record(row.rest);
        // Make-whole amounts share the parser of the IRR records; the record code tells it which
        // of the two to read.
        const int rc = d.trapped([&] { cm_pars_irr_record(d.cmop, RT_MAKE_WHOLE_AMT); });
        if (row.message) {
            EXPECT_NE(rc, 0);
            // For the name that is too long the message shows only its first 20 characters,
            // "NAME_LONGER_THAN_20_".
            EXPECT_EQ(d.msg(), row.message);
        } else {
            ASSERT_EQ(rc, 0) << d.msg();
            MWA *mp = cm_name_mwap(d.cmop, "MW1", 0, nullptr);
            ASSERT_NE(mp, nullptr);
            EXPECT_EQ(mp->mwa_end_date, 20300101);
            EXPECT_EQ(mp->mwa_cftype, row.cftype);
            EXPECT_EQ(mp->mwa_disc_type, row.disc_type);
            EXPECT_EQ(mp->mwa_disc_freq, row.disc_freq);
            // The rate is kept as written, 0.05, and is not divided by 100.
            EXPECT_DOUBLE_EQ(mp->mwa_disc_rate.exprdbl_value, row.rate);
            EXPECT_EQ(mp->mwa_blockno, 0);
        }
    }
}

// ---- Optional redemptions ----

class Redemption : public ::testing::Test {
protected:
    // Gives the deal a single tranche, "A" with number 1, for the keywords that refer to a tranche
    // by name. The deal only points at it.
    Redemption()
    {
        snprintf(tranche.t_name, sizeof tranche.t_name, "%s", "A");
        tranche.t_trancheno = 1;
        d.cmop->cmo_first_trp = &tranche;
        d.cmop->cmo_ntranches = 1;
    }
    // The code chooses between the two kinds of record: RT_OPTIONAL_REDEMPTION defines a
    // redemption, and RT_OPTREDEEM updates one that exists.
    int record(int code, const std::string &rest)
    {
        d.set_record(rest);
        return d.trapped([&] { cm_pars_optredeem_record(d.cmop, code); });
    }
    OPTREDEEM *first() { return d.cmop->cmo_first_optrp; }
    TRANCHE tranche{};
    // Declared after the tranche and so destroyed before it, as the deal holds a pointer to it.
    InfoDeal d;
};

TEST_F(Redemption, NamesAndKeywords)
{
    ASSERT_EQ(record(RT_OPTIONAL_REDEMPTION, ": DATE 20250101 DEAL_FRAC 0.1 TARGET DEAL DISTR_P PAR DISTR_I ACCRUE "
                                             "MANDATORY SUBTYPE CLEANUP CONDITIONS_TO_SATISFY ALL"),
              0)
        << d.msg();
    OPTREDEEM *op = first();
    ASSERT_NE(op, nullptr);
    // The record gives no name, so the redemption gets this one. It counts as a name like others,
    // which is why a second record without a name is refused below.
    EXPECT_STREQ(op->optr_name, "NONAME");
    EXPECT_EQ(op->optr_no, 1);
    EXPECT_EQ(op->optr_date, 20250101);
    EXPECT_DOUBLE_EQ(op->optr_deal_frac, 0.1);
    // Targets are kept as numbers in a list that ends with -1. DEAL is stored as 0.
    EXPECT_EQ(op->optr_targets[0], 0);
    EXPECT_EQ(op->optr_targets[1], -1);
    EXPECT_EQ(op->optr_distr_p, OPTR_DISTR_P_PAR);
    EXPECT_EQ(op->optr_distr_i, 1); // PAR leaves DISTR_I as read
    EXPECT_EQ(op->optr_mandatory, 1);
    EXPECT_EQ(op->optr_subtype, 1);
    EXPECT_EQ(op->optr_conditions, 1);

    EXPECT_NE(record(RT_OPTIONAL_REDEMPTION, " DATE 20260101"), 0);
    EXPECT_EQ(d.msg(), "Redemption name NONAME already used");

    ASSERT_EQ(record(RT_OPTIONAL_REDEMPTION, " \"CALL\" DATE 20260101 DISTR_I ACCRUE DISTR_P RULES \"pay a\" OWNER "
                                             "TRANCHE \"A\" PAYMONTH_ONLY \"A\" TRANCHE_FRAC 0.5, OF \"A\""),
              0)
        << d.msg();
    // New redemptions are linked at the end of the list. The refused second NONAME left nothing
    // behind: this one directly follows the first, has number 2, and the deal counts two.
    OPTREDEEM *call = first()->optr_next;
    ASSERT_NE(call, nullptr);
    EXPECT_STREQ(call->optr_name, "CALL");
    EXPECT_EQ(call->optr_no, 2);
    EXPECT_EQ(d.cmop->cmo_n_optredeems, 2);
    EXPECT_EQ(call->optr_distr_i, 2); // forced by DISTR_P RULES
    EXPECT_EQ(str(call->optr_distr_rules), "PAY A");
    EXPECT_EQ(call->optr_owner_kind, OPTR_OWNER_TRANCHE);
    EXPECT_EQ(call->optr_owner_trno, 1);
    // "A" is tranche number 1, but this field does not hold the bare number, unlike the owner and
    // the list of the fraction around it.
    EXPECT_EQ(call->optr_paymonth_only, 1001);
    ASSERT_NE(call->optr_trfrac, nullptr);
    EXPECT_DOUBLE_EQ(call->optr_trfrac->trfrac_frac, 0.5);
    // The tranches after OF are kept by number with -1 as the end, in the same way as the targets.
    EXPECT_EQ(call->optr_trfrac->trfrac_trnos[0], 1);
    EXPECT_EQ(call->optr_trfrac->trfrac_trnos[1], -1);
}

TEST_F(Redemption, RecordErrors)
{
    // DEAL is the first target and each comma adds another, so 257 commas make 258 targets and 258
    // commas make 259. An entry left empty between commas is stored as 0, like DEAL.
    const std::string commas257(257, ','), commas258(258, ',');
    struct Row {
        std::string rest;
        const char *message;
    } rows[] = {
        {" \"R\" DEAL_FRAC 0.1 SUPPORTED_DEAL_FRAC 0.2", "SUPPORTED_DEAL_FRAC and DEAL_FRAC can't be used together"},
        {" \"R\" SUPPORTED_DEAL_FRAC 0.2 DEAL_FRAC 0.1", "SUPPORTED_DEAL_FRAC and DEAL_FRAC can't be used together"},
        {" \"R\" DATE 20250101 TARGET DEAL " + commas258, "OPTR_MAX_TARGETS exceeded"},
        {" \"R\" DATE 20250101 TARGET DEAL AS_TERMINATION",
         "OPTREDEEM target DEAL/GROUP AS_TERMINATION can only be used on OPTREDEEM with BEFORE_PAYRULES"},
        {" \"R\" DATE 20250101 TARGET BOND", "Incorrect syntax at \"BOND\". Not a valid keyword"},
        {" \"R\" DATE 20250101 NOSUCH", "Incorrect syntax at \"NOSUCH\". Not a valid keyword"},
    };
    for (const Row &row : rows) {
        // Cut to 60 characters to keep the long row of commas out of the output.
        SCOPED_TRACE(row.rest.substr(0, 60));
        // The rows use a deal of their own, so the fixture's deal is still without redemptions
        // when the list of 258 targets is read into it below.
        InfoDeal e;
        e.set_record(row.rest);
        EXPECT_NE(e.trapped([&] { cm_pars_optredeem_record(e.cmop, RT_OPTIONAL_REDEMPTION); }), 0);
        EXPECT_EQ(e.msg(), row.message);
    }
    // The 258th target is accepted, and the list ends with two end marks.
    ASSERT_EQ(record(RT_OPTIONAL_REDEMPTION, " \"R\" DATE 20250101 TARGET DEAL " + commas257), 0) << d.msg();
    EXPECT_EQ(first()->optr_targets[257], 0);
    EXPECT_EQ(first()->optr_targets[258], -1);
    EXPECT_EQ(first()->optr_targets[259], -1);
}

TEST_F(Redemption, GradedChecksAfterTheKeywords)
{
    struct Row {
        const char *rest;
        int level;
        std::vector<std::string> messages;
    } rows[] = {
        {" \"R\" MANDATORY", 1, {"OPTREDEEM condition missing", "OPTREDEEM price_p missing"}},
        {" \"R\" DATE 20250101 SUBTYPE TERMINATE DISTR_P WATERFALL",
         1,
         {"OPTREDEEM price_p missing", "DISTR_P WATERFALL can only be used with BEFORE_PAYRULES",
          "OPTREDEEM with SUBTYPE TERMINATE must be MANDATORY"}},
        {" \"R\" DATE 20250101 BEFORE_PAYRULES TARGET TRANCHE \"A\" DISTR_P WATERFALL_ALL_BLOCKS",
         1,
         {"OPTREDEEM price_p missing",
          "DISTR_P WATERFALL_ALL_BLOCKS can only be used with BEFORE_PAYRULES and TARGET DEAL"}},
        {" \"R\" DATE 20250101 BEFORE_PAYRULES DISTR_P RULES \"X\"",
         1,
         {"OPTREDEEM price_p missing", "OPTREDEEM cannot have both DISTR_P RULES and BEFORE_PAYRULES"}},
        {" \"R\" TARGET TRANCHE \"A\" COLL_FRAC 0.5", 10,
         {"OPTREDEEM price_p missing", "COLL_FRAC/BEGIN_COLL_FRAC used while target is not deal or group0"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rest);
        // The tranche belongs to the fixture and is shared by the deals of the rows, so its mark
        // has to be cleared before each one.
        tranche.t_redemption_owner = 0;
        InfoDeal e(1, row.level);
        e.cmop->cmo_first_trp = &tranche;
        e.collect();
        e.set_record(row.rest);
        // The checks after the keywords come one after another. With collect the parser goes past
        // each message, so one record can show several of them.
        ASSERT_EQ(e.trapped([&] { cm_pars_optredeem_record(e.cmop, RT_OPTIONAL_REDEMPTION); }), 0);
        // The whole list is compared, which fixes the number and the order of the messages as well
        // as their text.
        EXPECT_EQ(e.messages, row.messages);
    }
    // The owner mark of a targeted tranche: the highest owner kind plus one.
    EXPECT_EQ(tranche.t_redemption_owner, 1);
    // The fixture's deal points at the same tranche. Its mark rises from 1, left by a record
    // without an owner, to 3 for the owner EXTERNAL.
    ASSERT_EQ(record(RT_OPTIONAL_REDEMPTION, " \"X\" OWNER EXTERNAL DATE 20250101 TARGET TRANCHE \"A\""), 0) << d.msg();
    EXPECT_EQ(tranche.t_redemption_owner, 3);
}

TEST(RedemptionFormulas, AsTerminationGetsThePerTerminationPrice)
{
    testsupport::FormulaDeal d;
    d.set_record(" \"T\" DATE 20250101 TARGET DEAL AS_TERMINATION BEFORE_PAYRULES");
    ASSERT_EQ(d.trapped([&] { cm_pars_optredeem_record(d.cmop, RT_OPTIONAL_REDEMPTION); }), 0) << d.msg();
    OPTREDEEM *op = d.cmop->cmo_first_optrp;
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->optr_as_termination, 1);
    EXPECT_EQ(d.cmop->cmo_term_by_redemption, 1);
    // The record gives no PRICE_P, and still there is a price formula: AS_TERMINATION supplies it.
    ASSERT_NE(op->optr_price_p, nullptr);
    // A formula is a handle and has no text of its own to compare, so it is written back to text
    // first.
    char text[64] = "";
    ASSERT_EQ(cm_write_expr(d.cmop, op->optr_price_p, text, (int)sizeof text), 0);
    EXPECT_STREQ(text, "\"PER TERMINATION\"");

    // A name of its own, so that the error about a name already used cannot come first.
    d.set_record(" \"U\" DATE 20250101 TARGET DEAL AS_TERMINATION BEFORE_PAYRULES PRICE_P 100");
    EXPECT_NE(d.trapped([&] { cm_pars_optredeem_record(d.cmop, RT_OPTIONAL_REDEMPTION); }), 0);
    EXPECT_EQ(d.msg(), "OPTREDEEM price_p not allowed when target is for DEAL/GROUP AS_TERMINATION");

    struct Row {
        const char *rest;
        const char *message;
    } rows[] = {
        {" \"W\" WHEN_EXPR 1; WHEN_EXPR 2;", "For deal TESTDEAL duplicated WHEN_EXPR"},
        {" \"P\" PRICE_P 100; PRICE_P 99;", "duplicated PRICE_P on OPTR P"},
        {" \"F\" PRICE_FEE 1; PRICE_FEE 2;", "duplicated PRICE_FEE on OPTR F"},
        {" \"A\" ADDITIONAL_CONDITION 1; ADDITIONAL_CONDITION 2;", "For deal TESTDEAL duplicated ADDITIONAL_CONDITION"},
        {" \"C\" CUSTOM_FRAC \"X\" 1; 0.5 CUSTOM_FRAC \"Y\" 1; 0.5", "duplicated CUSTOM_FRAC on OPTR C"},
    };
    // The rows share one deal. They have different names, so what each row reports is its own
    // repeated keyword and not a repeated name.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rest);
        d.set_record(row.rest);
        EXPECT_NE(d.trapped([&] { cm_pars_optredeem_record(d.cmop, RT_OPTIONAL_REDEMPTION); }), 0);
        EXPECT_EQ(d.msg(), row.message);
    }
}

TEST_F(Redemption, DuplicatedFullNames)
{
    d.set_level(12);
    d.collect();
    ASSERT_EQ(record(RT_OPTIONAL_REDEMPTION, " \"R1\" DATE 20250101 FULL_NAME \"Clean-up Call\""), 0);
    ASSERT_EQ(record(RT_OPTIONAL_REDEMPTION, " \"R2\" DATE 20250101 FULL_NAME \"Clean-up Call\""), 0);
    const std::string dup = "Duplicated full name \"Clean-up Call\" for OPTIONAL REDEMPTIONs \"R1\" and \"R2\"";
    // Counted, not compared with the whole list, because at level 12 the missing prices are
    // reported too. The message comes once, with the second record, when both names are known.
    EXPECT_EQ(std::count(d.messages.begin(), d.messages.end(), dup), 1);
}

TEST_F(Redemption, UpdateRecords)
{
    ASSERT_EQ(record(RT_OPTIONAL_REDEMPTION, " \"CALL\" DATE 20250101"), 0) << d.msg();
    // The redemption is defined while the deal reads the base file; only then does the deal go
    // over to an update file, in which RT_OPTREDEEM is allowed.
    d.update_file(20250201, 20250201);
    ASSERT_EQ(record(RT_OPTREDEEM, " \"CALL\" FSTDATE 20250101 EXCDATE PARTIAL 20250115 PRICE_P_PAID 99.5"), 0)
        << d.msg();
    EXPECT_EQ(first()->optr_fstdate, 20250101);
    EXPECT_EQ(first()->optr_excdate_partial, 20250115);
    // EXCDATE PARTIAL sets only the partial date. The record below without that word sets both and
    // replaces the 20250115 given here.
    EXPECT_EQ(first()->optr_excdate_full, 0);
    EXPECT_DOUBLE_EQ(first()->optr_price_p_paid, 99.5);
    ASSERT_EQ(record(RT_OPTREDEEM, " \"CALL\" EXCDATE 20250120"), 0) << d.msg();
    EXPECT_EQ(first()->optr_excdate_partial, 20250120);
    EXPECT_EQ(first()->optr_excdate_full, 20250120);

    EXPECT_NE(record(RT_OPTREDEEM, " \"OTHER\" FSTDATE 20250101"), 0);
    EXPECT_EQ(d.msg(), "Optional Redemption name unknown - OTHER");
    // A long name is shown in full, and its copy released (the fuzz corpus
    // holds the case whose lookup raises).
    EXPECT_NE(record(RT_OPTREDEEM, " \"A_REDEMPTION_NAME_OF_30_CHARS\""), 0);
    EXPECT_EQ(d.msg(), "Optional Redemption name unknown - A_REDEMPTION_NAME_OF_30_CHARS");
    // The unknown name raises at level 0, so only a level below that passes it over. The record is
    // then left without effect and the parser returns normally.
    d.set_level(-1);
    EXPECT_EQ(record(RT_OPTREDEEM, " \"OTHER\" FSTDATE 20250101"), 0);
}

TEST_F(Redemption, UpdateRecordInTheBaseFile)
{
    ASSERT_EQ(record(RT_OPTIONAL_REDEMPTION, " \"CALL\" DATE 20250101"), 0) << d.msg();
    // The deal is still in the base file, where an update record is a message of level 1. Level 1
    // together with collect shows it while the record is read to its end.
    d.set_level(1);
    d.collect();
    ASSERT_EQ(record(RT_OPTREDEEM, " \"CALL\" FSTDATE 20250101"), 0);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0], "Updated OPTREDEEM info not allowed in CDI, use ifdef #_VODOZIZ");
}

// ---- Prepayment and pricing units ----

TEST(PrepayUnits, ReadersAndNames)
{
    InfoDeal d;
    d.set_record("CPRX 5");
    // The index is the place in the table of units, not the unit code: CPR has index 1 and code
    // 12. The word matches although it goes on after CPR, and the cursor must still pass all of
    // it.
    EXPECT_EQ(cm_pars_prepay_units_index(d.cmop, 0), 1);
    EXPECT_EQ(d.rest(), " 5"); // past the whole token
    d.set_record("  ORIGSMM");
    EXPECT_EQ(cm_pars_prepay_units(d.cmop, 0), 22);

    d.set_record("  XYZ");
    EXPECT_EQ(cm_pars_prepay_units_index(d.cmop, 0), -1);
    EXPECT_EQ(d.rest(), "XYZ"); // past the blanks, at the word
    // Set again because the call before moved the cursor past the blanks.
    d.set_record("  XYZ");
    EXPECT_EQ(cm_pars_prepay_units(d.cmop, 0), -1);
    d.set_record("XYZ");
    // The last argument decides what an unknown word does: with 0 the result is -1 and the caller
    // can try something else, with 1 it is an error.
    EXPECT_NE(d.trapped([&] { cm_pars_prepay_units(d.cmop, 1); }), 0);
    EXPECT_NE(d.msg().find("Not a valid keyword"), std::string::npos);

    EXPECT_STREQ(cm_prepay_unit_name(d.cmop, 10), "NONE");
    EXPECT_STREQ(cm_prepay_unit_name(d.cmop, 80), "SCRIPT");
    EXPECT_STREQ(cm_prepay_unit_name(d.cmop, 13), "PSA");
    EXPECT_STREQ(cm_prepay_unit_name(d.cmop, 28), "HDC");
}

TEST(PrepayUnits, GroupPricingUnits)
{
    InfoDeal d(5);
    GROUP **g = d.groups.data();
    // Group 0 without a speed; groups 1 and 2 with collateral of their own
    // and units 0 and 12.
    g[1]->group_own_collat = 1;
    g[2]->group_own_collat = 1;
    g[2]->group_pricing_unit = 12;
    // Group 0 has no speed of its own, so the answer comes from the groups with collateral. Group
    // 1 has unit 0 and gives nothing, and group 2 gives 12.
    EXPECT_EQ(cm_group_pricing_units(d.cmop, 0), 12);
    // Own collateral and no speed: group 0's unit.
    EXPECT_EQ(cm_group_pricing_units(d.cmop, 1), 0);
    g[0]->group_pricing_unit = 13;
    // Group 1 is unchanged; only group 0 now has a unit, and the answer goes from 0 to 13.
    EXPECT_EQ(cm_group_pricing_units(d.cmop, 1), 13);
    // A combined group of members 3 and 4.
    int16_t members[] = {3, 4};
    g[1]->group_own_collat = 0;
    g[1]->group_members = members;
    g[1]->group_nmembers = 2;
    g[3]->group_members = nullptr;
    g[4]->group_pricing_unit = 11;
    g[3]->group_pricing_unit = 0;
    g[3]->group_own_collat = 0;
    // Member 3 combines nothing: group 0's unit, 13.
    EXPECT_EQ(cm_group_pricing_units(d.cmop, 1), 13);
    g[0]->group_pricing_unit = 0;
    g[3]->group_own_collat = 1; // member 3 answers group 0's 0, member 4 its 11
    // A member that answers 0 does not end the search: member 3 has nothing to give, so member 4
    // is asked and its 11 is the result.
    EXPECT_EQ(cm_group_pricing_units(d.cmop, 1), 11);
    g[3]->group_pricing_unit = 12;
    // Members are asked in their order, and the first one with a unit decides. Member 3 now has
    // 12, so the 11 of member 4 no longer counts.
    EXPECT_EQ(cm_group_pricing_units(d.cmop, 1), 12);
    // A member list that leads back to its own group answers none.
    int16_t self[] = {1};
    g[1]->group_members = self;
    g[1]->group_nmembers = 1;
    // The point is that the call returns at all. A result of 0 or below means that no unit was
    // found.
    EXPECT_LE(cm_group_pricing_units(d.cmop, 1), 0);
    g[1]->group_members = nullptr; // the test's arrays, not the deal's
    g[1]->group_nmembers = 0;

    // The groups are 0 to 4, so 7 is an error and not just a group without a unit.
    EXPECT_NE(d.trapped([&] { cm_group_pricing_units(d.cmop, 7); }), 0);
    EXPECT_EQ(d.msg(), "can't find GROUP# 7 ");
}

// ---- Merge text ----

class MergeText : public ::testing::Test {
protected:
    readertest::Deal d;
    // Kind 0 is BEFORE_PAYRULE and kind 2 AFTER_PAYRULE. The entry is null until something has
    // been added for its kind.
    MERGETEXT *entry(int kind) { return d.cmop->cmo_merge_textp[kind]; }
    int start(int kind, int keep)
    {
        // Starts at -1, so that a raised error cannot be taken for either answer: 1 when the text
        // was switched in, 0 when there was nothing to switch to.
        int rc = -1;
        EXPECT_FALSE(d.trapped([&] { rc = cm_start_merge_into_cdi(d.cmop, kind, keep); }).raised);
        return rc;
    }
};

TEST_F(MergeText, AppendsAndStarts)
{
    d.start_text("PAYMENT_RULES\nFULL_DEALNAME: after\n");
    // Reads PAYMENT_RULES as the current record. Starting with keep set to 1 then holds it back,
    // so that it comes again after the merge text.
    ASSERT_EQ(cm_rdrec_v3(d.cmop, 1, 3, nullptr), 0);
    cm_addto_cmomerge(d.cmop, 0, "! one\n");
    cm_addto_cmomerge(d.cmop, 0, "! two\n");
    ASSERT_NE(entry(0), nullptr);
    EXPECT_STREQ(entry(0)->mergetext_text, "! one\n! two\n");
    EXPECT_EQ(entry(0)->mergetext_state, 1);
    // Capacity: current plus new length plus 1024 (0 + 6 + 1024).
    EXPECT_GE(entry(0)->mergetext_capacity, 1030u);
    EXPECT_EQ(start(0, 1), 1);
    EXPECT_EQ(entry(0)->mergetext_state, 2);
    // The merge text, then the record held back, then the rest of the file.
    const std::vector<readertest::Rec> recs = d.read_all();
    // Two lines of merge text, the record held back and the one line left in the file. The reader
    // gives the records in upper case, while the stored merge text keeps its case.
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[0].text, "! ONE");
    EXPECT_EQ(recs[1].text, "! TWO");
    EXPECT_EQ(recs[2].text, "PAYMENT_RULES");
    EXPECT_EQ(recs[3].text, "FULL_DEALNAME: AFTER");
    // State 2 is final for a kind, so the same text cannot be put into the input twice.
    EXPECT_EQ(start(0, 1), 0); // started twice
}

TEST_F(MergeText, AKindPassedWhileEmptyIsClosed)
{
    EXPECT_EQ(start(2, 0), 0); // no entry
    // An empty text is enough to create the entry. The start before it found no entry and so
    // closed nothing, or this call would be refused like the one below.
    cm_addto_cmomerge(d.cmop, 2, "");
    EXPECT_EQ(start(2, 0), 0);
    EXPECT_EQ(entry(2)->mergetext_state, 2);
    // Once its merge point has been passed, text for a kind could no longer be read, so adding it
    // is an error and not a silent loss.
    const readertest::Raised r = d.trapped([&] { cm_addto_cmomerge(d.cmop, 2, "! late\n"); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.msg, "too late to add merge string for AFTER_PAYRULE");
}

TEST_F(MergeText, HostTextIsBorrowedUntilAppended)
{
    // A local array that no allocator knows. If appending tried to extend it in place or release
    // it, the test would break.
    char host[] = "! host\n";
    auto *mp = (MERGETEXT *)norvasys_sizemalloc_exact(sizeof(MERGETEXT), &d.cmop->cmo_sys, nullptr);
    mp->mergetext_text = host;
    mp->mergetext_state = 1;
    d.cmop->cmo_merge_textp[0] = mp;
    // Appending has to move both texts into storage of the deal. After that the entry points
    // elsewhere and has a capacity, and the host's array is unchanged.
    cm_addto_cmomerge(d.cmop, 0, "! more\n");
    EXPECT_NE(entry(0)->mergetext_text, host);
    EXPECT_STREQ(entry(0)->mergetext_text, "! host\n! more\n");
    EXPECT_NE(entry(0)->mergetext_capacity, 0u);
    EXPECT_STREQ(host, "! host\n");
}

TEST_F(MergeText, MergeIntoCdiRecord)
{
    d.start_text("MERGE_INTO_CDI AFTER_PAYRULE \"! merged text\"\n");
    ASSERT_FALSE(d.trapped([&] { cm_pars_cdiu_events(d.cmop, 0, 1); }).raised) << d.cmop->cmo_cmoerrp->cmoerr_msgbuf;
    ASSERT_NE(entry(2), nullptr);
    EXPECT_STREQ(entry(2)->mergetext_text, "! merged text\n"); // as written, with a line end
    // The input ended before a merge point was reached, so the text is still waiting.
    EXPECT_EQ(entry(2)->mergetext_state, 1);
}

// An empty MERGE_INTO_CDI string leaves the merge text "\n". Switched in at
// its merge point, that text read as the end of the input, and the rest of
// the base file, collateral included, was never read: it counts as nothing
// to merge.
TEST_F(MergeText, EmptyMergeStringLeavesTheRestOfTheFileToItsParsers)
{
    d.start_text("MERGE_INTO_CDI BEFORE_PAYRULE \"\"\n");
    ASSERT_FALSE(d.trapped([&] { cm_pars_cdiu_events(d.cmop, 0, 1); }).raised) << d.cmop->cmo_cmoerrp->cmoerr_msgbuf;
    EXPECT_STREQ(entry(0)->mergetext_text, "\n");

    // A second text on the same deal plays the rest of the file; the merge entry from the first
    // one is still there.
    d.start_text("PAYMENT_RULES\nFULL_DEALNAME: After\n! ISSUER: Someone\n");
    ASSERT_EQ(cm_rdrec_v3(d.cmop, 1, 3, nullptr), 0);
    EXPECT_EQ(start(0, 1), 0); // the merge point of BEFORE_PAYRULE
    EXPECT_EQ(entry(0)->mergetext_state, 2);
    // Since nothing was switched in, the next record comes from the file itself and is
    // FULL_DEALNAME.
    ASSERT_EQ(cm_rdrec_v3(d.cmop, 1, 3, nullptr), 0);
    // The last argument is 0 because the first record has been read already. Tests that enter with
    // an unread text pass 1.
    ASSERT_FALSE(d.trapped([&] { cm_pars_cdiu_events(d.cmop, 0, 0); }).raised) << d.cmop->cmo_cmoerrp->cmoerr_msgbuf;
    EXPECT_EQ(str(d.cmop->cmo_full_dealname), "After");
    EXPECT_EQ(str(d.cmop->cmo_issuer), "Someone");
}

// ---- Predefined variables ----

struct PredefRow {
    const char *name;
    const char *list;
    const char *dealname;
    // A child has a parent set. This matters to items without a scope, which apply to the top deal
    // only, and to the debugging switch for the top deal.
    bool child;
    std::function<void(CMO *)> check;
};

TEST(PredefinedVars, ItemsAndScopes)
{
    const std::vector<PredefRow> rows = {
        {"switches, cut at blanks and commas, upper-cased", "$_dbg_on, $_SAVE_RAW_COLLAT_STRING #_DO_EXCHANGE_QA",
         "ABC", false,
         [](CMO *c) {
             EXPECT_EQ(c->cmo_dbg_on, 1);
             EXPECT_EQ(c->cmo_save_raw_collat_string, 1);
             EXPECT_EQ(c->cmo_do_exchange_qa, 1);
         }},
        {"switches apply to child deals", "$_POOL_TO_COLL_SHIFT=YES", "ABC", true,
         [](CMO *c) { EXPECT_EQ(c->cmo_pool_to_coll_shift, 1); }},
        {"debugging for the top deal only: top", "$_DBG_ON=TOPDEAL", "ABC", false,
         [](CMO *c) {
             // Two fields together: debugging is on, and it is marked as limited to the top deal,
             // so that a child given the same list leaves it off.
             EXPECT_EQ(c->cmo_dbg_on, 1);
             EXPECT_EQ(c->cmo_dbg_topdeal_only, 1);
         }},
        {"debugging for the top deal only: child", "$_DBG_ON $_DBG_ON=TOPDEAL", "ABC", true,
         [](CMO *c) { EXPECT_EQ(c->cmo_dbg_on, 0); }},
        {"an item without scope: top deal", "#_CALC_HPI_LTV", "ABC", false,
         [](CMO *c) { EXPECT_EQ(c->cmo_calc_hpi_ltv, 1); }},
        {"an item without scope: child deal", "#_CALC_HPI_LTV", "ABC", true,
         [](CMO *c) { EXPECT_EQ(c->cmo_calc_hpi_ltv, 0); }},
        {"star scope: ABC1", "/ABC*/#_CALC_HPI_LTV", "ABC1", true,
         [](CMO *c) { EXPECT_EQ(c->cmo_calc_hpi_ltv, 1); }},
        {"star scope: ABCD", "/ABC*/#_CALC_HPI_LTV", "ABCD", false,
         [](CMO *c) { EXPECT_EQ(c->cmo_calc_hpi_ltv, 1); }},
        {"star scope: XABC", "/ABC*/#_CALC_HPI_LTV", "XABC", false,
         [](CMO *c) { EXPECT_EQ(c->cmo_calc_hpi_ltv, 0); }},
        {"exact scope: ABC", "/ABC/#_CALC_HPI_LTV", "ABC", true, [](CMO *c) { EXPECT_EQ(c->cmo_calc_hpi_ltv, 1); }},
        {"exact scope: ABC1", "/ABC/#_CALC_HPI_LTV", "ABC1", false,
         [](CMO *c) { EXPECT_EQ(c->cmo_calc_hpi_ltv, 0); }},
        {"lone star", "/*/#_PARSE_RECURSIVE_DEALTREE", "ANY", true,
         [](CMO *c) { EXPECT_EQ(c->cmo_parse_recursive_dealtree, 1); }},
        {"skip simulation, prefix form, whatever the scope", "/OTHER/#_SKIP_SIMULATE_PAIDDOWN_CDU=1", "ABC", false,
         [](CMO *c) { EXPECT_EQ(c->cmo_simulating_paiddown, 255); }},
        {"account adjustments", "#_ACCOUNT_INTADJ=2.5,#_ACCOUNT_PRNADJ=1", "ABC", false,
         [](CMO *c) {
             EXPECT_DOUBLE_EQ(c->cmo_account_intadj, 2.5);
             // The total is the sum of both adjustments, 2.5 + 1 = 3.5, while the interest
             // adjustment stays separate.
             EXPECT_DOUBLE_EQ(c->cmo_account_totadj, 3.5);
         }},
        {"info-only update files", "#_IGNORE_INFO_ONLY_CDU_AS_LATEST_CDU #_IGNORE_INFO_ONLY_CDU_AS_LATEST_CDU=FALSE",
         "ABC", false, [](CMO *c) { EXPECT_EQ(c->cmo_ignore_info_only_cdu_as_latest, 0); }},
        {"a not matching scope passes a variable item over", "/XYZ/#RATE=5.5", "ABC", false, nullptr},
    };
    for (const PredefRow &row : rows) {
        SCOPED_TRACE(row.name);
        InfoDeal d;
        norvasys_free(d.cmop->cmo_dealname, 0, &d.cmop->cmo_sys, nullptr);
        d.cmop->cmo_dealname = norvasys_cpymalloc(row.dealname, &d.cmop->cmo_sys, nullptr);
        // Its contents do not matter; a parent pointer that is not null makes the deal a child.
        CMO parent{};
        if (row.child) d.cmop->cmo_parent_cmop = &parent;
        const int rc = d.trapped([&] { cm_setup_predefined_vars(d.cmop, row.list); });
        // Taken away before the assertion, because the parent is a local object and the deal must
        // not be released while it still points at it.
        d.cmop->cmo_parent_cmop = nullptr;
        ASSERT_EQ(rc, 0) << d.msg();
        // The last row has no check: it only requires that an item for another deal is passed over
        // without an error.
        if (row.check) row.check(d.cmop);
    }
}

// Variable items declare #vars with their values, marked predefined.
TEST(PredefinedVars, VariableItems)
{
    testsupport::FormulaDeal d;
    ASSERT_EQ(d.trapped([&] { cm_setup_predefined_vars(d.cmop, "#rate=5.5, #FLAG /TESTDEAL/#X=2"); }), 0) << d.msg();
    // Three items make three entries, although only two variables are new: the third names the #X
    // that this deal already has.
    ASSERT_EQ(d.cmop->cmo_n_predefined_vars, 3);
    const SYMVAR_INFO *rate = cm_symvar_entry(d.cmop, d.cmop->cmo_predefined_vars[0]);
    const SYMVAR_INFO *flag = cm_symvar_entry(d.cmop, d.cmop->cmo_predefined_vars[1]);
    ASSERT_NE(rate, nullptr);
    ASSERT_NE(flag, nullptr);
    EXPECT_STREQ(rate->symvar_name, "#RATE");
    // The current and the initial value are both set. An item without "=" gets the value 0.
    EXPECT_DOUBLE_EQ(rate->symvar_value, 5.5);
    EXPECT_DOUBLE_EQ(rate->symvar_init_value, 5.5);
    EXPECT_STREQ(flag->symvar_name, "#FLAG");
    EXPECT_DOUBLE_EQ(flag->symvar_value, 0.0);
    EXPECT_EQ(d.cmop->cmo_predefined_vars[2], d.x_var); // the existing #X, in scope
    EXPECT_DOUBLE_EQ(cm_symvar_entry(d.cmop, d.x_var)->symvar_value, 2.0);
}

TEST(PredefinedVars, PoolWorkerCopyOfTheTopDealTakesUnscopedItems)
{
    InfoDeal d;
    // The deal under test has a parent in both passes. What differs is the deal it was copied
    // from: one without a parent, then one with a parent.
    CMO top{}, parent{}, child_origin{};
    child_origin.cmo_parent_cmop = &parent;
    d.cmop->cmo_parent_cmop = &parent;
    d.cmop->cmo_poolworker_origp = &top;
    ASSERT_EQ(d.trapped([&] { cm_setup_predefined_vars(d.cmop, "#_CALC_HPI_LTV"); }), 0) << d.msg();
    EXPECT_EQ(d.cmop->cmo_calc_hpi_ltv, 1);
    // Cleared so that the second pass is judged by itself and not by the 1 left from the first.
    d.cmop->cmo_calc_hpi_ltv = 0;
    d.cmop->cmo_poolworker_origp = &child_origin;
    ASSERT_EQ(d.trapped([&] { cm_setup_predefined_vars(d.cmop, "#_CALC_HPI_LTV"); }), 0) << d.msg();
    EXPECT_EQ(d.cmop->cmo_calc_hpi_ltv, 0);
    d.cmop->cmo_parent_cmop = nullptr;
    d.cmop->cmo_poolworker_origp = nullptr;
}

TEST(PredefinedVars, ItemsOfUnknownForm)
{
    for (const char *list : {"XYZ", "/NOMATCH/XYZ", "#_CALC_HPI_LTV xyz", "/ABC/{#M}"}) {
        SCOPED_TRACE(list);
        InfoDeal d;
        // The list is read with the deal's own cursor, which is lent for the time. The check at
        // the end of the loop requires it back even when an error jumps out of the parser.
        char *saved = d.cmop->cmo_pars_status.cmo_pars_cursorp;
        // The scope of "/NOMATCH/XYZ" does not fit this deal, and the item is refused all the
        // same, so a wrong form is an error whatever the scope.
        EXPECT_NE(d.trapped([&] { cm_setup_predefined_vars(d.cmop, list); }), 0);
        // The message names the bad item and not the whole list. Here that is the last item behind
        // a blank, or the list itself: "#_CALC_HPI_LTV xyz" gives "XYZ".
        std::string item = strrchr(list, ' ') ? strrchr(list, ' ') + 1 : list;
        // toupper is undefined for negative values, hence the cast to unsigned char.
        for (char &c : item) c = (char)toupper((unsigned char)c);
        EXPECT_EQ(d.msg(),
                  "DEFINE var must start with # in qelmmiscp->qelmmisc_alteruse.altu_predefined_vars=\"" + item + "\" ");
        EXPECT_EQ(d.cmop->cmo_pars_status.cmo_pars_cursorp, saved);
    }
}

// Items past the 1000th would be dropped unseen; such a list is refused
// before any item is applied.
TEST(PredefinedVars, AtMostAThousandItems)
{
    std::string list;
    // 999 items that leave debugging off. One more makes the 1000 that are accepted, two more the
    // 1001 that are refused.
    for (int i = 0; i < 999; i++) list += "$_DBG_OFF ";
    InfoDeal ok;
    ASSERT_EQ(ok.trapped([&] { cm_setup_predefined_vars(ok.cmop, (list + "$_DBG_ON").c_str()); }), 0) << ok.msg();
    EXPECT_EQ(ok.cmop->cmo_dbg_on, 1); // the 1000th item

    InfoDeal refused;
    EXPECT_NE(refused.trapped([&] { cm_setup_predefined_vars(refused.cmop, (list + "$_DBG_OFF $_DBG_ON").c_str()); }), 0);
    EXPECT_EQ(refused.msg(), "qelmmiscp->qelmmisc_alteruse.altu_predefined_vars holds more than 1000 items");
    // Only the last item would switch debugging on, and it comes after the limit; 0 shows that it
    // was not applied.
    EXPECT_EQ(refused.cmop->cmo_dbg_on, 0);
}

TEST(PredefinedVars, NumberOfAnAdjustmentIsReadByTheNumberReader)
{
    InfoDeal d;
    char *saved = d.cmop->cmo_pars_status.cmo_pars_cursorp;
    EXPECT_NE(d.trapped([&] { cm_setup_predefined_vars(d.cmop, "#_ACCOUNT_INTADJ=ABC"); }), 0);
    EXPECT_EQ(d.cmop->cmo_pars_status.cmo_pars_cursorp, saved); // the cursor is put back
}

// ---- The parse-control callback ----

struct Recorder {
    std::vector<int> stages;
    int asset_type = -1; // the handle's asset type as the callback saw it
    // -1 tells the callback to leave this setting as it was handed in; 0 or more is written back.
    int set_mode = -1;
    int set_ignore = -1;
    // What the callback returns: 1 reports that it changed something, 0 that it did not, in which
    // case the values it wrote are ignored.
    int answer = 1;
};

// Notes the stage and the handle's asset type, then writes the wished values: ctrlp[0] is the deal
// mode and ctrlp[1] the setting for descriptive information. The Recorder comes in through userp.
int recording_callback(QELM *qelmp, int stage, int *ctrlp, void *userp)
{
    Recorder *r = static_cast<Recorder *>(userp);
    r->stages.push_back(stage);
    // Most tests give the deal no handle, so the pointer may be null.
    if (qelmp) r->asset_type = qelmp->qelm_asset_type;
    if (r->set_mode >= 0) ctrlp[0] = r->set_mode;
    if (r->set_ignore >= 0) ctrlp[1] = r->set_ignore;
    return r->answer;
}

class ParseControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        NORVASYS *sysp = &d.cmop->cmo_sys;
        d.cmop->cmo_alterusep = (QELMMISC_ALTERUSE *)norvasys_sizemalloc_exact(sizeof(QELMMISC_ALTERUSE), sysp, nullptr);
        d.cmop->cmo_alteroptp = (QELMMISC_ALTEROPT *)norvasys_sizemalloc_exact(sizeof(QELMMISC_ALTEROPT), sysp, nullptr);
        // The hook field has a general function type. The cast goes through void (*)(void) because
        // the signatures differ, and the caller has to call it with the signature of
        // recording_callback.
        d.cmop->cmo_alterusep->altu_parse_control_fcn = (QELM_HOOK_FCN)(void (*)(void))recording_callback;
        d.cmop->cmo_alterusep->altu_parse_control_userp = &rec;
        // Starting values that differ from those the callback writes, so that both a change and
        // its absence can be seen.
        d.cmop->cmo_deal_mode = 2;
        d.cmop->cmo_alteroptp->alto_ignore_descriptive_info = 16;
    }
    int call(int stage) { return d.trapped([&] { cm_call_parse_control_fcn(d.cmop, stage); }); }
    InfoDeal d;
    Recorder rec;
};

TEST_F(ParseControl, EachStageOnceInRisingOrder)
{
    rec.answer = 0;
    // Only a stage higher than the last one reaches the callback. Of 1, 1, 2, 1, 2 that leaves 1
    // and 2.
    for (int stage : {1, 1, 2, 1, 2}) ASSERT_EQ(call(stage), 0);
    EXPECT_EQ(rec.stages, (std::vector<int>{1, 2}));
}

TEST_F(ParseControl, StageTwoFirst)
{
    rec.answer = 0;
    ASSERT_EQ(call(2), 0);
    // Stage 1 comes too late after stage 2 and is dropped without an error.
    ASSERT_EQ(call(1), 0);
    EXPECT_EQ(rec.stages, (std::vector<int>{2}));
}

TEST_F(ParseControl, ChangesTakeEffectOnlyWhenReported)
{
    rec.answer = 0;
    rec.set_mode = 7;
    rec.set_ignore = 0;
    ASSERT_EQ(call(1), 0);
    EXPECT_EQ(d.cmop->cmo_deal_mode, 2);
    EXPECT_EQ(d.cmop->cmo_alteroptp->alto_ignore_descriptive_info, 16);
    rec.answer = 1;
    // Has to use stage 2, because stage 1 has been used up by the first call. The wished values
    // are the same; only the answer has changed.
    ASSERT_EQ(call(2), 0);
    EXPECT_EQ(d.cmop->cmo_deal_mode, 7);
    EXPECT_EQ(d.cmop->cmo_alteroptp->alto_ignore_descriptive_info, 0);
}

// The callback finds the deal's asset-backed type in the deal's handle.
TEST_F(ParseControl, HandleCarriesTheAssetType)
{
    QELM *q = (QELM *)calloc(1, sizeof(QELM));
    ASSERT_NE(q, nullptr);
    // A value that the deal does not have, so the 20 seen by the callback must have been written
    // before it was called.
    q->qelm_asset_type = -1;
    d.cmop->cmo_assoc_qelmp = q;
    d.cmop->cmo_assetback_type = 20; // CDO
    rec.answer = 0;
    const int rc = call(1);
    // The handle belongs to the test. It is unlinked and released before the assertion, so that a
    // failure neither leaks it nor leaves the deal pointing at it.
    d.cmop->cmo_assoc_qelmp = nullptr;
    free(q);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(rec.asset_type, 20);
}

TEST_F(ParseControl, AGuardedSettingStays)
{
    rec.set_ignore = 1;
    // With this mark the 1 from the callback is not taken over and the setting stays at 16,
    // although the callback answers that it changed something.
    d.cmop->cmo_keep_ignore_descriptive = 1;
    ASSERT_EQ(call(1), 0);
    EXPECT_EQ(d.cmop->cmo_alteroptp->alto_ignore_descriptive_info, 16);
}

TEST_F(ParseControl, ModesWithoutSettlementAreRefused)
{
    for (int mode : {0, 5}) {
        SCOPED_TRACE(mode);
        // The first pass has used stage 1, so without this reset the callback would not be called
        // for the second mode and no error would come.
        d.cmop->cmo_parse_control_stage = 0;
        d.cmop->cmo_deal_mode = 2;
        rec.set_mode = mode;
        EXPECT_NE(call(1), 0);
        EXPECT_EQ(d.msg(), "altu_parse_control_fcn cannot set deal mode to QELMDEAL_NEW or QELMDEAL_SEASONED_SCHED");
        // The error path must leave the trap count as it found it, or later errors would be sent
        // to a trap that no longer exists.
        EXPECT_EQ(d.cmop->cmo_cmoerrp->cmoerr_trap_depth, 0);
    }
}

TEST_F(ParseControl, TheCallbackRunsWithTrapDepthZero)
{
    // The callback has to be a plain function pointer, so the lambda cannot capture anything and
    // reaches these values through static variables.
    static int depth_seen;
    // Assigned apart from the declaration, since a static variable is initialised only once even
    // if the test is run repeatedly.
    depth_seen = -1;
    static CMO *cmop_seen;
    cmop_seen = d.cmop;
    d.cmop->cmo_alterusep->altu_parse_control_fcn = (QELM_HOOK_FCN)(void (*)(void))(
        +[](QELM *, int, int *, void *) -> int {
            depth_seen = cmop_seen->cmo_cmoerrp->cmoerr_trap_depth;
            return 0;
        });
    ASSERT_EQ(call(1), 0);
    // The call runs inside trapped, so the depth has to be brought down to 0 for the callback. The
    // -1 would mean that it was not called.
    EXPECT_EQ(depth_seen, 0);
}

// ---- DEAL_CLOCK_INFO ----

class DealClock : public ::testing::Test {
protected:
    int clock(const std::string &rest)
    {
        d.set_record(rest);
        return d.trapped([&] { cm_pars_deal_clock_info(d.cmop); });
    }
    // The primary clock is part of the deal itself; named clocks hang on its dealclock_next.
    DEALCLOCK &prim() { return d.cmop->cmo_dealclock; }
    InfoDeal d;
};

TEST_F(DealClock, PrimaryKeywords)
{
    ASSERT_EQ(clock(" CDU_DEAL_OFFSET 1 IDX_DEAL_OFFSET 2 CDU_COLL_OFFSET 3 DEAL_PAYRULE_FREQ Q ISSUE_CDU_DATE 20200101"),
              0)
        << d.msg();
    EXPECT_EQ(d.cmop->cmo_dealclock_defined, 1);
    EXPECT_EQ(prim().dealclock_cdu_deal_offset, 1);
    EXPECT_EQ(prim().dealclock_idx_deal_offset, 2);
    EXPECT_EQ(prim().dealclock_cdu_coll_offset, 3);
    EXPECT_EQ(prim().dealclock_payfreq, 3); // quarterly: 12 / 4 months
    EXPECT_EQ(d.cmop->cmo_issue_cdu_date, 20200101);
    // With one clock the shortest and the longest payment interval are the same. The test of named
    // records shows them apart.
    EXPECT_EQ(d.cmop->cmo_min_pay_interval, 3);
    EXPECT_EQ(d.cmop->cmo_max_pay_interval, 3);
}

TEST_F(DealClock, PrimaryFrequencyOnlyToTheSameValue)
{
    ASSERT_EQ(clock(" DEAL_PAYRULE_FREQ M"), 0) << d.msg();
    // M and MONTHLY are one frequency, so the second record is no change and is accepted.
    ASSERT_EQ(clock(" DEAL_PAYRULE_FREQ MONTHLY"), 0) << d.msg();
    EXPECT_NE(clock(" DEAL_PAYRULE_FREQ Q"), 0);
    EXPECT_EQ(d.msg(), "DEAL_CLOCK DEAL_PAY_FREQ must be declared before 1st tranche");
}

TEST_F(DealClock, ExplicitDatesInLaterCalendarMonths)
{
    // The 25th of one month and the 15th of the next: 21 days apart, but
    // in consecutive months.
    ASSERT_EQ(clock(" DEAL_PAYRULE_EXPLICIT_DATES (20200125, 20200215, 20200301)"), 0) << d.msg();
    ASSERT_EQ(prim().dealclock_n_explicit, 3);
    EXPECT_EQ(prim().dealclock_explicit_dates[2], 20200301);
    EXPECT_EQ(prim().dealclock_firstpay_date, 20200125); // the first explicit date
    // The index anchor: the first payment date less IDX_DEAL_OFFSET (0).
    EXPECT_EQ(d.cmop->cmo_idx_anchor_date, 20200125);

    // 5 and 28 January are 23 days apart, more than the 21 days accepted above, but they lie in
    // the same calendar month. The month decides, not the distance.
    InfoDeal other;
    other.set_record(" DEAL_PAYRULE_EXPLICIT_DATES (20200105, 20200128)");
    EXPECT_NE(other.trapped([&] { cm_pars_deal_clock_info(other.cmop); }), 0);
    EXPECT_EQ(other.msg(), "DEAL_PAYRULE_EXPLICIT_DATES 20200128 not later than prev paydate 20200105");
}

TEST_F(DealClock, IndexAnchorLessTheOffset)
{
    ASSERT_EQ(clock(" IDX_DEAL_OFFSET 2 DEAL_PAYRULE_EXPLICIT_DATES (20200331)"), 0) << d.msg();
    EXPECT_EQ(d.cmop->cmo_idx_anchor_date, 20200131); // two months before 31 March
}

TEST_F(DealClock, NamedRecords)
{
    EXPECT_NE(clock(" \"N1\" FROM_DEALPAY_DATE 20210125 DEAL_PAYRULE_FREQ Q"), 0);
    EXPECT_EQ(d.msg(), "DEAL_CLOCK_INFO \"N1\" defined before primary DEAL_CLOCK_INFO");
    // Defines the primary clock without a frequency. A named record is still refused after that,
    // so it needs both a primary clock and an explicit frequency there.
    ASSERT_EQ(clock(" CDU_DEAL_OFFSET 1"), 0) << d.msg();
    EXPECT_NE(clock(" \"N1\" FROM_DEALPAY_DATE 20210125"), 0);
    EXPECT_EQ(d.msg(), "primary DEAL_CLOCK_INFO must have explicit FREQ before DEAL_CLOCK_INFO \"N1\"");
    ASSERT_EQ(clock(" DEAL_PAYRULE_FREQ M"), 0) << d.msg();
    // The same name as in the two refused records. It is accepted and stands first in the chain,
    // so those left no entry behind.
    ASSERT_EQ(clock(" \"N1\" FROM_DEALPAY_DATE 20210125 DEAL_PAYRULE_FREQ Q"), 0) << d.msg();
    DEALCLOCK *n1 = prim().dealclock_next;
    ASSERT_NE(n1, nullptr);
    EXPECT_STREQ(n1->dealclock_name, "N1");
    EXPECT_EQ(n1->dealclock_from_date, 20210125);
    EXPECT_EQ(n1->dealclock_payfreq, 3);
    EXPECT_EQ(prim().dealclock_payfreq, 1);
    // The interval range covers the clocks together: monthly from the primary one and quarterly
    // from N1 give 1 and 3.
    EXPECT_EQ(d.cmop->cmo_min_pay_interval, 1);
    EXPECT_EQ(d.cmop->cmo_max_pay_interval, 3);

    // The offsets belong to the primary clock; a named record can only change what applies from
    // its own date.
    EXPECT_NE(clock(" \"N2\" FROM_DEALPAY_DATE 20220125 CDU_DEAL_OFFSET 2"), 0);
    EXPECT_EQ(d.msg(), "For deal TESTDEAL   keyword \"CDU_DEAL_OFFSET\" is not allowed for non-primary DEAL_CLOCK_INFO");
    EXPECT_NE(clock(" \"N3\" FROM_DEALPAY_DATE 0"), 0); // the date reader refuses it first
    EXPECT_EQ(d.msg(), "Incorrect syntax at \"0\". Expecting a date value");
    EXPECT_NE(clock(" \"N4\" RECALC_LATEST_CDU_DATE"), 0);
    EXPECT_NE(d.msg().find("FROM_DEALPAY_DATE"), std::string::npos);
    // An explicit date of a named record is compared with its from date.
    EXPECT_NE(clock(" \"N5\" FROM_DEALPAY_DATE 20230125 DEAL_PAYRULE_EXPLICIT_DATES (20230110)"), 0);
    EXPECT_EQ(d.msg(), "DEAL_PAYRULE_EXPLICIT_DATES 20230110 not later than prev paydate 20230125");
}

TEST_F(DealClock, BadFromDateWhenTheDateReaderDoesNotCheck)
{
    ASSERT_EQ(clock(" DEAL_PAYRULE_FREQ M"), 0) << d.msg();
    d.set_level(-1);
    // At this level the date reader lets the 0 through, so the clock parser has to refuse it with
    // its own check.
    EXPECT_NE(clock(" \"N1\" FROM_DEALPAY_DATE 0"), 0);
    EXPECT_EQ(d.msg(), "bad FROM_DEALPAY_DATE");
    EXPECT_EQ(prim().dealclock_next, nullptr);
}

// A quoted child name sets the first payment date of that child's
// reference, the first active one.
TEST_F(DealClock, ChildFirstPaymentDateGoesToItsReference)
{
    InfoDeal e;
    // The inactive reference is added first, so a lookup that took the first one with the name
    // would set the date on the wrong entry.
    DEALREF *gone = cm_addto_dealref(e.cmop, "KID", nullptr, nullptr, DEALREF_KIND_DEFINE, 0);
    gone->dr_inactive = 1;
    DEALREF *r = cm_addto_dealref(e.cmop, "KID", nullptr, nullptr, DEALREF_KIND_DEFINE, 0);
    e.set_record(" USE_CHILD_FIRSTPAY_DATE \"KID\" 20200125");
    ASSERT_EQ(e.trapped([&] { cm_pars_deal_clock_info(e.cmop); }), 0) << e.msg();
    EXPECT_EQ(r->dr_child_firstpay_date, 20200125);
    EXPECT_EQ(gone->dr_child_firstpay_date, 0);
    // Mode 2 means dates for single children; a date without a child name gives mode 1 and is kept
    // in the deal, as the test of record errors shows.
    EXPECT_EQ(e.cmop->cmo_child_firstpay_mode, 2);
}

TEST_F(DealClock, RecordErrors)
{
    struct Row {
        const char *rest;
        const char *message;
    } rows[] = {
        {" USE_CHILD_FIRSTPAY_DATE \"KID\" 20200101",
         "DEAL_CLOCK_INFO USE_CHILD_FIRSTPAY_DATE \"KID\" requires: DEFINE DEALREF \"KID\" earlier in TESTDEAL CDI"},
        {" RECALC_LATEST_CDU_DATE (1)", "can't RECALC_LATEST_CDU_DATE, latest cdu date not calculated yet"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rest);
        InfoDeal e;
        e.set_record(row.rest);
        EXPECT_NE(e.trapped([&] { cm_pars_deal_clock_info(e.cmop); }), 0);
        EXPECT_EQ(e.msg(), row.message);
    }
    InfoDeal e;
    e.set_record(" USE_CHILD_FIRSTPAY_DATE 20200101");
    ASSERT_EQ(e.trapped([&] { cm_pars_deal_clock_info(e.cmop); }), 0) << e.msg();
    EXPECT_EQ(e.cmop->cmo_child_firstpay_mode, 1);
    EXPECT_EQ(e.cmop->cmo_child_firstpay_date, 20200101);
    // Sets by hand the mark of a block that pays at the payrule dates. After it even a plain
    // offset is refused, as the clock has to be complete before such a block.
    e.cmop->cmo_pay_at_payrule_dates = 1;
    e.set_record(" CDU_DEAL_OFFSET 1");
    EXPECT_NE(e.trapped([&] { cm_pars_deal_clock_info(e.cmop); }), 0);
    EXPECT_EQ(e.msg(), "DEAL_CLOCK_INFO must be defined before blocks that uses PAY_AT_PAYRULE_DATES");
}

TEST(KeywordAllowed, AllowedListAndMessage)
{
    InfoDeal d;
    EXPECT_EQ(cmo_check_keyword_allowed(d.cmop, nullptr, 8, "X", non_primary_allow_keys, 0, 1, nullptr), 0);
    // The seventh argument decides how a refused keyword is told: with 0 the call returns 1, with
    // 1 it raises the message, as the next call does. A keyword that is accepted returns 0.
    EXPECT_EQ(cmo_check_keyword_allowed(d.cmop, nullptr, 0, "X", non_primary_allow_keys, 0, 0, nullptr), 1);
    EXPECT_NE(d.trapped([&] { cmo_check_keyword_allowed(d.cmop, "L1", 2, "WAC", non_primary_allow_keys, 0, 1, "here"); }),
              0);
    EXPECT_EQ(d.msg(), "For deal TESTDEAL loan L1 keyword \"WAC\" is not allowed here");
}

TEST(KeywordAllowed, FirstPaymentBusinessDayCheck)
{
    InfoDeal d(1, 12);
    d.collect();
    d.trapped([&] { cm_deal_clock_info_deal_paydd_businessdayp_qa(d.cmop, BDAY_FOLLOWING); });
    EXPECT_TRUE(d.messages.empty());
    // Only the business-day method differs from the call before, which gave no message.
    d.trapped([&] { cm_deal_clock_info_deal_paydd_businessdayp_qa(d.cmop, BDAY_MFEOM); });
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0], "DEAL_CLOCK_INFO DEAL_FIRSTPAY_DATE businessday required for deal with block using MFEOM method");
    // Once a latest update date is known, the missing business day is reported even for a block
    // that uses no method, and with another reason in the message.
    d.cmop->cmo_latest_cdu_date = 20200101;
    d.trapped([&] { cm_deal_clock_info_deal_paydd_businessdayp_qa(d.cmop, BDAY_NONE); });
    ASSERT_EQ(d.messages.size(), 2u);
    EXPECT_EQ(d.messages[1], "DEAL_CLOCK_INFO DEAL_FIRSTPAY_DATE businessday required before CALC_LATEST_CDU_DATE");
}

} // namespace
