// The tranche identifier section: identifiers and their checks, the record
// date forms, FACTOR lines of update files with their reported values,
// the other keywords, ALL_TRANCHES, the mode-3 lines whose errors drop only
// themselves, and the MUSIP form. Tranches "A" (block paying on the 25th)
// and "B" are read by the TRANCHE reader first.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/lang/cmodeclare.h"
#include "engine/api/qelm.h"
#include "engine/records/cmobts.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/load/cmodealref.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoutil.h"
#include "support/tranche_clock_double.h"
#include "support/deal_record.h"
#include "support/deal_text.h"

namespace {

using testsupport::OneRecordDeal;

const char *const kTranches = "! TRANCHE \"A\" SEQ\n"
                              " Block $ 1000 at 5 Delay 24 Dated 20200101 Next 20200225\n"
                              "! TRANCHE \"B\" SEQ\n"
                              " Block $ 2000 at 5\n";

struct IdentDeal {
    testsupport::SimpleDealClock clock; // the deal has no clock of its own
    OneRecordDeal deal;
    CMO *cmop = deal.cmop;
    std::string text;
    QELMMISC_ALTERUSE alteruse{};

    explicit IdentDeal(int level = 0) : deal("", 0)
    {
        // Calls recorded for an earlier deal whose record had this address
        // (deals of other tests are never released from the record) are not
        // this deal's.
        testsupport::reported_calls_release(cmop);
        text = std::string(kTranches) + "! END\n";
        testsupport::start_memory_text(cmop, text.data(), text.size());
        cm_rdrec_v3(cmop, 1, 3, nullptr);
        while (pars_exact_char(cmop, '!') && pars_maybe_word(cmop, "TRANCHE"))
            if (deal.trapped([&] { cm_pars_tranche(cmop, nullptr); }) != 0) ADD_FAILURE() << deal.msg();
        deal.set_level(level);
    }
    ~IdentDeal()
    {
        testsupport::reported_calls_release(cmop);
        cmop->cmo_alterusep = nullptr;
        cm_free_declared_tranches(cmop);
    }
    TRANCHE *tr(const char *name) { return get_tranche_trp_choice(cmop, name); }
    // Reads the section of the given lines in the mode; the jump code.
    int section(const std::string &lines, int mode, bool update = false)
    {
        text = "! TRANCHE SECTION\n" + lines + "!\n! END\n";
        testsupport::start_memory_text(cmop, text.data(), text.size());
        cmop->cmo_pars_status.cmo_pars_state = update ? CMO_PARS_CDU : CMO_PARS_CDI;
        cm_rdrec_v3(cmop, 1, 3, nullptr);
        return deal.trapped([&] { pars_tranche_cusips_etc(cmop, mode); });
    }
    std::string all_messages() const
    {
        std::string all;
        for (const std::string &m : deal.messages) all += m + "\n";
        return all;
    }
};

TEST(TrancheIdentifiers, CusipLinesWithCheckDigitsAndRecordDate)
{
    IdentDeal d(12);
    d.deal.collect();
    // Component tranches with a real identifier stop being modeling-only.
    d.tr("A")->t_kind = 2, d.tr("A")->t_model_kind = 2;
    d.tr("B")->t_kind = 2, d.tr("B")->t_model_kind = 2;
    ASSERT_EQ(d.section(" A 123456782 ISSUE_PRICE 100.5 RECORD_DATE CUR_MONTH LASTDAY\n"
                        " B 123456789 LEGAL_MATURITY 20350125\n",
                        1),
              0)
        << d.deal.msg();
    TRANCHE *a = d.tr("A"), *b = d.tr("B");
    EXPECT_STREQ(a->t_cusip, "123456782");
    EXPECT_STREQ(a->t_reported_cusip, "123456782");
    EXPECT_EQ(a->t_issue_price, 100.5);
    EXPECT_EQ(a->t_delay, -6); // (25 - 1) - 30
    EXPECT_STREQ(b->t_cusip, "123456789");
    EXPECT_EQ(b->t_legal_maturity, 20350125);
    EXPECT_EQ(a->t_model_kind, 0);
    EXPECT_EQ(b->t_model_kind, 0);
    ASSERT_EQ(d.deal.messages.size(), 2u) << d.all_messages();
    EXPECT_EQ(d.deal.messages[0].rfind("RECORD_DATE can't be earlier than paydate", 0), 0u) << d.all_messages();
    EXPECT_EQ(d.deal.levels[0], 1);
    // 12345678 has the check digit 2.
    EXPECT_EQ(d.deal.messages[1].rfind("Bad check digit in cusip \"123456789\" for deal TESTDEAL tranche \"B\" ", 0), 0u)
        << d.all_messages();
    EXPECT_EQ(d.deal.levels[1], 12);
}

TEST(TrancheIdentifiers, RecordDateForms)
{
    // Block A pays on the 25th: p - 1 = 24.
    struct Case {
        const char *form;
        int delay;
        bool message;
    } cases[] = {
        {"PREV_MONTH LASTDAY", 24, false}, {"PREV_MONTH 31", 24, false}, {"CUR_MONTH 20", 4, false},
        {"CUR_MONTH LASTDAY", -6, true},   {"PAYDATE - 0", -1, true},    {"PAYDATE - 3", 2, false},
        {"PREV_PAYDATE - 5", 34, false},
    };
    for (const Case &c : cases) {
        IdentDeal d(1);
        d.deal.collect();
        ASSERT_EQ(d.section(std::string(" A RECORD_DATE ") + c.form + "\n", 0), 0) << c.form << d.deal.msg();
        EXPECT_EQ(d.tr("A")->t_delay, c.delay) << c.form;
        EXPECT_EQ(d.deal.messages.size(), c.message ? 1u : 0u) << c.form << d.all_messages();
    }
    IdentDeal dash;
    EXPECT_NE(dash.section(" A RECORD_DATE PAYDATE 3\n", 0), 0);
    EXPECT_NE(dash.deal.msg().find("Expecting"), std::string::npos) << dash.deal.msg();
    IdentDeal word;
    EXPECT_NE(word.section(" A RECORD_DATE LATER 3\n", 0), 0);
    EXPECT_NE(word.deal.msg().find("Not a valid keyword"), std::string::npos) << word.deal.msg();
}

TEST(TrancheIdentifiers, IdentifierErrors)
{
    struct Case {
        const char *line;
        int level;
        const char *msg;
    } cases[] = {
        {" A 12345678\n", 0, " CUSIP expected here \"12345678\" identifier is too short (min length=9)"},
        {" A 1234567820\n", 0, " CUSIP expected here \"123456782...\" identifier is too long (max length=9)"},
        {" A 12345678?\n", 1, "Incorrect character in cusip \"12345678?\"  for deal TESTDEAL tranche \"A\" "},
        {" A XXXXXXXXX\n", 20, "XXXXXXXXX not allowed as cusip for deal TESTDEAL tr A"},
        {" A 123456782\n A 123456782\n", 0, "Cusip for tranche \"A\" appears twice in CDI"},
        {" C 123456782\n", 0, "Not a tranche name: C"},
        {" A 123456782 20200101 20200102\n", 0, "Unexpected CDI/CDU info"},
    };
    for (const Case &c : cases) {
        IdentDeal d(c.level);
        EXPECT_NE(d.section(c.line, 1), 0) << c.line;
        EXPECT_EQ(d.deal.msg().rfind(c.msg, 0), 0u) << c.line << d.deal.msg();
    }
    // "XXXXXXXXX" below level 20 is taken quietly; so is a line date.
    IdentDeal quiet(12);
    ASSERT_EQ(quiet.section(" A XXXXXXXXX 20200115\n", 1), 0) << quiet.deal.msg();
    EXPECT_EQ(quiet.tr("A")->t_cusip_line_date, 20200115);
    // A line without an identifier leaves the model kind alone.
    IdentDeal kept;
    kept.tr("A")->t_kind = 2, kept.tr("A")->t_model_kind = 2;
    ASSERT_EQ(kept.section(" A ISSUE_PRICE 99\n", 0), 0) << kept.deal.msg();
    EXPECT_EQ(kept.tr("A")->t_model_kind, 2);
    // MISCINFO takes keywords only.
    IdentDeal misc;
    EXPECT_NE(misc.section(" A 123456782\n", 0), 0);
    EXPECT_EQ(misc.deal.msg().rfind("Unexpected CDI/CDU info - token not parsed is 123456782", 0), 0u) << misc.deal.msg();
}

TEST(TrancheIdentifiers, UpdateFilesKeepTheDealFilesIdentifier)
{
    IdentDeal d(1);
    ASSERT_EQ(d.section(" A 123456782\n", 1), 0) << d.deal.msg();
    d.deal.collect();
    ASSERT_EQ(d.section(" A 38259P508 0.5 0.25\n B 38259P508 0.9 AMT 1800 INTPMT 7.5 PAYMENT_DATE 20200325\n"
                        " C 123456782 1 1\n",
                        2, true),
              0)
        << d.deal.msg();
    EXPECT_STREQ(d.tr("A")->t_cusip, "123456782"); // kept silently
    EXPECT_EQ(d.tr("A")->t_cdu_factor, 0.5);
    EXPECT_EQ(d.tr("A")->t_cdu_value, 0.25);
    EXPECT_STREQ(d.tr("B")->t_cusip, "38259P508"); // taken, with the level-1 message
    EXPECT_EQ(d.tr("B")->t_cdu_factor, 0.9);
    EXPECT_EQ(d.tr("B")->t_cdu_amount, 1800.0);
    ASSERT_EQ(d.deal.messages.size(), 1u) << d.all_messages();
    EXPECT_EQ(d.deal.messages[0], "Cusip for tranche \"B\" in CDU, but not in CDI for deal TESTDEAL");
    // Both lines report their values for the period of the update month.
    const auto &calls = testsupport::reported_calls(d.cmop);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].trp, d.tr("B"));
    EXPECT_EQ(calls[1].values.treported_intpmt, 7.5);
    EXPECT_EQ(calls[1].values.treported_prinpmt, 8888888.0); // not reported
    EXPECT_EQ(calls[1].values.treported_paydate, 20200325);
    EXPECT_EQ(calls[1].mode, 0);
}

TEST(TrancheIdentifiers, FurtherIdentifiersAndTexts)
{
    IdentDeal d(12);
    d.cmop->cmo_master_trust = 1;
    d.deal.collect();
    ASSERT_EQ(d.section(" A ALT_CUSIP 123456782 ALT_CUSIP 123456782 ALT_CUSIP 38259P508 ISIN US0378331005 "
                        "CINS G12345678 CSI 123456 USED 987654321 COMMENT \"First Note\" FULL_NAME \"Class A\"\n"
                        " B USED ZZ1234567 MUSIP 123456789 CORRESPONDING_SERIES_ISSUANCE_TRANCHE OTHERDEAL \"A1\"\n",
                        0),
              0)
        << d.deal.msg();
    TRANCHE *a = d.tr("A"), *b = d.tr("B");
    ASSERT_EQ(a->t_n_alt_cusips, 2);
    EXPECT_STREQ(a->t_alt_cusips[1], "38259P508");
    ASSERT_EQ(a->t_n_isins, 1);
    EXPECT_STREQ(a->t_isins[0], "US0378331005");
    EXPECT_EQ(a->t_n_cinss, 1);
    EXPECT_EQ(a->t_n_csis, 1);
    EXPECT_STREQ(a->t_used_cusip, ""); // a real CUSIP is refused as USED
    EXPECT_STREQ(a->t_comment, "First Note");
    EXPECT_STREQ(a->t_full_name, "Class A");
    EXPECT_STREQ(b->t_used_cusip, "ZZ1234567");
    EXPECT_STREQ(b->t_csi_deal, "OTHERDEAL");
    EXPECT_STREQ(cm_longname(b->t_csi_trname), "A1");
    const std::string all = d.all_messages();
    EXPECT_NE(all.find("USED cusip can only be NORVA fake cusip for deal TESTDEAL tr A"), std::string::npos) << all;
    EXPECT_NE(all.find("MUSIP \"123456789\" should start from letter and should have 'M' at the end for deal TESTDEAL."),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("Bad check digit in CINS \"G12345678\""), std::string::npos) << all;
    EXPECT_EQ(all.find("MASTER_TRUST"), std::string::npos) << all;

    IdentDeal twice(12);
    twice.deal.collect();
    ASSERT_EQ(twice.section(" A COMMENT \"x\" COMMENT \"y\" CORRESPONDING_SERIES_ISSUANCE_TRANCHE D \"A\" "
                            "CORRESPONDING_SERIES_ISSUANCE_TRANCHE E \"B\"\n",
                            0),
              0)
        << twice.deal.msg();
    EXPECT_STREQ(twice.tr("A")->t_comment, "y");
    EXPECT_STREQ(twice.tr("A")->t_csi_deal, "E");
    const std::string msgs = twice.all_messages();
    EXPECT_NE(msgs.find("Duplicated TRANCHE COMMENT for deal TESTDEAL tranche A"), std::string::npos) << msgs;
    EXPECT_NE(msgs.find("Duplicated CORRESPONDING_SERIES_ISSUANCE_TRANCHE entry for tranche A"), std::string::npos) << msgs;
    EXPECT_NE(msgs.find("CORRESPONDING_SERIES_ISSUANCE_TRANCHE requires deal to be tagged as MASTER_TRUST"),
              std::string::npos)
        << msgs;
}

// A CORRESPONDING_SERIES_ISSUANCE_TRANCHE pair with an empty tranche name
// is reported at level 1, beside the missing MASTER_TRUST tag (the name
// reader has reported the missing name first).
TEST(TrancheIdentifiers, CorrespondingSeriesTrancheWithoutAName)
{
    IdentDeal d(1);
    d.deal.collect();
    ASSERT_EQ(d.section(" A CORRESPONDING_SERIES_ISSUANCE_TRANCHE OTHERDEAL \"\"\n", 0), 0) << d.deal.msg();
    const std::string msgs = d.all_messages();
    EXPECT_NE(msgs.find("Improper dealname tranchename pair for CORRESPONDING_SERIES_ISSUANCE_TRANCHE\n"),
              std::string::npos)
        << msgs;
}

TEST(TrancheIdentifiers, AllTranchesAndCreditSupport)
{
    IdentDeal d;
    ASSERT_EQ(d.section(" ALL_TRANCHES ISSUE_YIELD 4.25 CREDIT_SUPPORT NA\n", 0), 0) << d.deal.msg();
    for (const char *name : {"A", "B"}) {
        EXPECT_EQ(d.tr(name)->t_issue_yield, 4.25) << name;
        EXPECT_EQ(d.tr(name)->t_flags & 3, 3) << name;
        EXPECT_EQ(d.tr(name)->t_block_list->trblk_blkp->pb_flags & 3, 3) << name;
    }
    ASSERT_EQ(d.section(" A CREDIT_SUPPORT ORIG 5.5 BASIS 2\n", 0), 0) << d.deal.msg();
    ASSERT_NE(d.tr("A")->t_credsupp_recs, nullptr);
    EXPECT_EQ(d.tr("A")->t_credsupp_recs[2].csr_orig_support, 5.5);
    EXPECT_EQ(d.tr("A")->t_credsupp_recs[2].csr_basis, 2.0);
    EXPECT_NE(d.section(" B CREDIT_SUPPORT MAYBE\n", 0), 0);
    EXPECT_EQ(d.deal.msg().rfind("Unknown option following CREDIT_SUPPORT", 0), 0u) << d.deal.msg();
}

TEST(TrancheIdentifiers, ChildDealNamesCannotLeaveTheDealDirectory)
{
    IdentDeal d;
    EXPECT_NE(d.section(" A CREDIT_SUPPORT_FROM_CHILD_DEAL ../../x \"A1\"\n", 0), 0);
    EXPECT_NE(d.deal.msg().find("../../X"), std::string::npos) << d.deal.msg();
    EXPECT_NE(d.deal.msg().find("CREDIT_SUPPORT_FROM_CHILD_DEAL"), std::string::npos) << d.deal.msg();
    // A plain name becomes a reference to the child's tranche A1 (kind 64).
    IdentDeal plain;
    ASSERT_EQ(plain.section(" A CREDIT_SUPPORT_FROM_CHILD_DEAL NO_CHECK CHILD1 \"A1\"\n", 0), 0) << plain.deal.msg();
    const DEALREF *refp = plain.cmop->cmo_dealrefp;
    ASSERT_NE(refp, nullptr);
    EXPECT_STREQ(refp->dr_dealname, "CHILD1");
    EXPECT_STREQ(refp->dr_trnames[0], "A1");
    EXPECT_EQ(refp->dr_kinds, DEALREF_KIND_CREDIT);
    EXPECT_EQ(plain.tr("A")->t_credsupp_no_check, 1);
    EXPECT_EQ(plain.cmop->cmo_has_child_credit_support, 1);
}

// The number of an agency of the environment's table (the built-in MD, SP,
// DP and FT where the deal's directory has no RAT_AGCY.IDL).
int agency(CMO *cmop, const char *code)
{
    CMOENV *envp = cmop->cmo_cmoenvp;
    for (int i = 0; i < envp->cmoenv_n_rating_agencies; i++)
        if (!strcmp(((RATING_AGENCY *)envp->cmoenv_rating_agencies[i])->ragency_code, code)) return i;
    ADD_FAILURE() << "no agency " << code;
    return 0;
}

TEST(TrancheIdentifiers, RatingsOfTheDealFileAndOfUpdates)
{
    IdentDeal d;
    ASSERT_EQ(d.section(" A RATINGS NO_RATING\n", 0), 0) << d.deal.msg();
    EXPECT_EQ(d.cmop->cmo_has_cdi_ratings, 1);
    EXPECT_EQ(d.tr("A")->t_cdi_ratings, nullptr);
    // Deal file: the pairs, then the line goes on with the next keyword.
    ASSERT_EQ(d.section(" A RATINGS MD \"Aaa\" SP \"AAA\" ASOF 20200101 ISSUE_PRICE 100\n", 0), 0) << d.deal.msg();
    const TRANCHE *a = d.tr("A");
    const int md = agency(d.cmop, "MD"), sp = agency(d.cmop, "SP"), ft = agency(d.cmop, "FT");
    ASSERT_NE(a->t_cdi_ratings, nullptr);
    EXPECT_EQ(a->t_n_rating_agencies, d.cmop->cmo_cmoenvp->cmoenv_n_rating_agencies);
    EXPECT_STREQ(a->t_cdi_ratings[md], "Aaa");
    EXPECT_STREQ(a->t_cdi_ratings[sp], "AAA");
    EXPECT_EQ(a->t_cdi_ratings[ft], nullptr);
    EXPECT_EQ(a->t_issue_price, 100.0);
    ASSERT_EQ(d.cmop->cmo_n_used_rating_agencies, 2);
    EXPECT_EQ(d.cmop->cmo_used_rating_agencies[0], md);
    EXPECT_EQ(d.cmop->cmo_used_rating_agencies[1], sp);
    // Update: the first group is the current ratings with the update's as-of
    // date, the group after AT_PAYDATE the ratings at the payment date.
    d.cmop->cmo_full_asof_date = 20200615;
    ASSERT_EQ(d.section(" A RATINGS MD \"Aa1\" SP \"AA+\" AT_PAYDATE FT \"AAA\"\n", 0, true), 0) << d.deal.msg();
    ASSERT_NE(a->t_cur_ratings, nullptr);
    ASSERT_NE(a->t_paydate_ratings, nullptr);
    EXPECT_STREQ(a->t_cur_ratings[md], "Aa1");
    EXPECT_STREQ(a->t_cur_ratings[sp], "AA+");
    EXPECT_EQ(a->t_cur_ratings[ft], nullptr);
    EXPECT_EQ(a->t_cur_rating_dates[md], 20200615);
    EXPECT_STREQ(a->t_paydate_ratings[ft], "AAA");
    EXPECT_EQ(a->t_paydate_ratings[md], nullptr);
    EXPECT_STREQ(a->t_cdi_ratings[md], "Aaa"); // the deal file's stay
    EXPECT_EQ(d.cmop->cmo_n_used_rating_agencies, 3);
    // An update before the first update month of the pass is read and dropped.
    d.cmop->cmo_run_first_cdu_date = d.cmop->cmo_pars_cdu_date + 1;
    ASSERT_EQ(d.section(" A RATINGS MD \"Baa1\"\n", 0, true), 0) << d.deal.msg();
    EXPECT_STREQ(a->t_cur_ratings[md], "Aa1");
}

TEST(TrancheIdentifiers, RatingRefusals)
{
    struct Row {
        const char *line;
        int level;
        const char *message; // "" reads
    } rows[] = {
        {" A RATING XX \"A\"\n", 0, "For deal TESTDEAL, rating XX was not found in rat_agcy.idl"},
        {" A RATING 5\n", 0, "Undefined bond rating agency, 5, provided"},
        {" A RATING ISSUE_PRICE 100\n", 0, "Undefined bond rating agency, ISSUE_PRICE, provided"},
        {" A RATINGS MD \"Aaa\" AT_PAYDATE ISSUE_PRICE 100\n", 0, "Undefined bond rating agency, ISSUE_PRICE, provided"},
        {" A RATINGS MD \"Aaa\" MD \"Aa1\"\n", 11, ""},
        {" A RATING_WATCH ( XX UPGRADE 20200301 )\n", 0, "Undefined bond rating agency, XX, provided"},
        {" A RATING_WATCH ( MD SIDEWAYS 20200301 )\n", 0, "Incorrect syntax at \"SIDEWAYS\". Not a valid keyword"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        IdentDeal d(r.level);
        const int rc = d.section(r.line, 0);
        EXPECT_EQ(rc != 0, r.message[0] != 0) << d.deal.msg();
        if (r.message[0]) {
            EXPECT_EQ(d.deal.msg(), r.message);
        } else {
            EXPECT_STREQ(d.tr("A")->t_cdi_ratings[agency(d.cmop, "MD")], "Aa1"); // the later one
        }
    }
}

// At level 12 a second rating of one agency in the deal file is reported
// (after the table's own report of the missing RAT_AGCY.IDL); the later
// rating is kept.
TEST(TrancheIdentifiers, DuplicatedRatingAtLevelTwelve)
{
    IdentDeal d(12);
    d.deal.collect();
    ASSERT_EQ(d.section(" A RATINGS MD \"Aaa\" MD \"Aa1\"\n", 0), 0) << d.deal.msg();
    const std::string msgs = d.all_messages();
    EXPECT_NE(msgs.find("Duplicated RATING MD for deal TESTDEAL tranche A\n"), std::string::npos) << msgs;
    EXPECT_STREQ(d.tr("A")->t_cdi_ratings[agency(d.cmop, "MD")], "Aa1");
}

TEST(TrancheIdentifiers, RatingWatchesOfCountingUpdates)
{
    IdentDeal d;
    ASSERT_EQ(d.section(" A RATING_WATCH ( MD DOWNGRADE 20200301 ) RATING_WATCH (SP REMOVE 20200401) INTPMT 5\n", 2, true),
              0)
        << d.deal.msg();
    const RATING_WATCH *w = d.tr("A")->t_rating_watches;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->rw_agencyno, agency(d.cmop, "MD"));
    EXPECT_EQ(w->rw_action, 2); // DOWNGRADE
    EXPECT_EQ(w->rw_date, 20200301);
    ASSERT_NE(w->rw_nextp, nullptr);
    EXPECT_EQ(w->rw_nextp->rw_agencyno, agency(d.cmop, "SP"));
    EXPECT_EQ(w->rw_nextp->rw_action, 4); // REMOVE
    EXPECT_EQ(w->rw_nextp->rw_nextp, nullptr);
    EXPECT_EQ(d.tr("A")->t_reported[TREP_INTPMT], 5.0);
}

TEST(TrancheIdentifiers, AnErrorInAnAdditionalPaymentLineDropsThatLineOnly)
{
    IdentDeal d;
    d.cmop->cmo_pars_cdu_date = 20200501;
    ASSERT_EQ(d.section(" A 123456782 1 0 INTPMT BAD\n B 38259P508 0.5 0 INTPMT 3\n", 3, true), 0) << d.deal.msg();
    const auto &calls = testsupport::reported_calls(d.cmop);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].trp, d.tr("B")); // the real tranche, not the temporary one
    EXPECT_EQ(calls[0].values.treported_intpmt, 3.0);
    EXPECT_EQ(calls[0].mode, 1);
    EXPECT_EQ(calls[0].period, 4); // May after a first payment in February
    EXPECT_STREQ(d.tr("B")->t_cusip, ""); // a mode-3 identifier is dropped
    EXPECT_EQ(d.tr("B")->t_cdu_factor, 0.0);
    EXPECT_EQ(d.cmop->cmo_errdie_trap_fcn, nullptr);
}

TEST(TrancheIdentifiers, MusipForm)
{
    struct Case {
        const char *in, *out;
        int r;
    } cases[] = {
        {"123456782", "123456782", 0}, // a right check digit: unchanged
        {"123456789", "Z3456789M", 0}, // a wrong one
        {"38259P50?", "", 1},          // no value for a character
        {"XXXXXXXXX", "XXXXXXXXX", 0},
        {"AB1234567", "A1234567M", 0},
        {"12345", "", 1},
    };
    for (const Case &c : cases) {
        char out[10] = "junk";
        EXPECT_EQ(cmo_cusip_to_musip(c.in, out), c.r) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
    // With the host's altu_use_musip, a line's identifier is kept in MUSIP
    // form, or the line's MUSIP replaces it.
    IdentDeal d;
    d.alteruse.altu_use_musip = 1;
    d.cmop->cmo_alterusep = &d.alteruse;
    ASSERT_EQ(d.section(" A 123456789\n B 38259P508 MUSIP Q8259P50M\n", 1), 0) << d.deal.msg();
    EXPECT_STREQ(d.tr("A")->t_cusip, "Z3456789M");
    EXPECT_EQ(d.tr("A")->t_cusip_is_musip, 1);
    EXPECT_STREQ(d.tr("B")->t_cusip, "Q8259P50M");
    EXPECT_STREQ(d.tr("B")->t_reported_cusip, "Q8259P50M");
}

} // namespace
