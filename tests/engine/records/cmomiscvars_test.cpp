// MISCVARS records in the base file and in update files, the per-period
// values of EXPORT #vars and the CDU VARIANCE record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/groups/cmoplgrp.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodefine.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "support/tranche_clock_double.h"
#include "support/formula_deal.h"

namespace {

constexpr int64_t kLatest = 20240301;

struct MiscDeal {
    testsupport::SimpleDealClock clock; // the deal has no clock of its own
    explicit MiscDeal(int level = 0) : deal("", level)
    {
        cm_setup_group(deal.cmop, 0);
        cm_setup_group(deal.cmop, 1);
        deal.cmop->cmo_latest_cdu_date = kLatest;
        deal.cmop->cmo_max_cf_vectsize = 10;
    }
    void update_file(int64_t date)
    {
        cmopars_ps(deal.cmop)->cmo_pars_state = CMO_PARS_CDU;
        deal.cmop->cmo_pars_cdu_date = date;
    }
    void base_file()
    {
        cmopars_ps(deal.cmop)->cmo_pars_state = CMO_PARS_CDI;
        deal.cmop->cmo_pars_cdu_date = 0;
    }
    int run(const std::string &record, void (*fn)(CMO *) = cm_pars_miscvars)
    {
        deal.set_record(record);
        return deal.trapped([&] { fn(deal.cmop); });
    }
    GROUP *g(int n) { return cm_groupp(deal.cmop, n); }
    testsupport::FormulaDeal deal;
};

TEST(Miscvars, AccountChecksAndCopies)
{
    struct Row {
        const char *record;
        int level;
        bool cdi;
        int type;      // account checked in group 0
        double value;  // its current value
        const char *message; // "" none
    } rows[] = {
        {"ACCOUNT PRINCIPAL DUE 5", 0, false, 2, 0, "MISCVAR ACCOUNT PRINCIPAL DUE value must be negative"},
        {"ACCOUNT PRINCIPAL DUE -5", 0, false, 2, -5, ""},
        {"ACCOUNT -3", 10, false, 0, 0, "MISCVAR ACCOUNT TOTAL value must be positive"},
        {"ACCOUNT -3", 9, false, 0, 0, ""}, // checked only above level 9, still replaced by 0
        {"ACCOUNT INTEREST 12.5", 0, true, 1, 12.5, ""},
        {"ACCOUNT PRINCIPALS 4", 0, false, 2, 4, ""}, // a type word by prefix
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        MiscDeal d(r.level);
        d.deal.collect();
        if (r.cdi)
            d.base_file();
        else
            d.update_file(kLatest);
        ASSERT_EQ(d.run(r.record), 0) << d.deal.msg();
        EXPECT_EQ(d.deal.cmop->cmo_misc_accounts[r.type], r.value);
        EXPECT_EQ(d.deal.cmop->cmo_misc_accounts_cdi[r.type], r.cdi ? r.value : 0);
        EXPECT_EQ(d.g(0)->group_misc_accounts_cdi[r.type], r.cdi ? r.value : 0);
        if (*r.message) {
            ASSERT_EQ(d.deal.messages.size(), 1u);
            EXPECT_NE(d.deal.messages[0].find(r.message), std::string::npos) << d.deal.messages[0];
        } else {
            EXPECT_TRUE(d.deal.messages.empty());
        }
    }

    // A group's account read from the CDI: current and base-file copies and
    // the group flag; the deal's own accounts stay untouched.
    MiscDeal d;
    d.base_file();
    ASSERT_EQ(d.run("ACCOUNT GROUP 1 PRINCIPAL 8"), 0) << d.deal.msg();
    EXPECT_EQ(d.g(1)->group_misc_accounts[2], 8);
    EXPECT_EQ(d.g(1)->group_misc_accounts_cdi[2], 8);
    EXPECT_EQ(d.deal.cmop->cmo_has_group_misc_accounts, 1);
    EXPECT_EQ(d.deal.cmop->cmo_misc_accounts[2], 0);
    EXPECT_EQ(d.deal.cmop->cmo_misc_accounts_cdi[2], 0);
}

TEST(Miscvars, PositionalAmounts)
{
    MiscDeal d;
    d.update_file(kLatest);
    ASSERT_EQ(d.run("100"), 0) << d.deal.msg();
    EXPECT_EQ(d.deal.cmop->cmo_misc_accounts[0], 100);
    EXPECT_EQ(d.deal.cmop->cmo_misc_accounts_cdi[0], 0);
    EXPECT_EQ(d.deal.cmop->cmo_misc_amt2, 0);

    // Base file: amounts 3 and 4 are read and dropped, the fifth too, and
    // the sixth value goes to the first #var.
    MiscDeal b;
    b.base_file();
    ASSERT_EQ(b.run("1 2 3 4 5 6.5"), 0) << b.deal.msg();
    CMO *c = b.deal.cmop;
    EXPECT_EQ(c->cmo_misc_accounts_cdi[0], 1);
    EXPECT_EQ(c->cmo_misc_accounts[0], 1);
    EXPECT_EQ(c->cmo_misc_amt2_cdi, 2);
    EXPECT_EQ(c->cmo_misc_amt3, 0);
    EXPECT_EQ(c->cmo_misc_amt4, 0);
    const SYMVAR_INFO *xp = cm_symvar_entry(c, b.deal.x_var);
    EXPECT_EQ(xp->symvar_cdi_value, 6.5);
    EXPECT_EQ(xp->symvar_value, 6.5);
    EXPECT_EQ(b.deal.rest(), "");
}

TEST(Miscvars, VarValuesAndIgnoredRecords)
{
    MiscDeal d;
    d.update_file(kLatest);
    ASSERT_EQ(d.run("#X 4.5"), 0) << d.deal.msg();
    const SYMVAR_INFO *xp = cm_symvar_entry(d.deal.cmop, d.deal.x_var);
    EXPECT_EQ(xp->symvar_cdu_value, 4.5);
    EXPECT_EQ(xp->symvar_cdi_value, 0);
    EXPECT_EQ(xp->symvar_value, 4.5);
    // An unknown #var and a placeholder leave everything as it was.
    for (const char *record : {"#NOT_DECLARED 3", "? 9"}) {
        ASSERT_EQ(d.run(record), 0) << record;
        EXPECT_EQ(d.deal.cmop->cmo_misc_accounts[0], 0) << record;
    }
    ASSERT_EQ(d.run("RESERVE whatever follows 1 2"), 0);
    EXPECT_EQ(d.deal.cmop->cmo_misc_accounts[0], 0);
    EXPECT_NE(d.run("INTEREST_SHORTFALL 1"), 0);
    EXPECT_NE(d.deal.msg().find("CMOPARS: syntax for interest shortfall has changed"), std::string::npos);
}

TEST(Miscvars, ClassShortfalls)
{
    MiscDeal d;
    d.update_file(kLatest);
    CMO *c = d.deal.cmop;
    BLOCK *blocks[3] = {cmo_blockno_p(c, 1), cmo_blockno_p(c, 2), cmo_blockno_p(c, 3)};
    for (BLOCK *b : blocks) ASSERT_NE(b, nullptr);
    CLASS cls{};
    std::strcpy(cls.class_name, "SUB");
    cls.class_nblocks = 3;
    cls.class_vblkp = blocks;
    c->cmo_first_classp = &cls;

    // No balance: the amount is shared equally (300 / 3).
    ASSERT_EQ(d.run("WDBALINT_SHORTFALL \"SUB\" 300"), 0) << d.deal.msg();
    EXPECT_EQ(cls.class_wdbalint_shortfall_amt, 300);
    for (BLOCK *b : blocks) EXPECT_EQ(b->pb_accum_shortfall[11], 100);
    // Balances 1, 3 and 0 of 4: shares 1/4, 3/4 and 0 of 80.
    blocks[0]->pb_balance = 1;
    blocks[1]->pb_balance = 3;
    blocks[2]->pb_balance = 0;
    ASSERT_EQ(d.run("WDBALINT_SHORTFALL \"SUB\" 80"), 0) << d.deal.msg();
    EXPECT_EQ(blocks[0]->pb_accum_shortfall[11], 20);
    EXPECT_EQ(blocks[1]->pb_accum_shortfall[11], 60);
    EXPECT_EQ(blocks[2]->pb_accum_shortfall[11], 0);

    ASSERT_EQ(d.run("ALLOC_SHORTFALL \"SUB\" 12"), 0) << d.deal.msg();
    EXPECT_EQ(cls.class_alloc_shortfall_amt, 12);
    EXPECT_NE(d.run("ALLOC_SHORTFALL \"NOPE\" 12"), 0);
    EXPECT_NE(d.deal.msg().find("class undeclared NOPE"), std::string::npos) << d.deal.msg();
    c->cmo_first_classp = nullptr;
}

TEST(Miscvars, PriceYieldBasis)
{
    MiscDeal d;
    d.update_file(kLatest);
    TRANCHE *trp = cmo_trancheno_p(d.deal.cmop, 2);
    ASSERT_EQ(d.run("PY_BASIS \"A2\" 1000 PREV 900"), 0) << d.deal.msg();
    EXPECT_EQ(trp->t_py_basis_amt, 1000);
    EXPECT_EQ(trp->t_dist[22], 1000);
    EXPECT_EQ(trp->t_py_basis_prev, 900);
    ASSERT_EQ(d.run("PY_BASIS \"A2\" 1100"), 0) << d.deal.msg();
    EXPECT_EQ(trp->t_py_basis_amt, 1100);
    EXPECT_EQ(trp->t_py_basis_prev, 0); // no PREV resets the previous basis
    ASSERT_EQ(d.run("PY_BASIS \"NOT_A_TRANCHE\" 5"), 0); // ends the record silently
}

TEST(Miscvars, StudentLoanAccounts)
{
    MiscDeal d;
    d.update_file(20240201); // an older update file: nothing kept
    ASSERT_EQ(d.run("STL_ACCOUNT SAP GROUP 1 55"), 0) << d.deal.msg();
    EXPECT_EQ(d.g(1)->group_stl_accounts[1], 0);
    EXPECT_EQ(d.deal.cmop->cmo_has_stl_accounts, 0);
    d.update_file(kLatest);
    ASSERT_EQ(d.run("STL_ACCOUNT SAP GROUP 1 55"), 0) << d.deal.msg();
    EXPECT_EQ(d.g(1)->group_stl_accounts[1], 55);
    EXPECT_EQ(d.deal.cmop->cmo_has_stl_accounts, 1);
    EXPECT_NE(d.run("STL_ACCOUNT SA 1"), 0); // the name is a whole word
    EXPECT_NE(d.deal.msg().find("Not a valid keyword"), std::string::npos);
}

TEST(Miscvars, CollatCashFlowHistory)
{
    MiscDeal d(1);
    d.deal.collect();
    CMO *c = d.deal.cmop;
    c->cmo_max_lagmon = 15; // depth 16
    SYMVAR_INFO *xp = cm_symvar_entry(c, d.deal.x_var);
    DEFINEVAR dv{};
    dv.dv_kind = DV_KIND_COLLAT;
    DEFINEVAR *saved = xp->symvar_definevarp;
    xp->symvar_definevarp = &dv;

    std::string values;
    for (int i = 0; i < 20; i++) values += " " + std::to_string(i); // 0 .. 19
    const std::string record = "COLLAT_CF DEFINEVAR #X [20]" + values;
    d.update_file(20240201); // older update: read, nothing stored
    ASSERT_EQ(d.run(record), 0) << d.deal.msg();
    ASSERT_NE(dv.definevar_collat_cf, nullptr);
    for (int i = 0; i < 31; i++) EXPECT_EQ(dv.definevar_collat_cf[i], 0) << i;
    EXPECT_EQ(c->cmo_has_collat_cf, 1);

    d.update_file(kLatest);
    ASSERT_EQ(d.run(record), 0) << d.deal.msg();
    EXPECT_EQ(d.deal.rest(), ""); // all 20 numbers consumed
    // Slot (10 + 5 + i) holds the value i periods back; a given 0 is 1e-20.
    EXPECT_EQ(dv.definevar_collat_cf[15], 1e-20);
    for (int i = 1; i < 16; i++) EXPECT_EQ(dv.definevar_collat_cf[15 + i], i) << i;
    EXPECT_EQ(dv.definevar_collat_cf[14], 0);
    EXPECT_EQ(dv.definevar_collat_cf_wavg_basis, nullptr);
    ASSERT_EQ(d.run("COLLAT_CF DEFINEVAR #X WAVG_BASIS [1] 7"), 0) << d.deal.msg();
    ASSERT_NE(dv.definevar_collat_cf_wavg_basis, nullptr);
    EXPECT_EQ(dv.definevar_collat_cf_wavg_basis[15], 7);
    EXPECT_TRUE(d.deal.messages.empty());

    // A vector not made to the deal's length (group 0's were made before
    // the length was known): reported at level 1, values read.
    ASSERT_EQ(d.run("COLLAT_CF GP_VBONDVALS [2] 1 2 MB_VDRAWS [1] 3"), 0) << d.deal.msg();
    EXPECT_EQ(d.deal.rest(), "");
    ASSERT_EQ(d.deal.messages.size(), 2u);
    EXPECT_NE(d.deal.messages[0].find("MISCVAR vector GP_VBONDVALS not malloced"), std::string::npos);
    EXPECT_EQ(d.deal.levels[0], 1);

    d.deal.messages.clear();
    ASSERT_EQ(d.run("COLLAT_CF GP_VBOND [1] 1"), 0);
    ASSERT_FALSE(d.deal.messages.empty());
    EXPECT_NE(d.deal.messages[0].find("Not a valid keyword"), std::string::npos);

    dv.dv_kind = DV_KIND_STATIC;
    d.deal.messages.clear();
    ASSERT_EQ(d.run("COLLAT_CF DEFINEVAR #X [1] 1"), 0);
    ASSERT_FALSE(d.deal.messages.empty());
    EXPECT_NE(d.deal.messages[0].find("#X must be a define COLLAT #var"), std::string::npos);

    xp->symvar_definevarp = saved;
    norvasys_free(dv.definevar_collat_cf, 0, &c->cmo_sys, nullptr);
    norvasys_free(dv.definevar_collat_cf_wavg_basis, 0, &c->cmo_sys, nullptr);
}

TEST(Miscvars, HistoryDepth)
{
    // (max lag, shortest interval) -> values kept of a count of 20.
    struct Row {
        int lag, interval, kept;
    } rows[] = {{0, 3, 3}, {2, 3, 4}, {1, 6, 6}, {15, 1, 16}, {40, 1, 16}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.lag);
        MiscDeal d;
        CMO *c = d.deal.cmop;
        c->cmo_max_lagmon = r.lag;
        c->cmo_min_pay_interval = r.interval;
        SYMVAR_INFO *xp = cm_symvar_entry(c, d.deal.x_var);
        DEFINEVAR dv{};
        dv.dv_kind = DV_KIND_COLLAT;
        DEFINEVAR *saved = xp->symvar_definevarp;
        xp->symvar_definevarp = &dv;
        d.update_file(kLatest);
        std::string record = "COLLAT_CF DEFINEVAR #X [20]";
        for (int i = 0; i < 20; i++) record += " 1";
        ASSERT_EQ(d.run(record), 0) << d.deal.msg();
        int kept = 0;
        for (int i = 0; i < 31; i++) kept += dv.definevar_collat_cf[i] == 1;
        EXPECT_EQ(kept, r.kept);
        xp->symvar_definevarp = saved;
        norvasys_free(dv.definevar_collat_cf, 0, &c->cmo_sys, nullptr);
    }
}

TEST(Miscvars, ExportValuesByPeriod)
{
    MiscDeal d(12);
    d.deal.collect();
    CMO *c = d.deal.cmop;
    cmo_blockno_p(c, 1)->pb_stage.stage_next_date = 20240125; // period 1 pays 2024-01-25
    DEFINEVAR dv{};
    dv.dv_kind = DV_KIND_EXPORT;
    // Base file: the vector is made, the value comes back as given.
    EXPECT_EQ(cm_fill_export_val_for_cdu(c, &dv, 0, 5), 5);
    ASSERT_NE(dv.definevar_export_vals, nullptr);
    // March 2024 is period 3; never stored: 0.
    EXPECT_EQ(cm_fill_export_val_for_cdu(c, &dv, 20240301, -1e20), 0);
    EXPECT_EQ(cm_fill_export_val_for_cdu(c, &dv, 20240301, 7.5), 7.5);
    EXPECT_EQ(dv.definevar_export_vals[3], 7.5);
    EXPECT_EQ(cm_fill_export_val_for_cdu(c, &dv, 20240301, 0), 1e-20);
    EXPECT_EQ(cm_fill_export_val_for_cdu(c, &dv, 20240301, -1e20), 1e-20);
    EXPECT_TRUE(d.deal.messages.empty());

    // Periods outside 0 .. 1236 are reported at level 12 and never stored:
    // 2023-11 is period -1, and 103 years on is period 1237.
    for (int64_t date : {20231101LL, 21270101LL}) {
        SCOPED_TRACE(date);
        d.deal.messages.clear();
        d.deal.levels.clear();
        EXPECT_EQ(cm_fill_export_val_for_cdu(c, &dv, date, 9), 9);
        EXPECT_EQ(cm_fill_export_val_for_cdu(c, &dv, date, -1e20), 0);
        ASSERT_EQ(d.deal.messages.size(), 2u);
        EXPECT_EQ(d.deal.levels[0], 12);
    }
    EXPECT_EQ(dv.definevar_export_vals[0], 0);
    EXPECT_EQ(dv.definevar_export_vals[1236], 0);

    // Not an EXPORT #var: unchanged, nothing made.
    DEFINEVAR other{};
    other.dv_kind = DV_KIND_COLLAT;
    EXPECT_EQ(cm_fill_export_val_for_cdu(c, &other, 20240301, 3), 3);
    EXPECT_EQ(other.definevar_export_vals, nullptr);
    EXPECT_EQ(cm_fill_export_val_for_cdu(c, nullptr, 20240301, 3), 3);
    norvasys_free(dv.definevar_export_vals, 0, &c->cmo_sys, nullptr);
}

TEST(Miscvars, ExportVarRecordStoresItsPeriod)
{
    MiscDeal d;
    CMO *c = d.deal.cmop;
    cmo_blockno_p(c, 1)->pb_stage.stage_next_date = 20240125;
    SYMVAR_INFO *xp = cm_symvar_entry(c, d.deal.x_var);
    DEFINEVAR dv{};
    dv.dv_kind = DV_KIND_EXPORT;
    dv.dv_n_slots = -1;
    DEFINEVAR *saved = xp->symvar_definevarp;
    xp->symvar_definevarp = &dv;
    d.update_file(20240201); // period 2
    ASSERT_EQ(d.run("#X 42"), 0) << d.deal.msg();
    ASSERT_NE(dv.definevar_export_vals, nullptr);
    EXPECT_EQ(dv.definevar_export_vals[2], 42);
    xp->symvar_definevarp = saved;
    norvasys_free(dv.definevar_export_vals, 0, &c->cmo_sys, nullptr);
}

TEST(CduVariance, ValueQaTypeAndTranchePct)
{
    MiscDeal d;
    d.update_file(kLatest);
    CMO *c = d.deal.cmop;
    c->cmo_cduqa_type = 1;
    c->cmo_cdu_variance = 5;
    ASSERT_EQ(d.run("0.00", cm_pars_cdu_variance), 0) << d.deal.msg();
    EXPECT_EQ(c->cmo_cdu_variance, 0);
    EXPECT_EQ(c->cmo_cduqa_type, 1); // no QA word: the type stays
    ASSERT_EQ(d.run("12.5 FLASH MAX_TRANCHE_PCT \"A1\" 3.5", cm_pars_cdu_variance), 0) << d.deal.msg();
    EXPECT_EQ(c->cmo_cdu_variance, 12.5);
    EXPECT_EQ(c->cmo_cduqa_type, 2);
    EXPECT_EQ(d.deal.rest(), "");
    ASSERT_EQ(d.run("1 EECOL", cm_pars_cdu_variance), 0);
    EXPECT_EQ(c->cmo_cduqa_type, 6);
}

} // namespace

// The group's own vectors and its calculator block's take the history once
// they are made to the deal's vector length.
TEST(Miscvars, CollatCashFlowOfGroupVectors)
{
    MiscDeal d(1);
    d.deal.collect();
    CMO *c = d.deal.cmop;
    c->cmo_min_pay_interval = 3; // depth 3
    cm_setup_group(c, 1);        // group 1's vectors now hold 10 + 21 values
    d.update_file(kLatest);
    ASSERT_EQ(d.run("COLLAT_CF GROUP 1 GP_VBONDVALS [2] 0 2 MB_VDRAWS [4] 3 4 5 6 GP_VDRAWS [1] 9"), 0) << d.deal.msg();
    EXPECT_EQ(d.deal.rest(), "");
    EXPECT_TRUE(d.deal.messages.empty()) << d.deal.messages[0];
    GROUP *gp = d.g(1);
    EXPECT_EQ(gp->group_vbondvals[15], 1e-20); // slot 10 + 5 + i, a given 0 as 1e-20
    EXPECT_EQ(gp->group_vbondvals[16], 2);
    EXPECT_EQ(gp->group_mb.mb_vdraws[15], 3);
    EXPECT_EQ(gp->group_mb.mb_vdraws[17], 5);
    EXPECT_EQ(gp->group_mb.mb_vdraws[18], 0); // the fourth value is past the depth
    EXPECT_EQ(gp->group_vdraws[15], 9);
    EXPECT_EQ(d.g(0)->group_vdraws[15], 0);
    // group 0's vectors are shorter than the deal's length: reported, not stored
    ASSERT_EQ(d.run("COLLAT_CF GP_VDRAWS [1] 9"), 0) << d.deal.msg();
    ASSERT_EQ(d.deal.messages.size(), 1u);
    EXPECT_NE(d.deal.messages[0].find("MISCVAR vector GP_VDRAWS not malloced"), std::string::npos);
}
