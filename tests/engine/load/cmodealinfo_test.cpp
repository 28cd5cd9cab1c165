// The post-parse pass over a read deal: settlement date, the penalty note,
// NO_NEG settings, the default currency, exchange writedowns and the ABS
// summary build with its derived items; and the thin fixture deal through
// the loading driver.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/reftab/cmocurrency.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/cmoabsi.h"
#include "engine/load/cmoload.h"
#include "tests/support/deal_trap.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/cmocollat.h"
#include "engine/runtime/cmorelease.h"
#include "support/deal_record.h"
#include "support/formula_deal.h"
#include "support/host_load.h"
#include "support/tempdir.h"
#include "sys/commutil_mem.h"

using testsupport::OneRecordDeal;

namespace {

// A deal after its read: group 0, a settlement date, the built-in item
// table and (with_abs) its per-type ABS lists.
struct ReadDeal : OneRecordDeal {
    explicit ReadDeal(bool with_abs = true, int level = 0) : OneRecordDeal("", level)
    {
        cm_setup_group(cmop, 0);
        cmop->cmo_deal_settle_date = 20200130;
        cm_load_abssumid_idl(nullptr, cmop, 0);
        if (with_abs) cm_alloc_v_absi_refs(cmop);
    }
    ~ReadDeal()
    {
        for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
            if (cmop->cmo_vgroupp[g]) cmop->cmo_vgroupp[g]->group_cpr = nullptr; // the test's
    }
    int process() { return trapped([&] { cm_pars_process_deal_info(cmop); }); }
    ABS_SUMMARY_INFO *add(int type, int entity, double value)
    {
        ABS_SUMMARY_INFO *ap = cmo_add_absi_link(cmop, type, entity, 0, nullptr, nullptr);
        ap->absi_value.d = value;
        ap->absi_has_value = 1;
        return ap;
    }
    ABS_SUMMARY_INFO *find(int type, int entity, int need_value = 1)
    {
        return cm_find_abs_summary_info(cmop, nullptr, type, entity, need_value);
    }
};

TEST(ProcessDealInfo, SettlementDateIsNeededInTheInitialState)
{
    struct Row {
        int64_t settle;
        int from_updates;
        bool stops;
    } rows[] = {{0, 0, true}, {20200130, 0, false}, {0, 1, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.settle);
        ReadDeal deal(false);
        deal.cmop->cmo_deal_settle_date = r.settle;
        deal.cmop->cmo_has_cdu = (unsigned char)r.from_updates;
        deal.cmop->cmo_cdu_block_count = 3;
        const int jump = deal.process();
        if (r.stops) {
            EXPECT_NE(jump, 0);
            EXPECT_EQ(deal.msg(), "The deal is in its initial state but is missing deal settlement date. CDI file needs "
                                  "\"! Settlement date: yyyymmdd\"");
            continue;
        }
        ASSERT_EQ(jump, 0) << deal.msg();
        EXPECT_EQ(deal.cmop->cmo_cdu_block_count, 2); // blocks read from the last update file
        EXPECT_EQ(deal.cmop->cmo_abs_summary_info_built, 1);
        EXPECT_EQ(deal.cmop->cmo_abs_summary_info, nullptr);
    }
}

TEST(ProcessDealInfo, UnmodeledPenaltiesAddANoteToModelingNotes)
{
    for (int flag : {0, 1}) {
        ReadDeal deal(false);
        deal.cmop->cmo_deal_has_prepay_penalties = (unsigned char)flag;
        deal.cmop->cmo_modeling_notes = norvasys_cpymalloc("Read notes.", &deal.cmop->cmo_sys, nullptr);
        ASSERT_EQ(deal.process(), 0) << deal.msg();
        // No loan has a penalty record, so none is modeled.
        EXPECT_STREQ(deal.cmop->cmo_modeling_notes,
                     flag ? "Read notes.  Deal contains prepayment penalties but penalties are not modeled."
                          : "Read notes.");
    }
}

// Loans whose penalty records carry no penalty formula count as modeled:
// the deal then gets no note.
TEST(ProcessDealInfo, PenaltyRecordsWithoutFormulaAreModeled)
{
    ReadDeal deal(false);
    CMO *cmop = deal.cmop;
    cmop->cmo_deal_has_prepay_penalties = 1;
    ASSERT_EQ(deal.trapped([&] {
        POOL_INFO *pip = cm_alloc_pip(cmop);
        cmop->cmo_mpip = pip;
        pip->pi_ymp = norvasys_sizemalloc_exact(sizeof(YM), &cmop->cmo_sys, nullptr);
    }),
              0)
        << deal.msg();
    ASSERT_EQ(deal.process(), 0) << deal.msg();
    EXPECT_EQ(cmop->cmo_modeling_notes, nullptr);
}

// Penalty formulas: LOANYM("UNKNOWN") is a penalty the deal does not
// model, and one such loan adds the note even beside modeled loans; a
// LOANYM form of a known kind, or any other formula, is modeled.
TEST(ProcessDealInfo, UnknownPenaltyFormulasAreNotModeled)
{
    struct Row {
        std::vector<const char *> formulas; // one loan each; "" a penalty record without formula
        bool note;
    } rows[] = {
        {{"LOANYM(\"UNKNOWN\")"}, true},
        {{"LOANYM(\"MOS_GROSS_INT\",6)"}, false},
        {{"0.01 * 2"}, false},
        {{"", "LOANYM(\"UNKNOWN\")"}, true},
        {{"LOANYM(\"MOS_GROSS_INT\",6)", ""}, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.formulas.size() << " loans, first " << r.formulas[0]);
        testsupport::FormulaDeal deal;
        CMO *cmop = deal.cmop;
        cm_setup_group(cmop, 0);
        cmop->cmo_deal_settle_date = 20200130;
        cm_load_abssumid_idl(nullptr, cmop, 0);
        cmop->cmo_deal_has_prepay_penalties = 1;
        std::vector<testsupport::FormulaDeal::Parse> parsed;
        std::vector<YM *> yms;
        POOL_INFO **tail = &cmop->cmo_mpip;
        for (const char *f : r.formulas) {
            EXPR e = nullptr;
            if (*f) {
                parsed.push_back(deal.parse(std::string(f) + ";"));
                ASSERT_EQ(parsed.back().jump, 0) << deal.msg();
                e = parsed.back().exprp;
            }
            ASSERT_EQ(deal.trapped([&] {
                POOL_INFO *pip = cm_alloc_pip(cmop);
                *tail = pip;
                tail = &pip->pi_nextp;
                YM *ym = static_cast<YM *>(norvasys_sizemalloc_exact(sizeof(YM), &cmop->cmo_sys, nullptr));
                ym->ym_expr_formula = e;
                pip->pi_ymp = ym;
                yms.push_back(ym);
            }),
                      0)
                << deal.msg();
        }
        const int jump = deal.trapped([&] { cm_pars_process_deal_info(cmop); });
        for (YM *ym : yms) ym->ym_expr_formula = nullptr; // the test's own
        for (auto &p : parsed) deal.release(p);
        ASSERT_EQ(jump, 0) << deal.msg();
        EXPECT_STREQ(cmop->cmo_modeling_notes ? cmop->cmo_modeling_notes : "",
                     r.note ? "  Deal contains prepayment penalties but penalties are not modeled." : "");
    }
}

// A deal with EXCHANGE tranches and no DEFINE EXCHANGE still has its
// exchanges checked: an EXCHANGE tranche with a full CUSIP that no exchange
// names is reported (level 1).
TEST(ProcessDealInfo, ExchangeTranchesWithoutExchangeRecordsAreChecked)
{
    ReadDeal deal(false);
    deal.set_level(1);
    TRANCHE tr;
    memset(&tr, 0, sizeof tr);
    strcpy(tr.t_name, "X1");
    strcpy(tr.t_cusip, "123456789");
    tr.t_kind = TRANCHE_KIND_EXCHANGE;
    std::string type = "SEQ";
    tr.t_type = type.data();
    TRANCHE *vect[2] = {nullptr, &tr};
    deal.cmop->cmo_vtranches = vect;
    deal.cmop->cmo_vtranches_n = 1; // the highest tranche number
    deal.cmop->cmo_has_exchange_tranches = 1; // the EXCHANGE tranche keyword
    EXPECT_NE(deal.process(), 0);
    EXPECT_EQ(deal.msg(), "EXCHANGE tranche X1 is not defined in EXCHANGE");
    deal.cmop->cmo_vtranches = nullptr;
    deal.cmop->cmo_vtranches_n = 0;
}

// The reference checks of the pass: a Reduce_SHIFT%_when group whose SHIFT%
// no formula names (level 12), and a referenced ROLLING cell whose element 0
// nothing names (level 10); each reported only from its level on.
TEST(ProcessDealInfo, UnreferencedShiftAndRollingBases)
{
    const struct {
        int kind; // 0 Reduce_SHIFT%_when, 1 ROLLING
        int level;
        const char *msg; // nullptr: passes
    } rows[] = {
        {0, 12, "For deal TESTDEAL Reduce_SHIFT%_when GROUP 1 used, but SHIFT%(1) is not referenced"},
        {0, 10, nullptr},
        {1, 10, "For deal TESTDEAL ROLLING array #R[...] used but #R[0] is not referenced in deal"},
        {1, 1, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.kind) + " at " + std::to_string(r.level));
        ReadDeal deal(false);
        deal.set_level(r.level);
        CMO *cmop = deal.cmop;
        int formula = 0;
        ASSERT_EQ(deal.trapped([&] {
            if (r.kind == 0) {
                cm_setup_group(cmop, 1);
                cmop->cmo_vgroupp[1]->group_reduce_shift_when = (EXPR)&formula;
            } else {
                cm_init_cmosymbl(cmop);
                cm_addnew_symvar(cmop, "#OTHER", 0.0);
                const int base = cm_addnew_symvar(cmop, "#R", 0.0);
                const int cell = cm_addnew_symvar(cmop, "#R[1]", 0.0);
                cm_symvar_entry(cmop, base)->symvar_rolling_base = base;
                cm_symvar_entry(cmop, cell)->symvar_rolling_base = base;
                cm_symvar_entry(cmop, cell)->symvar_referenced = 1;
            }
        }),
                  0)
            << deal.msg();
        const int jump = deal.process();
        if (r.kind == 0) cmop->cmo_vgroupp[1]->group_reduce_shift_when = nullptr;
        if (r.msg) {
            EXPECT_NE(jump, 0);
            EXPECT_EQ(deal.msg(), r.msg);
        } else {
            EXPECT_EQ(jump, 0) << deal.msg();
        }
    }
}

TEST(ProcessDealInfo, NoNegSettings)
{
    struct Row {
        char kind;
        bool whole_loans, cash;
        const char *msg;
    } rows[] = {
        {'I', true, false, "Don't use NO_NEG_SPREAD or NO_NEG_COLL_I with whole loans"},
        {'S', true, false, "Don't use NO_NEG_SPREAD or NO_NEG_COLL_I with whole loans"},
        {'S', false, false, nullptr},
        {'A', false, false, "Use NO_NEG_ACCOUNT only with ! BOND VALUE INFORMATION CASH.  Also not with whole loans."},
        {'A', false, true, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.kind);
        ReadDeal deal(false);
        deal.cmop->cmo_no_neg_mode = r.kind;
        deal.cmop->cmo_category = r.whole_loans ? CMO_CATEGORY_WL : 1;
        deal.cmop->cmo_bval_cash = r.cash;
        const int jump = deal.process();
        if (r.msg) {
            EXPECT_NE(jump, 0);
            EXPECT_EQ(deal.msg(), r.msg);
        } else {
            EXPECT_EQ(jump, 0) << deal.msg();
        }
    }
}

TEST(ProcessDealInfo, ADealWithoutCurrencyIsInDollars)
{
    ReadDeal deal(false);
    ASSERT_EQ(deal.process(), 0) << deal.msg();
    CURRENCY *c = deal.cmop->cmo_deal_currencyp;
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->currency_code, "USD");
    EXPECT_EQ(c->currency_number, 840);
    ASSERT_EQ(deal.cmop->cmo_n_currency_ids, 1);
    ASSERT_EQ(deal.cmop->cmo_n_ref_currency_ids, 1);
    EXPECT_EQ(deal.cmop->cmo_v_currency_ids[0], c->currency_no);
    EXPECT_EQ(deal.cmop->cmo_v_ref_currency_ids[0], c->currency_no);

    // A deal that referenced a currency must name its own.
    ReadDeal refs(false);
    int32_t one = 0;
    refs.cmop->cmo_v_currency_ids = &one;
    refs.cmop->cmo_n_currency_ids = 1;
    EXPECT_NE(refs.process(), 0);
    EXPECT_EQ(refs.msg(), "Deal TESTDEAL referenced a currency without specifying a DEAL_CURRENCY");
    refs.cmop->cmo_v_currency_ids = nullptr;
    refs.cmop->cmo_n_currency_ids = 0;
}

TEST(ProcessDealInfo, ExchangedNoWritedownSidesPassTheFlagOn)
{
    // Exchange 1: A (NO_WRITEDOWN) for B and C; C takes losses itself.
    // Exchange 2: nothing for D: an empty side counts as all no-writedown.
    ReadDeal deal(false);
    std::deque<TRANCHE> trs(4);
    std::deque<BLOCK> blks(4);
    std::deque<BLOCK_REF> ents(4);
    for (int i = 0; i < 4; i++) {
        TRANCHE &t = trs[i];
        t.t_trancheno = (int16_t)(i + 1);
        snprintf(t.t_name, sizeof t.t_name, "%c", 'A' + i);
        ents[i].trblk_blkp = &blks[i];
        t.t_block_list = &ents[i];
        t.t_nblocks = 1;
        t.t_next = i < 3 ? &trs[i + 1] : nullptr;
    }
    trs[0].t_no_writedown = 2;
    trs[0].t_loss_bits = 4;
    trs[2].t_loss_bits = 1;
    deal.cmop->cmo_first_trp = &trs[0];
    deal.cmop->cmo_ntranches = 4;
    EXCHANGE e1{}, e2{};
    e1.eg_ngiven = 1, e1.eg_given[0] = 1;
    e1.eg_nreceived = 2, e1.eg_received[0] = 2, e1.eg_received[1] = 3;
    e1.eg_next = &e2;
    e2.eg_nreceived = 1, e2.eg_received[0] = 4;
    deal.cmop->cmo_exchanges = &e1;
    deal.cmop->cmo_has_exchange_tranches = 1; // set by DEFINE EXCHANGE
    // The exchanges' own validation (later in the pass) finds no tranche
    // vector here and checks nothing.
    EXPECT_EQ(deal.process(), 0) << deal.msg();
    EXPECT_EQ(trs[1].t_no_writedown, 1);
    EXPECT_EQ(blks[1].pb_no_writedown, 1);
    EXPECT_EQ(trs[2].t_no_writedown, 0);
    EXPECT_EQ(blks[2].pb_no_writedown, 0);
    EXPECT_EQ(trs[3].t_no_writedown, 1);
    EXPECT_EQ(trs[1].t_loss_bits, 4);
    EXPECT_EQ(trs[2].t_loss_bits, 5);
    EXPECT_EQ(deal.cmop->cmo_no_writedown_flags & 3, 3);
    deal.cmop->cmo_exchanges = nullptr;
    deal.cmop->cmo_ntranches = 0;
}

TEST(ProcessDealInfo, ReportedCprsOfTheGroupsBecomeItems)
{
    ReadDeal deal;
    float g0[6] = {5.5f, 99999, 99999, 0, 99999, 99999};
    float g1[6] = {6.25f, 99999, 99999, 0, 99999, 99999};
    float g2[6] = {99999, 99999, 99999, 0, 99999, 99999};
    deal.cmop->cmo_vgroupp[0]->group_cpr = g0;
    cm_setup_group(deal.cmop, 1)->group_cpr = g1;
    cm_setup_group(deal.cmop, 2)->group_cpr = g2;
    ASSERT_EQ(deal.process(), 0) << deal.msg();
    ABS_SUMMARY_INFO *dealp = deal.find(ABSI_1MO_CPR, -1);
    ASSERT_NE(dealp, nullptr);
    EXPECT_EQ(dealp->absi_entity, -1);
    EXPECT_DOUBLE_EQ(dealp->absi_value.d, 5.5);
    EXPECT_EQ(dealp->absi_footnote_method, 0);
    EXPECT_STREQ(dealp->absi_name, "1MO_CPR");
    ABS_SUMMARY_INFO *g1p = deal.find(ABSI_1MO_CPR, 1);
    ASSERT_NE(g1p, nullptr);
    EXPECT_DOUBLE_EQ(g1p->absi_value.d, 6.25);
    EXPECT_EQ(deal.find(ABSI_1MO_CPR, 2, 0), nullptr); // not reported
    EXPECT_EQ(deal.find(ABSI_3MO_CPR, -1, 0), nullptr);
    // The flat list: both records of the type, in entity order.
    ASSERT_EQ(deal.cmop->cmo_abs_summary_info, dealp);
    EXPECT_EQ(dealp->absi_next, g1p);
    EXPECT_EQ(g1p->absi_next, nullptr);
}

TEST(ProcessDealInfo, ADealLevelCprReadFromTheDealKeepsItsValue)
{
    ReadDeal deal;
    float g0[6] = {5.5f, 99999, 99999, 0, 99999, 99999};
    float g1[6] = {7.0f, 99999, 99999, 0, 99999, 99999};
    deal.cmop->cmo_vgroupp[0]->group_cpr = g0;
    cm_setup_group(deal.cmop, 1)->group_cpr = g1;
    deal.add(ABSI_1MO_CPR, 0, 4.0);
    ASSERT_EQ(deal.process(), 0) << deal.msg();
    ABS_SUMMARY_INFO *dealp = deal.find(ABSI_1MO_CPR, -1);
    ASSERT_NE(dealp, nullptr);
    EXPECT_DOUBLE_EQ(dealp->absi_value.d, 4.0);
    EXPECT_EQ(dealp->absi_entity, -1);
    ASSERT_NE(deal.find(ABSI_1MO_CPR, 1), nullptr);
    EXPECT_DOUBLE_EQ(deal.find(ABSI_1MO_CPR, 1)->absi_value.d, 7.0);
}

TEST(ProcessDealInfo, CrrFromCprAndCdrAtTheReportFrequency)
{
    // Reference values of the CRR of a CPR of 10 and a CDR of 2: 8.150062257727775
    // at 12 periods a year, 8.123436620225055 at 4.
    struct Row {
        bool freq_given;
        double freq;
        double crr;
    } rows[] = {{false, 0, 8.150062257727775}, {true, 4, 8.123436620225055}, {true, 0, 8.150062257727775}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.freq);
        ReadDeal deal;
        cm_setup_group(deal.cmop, 1);
        cm_setup_group(deal.cmop, 2);
        if (r.freq_given) deal.add(ABSI_COLLAT_REPORT_FREQ, -1, r.freq);
        deal.add(ABSI_1MO_CPR, 1, 10.0);
        deal.add(ABSI_1MO_CDR, 1, 2.0);
        deal.add(ABSI_1MO_CRR, 1, 99.0);
        deal.add(ABSI_1MO_CPR, 2, 10.0);
        deal.add(ABSI_1MO_CRR, 2, 99.0); // no CDR: the read value goes
        ASSERT_EQ(deal.process(), 0) << deal.msg();
        ABS_SUMMARY_INFO *crr = deal.find(ABSI_1MO_CRR, 1);
        ASSERT_NE(crr, nullptr);
        EXPECT_NEAR(crr->absi_value.d, r.crr, 1e-12);
        EXPECT_EQ(crr->absi_footnote_method, 1);
        EXPECT_EQ(deal.find(ABSI_1MO_CRR, 2), nullptr);
        ASSERT_NE(deal.find(ABSI_1MO_CRR, 2, 0), nullptr);
    }
}

TEST(ProcessDealInfo, LegacyCrrsStayButRepayCrrsAreDerived)
{
    ReadDeal deal;
    cm_setup_group(deal.cmop, 1);
    deal.cmop->cmo_retain_legacy_absi_crr = 1;
    deal.add(ABSI_1MO_CPR, 1, 10.0);
    deal.add(ABSI_1MO_CDR, 1, 2.0);
    deal.add(ABSI_1MO_CRR, 1, 9.5);
    const int cpr_repay = 297, cdr_repay = 292, crr_repay = 302;
    deal.add(cpr_repay, 1, 10.0);
    deal.add(cdr_repay, 1, 2.0);
    deal.add(cpr_repay, -1, 10.0); // no CDR for the deal level: no CRR
    ASSERT_EQ(deal.process(), 0) << deal.msg();
    EXPECT_DOUBLE_EQ(deal.find(ABSI_1MO_CRR, 1)->absi_value.d, 9.5);
    ABS_SUMMARY_INFO *rp = deal.find(crr_repay, 1);
    ASSERT_NE(rp, nullptr);
    EXPECT_NEAR(rp->absi_value.d, 8.150062257727775, 1e-12);
    EXPECT_EQ(deal.find(crr_repay, -1, 0), nullptr);
}

TEST(ProcessDealInfo, LossRateIsTheLossOverTheOriginalBalance)
{
    ReadDeal deal;
    cm_setup_group(deal.cmop, 1)->group_origbal = 4000000.0;
    cm_setup_group(deal.cmop, 2)->group_origbal = 0.0;
    deal.add(ABSI_1MO_ACCUM_NET_LOSS, 1, 100000.0); // 1/40 of 4,000,000
    deal.add(ABSI_1MO_ACCUM_NET_LOSS, 2, 5.0);
    ASSERT_EQ(deal.process(), 0) << deal.msg();
    ABS_SUMMARY_INFO *rate = deal.find(ABSI_1MO_ACCUM_NET_LOSS_RATE, 1);
    ASSERT_NE(rate, nullptr);
    EXPECT_DOUBLE_EQ(rate->absi_value.d, 2.5);
    EXPECT_EQ(rate->absi_footnote_method, 0); // the loss record's
    EXPECT_EQ(deal.find(ABSI_1MO_ACCUM_NET_LOSS_RATE, 2, 0), nullptr);
}

TEST(ProcessDealInfo, TheFlatListIsBuiltOnce)
{
    ReadDeal deal;
    deal.add(ABSI_1MO_CDR, -1, 1.0);
    ASSERT_EQ(deal.process(), 0) << deal.msg();
    ASSERT_NE(deal.cmop->cmo_abs_summary_info, nullptr);
    deal.cmop->cmo_abs_summary_info_built = 0;
    EXPECT_NE(deal.trapped([&] { cm_build_abs_summary_info_list(deal.cmop); }), 0);
    EXPECT_EQ(deal.msg(), "Internal error BUILD_ABS_SUMMARY_INFO_LIST: cmo_abs_summary_info != NULL");
}

// The thin fixture deal through the loading driver, with and without its
// settlement-date line. Until every load-time service is in, the load may
// stop at another service's "not yet supported" first.
TEST(ProcessDealInfo, TheThinDealPassesWithItsSettlementDate)
{
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thin/cdi/test1.cdi");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    ASSERT_FALSE(text.empty());
    for (bool with_date : {false, true}) {
        SCOPED_TRACE(with_date);
        testsupport::TempDir dir;
        std::string cdi = text;
        if (!with_date) {
            const size_t at = cdi.find("! SETTLEMENT DATE:");
            ASSERT_NE(at, std::string::npos);
            cdi.erase(at, cdi.find('\n', at) + 1 - at);
        }
        dir.write("test1.cdi", cdi);
        testsupport::HostLoad load(dir.path(), "TEST1", 0, 20200130);
        ASSERT_NE(load.top, nullptr);
        load.release();
        const int jump = load.jump, rc = load.rc;
        const std::string &msg = load.msg, &m1 = load.m1;
        // Without the date the block lines' own check ("Invalid settlement
        // date (0) ...") stops the read before this pass's check can.
        const std::string settle = "The deal is in its initial state but is missing deal settlement date.";
        const std::string early = "Invalid settlement date (0)";
        auto has = [&](const std::string &t) {
            return msg.find(t) != std::string::npos || m1.find(t) != std::string::npos;
        };
        const bool stopped_at_settle = has(settle) || has(early);
        if (with_date) {
            EXPECT_FALSE(stopped_at_settle);
            EXPECT_EQ(jump, 0) << msg;
            EXPECT_EQ(rc, 0) << m1;
        } else {
            EXPECT_TRUE(stopped_at_settle) << msg << m1;
        }
    }
}

} // namespace
