// The miscellaneous-values section of an update file: filling the record
// from the deal, the principal-account check, the collateral history
// lines and the trigger start values, on the two-group fixture
// tests/data/twogroup/ with states set by hand. Expected texts were
// formatted with Python's % operator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmolists_min.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"


namespace {

struct MiscDeal : testsupport::FixtureDeal {
    MiscDeal() : FixtureDeal("twogroup", "TEST2G"), line(WCDU_LINE_SIZE, '\0')
    {
        if (!c) return;
        memset(&ws, 0, sizeof ws);
        ws.ws_qelmp = h;
        ws.ws_cmop = c;
        ws.ws_textp = &out;
        ws.ws_line = line.data();
        ws.ws_version = 8;
        h->qelm_deal_category = 2;
    }
    int fill(int64_t timestamp = 0)
    {
        store = WcduMiscStore();
        return run_trapped(c, [&] { wcdu_misc_fill(&ws, &rec, &store, timestamp); });
    }
    WCDU_STATE ws;
    std::string out;
    std::vector<char> line;
    WCDUMISC rec;
    WcduMiscStore store;
};

TEST(WcduMisc, StartTriggerValues)
{
    struct Case {
        int state;
        double value, expected;
    } cases[] = {
        {-1, -0.5, 1.0}, {-1, 0.0, 1.0},  {-1, 0.3, 0.3},   {-2, 0.0, -1.0}, {-2, 2.0, -1.0},
        {-2, -0.4, -0.4}, {0, 5e-10, 0.0}, {1, -5e-10, 0.0}, {1, 1e-9, 1e-9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << " " << c.value);
        EXPECT_EQ(wcdu_misc_start_trigval(c.state, c.value), c.expected);
    }
}

TEST(WcduMisc, TriggerLines)
{
    MiscDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    TRIGGER t{};
    char name[] = "DELINQ";
    t.trig_name = name;
    t.trig_state = -1;
    t.trig_testval.trigval_cur = 0.0123456789012345;
    t.trig_targetval.trigval_cur = 1234567.0;
    t.trig_trigval.trigval_cur = -0.5;
    TRIGGER *saved = d.c->cmo_first_trigp;
    d.c->cmo_first_trigp = &t;
    wcdu_misc_triggers(&d.ws);
    d.c->cmo_first_trigp = saved;
    // ' TRIGGER "%s" START_TESTVAL %.12G START_TARGETVAL %.12G START_TRIGVAL %.12G\n'
    //   % ('DELINQ', 0.0123456789012345, 1234567.0, 1.0)
    EXPECT_EQ(d.out, " TRIGGER \"DELINQ\" START_TESTVAL 0.0123456789012 START_TARGETVAL 1234567 START_TRIGVAL 1\n");
}

TEST(WcduMisc, HistoryLines)
{
    MiscDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const int last = 12;
    d.c->cmo_max_cf_vectsize = last;
    std::vector<double> v((size_t)last + 21, 0.0);
    v[1] = 100.0;
    v[2] = 200.0;
    v[(size_t)last + 5] = 50.0;  // period 0
    v[(size_t)last + 6] = 0.0;   // period -1: the end of the history
    v[(size_t)last + 7] = 30.0;
    d.c->cmo_collatper = 2; // the collateral period the vectors run by
    // '%.2f' values from period 2 back: 200, 100, 50; period -1 is 0.
    EXPECT_EQ(wcdu_misc_history_line(d.c, "GROUP \"1\"", "", "MB_vbalance", "", v.data(), 16, false),
              " MISCVARS COLLAT_CF GROUP \"1\" MB_vbalance [3] 200.00 100.00 50.00\n");
    // The depth bounds the count.
    EXPECT_EQ(wcdu_misc_history_line(d.c, "G", "DEFINEVAR ", "#V", " WAVG_BASIS", v.data(), 2, false),
              " MISCVARS COLLAT_CF G DEFINEVAR #V WAVG_BASIS [2] 200.00 100.00\n");
    // At period 1 with period 0 stored as 0: count 1, one value.
    d.c->cmo_collatper = 1;
    v[(size_t)last + 5] = 0.0;
    EXPECT_EQ(wcdu_misc_history_line(d.c, "G", "", "MB_vbalance", "", v.data(), 16, false),
              " MISCVARS COLLAT_CF G MB_vbalance [1] 100.00\n");
    // GP_vbondvals keeps its period 0 at index 0 and stops only below 0.
    v[0] = 7.0;
    EXPECT_EQ(wcdu_misc_history_line(d.c, "G", "", "GP_vbondvals", "", v.data(), 16, true),
              " MISCVARS COLLAT_CF G GP_vbondvals [2] 100.00 7.00\n");
    // A period of 1 month and no look-back keep no history.
    d.c->cmo_min_pay_interval = 1;
    d.c->cmo_max_lagmon = 0;
    EXPECT_EQ(wcdu_misc_history_depth(d.c), 1);
    d.out.clear();
    WCDUMISC rec{};
    wcdu_misc_history(&d.ws, &rec);
    EXPECT_EQ(d.out, "");
    // Look-back 3: 5 months; look-back 20: 16.
    d.c->cmo_max_lagmon = 3;
    EXPECT_EQ(wcdu_misc_history_depth(d.c), 5);
    d.c->cmo_max_lagmon = 20;
    EXPECT_EQ(wcdu_misc_history_depth(d.c), 16);
}

TEST(WcduMisc, FillSchedulesClassesAndTimestamp)
{
    MiscDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.c->cmo_has_py_basis = 0;
    // Twenty triggered trigger schedules and one shortfall schedule under
    // the threshold: twenty entries.
    std::vector<SCHED> s(21);
    for (int i = 0; i < 21; i++) {
        memset(&s[(size_t)i], 0, sizeof(SCHED));
        s[(size_t)i].sched_no = i + 1;
        s[(size_t)i].sched_next = i + 1 < 21 ? &s[(size_t)i + 1] : nullptr;
        if (i < 20) {
            s[(size_t)i].sched_jump_type = 991;
            s[(size_t)i].sched_trigger = 1;
        } else {
            s[(size_t)i].sched_ruletype = 9152;
            s[(size_t)i].sched_shortfall_amt = 0.000005;
        }
    }
    SCHED *saved_sched = d.c->cmo_vsched;
    d.c->cmo_vsched = s.data();
    CLASS *saved_class = d.c->cmo_first_classp;
    CLASS a{}, b{};
    a.class_nextp = &b;
    a.class_alloc_shortfall_amt = 0.01;
    a.class_wdbalint_shortfall_amt = 0.009;
    b.class_wdbalint_shortfall_amt = 5.0;
    d.c->cmo_first_classp = &a;
    d.c->cmo_misc_accounts[0] = 250.0;
    const int code = d.fill(202612);
    d.c->cmo_vsched = saved_sched;
    d.c->cmo_first_classp = saved_class;
    ASSERT_EQ(code, 0) << d.msg();
    EXPECT_EQ(d.rec.wcdumisc_nscheds, 20);
    EXPECT_EQ(d.rec.wcdumisc_scheds[19].wms_schedno, 20);
    EXPECT_EQ(d.rec.wcdumisc_scheds[19].wms_trigger, 1);
    EXPECT_EQ(d.rec.wcdumisc_nalloc_short, 1);
    EXPECT_EQ(d.rec.wcdumisc_alloc_short[0], &a);
    EXPECT_EQ(d.rec.wcdumisc_nwdbalint_short, 1);
    EXPECT_EQ(d.rec.wcdumisc_wdbalint_short[0], &b);
    EXPECT_EQ(d.rec.wcdumisc_accounts[0], 250.0);
    // A version 8 deal keeps no per-group accounts.
    EXPECT_EQ(d.rec.wcdumisc_group_accounts[1], nullptr);
    // The time stamp rides in one extra slot.
    ASSERT_GE(d.rec.wcdumisc_nvars, 1);
    EXPECT_STREQ(d.rec.wcdumisc_varnames[d.rec.wcdumisc_nvars - 1], "#_COLLAT_TIMESTAMP");
    EXPECT_EQ(d.rec.wcdumisc_varvalues[d.rec.wcdumisc_nvars - 1], 202612.0);
}

TEST(WcduMisc, TheClassListLimit)
{
    MiscDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.c->cmo_has_py_basis = 0;
    std::vector<CLASS> classes(201);
    for (size_t i = 0; i < classes.size(); i++) {
        memset(&classes[i], 0, sizeof(CLASS));
        classes[i].class_alloc_shortfall_amt = 1.0;
        classes[i].class_nextp = i + 1 < classes.size() ? &classes[i + 1] : nullptr;
    }
    CLASS *saved = d.c->cmo_first_classp;
    d.c->cmo_first_classp = classes.data();
    const int code = d.fill();
    d.c->cmo_first_classp = saved;
    EXPECT_NE(code, 0);
    EXPECT_NE(d.msg().find("WCDUMISC_MAX_CLASS_VECTSIZE limit exceeded"), std::string::npos) << d.msg();
    // Two hundred fit.
    classes[199].class_nextp = nullptr;
    d.c->cmo_first_classp = classes.data();
    EXPECT_EQ(d.fill(), 0) << d.msg();
    d.c->cmo_first_classp = saved;
    EXPECT_EQ(d.rec.wcdumisc_nalloc_short, 200);
}

TEST(WcduMisc, PriorYearBasisGoesWithTheDistributionTables)
{
    MiscDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.c->cmo_has_py_basis = 1;
    EXPECT_EQ(d.fill(), 0) << d.msg(); // the COLLAT_ORIGBAL lines stood in for the tables
    EXPECT_EQ(d.rec.wcdumisc_py_basis, nullptr);
    // With the tables but no results yet, every tranche's two values are 0.
    d.ws.ws_dist_written = 1;
    ASSERT_EQ(d.fill(), 0) << d.msg();
    ASSERT_NE(d.rec.wcdumisc_py_basis, nullptr);
    ASSERT_NE(d.rec.wcdumisc_prev_py_basis, nullptr);
    EXPECT_EQ(d.store.py_basis, std::vector<double>((size_t)d.c->cmo_ntranches + 2, 0.0));
    EXPECT_EQ(d.store.prev_py_basis, std::vector<double>((size_t)d.c->cmo_ntranches + 2, 0.0));
    d.c->cmo_has_py_basis = 0;
}

TEST(WcduMisc, VersionNineAccounts)
{
    // Nothing collected in an unrun deal: the interest part is the cash
    // less the (zero) principal part; the per-group vectors are zero.
    MiscDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.c->cmo_has_py_basis = 0;
    d.ws.ws_version = 9;
    d.c->cmo_misc_accounts[0] = 100.0;
    const int32_t type = d.c->cmo_deal_type;
    const unsigned char cdo = d.c->cmo_cdo_flag;
    d.c->cmo_deal_type = 7;
    d.c->cmo_cdo_flag = 2;
    const int code = d.fill();
    d.c->cmo_deal_type = type;
    d.c->cmo_cdo_flag = cdo;
    ASSERT_EQ(code, 0) << d.msg();
    EXPECT_EQ(d.rec.wcdumisc_accounts[1], 100.0);
    EXPECT_EQ(d.rec.wcdumisc_accounts[2], 0.0);
    const size_t n = (size_t)d.c->cmo_max_groupno + 2;
    for (int a = 0; a < 3; a++) {
        ASSERT_NE(d.rec.wcdumisc_group_accounts[a], nullptr);
        EXPECT_EQ(d.store.group_accounts[a], std::vector<double>(n, 0.0));
    }
    ASSERT_NE(d.rec.wcdumisc_stl_accounts[0], nullptr);
    EXPECT_EQ(d.store.stl_accounts[1], std::vector<double>(n, 0.0));
    // So the MISCVARS writer writes no per-group account lines.
    std::string out;
    ASSERT_EQ(run_trapped(d.c, [&] { qelm_write_cdu_miscvars(d.h, nullptr, &out, &d.rec, 0); }), 0) << d.msg();
    EXPECT_EQ(out, "  MISCVARS 100.00 0.00 0.00 0.00 0.00\n MISCVARS ACCOUNT TOTAL 100.00\n"
                   " MISCVARS ACCOUNT INTEREST 100.00\n");
}

TEST(WcduMisc, PrincipalAccountCheck)
{
    MiscDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    WCDUMISC rec{};
    d.ws.ws_version = 9;
    d.c->cmo_cdu_data_mode = 1;
    d.ws.ws_princdue_unpaid = 40.0;
    rec.wcdumisc_accounts[2] = 0.004;
    EXPECT_EQ(run_trapped(d.c, [&] { wcdu_misc_principal_check(&d.ws, &rec); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(rec.wcdumisc_accounts[2], 0.004 - 40.0);
    rec.wcdumisc_accounts[2] = 12.5;
    EXPECT_NE(run_trapped(d.c, [&] { wcdu_misc_principal_check(&d.ws, &rec); }), 0);
    EXPECT_NE(d.msg().find("QELM_WRITE_CDU: non-zero PRINC ACCOUNT can't have PRINCDUE expense unpaid amount"),
              std::string::npos)
        << d.msg();
    // Outside data mode the account is left alone.
    d.c->cmo_cdu_data_mode = 0;
    rec.wcdumisc_accounts[2] = 12.5;
    EXPECT_EQ(run_trapped(d.c, [&] { wcdu_misc_principal_check(&d.ws, &rec); }), 0);
    EXPECT_EQ(rec.wcdumisc_accounts[2], 12.5);
}

// The whole section on tests/data/cduwgrp/ (its #V is 1): a time stamp
// from the hook adds its declaration lines and one variable slot, and the
// "WCDUMISCP:" hook may change the record (here a group's INTEREST
// account) before it is written. No history (one-month periods), no
// triggers, no dynamic definitions.
int64_t hook_stamp = 0;
void section_hook(const char *key, void *item, void *)
{
    const std::string k = key;
    if (k == "SYMVAR_NEED_COLLAT_TIMESTAMP:") *(int64_t *)item = hook_stamp;
    if (k == "WCDUMISCP:") {
        WCDUMISC *mp = (WCDUMISC *)item;
        static double interest[4];
        interest[1] = 12.5;
        mp->wcdumisc_group_accounts[1] = interest;
    }
}

TEST(WcduMisc, TheSection)
{
    testsupport::FixtureDeal d("cduwgrp", "TEST2G");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.c->cmo_min_pay_interval = 1;
    d.c->cmo_max_lagmon = 0;
    d.c->cmo_misc_accounts[0] = 0.0;
    std::vector<char> line(WCDU_LINE_SIZE, '\0');
    std::string out;
    WCDU_STATE ws;
    memset(&ws, 0, sizeof ws);
    ws.ws_qelmp = d.h;
    ws.ws_cmop = d.c;
    ws.ws_textp = &out;
    ws.ws_line = line.data();
    ws.ws_version = 8;
    ws.ws_hook = section_hook;
    d.h->qelm_deal_category = 2;
    hook_stamp = 202606301200LL;
    ASSERT_EQ(run_trapped(d.c, [&] { wcdu_misc_section(&ws); }), 0) << d.msg();
    // '  MISCVARS ACCOUNT %s %s %.2f\n' % ('GROUP 1', 'INTEREST', 12.5)
    EXPECT_EQ(out, "!\n ifndef #_COLLAT_TIMESTAMP\n   define VARNAMES #_COLLAT_TIMESTAMP\n!\n"
                   "  MISCVARS ACCOUNT GROUP 1 INTEREST 12.50\n"
                   "  MISCVARS #V 1\n"
                   "  MISCVARS #_COLLAT_TIMESTAMP 202606301200\n");
    out.clear();
    hook_stamp = 0;
    ASSERT_EQ(run_trapped(d.c, [&] { wcdu_misc_section(&ws); }), 0) << d.msg();
    EXPECT_EQ(out, "  MISCVARS ACCOUNT GROUP 1 INTEREST 12.50\n  MISCVARS #V 1\n");
}

} // namespace

namespace {

// A DYNAMIC variable declared in an update file (tests/data/cduwdyn/) gets
// its guarded definition with its formula, and that definition, read from
// the next update file, declares the variable again; data mode writes none.
TEST(WcduMisc, DynamicDefinitionsWithTheirFormula)
{
    auto find = [](CMO *c, const char *name) {
        DEFINEVAR *dvp = c->cmo_first_definevarp;
        while (dvp && !(dvp->dv_varname && strcmp(dvp->dv_varname, name) == 0)) dvp = dvp->dv_next;
        return dvp;
    };
    testsupport::FixtureDeal d("cduwdyn");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const DEFINEVAR *dvp = find(d.c, "#TWICE");
    ASSERT_NE(dvp, nullptr);
    ASSERT_EQ(dvp->dv_kind, DV_KIND_DYNAMIC);
    ASSERT_EQ(dvp->dv_in_cdu, 1);
    ASSERT_EQ(find(d.c, "#HALF")->dv_in_cdu, 0);
    std::string out;
    std::vector<char> line(WCDU_LINE_SIZE, '\0');
    WCDU_STATE ws;
    memset(&ws, 0, sizeof ws);
    ws.ws_qelmp = d.h;
    ws.ws_cmop = d.c;
    ws.ws_textp = &out;
    ws.ws_line = line.data();
    ASSERT_EQ(run_trapped(d.c, [&] { wcdu_misc_dynamic_definitions(&ws); }), 0) << d.msg();
    const std::string head = "!\nIFNDEF #TWICE DEFINE DYNAMIC #TWICE = _\n";
    // The deal keeps the formula with its constant folded: #HALF * 4 = 2.
    EXPECT_EQ(out, head + "2\n!\n");

    testsupport::TempDir dir;
    ASSERT_EQ(mkdir((dir / "2006").c_str(), 0755), 0);
    dir.write("2006/test1.cdu", "! TEST1.CDU  VERSION 8\nAS OF 20200601\n" + out +
                                    " Block 1 \"A\"\n   0.916666666666667\n   20200725\n!\n"
                                    " Block 2 \"B\"\n   1.000000000000000\n   20200725\n!\n"
                                    "! COLLATERAL\nM POOL1 FNMA 00 5.500 0.95 10000000 0.5 0.5 355 355 360\n!\n"
                                    "CDU VARIANCE = 0.00\n");
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    const std::string dirs = std::string(TEST_DATA_DIR) + "/cduwdyn/cdi " + dir.path();
    QELM *h2 = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h2, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "") << "\n" << out;
    const DEFINEVAR *back = find(h2->qelm_cmop, "#TWICE");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->dv_kind, DV_KIND_DYNAMIC);
    EXPECT_NE(back->dv_formula, nullptr);
    qelm_free(&h2);
    testsupport::release_misc_texts(misc);

    out.clear();
    d.c->cmo_cdu_data_mode = 1;
    ASSERT_EQ(run_trapped(d.c, [&] { wcdu_misc_dynamic_definitions(&ws); }), 0) << d.msg();
    d.c->cmo_cdu_data_mode = 0;
    EXPECT_EQ(out, "");
}

// A fee variable "#CDUFEE" + six characters (tests/data/cduwfee/) is
// preceded by its fee table "CDUTBL" + the same six, periods as whole
// numbers (36.9 gives 36); one with five characters gets no table, though
// the deal has a table of the matching name. A fee table whose fee column
// holds texts is refused with the table's name.
TEST(WcduMisc, FeeVariablesCarryTheirFeeTables)
{
    testsupport::FixtureDeal d("cduwfee");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    std::string out;
    std::vector<char> line(WCDU_LINE_SIZE, '\0');
    WCDU_STATE ws;
    memset(&ws, 0, sizeof ws);
    ws.ws_qelmp = d.h;
    ws.ws_cmop = d.c;
    ws.ws_textp = &out;
    ws.ws_line = line.data();
    ASSERT_EQ(run_trapped(d.c, [&] { wcdu_misc_dynamic_definitions(&ws); }), 0) << d.msg();
    const std::string six = "!\n DEFINE TABLE \"CDUTBLABCDEF\" (3, 2) = \"PERIOD\" \"FEE\"\n"
                            "     1    0.25000\n     12    0.12500\n     36    0.06250\n"
                            "!\nIFNDEF #CDUFEEABCDEF DEFINE DYNAMIC #CDUFEEABCDEF = _\n2\n!\n";
    EXPECT_NE(out.find(six), std::string::npos) << out;
    EXPECT_NE(out.find("!\nIFNDEF #CDUFEEABCDE DEFINE DYNAMIC #CDUFEEABCDE = _\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("\"CDUTBLABCDE\""), std::string::npos) << out;
    EXPECT_EQ(out.find("CDUTBLSTRCOL"), std::string::npos) << out;

    out.clear();
    EXPECT_NE(run_trapped(d.c, [&] { wcdu_misc_fee_tables(&ws, "STRCOL"); }), 0);
    EXPECT_NE(d.msg().find("fee table \"CDUTBLSTRCOL\" needs a numeric period and fee column"), std::string::npos)
        << d.msg();
    EXPECT_EQ(out, "");
}

} // namespace
