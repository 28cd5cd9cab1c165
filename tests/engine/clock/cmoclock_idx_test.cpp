// The deal's index dates and index values after its update files: the
// index period of an index date, the check of histories filled short of the
// latest update month, the refusal of history that would need an IDX file,
// and the values of indices without history.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmodealref.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_record.h"
#include "sys/commutil_mem.h"

namespace {

struct IndexDeal {
    testsupport::OneRecordDeal deal{""};
    CMO *c = deal.cmop;
    INDEX_INFO idx[3]{};
    IndexDeal()
    {
        c->cmo_clock_anchor_date = c->cmo_curper_anchor_date = 20050125;
        c->cmo_dealclock.dealclock_idx_deal_offset = 1;
        c->cmo_deal_mode = 1;
        c->cmo_deal_settle_date = 20050110;
        c->cmo_requested_settle_date = 20060515;
        c->cmo_latest_cdu_date = 20060501;
        c->cmo_base_cdu_date = 20060501;
        c->cmo_startper = 17;
        for (INDEX_INFO &i : idx) i.cmi_init_value = CMO_INDEX_INIT_UNSET;
        c->cmo_v_index_info = idx;
        c->cmo_n_index_info = 3;
    }
    ~IndexDeal()
    {
        c->cmo_v_index_info = nullptr;
        c->cmo_n_index_info = 0;
    }
};

// Index date 20060401, anchor 20050125, IDX_DEAL_OFFSET 1: period
// 1 + 15 + 2 = 18; back from the start period 18 the index date is the
// month of 20050125 + (18 - 2 - 1) months = 20060401, period 15 + 1 = 16.
TEST(IndexSetup, IndexPeriodOfTheIndexDate)
{
    IndexDeal d;
    d.c->cmo_index_date = 20060401;
    d.c->cmo_index_date_shift = -1;
    EXPECT_EQ(cm_latest_idx_date_to_startindexper(d.c), 18);
    d.c->cmo_index_date_shift = 2; // a shift is accumulated
    EXPECT_EQ(cm_latest_idx_date_to_startindexper(d.c), 18);
    EXPECT_EQ(d.c->cmo_index_shift_mos, 2);
    d.c->cmo_index_date = 0;
    d.c->cmo_startper = 18;
    EXPECT_EQ(cm_set_indexper_to_startper(d.c), 18);
    EXPECT_EQ(d.c->cmo_index_date, 20060401);
    EXPECT_EQ(d.c->cmo_index_curper, 16);
    d.c->cmo_indexper_mode = 1; // a fixed index period stays
    d.c->cmo_indexper = 20;
    EXPECT_EQ(cm_set_indexper_to_startper(d.c), 20);
    EXPECT_EQ(d.c->cmo_index_date, 20060601);
}

// Latest update month 20060501: histories filled to 20060301 are two months
// short (the level-10 message), to 20060401 one month (none). The index
// date is the filled month, its period 1 + 15 + 2 = 18 for 20060401.
TEST(IndexSetup, FilledMonthCheckedAgainstTheLatestUpdate)
{
    struct Row {
        int64_t filled;
        bool message;
        int indexper;
    } rows[] = {{20060301, true, 17}, {20060401, false, 18}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.filled);
        IndexDeal d;
        d.deal.set_level(10);
        d.deal.collect();
        d.c->cmo_idx_filled_date = r.filled;
        ASSERT_EQ(d.deal.trapped([&] { cm_setup_idx_info(d.c); }), 0) << d.deal.msg();
        EXPECT_EQ(d.c->cmo_idx_new_issue, 0);
        EXPECT_EQ(d.c->cmo_index_date, r.filled);
        EXPECT_EQ(d.c->cmo_indexper, r.indexper);
        const std::string want = "IDX file   has to be filled up to the month preceding latest cdu month (20060501).  "
                                 "Currently it's filled to 20060301.";
        bool seen = false;
        for (const std::string &m : d.deal.messages) seen = seen || m.find(want) != std::string::npos;
        EXPECT_EQ(seen, r.message);
    }
}

// A USER# top deal filled to 20060401 keeps its index date but projects
// its indices from its start period 17 (an ordinary deal: 18).
TEST(IndexSetup, UserInstrumentProjectsFromItsStartPeriod)
{
    IndexDeal d;
    d.c->cmo_user_instr_line = 1;
    d.c->cmo_idx_filled_date = 20060401;
    ASSERT_EQ(d.deal.trapped([&] { cm_setup_idx_info(d.c); }), 0) << d.deal.msg();
    EXPECT_EQ(d.c->cmo_index_date, 20060401);
    EXPECT_EQ(d.c->cmo_indexper, 17);
}

// An index that needs history on a deal priced after its issue needs the
// IDX file (none here: POR.IDX, the default name, is missing); a bad
// settlement mode is refused.
TEST(IndexSetup, HistoryNeedsAndBadMode)
{
    IndexDeal d;
    d.idx[0].cmi_used = 1;
    d.idx[0].cmi_needs_history = 1;
    d.idx[0].cmi_referenced_by_flag = INDEX_USE_COUPON;
    EXPECT_NE(d.deal.trapped([&] { cm_setup_idx_info(d.c); }), 0);
    EXPECT_NE(d.deal.msg().find("Can't find index rates reset file POR.IDX."), std::string::npos) << d.deal.msg();
    EXPECT_EQ(d.c->cmo_idx_hist_state, 1);
    d.c->cmo_deal_mode = 8;
    EXPECT_NE(d.deal.trapped([&] { cm_setup_idx_info(d.c); }), 0);
    EXPECT_NE(d.deal.msg().find("CMOSETTLE: bad mode"), std::string::npos) << d.deal.msg();
}

// Indices beyond the standard ones (here 26) need history when a coupon,
// expression or loan reads them and the catalogue knows their history by
// the latest update month 20060501; UNKNOWN (25) too when the update files
// carry the histories and the deal takes no extended indices. A needed
// index sends the deal to its IDX file (state 1; POR.IDX is missing).
TEST(IndexSetup, ExtendedIndicesNeedHistoryKnownByTheLatestUpdate)
{
    const struct {
        int no;
        int64_t start;
        int uses;
        bool from_cdu, extended, needed;
    } rows[] = {
        {26, 20060401, INDEX_USE_COUPON, false, false, true},
        {26, 20060520, INDEX_USE_LOAN, false, false, true}, // within the latest month
        {26, 20060601, INDEX_USE_COUPON, false, false, false},
        {26, 0, INDEX_USE_COUPON, false, false, false},       // no known history
        {26, 20060401, INDEX_USE_CHILD, false, false, false}, // no use that reads history
        {25, 20060401, INDEX_USE_EXPR, true, false, true},
        {25, 20060401, INDEX_USE_COUPON, true, true, false},
        {25, 20060401, INDEX_USE_COUPON, false, false, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.no << " " << r.start << " " << r.uses << " " << r.from_cdu);
        IndexDeal d;
        INDEX_INFO many[27]{};
        for (INDEX_INFO &i : many) i.cmi_init_value = CMO_INDEX_INIT_UNSET;
        d.c->cmo_v_index_info = many;
        d.c->cmo_n_index_info = 27;
        many[r.no].cmi_used = 1;
        many[r.no].cmi_referenced_by_flag = r.uses;
        d.c->cmo_use_internal_idx_info = r.from_cdu ? 1 : 0;
        d.c->cmo_accept_extended_index_list = r.extended ? 1 : 0;
        CMOENV *envp = cm_cmoenvp(d.c);
        ASSERT_NE(envp, nullptr);
        CMO_INDEXREC recs[27]{};
        recs[r.no].indexrec_start_date = r.start;
        CMO_INDEXREC *const saved = envp->cmoenv_index_recs;
        const int saved_cap = envp->cmoenv_index_recs_cap;
        envp->cmoenv_index_recs = recs;
        envp->cmoenv_index_recs_cap = 27;
        (void)d.deal.trapped([&] { cm_setup_idx_info(d.c); });
        envp->cmoenv_index_recs = saved;
        envp->cmoenv_index_recs_cap = saved_cap;
        EXPECT_EQ(many[r.no].cmi_needs_history, r.needed ? 1 : 0);
        EXPECT_EQ(d.c->cmo_idx_hist_state != 0, r.needed) << d.deal.msg();
        d.c->cmo_v_index_info = d.idx;
    }
}

// A new issue below a top deal needs history of an index unless the top
// deal's record of it has no history of its own: a kind without history,
// or uses only of loan data and the like (flags exactly 4, 16 or 20). A
// USER# instrument needs none.
TEST(IndexSetup, NewIssueHistoryDecidedByTheTopDealsRecord)
{
    const struct {
        int top_uses;
        int user;
        bool needed;
    } rows[] = {{4, 0, false}, {16, 0, false}, {20, 0, false}, {5, 0, true}, {1, 0, true}, {1, 1, false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.top_uses << " " << r.user);
        IndexDeal top, child;
        top.c->cmo_deal_mode = 0;
        child.c->cmo_parent_cmop = child.c->cmo_where_is_matriarch = top.c;
        child.c->cmo_user_instr_line = (unsigned char)r.user;
        child.idx[0].cmi_used = top.idx[0].cmi_used = 1;
        child.idx[0].cmi_needs_history = 1;
        child.idx[0].cmi_referenced_by_flag = INDEX_USE_COUPON;
        top.idx[0].cmi_referenced_by_flag = r.top_uses;
        (void)child.deal.trapped([&] { cm_setup_idx_info(child.c); });
        EXPECT_EQ(child.c->cmo_idx_new_issue, 1);
        EXPECT_EQ(child.c->cmo_idx_hist_state != 0, r.needed) << child.deal.msg();
        child.c->cmo_parent_cmop = child.c->cmo_where_is_matriarch = nullptr;
    }
}

// A new issue (mode 0) passes over its own indices' history: the index date
// is the latest update month and the index period follows it; every index
// holds its fixed value (above 0), else its initial value, else 0; an index
// that needs history and has none settles at -1000.
TEST(IndexSetup, NewIssueValuesWithoutHistory)
{
    IndexDeal d;
    d.c->cmo_deal_mode = 0;
    INDEX_HIST h1{}, h2{};
    d.idx[0].cmi_used = 1;
    d.idx[0].cmi_init_value = 4.5;
    d.idx[0].cmi_subnamep = &h1;
    d.idx[1].cmi_used = 1;
    d.idx[1].cmi_fixed_val = 3.0;
    d.idx[1].cmi_init_value = 4.5;
    d.idx[1].cmi_subnamep = &h2;
    d.idx[2].cmi_used = 1;
    d.idx[2].cmi_needs_history = 1;
    d.idx[2].cmi_referenced_by_flag = INDEX_USE_COUPON;
    ASSERT_EQ(d.deal.trapped([&] {
        cm_setup_idx_info(d.c);
        cmo_fill_cmih_vals(d.c);
    }), 0) << d.deal.msg();
    EXPECT_EQ(d.c->cmo_idx_new_issue, 1);
    EXPECT_EQ(d.c->cmo_idx_hist_state, 0);
    // 20060501: 1 + 16 + 2 = 19.
    EXPECT_EQ(d.c->cmo_index_date, 20060501);
    EXPECT_EQ(d.c->cmo_indexper, 19);
    EXPECT_EQ(d.c->cmo_indexper_date, 20060725); // period 19: 18 months after 20050125
    EXPECT_EQ(d.c->cmo_index_curper, 17);
    EXPECT_DOUBLE_EQ(h1.cmih_settle_val, 4.5);
    EXPECT_DOUBLE_EQ(h1.cmih_index_date_val, 4.5);
    EXPECT_DOUBLE_EQ(d.idx[0].cmi_settle_val, 4.5);
    EXPECT_EQ(d.idx[0].cmi_first_histp, &h1);
    EXPECT_DOUBLE_EQ(h2.cmih_settle_val, 3.0);
    EXPECT_DOUBLE_EQ(d.idx[1].cmi_settle_val, 3.0);
    EXPECT_DOUBLE_EQ(d.idx[2].cmi_settle_val, -1000.0);
}

// The host's index history: the month asked is its value in percent
// (yymm 0605 gives 6.05 ...).
double host_index(QELM *, int, const char *, int yymm) { return (yymm % 10000) / 100.0; }

// With the host's index callback no IDX file is read: the index period is
// the start period + 1 (18), the index date the month of 20050125 +
// (18 - 2 - 1) months = 20060401, period 16, and the history counts as
// given (state 2, inherited). The values are the host's, at the settlement
// month 20060501 and the index month 20060401; a deal of settlement type 1
// keeps the start period as its index period.
TEST(IndexSetup, HostIndexHistory)
{
    for (int settltype : {0, 1}) {
        SCOPED_TRACE(settltype);
        IndexDeal d;
        INDEX_HIST h{};
        d.idx[0].cmi_used = 1;
        d.idx[0].cmi_needs_history = 1;
        d.idx[0].cmi_referenced_by_flag = INDEX_USE_COUPON;
        d.idx[0].cmi_subnamep = &h;
        d.c->cmo_settle_date = 20060515;
        d.c->cmo_settltype = (unsigned char)settltype;
        d.c->cmo_instruct_index_fcn = reinterpret_cast<QELM_HOOK_FCN>(reinterpret_cast<void (*)(void)>(host_index));
        ASSERT_EQ(d.deal.trapped([&] {
            cm_setup_idx_info(d.c);
            cmo_fill_cmih_vals(d.c);
        }), 0) << d.deal.msg();
        d.c->cmo_instruct_index_fcn = nullptr;
        EXPECT_EQ(d.c->cmo_idx_hist_state, 2);
        EXPECT_EQ(d.c->cmo_idx_hist_inherited, 1);
        EXPECT_EQ(d.c->cmo_indexper, settltype ? 17 : 18);
        EXPECT_EQ(d.c->cmo_index_date, settltype ? 20060301 : 20060401);
        EXPECT_EQ(d.c->cmo_index_curper, settltype ? 15 : 16);
        EXPECT_DOUBLE_EQ(h.cmih_settle_val, 6.05);
        EXPECT_DOUBLE_EQ(h.cmih_index_date_val, settltype ? 6.03 : 6.04);
        EXPECT_DOUBLE_EQ(d.idx[0].cmi_settle_val, 6.05);
    }
}

// A tree whose top deal aligns the index dates: the child's index month
// 20060501 lies two months after the top deal's 20060301, so the child
// moves back to 20060301 with a shift of two months, its filled month
// 20060501 moves back as far, and its index period is taken again:
// 1 + 14 + 2 = 17. A child whose index month 20060201 is earlier keeps its
// own, and the top deal moves back to it instead (one month, period 16).
TEST(IndexSetup, TreeIndexDatesAligned)
{
    for (int64_t child_month : {20060501, 20060201}) {
        SCOPED_TRACE(child_month);
        IndexDeal top, child;
        top.idx[0].cmi_used = child.idx[0].cmi_used = 1;
        top.c->cmo_idx_filled_date = 20060301;
        top.c->cmo_idx_tree_harmonise = 1;
        child.c->cmo_index_date = child.c->cmo_idx_filled_date = child_month;
        child.c->cmo_index_date_shift = -1;
        child.c->cmo_indexper = 99;
        DEALREF ref{};
        ref.dr_child = child.c;
        top.c->cmo_dealrefp = &ref;
        ASSERT_EQ(top.deal.trapped([&] { cm_setup_idx_info(top.c); }), 0) << top.deal.msg();
        top.c->cmo_dealrefp = nullptr;
        const bool later = child_month == 20060501;
        EXPECT_EQ(top.c->cmo_index_date, later ? 20060301 : 20060201);
        EXPECT_EQ(top.c->cmo_tree_index_date, later ? 20060301 : 20060201);
        EXPECT_EQ(top.c->cmo_indexper, later ? 17 : 16);
        EXPECT_EQ(top.c->cmo_index_shift_mos, later ? 0 : 1);
        if (later) {
            EXPECT_EQ(child.c->cmo_index_date, 20060301);
            EXPECT_EQ(child.c->cmo_index_date_shift, 2);
            EXPECT_EQ(child.c->cmo_index_shift_mos, 2);
            EXPECT_EQ(child.c->cmo_idx_filled_date, 20060301);
            EXPECT_EQ(child.c->cmo_indexper, 17);
            EXPECT_EQ(child.c->cmo_index_curper, 15);
        } else {
            EXPECT_EQ(child.c->cmo_index_date, 20060201);
            EXPECT_EQ(child.c->cmo_idx_filled_date, 20060201);
            EXPECT_EQ(child.c->cmo_indexper, 99);
        }
    }
}

// A child deal priced as a new issue whose histories do not reach the
// issue keeps the message with the top deal's record of the index missing
// its initial value, once, instead of raising it; the top deal's record is
// of a kind without history of its own, so no IDX file is needed.
TEST(IndexSetup, NewIssueMessageOfAChildKeptWithTheTopDeal)
{
    IndexDeal top, child;
    top.c->cmo_deal_mode = 0;
    top.deal.set_level(1);
    child.deal.set_level(1);
    child.c->cmo_parent_cmop = child.c->cmo_where_is_matriarch = top.c;
    child.idx[0].cmi_used = top.idx[0].cmi_used = 1;
    child.idx[0].cmi_needs_history = 1;
    child.idx[0].cmi_referenced_by_flag = INDEX_USE_COUPON;
    top.idx[0].cmi_kind = 32;
    ASSERT_EQ(child.deal.trapped([&] { cm_setup_idx_info(child.c); }), 0) << child.deal.msg();
    EXPECT_EQ(child.c->cmo_idx_new_issue, 1);
    ASSERT_NE(top.idx[0].cmi_init_msg, nullptr);
    const std::string kept = top.idx[0].cmi_init_msg;
    EXPECT_NE(kept.find("has to be filled up to deal issue date.  For DEAL_NEW mode need INITIAL INDEX for"),
              std::string::npos)
        << kept;
    EXPECT_EQ(top.idx[1].cmi_init_msg, nullptr);
    char *first = top.idx[0].cmi_init_msg;
    ASSERT_EQ(child.deal.trapped([&] { cm_setup_idx_info(child.c); }), 0) << child.deal.msg();
    EXPECT_EQ(top.idx[0].cmi_init_msg, first); // kept once
    norvasys_free(first, INDEX_INIT_MSG_SIZE, &top.c->cmo_sys, nullptr);
    top.idx[0].cmi_init_msg = nullptr;
    child.c->cmo_parent_cmop = child.c->cmo_where_is_matriarch = nullptr;
}

// Histories taken from the update files name their INTERNAL_IDX_INFO in the
// same check.
TEST(IndexSetup, FilledMonthOfTheUpdateFilesHistory)
{
    IndexDeal d;
    d.deal.set_level(10);
    d.deal.collect();
    d.c->cmo_idx_filled_date = 20060301;
    d.c->cmo_idx_hist_source = 2;
    ASSERT_EQ(d.deal.trapped([&] { cm_setup_idx_info(d.c); }), 0) << d.deal.msg();
    const std::string want = "INTERNAL_IDX_INFO in CDU file has to be filled up to the month preceding latest cdu "
                             "month (20060501).  Currently it's filled to 20060301.";
    bool seen = false;
    for (const std::string &m : d.deal.messages) seen = seen || m.find(want) != std::string::npos;
    EXPECT_TRUE(seen);
}

} // namespace
