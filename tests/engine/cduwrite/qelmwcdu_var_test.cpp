// The tranche variance check, the ADVANCED ABS summary sets and the deal
// statistics lines of an update file, on the two-group fixture
// tests/data/twogroup/ (tranches "A" and "B", one block each). Expected
// variances are worked by hand beside each row; texts were formatted with
// Python's % operator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/runtime/cmoutil.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"

namespace {

// The deal statistics answer the request double gives: per group, the main
// list and the ADVANCED lists.
struct StatsAnswer {
    bool fail = false;
    std::vector<DEALSTATS *> main_by_group;
    std::vector<void *> advanced; // ADVANCED lists of group 0
};
StatsAnswer *stats_answer = nullptr;

bool empty_message = false;
int advanced_count = 0;
ABS_SUMMARY_INFO *advanced_list = nullptr;

void hook(const char *key, void *item, void *)
{
    const std::string k = key;
    if (k.rfind("TR_VARIANCE:", 0) == 0 && empty_message) *(char *)item = '\0';
    if (k == "ABSSUM_ADVANCED_COUNT:") *(int *)item = advanced_count;
    if (k.rfind("ABSSUM_ADVANCED:", 0) == 0) *(ABS_SUMMARY_INFO **)item = advanced_list;
}

struct VarDeal : testsupport::FixtureDeal {
    VarDeal() : FixtureDeal("twogroup", "TEST2G"), line(WCDU_LINE_SIZE, '\0')
    {
        if (!c) return;
        memset(&ws, 0, sizeof ws);
        ws.ws_qelmp = h;
        ws.ws_cmop = c;
        ws.ws_textp = &out;
        ws.ws_hook = hook;
        ws.ws_line = line.data();
        empty_message = false;
        advanced_count = 0;
        advanced_list = nullptr;
        for (int t = 1; t <= h->qelm_ntranches; t++) h->qelm_vtr_deal_factor[t] = -1.0; // not checked
    }
    BLOCK *block(int t) { return cmo_blockno_p(c, c->cmo_vtranches[t]->t_block_list->trblk_blockno); }
    WCDU_STATE ws;
    std::string out;
    std::vector<char> line;
};

TEST(WcduVar, VarianceTable)
{
    struct Row {
        const char *what;
        double factor, origbal, block_bal;
        int category;
        bool paid_down, empty;
        int trunc;
        double v, total, max_pct;
        int max_tranche;
    };
    const Row rows[] = {
        // tfac 500, calc 600.004: v 100.004 (10 or more: not rounded), 100.004 / 500 = 20.0008 %
        {"above ten", 0.5, 1000, 600.004, 0, false, false, 0, 100.004, 100.004, 20.0008, 1},
        // calc 503.456: v 3.456 rounded to 3.46, 3.46 / 500 = 0.692 %
        {"below ten", 0.5, 1000, 503.456, 0, false, false, 0, 3.46, 3.46, 0.692, 1},
        // the host empties the message: left out, the largest stays -1
        {"emptied", 0.5, 1000, 600.0, 0, false, true, 0, 100.0, 0.0, -1.0, 0},
        // tfac 0 and calc 0: percentage 0, above the starting -1
        {"zero", 0.0, 1000, 0.0, 0, false, false, 0, 0.0, 0.0, 0.0, 1},
        // amount category, no original balance: tfac = the factor 250; v 0.5, 0.2 %
        {"amount", 250.0, 0.0, 250.5, 2, false, false, 0, 0.5, 0.5, 0.2, 1},
        // a retired block counts nothing: calc 0, v 500, 100 %
        {"retired", 0.5, 1000, 600.0, 0, true, false, 0, 500.0, 500.0, 100.0, 1},
        // FACTOR_TRUNC_2: calc = 0.50 of 1000 (503.456 / 1000 cut to 0.50): v 0
        {"truncated", 0.5, 1000, 503.456, 0, false, false, 2, 0.0, 0.0, 0.0, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        VarDeal d;
        ASSERT_NE(d.c, nullptr) << d.open_msg();
        d.h->qelm_deal_category = r.category;
        d.h->qelm_vtr_deal_factor[1] = r.factor;
        d.h->qelm_vtr_origbal[1] = r.origbal;
        BLOCK *bp = d.block(1);
        bp->pb_balance = r.block_bal;
        bp->pb_paid_down = r.paid_down ? 1 : 0;
        empty_message = r.empty;
        d.ws.ws_opt.wo_factor_trunc = r.trunc;
        EXPECT_EQ(run_trapped(d.c, [&] { wcdu_var_check(&d.ws); }), 0) << d.msg();
        EXPECT_NEAR(d.h->qelm_cdu_variance, r.total, 1e-9);
        EXPECT_NEAR(d.h->qelm_cdu_max_tranche_pct, r.max_pct, 1e-9);
        EXPECT_EQ(d.h->qelm_cdu_max_tranche, r.max_tranche);
        EXPECT_EQ(d.out, "");
    }
    EXPECT_DOUBLE_EQ(wcdu_var_round(3.456), 3.46);
    EXPECT_DOUBLE_EQ(wcdu_var_round(100.004), 100.004);
}

TEST(WcduVar, AdvancedSetsPutTheDealListBack)
{
    VarDeal d;
    ASSERT_NE(d.c, nullptr) << d.open_msg();
    ABS_SUMMARY_INFO *deal_list = d.c->cmo_abs_summary_info;
    ABS_SUMMARY_INFO item;
    memset(&item, 0, sizeof item);
    item.absi_name = "1MO_CPR";
    item.absi_type = 34;
    item.absi_value.d = 4.0;
    item.absi_entity = -1;
    item.absi_footnote_method = -1;
    item.absi_has_value = 1;
    advanced_count = 1;
    advanced_list = &item;
    d.c->cmo_abs_summary_info = nullptr; // the deal's own list: nothing to write
    EXPECT_EQ(run_trapped(d.c, [&] { wcdu_var_abs_summary(&d.ws); }), 0) << d.msg();
    EXPECT_EQ(d.out, "ifndef #CMOVER_3.3B SKIPTO \"END_OF_ADVANCED_ABS_SUMMARY_INFO\"\n!\n"
                     "!\nABS_SUMMARY_INFO ADVANCED 1 _\n 1MO_CPR 4\n!\n"
                     "ENDSKIP \"END_OF_ADVANCED_ABS_SUMMARY_INFO\"\n!\n");
    EXPECT_EQ(d.c->cmo_abs_summary_info, nullptr);
    // A bad group item in the host's list: the error leaves the deal's own
    // list in place.
    d.c->cmo_abs_summary_info = deal_list;
    item.absi_trancheno_type = 1;
    item.absi_entity = 99;
    EXPECT_NE(run_trapped(d.c, [&] { wcdu_var_abs_summary(&d.ws); }), 0);
    EXPECT_NE(d.msg().find("can't find GROUP# 99"), std::string::npos) << d.msg();
    EXPECT_EQ(d.c->cmo_abs_summary_info, deal_list);
}

struct Stat {
    std::string name;
    double value;
};
std::vector<DEALSTATS> make_list(std::vector<std::string> &names, const std::vector<Stat> &stats)
{
    std::vector<DEALSTATS> out(stats.size());
    names.clear();
    for (const Stat &s : stats) names.push_back(s.name);
    for (size_t i = 0; i < stats.size(); i++) {
        memset(&out[i], 0, sizeof out[i]);
        out[i].dealstats_name = names[i].data();
        out[i].dealstats_value = stats[i].value;
    }
    for (size_t i = 0; i + 1 < out.size(); i++) out[i].dealstats_nextp = &out[i + 1];
    return out;
}

TEST(WcduVar, DealStatisticsLines)
{
    VarDeal d;
    ASSERT_NE(d.c, nullptr) << d.open_msg();
    std::vector<std::string> n0, n2, na;
    std::vector<DEALSTATS> deal = make_list(n0, {{"A", 1.5}, {"B", 999999}, {"C", 8888888}, {"D", 999999}});
    std::vector<DEALSTATS> g2 = make_list(n2, {{"E", 0.125}});
    std::vector<DEALSTATS> adv = make_list(na, {{"X", 2}});
    StatsAnswer answer;
    answer.main_by_group = {&deal[0], nullptr, &g2[0]};
    answer.advanced = {&adv[0]};
    stats_answer = &answer;
    strcpy(d.c->cmo_vgroupp[2]->group_name, "G2");
    EXPECT_EQ(run_trapped(d.c, [&] { wcdu_var_dealstats(&d.ws); }), 0) << d.msg();
    EXPECT_EQ(d.out, " DEALSTATS \"A\" 1.5\n!\n ifdef #_CMOVER_3.3a _ \n DEALSTATS \"B\" NR \"D\" NR\n"
                     " DEALSTATS GROUP \"G2\" \"E\" 0.125\n"
                     "!\nifndef #_CMOVER_3.3B SKIPTO \"END_OF_ADVANCED_DEALSTATS\"\n!\n"
                     " DEALSTATS ADVANCED 1 \"X\" 2\n"
                     "!\nENDSKIP \"END_OF_ADVANCED_DEALSTATS\"\n!\n");
    // Without ADVANCED statistics no SKIPTO and no ENDSKIP.
    answer.advanced.clear();
    d.out.clear();
    EXPECT_EQ(run_trapped(d.c, [&] { wcdu_var_dealstats(&d.ws); }), 0) << d.msg();
    EXPECT_EQ(d.out, " DEALSTATS \"A\" 1.5\n!\n ifdef #_CMOVER_3.3a _ \n DEALSTATS \"B\" NR \"D\" NR\n"
                     " DEALSTATS GROUP \"G2\" \"E\" 0.125\n!\n");
    answer.fail = true;
    EXPECT_NE(run_trapped(d.c, [&] { wcdu_var_dealstats(&d.ws); }), 0);
    EXPECT_NE(d.msg().find("failed in qelm_addl_info(QELMADDLINFO_GET_DEALSTATS_INFO)"), std::string::npos) << d.msg();
    stats_answer = nullptr;
}

} // namespace

// The deal statistics request answered from the test's lists; without
// them (other tests of this binary writing whole files) as the library
// answers it.
int wcdu_dealstats_request(WCDU_STATE *ws, int advanced, int g)
{
    QELM_ADDL_INFO *infop = ws->ws_qelmp->qelm_addl_infop;
    if (!stats_answer && infop) {
        addlinfo_reset_retvals(ws->ws_qelmp, infop, nullptr);
        infop->inpval_int = advanced > 0 ? 2 : 0;
        return qelm_addl_info(ws->ws_qelmp, 169, g);
    }
    if (!stats_answer || stats_answer->fail || !infop) return 1;
    memset(infop, 0, sizeof *infop);
    (void)advanced;
    infop->retval_ptr = g < (int)stats_answer->main_by_group.size() ? stats_answer->main_by_group[(size_t)g] : nullptr;
    if (g == 0 && !stats_answer->advanced.empty()) {
        infop->retval_int = (int)stats_answer->advanced.size();
        infop->retval_vptr = stats_answer->advanced.data();
    }
    return 0;
}
