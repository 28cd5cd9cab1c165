// The ABS_SUMMARY_INFO record read against the built-in item table (no
// ABSSUMID.IDL): base-file declarations and values, update values with
// choice words and NA, ADVANCED lists, REMOVE, unknown names and the groups'
// reported collateral figures.
#include <gtest/gtest.h>

#include <string>

#include "support/group_table.h"
#include "engine/api/qelm.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/cmoabsi.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"
#include "support/thin_variant.h"

namespace {

constexpr int kCpr = 34, kCdr = 33, kCprRepay = 297, kPrinSched = 91;

struct AbsDeal {
    testsupport::OneRecordDeal deal;
    explicit AbsDeal(int level = 0) : deal("", level)
    {
        for (int g = 0; g <= 2; g++) cm_setup_group(deal.cmop, g);
        deal.cmop->cmo_latest_cdu_date = 20240101;
        deal.cmop->cmo_base_cdu_date = 20231201;
    }
    ~AbsDeal()
    {
        cmo_v_absi_refs_free(deal.cmop);
        testsupport::free_group_table(deal.cmop);
    }
    void in_update(int64_t date)
    {
        deal.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
        deal.cmop->cmo_pars_cdu_date = date;
    }
    int read(const std::string &text)
    {
        deal.set_record(text);
        return deal.trapped([&] { cm_pars_abs_summary_info(deal.cmop); });
    }
    ABS_SUMMARY_INFO *item(int type, int entity) { return cm_find_abs_summary_info(deal.cmop, nullptr, type, entity, 0); }
};

TEST(AbsSummaryRecord, BaseFileDeclaresAndGivesValues)
{
    AbsDeal d;
    d.deal.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDI;
    // 1MO_CPR has no value (a name follows): declared only, no item made.
    ASSERT_EQ(d.read(" 1MO_CPR 1MO_CDR 3.0"), 0) << d.deal.msg();
    EXPECT_EQ(d.item(kCpr, -1), nullptr);
    ABS_SUMMARY_INFO *cdr = d.item(kCdr, -1);
    ASSERT_NE(cdr, nullptr);
    EXPECT_EQ(cdr->absi_value.d, 3.0);
    EXPECT_EQ(cdr->absi_cdi_value, 1);
    EXPECT_EQ(cdr->absi_update_stamp, 20231201);
    EXPECT_EQ(d.deal.cmop->cmo_absi_section_read, 1);
    // A second section is reported at level 10 only; REMOVE empties one type.
    ASSERT_EQ(d.read(" 1MO_CPR_REPAY 2.0"), 0) << d.deal.msg();
    ASSERT_NE(d.item(kCprRepay, -1), nullptr);
    ASSERT_EQ(d.read(" REMOVE 1MO_CPR_REPAY"), 0) << d.deal.msg();
    EXPECT_EQ(d.item(kCprRepay, -1), nullptr);
    EXPECT_NE(d.item(kCdr, -1), nullptr);
    AbsDeal strict(10);
    strict.deal.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDI;
    EXPECT_NE(strict.read(" REMOVE 1MO_CPR"), 0);
    EXPECT_EQ(strict.deal.msg(), "Can't remove ABS_SUMMARY_INFO before declare section");
    ASSERT_EQ(strict.read(" 1MO_CDR 1.0"), 0) << strict.deal.msg();
    EXPECT_NE(strict.read(" 1MO_CDR 1.0"), 0);
    EXPECT_EQ(strict.deal.msg(), "multiple sections of ABS_SUMMARY_INFO in CDI not allowed");
}

TEST(AbsSummaryRecord, UpdateValuesChoicesAndNotAvailable)
{
    AbsDeal d;
    cm_alloc_v_absi_refs(d.deal.cmop);
    d.in_update(20240101);
    // An unknown name skips words (a quoted name, a number) up to a known one.
    ASSERT_EQ(d.read(" 1MO_CPR DIRECT 12.5 1MO_CDR GROUP 2 NA NO_SUCH_ITEM \"A\" 7 1MO_CRR 2.0"), 0) << d.deal.msg();
    ABS_SUMMARY_INFO *cpr = d.item(kCpr, -1);
    ASSERT_NE(cpr, nullptr);
    EXPECT_EQ(cpr->absi_value.d, 12.5);
    EXPECT_EQ(cpr->absi_footnote_method, 1); // DIRECT is the second CPR choice
    EXPECT_EQ(cpr->absi_update_stamp, 20240101);
    ABS_SUMMARY_INFO *cdr = d.item(kCdr, 2);
    ASSERT_NE(cdr, nullptr);
    EXPECT_EQ(cdr->absi_entity, 2);
    EXPECT_EQ(cdr->absi_value.d, -1e20);
    ABS_SUMMARY_INFO *crr = d.item(35, -1);
    ASSERT_NE(crr, nullptr);
    EXPECT_EQ(crr->absi_value.d, 2.0);
    // A malformed value in an update file is the number reader's error.
    EXPECT_NE(d.read(" 1MO_CPR ABC"), 0);
}

TEST(AbsSummaryRecord, AdvancedListsOfTheLatestUpdate)
{
    AbsDeal d;
    cm_alloc_v_absi_refs(d.deal.cmop);
    d.in_update(20240101);
    EXPECT_NE(d.read(" ADVANCED 13 1MO_CPR 4.0"), 0);
    EXPECT_EQ(d.deal.msg(), "ADVANCED # must be between 1 and 12");
    ASSERT_EQ(d.read(" 1MO_CPR 1.0"), 0) << d.deal.msg();
    ASSERT_EQ(d.read(" ADVANCED 2 1MO_CPR 4.0"), 0) << d.deal.msg();
    EXPECT_EQ(d.item(kCpr, -1)->absi_value.d, 1.0); // the deal's item is left alone
    ABS_SUMMARY_INFO *adv = d.deal.cmop->cmo_absi_advanced[1];
    ASSERT_NE(adv, nullptr);
    EXPECT_EQ(adv->absi_type, kCpr);
    EXPECT_EQ(adv->absi_value.d, 4.0);
    EXPECT_EQ(d.deal.cmop->cmo_absi_max_advanced, 2);
    // An earlier update's ADVANCED record is ignored whole.
    d.in_update(20231101);
    ASSERT_EQ(d.read(" ADVANCED 3 1MO_CDR 5.0"), 0) << d.deal.msg();
    EXPECT_EQ(d.deal.cmop->cmo_absi_advanced[2], nullptr);
    EXPECT_EQ(d.item(kCdr, -1), nullptr);
}

// A deal without its item store: a reported collateral figure lands in the
// record's current group.
TEST(AbsSummaryRecord, ReportedCollateralFiguresWithoutItems)
{
    AbsDeal d;
    d.in_update(20240101);
    ASSERT_EQ(d.read(" 1MO_PRIN_SCHED GROUP 1 5.0"), 0) << d.deal.msg();
    GROUP *g1 = cm_groupp(d.deal.cmop, 1);
    ASSERT_NE(g1->group_absi_reported, nullptr);
    EXPECT_EQ(g1->group_absi_reported[0], 5.0);
    EXPECT_EQ(d.item(kPrinSched, 1), nullptr);
}

// The thin deal declaring 1MO_CPR in its base file, with a June 2020 update
// whose 1MO_CPR value 12.5 carries a comment opening with the choice word
// DIRECT: the item takes DIRECT as its footnote choice (position 1 of the
// CPR words) and keeps the comment, from the word on, as its footnote.
TEST(AbsSummaryRecord, AChoiceWordOpensAComment)
{
    const std::string cdi = testsupport::with_line(testsupport::thin_text("cdi/test1.cdi"), "! CMO Block Payment Rules\n",
                                                   "ABS_SUMMARY_INFO 1MO_CPR\n! CMO Block Payment Rules\n");
    const std::string cdu = testsupport::with_line(testsupport::thin_text("cdu/2006/test1.cdu"), "! COLLATERAL\n",
                                                   "ABS_SUMMARY_INFO 1MO_CPR <COMMENT:DIRECT from the trustee> 12.5\n"
                                                   "! COLLATERAL\n");
    testsupport::ThinVariant v(cdi, cdu);
    ASSERT_NE(v.h, nullptr) << v.msg();
    const ABS_SUMMARY_INFO *cpr = cm_find_abs_summary_info(v.h->qelm_cmop, nullptr, kCpr, -1, 0);
    ASSERT_NE(cpr, nullptr);
    EXPECT_EQ(cpr->absi_value.d, 12.5);
    EXPECT_EQ(cpr->absi_footnote_method, 1);
    ASSERT_NE(cpr->absi_footnotes, nullptr);
    EXPECT_STREQ(cpr->absi_footnotes->footnote_descr, "DIRECT from the trustee");
    EXPECT_EQ(cpr->absi_footnotes->footnote_name, nullptr);
    EXPECT_EQ(cpr->absi_footnotes->footnote_nextp, nullptr);
}

} // namespace
