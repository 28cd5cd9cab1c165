// Group, tranche and run-result facts of the additional-information
// request on the thin deal TEST1 (group 0 holding one pool; tranches A of
// 6,000,000 and B of 4,000,000; the June 2020 update leaves A at factor
// 0.91666...). Facts the fixture does not carry are put into the deal
// record by the test and taken out again before the deal is freed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/cmodskio.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "support/addl_block.h"
#include "support/deal_trap.h"
#include "support/thin_open.h"
#include "support/thin_variant.h"

namespace {

using testsupport::clear_addl_inputs;
using testsupport::ThinDealOpen;

QELM_ADDL_INFO &block(ThinDealOpen &d) { return *d.h->qelm_addl_infop; }

// One request with the inputs given; the block is cleared before.
struct Ask {
    ThinDealOpen &d;
    int operator()(int code, int no, int inpval_int = 0, double inpval_dbl = 0, void *ptr = nullptr,
                   char *str = nullptr)
    {
        QELM_ADDL_INFO &b = block(d);
        clear_addl_inputs(b);
        b.inpval_int = inpval_int;
        b.inpval_dbl = inpval_dbl;
        b.inpval_ptr = ptr;
        b.inpval_str = str;
        return qelm_addl_info(d.h, code, no);
    }
    std::string err() { return block(d).retval_errmsg ? block(d).retval_errmsg : "(none)"; }
};

GROUP *group0(ThinDealOpen &d) { return d.h->qelm_cmop->cmo_vgroupp[0]; }

TRANCHE *tranche(ThinDealOpen &d, int n) { return cmo_trancheno_p(d.h->qelm_cmop, n); }

} // namespace

// The decision table of a group's parse level, first matching row, over
// (partial state, update files read, partial mark, list A, list B).
TEST(AddlInfoGroup, ParseLevelAfterAPartialLoad)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    const auto saved_state = c->cmo_dealpart_status;
    const auto saved_n = c->cmo_n_partial_cdu_read;
    const auto saved_mark = c->cmo_partial_update_state;
    int16_t *const saved_a = c->cmo_dealpart_vgroupnos;
    const int16_t saved_na = c->cmo_n_dealpart_groups;
    int16_t *const saved_b = c->cmo_cdu_partial_groups;
    const int32_t saved_nb = c->cmo_n_cdu_partial_groups;
    // Groups 1 and 2 beside the deal's group 0, without subgroups.
    GROUP **const saved_groups = c->cmo_vgroupp;
    const int32_t saved_max = c->cmo_max_groupno;
    auto g1 = std::make_unique<GROUP>(), g2 = std::make_unique<GROUP>();
    g1->group_no = 1, g2->group_no = 2;
    GROUP *groups[3] = {saved_groups[0], g1.get(), g2.get()};
    c->cmo_vgroupp = groups;
    c->cmo_max_groupno = 2;
    struct Row {
        int g, state, nread, mark;
        std::vector<int16_t> a, b;
        int expected;
    };
    const Row rows[] = {
        {0, 2, 1, 2, {}, {}, 0},      // the whole deal: parsed
        {2, 2, 0, 0, {}, {}, 0},
        {0, 1, 0, 0, {0}, {0}, 1},    // group 0, no update file read
        {0, 1, 1, 0, {}, {0}, 1},     // group 0 not in A
        {0, 1, 2, 0, {0}, {0}, 2},    // two update files
        {0, 1, 1, 0, {0}, {0}, 0},    // in B
        {0, 1, 1, 0, {0}, {}, 2},
        {1, 1, 0, 0, {2}, {1}, 1},    // partial, not in A: no update file
        {1, 1, 1, 0, {2}, {1}, 1},    // ... one file that names it
        {1, 1, 1, 0, {2}, {}, 2},
        {1, 1, 2, 2, {2}, {1}, 2},
        {1, 1, 0, 2, {1}, {}, 0},     // in A: no update file
        {1, 1, 1, 0, {1}, {}, 0},     // no partial update accepted
        {1, 0, 1, 0, {}, {}, 0},
        {1, 1, 2, 2, {1}, {1}, 2},    // two files
        {1, 1, 1, 2, {1}, {1}, 0},    // in B
        {1, 1, 1, 2, {1}, {}, 2},
        {65537, 1, 0, 0, {1}, {}, 0}, // 16-bit group number: listed as 1
        {65537, 1, 0, 0, {2}, {}, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("group " + std::to_string(r.g) + " state " + std::to_string(r.state) + " files " +
                     std::to_string(r.nread) + " mark " + std::to_string(r.mark));
        std::vector<int16_t> a = r.a, b = r.b;
        c->cmo_dealpart_status = (unsigned char)r.state;
        c->cmo_n_partial_cdu_read = (int16_t)r.nread;
        c->cmo_partial_update_state = (unsigned char)r.mark;
        c->cmo_dealpart_vgroupnos = a.empty() ? nullptr : a.data();
        c->cmo_n_dealpart_groups = (int16_t)a.size();
        c->cmo_cdu_partial_groups = b.empty() ? nullptr : b.data();
        c->cmo_n_cdu_partial_groups = (int32_t)b.size();
        EXPECT_EQ(get_parsed_grp_info(c, r.g), r.expected);
    }
    // A tranche takes its group's level; code 29 answers the same.
    std::vector<int16_t> a = {0};
    c->cmo_dealpart_status = 1;
    c->cmo_n_partial_cdu_read = 2;
    c->cmo_dealpart_vgroupnos = a.data();
    c->cmo_n_dealpart_groups = 1;
    c->cmo_cdu_partial_groups = nullptr;
    c->cmo_n_cdu_partial_groups = 0;
    EXPECT_EQ(cm_get_parsed_tranche_info(c, 1), 2);
    Ask ask{d};
    EXPECT_EQ(ask(QELMADDLINFO_GROUP_PARSE_LEVEL, 0), 0);
    EXPECT_EQ(block(d).retval_int, 2);
    EXPECT_EQ(ask(QELMADDLINFO_TR_PARSE_LEVEL, 2), 0);
    EXPECT_EQ(block(d).retval_int, 2);
    EXPECT_EQ(ask(QELMADDLINFO_GROUP_PARSE_LEVEL, 1), 0);
    EXPECT_EQ(block(d).retval_int, 2); // not in A, two files read
    EXPECT_EQ(ask(QELMADDLINFO_GROUP_PARSE_LEVEL, 3), 1);
    EXPECT_EQ(ask.err(), "Invalid group num passed - 3");
    EXPECT_NE(run_trapped(c, [&] { cm_get_parsed_tranche_info(c, 99); }), 0);
    EXPECT_EQ(d.msg().rfind("Bad tranche# 99 ", 0), 0u) << d.msg();
    // An outsourced handle answers 0 for codes 29 and 30 without a lookup.
    d.h->qelm_use_outsrc = 1;
    EXPECT_EQ(ask(QELMADDLINFO_GROUP_PARSE_LEVEL, -5), 0);
    EXPECT_EQ(block(d).retval_int, 0);
    EXPECT_EQ(block(d).retval_errmsg, nullptr);
    EXPECT_EQ(ask(QELMADDLINFO_TR_PARSE_LEVEL, 99), 0);
    EXPECT_EQ(block(d).retval_int, 0);
    EXPECT_EQ(ask(QELMADDLINFO_TR_REPORTED_INTPMT, 1), 1);
    EXPECT_EQ(block(d).retval_errmsg, nullptr);
    d.h->qelm_use_outsrc = 0;

    c->cmo_vgroupp = saved_groups;
    c->cmo_max_groupno = saved_max;
    c->cmo_dealpart_status = saved_state;
    c->cmo_n_partial_cdu_read = saved_n;
    c->cmo_partial_update_state = saved_mark;
    c->cmo_dealpart_vgroupnos = saved_a;
    c->cmo_n_dealpart_groups = saved_na;
    c->cmo_cdu_partial_groups = saved_b;
    c->cmo_n_cdu_partial_groups = saved_nb;
}

// The group codes' failures, each with its exact text.
TEST(AddlInfoGroup, FailuresAndTheirTexts)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    Ask ask{d};
    GROUP copy = *group0(d);
    char s[] = "X";
    struct Row {
        int code, no, inpval_int;
        double dbl;
        void *ptr;
        char *str;
        const char *msg;
    };
    const Row rows[] = {
        {QELMADDLINFO_GROUP_DRAWS, 5, 0, 0, nullptr, nullptr, "Invalid group num passed - 5"},
        {QELMADDLINFO_GROUP_DELINQ_AVAIL, -1, 0, 0, nullptr, nullptr, "Invalid group num passed - -1"},
        {QELMADDLINFO_GROUP_DELINQ_AVAIL, 0, 0x43, 0, nullptr, s, "inpval_str must be 0"},
        {QELMADDLINFO_GROUP_CDOTEST, 0, 4, 0, nullptr, nullptr, "can't find GROUP# 4 "},
        {QELMADDLINFO_SUBSET_GRP_PARENT_GRPS, 0, 0, 0, nullptr, nullptr,
         "qelm_addl_info() option QELMADDLINFO_SUBSET_GRP_PARENT_GRPS available only for subset groups"},
        {QELMADDLINFO_GET_LASTCDU_ACCOUNT, 1, 1, 0, nullptr, nullptr, "addl_info_no must be 0"},
        {QELMADDLINFO_SET_LASTCDU_ACCOUNT, 0, 0, 5, nullptr, nullptr, "bad inpval_int"},
        {QELMADDLINFO_GET_LASTCDU_ACCOUNT, 0, 3, 0, nullptr, nullptr, "bad inpval_int"},
        {QELMADDLINFO_GET_GROUP_INFO, 1, 0, 0, nullptr, nullptr, " requires qelm_addl_infop->inpval_ptr != NULL (176)"},
        {QELMADDLINFO_GET_GROUP_INFO, 1, 0, 0, &copy, nullptr, " group is not in deal"},
        {QELMADDLINFO_GET_GROUP_INFO, 0, 0, 0, group0(d), nullptr,
         "QELMADDLINFO_GET_GROUP_INFO: unknown attribute identifier "},
        {QELMADDLINFO_GET_GROUP_INFO, 7, 0, 0, group0(d), nullptr,
         "QELMADDLINFO_GET_GROUP_INFO: unknown attribute identifier "},
        {QELMADDLINFO_GET_GROUP_INFO, -1, 0, 0, group0(d), nullptr,
         "QELMADDLINFO_GET_GROUP_INFO: unknown attribute identifier "},
        {QELMADDLINFO_GET_GROUP_INFO, 2, 0, 0, group0(d), nullptr,
         "QELMADDLINFO_GET_GROUP_INFO: XRS_IO_METHOD is meaningful only for XRS_IO pseudogroups"},
        {QELMADDLINFO_GET_GROUP_INFO, 4, 0, 1.5, group0(d), nullptr, "inpval_dbl must be 0"},
        {QELMADDLINFO_GET_GROUP_INFO, 5, 1, 0, group0(d), nullptr,
         "QELMADDLINFO_GET_GROUP_INFO: GET_GROUP_CREDSUPP_OC is meaningful only for support basis groups and senior "
         "support groups"},
        {QELMADDLINFO_GET_GROUP_INFO, 6, 1, 0, group0(d), nullptr,
         "QELMADDLINFO_GET_GROUP_INFO: GET_GROUP_CASH_ASSET_BAL supports only inpval_int = QELM_ASOF_PERIOD "},
        {QELMADDLINFO_GET_GROUP_INFO, 6, 0x11, 0, group0(d), nullptr,
         "QELMADDLINFO_GET_GROUP_INFO: GET_GROUP_CASH_ASSET_BAL could be called only within qelm_info_1period_fcn or "
         "qelm_replace_buy_collat_fcn "},
        {QELMADDLINFO_GET_GROUP_INFO, 6, 0x10, 0, group0(d), s, "inpval_str must be 0"},
        {QELMADDLINFO_GROUP_PDL_METHOD, -1, 0, 0, nullptr, nullptr, "addl_info_no must be valid groupno"},
        {QELMADDLINFO_GROUP_PDL_METHOD, -1, 0, 0, nullptr, s, "inpval_str must be 0"},
        {QELMADDLINFO_GROUP_PDL_METHOD, 3, 0, 0, nullptr, nullptr, "can't find GROUP# 3 "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("code " + std::to_string(r.code) + " no " + std::to_string(r.no));
        EXPECT_EQ(ask(r.code, r.no, r.inpval_int, r.dbl, r.ptr, r.str), 1);
        EXPECT_EQ(ask.err().rfind(r.msg, 0), 0u) << ask.err();
        EXPECT_EQ(block(d).retval_int, QELMADDLINFO_RETVAL_INT_NA);
    }
    // The thin deal has no shifting interest.
    EXPECT_EQ(ask(QELMADDLINFO_GROUP_HAS_SHIFTINT, 0), 0) << ask.err();
    // The support-group checks in their order.
    GROUP *g0 = group0(d);
    g0->group_support_role = 1;
    EXPECT_EQ(ask(QELMADDLINFO_GET_GROUP_INFO, 5, 2, 0, g0), 1);
    EXPECT_EQ(ask.err(), "QELMADDLINFO_GET_GROUP_INFO: GET_GROUP_CREDSUPP_OC not available asof base cdu");
    EXPECT_EQ(ask(QELMADDLINFO_GET_GROUP_INFO, 5, 8, 0, g0), 0);
    EXPECT_EQ(block(d).retval_dbl, -1e29);
    d.h->qelm_cmop->cmo_credsupp_reporting_limited = 1;
    EXPECT_EQ(ask(QELMADDLINFO_GET_GROUP_INFO, 5, 2, 0, g0), 1);
    EXPECT_EQ(ask.err(), "QELMADDLINFO_GET_GROUP_INFO: GET_GROUP_CREDSUPP_OC is not available for for deals that have "
                         "CREDIT_SUPPORT_REPORTING_LIMITED");
    d.h->qelm_cmop->cmo_credsupp_reporting_limited = 0;
    g0->group_support_role = 0;
}

TEST(AddlInfoGroup, DrawsDelinquencyTypeAndRecords)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    Ask ask{d};
    CMO *c = d.h->qelm_cmop;
    GROUP *g0 = group0(d);

    // Code 22: the draws of periods 0 .. n, never past the draws vector; a
    // term of -999 gives no entries.
    POOL_INFO wavg{};
    POOL_INFO *saved_pip = g0->group_wavg_pip;
    double *saved_draws = g0->group_vdraws;
    const int cap = c->cmo_max_cf_vectsize + 21;
    std::vector<double> draws((size_t)cap);
    for (int i = 0; i < cap; i++) draws[(size_t)i] = 100.0 + i;
    g0->group_wavg_pip = &wavg;
    g0->group_vdraws = draws.data();
    wavg.pi_remterm = 3;
    ASSERT_EQ(ask(QELMADDLINFO_GROUP_DRAWS, 0), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 3);
    ASSERT_NE(block(d).retval_vdbl, nullptr);
    for (int i = 0; i <= 3; i++) EXPECT_EQ(block(d).retval_vdbl[i], 100.0 + i);
    wavg.pi_remterm = cap + 500; // longer than the vector: only the vector is read
    ASSERT_EQ(ask(QELMADDLINFO_GROUP_DRAWS, 0), 0);
    EXPECT_EQ(block(d).retval_vdbl[cap - 1], 100.0 + cap - 1);
    wavg.pi_remterm = -999;
    ASSERT_EQ(ask(QELMADDLINFO_GROUP_DRAWS, 0), 0);
    EXPECT_EQ(block(d).retval_int, -999);
    EXPECT_EQ(block(d).retval_vdbl[0], 0.0);
    g0->group_wavg_pip = saved_pip;
    g0->group_vdraws = saved_draws;

    // Code 41: bit s of the code for 1 .. 6 (0 leaves it not available), the
    // two-bit reading of bits 7 and 8 for selector 7.
    g0->group_delinq_loanlevel = 384; // bits 7 and 8
    g0->group_delinq_aggregate = 10;  // bits 1 and 3
    struct Bit {
        int sel, expected;
    };
    for (const Bit &b : {Bit{7, 2}, Bit{1, 0}, Bit{6, 0}, Bit{0x41, 1}, Bit{0x42, 0}, Bit{0x43, 1}, Bit{0x47, 0},
                         Bit{8, QELMADDLINFO_RETVAL_INT_NA}, Bit{0, QELMADDLINFO_RETVAL_INT_NA}}) {
        SCOPED_TRACE(b.sel);
        ASSERT_EQ(ask(QELMADDLINFO_GROUP_DELINQ_AVAIL, 0, b.sel), 0) << ask.err();
        EXPECT_EQ(block(d).retval_int, b.expected);
    }
    g0->group_delinq_loanlevel = 128; // bit 7 only
    ASSERT_EQ(ask(QELMADDLINFO_GROUP_DELINQ_AVAIL, 0, 7), 0);
    EXPECT_EQ(block(d).retval_int, 1);
    g0->group_delinq_loanlevel = 0;
    ASSERT_EQ(ask(QELMADDLINFO_GROUP_DELINQ_AVAIL, 0, 7), 0);
    EXPECT_EQ(block(d).retval_int, 0);
    ASSERT_EQ(ask(QELMADDLINFO_GROUP_DELINQ_AVAIL, 0, 3), 0);
    EXPECT_EQ(block(d).retval_int, QELMADDLINFO_RETVAL_INT_NA);

    // Code 45: upper-cased unless asked to keep the case; none for a pool deal.
    char *saved_type = g0->group_collat_type;
    char text[] = "Fixed Rate";
    g0->group_collat_type = text;
    ASSERT_EQ(ask(QELMADDLINFO_GROUP_COLLAT_TYPE, 0), 0) << ask.err();
    EXPECT_STREQ(block(d).retval_str, "FIXED RATE");
    ASSERT_EQ(ask(QELMADDLINFO_GROUP_COLLAT_TYPE, 0, 1), 0);
    EXPECT_STREQ(block(d).retval_str, "Fixed Rate");
    EXPECT_STREQ(text, "Fixed Rate"); // the group's own text is left alone
    const unsigned char saved_cat = c->cmo_category;
    c->cmo_category = 3;
    ASSERT_EQ(ask(QELMADDLINFO_GROUP_COLLAT_TYPE, 0), 0);
    EXPECT_EQ(block(d).retval_str, nullptr);
    c->cmo_category = saved_cat;
    g0->group_collat_type = saved_type;

    // Code 69: a CDO test in slot 0; a slot not in use and a number past the
    // table give no record and -1e29.
    ASSERT_EQ(ask(QELMADDLINFO_GROUP_CDOTEST, 0), 0);
    EXPECT_EQ(block(d).retval_ptr, nullptr);
    EXPECT_EQ(block(d).retval_dbl, -1e29);
    CDOTEST_SLOT *slotp = cm_group_cdotestp(c, g0, 0, 0, 1);
    ASSERT_NE(slotp, nullptr);
    slotp->cdot_used = 1;
    slotp->cdot_value = 37.5;
    for (int testno : {0, 1, 110, 5000, -1}) {
        SCOPED_TRACE(testno);
        ASSERT_EQ(ask(QELMADDLINFO_GROUP_CDOTEST, testno, 0), 0) << ask.err();
        EXPECT_EQ(block(d).retval_ptr, testno == 0 ? slotp : nullptr);
        EXPECT_EQ(block(d).retval_dbl, testno == 0 ? 37.5 : -1e29);
    }

    // Code 127: no currency of its own gives no record.
    ASSERT_EQ(ask(QELMADDLINFO_GROUP_CURRENCY, 0), 0);
    EXPECT_EQ(block(d).retval_ptr, nullptr);
    EXPECT_EQ(block(d).retval_str, nullptr);

    // Code 135: an item of the whole deal counts for group 0.
    ABS_SUMMARY_INFO item{};
    ABS_SUMMARY_INFO *saved_items = c->cmo_abs_summary_info;
    c->cmo_abs_summary_info = &item;
    item.absi_trancheno_type = 1;
    item.absi_entity = -1;
    ASSERT_EQ(ask(QELMADDLINFO_GROUP_HAS_ABS_SUMMARY_INFO, 0), 0);
    EXPECT_EQ(block(d).retval_int, 1);
    item.absi_trancheno_type = 0; // a tranche item
    ASSERT_EQ(ask(QELMADDLINFO_GROUP_HAS_ABS_SUMMARY_INFO, 0), 0);
    EXPECT_EQ(block(d).retval_int, 0);
    c->cmo_abs_summary_info = saved_items;

    // Code 176: a ground group without subgroups.
    ASSERT_EQ(ask(QELMADDLINFO_GET_GROUP_INFO, 1, 0, 0, g0), 0);
    EXPECT_EQ(block(d).retval_int, QELMADDLINFO_RETVAL_INT_NA);
    EXPECT_EQ(block(d).retval_vint, nullptr);
    ASSERT_EQ(ask(QELMADDLINFO_GET_GROUP_INFO, 3, 0, 0, g0), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 1);
    EXPECT_EQ(block(d).retval_vint[0], 0);
    ASSERT_EQ(ask(QELMADDLINFO_GET_GROUP_INFO, 4, 0, 0, g0), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 0);

    // Code 219: no PDL_AGG variable.
    ASSERT_EQ(ask(QELMADDLINFO_GROUP_PDL_METHOD, 0), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 0);
    // Code 28: not a whole-loan deal.
    ASSERT_EQ(ask(QELMADDLINFO_IS_COMMERCIAL_DEAL, 0), 0);
    EXPECT_EQ(block(d).retval_int, 0);
}

// Codes 172 and 173 on the accounts 100/40/60 (TOTAL, INTEREST,
// PRINCIPAL): TOTAL moves by max(new, 0) - max(old, 0).
TEST(AddlInfoGroup, LastUpdateAccounts)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    Ask ask{d};
    double *acc = group0(d)->group_lastcdu_accounts;
    acc[0] = 100, acc[1] = 40, acc[2] = 60;
    ASSERT_EQ(ask(QELMADDLINFO_GET_LASTCDU_ACCOUNT, 0, 2), 0);
    EXPECT_EQ(block(d).retval_dbl, 60);
    // A negative interest account is set as 0, and the host sees the 0.
    ASSERT_EQ(ask(QELMADDLINFO_SET_LASTCDU_ACCOUNT, 0, 1, -5), 0) << ask.err();
    EXPECT_EQ(block(d).inpval_dbl, 0.0);
    EXPECT_EQ(block(d).retval_dbl, 40);
    EXPECT_EQ(acc[1], 0);
    EXPECT_EQ(acc[0], 60); // 100 + 0 - 40
    ASSERT_EQ(ask(QELMADDLINFO_SET_LASTCDU_ACCOUNT, 0, 1, -5), 0);
    EXPECT_EQ(block(d).retval_dbl, 0);
    EXPECT_EQ(acc[0], 60); // the same value again: nothing changes
    // Principal takes a negative value as it is: 60 to -50 lowers TOTAL by 60.
    ASSERT_EQ(ask(QELMADDLINFO_SET_LASTCDU_ACCOUNT, 0, 2, -50), 0);
    EXPECT_EQ(block(d).retval_dbl, 60);
    EXPECT_EQ(acc[2], -50);
    EXPECT_EQ(acc[0], 0);
    ASSERT_EQ(ask(QELMADDLINFO_SET_LASTCDU_ACCOUNT, 0, 2, 25), 0);
    EXPECT_EQ(acc[0], 25); // max(25, 0) - max(-50, 0)
    // A failed request changes nothing.
    EXPECT_EQ(ask(QELMADDLINFO_SET_LASTCDU_ACCOUNT, 0, 3, 1000), 1);
    EXPECT_EQ(acc[0], 25);
    EXPECT_EQ(acc[2], 25);
}

TEST(AddlInfoTranche, ReportedValuesRatingsAndIdentifiers)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    Ask ask{d};
    CMO *c = d.h->qelm_cmop;
    TRANCHE *a = tranche(d, 1);
    ASSERT_NE(a, nullptr);

    EXPECT_EQ(ask(QELMADDLINFO_TR_REPORTED_INTPMT, 99), 1);
    EXPECT_EQ(ask.err(), "Invalid trnum passed - 99");
    const double reported[6] = {27500, 500000, 0, 8888888.0, 12.5, 0.0};
    memcpy(a->t_reported, reported, sizeof reported);
    for (int bad : {-1, 7}) {
        EXPECT_EQ(ask(QELMADDLINFO_TR_REPORTED_VALUES, 1, bad), 1);
        EXPECT_EQ(ask.err(), "bad inpval_int value");
    }
    ASSERT_EQ(ask(QELMADDLINFO_TR_REPORTED_VALUES, 1, 5), 0);
    EXPECT_EQ(block(d).retval_dbl, 8888888.0); // no payment date reported
    ASSERT_EQ(ask(QELMADDLINFO_TR_REPORTED_VALUES, 1, 1), 0);
    EXPECT_EQ(block(d).retval_dbl, 500000);
    ASSERT_EQ(ask(QELMADDLINFO_TR_REPORTED_VALUES, 1, 6), 0);
    EXPECT_EQ(block(d).retval_int, 6);
    for (int i = 0; i < 5; i++) EXPECT_EQ(block(d).retval_vdbl[i], reported[i]);
    EXPECT_EQ(block(d).retval_vdbl[5], 8888888.0);
    ASSERT_EQ(ask(QELMADDLINFO_TR_REPORTED_INTPMT, 1), 0);
    EXPECT_EQ(block(d).retval_dbl, 27500);
    // The previous update's: those of the base file, kept when the one
    // update file was read; nothing was reported there.
    for (int bad : {-1, 7}) {
        EXPECT_EQ(ask(QELMADDLINFO_TR_PREV_REPORTED_VALUES, 1, bad), 1);
        EXPECT_EQ(ask.err(), "bad inpval_int value");
    }
    ASSERT_EQ(ask(QELMADDLINFO_TR_PREV_REPORTED_VALUES, 1, 6), 0);
    ASSERT_EQ(block(d).retval_int, 6);
    for (int i = 0; i < 6; i++) EXPECT_EQ(block(d).retval_vdbl[i], 8888888.0) << i;

    // Three agencies, the tranche rated by the second only.
    int32_t agencies[5] = {4, 7, 9, 2, 30};
    int32_t *saved_agencies = c->cmo_used_rating_agencies;
    const int32_t saved_n = c->cmo_n_used_rating_agencies;
    c->cmo_used_rating_agencies = agencies;
    c->cmo_n_used_rating_agencies = 3;
    char aa[] = "AA", a1[] = "A1";
    char *cur[10] = {}, *cdi[10] = {};
    int64_t dates[10] = {};
    cur[7] = aa, cdi[7] = a1, dates[7] = 20200601;
    a->t_cur_ratings = cur;
    a->t_cdi_ratings = cdi;
    a->t_cur_rating_dates = dates;
    a->t_n_rating_agencies = 10;
    ASSERT_EQ(ask(QELMADDLINFO_TR_LATEST_RATINGS, 1), 0) << ask.err();
    ASSERT_EQ(block(d).retval_int, 3);
    EXPECT_STREQ(block(d).retval_vstr[0], "NA");
    EXPECT_STREQ(block(d).retval_vstr[1], "AA");
    EXPECT_STREQ(block(d).retval_vstr[2], "NA");
    const QELM_TR_RATING *r0 = static_cast<QELM_TR_RATING *>(block(d).retval_vptr[0]);
    const QELM_TR_RATING *r1 = static_cast<QELM_TR_RATING *>(block(d).retval_vptr[1]);
    EXPECT_EQ(r0->trrating_date, 0);
    EXPECT_EQ(r1->trrating_date, 20200601);
    EXPECT_STREQ(r1->trrating_text, "AA");
    EXPECT_EQ(r1->trrating_at_paydate, nullptr);
    ASSERT_EQ(ask(QELMADDLINFO_TR_ISSUE_RATINGS, 1), 0);
    EXPECT_STREQ(block(d).retval_vstr[1], "A1");
    EXPECT_EQ(block(d).retval_vptr, nullptr);
    // More agencies on a later request: the record array grows with them,
    // and an agency past the tranche's own arrays reads as none.
    c->cmo_n_used_rating_agencies = 5;
    ASSERT_EQ(ask(QELMADDLINFO_TR_LATEST_RATINGS, 1), 0);
    ASSERT_EQ(block(d).retval_int, 5);
    EXPECT_STREQ(block(d).retval_vstr[4], "NA");
    EXPECT_EQ(static_cast<QELM_TR_RATING *>(block(d).retval_vptr[4])->trrating_date, 0);
    EXPECT_EQ(block(d).retval_vptr[0], r0); // the deal's records, reused
    a->t_cur_ratings = a->t_cdi_ratings = nullptr;
    a->t_cur_rating_dates = nullptr;
    a->t_n_rating_agencies = 0;
    c->cmo_n_used_rating_agencies = 0;
    ASSERT_EQ(ask(QELMADDLINFO_TR_ISSUE_RATINGS, 1), 0);
    EXPECT_EQ(block(d).retval_int, 0);
    EXPECT_EQ(block(d).retval_vstr, nullptr);
    c->cmo_used_rating_agencies = saved_agencies;
    c->cmo_n_used_rating_agencies = saved_n;

    // Identifier lists and the comment.
    ASSERT_EQ(ask(QELMADDLINFO_TR_ALT_CUSIPS, 1), 0);
    EXPECT_EQ(block(d).retval_int, 0);
    EXPECT_EQ(block(d).retval_vstr, nullptr);
    EXPECT_EQ(block(d).retval_str, nullptr);
    char x1[] = "123456AB1", x2[] = "123456AB2";
    char *isins[2] = {x1, x2};
    a->t_isins = isins;
    a->t_n_isins = 2;
    ASSERT_EQ(ask(QELMADDLINFO_TR_ISINS, 1), 0);
    EXPECT_EQ(block(d).retval_int, 2);
    EXPECT_EQ(block(d).retval_vstr[1], x2);
    EXPECT_STREQ(block(d).retval_str, "123456AB1");
    EXPECT_NE(block(d).retval_str, x1); // a copy
    a->t_isins = nullptr;
    a->t_n_isins = 0;
    ASSERT_EQ(ask(QELMADDLINFO_TR_COMMENT, 1), 0);
    EXPECT_EQ(block(d).retval_str, nullptr);
}

TEST(AddlInfoTranche, DatesDependenciesAndSettings)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    Ask ask{d};
    CMO *c = d.h->qelm_cmop;
    TRANCHE *a = tranche(d, 1);

    // Code 74: declared, estimated from the terminate date, or none.
    const int64_t saved_term = c->cmo_terminate_date;
    c->cmo_terminate_date = 0;
    ASSERT_EQ(ask(QELMADDLINFO_TR_LEGAL_MATURITY, 1), 0);
    EXPECT_EQ(block(d).retval_int, -1);
    EXPECT_EQ(block(d).retval_long, 0);
    c->cmo_terminate_date = 20500101;
    ASSERT_EQ(ask(QELMADDLINFO_TR_LEGAL_MATURITY, 1), 0);
    EXPECT_EQ(block(d).retval_int, 1);
    EXPECT_EQ(block(d).retval_long, 20500101);
    a->t_legal_maturity = 20451225;
    ASSERT_EQ(ask(QELMADDLINFO_TR_LEGAL_MATURITY, 1), 0);
    EXPECT_EQ(block(d).retval_int, 0);
    EXPECT_EQ(block(d).retval_long, 20451225);
    a->t_legal_maturity = 0;
    c->cmo_terminate_date = saved_term;

    // Code 203: the input check before the tranche number; the list sorted.
    char s[] = "X";
    EXPECT_EQ(ask(QELMADDLINFO_TR_INDEX_DEPENDENCIES, 99, 0, 0, nullptr, s), 1);
    EXPECT_EQ(ask.err(), "inpval_str must be 0");
    int32_t deps[3] = {7, 3, 5};
    int32_t *saved_deps = a->t_index_deps;
    const int32_t saved_ndeps = a->t_n_index_deps;
    a->t_index_deps = deps;
    a->t_n_index_deps = 3;
    ASSERT_EQ(ask(QELMADDLINFO_TR_INDEX_DEPENDENCIES, 1), 0);
    ASSERT_EQ(block(d).retval_int, 3);
    EXPECT_EQ(block(d).retval_vint[0], 3);
    EXPECT_EQ(block(d).retval_vint[1], 5);
    EXPECT_EQ(block(d).retval_vint[2], 7);
    EXPECT_EQ(deps[0], 7); // the tranche's own list stays as it was
    a->t_index_deps = saved_deps;
    a->t_n_index_deps = saved_ndeps;

    // Code 240: every make-whole record, or those on the tranche's blocks.
    EXPECT_EQ(ask(QELMADDLINFO_MAKE_WHOLE_AMTS, 1), 1);
    EXPECT_EQ(ask.err(), "addl_info_no must be 0");
    EXPECT_EQ(ask(QELMADDLINFO_MAKE_WHOLE_AMTS, 0, 99), 1);
    EXPECT_EQ(ask.err(), "Invalid trnum passed - 99");
    MWA m1{}, m2{}, m3{};
    m1.mwa_next = &m2, m2.mwa_next = &m3;
    m1.mwa_blockno = a->t_block_list->trblk_blockno;
    m2.mwa_blockno = 0; // no block: never a tranche's
    m3.mwa_blockno = tranche(d, 2)->t_block_list->trblk_blockno;
    MWA *saved_mwa = c->cmo_first_mwap;
    c->cmo_first_mwap = &m1;
    ASSERT_EQ(ask(QELMADDLINFO_MAKE_WHOLE_AMTS, 0, 0), 0);
    EXPECT_EQ(block(d).retval_int, 3);
    ASSERT_EQ(ask(QELMADDLINFO_MAKE_WHOLE_AMTS, 0, 1), 0);
    ASSERT_EQ(block(d).retval_int, 1);
    EXPECT_EQ(block(d).retval_vptr[0], &m1);
    c->cmo_first_mwap = saved_mwa;

    // Code 209: the input check first; a deal without schedules has none.
    EXPECT_EQ(ask(QELMADDLINFO_TR_PAYRULE_SCHEDULES, 99, 0, 1.0), 1);
    EXPECT_EQ(ask.err(), "inpval_dbl must be 0");
    ASSERT_EQ(c->cmo_nschedules, 0);
    ASSERT_EQ(ask(QELMADDLINFO_TR_PAYRULE_SCHEDULES, 1), 0);
    EXPECT_EQ(block(d).retval_int, QELMADDLINFO_RETVAL_INT_NA);
    EXPECT_EQ(block(d).retval_vint, nullptr);

    // Code 50: entry 0 empty, one name per schedule.
    ASSERT_EQ(ask(QELMADDLINFO_SCHEDULE_NAMES, 0), 0);
    EXPECT_EQ(block(d).retval_int, c->cmo_nschedules);
    EXPECT_EQ(block(d).retval_vstr[0], nullptr);

    // Codes 57 and 63: nothing without a taxable run; a tranche without a
    // tax record fails rather than drop the host's price.
    ASSERT_EQ(ask(QELMADDLINFO_SET_TR_TAX_ISSUE_YIELD, 1, 0, 5.25), 0);
    ASSERT_NE(c->cmo_alterusep, nullptr);
    c->cmo_alterusep->altu_run_taxable_cf = 1;
    EXPECT_EQ(ask(QELMADDLINFO_SET_TR_TAX_ISSUE_YIELD, 1, 0, 5.25), 1);
    EXPECT_EQ(ask.err(), "tranche A has no tax record: its tax issue yield is not set");
    TRTAX tax{1, 101.0, 99.5, 8888888.0, 0, nullptr};
    a->t_taxp = &tax;
    ASSERT_EQ(ask(QELMADDLINFO_SET_TR_TAX_ISSUE_YIELD, 1, 0, 5.25), 0);
    EXPECT_EQ(tax.trtax_issue_yield, 5.25);
    EXPECT_EQ(tax.trtax_issue_price, 8888888.0);
    EXPECT_EQ(tax.trtax_issue_price100, 8888888.0);
    ASSERT_EQ(ask(QELMADDLINFO_SET_TR_TAX_ISSUE_PRICE100, 1, 0, 98.0), 0);
    EXPECT_EQ(tax.trtax_issue_price100, 98.0);
    EXPECT_EQ(tax.trtax_issue_yield, 8888888.0);
    a->t_taxp = nullptr;
    c->cmo_alterusep->altu_run_taxable_cf = 0;

    // Code 77: the history mark of the update month; a position past the
    // marks reads as no mark rather than past the tranche's vector.
    ASSERT_NE(a->t_hist_known, nullptr);
    const int64_t settle = c->cmo_settle_cdu_date, latest = c->cmo_latest_cdu_date;
    const int64_t month = settle <= 0 ? latest : latest <= 0 ? settle : std::min(settle, latest);
    ASSERT_GT(month, 0);
    const int p = cm_cdu_date_to_curper(c, month) +
                  c->cmo_settle_to_start_npers - c->cmo_output_offset_period;
    ASSERT_GE(p, 0);
    // The thin deal keeps fewer history records than the position: no mark.
    ASSERT_LE(a->t_n_hist_pmts, p);
    ASSERT_EQ(ask(QELMADDLINFO_TR_HAS_UPDATE_HISTORY, 1), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 0);
    unsigned char *const kept = a->t_hist_known;
    const int32_t n_hist = a->t_n_hist_pmts;
    std::vector<unsigned char> marks((size_t)p + 1, 0);
    marks[(size_t)p] = 1;
    a->t_hist_known = marks.data();
    a->t_n_hist_pmts = p + 1;
    ASSERT_EQ(ask(QELMADDLINFO_TR_HAS_UPDATE_HISTORY, 1), 0);
    EXPECT_EQ(block(d).retval_int, 1);
    a->t_n_hist_pmts = p; // the mark's position now lies past the marks
    ASSERT_EQ(ask(QELMADDLINFO_TR_HAS_UPDATE_HISTORY, 1), 0);
    EXPECT_EQ(block(d).retval_int, 0);
    a->t_hist_known = kept;
    a->t_n_hist_pmts = n_hist;

    // Code 93: a block of the tranche with a rule mark.
    ASSERT_EQ(ask(QELMADDLINFO_TR_HAS_RULE_MARKED_BLOCK, 1), 0);
    EXPECT_EQ(block(d).retval_int, 0);
    BLOCK *blk = cmo_blockno_p(c, a->t_block_list->trblk_blockno);
    ASSERT_NE(blk, nullptr);
    blk->pb_rule_level = 2;
    ASSERT_EQ(ask(QELMADDLINFO_TR_HAS_RULE_MARKED_BLOCK, 1), 0);
    EXPECT_EQ(block(d).retval_int, 1);
    ASSERT_EQ(ask(QELMADDLINFO_TR_HAS_RULE_MARKED_BLOCK, 2), 0);
    EXPECT_EQ(block(d).retval_int, 0);
    blk->pb_rule_level = 0;

    // Code 170 on a deal without losses; code 62 on a tranche with balance.
    ASSERT_EQ(ask(QELMADDLINFO_TR_FULLY_INSURED, 1, 4), 0);
    EXPECT_EQ(block(d).retval_int, 1);
    ASSERT_EQ(ask(QELMADDLINFO_TR_PAID_DOWN_REPORT, 1), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 0);
}

// Codes 190 and 197 and 149 around a run of the thin deal; 222 on a value
// record.
TEST(AddlInfoRun, BalancesScenarioResultsAndStatisticsVectors)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    Ask ask{d};
    CMO *c = d.h->qelm_cmop;

    // Kind 1: 6,000,000 + 4,000,000 original; kind 2 at the settlement:
    // A at factor 0.91666... is 5,500,000, so 5,500,000 + 4,000,000.
    struct Kind {
        int kind;
        double total;
    };
    for (const Kind &k : {Kind{1, 10000000.0}, Kind{2, 9500000.0}}) {
        SCOPED_TRACE(k.kind);
        ASSERT_EQ(ask(QELMADDLINFO_TR_BALS, 0, k.kind), 0) << ask.err();
        ASSERT_EQ(block(d).retval_int, c->cmo_ntranches + 1);
        EXPECT_NEAR(block(d).retval_dbl, k.total, 0.01);
        double sum = 0;
        for (int i = 0; i < block(d).retval_int; i++) sum += block(d).retval_vdbl[i];
        EXPECT_NEAR(sum, block(d).retval_dbl, 0.01);
        EXPECT_EQ(block(d).retval_vint[1], 1);
        EXPECT_EQ(block(d).retval_vint[2], 1);
    }
    ASSERT_EQ(ask(QELMADDLINFO_TR_BALS, 0, 8), 0);
    EXPECT_EQ(block(d).retval_int, c->cmo_ntranches + 1);
    EXPECT_NE(block(d).retval_vdbl, nullptr);
    EXPECT_EQ(block(d).retval_dbl, -1e29);
    EXPECT_EQ(ask(QELMADDLINFO_TR_BALS, 1, 1), 1);
    EXPECT_EQ(ask.err(), "addl_info_no must be 0");

    for (int bad : {148, -1}) {
        EXPECT_EQ(ask(QELMADDLINFO_TR_STATS_VECTOR_FILLED, bad), 1);
        EXPECT_EQ(ask.err(), "addl_info_no must be between 0 and 147");
    }
    struct Status {
        int scenario, expected;
    };
    for (const Status &s : {Status{-99, 1}, Status{-1, 0}, Status{0, 2}}) {
        SCOPED_TRACE(s.scenario);
        ASSERT_EQ(ask(QELMADDLINFO_SCENARIO_RESULTS_STATUS, 0, s.scenario), 0);
        EXPECT_EQ(block(d).retval_int, s.expected);
    }

    // A 6 % CPR run with codes 6, 8 and 47 selected, then the statistics of A.
    QELM *h = d.h;
    for (int code : {6, 8, 47}) h->qelm_select_qelmt_vectors[code] = 1;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    struct Filled {
        int code, expected;
    };
    // 0 and 8 hold the run's values; 4 was not selected; 47, a collateral
    // code on an ordinary tranche, is the shared zero vector.
    for (const Filled &f : {Filled{0, 1}, Filled{8, 1}, Filled{4, 0}, Filled{47, 0}}) {
        SCOPED_TRACE(f.code);
        ASSERT_EQ(ask(QELMADDLINFO_TR_STATS_VECTOR_FILLED, f.code), 0);
        EXPECT_EQ(block(d).retval_int, f.expected);
    }
    for (const Status &s : {Status{0, 0}, Status{10000, 0}, Status{3, 2}, Status{10003, 2}, Status{-5, 2}}) {
        SCOPED_TRACE(s.scenario);
        ASSERT_EQ(ask(QELMADDLINFO_SCENARIO_RESULTS_STATUS, 0, s.scenario), 0);
        EXPECT_EQ(block(d).retval_int, s.expected);
    }
    char str[] = "X";
    EXPECT_EQ(ask(QELMADDLINFO_SCENARIO_RESULTS_STATUS, 0, 0, 0, nullptr, str), 1);
    EXPECT_EQ(ask.err(), "inpval_str must be 0");
}

TEST(AddlInfoRun, ValueAsOfADate)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    Ask ask{d};
    CMO *c = d.h->qelm_cmop;
    char s[] = "X";
    EXPECT_EQ(ask(QELMADDLINFO_ASOF_VALUE, 1, 1, 0, nullptr, s), 1);
    EXPECT_EQ(ask.err(), "inpval_str must be 0"); // the input check first
    EXPECT_EQ(ask(QELMADDLINFO_ASOF_VALUE, 1, 1), 1);
    EXPECT_EQ(ask.err(), "addl_info_no must be 0");
    EXPECT_EQ(ask(QELMADDLINFO_ASOF_VALUE, 0, 1), 1);
    EXPECT_EQ(ask.err(), "qelm_addl_infop->inpval_ptr required");
    QELM_ASOF_VALUE rec{};
    rec.asofval_period = 4.0, rec.asofval_issue = 1.0, rec.asofval_settle_cdu = 2.0, rec.asofval_latest_cdu = 3.0;
    const unsigned char saved = c->cmo_has_cdu;
    struct Row {
        int updated, selector;
        double expected;
    };
    for (const Row &r : {Row{1, 1, 1.0}, Row{1, 2, 2.0}, Row{1, 4, 3.0}, Row{1, 16, 4.0}, Row{0, 2, 1.0},
                         Row{0, 4, 1.0}, Row{0, 16, 4.0}, Row{1, 8, -1e29}}) {
        SCOPED_TRACE(std::to_string(r.updated) + " " + std::to_string(r.selector));
        c->cmo_has_cdu = (unsigned char)r.updated;
        ASSERT_EQ(ask(QELMADDLINFO_ASOF_VALUE, 0, r.selector, 0, &rec), 0) << ask.err();
        EXPECT_EQ(block(d).retval_dbl, r.expected);
        EXPECT_EQ(block(d).retval_str, nullptr);
    }
    c->cmo_has_cdu = saved;
    rec.asofval_issue = -1e20; // not set
    ASSERT_EQ(ask(QELMADDLINFO_ASOF_VALUE, 0, 1, 0, &rec), 0);
    EXPECT_EQ(block(d).retval_dbl, -1e29);
    rec.asofval_issue = std::nan("");
    ASSERT_EQ(ask(QELMADDLINFO_ASOF_VALUE, 0, 1, 0, &rec), 0);
    EXPECT_TRUE(std::isnan(block(d).retval_dbl));
}

// The identifier lines of a base file as the tranche requests report them:
// three agencies named first by B's line, A rated by the second only.
TEST(AddlInfoTranche, IdentifierLinesOfTheBaseFile)
{
    const std::string cdi = testsupport::with_line(
        testsupport::thin_text("cdi/test1.cdi"), "! CMO Block Payment Rules",
        "! TRANCHE MISCINFO\n"
        " B RATINGS MD \"Aaa\" SP \"AAA\" DP \"AAA\"\n"
        " A RATINGS SP \"AA\" ALT_CUSIP 123456782 ISIN US0378331005 COMMENT \"First Note\" LEGAL_MATURITY 20500125 "
        "RATING_WATCH ( MD DOWNGRADE 20200301 )\n"
        "!\n"
        "! CMO Block Payment Rules");
    testsupport::ThinVariant v(cdi, testsupport::thin_text("cdu/2006/test1.cdu"));
    ASSERT_NE(v.h, nullptr) << v.msg();
    v.h->qelm_return_if_error = 1;
    QELM_ADDL_INFO &b = *v.h->qelm_addl_infop;
    clear_addl_inputs(b);
    ASSERT_EQ(qelm_addl_info(v.h, QELMADDLINFO_TR_ISSUE_RATINGS, 1), 0);
    ASSERT_EQ(b.retval_int, 3);
    EXPECT_STREQ(b.retval_vstr[0], "NA");
    EXPECT_STREQ(b.retval_vstr[1], "AA");
    EXPECT_STREQ(b.retval_vstr[2], "NA");
    ASSERT_EQ(qelm_addl_info(v.h, QELMADDLINFO_TR_ISSUE_RATINGS, 2), 0);
    EXPECT_STREQ(b.retval_vstr[0], "Aaa");
    EXPECT_STREQ(b.retval_vstr[2], "AAA");
    ASSERT_EQ(qelm_addl_info(v.h, QELMADDLINFO_TR_ALT_CUSIPS, 1), 0);
    ASSERT_EQ(b.retval_int, 1);
    EXPECT_STREQ(b.retval_str, "123456782");
    ASSERT_EQ(qelm_addl_info(v.h, QELMADDLINFO_TR_ISINS, 1), 0);
    EXPECT_STREQ(b.retval_vstr[0], "US0378331005");
    ASSERT_EQ(qelm_addl_info(v.h, QELMADDLINFO_TR_COMMENT, 1), 0);
    EXPECT_STREQ(b.retval_str, "First Note");
    ASSERT_EQ(qelm_addl_info(v.h, QELMADDLINFO_TR_LEGAL_MATURITY, 1), 0);
    EXPECT_EQ(b.retval_long, 20500125);
    EXPECT_EQ(b.retval_int, 0);
    ASSERT_EQ(qelm_addl_info(v.h, QELMADDLINFO_TR_RATING_WATCH, 1), 0);
    const RATING_WATCH *w = static_cast<const RATING_WATCH *>(b.retval_ptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->rw_action, 2); // DOWNGRADE
    EXPECT_EQ(w->rw_date, 20200301);
    EXPECT_EQ(w->rw_nextp, nullptr);
    ASSERT_EQ(qelm_addl_info(v.h, QELMADDLINFO_TR_RATING_WATCH, 2), 0);
    EXPECT_EQ(b.retval_ptr, nullptr);
}

// A group tree in place of the thin deal's: group 0 over the ground groups
// 1 and 2, and a SUBSET group 3 drawing on both.
TEST(AddlInfoGroup, SubgroupsGroundGroupsAndSubsetParents)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    Ask ask{d};
    CMO *c = d.h->qelm_cmop;
    GROUP **const saved_groups = c->cmo_vgroupp;
    const int32_t saved_max = c->cmo_max_groupno;
    std::vector<std::unique_ptr<GROUP>> g;
    for (int i = 0; i < 4; i++) {
        g.push_back(std::make_unique<GROUP>());
        g.back()->group_no = i;
    }
    int16_t members[2] = {1, 2};
    int formula = 0; // stands for the SUBSET formula; never evaluated here
    g[0]->group_members = members, g[0]->group_nmembers = 2;
    g[1]->group_is_ground = 1, g[2]->group_is_ground = 1;
    g[3]->group_is_pseudo = 1;
    g[3]->group_members = members, g[3]->group_nmembers = 2;
    g[3]->group_formula_expr = &formula, g[3]->group_subset_exprp = &formula;
    GROUP *table[4] = {g[0].get(), g[1].get(), g[2].get(), g[3].get()};
    c->cmo_vgroupp = table;
    c->cmo_max_groupno = 3;

    auto ints = [&] { return std::vector<int>(block(d).retval_vint, block(d).retval_vint + block(d).retval_int); };
    ASSERT_EQ(ask(QELMADDLINFO_GET_GROUP_INFO, 1, 0, 0, table[0]), 0) << ask.err();
    EXPECT_EQ(ints(), (std::vector<int>{1, 2}));
    ASSERT_EQ(ask(QELMADDLINFO_GET_GROUP_INFO, 1, 0, 0, table[3]), 0); // a membership formula
    EXPECT_EQ(block(d).retval_int, QELMADDLINFO_RETVAL_INT_NA);
    EXPECT_EQ(block(d).retval_vint, nullptr);
    struct Ground {
        int group;
        std::vector<int> expected;
    };
    for (const Ground &r : {Ground{0, {1, 2}}, Ground{1, {1}}, Ground{3, {1, 2}}}) {
        SCOPED_TRACE(r.group);
        ASSERT_EQ(ask(QELMADDLINFO_GET_GROUP_INFO, 3, 0, 0, table[r.group]), 0) << ask.err();
        EXPECT_EQ(ints(), r.expected);
    }
    ASSERT_EQ(ask(QELMADDLINFO_SUBSET_GRP_PARENT_GRPS, 3), 0) << ask.err();
    EXPECT_EQ(ints(), (std::vector<int>{1, 2}));
    EXPECT_EQ(ask(QELMADDLINFO_SUBSET_GRP_PARENT_GRPS, 1), 1);
    GROUP other = *table[2]; // the same number, not the deal's record
    EXPECT_EQ(ask(QELMADDLINFO_GET_GROUP_INFO, 3, 0, 0, &other), 1);
    EXPECT_EQ(ask.err(), " group is not in deal");
    // An XRS IO pseudo group answers its method.
    g[2]->group_is_pseudo = 3;
    ASSERT_EQ(ask(QELMADDLINFO_GET_GROUP_INFO, 2, 0, 0, table[2]), 0) << ask.err();
    EXPECT_EQ(block(d).retval_int, 0);
    // An empty slot of the table is no group.
    table[2] = nullptr;
    EXPECT_EQ(ask(QELMADDLINFO_GROUP_CURRENCY, 2), 1);
    EXPECT_EQ(ask.err().rfind("can't find GROUP# 2 ", 0), 0u) << ask.err();

    c->cmo_vgroupp = saved_groups;
    c->cmo_max_groupno = saved_max;
}

// Code 177 on the thin deal with B's block marked NO_SUPPORT_BALANCE: each
// total less B's part. A (6,000,000) stands at factor 0.91666... after the
// June update, so the current and latest-update totals are 5,500,000 and
// the original one 6,000,000. Kinds other than 0-2 leave the result not
// available; addl_info_no must be 0.
TEST(AddlInfoRun, DealSupportBalanceLessNoSupportBlocks)
{
    using testsupport::thin_text;
    using testsupport::with_line;
    const std::string cdi = with_line(thin_text("cdi/test1.cdi"),
                                      "Block  $ 4000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225",
                                      "Block  $ 4000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225 "
                                      "NO_SUPPORT_BALANCE");
    testsupport::ThinVariant v(cdi, thin_text("cdu/2006/test1.cdu"));
    ASSERT_NE(v.h, nullptr) << v.msg();
    v.h->qelm_return_if_error = 1;
    QELM_ADDL_INFO &b = *v.h->qelm_addl_infop;
    ASSERT_EQ(v.h->qelm_cmop->cmo_root_classp, nullptr);
    const struct {
        int kind;
        double expected;
    } rows[] = {{0, 5500000.0}, {1, 6000000.0}, {2, 5500000.0}, {3, QELMADDLINFO_RETVAL_DBL_NA}, {-1, QELMADDLINFO_RETVAL_DBL_NA}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.kind);
        clear_addl_inputs(b);
        b.inpval_int = r.kind;
        ASSERT_EQ(qelm_addl_info(v.h, QELMADDLINFO_DEAL_SUPPORT_BALANCE, 0), 0) << b.retval_errmsg;
        EXPECT_NEAR(b.retval_dbl, r.expected, 1e-6);
    }
    clear_addl_inputs(b);
    EXPECT_EQ(qelm_addl_info(v.h, QELMADDLINFO_DEAL_SUPPORT_BALANCE, 1), 1);
    EXPECT_STREQ(b.retval_errmsg, "addl_info_no must be 0");
}

// Code 131: the RELEASE_DATE of the tranche record, and whether it was
// taken over from the tranches of the class (release mark 2).
TEST(AddlInfoTranche, ReleaseDate)
{
    using testsupport::thin_text;
    using testsupport::with_line;
    const std::string cdi = with_line(thin_text("cdi/test1.cdi"), "! Tranche \"A\" SEQ",
                                      "! Tranche \"A\" SEQ RELEASE_DATE 20200115");
    testsupport::ThinVariant v(cdi, thin_text("cdu/2006/test1.cdu"));
    ASSERT_NE(v.h, nullptr) << v.msg();
    v.h->qelm_return_if_error = 1;
    QELM_ADDL_INFO &b = *v.h->qelm_addl_infop;
    auto ask = [&](int t) {
        clear_addl_inputs(b);
        return qelm_addl_info(v.h, QELMADDLINFO_TR_RELEASE_DATE, t);
    };
    ASSERT_EQ(ask(1), 0) << b.retval_errmsg;
    EXPECT_EQ(b.retval_long, 20200115);
    EXPECT_EQ(b.retval_int, 0);
    ASSERT_EQ(ask(2), 0) << b.retval_errmsg;
    EXPECT_EQ(b.retval_long, 0);
    EXPECT_EQ(b.retval_int, 0);
    TRANCHE *bt = cmo_trancheno_p(v.h->qelm_cmop, 2);
    bt->t_release_date = 20200201;
    bt->t_unreleased = 2;
    ASSERT_EQ(ask(2), 0) << b.retval_errmsg;
    EXPECT_EQ(b.retval_long, 20200201);
    EXPECT_EQ(b.retval_int, 1);
    EXPECT_EQ(ask(9), 1);
}

// A group's loan-level delinquency-availability code (code 41) given by the
// update file (" DELINQ_AVAIL_CODE LOANLEVEL = 6": bits 1 and 2) is
// descriptive information: a host that asks to ignore such information
// gets it only when the deal's formulas read the loans' update-file status,
// LOAN("CDU_LOANSTAT"), here through a DEFINE COLLAT variable.
TEST(AddlInfoInDeal, LoanLevelDelinquencyAvailabilityFollowsTheDealsUseOfCduLoanStatus)
{
    const std::string cdu = testsupport::with_line(testsupport::thin_text("cdu/2006/test1.cdu"), "! COLLATERAL",
                                                   " DELINQ_AVAIL_CODE LOANLEVEL = 6\n!\n! COLLATERAL");
    struct Row {
        const char *what;
        bool uses_loanstat;
        int ignore;
        int bit1, bit3;
    } rows[] = {
        {"formula reads CDU_LOANSTAT, descriptive info ignored", true, 1, 1, 0},
        {"no such formula, descriptive info ignored", false, 1, QELMADDLINFO_RETVAL_INT_NA,
         QELMADDLINFO_RETVAL_INT_NA},
        {"no such formula, descriptive info kept", false, 0, 1, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string cdi = testsupport::thin_text("cdi/test1.cdi");
        if (r.uses_loanstat)
            cdi = testsupport::with_line(cdi, "! CMO Block Payment Rules",
                                         "DEFINE COLLAT SUM #LSTAT = LOAN(\"CDU_LOANSTAT\")\n! CMO Block Payment Rules");
        testsupport::ThinVariant v(cdi, cdu, [&](QELMMISC &m) { m.qelmmisc_alteropt.alto_ignore_descriptive_info = r.ignore; });
        ASSERT_NE(v.h, nullptr) << v.msg();
        QELM_ADDL_INFO &b = *v.h->qelm_addl_infop;
        for (auto [sel, want] : {std::pair{1, r.bit1}, {3, r.bit3}}) {
            clear_addl_inputs(b);
            b.inpval_int = sel;
            ASSERT_EQ(qelm_addl_info(v.h, QELMADDLINFO_GROUP_DELINQ_AVAIL, 0), 0) << b.retval_errmsg;
            EXPECT_EQ(b.retval_int, want) << sel;
        }
    }
}
