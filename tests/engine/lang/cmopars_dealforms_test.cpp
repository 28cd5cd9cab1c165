// Deal-wide DEFINE forms: loss methods and deal-determined assumptions,
// phases, tranche exchanges and special payment-rule sections.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/define_fixture.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/rules/cmopayrule.h"

namespace {

// Runs deal-wide DEFINE records through the parser and checks what they leave in the CMO and its
// tranches: loss methods, assumption lists, phases, exchanges and payment-rule section names.
// Records on one deal build up, and several cases depend on it, such as a repeated keyword or a
// refinancing fraction that multiplies; cases that must not mix get a deal of their own. Graded
// messages are looked up in the collected list, fatal ones in the text of the stop. The last test
// calls the rule-part copy directly, without a record.
bool has_message(const testsupport::OneRecordDeal &deal, const std::string &text)
{
    for (const std::string &m : deal.messages)
        if (m.find(text) != std::string::npos) return true;
    return false;
}

// The deal's forms are released before the fixture lets go of its tranches.
struct FormsDeal : DefineDeal {
    using DefineDeal::DefineDeal;
    // A derived destructor runs before the destructors of its base and the base's members, so
    // deal.cmop can still be used here.
    ~FormsDeal() { cm_free_deal_forms(deal.cmop); }
};

// ---- Loss methods ----

struct LossRow {
    const char *record;
    int writeup, treatment, resurrect;
};

TEST(DealForms, RplMethodWriteupBitsAndTreatment)
{
    // The write-up value is a set of bits: loss blocks 1, paid-down 2, unlimited combining 4. The
    // second row therefore gives 1 + 2 + 4 = 7 and the third 1 + 4 = 5. The resurrect flag is 1 in
    // just the rows that have bit 2. The treatment is a plain code, 0 when no TREAT_AS word is
    // given.
    const LossRow rows[] = {
        {"DEFINE RPL_METHOD WRITEUP_LOSS_BLOCKS INC_PAIDDOWN TREAT_AS_PREPAY", 3, 2, 1},
        {"DEFINE RPL_METHOD WRITEUP_LOSS_BLOCKS_INCLUDING_PAIDDOWN UNLIMIT_COMBINE_CLASS", 7, 0, 1},
        {"DEFINE RPL_METHOD WRITEUP_LOSS_BLOCKS UNLIMIT_COMBINE_CLASS TREAT_AS_INTEREST", 5, 5, 0},
        {"DEFINE RPL_METHOD TREAT_AS_SCHED", 0, 4, 0},
    };
    for (const LossRow &r : rows) {
        // Loss methods accumulate over the records of a deal, so a shared deal would carry bits
        // and treatment from one row into the next.
        FormsDeal d;
        ASSERT_EQ(d.define(r.record), 0) << r.record << ": " << d.deal.msg();
        const LOSS_METHODS *lmp = d.deal.cmop->cmo_loss_methods;
        ASSERT_NE(lmp, nullptr);
        EXPECT_EQ(lmp->rpl_writeup, r.writeup) << r.record;
        EXPECT_EQ(lmp->rpl_treatment, r.treatment) << r.record;
        EXPECT_EQ(d.deal.cmop->cmo_resurrect_by_rpl, r.resurrect) << r.record;
    }
}

TEST(DealForms, LossMethodsAccumulateAndCheckWords)
{
    FormsDeal d(10);
    // Collected messages do not stop the parse, so define still returns 0 below. The refused words
    // further down need a second deal without collecting.
    d.deal.collect();
    ASSERT_EQ(d.define("DEFINE RPL_METHOD TREAT_AS_CASH NET_WITH_LPL"), 0);
    EXPECT_TRUE(d.deal.messages.empty());
    // A second record meets the treatment already set, whatever it says.
    ASSERT_EQ(d.define("DEFINE RPL_METHOD TURBO_AMB"), 0);
    EXPECT_TRUE(has_message(d.deal, "For deal TESTDEAL duplicated DEFINE RPL_METHOD TREAT_AS_X"));
    ASSERT_EQ(d.define("DEFINE LPL_METHOD NET_WITH_RPL TREAT_AS_NEG_PREP_AND_ADDL_LOSS"), 0);
    ASSERT_EQ(d.define("DEFINE FCP_METHOD TREAT_AS_MISC_INTEREST"), 0);
    const LOSS_METHODS *lmp = d.deal.cmop->cmo_loss_methods;
    // The TURBO_AMB record added its own flag without disturbing the treatment and netting set by
    // the first record.
    EXPECT_EQ(lmp->rpl_treatment, 3);
    EXPECT_EQ(lmp->rpl_net_with_lpl, 1);
    EXPECT_EQ(lmp->rpl_turbo_amb, 1);
    EXPECT_EQ(lmp->lpl_net_with_rpl, 1);
    // Treatment codes are numbered per method: 3 is TREAT_AS_NEG_PREP_AND_ADDL_LOSS here but
    // TREAT_AS_CASH for RPL_METHOD, so the two fields cannot be compared.
    EXPECT_EQ(lmp->lpl_treatment, 3);
    EXPECT_EQ(lmp->fcp_treat_as_misc_interest, 1);

    FormsDeal bad;
    // TREAT_AS_CASH is accepted for RPL_METHOD only a few lines above; LPL_METHOD checks against a
    // word list of its own.
    EXPECT_NE(bad.define("DEFINE LPL_METHOD TREAT_AS_CASH"), 0);
    EXPECT_NE(bad.deal.msg().find("Not a valid keyword"), std::string::npos) << bad.deal.msg();
    // Exact words: a prefix of a keyword is no keyword.
    EXPECT_NE(bad.define("DEFINE FCP_METHOD TREAT_AS_MISC"), 0);
}

TEST(DealForms, DealDeterminedAssumptions)
{
    struct Row {
        const char *record;
        // The vectors run parallel to the deal's list: element i belongs to the i-th entry in list
        // order.
        std::vector<int> kinds;
        std::vector<double> severity, forb;
    };
    // A severity of 40 percent also fills the recovery fraction of its entry, 1 - 40 / 100 = 0.6,
    // unless a FORB_RECOV entry came earlier, as in the third row, where it stays 0. Entries keep
    // the order in which their kinds were first named. A repeated kind overwrites its entry: 30
    // then 50 leaves one entry with 50 and 0.5.
    const Row rows[] = {
        {"DEFINE DEAL_DETERMINED_ASSUMPTIONS LOSS_SEVERITY 40", {2}, {40}, {0.6}},
        {"DEFINE DEAL_DETERMINED_ASSUMPTIONS LOSS_SEVERITY 40 FORB_RECOV 0.25", {2, 3}, {40, 0}, {0.6, 0.25}},
        {"DEFINE DEAL_DETERMINED_ASSUMPTIONS FORB_RECOV 0.25 LOSS_SEVERITY 40", {3, 2}, {0, 40}, {0.25, 0}},
        {"DEFINE DEAL_DETERMINED_ASSUMPTIONS LOSS_SEVERITY AGGREGATE", {2}, {100}, {0}},
        {"DEFINE DEAL_DETERMINED_ASSUMPTIONS RECOV_LAG 6 LOSS_SEVERITY 30 LOSS_SEVERITY 50", {1, 2}, {0, 50}, {0, 0.5}},
    };
    for (const Row &r : rows) {
        FormsDeal d;
        ASSERT_EQ(d.define(r.record), 0) << r.record << ": " << d.deal.msg();
        CMO *cmop = d.deal.cmop;
        std::vector<int> kinds;
        size_t i = 0;
        for (const CMODDA *dap = cmop->cmo_deal_assumptions; dap; dap = dap->cmodda_next, i++) {
            kinds.push_back(dap->cmodda_kind);
            // Stops before the vectors are read past their end if the list is longer than
            // expected; a list that is too short shows up in the comparison of kinds after the
            // loop.
            ASSERT_LT(i, r.severity.size()) << r.record;
            EXPECT_DOUBLE_EQ(dap->cmodda_severity[1], r.severity[i]) << r.record;
            EXPECT_DOUBLE_EQ(dap->cmodda_forb_recov[1], r.forb[i]) << r.record;
            // Element 0 stays unset; the values checked above sit at index 1.
            EXPECT_EQ(dap->cmodda_severity[0], 0.0);
            if (dap->cmodda_kind == CMODDA_RECOV_LAG) {
                EXPECT_EQ(dap->cmodda_lag, 6);
            }
        }
        EXPECT_EQ(kinds, r.kinds) << r.record;
        EXPECT_EQ(cmop->cmo_has_deal_assumptions, 1);
    }
    FormsDeal d;
    ASSERT_EQ(d.define("DEFINE DEAL_DETERMINED_ASSUMPTIONS LOSS_SEVERITY AGGREGATE"), 0);
    // AGGREGATE is kept as the marker 999 in the entry's value, while the row above shows that its
    // vectors hold severity 100 and recovery 0.
    EXPECT_EQ(d.deal.cmop->cmo_deal_assumptions->cmodda_value, 999.0);
    // Looking up an absent kind without creating changes nothing.
    EXPECT_EQ(cm_get_cmoddap(d.deal.cmop, CMODDA_RECOV_LAG, 0), nullptr);
    EXPECT_EQ(d.deal.cmop->cmo_deal_assumptions->cmodda_next, nullptr);
}

// ---- Phases ----

TEST(DealForms, PhaseNamesTransfersAndLimits)
{
    FormsDeal d;
    CMO *cmop = d.deal.cmop;
    ASSERT_EQ(d.define("DEFINE PHASE \"CONSTR\" \"AMORT\" \"DONE\""), 0) << d.deal.msg();
    // The word NAME is optional, and names already known are not added again, so the count stays
    // at 3.
    ASSERT_EQ(d.define("DEFINE PHASE NAME \"AMORT\" \"CONSTR\""), 0) << d.deal.msg();
    EXPECT_EQ(cmop->cmo_nphases, 3);
    EXPECT_STREQ(cmop->cmo_phases[1]->phase_name, "AMORT");
    // This form both creates and marks phases: the unknown HOLD is appended at index 3 with the
    // flag set, and the existing CONSTR at index 0 only gains the flag.
    ASSERT_EQ(d.define("DEFINE PHASE BALANCE_AS_INTEREST \"HOLD\" \"CONSTR\""), 0) << d.deal.msg();
    EXPECT_EQ(cmop->cmo_nphases, 4);
    EXPECT_EQ(cmop->cmo_phases[3]->phase_bal_as_interest, 1);
    EXPECT_EQ(cmop->cmo_phases[0]->phase_bal_as_interest, 1);
    EXPECT_EQ(cmop->cmo_phases[1]->phase_bal_as_interest, 0);

    ASSERT_EQ(d.define("DEFINE PHASE TRANSFER FROM \"CONSTR\" TO \"AMORT\" = 100 * 2"), 0) << d.deal.msg();
    ASSERT_NE(cmop->cmo_phase_transfers, nullptr);
    // Transfers refer to phases by their index in cmo_phases, counted from 0, so CONSTR is 0 and
    // AMORT is 1.
    EXPECT_EQ(cmop->cmo_phase_transfers->pt_from, 0);
    EXPECT_EQ(cmop->cmo_phase_transfers->pt_to, 1);
    EXPECT_NE(cmop->cmo_phase_transfers->pt_exprp, nullptr);

    // Unlike the BALANCE_AS_INTEREST form, a transfer does not create a phase it does not know.
    EXPECT_NE(d.define("DEFINE PHASE TRANSFER FROM \"CONSTR\" TO \"NEVER\" = 1"), 0);
    EXPECT_NE(d.deal.msg().find("PHASE name \"NEVER\" not defined yet"), std::string::npos) << d.deal.msg();
    EXPECT_NE(d.define("DEFINE PHASE \"X1\", \"X2\""), 0); // names are separated by blanks only
}

TEST(DealForms, PhaseCountAndNameLength)
{
    FormsDeal d;
    std::string record = "DEFINE PHASE";
    // Builds one record with the names P0 to P19, which fills the phase table to its limit of 20.
    for (int i = 0; i < 20; i++) record += " \"P" + std::to_string(i) + "\"";
    ASSERT_EQ(d.define(record), 0) << d.deal.msg();
    EXPECT_EQ(d.deal.cmop->cmo_nphases, 20);
    EXPECT_NE(d.define("DEFINE PHASE \"P20\""), 0);
    EXPECT_NE(d.deal.msg().find("Too many PHASES defined, max allowed 20"), std::string::npos) << d.deal.msg();

    FormsDeal e;
    // Twenty characters are the longest name accepted; the next record has one more.
    ASSERT_EQ(e.define("DEFINE PHASE \"" + std::string(20, 'N') + "\""), 0) << e.deal.msg();
    EXPECT_NE(e.define("DEFINE PHASE \"" + std::string(21, 'L') + "\""), 0);
    EXPECT_NE(e.deal.msg().find("PHASE name too long, max 20 char allowed -- \"" + std::string(21, 'L') + "...\""),
              std::string::npos)
        << e.deal.msg();
    // The refused name left no phase behind.
    EXPECT_EQ(e.deal.cmop->cmo_nphases, 1);

    // The first phase of a deal may come from BALANCE_AS_INTEREST.
    FormsDeal f;
    ASSERT_EQ(f.define("DEFINE PHASE BALANCE_AS_INTEREST \"HOLD\""), 0) << f.deal.msg();
    ASSERT_EQ(f.deal.cmop->cmo_nphases, 1);
    EXPECT_EQ(f.deal.cmop->cmo_phases[0]->phase_bal_as_interest, 1);
}

// ---- Exchanges ----

struct ExchangeDeal : FormsDeal {
    // Links B and C behind the fixture's tranche A, so that the three tranches have the numbers 1,
    // 2 and 3. The update date of May 2020 is the one from which the refinancing test gets its
    // limit of 20200601.
    ExchangeDeal()
    {
        // The tranches are plain structures, and their refinancing counts have to start from zero.
        memset(tr, 0, sizeof tr);
        const char *names[] = {"B", "C"};
        for (int i = 0; i < 2; i++) {
            strcpy(tr[i].t_name, names[i]);
            tr[i].t_trancheno = (int16_t)(i + 2);
        }
        tranche_a.t_next = &tr[0];
        tr[0].t_next = &tr[1];
        deal.cmop->cmo_ntranches = 3;
        deal.cmop->cmo_latest_cdu_date = 20200501;
    }
    // The tranche chain points into this array, so an ExchangeDeal must stay where it was built
    // and not be copied.
    TRANCHE tr[2];
};

TEST(DealForms, ExchangeSidesAndOptions)
{
    ExchangeDeal d;
    CMO *cmop = d.deal.cmop;
    // Covers three ways to give a share: 50 PCT OF becomes 0.5, a bare 0.25 is taken as a
    // fraction, and no number means the whole tranche, 1.0. The date has a fraction on purpose; it
    // is cut to 20301225.
    ASSERT_EQ(d.define("DEFINE EXCHANGE 50 PCT OF \"A\" + 0.25 \"B\" = \"C\" MATURDATE 20301225.7 WRAPPED PRINC"), 0)
        << d.deal.msg();
    const EXCHANGE *egp = cmop->cmo_exchanges;
    ASSERT_NE(egp, nullptr);
    EXPECT_EQ(egp->eg_ngiven, 2);
    // The sides hold tranche numbers counted from 1, not positions in a list.
    EXPECT_EQ(egp->eg_given[0], 1);
    EXPECT_EQ(egp->eg_given[1], 2);
    EXPECT_DOUBLE_EQ(egp->eg_given_frac[0], 0.5);
    EXPECT_DOUBLE_EQ(egp->eg_given_frac[1], 0.25);
    EXPECT_EQ(egp->eg_nreceived, 1);
    EXPECT_EQ(egp->eg_received[0], 3);
    EXPECT_EQ(egp->eg_received_frac[0], 1.0);
    EXPECT_EQ(egp->eg_date, 20301225);
    EXPECT_EQ(egp->eg_wrapped, 2);
    EXPECT_EQ(egp->eg_type, EXCHANGE_TYPE_EXCHANGE);
    EXPECT_EQ(cmop->cmo_has_exchange_tranches, 1);
    EXPECT_EQ(cmop->cmo_has_refi_exchanges, 0);

    // The 100 percent limit holds for both notations, 150 PCT and the plain fraction 1.5.
    for (const char *bad : {"DEFINE EXCHANGE 150 PCT OF \"A\" = \"B\"", "DEFINE EXCHANGE 1.5 \"A\" = \"B\""}) {
        EXPECT_NE(d.define(bad), 0) << bad;
        EXPECT_NE(d.deal.msg().find("EXCHANGE tranche pct can't exceed 100%"), std::string::npos) << d.deal.msg();
    }
    EXPECT_NE(d.define("DEFINE EXCHANGE \"A\" = \"B\" WRAPPED BOTH"), 0);
    EXPECT_NE(d.deal.msg().find("Not a valid keyword"), std::string::npos) << d.deal.msg();
    // A number past any calendar date is no MATURDATE (it was cut to 64 bits).
    EXPECT_NE(d.define("DEFINE EXCHANGE \"A\" = \"B\" MATURDATE 1E15"), 0);
    EXPECT_NE(d.deal.msg().find("EXCHANGE date 1000000000000000 is not a date"), std::string::npos)
        << d.deal.msg();
}

TEST(DealForms, ExchangeSideHoldsFiftyEntries)
{
    // Builds one side of an exchange with n entries joined by plus signs. The same tranche may be
    // repeated, so the entry limit can be reached with a single name.
    auto side = [](int n) {
        std::string s;
        for (int i = 0; i < n; i++) s += i ? " + \"A\"" : "\"A\"";
        return s;
    };
    ExchangeDeal d;
    ASSERT_EQ(d.define("DEFINE EXCHANGE " + side(50) + " = \"B\""), 0) << d.deal.msg();
    EXPECT_EQ(d.deal.cmop->cmo_exchanges->eg_ngiven, 50);
    EXPECT_NE(d.define("DEFINE EXCHANGE " + side(51) + " = \"B\""), 0);
    EXPECT_NE(d.deal.msg().find("MAX_EXCHANGE_TRANCHES exceeded"), std::string::npos) << d.deal.msg();
}

TEST(DealForms, RefinancingDatesRolesAndFraction)
{
    ExchangeDeal d;
    CMO *cmop = d.deal.cmop;
    // The same tranche on both sides before the month after the latest
    // update (20200601): role 2 and the received fraction.
    ASSERT_EQ(d.define("DEFINE EXCHANGE \"A\" = 40 PCT \"A\" REFI 20200525"), 0) << d.deal.msg();
    EXPECT_EQ(cmop->cmo_has_refi_exchanges, 1);
    EXPECT_EQ(cmop->cmo_exchanges->eg_type, EXCHANGE_TYPE_REFI);
    // Tranche A appears on both sides, yet it gets one date entry, not two.
    ASSERT_EQ(d.tranche_a.t_n_refi, 1);
    EXPECT_EQ(d.tranche_a.t_refi_dates[0], 20200525);
    EXPECT_EQ(d.tranche_a.t_refi_roles[0], 2);
    EXPECT_DOUBLE_EQ(d.tranche_a.t_refi_frac, 0.4);
    // A second such exchange multiplies the fraction.
    ASSERT_EQ(d.define("DEFINE EXCHANGE \"A\" = 50 PCT \"A\" REFI 20200525"), 0) << d.deal.msg();
    // The date is already in the list, so no entry is added, while the fraction becomes 0.4 * 0.5
    // = 0.2.
    EXPECT_EQ(d.tranche_a.t_n_refi, 1);
    EXPECT_DOUBLE_EQ(d.tranche_a.t_refi_frac, 0.2);
    // On or after 20200601 the fraction is left alone.
    ASSERT_EQ(d.define("DEFINE EXCHANGE \"A\" = 50 PCT \"A\" REFI 20200601"), 0) << d.deal.msg();
    // The new date is still recorded for the tranche; only the fraction depends on the limit.
    EXPECT_EQ(d.tranche_a.t_n_refi, 2);
    EXPECT_DOUBLE_EQ(d.tranche_a.t_refi_frac, 0.2);

    // Two refinancings of B at different dates, and a third date past the
    // first growth step of the vectors.
    ASSERT_EQ(d.define("DEFINE EXCHANGE \"B\" = \"C\" REFI 20210125"), 0) << d.deal.msg();
    ASSERT_EQ(d.define("DEFINE EXCHANGE \"C\" = \"B\" REFI 20220125"), 0) << d.deal.msg();
    ASSERT_EQ(d.define("DEFINE EXCHANGE \"B\" = \"C\" REFI 20230125"), 0) << d.deal.msg();
    ASSERT_EQ(d.tr[0].t_n_refi, 3);
    // Role 0 marks the side given up and role 1 the side received. B is given in the first
    // exchange and received in the second, and C has the two roles the other way round.
    EXPECT_EQ(d.tr[0].t_refi_roles[0], 0);
    EXPECT_EQ(d.tr[0].t_refi_roles[1], 1);
    EXPECT_EQ(d.tr[0].t_refi_dates[2], 20230125);
    EXPECT_EQ(d.tr[1].t_refi_roles[0], 1);
    EXPECT_EQ(d.tr[1].t_refi_roles[1], 0);
}

// ---- Payment-rule sections ----

TEST(DealForms, SpecialSectionsAgainstObsoleteList)
{
    {
        FormsDeal d;
        // The name clash is checked from both directions: here the obsolete list comes first and
        // the special section is refused, and in the next block the section comes first and the
        // list is refused.
        ASSERT_EQ(d.define("DEFINE OBSOLETE_PAYRULE_SECTIONS \"OLD1\", \"LAST\""), 0) << d.deal.msg();
        EXPECT_EQ(d.deal.cmop->cmo_n_obsolete_payrule_sections, 2);
        EXPECT_NE(d.define("DEFINE PAYRULE_SECTION_LAST_PAYRULES \"LAST\""), 0);
        EXPECT_NE(d.deal.msg().find("PAYRULE_SECTION_LAST_PAYRULES name can't be in OBSOLETE_PAYRULE_SECTIONS list"),
                  std::string::npos)
            << d.deal.msg();
    }
    {
        FormsDeal d;
        ASSERT_EQ(d.define("DEFINE PAYRULE_SECTION_NON_PAYMONTH \"NPM\""), 0) << d.deal.msg();
        EXPECT_STREQ(d.deal.cmop->cmo_non_paymonth_section, "NPM");
        EXPECT_NE(d.define("DEFINE OBSOLETE_PAYRULE_SECTIONS \"NPM\""), 0);
        EXPECT_NE(d.deal.msg().find("PAYRULE_SECTION_NON_PAYMONTH name can't be in OBSOLETE_PAYRULE_SECTIONS list"),
                  std::string::npos)
            << d.deal.msg();
    }
    {
        // Before the first TRANCHE record it may come, and be repeated after.
        FormsDeal d;
        ASSERT_EQ(d.define("DEFINE PAYRULE_SECTION_NON_PAYMONTH \"N1\""), 0) << d.deal.msg();
        // Setting the flag by hand stands for a TRANCHE record having been read. The second name
        // is accepted because a first one was given in time; the deal named late has none and is
        // refused.
        d.deal.cmop->cmo_tranche_record_seen = 1;
        ASSERT_EQ(d.define("DEFINE PAYRULE_SECTION_NON_PAYMONTH \"N2\""), 0) << d.deal.msg();
        EXPECT_STREQ(d.deal.cmop->cmo_non_paymonth_section, "N2");
        FormsDeal late;
        late.deal.cmop->cmo_tranche_record_seen = 1;
        EXPECT_NE(late.define("DEFINE PAYRULE_SECTION_NON_PAYMONTH \"N1\""), 0);
        EXPECT_NE(late.deal.msg().find("must be placed before first tranche/block definition"), std::string::npos)
            << late.deal.msg();
    }
}

TEST(DealForms, ShiftingInterestCopyForAFurtherGroup)
{
    FormsDeal d;
    PAY_RULE rule{};
    // Appends an empty part to the rule's calculation list; the part is allocated through the CMO
    // while the rule itself lives on the stack.
    PAY_RULE_PART *first = cm_new_rule_part(d.deal.cmop, &rule.pr_calc);
    first->prp_classno = 4;
    first->prp_groupno = 2;
    first->prp_shiftint_kind = 1;
    // These fields are given values other than their empty ones so that a copy of the whole part
    // would be noticed below.
    first->prp_coll_types[3] = 1;
    first->prp_calc_varno = 8;
    first->prp_calc_kind = 'P';
    PAY_RULE_PART *copy = duplicate_pr_shiftint(d.deal.cmop, &rule, first);
    EXPECT_EQ(first->prp_next, copy);
    EXPECT_EQ(copy->prp_classno, 4);
    EXPECT_EQ(copy->prp_groupno, 2);
    EXPECT_EQ(copy->prp_shiftint_kind, 1);
    EXPECT_EQ(copy->prp_coll_types[3], 0); // everything else starts empty
    // The empty value of this field is -1, not 0, so clearing the part to zeros would not be
    // enough.
    EXPECT_EQ(copy->prp_calc_varno, -1);
    EXPECT_EQ(copy->prp_calc_kind, 0);
    EXPECT_EQ(copy->prp_shiftint_state, 1);
    // Frees the whole list from its head, the copy included, since the copy was linked behind the
    // first part.
    cmo_alloc_free(d.deal.cmop, &rule.pr_calc);
}

} // namespace
