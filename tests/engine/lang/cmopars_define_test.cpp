// The DEFINE record: dispatch, the forms read by the dispatcher, #var
// declarations with standard variables and STANDVAR.IDL, ranges and
// expected values, triggers, credit enhancements and optional redemptions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/load/cmodealref.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmolists_min.h"
#include "tests/support/define_fixture.h"
#include "recfile/datapipe.h"
#include "support/fileio.h"
#include "support/tempdir.h"

namespace {

using testsupport::DealVintage;

// Drives the DEFINE record from its text down to the CMO's lists and checks values, numbering,
// records and messages. A sub-keyword leads to the reader of its form; other text is taken as a
// #var declaration, which may create a DEFINEVAR and fill its gaps from STANDVAR.IDL. The check
// level and the deal's creation date decide which graded messages appear, so some tests repeat a
// record under several of them. State builds up within one DefineDeal, so the order of records
// matters. While messages are collected, parsing goes on past them; a fatal stop is seen only
// without that trap.
constexpr DealVintage at_cutoff(int64_t date) { return DealVintage{date, 20200115, false}; }
// Dates are plain YYYYMMDD numbers, so subtracting 1 gives the previous day only if the day is not
// the first of a month: 20060617 becomes 20060616.
constexpr DealVintage day_before(int64_t date) { return DealVintage{date - 1, 20200115, false}; }

// Finds the text anywhere inside a collected message, so callers can leave out the parts that
// vary.
bool has_message(const testsupport::OneRecordDeal &deal, const std::string &text)
{
    for (const std::string &m : deal.messages)
        if (m.find(text) != std::string::npos) return true;
    return false;
}

// ---- The deal: standard variables, #var kinds, arrays and triggers ----

TEST(DefineRecord, StandardVariablesArraysAndTriggersOfOneDeal)
{
    // Level 12 is needed for the clamping message checked further down.
    DefineDeal d(12);
    d.deal.collect();
    CMO *cmop = d.deal.cmop;
    EXPECT_EQ(d.define("DEFINE STANDARDIZE TR_SCALE_PCT TRANCHE \"A\" #TS = 50"), 0) << d.deal.msg();
    EXPECT_EQ(d.define("DEFINE STANDARDIZE ORIG_COLL_BAL GROUP 1 CONSTANT #OB = 0"), 0) << d.deal.msg();
    EXPECT_EQ(d.define("DEFINE RANGE HARD MIN 0 RANGE HARD MAX 100 STANDARDIZE OCT_VAL #O = 150"), 0) << d.deal.msg();
    // The declaration leaves out SLIPPERY and STICKY on purpose, and its expression uses #TS,
    // which the first record has already declared.
    EXPECT_EQ(d.define("DEFINE DYNAMIC #D = #TS + 1"), 0) << d.deal.msg();
    EXPECT_EQ(d.define("DEFINE VARNAMES #T[3], #R[2, ROLLING]"), 0) << d.deal.msg();
    EXPECT_EQ(d.define("DEFINE TRIGGER \"T1\", \"T2\""), 0) << d.deal.msg();

    // TR_SCALE_PCT is no built-in type: the row's APPLICABLE_TO TRANCHE makes
    // it TRANCHE_INFO (41), its name enters the environment's list at 57.
    DEFINEVAR *ts = d.record("#TS");
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(ts->dv_stdvar_type, 41);
    EXPECT_STREQ(ts->dv_stdvar_typename, "TR_SCALE_PCT");
    EXPECT_EQ(ts->dv_trancheno, 1);
    EXPECT_EQ(ts->dv_kind, DV_KIND_STANDARDSTATIC);
    EXPECT_EQ(ts->dv_accept_override, 1); // FORECASTABLE YES
    EXPECT_TRUE(ts->dv_flags & 4);        // scalar
    // The full name includes the tranche the variable is tied to, while the base name leaves it
    // out.
    EXPECT_STREQ(ts->dv_full_name, "Scaling of tranche A");
    EXPECT_STREQ(ts->dv_base_full_name, "Scaling");
    EXPECT_EQ(cm_find_standardize_typename(nullptr, cmop, "TR_SCALE_PCT", 0), 57);
    EXPECT_EQ(cmop->cmo_has_tr_scale_pct, 1);
    EXPECT_EQ(d.var("#TS")->symvar_value, 50.0);

    // ORIG_COLL_BAL 0 is stored as 1e-20, in the #var and in group 1.
    EXPECT_EQ(d.var("#OB")->symvar_value, 1e-20);
    // A standardized constant for a group is written through to the group itself, so both copies
    // have to agree.
    EXPECT_EQ(cmop->cmo_vgroupp[1]->group_orig_coll_bal, 1e-20);
    EXPECT_STREQ(d.record("#OB")->dv_full_name, "Original balance of group 1");
    EXPECT_EQ(d.record("#OB")->dv_flags & 1, 1u); // a standardized CONSTANT

    // 150 is clamped to the HARD MAX with the level-12 message.
    EXPECT_EQ(d.var("#O")->symvar_value, 100.0);
    EXPECT_TRUE(has_message(d.deal, "for deal TESTDEAL, #O has starting value (150.000000) outside a defined HARD MIN or HARD MAX range"));

    // DYNAMIC without SLIPPERY or STICKY is SLIPPERY, with the vintage message.
    EXPECT_EQ(d.record("#D")->dv_kind, DV_KIND_DYNAMIC);
    EXPECT_EQ(d.record("#D")->dv_mode, 0);
    EXPECT_TRUE(has_message(d.deal, "define DYNAMIC #var requires explicit {SLIPPERY|STICKY} keyword"));

    // #T has cells 1 to 3; 4 is out of range (fatal, once messages are
    // no longer collected).
    d.deal.cmop->cmo_errdie_trap_fcn = nullptr;
    // Storing into a cell of a declared array also goes through DEFINE, and the highest index
    // equals the declared size.
    EXPECT_EQ(d.define("DEFINE #T[3] = 1"), 0) << d.deal.msg();
    EXPECT_NE(d.define("DEFINE #T[4] = 1"), 0);
    EXPECT_EQ(d.deal.msg(), "bad array index value");

    ASSERT_NE(cm_trigname_p(cmop, "T1"), nullptr);
    // Triggers are numbered from 1 in the order of their names, within one record as well.
    EXPECT_EQ(cm_trigname_p(cmop, "T1")->trig_no, 1);
    EXPECT_EQ(cm_trigname_p(cmop, "T2")->trig_no, 2);
    EXPECT_EQ(cm_trigname_p(cmop, "T2")->trig_type, 99);
    // A new trigger's values start at 8888888, the mark of a value that was never set.
    EXPECT_EQ(cm_trigname_p(cmop, "T2")->trig_trigval.trigval_cur, 8888888.0);
}

// The DYNAMIC keyword check (cut-off 2005-11-02) and the check of derived
// full names (cut-off 2006-06-17), each at its date and the day before.
TEST(DefineRecord, VintageCutOffs)
{
    // The two dates are consecutive days around the cut-off. The record is accepted on both, and
    // only the message depends on the date.
    for (int64_t created : {20051102LL, 20051101LL}) {
        SCOPED_TRACE(created);
        DefineDeal d(12, DealVintage{created, 20200115, false});
        d.deal.collect();
        EXPECT_EQ(d.define("DEFINE DYNAMIC #D = 1"), 0);
        EXPECT_EQ(has_message(d.deal, "requires explicit {SLIPPERY|STICKY}"), created == 20051102);
    }
    const std::string dup = "STANDARDIZE variable has duplicated full name \"Original balance of group 1\"";
    for (DealVintage v : {at_cutoff(20060617), day_before(20060617)}) {
        SCOPED_TRACE(v.ctrlno_created);
        DefineDeal d(12, v);
        d.deal.collect();
        // Both constants have the same type and group, so the table's template gives them the same
        // full name; neither declares a name itself.
        EXPECT_EQ(d.define("DEFINE STANDARDIZE ORIG_COLL_BAL GROUP 1 CONSTANT #A = 5"), 0);
        EXPECT_EQ(d.define("DEFINE STANDARDIZE ORIG_COLL_BAL GROUP 1 CONSTANT #B = 6"), 0);
        EXPECT_EQ(has_message(d.deal, dup), v.ctrlno_created == 20060617);
    }
}

// One harness over the error-checking levels: which graded messages a
// record raises at levels 0, 1, 10, 12 and 20.
TEST(DefineRecord, GradedMessagesByLevel)
{
    // A row holds an optional record that prepares the deal, the record under test, a part of its
    // message and the lowest level at which that message is raised.
    struct Row {
        const char *first;
        const char *record;
        const char *message;
        int level;
    };
    // Repeats within one record and repeats over two records are both covered; the latter need the
    // preparing record.
    const Row rows[] = {
        {nullptr, "DEFINE CLASS \"C1\", \"C1\"", "Class defined more than once - C1", 1},
        {nullptr, "DEFINE SCHEDULE \"S1\" + \"S1\"", "Schedule defined more than once - S1", 1},
        {"DEFINE TRIGGER \"T\"", "DEFINE TRIGGER \"T\"", "Trigger defined more than once - T", 1},
        {nullptr, "DEFINE TRIGGER \"T\" XYZ", "Unexpected info after define TRIGGER statement - XYZ", 1},
        {nullptr, "DEFINE #X = 1 JUNK", "Unexpected characters in record after assignment to #X", 1},
        {nullptr, "DEFINE STANDARDIZE ASSET ORIG_COLL_BAL GROUP 1 CONSTANT #B = 2",
         "ASSET keyword can not be applied to standardized #var that do not accept override", 10},
        {"DEFINE IDXFILE \"A.IDX\"", "DEFINE IDXFILE \"B.IDX\"", "Duplicated DEFINE IDXFILE line", 12},
        {nullptr, "DEFINE COLLATVAR_OVER_PHASE JUNK", "Unexpected info after define statement - JUNK", 12},
        {nullptr, "DEFINE STANDARDIZE OCT_VAL STANDARDIZE OCT_VAL #V = 1", "duplicated STANDARDIZE keyword not allowed", 12},
    };
    for (const Row &row : rows) {
        // The levels lie on and around the thresholds 1, 10 and 12. A row with level 10, for
        // example, must be silent at 0 and 1 and raise its message at 10, 12 and 20.
        for (int level : {0, 1, 10, 12, 20}) {
            SCOPED_TRACE(std::string(row.record) + " at level " + std::to_string(level));
            // Each pair of row and level needs an empty deal, as a name left from an earlier round
            // would itself count as a duplicate.
            DefineDeal d(level);
            d.deal.collect();
            if (row.first) {
                ASSERT_EQ(d.define(row.first), 0);
            }
            // The record succeeds whether or not the message is raised, because collected graded
            // messages do not stop it.
            EXPECT_EQ(d.define(row.record), 0);
            EXPECT_EQ(has_message(d.deal, row.message), level >= row.level);
        }
    }
}

// ---- The dispatcher ----

TEST(DefineDispatch, SubKeywordsAreWholeWordsAndOthersDeclareVars)
{
    DefineDeal d(12);
    EXPECT_EQ(d.define("DEFINE #X = 2 * 3"), 0) << d.deal.msg();
    EXPECT_EQ(d.var("#X")->symvar_value, 6.0);
    EXPECT_EQ(d.record("#X"), nullptr); // plain STATIC: no record
    // SYMVAR takes the same path as a declaration without a keyword. As #X has no record, the
    // second declaration is accepted and replaces the value 6.
    EXPECT_EQ(d.define("DEFINE SYMVAR #X = 7"), 0);
    EXPECT_EQ(d.var("#X")->symvar_value, 7.0);
    // CLASSES is no CLASS form: the #var reader takes it (and finds no #).
    EXPECT_NE(d.define("DEFINE CLASSES"), 0);
    // The CLASS reader would have complained about a missing quote; the absence of its message
    // shows that the word was not matched by its beginning.
    EXPECT_EQ(d.deal.msg().find("CLASS name with quote expected"), std::string::npos);
    // A "!" comment after a form is no leftover text.
    d.deal.collect();
    EXPECT_EQ(d.define("DEFINE TR_INDEXDEPS_ALL ! all tranches"), 0);
    EXPECT_TRUE(d.deal.messages.empty());
    EXPECT_EQ(d.deal.cmop->cmo_tr_indexdeps_all, 1);
    // The list is in sorted order, as the bisection needs.
    for (int i = 1; i < DEFINE_LIST_COUNT; i++) EXPECT_LT(strcmp(define_list[i - 1], define_list[i]), 0) << define_list[i];
}

TEST(DefineDispatch, ClassesAndSchedulesAreNumberedInOrder)
{
    DefineDeal d(1);
    // Plus, ampersand and comma all separate names, and the separator has no influence on the
    // numbering.
    ASSERT_EQ(d.define("DEFINE CLASS \"A1\" + \"B1\" & \"C1\""), 0) << d.deal.msg();
    ASSERT_EQ(d.define("DEFINE SCHEDULE \"S1\", \"S2\""), 0) << d.deal.msg();
    CMO *cmop = d.deal.cmop;
    EXPECT_EQ(cmop->cmo_nclasses, 3);
    std::vector<std::string> names;
    // Number and name are joined into one string, so a single comparison checks the list's order,
    // its length and the numbering.
    for (CLASS *p = cmop->cmo_first_classp; p; p = p->class_nextp) names.push_back(std::to_string(p->class_no) + p->class_name);
    EXPECT_EQ(names, (std::vector<std::string>{"1A1", "2B1", "3C1"}));
    ASSERT_NE(cmop->cmo_vsched, nullptr);
    EXPECT_EQ(cmop->cmo_vsched->sched_next->sched_no, 2);
    EXPECT_EQ(cmop->cmo_vsched->sched_decl_state, 'c');
    // A name without its quote is fatal at every level.
    d.deal.set_level(0);
    EXPECT_NE(d.define("DEFINE CLASS C2"), 0);
    EXPECT_EQ(d.deal.msg(), "CLASS name with quote expected");
    EXPECT_NE(d.define("DEFINE SCHEDULE S3"), 0);
    EXPECT_EQ(d.deal.msg(), "SCHEDULE name with quote expected");
}

TEST(DefineDispatch, IndexFileFeatureAndFirstAccrual)
{
    DefineDeal d(12);
    CMO *cmop = d.deal.cmop;
    d.deal.collect();
    ASSERT_EQ(d.define("DEFINE IDXFILE \"DEAL1.IDX\""), 0);
    EXPECT_STREQ(cmop->cmo_idx_filename, "DEAL1.IDX");
    // With a SINCE date the record goes along with the file name given before and raises nothing.
    // The same record without a date draws the message checked below.
    ASSERT_EQ(d.define("DEFINE IDXFILE USE_INTERNAL_IDX_INFO SINCE 20050101"), 0);
    EXPECT_EQ(cmop->cmo_internal_idx_since, 20050101);
    EXPECT_TRUE(d.deal.messages.empty());
    ASSERT_EQ(d.define("DEFINE IDXFILE USE_INTERNAL_IDX_INFO"), 0);
    EXPECT_TRUE(has_message(d.deal, "DEFINE IDXFILE USE_INTERNAL_IDX_INFO line found but DEFINE IDXFILE line previously declared"));
    // While messages are collected, a fatal error would not end the record, so the trap is removed
    // before the refusals below.
    d.deal.cmop->cmo_errdie_trap_fcn = nullptr;
    EXPECT_NE(d.define("DEFINE IDXFILE DEAL2"), 0);
    EXPECT_EQ(d.deal.msg(), " DEFINE IDXFILE expects quoted \"IDX_filename\" or USE_INTERNAL_IDX_INFO");

    EXPECT_EQ(d.define("DEFINE FEATURE_REQUIRED \"3.1A_PAY_RECOLLAT_ANYGROUPS\""), 0);
    ASSERT_NE(cmop->cmo_features_required, nullptr);
    // The known feature is marked by a flag at its own index, here 0, and its text is not stored.
    EXPECT_EQ(cmop->cmo_features_required[0], 1);
    EXPECT_NE(d.define("DEFINE FEATURE_REQUIRED \"3.1B\""), 0);
    EXPECT_EQ(d.deal.msg(), "Deal TESTDEAL:  \"3.1B\" is not a valid keyword for DEFINE FEATURE_REQUIRED ");

    EXPECT_NE(d.define("DEFINE FIRST_COLLAT_ACCRUAL FROM_CUTOFF_PLUS_1"), 0);
    EXPECT_EQ(d.deal.msg(), "DEFINE FIRST_COLLAT_ACCRUAL FROM_CUTOFF_PLUS_1 requires definition of CUTOFF date");
    // The form depends on the cutoff date having been set before it. The day after is worked out
    // on the calendar: 20051231 leads to 20060101, not to 20051232.
    cmop->cmo_cutoff_date = 20051231;
    EXPECT_EQ(d.define("DEFINE FIRST_COLLAT_ACCRUAL FROM_CUTOFF_PLUS_1"), 0);
    EXPECT_EQ(cmop->cmo_first_collat_accrual_date, 20060101);
    EXPECT_EQ(cmop->cmo_first_collat_accrual, 2);
    EXPECT_EQ(d.define("DEFINE FIRST_COLLAT_ACCRUAL FROM_DATE 20070315"), 0);
    EXPECT_EQ(cmop->cmo_first_collat_accrual_date, 20070315);
    EXPECT_EQ(d.define("DEFINE FIRST_COLLAT_ACCRUAL FULL"), 0);
    // FULL also clears the date that the record before it had set.
    EXPECT_EQ(cmop->cmo_first_collat_accrual_date, 0);
}

TEST(DefineDispatch, ObsoleteGroupNamesAndClassPresentValueConditions)
{
    DefineDeal d(10);
    CMO *cmop = d.deal.cmop;
    ASSERT_EQ(d.define("DEFINE OBSOLETE_GROUP_NAMES \"OLD1\", \"OLD2\""), 0) << d.deal.msg();
    ASSERT_NE(cmop->cmo_obsolete_group_names, nullptr);
    EXPECT_STREQ(cmop->cmo_obsolete_group_names[0], "OLD1");
    EXPECT_STREQ(cmop->cmo_obsolete_group_names[1], "OLD2");
    // The list ends with a null pointer, so it can be walked without a count.
    EXPECT_EQ(cmop->cmo_obsolete_group_names[2], nullptr);

    // The class has to exist when the record is read; the form does not create it.
    EXPECT_NE(d.define("DEFINE PV_CLASS_CALC_WHEN \"C9\" = 1"), 0);
    EXPECT_EQ(d.deal.msg(), "unknown class name \"C9\"");
    ASSERT_EQ(d.define("DEFINE CLASS \"C1\""), 0);
    ASSERT_EQ(d.define("DEFINE PV_CLASS_CALC_WHEN \"C1\" = 1"), 0) << d.deal.msg();
    EXPECT_NE(cmop->cmo_first_classp->class_pv_calc_when, nullptr);
    // A second condition replaces the first, with the level-10 message.
    d.deal.collect();
    ASSERT_EQ(d.define("DEFINE PV_CLASS_CALC_WHEN \"C1\" = 2"), 0);
    EXPECT_TRUE(has_message(d.deal, "PV_CLASS_CALC_WHEN for class \"C1\" already defined"));
    EXPECT_NE(cmop->cmo_first_classp->class_pv_calc_when, nullptr);
}

// Names from deal text that become file names beside the deal's own may
// not lead out of its directory.
TEST(DefineDispatch, FileNamesFromDealTextStayInTheDealDirectory)
{
    // Each row pairs a record with the beginning of the message it must raise. Parent steps, a
    // subdirectory and a drive prefix are covered, as is a name inside an IMPORT formula, which
    // has no quotes.
    const char *rows[][2] = {
        {"DEFINE IDXFILE \"../../x\"", "DEFINE IDXFILE"},
        {"DEFINE IDXFILE \"SUB/X.IDX\"", "DEFINE IDXFILE"},
        {"DEFINE IDXFILE \"C:\\X.IDX\"", "DEFINE IDXFILE"},
        {"DEFINE DEALREF \"../../x\"", "DEFINE DEALREF"},
        {"DEFINE IMPORT #I = #E(../../x)", "DEFINE IMPORT"},
    };
    for (auto &row : rows) {
        SCOPED_TRACE(row[0]);
        // Level 0 shows that the refusal does not depend on the check level.
        DefineDeal d(0);
        EXPECT_NE(d.define(row[0]), 0);
        EXPECT_EQ(d.deal.msg().rfind(row[1], 0), 0u) << d.deal.msg();
        EXPECT_NE(d.deal.msg().find("may not hold"), std::string::npos) << d.deal.msg();
        // The refused name must not have been stored before the check.
        EXPECT_EQ(d.deal.cmop->cmo_idx_filename, nullptr);
    }
}

// DEFINE DEALREF: the accepted keywords set nothing; the others set the
// entry's flags and date.
TEST(DefineDispatch, DealReferenceKeywords)
{
    DefineDeal d(0);
    ASSERT_EQ(d.define("DEFINE DEALREF \"X\" WHOLE_DEAL INTERNAL PARSE_WITH_COLLAT"), 0) << d.deal.msg();
    ASSERT_EQ(d.define("DEFINE DEALREF \"Y\" MAKE_COLLAT_TR CDP_DATE 20240115 CDP_USE_ACTFACTOR USE_PRICING_SETTINGS"), 0)
        << d.deal.msg();
    const DEALREF *x = d.deal.cmop->cmo_dealrefp;
    ASSERT_NE(x, nullptr);
    // Entries are linked in the order of their records, so Y follows X.
    const DEALREF *y = x->dr_next;
    ASSERT_NE(y, nullptr);
    EXPECT_STREQ(x->dr_dealname, "X");
    EXPECT_EQ(x->dr_kinds, DEALREF_KIND_DEFINE);
    // The flags are 0 or 1, so a sum of 0 shows that none of the three is set.
    EXPECT_EQ(x->dr_make_collat_tr + x->dr_cdp_use_actfactor + x->dr_use_pricing_settings, 0);
    EXPECT_EQ(x->dr_cdp_date, 0);
    EXPECT_STREQ(y->dr_dealname, "Y");
    EXPECT_EQ(y->dr_make_collat_tr, 1);
    EXPECT_EQ(y->dr_cdp_date, 20240115);
    EXPECT_EQ(y->dr_cdp_use_actfactor, 1);
    EXPECT_EQ(y->dr_use_pricing_settings, 1);
}

// ---- #var declarations ----

TEST(SymvarDefine, KindsTheirModesAndTheirValues)
{
    DefineDeal d(0);
    CMO *cmop = d.deal.cmop;
    ASSERT_EQ(d.define("DEFINE COLLAT INIT_VAL 5 SUM #C = 1"), 0) << d.deal.msg();
    // A COLLAT variable starts from INIT_VAL, or from 0 without it as #C2 shows; the expression 1
    // is not its starting value.
    EXPECT_EQ(d.var("#C")->symvar_value, 5.0);
    EXPECT_EQ(d.record("#C")->dv_mode, 0);
    EXPECT_EQ(cmop->cmo_n_collat_definevars, 1);
    ASSERT_EQ(d.define("DEFINE COLLAT AVG #C2 = 1"), 0) << d.deal.msg();
    EXPECT_EQ(d.var("#C2")->symvar_value, 0.0);
    // The number after MIN_ sets how many values are kept, so MIN_3 reserves three slots; the
    // number after OF does not change that count.
    ASSERT_EQ(d.define("DEFINE COLLAT MIN_3 OF 2 #M3 = 1"), 0) << d.deal.msg();
    EXPECT_EQ(d.record("#M3")->dv_n_slots, 3);
    EXPECT_NE(d.record("#M3")->dv_v_slot_ofvalues, nullptr);
    ASSERT_EQ(d.define("DEFINE COLLAT MIN_0 #M0 = 1"), 0) << d.deal.msg();
    EXPECT_EQ(d.record("#M0")->dv_n_slots, 0); // one kept value without OF: the plain minimum
    EXPECT_EQ(cmop->cmo_collat_flags, 3);
    // Each key in the brackets ends with a semicolon, and the last one does not open a third,
    // empty key.
    ASSERT_EQ(d.define("DEFINE COLLAT STSUM #S[1; 2;] = 1"), 0) << d.deal.msg();
    EXPECT_EQ(d.record("#S")->dv_n_stsum_keys, 2);
    ASSERT_EQ(d.define("DEFINE CONSTANT #K = 4 / 2"), 0) << d.deal.msg();
    // The expression of a CONSTANT is evaluated when the record is read and the result is kept in
    // the record.
    EXPECT_EQ(d.record("#K")->dv_const_value, 2.0);
    ASSERT_EQ(d.define("DEFINE DYNAMIC STICKY #Y = 1"), 0) << d.deal.msg();
    EXPECT_EQ(d.record("#Y")->dv_mode, 1);
    ASSERT_EQ(d.define("DEFINE EXPORT #E = 3"), 0) << d.deal.msg();
    EXPECT_EQ(cmop->cmo_has_export, 1);
    // The export is noted twice, for the deal itself and for its tree.
    EXPECT_EQ(cmop->cmo_tree_has_export, 1);
    ASSERT_EQ(d.define("DEFINE STATIC LOANVAL CLUSTER WAVG #L = 1"), 0) << d.deal.msg();
    EXPECT_EQ(d.record("#L")->dv_mode, DV_MODE_LOANVAL);
    EXPECT_EQ(d.record("#L")->dv_cluster_mode, 1);
    // LOANVAL requires the word CLUSTER right after it, so the record stops there and never
    // reaches the name.
    EXPECT_NE(d.define("DEFINE STATIC LOANVAL #L2 = 1"), 0);
    EXPECT_NE(d.deal.msg().find("Expecting: \"CLUSTER\""), std::string::npos) << d.deal.msg();
    // A store into a COLLAT #var is refused by the name reader; a second
    // standardized STATIC reaches the declaration's own check.
    EXPECT_NE(d.define("DEFINE COLLAT SUM #C = 1"), 0);
    EXPECT_EQ(d.deal.msg(), "Attempt to store into a #var that is already DEFINE COLLAT #C");
    ASSERT_EQ(d.define("DEFINE STANDARDIZE OCT_VAL #OV = 1"), 0) << d.deal.msg();
    EXPECT_NE(d.define("DEFINE STANDARDIZE OCT_VAL #OV = 2"), 0);
    EXPECT_EQ(d.deal.msg(), "var #OV defined more than once");
    // A plain STATIC declaration makes no record of its own, yet it declares
    // the name again all the same: refused for a name that has a record.
    const std::pair<const char *, const char *> again[] = {{"DEFINE #OV = 3", "var #OV defined more than once"},
                                                           {"DEFINE #E = 4", "var #E defined more than once"}};
    for (const auto &[record, msg] : again) {
        SCOPED_TRACE(record);
        EXPECT_NE(d.define(record), 0);
        EXPECT_EQ(d.deal.msg(), msg);
    }
    // The refused declarations must not have changed the values from the first ones.
    EXPECT_EQ(d.var("#OV")->symvar_value, 1.0);
    EXPECT_EQ(d.var("#E")->symvar_value, 3.0);
    EXPECT_NE(d.define("DEFINE CONSTANT X = 1"), 0);
    // The message quotes the rest of the record from the place where the # was expected.
    EXPECT_EQ(d.deal.msg(), "DEFINE var must start with # : X = 1");
    // Undefining a name that does not exist is no error, even for a name that was never declared.
    EXPECT_EQ(d.define("DEFINE UNDEF #NOTTHERE"), 0);
    EXPECT_EQ(d.define("DEFINE UNDEF #X2"), 0);
}

// A SYSTEMVAR declaration that names a standard type gets a record, so that
// it can be registered as a standard variable.
TEST(SymvarDefine, SystemStandardVariableGetsARecord)
{
    DefineDeal d(0);
    ASSERT_EQ(d.define("DEFINE SYSTEMVAR STANDARDIZE OCT_VAL #SV = 7"), 0) << d.deal.msg();
    DEFINEVAR *dvp = d.record("#SV");
    ASSERT_NE(dvp, nullptr);
    EXPECT_EQ(dvp->dv_kind, DV_KIND_STANDARDSTATIC);
    // The record stands at the head of the list of standard variables, which shows that it was
    // registered and not just created.
    EXPECT_EQ(d.deal.cmop->cmo_first_stdvarp, dvp);
    // Being a standard variable does not remove the system mark: the kind sits in the record and
    // the mark in the #var.
    EXPECT_EQ(d.var("#SV")->symvar_sysflag, 1);
}

// An EXPVALS option given twice keeps the second list only; the first is
// released (the sanitizer build shows a leak otherwise).
TEST(SymvarDefine, RepeatedExpectedValuesReplaceTheEarlierList)
{
    DefineDeal d(0);
    ASSERT_EQ(d.define("DEFINE EXPVALS [\"a\" = 1] EXPVALS [\"Low\" = 1; \"High\" = 2] STANDARDIZE OCT_VAL #E = 1"), 0)
        << d.deal.msg();
    auto *p = (STDVAR_EXPVAL *)d.record("#E")->dv_expvals;
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->sexpval_label, "Low");
    ASSERT_NE(p->sexpval_next, nullptr);
    EXPECT_STREQ(p->sexpval_next->sexpval_label, "High");
    EXPECT_EQ(p->sexpval_next->sexpval_value, 2.0);
    // The list ends after two entries, so the second option replaced the first list and did not
    // add to it.
    EXPECT_EQ(p->sexpval_next->sexpval_next, nullptr);
}

TEST(SymvarDefine, ReferenceTableFillsWhatTheDeclarationLeavesOut)
{
    DefineDeal d(12);
    // OCT_VAL's row: expected values and ranges from the table's texts.
    ASSERT_EQ(d.define("DEFINE STANDARDIZE OCT_VAL #OV = 30"), 0) << d.deal.msg();
    DEFINEVAR *dvp = d.record("#OV");
    auto *ev = (STDVAR_EXPVAL *)dvp->dv_expvals;
    ASSERT_NE(ev, nullptr);
    // The declaration gives neither expected values nor ranges, so these lists can only have come
    // from the table.
    EXPECT_STREQ(ev->sexpval_label, "Low");
    auto *r = (STDVAR_RANGE *)dvp->dv_ranges;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->srange_type, SRANGE_HARD_MIN);
    ASSERT_NE(r->srange_next, nullptr);
    EXPECT_EQ(r->srange_next->srange_value, 100.0);
    EXPECT_STREQ(dvp->dv_full_name, "OC target value");
    // A type that is neither built in nor in the table.
    EXPECT_NE(d.define("DEFINE STANDARDIZE NO_SUCH_TYPE #N = 1"), 0);
    EXPECT_EQ(d.deal.msg(),
              "Unknown STANDARDIZE type NO_SUCH_TYPE, file STANDVAR.IDL located in CDI directory might be out of date");
    // Without the table a built-in type still works.
    DefineDeal bare(12, testsupport::kRecentDeal, TEST_DATA_DIR "/parse/");
    ASSERT_EQ(bare.define("DEFINE STANDARDIZE ORIG_COLL_BAL GROUP 1 CONSTANT #B = 3"), 0) << bare.deal.msg();
    EXPECT_EQ(bare.record("#B")->dv_stdvar_type, 22);
    EXPECT_EQ(bare.record("#B")->dv_accept_override, 0);
    // Full names come from the table's template; without the table the field stays null and no
    // name is made up.
    EXPECT_EQ(bare.record("#B")->dv_full_name, nullptr);
    // TR_SCALE_PCT becomes a type only through its row in the table, so here it is unknown.
    EXPECT_NE(bare.define("DEFINE STANDARDIZE TR_SCALE_PCT TRANCHE \"A\" #T = 1"), 0);
    // Two of a one-per-deal type.
    EXPECT_EQ(bare.define("DEFINE STANDARDIZE STL_ISP_LAG #L1 = 1"), 0);
    // The second declaration has a different #var name, so it is the type that is refused, and the
    // message names both variables.
    EXPECT_NE(bare.define("DEFINE STANDARDIZE STL_ISP_LAG #L2 = 1"), 0);
    EXPECT_EQ(bare.deal.msg(), "Can't have two STL_ISP_LAG standardvar: #L1 and #L2");
}

// ---- Ranges ----

TEST(StdvarRanges, OrderingRulesAndClamping)
{
    struct Row {
        const char *text;
        const char *error; // nullptr: accepted
    };
    // The range that comes second is the one the message complains about, so rows two and three
    // name different sides of the same conflict. Equal limits count as duplicates even for a
    // minimum and a maximum, as with SOFT MIN 5 and SOFT MAX 5.
    const Row rows[] = {
        {"RANGE HARD MIN 0 RANGE SOFT MAX 80 RANGE HARD MAX 100", nullptr},
        {"RANGE SOFT MAX 80 RANGE HARD MIN 90", "HARD MIN value (90.000000) cannot be greater than SOFT MAX value (80.000000)"},
        {"RANGE HARD MIN 50 RANGE SOFT MAX 10", "SOFT MAX value (10.000000) cannot be less than HARD MIN value (50.000000)"},
        {"RANGE HARD MIN 5 RANGE HARD MIN 1", "standardized variables can only have one HARD MIN"},
        {"RANGE HARD MAX 5 RANGE HARD MAX 9", "standardized variables can only have one HARD MAX"},
        {"RANGE SOFT MIN 5 RANGE SOFT MAX 5", "Duplicate SOFT MAX value (5.000000)"},
        {"RANGE FIRM MIN 5", "Must specify a valid range enforcement {HARD|SOFT} - RANGE \"description\" {HARD|SOFT} {MIN|MAX} value"},
        {"RANGE HARD LOW 5", "Unknown range type {MIN|MAX} - RANGE \"description\" {HARD|SOFT} {MIN|MAX} value"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        DefineDeal d(0);
        STDVAR_RANGE *listp = nullptr;
        // The text goes straight to the range reader, as it does for a table column, without a
        // DEFINE record around it.
        const int rc = d.deal.trapped([&] { cm_pars_range_list(d.deal.cmop, row.text, &listp); });
        if (row.error) {
            EXPECT_NE(rc, 0);
            // Raised while the table's text is read: the report names the file.
            EXPECT_EQ(d.deal.msg(), std::string(row.error) + ", (during parsing of file STANDVAR.IDL)");
        } else {
            EXPECT_EQ(rc, 0) << d.deal.msg();
            std::vector<int> types;
            for (STDVAR_RANGE *p = listp; p; p = p->srange_next) types.push_back(p->srange_type);
            // The accepted list runs from the lowest limit to the highest: 0, 80, 100.
            EXPECT_EQ(types, (std::vector<int>{SRANGE_HARD_MIN, SRANGE_SOFT_MAX, SRANGE_HARD_MAX}));
            // No description was given in the text, so the reader makes one from the kind of limit
            // and its value.
            EXPECT_STREQ(listp->srange_description, "Forecast value must not be less than 0.000000");
            EXPECT_STREQ(listp->srange_next->srange_description, "Forecast value normally should not be greater than 80.000000");
            // HARD limits clamp; the SOFT one never changes a value.
            EXPECT_EQ(cm_apply_stdvar_range_list(listp, -3), 0.0);
            EXPECT_EQ(cm_apply_stdvar_range_list(listp, 150), 100.0);
            EXPECT_EQ(cm_apply_stdvar_range_list(listp, 90), 90.0);
            EXPECT_EQ(cm_apply_stdvar_range_list(listp, 42), 42.0);
            EXPECT_EQ(cm_apply_stdvar_range_list(nullptr, 42), 42.0);
        }
        // Done for refused rows too, because ranges read before the error may already be in the
        // list.
        cm_free_stdvar_range_list(d.deal.cmop, &listp);
        // The reader's cursor is back in the record after a table text.
        EXPECT_EQ(d.deal.cmop->cmo_pars_status.cmo_pars_cursorp, d.deal.cmop->cmo_pars_status.cmo_pars_recbuf);
    }
}

// ---- Standard-variable types and names ----

TEST(StdvarTypes, BuiltInTypesDefaultsAndTheEnvironmentsNames)
{
    EXPECT_STREQ(qelm_standardvar_type_namelist[22], "ORIG_COLL_BAL");
    EXPECT_STREQ(qelm_standardvar_type_namelist[41], "TRANCHE_INFO");
    // UNKNOWN is the last built-in entry and a null pointer follows it. That is why names added
    // later are numbered from 57.
    EXPECT_STREQ(qelm_standardvar_type_namelist[56], "UNKNOWN");
    EXPECT_EQ(qelm_standardvar_type_namelist[57], nullptr);
    int n_uniq = 0;
    // Both tables end at the first negative number. The second holds pairs, so its loop moves on
    // by two.
    for (const int *p = uniq_standardize_types; *p >= 0; p++) n_uniq++;
    EXPECT_EQ(n_uniq, 17);
    int n_override = 0;
    for (const int *p = overridable_standardize_types; *p >= 0; p += 2) n_override++;
    EXPECT_EQ(n_override, 33);
    EXPECT_EQ(cm_stdvar_default_override(35), 2); // COLLAT_PARAM
    EXPECT_EQ(cm_stdvar_default_override(46), 1); // HEDGE_TERMINATION_DATE
    // ORIG_COLL_BAL accepts no override, which is why the ASSET keyword was refused for it in the
    // message table above.
    EXPECT_EQ(cm_stdvar_default_override(22), 0); // ORIG_COLL_BAL

    DefineDeal d(0);
    CMO *cmop = d.deal.cmop;
    EXPECT_EQ(cm_find_standardize_typename(nullptr, cmop, "OCT_VAL", 0), 0);
    // With 0 as the last argument the call only looks and gives -1 for an unknown name. With 1 it
    // adds the name at the next free number, 57 and then 58, and later lookups find it there.
    EXPECT_EQ(cm_find_standardize_typename(nullptr, cmop, "NEW_TYPE", 0), -1);
    EXPECT_EQ(cm_find_standardize_typename(nullptr, cmop, "NEW_TYPE", 1), 57);
    EXPECT_EQ(cm_find_standardize_typename(nullptr, cmop, "NEW_TYPE2", 1), 58);
    EXPECT_EQ(cm_find_standardize_typename(nullptr, cmop, "NEW_TYPE", 0), 57);
    EXPECT_EQ(cm_find_standardize_typename(nullptr, cmop, "new_type", 0), -1); // case counts
}

TEST(StdvarTypes, FullNamesDifferingInCaseAreDuplicates)
{
    DefineDeal d(12);
    d.deal.collect();
    // FULL_NAME on the record takes the place of the table's template, so the two variables differ
    // only in the case of their names.
    ASSERT_EQ(d.define("DEFINE FULL_NAME \"Excess Spread\" STANDARDIZE OCT_VAL #A = 1"), 0);
    ASSERT_EQ(d.define("DEFINE FULL_NAME \"EXCESS SPREAD\" STANDARDIZE OCT_VAL #B = 1"), 0);
    // The message quotes the spelling of the earlier variable, not that of the new one.
    EXPECT_TRUE(has_message(d.deal, "STANDARDIZE variable has duplicated full name \"Excess Spread\" with STANDARDIZE variable #A. "));
}

// ---- Triggers, credit enhancements and optional redemptions ----

TEST(DeclaredItems, TriggersCreditsAndRedemptions)
{
    DefineDeal d(0);
    CMO *cmop = d.deal.cmop;
    ASSERT_EQ(d.define("DEFINE TRIGGER \"A\", \"B\""), 0);
    ASSERT_EQ(d.define("DEFINE TRIGGER \"A\""), 0); // level 0: nothing changes
    // The repeated record did not add a trigger; at level 1 and above it would also raise a
    // message.
    EXPECT_EQ(cmop->cmo_ntriggers, 2);

    ASSERT_EQ(d.define("DEFINE CREDIT_ENHANCEMENT \"RF\", \"LC\", \"FG\""), 0);
    EXPECT_EQ(cmop->cmo_ncredits, 3);
    // Credits are stored from index 0 and cred_no is that index, so FG, the third name, has number
    // 2.
    EXPECT_EQ(cmop->cmo_vcredp[2]->cred_no, 2);
    EXPECT_EQ(cmop->cmo_vcredp[2]->cred_kind, 'c');
    d.deal.set_record("\"FG\" 3");
    // The reader returns the index plus one: the name FG gives 2 + 1 = 3. The second call goes on
    // from the cursor and reads the written number 3, so both notations agree.
    EXPECT_EQ(cm_pars_creditno(cmop), 3);
    EXPECT_EQ(cm_pars_creditno(cmop), 3);
    d.deal.set_record("\"XX\"");
    EXPECT_NE(d.deal.trapped([&] { cm_pars_creditno(cmop); }), 0);
    EXPECT_EQ(d.deal.msg(), "Credit enhancement: XX not yet declared");
    // More credits than one step of the vector.
    for (int i = 0; i < 12; i++) ASSERT_EQ(d.define("DEFINE CREDIT_ENHANCEMENT \"C" + std::to_string(i) + "\""), 0);
    // The three earlier credits and these twelve make 15, while the vector has room for 20. The
    // count and the allocated size are separate and must not be mixed up.
    EXPECT_EQ(cmop->cmo_ncredits, 15);
    EXPECT_EQ(cmop->cmo_ncredits_alloc, 20);

    ASSERT_EQ(d.define("DEFINE OPTIONAL_REDEMPTION \"CALL\""), 0);
    ASSERT_NE(cm_name_to_optrp(cmop, "CALL"), nullptr);
    // The declaration gives only a name, so the subtype stays at -1 until something sets it.
    EXPECT_EQ(cm_name_to_optrp(cmop, "CALL")->optr_subtype, -1);
    EXPECT_EQ(cm_name_to_optrp(cmop, "CALL")->optr_no, 1);
    // By number: 1, 2, ... in creation order; an unused number finds none.
    ASSERT_EQ(d.define("DEFINE OPTIONAL_REDEMPTION \"CALL2\""), 0);
    EXPECT_EQ(cm_optrno_to_optrp(cmop, 1), cm_name_to_optrp(cmop, "CALL"));
    EXPECT_EQ(cm_optrno_to_optrp(cmop, 2), cm_name_to_optrp(cmop, "CALL2"));
    // Numbers start at 1, unlike those of the credits, so 0 finds nothing and neither does 3, one
    // past the last.
    EXPECT_EQ(cm_optrno_to_optrp(cmop, 0), nullptr);
    EXPECT_EQ(cm_optrno_to_optrp(cmop, 3), nullptr);

    // The deal is at level 0, so a missing quote is fatal for all three forms whatever the check
    // level.
    const char *quote[][2] = {{"DEFINE TRIGGER A", "TRIGGER name with quote expected"},
                              {"DEFINE CREDIT_ENHANCEMENT A", "Credit Enhancement name with quote expected"},
                              {"DEFINE OPTIONAL_REDEMPTION A", "OPTIONAL REDEMPTION name with quote expected"}};
    for (auto &row : quote) {
        EXPECT_NE(d.define(row[0]), 0);
        EXPECT_EQ(d.deal.msg(), row[1]);
    }
}

TEST(DeclaredItems, TriggerResetBeforeAnUpdate)
{
    // The trigger stands alone without a CMO, and the reset works on its fields only.
    TRIGGER trig;
    memset(&trig, 0, sizeof trig);
    // With 0 as the last argument the values are set up for the first time; with 1, further down,
    // only values from an earlier update are reset.
    cm_init_trigger(nullptr, &trig, 0);
    EXPECT_EQ(trig.trig_testval.trigval_orig, 8888888.0);
    // Stands for a value reported in an earlier update. The target value is left untouched so that
    // the two cases can be compared.
    trig.trig_testval.trigval_cur = 0.25;
    cm_init_trigger(nullptr, &trig, 1);
    EXPECT_EQ(trig.trig_testval.trigval_cur, 999999.0);   // reported: not reported in this update
    EXPECT_EQ(trig.trig_targetval.trigval_cur, 8888888.0); // never set: stays NA
    // The original value is not part of the reset.
    EXPECT_EQ(trig.trig_testval.trigval_orig, 8888888.0);
}

// ---- The IDL-file cache ----

TEST(IdlCache, OneRecordFilePerBaseNameRewoundOnReuse)
{
    DefineDeal d(12);
    CMO *cmop = d.deal.cmop;
    const std::string path = TEST_DATA_DIR "/parse/standvar/standvar.idl";
    DATAPIPE *first = setup_idl_dpp(cmop, path.c_str());
    ASSERT_NE(first, nullptr);
    // Moves past the first record, so that the read after the second setup shows whether the file
    // was really rewound.
    ASSERT_EQ(dp_read_datapipe(first), 0);
    // The same file again: the same record file, back at its first record.
    EXPECT_EQ(setup_idl_dpp(cmop, path.c_str()), first);
    ASSERT_EQ(dp_read_datapipe(first), 0);
    // TR_SCALE_PCT is in the table's first row; without the rewind this would be the second row.
    EXPECT_STREQ(dp_get_strval(first, dp_fldname_to_fldno(first, "TYPENAME")), "TR_SCALE_PCT");
    EXPECT_EQ(cmop->cmo_cmoenvp->cmoenv_xenvp->xenv_nidl, 1);
    // A file of the same base name in another directory takes the slot.
    testsupport::TempDir dir;
    // The copy has the same contents, so only the directory tells the two files apart.
    dir.write("standvar.idl", testsupport::slurp(path));
    DATAPIPE *other = setup_idl_dpp(cmop, (dir / "standvar.idl").c_str());
    ASSERT_NE(other, nullptr);
    // Files are kept by base name, so the count stays at 1. The pointer first is not used from
    // here on, because its slot now belongs to the other file.
    EXPECT_EQ(cmop->cmo_cmoenvp->cmoenv_xenvp->xenv_nidl, 1);
    // A file that does not exist gives a null pointer and no error, which lets a deal go on
    // without a table.
    EXPECT_EQ(setup_idl_dpp(cmop, (dir / "absent.idl").c_str()), nullptr);
    // The base name starts after the last slash or colon; without either, the whole text is the
    // name.
    EXPECT_STREQ(full_fn_to_filename("/a/b/c.idl"), "c.idl");
    EXPECT_STREQ(full_fn_to_filename("disk:c.idl"), "c.idl");
    EXPECT_STREQ(full_fn_to_filename("c.idl"), "c.idl");
}

// A table with a VAR_FULL_NAME column takes its template from there; one
// without a mandatory column is refused.
TEST(IdlCache, TemplateColumnsAndMandatoryFields)
{
    // The header that tells the record reader how each column is delimited; every line of the
    // format has to keep its column positions.
    const std::string head = "=END_WITH_NEWLINE\n=SOFT_FLDPOS\n=FORMAT\n SNAME_________ SPOSMARK EPOSMARK LENGTH REPTYPE\n";
    // Writes the format line of one column. The first starts at the beginning of the record and
    // has an empty start mark; the others start after a bar. Names are padded to 15 characters and
    // must not be longer, or the unsigned subtraction would wrap to a huge count.
    auto column = [](const char *name, bool first) {
        return std::string(" ") + name + std::string(15 - strlen(name), ' ') + (first ? "\"\"       " : "\"|\"      ") +
               "\"|\"          60 CHAR\n";
    };
    testsupport::TempDir dir;
    // The row fills both FULL_NAME and VAR_FULL_NAME with different texts, so the result shows
    // which of them is used.
    dir.write("standvar.idl", head + column("TYPENAME", true) + column("FORECASTABLE", false) +
                                  column("APPLICABLE_TO", false) + column("EXPVALS", false) + column("FULL_NAME", false) +
                                  column("VAR_FULL_NAME", false) + "=END\n" +
                                  "ORIG_COLL_BAL|NO|GROUP| |Plain|Balance <<of NAME_HERE>> in all\n");
    {
        DefineDeal d(12, testsupport::kRecentDeal, (dir.path() + "/").c_str());
        // The level is 12, yet the GROUP 3 named here needs no setup of its own for the name to be
        // built.
        ASSERT_EQ(d.define("DEFINE STANDARDIZE ORIG_COLL_BAL GROUP 3 CONSTANT #B3 = 1"), 0) << d.deal.msg();
        // P "Balance ", M1 "of ", the group's number for its empty name, R " in
        // all": the full name P M1 S R; the base P and R without R's blank.
        EXPECT_STREQ(d.record("#B3")->dv_full_name, "Balance of 3 in all");
        EXPECT_STREQ(d.record("#B3")->dv_base_full_name, "Balance in all");
        // Group 0: the group part is dropped.
        ASSERT_EQ(d.define("DEFINE STANDARDIZE ORIG_COLL_BAL GROUP 0 CONSTANT #B0 = 1"), 0) << d.deal.msg();
        // Without the bracketed part the full name is the same as the base name of the variable
        // above.
        EXPECT_STREQ(d.record("#B0")->dv_full_name, "Balance in all");
    }
    testsupport::TempDir bad;
    // Compared with the table above, EXPVALS and VAR_FULL_NAME are gone. The row fills all four
    // remaining columns, so it is the header that causes the refusal.
    bad.write("standvar.idl", head + column("TYPENAME", true) + column("FORECASTABLE", false) +
                                  column("APPLICABLE_TO", false) + column("FULL_NAME", false) + "=END\n" + "OCT_VAL|YES|NA|X\n");
    DefineDeal d(12, testsupport::kRecentDeal, (bad.path() + "/").c_str());
    // OCT_VAL is a built-in type, yet the declaration fails: a table with missing columns is
    // fatal, while an absent table is accepted.
    EXPECT_NE(d.define("DEFINE STANDARDIZE OCT_VAL #V = 1"), 0);
    // The message gives the file name in capitals although the file was written in small letters,
    // so the search for the table does not depend on case.
    EXPECT_EQ(d.deal.msg(), "Unable to find one of the mandatory fields in file " + bad.path() + "/STANDVAR.IDL");
}

} // namespace
