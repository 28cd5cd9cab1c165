// The collateral groups' state lines of an update file, on the two-group
// fixture tests/data/twogroup/ with group states set by hand. Expected
// texts were formatted with Python's % operator; the values are repeated
// beside each case.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/symbols/cmosymbl.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"

namespace {

// What the section hook was asked, and its answers: CONTEXSEN puts "<n>:"
// (n the group number it was handed one byte on) at the start of the
// buffer when tag_groups is set; ACCUMLIQ_FROM_WK1 for liq_group sets the
// flag; SHELF_FOR_LOANATTR answers shelf.
struct HookLog {
    std::vector<std::string> keys;
    bool tag_groups = false;
    int liq_group = -1;
    std::string shelf;
};
HookLog *hook_log = nullptr;

void hook(const char *key, void *item, void *)
{
    hook_log->keys.push_back(key);
    const std::string k = key;
    if (k == "CONTEXSEN:" && hook_log->tag_groups) {
        char *buf = (char *)item;
        const std::string tag = std::string(buf + 1) + ":";
        memcpy(buf, tag.c_str(), tag.size() + 1);
    } else if (k == "ACCUMLIQ_FROM_WK1:" + std::to_string(hook_log->liq_group)) {
        *(unsigned char *)item = 1;
    } else if (k == "SHELF_FOR_LOANATTR:") {
        snprintf((char *)item, 32, "%s", hook_log->shelf.c_str());
    }
}

struct GroupDeal : testsupport::FixtureDeal {
    GroupDeal() : FixtureDeal("twogroup", "TEST2G"), line(WCDU_LINE_SIZE, '\0')
    {
        if (!c) return;
        memset(&ws, 0, sizeof ws);
        ws.ws_qelmp = h;
        ws.ws_cmop = c;
        ws.ws_textp = &out;
        ws.ws_hook = hook;
        ws.ws_line = line.data();
        hook_log = &log;
        h->qelm_deal_category = 2;
        for (int g = 0; g <= c->cmo_max_groupno; g++)
            if (GROUP *gp = c->cmo_vgroupp[g]) gp->group_shift_pct = -1.0; // no shifting line unless a case asks
        strcpy(group(1)->group_name, "G1");
        strcpy(group(2)->group_name, "G2");
    }
    ~GroupDeal() { hook_log = nullptr; }
    GROUP *group(int g) { return c->cmo_vgroupp[g]; }
    template <class F>
    std::string run(F fn)
    {
        out.clear();
        EXPECT_EQ(run_trapped(c, [&] { fn(&ws); }), 0) << msg();
        return out;
    }
    WCDU_STATE ws;
    std::string out;
    std::vector<char> line;
    HookLog log;
};

TEST(WcduGroup, ShiftingInterestLines)
{
    GroupDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_GE(d.c->cmo_max_groupno, 2);
    // '%s SHIFTING_INTEREST %s SHIFT%% %.2f PRIOREND %.2f%s\n!\n' % ('1:', 'GROUP "G1"', 70.0, 100.0, ' STUCK')
    d.group(1)->group_shift_schedno = 3;
    d.group(1)->group_shift_pct = 0.7;
    d.group(1)->group_priorend_pct = 1.0;
    d.group(1)->group_shift_stuck = 1;
    // Group 2 has a shift fraction but no schedule (and group 0 none to stand in).
    d.group(2)->group_shift_pct = 0.5;
    d.log.tag_groups = true;
    EXPECT_EQ(d.run(wcdu_group_shift_and_loss), "1: SHIFTING_INTEREST GROUP \"G1\" SHIFT% 70.00 PRIOREND 100.00 STUCK\n!\n!\n");
    // A shift fraction of -1 writes nothing, even with a schedule.
    d.group(1)->group_shift_pct = -1.0;
    EXPECT_EQ(d.run(wcdu_group_shift_and_loss), "!\n");
    // An XRS pseudo group carries the line only with its override flag.
    d.group(1)->group_shift_pct = 0.255;
    d.group(1)->group_shift_stuck = 0;
    d.group(1)->group_is_pseudo = GROUP_PSEUDO_XRS;
    d.log.tag_groups = false;
    EXPECT_EQ(d.run(wcdu_group_shift_and_loss), "!\n");
    d.group(1)->group_shiftint_on_xrs = 1;
    // '%.2f' % 25.5 -> '25.50'
    EXPECT_EQ(d.run(wcdu_group_shift_and_loss), " SHIFTING_INTEREST GROUP \"G1\" SHIFT% 25.50 PRIOREND 100.00\n!\n!\n");
    // A category 1 deal: none of the lines, the closing "!" still.
    d.h->qelm_deal_category = 1;
    EXPECT_EQ(d.run(wcdu_group_shift_and_loss), "!\n");
}

TEST(WcduGroup, DelinquencyLossLines)
{
    GroupDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    // Groups of their own pools (no sums over subgroups).
    d.group(1)->group_is_ground |= 1;
    d.group(2)->group_is_ground |= 1;
    d.group(1)->group_delinq_loss_accum = 1234.567;
    d.group(1)->group_default_accum = 10.0;
    d.group(1)->group_liquidate_accum = 20.0;
    d.group(2)->group_default_accum = 30.0;
    d.group(2)->group_is_pseudo = GROUP_PSEUDO_XRS_IO;
    d.group(2)->group_delinq_loss_accum = 5.0;

    // Without the deal's switches and without hook answers only the loss
    // line of group 1; the XRS IO group 2 is passed over.
    EXPECT_EQ(d.run(wcdu_group_shift_and_loss), " DELINQUENCY_LOSS GROUP \"G1\" ACCUM 1234.57\n!\n!\n");

    // Loss accumulation for every group: group 2's line carries the guard.
    // The deal's formulas use accumulated defaults: the formula reader
    // meets COLL("DEFAULT_ACCUM") (quantity 42) and sets the deal's switch.
    d.c->cmo_keep_all_loss_accum = 1;
    cm_setup_parsing_flags_coll(d.c, 42, nullptr);
    EXPECT_EQ(d.run(wcdu_group_shift_and_loss), " DELINQUENCY_LOSS GROUP \"G1\" ACCUM 1234.57\n!\n"
                                                " DELINQUENCY_LOSS GROUP \"G1\" ACCUM_DEFAULT 10.00\n!\n"
                                                " IFDEF #CMOVER_3.2F DELINQUENCY_LOSS GROUP \"G2\" ACCUM 5.00\n!\n"
                                                " IFDEF #CMOVER_3.2F DELINQUENCY_LOSS GROUP \"G2\" ACCUM_DEFAULT 30.00\n!\n!\n");

    // The hook's answer for group 1's liquidations is not cleared, so it
    // also stands for group 2's defaults; the liquidation flag of group 2
    // was cleared after those defaults.
    d.c->cmo_coll_def_accum_switch = 0; // a deal whose formulas do not use them
    d.group(1)->group_delinq_loss_accum = 0.0;
    d.group(2)->group_delinq_loss_accum = 0.0;
    d.log.liq_group = 1;
    d.log.keys.clear();
    EXPECT_EQ(d.run(wcdu_group_shift_and_loss), " DELINQUENCY_LOSS GROUP \"G1\" ACCUM_LIQUIDATE 20.00\n!\n"
                                                " IFDEF #CMOVER_3.2F DELINQUENCY_LOSS GROUP \"G2\" ACCUM_DEFAULT 30.00\n!\n!\n");
    // Groups 1 and 2 are asked in this order (group 0 before them, when the
    // deal has one).
    const std::vector<std::string> asked = {"ACCUMDEF_FROM_WK1:1", "ACCUMLIQ_FROM_WK1:1", "CONTEXSEN:",
                                            "ACCUMDEF_FROM_WK1:2", "CONTEXSEN:",          "ACCUMLIQ_FROM_WK1:2"};
    std::vector<std::string> loss_keys;
    for (const std::string &k : d.log.keys)
        if (k.rfind("ACCUM", 0) == 0 || k == "CONTEXSEN:") loss_keys.push_back(k);
    ASSERT_GE(loss_keys.size(), asked.size());
    EXPECT_EQ(std::vector<std::string>(loss_keys.end() - (long)asked.size(), loss_keys.end()), asked);

    // A group with a delinquency-trigger record of no entries is skipped.
    int trig = 0;
    d.group(1)->group_delinq_trigp = &trig;
    d.group(1)->group_delinq_trig_n = 0;
    d.log.liq_group = -1;
    EXPECT_EQ(d.run(wcdu_group_shift_and_loss), "!\n");
    d.group(1)->group_delinq_trigp = nullptr;
}

TEST(WcduGroup, InterestOnlyListLoanStatusAndCodes)
{
    GroupDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    EXPECT_EQ(d.run(wcdu_group_io_list), "ifdef #_CMOVER_3.1a2 _\n COLLAT_GROUPS INTEREST_ONLY NONE\n!\n");
    d.group(1)->group_interest_only = 2;
    d.group(1)->group_io_kind = 2;
    d.group(2)->group_interest_only = 2;
    d.group(2)->group_io_kind = 2;
    d.group(2)->group_name[0] = '\0';
    EXPECT_EQ(d.run(wcdu_group_io_list), "ifdef #_CMOVER_3.1a2 _\n COLLAT_GROUPS INTEREST_ONLY \"G1\" 2\n!\n");
    d.ws.ws_settle_flag = 1;
    EXPECT_EQ(d.run(wcdu_group_io_list), "");
    d.ws.ws_settle_flag = 0;
    strcpy(d.group(2)->group_name, "G2");

    // Group 1 with its current record only; group 2 with 1MON and 12MON.
    GROUP_LOANSTAT cur{}, one{}, twelve{};
    cur.gls_entries[0].lss_set = 5;
    cur.gls_entries[0].lss_value = 1;
    cur.gls_entries[0].lss_balance = cur.gls_entries[0].lss_loss_balance = 250000.0;
    cur.gls_entries[0].lss_pct = 0.05f;
    d.group(1)->group_loanstat[0] = &cur;
    d.group(2)->group_loanstat[1] = &one;
    d.group(2)->group_loanstat[12] = &twelve;
    std::string na14;
    for (int i = 0; i < 14; i++) na14 += " NA";
    std::string na13;
    for (int i = 0; i < 13; i++) na13 += " NA";
    d.log.tag_groups = true;
    const std::string text = d.run(wcdu_group_loanstat_lines);
    d.group(1)->group_loanstat[0] = nullptr;
    d.group(2)->group_loanstat[1] = d.group(2)->group_loanstat[12] = nullptr;
    // ' %d %d %.2f %.2f %d %.8f' % (5, 1, 250000.0, 0.0, 0, 0.05)
    EXPECT_EQ(text, "1: GRP_LOANSTAT GROUP \"G1\" CURRENT 5 1 250000.00 0.00 0 0.05000000" + na13 + "\n" +
                        "2: GRP_LOANSTAT GROUP \"G2\" 1MON" + na14 + "\n" + "2: GRP_LOANSTAT GROUP \"G2\" 12MON" +
                        na14 + "\n!\n");

    // The deal settings and the availability codes.
    d.log.tag_groups = false;
    EXPECT_EQ(d.run(wcdu_group_deal_settings), "");
    d.c->cmo_mega_is_wavg = 1;
    d.log.shelf = "SHELFX";
    d.group(1)->group_delinq_aggregate = 2;
    d.group(2)->group_delinq_loanlevel = 7;
    d.group(2)->group_delinq_aggregate = -1;
    EXPECT_EQ(d.run(wcdu_group_deal_settings), "MEGA_IS_WAVG\nIFDEF #CMOVER_3.0G1 \n"
                                               "    DEFINE SETTINGS SHELF_FOR_LOANATTR SHELFX\n!\n"
                                               " DELINQ_AVAIL_CODE AGGREGATE GROUP \"G1\" = 2\n"
                                               " DELINQ_AVAIL_CODE LOANLEVEL GROUP \"G2\" = 7\n");
}

TEST(WcduGroup, OriginalBalances)
{
    GroupDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    for (int g = 0; g <= d.c->cmo_max_groupno; g++)
        if (GROUP *gp = d.c->cmo_vgroupp[g]) gp->group_origbal = 0.0;
    d.group(1)->group_origbal = 6000000.004;
    d.group(2)->group_origbal = 4000000.0;
    d.group(2)->group_is_pseudo = GROUP_PSEUDO_XRS;
    EXPECT_EQ(d.run(wcdu_group_collat_origbal), " COLLAT_ORIGBAL GROUP \"G1\" 6000000.00\n!\n");
}

} // namespace
