// Index values for a date: one table of look-ups through each path of
// cm_get_index_val2 on a deal double with a monthly clock (period 1 pays
// 2023-01-25, period n n - 1 months later; the current period is 6, June
// 2023), initial and default values, the dated-schedule look-up and its
// determination days, and the default determination rule on a calendar.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/api/qelm_handle_min.h"
#include "engine/collat/cmocollat.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/runtime/cmorelease.h"
#include "support/deal_record.h"
#include "support/holiday_double.h"

namespace {

using testsupport::OneRecordDeal;

enum { kInit = 0, kCombo = 1, kFcast = 2, kSched = 3, kHist = 4, kNames = 5 };
const char *const kIndexNames[kNames] = {"LIBOR_1MO", "LIBOR_3MO", "LIBOR_6MO", "LIBOR_1YR", "CMT_3MO"};

// The host's index callback: counts its calls, answers 6.0 + cell / 10 (or
// the value the test asks for), and flags a user error on request.
struct HostCallback {
    int calls = 0;
    std::vector<int> cells;
    double answer = -1;  // < 0: 6.0 + cell / 10
    bool raise99 = false;
    CMO *cmop = nullptr;
};
HostCallback *g_host = nullptr;

double host_index_fcn(QELM *, int, int cellno)
{
    g_host->calls++;
    g_host->cells.push_back(cellno);
    if (g_host->raise99) {
        cm_set_error(g_host->cmop, "host: no forecast for this cell");
        cm_cmoerrp(g_host->cmop)->cmoerr_errflag = CMOERR_FLAG_USER_RAISED;
    }
    return g_host->answer >= 0 ? g_host->answer : 6.0 + cellno / 10.0;
}

// The deal double: five indexes
//   LIBOR_1MO  INITIAL INDEX 4.0; subname SUBA at -1007.0, SUBB at 4.5
//   LIBOR_3MO  the combination LIBOR_1MO + 0.25
//   LIBOR_6MO  a default forecast entry "FC" of four cells 7.0 .. 7.3
//   LIBOR_1YR  a dated schedule 20230101 3.1, 20230401 3.2, 20230701 3.3
//   CMT_3MO    a history of 2023: month k holds 3.00 + k / 100
struct IndexDeal {
    OneRecordDeal deal{""};
    CMO *cmop = deal.cmop;
    QELM handle{};
    QELM_INDEX_FCAST handle_fcast{};
    HostCallback host;
    INDEX_PROXY proxy{};
    double fc_values[4] = {7.0, 7.1, 7.2, 7.3};
    INDEX_VECT fc_vect{};
    INDEX_FCAST fc{};
    double combo_values[2] = {9.0, 9.1};
    INDEX_VECT combo_vect{};
    double sched_values[3] = {3.1, 3.2, 3.3};
    int64_t sched_dates[3] = {20230101, 20230401, 20230701};
    INDEX_VECT sched_vect{};
    double hist_values[12];
    POOL_INFO pool{};

    IndexDeal()
    {
        CMOENV *envp = cmop->cmo_cmoenvp;
        envp->cmoenv_index_names_cap = kNames + 1;
        envp->cmoenv_index_names =
            (char **)norvasys_sizemalloc_exact((kNames + 1) * sizeof(char *), &cmop->cmo_sys, nullptr);
        for (int i = 0; i < kNames; i++)
            envp->cmoenv_index_names[i] = norvasys_cpymalloc(kIndexNames[i], &cmop->cmo_sys, nullptr);
        envp->cmoenv_last_indexno = kNames - 1;
        envp->cmoenv_index_recs_cap = kNames + 1;
        envp->cmoenv_index_recs = (CMO_INDEXREC *)norvasys_sizemalloc_exact((kNames + 1) * sizeof(CMO_INDEXREC),
                                                                            &cmop->cmo_sys, nullptr);
        cmop->cmo_where_is_matriarch = cmop;
        cmop->cmo_curper_anchor_date = 20230125;
        cmop->cmo_deal_pay_dd = 25;
        cmop->cmo_curper = 6;
        cmop->cmo_idx_lookup_curper = 6;
        cmop->cmo_idx_need_date = 20230601;
        cmop->cmo_latest_idx_date = 20230601;
        cmop->cmo_deal_mode = 1;
        cmop->cmo_idx_hist_source = 1;
        cmop->cmo_idx_hist_start_month = 20230101;
        cmop->cmo_idx_hist_end_month = 20231201;
        cmop->cmo_hist_reach_npers = 0;

        INDEX_INFO *ip = used(kInit, "SUBA");
        used(kInit, "SUBB");
        ip = cm_deal_index_info(cmop, kInit);
        ip->cmi_init_value = 4.0;
        ip->cmi_n_init_values = 1;
        for (INDEX_HIST *hp = ip->cmi_subnamep; hp; hp = hp->cmih_next)
            if (!strcmp(hp->cmih_subname, "SUBB")) hp->cmih_init_val = 4.5;

        proxy.proxy_indexno = kInit;
        proxy.proxy_spread = 0.25;
        used(kCombo, nullptr)->cmi_proxyp = &proxy;

        fc_vect.ivect_values = fc_values;
        fc_vect.ivect_count = 4;
        snprintf(fc.fcast_name, sizeof fc.fcast_name, "FC");
        fc.fcast_default = 1;
        fc.fcast_vectp = &fc_vect;
        used(kFcast, nullptr)->cmi_fcastp = &fc;

        sched_vect.ivect_values = sched_values;
        sched_vect.ivect_dates = sched_dates;
        sched_vect.ivect_count = 3;
        sched_vect.ivect_method = INDEX_VECT_DATED;
        used(kSched, nullptr)->cmi_vectp = &sched_vect;

        for (int k = 0; k < 12; k++) hist_values[k] = 3.0 + (k + 1) / 100.0;
        INDEX_HIST *hp = nullptr;
        deal.trapped([&] { cm_set_index_used2(cmop, kHist, nullptr, nullptr, 2, 0, &hp); });
        hp->cmih_vindexhist = hist_values;
        hp->cmih_max_nindexhist = 12;
        hp->cmih_start_date = 20230101;
        hp->cmih_end_date = 20231201;

        handle.qelm_cmop = cmop;
        host.cmop = cmop;
        g_host = &host;
    }
    ~IndexDeal()
    {
        // The records the test owns are unhooked before the deal goes.
        for (int i = 0; i < cmop->cmo_n_index_info; i++) {
            INDEX_INFO *ip = &cmop->cmo_v_index_info[i];
            ip->cmi_proxyp = nullptr;
            ip->cmi_fcastp = nullptr;
            ip->cmi_vectp = nullptr;
            for (INDEX_HIST *hp = ip->cmi_subnamep; hp; hp = hp->cmih_next) hp->cmih_vindexhist = nullptr;
        }
        cmop->cmo_assoc_qelmp = nullptr;
        cmop->cmo_cur_pip = nullptr;
        cmop->cmo_pars_status.cmo_pars_dealfp = nullptr;
        g_host = nullptr;
    }
    INDEX_INFO *used(int indexno, const char *subname)
    {
        INDEX_INFO *ip = nullptr;
        EXPECT_EQ(deal.trapped([&] { ip = cm_set_index_used2(cmop, indexno, subname, nullptr, 2, 0, nullptr); }), 0);
        return ip;
    }
    INDEX_INFO *info(int indexno) { return cm_deal_index_info(cmop, indexno); }
    void with_callback()
    {
        handle.qelm_index_fcn = host_index_fcn;
        handle.qelm_index_fcastp = &handle_fcast;
        cmop->cmo_assoc_qelmp = &handle;
    }
    double value(int indexno, const char *subname, int lag, int *codep = nullptr)
    {
        double v = -1;
        const int code = deal.trapped([&] { v = cm_get_index_val2(cmop, indexno, subname, nullptr, nullptr, lag); });
        if (codep) *codep = code;
        else EXPECT_EQ(code, 0) << deal.msg();
        return v;
    }
};

struct Row {
    const char *what;
    std::function<void(IndexDeal &)> setup;
    int indexno;
    const char *subname;
    int lag;
    double expect;
    int expect_calls;       // calls of the host's callback
    const char *expect_msg; // the one message raised, or "" for none
    bool raises = false;    // the look-up ends in a raise
};

TEST(IndexValue, OneRowPerPath)
{
    const Row rows[] = {
        // Reset need date 2023-09-25 is period 9; three months back is
        // period 6, June 2023: 3.06.
        {"lag 10003 from the reset need date",
         [](IndexDeal &d) { d.cmop->cmo_reset_need_date = 20230925; }, kHist, nullptr, 10003, 3.06, 0, ""},
        // No reset need date: lag 3 from the lookup period 8, period 5 (May).
        {"lag 10003 without a reset need date", [](IndexDeal &d) { d.cmop->cmo_idx_lookup_curper = 8; }, kHist,
         nullptr, 10003, 3.05, 0, ""},
        // A reset lag with the reset need date but no index date read:
        // level 1 message, the current period is used.
        {"reset lag without a latest index date",
         [](IndexDeal &d) {
             d.cmop->cmo_reset_need_date = 20230925;
             d.cmop->cmo_latest_idx_date = 0;
             d.deal.set_level(1);
         },
         kInit, nullptr, 10003, 4.0, 0, "CM_GET_INDEX_VAL: idx_need_date or latest_idx_date = 0 "},
        // LIBOR_1MO has no history and no cells: its INITIAL INDEX 4.0 as
        // the default, plus the spread.
        {"combination", nullptr, kCombo, nullptr, 0, 4.25, 0, ""},
        {"combination over placeholder cells",
         [](IndexDeal &d) {
             d.combo_vect = {d.combo_values, nullptr, 2, 0, 0, 1, 0, 0};
             d.info(kCombo)->cmi_vectp = &d.combo_vect;
         },
         kCombo, nullptr, 0, 4.25, 0, ""},
        // Real cells replace the combination: lead 0 with two cells is cell 1.
        {"cells that are no placeholders",
         [](IndexDeal &d) {
             d.combo_vect = {d.combo_values, nullptr, 2, 0, 0, 0, 0, 0};
             d.info(kCombo)->cmi_vectp = &d.combo_vect;
         },
         kCombo, nullptr, 0, 9.1, 0, ""},
        {"initial phase, subname at -1007.0", [](IndexDeal &d) { d.cmop->cmo_latest_idx_date = 0; }, kInit, "SUBA",
         0, 4.0, 0, ""},
        {"initial phase, subname with its own value", [](IndexDeal &d) { d.cmop->cmo_latest_idx_date = 0; }, kInit,
         "SUBB", 0, 4.5, 0, ""},
        {"initial phase without INITIAL INDEX",
         [](IndexDeal &d) {
             d.cmop->cmo_latest_idx_date = 0;
             d.info(kInit)->cmi_n_init_values = 0;
             d.info(kInit)->cmi_init_value = CMO_INDEX_INIT_UNSET;
         },
         kInit, nullptr, 0, 5.0, 0, ""},
        {"history of the current period", nullptr, kHist, nullptr, 0, 3.06, 0, ""},
        // A month after the history's last one takes the last value.
        {"history past its last month",
         [](IndexDeal &d) {
             d.cmop->cmo_idx_hist_source = 0;
             d.cmop->cmo_curper = 14;
             d.cmop->cmo_idx_lookup_curper = 14;
         },
         kHist, nullptr, 0, 3.12, 0, ""},
        // Lookup period 8: lead 2, cells 1 and 2 filled by the callback.
        {"forecast filled on demand",
         [](IndexDeal &d) {
             d.with_callback();
             d.cmop->cmo_idx_lookup_curper = 8;
         },
         kFcast, nullptr, 0, 6.2, 2, ""},
        {"forecast without callback", [](IndexDeal &d) { d.cmop->cmo_idx_lookup_curper = 8; }, kFcast, nullptr, 0,
         7.2, 0, ""},
        {"forecast cell below FLOOR",
         [](IndexDeal &d) {
             d.with_callback();
             d.host.answer = 0.1;
             d.cmop->cmo_cmoenvp->cmoenv_index_recs[kFcast].indexrec_floor = 0.5;
         },
         kFcast, nullptr, 0, 0.5, 1, ""},
        {"forecast cell below FLOOR, floor switched off",
         [](IndexDeal &d) {
             d.with_callback();
             d.host.answer = 0.1;
             d.cmop->cmo_no_index_floor = 1;
             d.cmop->cmo_cmoenvp->cmoenv_index_recs[kFcast].indexrec_floor = 0.5;
         },
         kFcast, nullptr, 0, 0.1, 1, ""},
        // Lead 2: the need date 2023-07-01 falls on the schedule's third date.
        {"dated schedule",
         [](IndexDeal &d) {
             d.cmop->cmo_idx_lookup_curper = 8;
             d.cmop->cmo_idx_need_date = 20230701;
         },
         kSched, nullptr, 0, 3.3, 0, ""},
        // Lead 0 on a schedule of one date: there is no second date to go
        // one day before; the one value is the answer.
        {"dated schedule of one date",
         [](IndexDeal &d) {
             static double one_value[1] = {2.5};
             static int64_t one_date[1] = {20230301};
             d.sched_vect = {one_value, one_date, 1, INDEX_VECT_DATED, 0, 0, 0, 0};
         },
         kSched, nullptr, 0, 2.5, 0, ""},
        {"value not set, level 0", [](IndexDeal &d) { d.fc_values[1] = CMO_INDEX_VALUE_NOT_SET; }, kFcast, nullptr, 0,
         5.0, 0, ""},
        // The message names the pay date of the period asked for: period 6.
        {"value not set, level 10",
         [](IndexDeal &d) {
             d.fc_values[1] = CMO_INDEX_VALUE_NOT_SET;
             d.deal.set_level(10);
         },
         kFcast, nullptr, 0, 5.0, 0,
         "CM_GET_INDEX_VAL: For deal TESTDEAL needed LIBOR_6MO for 20230625, but value not set."},
        // A formula of an update file's asset reads an index that has no
        // history source: the message names the asset.
        {"asset formula without INIT value",
         [](IndexDeal &d) {
             d.cmop->cmo_idx_hist_source = 0;
             d.cmop->cmo_idx_hist_end_month = 20230301;
             d.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
             d.cmop->cmo_pars_status.cmo_pars_dealfp = reinterpret_cast<NORVAFILE *>(&d.pool);
             snprintf(d.pool.pi_pnum, sizeof d.pool.pi_pnum, "POOL1");
             d.cmop->cmo_cur_pip = &d.pool;
             d.deal.set_level(10);
         },
         kHist, nullptr, 0, 3.06, 0, "Deal TESTDEAL asset POOL1, formula used index CMT_3MO requires INIT value in CDU"},
        // June's history value is missing: the level-12 message, then the
        // last month's value (December, 3.12).
        {"history value missing, level 12",
         [](IndexDeal &d) {
             d.cmop->cmo_idx_hist_source = 0;
             d.hist_values[5] = -1001.0;
             d.deal.set_level(12);
         },
         kHist, nullptr, 0, 3.12, 0, " Bad value of CMT_3MO read from IDX file: -1001.000000 for deal TESTDEAL for 20230601 "},
        {"history value missing, deal debugged with $_DBG_ON",
         [](IndexDeal &d) {
             d.cmop->cmo_idx_hist_source = 0;
             d.hist_values[5] = -1001.0;
             d.cmop->cmo_dbg_on = 1;
             d.deal.set_level(12);
         },
         kHist, nullptr, 0, 3.12, 0, ""},
        {"callback flags a user error",
         [](IndexDeal &d) {
             d.with_callback();
             d.host.raise99 = true;
         },
         kFcast, nullptr, 0, 0, 1, "host: no forecast for this cell", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        IndexDeal d;
        if (r.setup) r.setup(d);
        if (std::string(r.expect_msg).size() && !r.raises) d.deal.collect();
        const int64_t need = d.cmop->cmo_idx_need_date;
        int code = 0;
        const double v = d.value(r.indexno, r.subname, r.lag, &code);
        EXPECT_EQ(d.cmop->cmo_idx_need_date, need);
        EXPECT_EQ(d.host.calls, r.expect_calls);
        if (r.raises) {
            EXPECT_NE(code, 0);
            EXPECT_EQ(d.deal.msg(), r.expect_msg);
            // The cell was stored before the error went on.
            EXPECT_DOUBLE_EQ(d.fc_values[1], 6.1);
            continue;
        }
        ASSERT_EQ(code, 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(v, r.expect);
        if (*r.expect_msg) {
            ASSERT_EQ(d.deal.messages.size(), 1u);
            EXPECT_EQ(d.deal.messages[0], r.expect_msg);
        } else {
            EXPECT_TRUE(d.deal.messages.empty());
        }
    }
}

// A combination whose components lead back to the index is refused with the
// index's name (its look-up recursed without end); a chain that ends in an
// index with values is looked up as usual.
TEST(IndexValue, CombinationOfItselfIsRefused)
{
    struct Row {
        const char *what;
        int fcast_component; // the combination given to LIBOR_6MO, or -1 for none
        int combo_component; // LIBOR_3MO's component
        const char *msg;     // nullptr: the look-up goes through
    } rows[] = {
        {"of itself", -1, kCombo, "CM_GET_INDEX_VAL: index LIBOR_3MO is a combination of itself"},
        {"through another combination", kCombo, kFcast, "CM_GET_INDEX_VAL: index LIBOR_3MO is a combination of itself"},
        {"through an index with values", kInit, kFcast, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        IndexDeal d;
        INDEX_PROXY second{};
        d.proxy.proxy_indexno = r.combo_component;
        if (r.fcast_component >= 0) {
            second.proxy_indexno = r.fcast_component;
            second.proxy_spread = 0.5;
            d.info(kFcast)->cmi_proxyp = &second;
        }
        int code = 0;
        const double v = d.value(kCombo, nullptr, 0, &code);
        if (r.msg) {
            EXPECT_NE(code, 0);
            EXPECT_EQ(d.deal.msg(), r.msg);
        } else {
            ASSERT_EQ(code, 0) << d.deal.msg();
            EXPECT_DOUBLE_EQ(v, 4.0 + 0.5 + 0.25); // LIBOR_1MO's initial value 4.0 and the two spreads
        }
    }
}

// Cells are filled only up to the one asked for, once each; the current
// subname tells the callback which forecast it fills.
TEST(IndexValue, CellsAreFilledUpToTheOneAskedFor)
{
    IndexDeal d;
    d.with_callback();
    d.cmop->cmo_idx_lookup_curper = 8;
    EXPECT_DOUBLE_EQ(d.value(kFcast, nullptr, 0), 6.2);
    EXPECT_EQ(d.host.cells, (std::vector<int>{1, 2}));
    EXPECT_DOUBLE_EQ(d.fc_values[3], 7.3);
    EXPECT_EQ(d.fc.fcast_ncells, 2);
    EXPECT_STREQ(d.handle.qelm_index_current_subname, "FC");
    d.cmop->cmo_idx_lookup_curper = 7;
    EXPECT_DOUBLE_EQ(d.value(kFcast, nullptr, 0), 6.1);
    EXPECT_EQ(d.host.calls, 2);
    // A lead past the cells is cut to the last cell.
    d.cmop->cmo_idx_lookup_curper = 20;
    EXPECT_DOUBLE_EQ(d.value(kFcast, nullptr, 0), 6.3);
    EXPECT_EQ(d.host.cells, (std::vector<int>{1, 2, 3}));
    // The placeholder setting of the handle's forecast record is copied.
    EXPECT_EQ(d.fc_vect.ivect_placeholder, 0);
}

// Forecast-name mode 2 names the forecast after the deal and the owner.
TEST(IndexValue, ForecastNameOfTheOwner)
{
    IndexDeal d;
    d.cmop->cmo_index_forecast_resolution = 2;
    snprintf(d.fc.fcast_name, sizeof d.fc.fcast_name, "TESTDEAL:POOL1");
    d.fc.fcast_default = 0;
    d.fc_values[1] = 8.5;
    double v = 0;
    ASSERT_EQ(d.deal.trapped([&] { v = cm_get_index_val2(d.cmop, kFcast, nullptr, "POOL1", nullptr, 0); }), 0);
    EXPECT_DOUBLE_EQ(v, 8.5);
    // Another owner has no entry: the index itself has no cells, so the
    // default (no INITIAL INDEX) is 5.0.
    ASSERT_EQ(d.deal.trapped([&] { v = cm_get_index_val2(d.cmop, kFcast, nullptr, "POOL2", nullptr, 0); }), 0);
    EXPECT_DOUBLE_EQ(v, 5.0);
}

// History asked for past the read history's end month, while an expression
// is evaluated at level 10: without an IDX file the INITIAL INDEX message is
// kept once for the index; with one, the IDX-file message is raised. The
// value is the history's all the same.
TEST(IndexValue, MissingHistoryMessages)
{
    for (const bool idx_file : {false, true}) {
        SCOPED_TRACE(idx_file ? "IDX file" : "no IDX file");
        IndexDeal d;
        d.cmop->cmo_idx_hist_source = 0;
        d.cmop->cmo_idx_hist_end_month = 20230301;
        d.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_EXPR;
        if (idx_file) d.cmop->cmo_idx_filename = norvasys_cpymalloc("IDX.TXT", &d.cmop->cmo_sys, nullptr);
        d.deal.set_level(10);
        d.deal.collect();
        EXPECT_DOUBLE_EQ(d.value(kHist, nullptr, 0), 3.06);
        EXPECT_DOUBLE_EQ(d.value(kHist, nullptr, 0), 3.06);
        if (idx_file) {
            ASSERT_EQ(d.deal.messages.size(), 2u);
            EXPECT_EQ(d.deal.messages[0],
                      "For deal TESTDEAL needed CMT_3MO for 20230601. IDX file IDX.TXT is not filled properly ");
            EXPECT_EQ(d.info(kHist)->cmi_init_msg, nullptr);
        } else {
            EXPECT_TRUE(d.deal.messages.empty());
            ASSERT_NE(d.info(kHist)->cmi_init_msg, nullptr);
            EXPECT_STREQ(d.info(kHist)->cmi_init_msg, "Deal TESTDEAL requires INITIAL INDEX for CMT_3MO in CDI file.");
        }
    }
}

TEST(IndexValue, InitialAndDefaultValues)
{
    IndexDeal d;
    const INDEX_INFO *ip = d.info(kInit);
    EXPECT_EQ(cm_get_init_index_val(d.cmop, ip, "SUBA"), 4.0);
    EXPECT_EQ(cm_get_init_index_val(d.cmop, ip, "SUBB"), 4.5);
    EXPECT_EQ(cm_get_init_index_val(d.cmop, ip, "OTHER"), 4.0);
    EXPECT_EQ(cm_get_init_index_val(d.cmop, ip, nullptr), 4.0);
    // An index made for a new number has no initial value: default 5.0.
    EXPECT_EQ(d.info(kSched)->cmi_init_value, CMO_INDEX_INIT_UNSET);
    EXPECT_EQ(cm_get_default_index_val(d.cmop, d.info(kSched), kSched, nullptr), 5.0);

    // A child deal takes the top deal's initial value first, then its own.
    IndexDeal top;
    d.cmop->cmo_parent_cmop = top.cmop;
    d.cmop->cmo_where_is_matriarch = top.cmop;
    EXPECT_EQ(cm_get_default_index_val(d.cmop, d.info(kInit), kInit, nullptr), 4.0);
    top.info(kInit)->cmi_init_value = 3.5;
    EXPECT_EQ(cm_get_default_index_val(d.cmop, d.info(kInit), kInit, "SUBA"), 3.5);
    EXPECT_EQ(cm_get_default_index_val(d.cmop, d.info(kInit), kInit, "SUBB"), 4.5); // the top deal's SUBB
    top.info(kInit)->cmi_init_value = CMO_INDEX_INIT_UNSET;
    for (INDEX_HIST *hp = top.info(kInit)->cmi_subnamep; hp; hp = hp->cmih_next) hp->cmih_init_val = CMO_INDEX_INIT_UNSET;
    EXPECT_EQ(cm_get_default_index_val(d.cmop, d.info(kInit), kInit, "SUBB"), 4.5); // its own
    d.cmop->cmo_parent_cmop = nullptr;
    d.cmop->cmo_where_is_matriarch = d.cmop;
}

// The dated look-up steps from its remembered position; a date before
// every schedule date keeps the position. A count override or a
// remembered position beyond the cells never reads past them.
TEST(IndexValue, DatedScheduleLookUp)
{
    IndexDeal d;
    INDEX_INFO *ip = d.info(kSched);
    INDEX_VSTATE state{};
    auto at = [&](int64_t date) {
        return cm_get_index_val_with_schedule(d.cmop, ip, &d.sched_vect, &state, date, kSched, nullptr);
    };
    EXPECT_EQ(at(20230515), 3.2);
    EXPECT_EQ(at(20230701), 3.3);
    EXPECT_EQ(at(20231231), 3.3);
    EXPECT_EQ(at(20230401), 3.2);
    EXPECT_EQ(at(20221201), 3.2); // before every date: the position stays
    EXPECT_EQ(at(20230101), 3.1);

    INDEX_VSTATE over{50, 0, 0};
    EXPECT_EQ(cm_get_index_val_with_schedule(d.cmop, ip, &d.sched_vect, &over, 20991231, kSched, nullptr), 3.3);
    INDEX_VSTATE wild{0, 1000, 0};
    EXPECT_EQ(cm_get_index_val_with_schedule(d.cmop, ip, &d.sched_vect, &wild, 20230201, kSched, nullptr), 3.1);
    INDEX_VSTATE two{2, 0, 0};
    EXPECT_EQ(cm_get_index_val_with_schedule(d.cmop, ip, &d.sched_vect, &two, 20991231, kSched, nullptr), 3.2);
}

// A determination day not given is remembered from the first date seen;
// later dates in other months use that day.
TEST(IndexValue, DeterminationDayRemembered)
{
    IndexDeal d;
    d.used(kSched, "DET");
    INDEX_INFO *ip = d.info(kSched);
    INDEX_HIST *hp = ip->cmi_subnamep;
    ASSERT_STREQ(hp->cmih_subname, "DET");
    hp->cmih_determ_flag = 1;
    d.sched_vect.ivect_determ = 1; // dates are determination dates: no business-day moves
    d.cmop->cmo_uses_index_subnames = 1;
    INDEX_VSTATE state{};
    auto at = [&](int64_t date) {
        return cm_get_index_val_with_schedule(d.cmop, ip, &d.sched_vect, &state, date, kSched, "DET");
    };
    EXPECT_EQ(at(20230330), 3.1);
    EXPECT_EQ(hp->cmih_determ_day, 30);
    // 2023-07-05 becomes 2023-07-30: on or after the third date.
    EXPECT_EQ(at(20230705), 3.3);
    // 2023-04-02 becomes 2023-04-30.
    EXPECT_EQ(at(20230402), 3.2);
    EXPECT_EQ(hp->cmih_determ_bdp, nullptr);
}

// The default determination rule goes two business days back on the
// deal's centre; without a centre the deal's becomes "NYC".
TEST(IndexValue, DefaultDeterminationRule)
{
    IndexDeal d;
    testsupport::use_test_holidays(d.cmop);
    d.cmop->cmo_deal_bdcenter = norvasys_cpymalloc("TESTC", &d.cmop->cmo_sys, nullptr);
    BUSINESSDAY *bdp = nullptr;
    ASSERT_EQ(d.deal.trapped([&] { bdp = cm_set_default_index_determination_bd_offset(d.cmop); }), 0) << d.deal.msg();
    ASSERT_NE(bdp, nullptr);
    EXPECT_EQ(bdp->bday_method, BDAY_OFFSET);
    EXPECT_EQ(bdp->bday_ndays, -2);
    EXPECT_EQ(testsupport::bdcenter_name(bdp->bday_bdcp), "TESTC");
    // Hand-computed on the TESTC calendar (holidays 2024-01-01, 2024-07-04,
    // 2024-12-25):
    // Wed 2024-01-03: Tue 2nd, (Mon 1st a holiday), Fri 2023-12-29.
    EXPECT_EQ(cmo_adjust_bday(d.cmop, 20240103, bdp, nullptr, nullptr, nullptr), 20231229);
    // Fri 2024-07-05: (Thu 4th a holiday), Wed 3rd, Tue 2nd.
    EXPECT_EQ(cmo_adjust_bday(d.cmop, 20240705, bdp, nullptr, nullptr, nullptr), 20240702);
    // Mon 2024-03-11: Fri 8th, Thu 7th.
    EXPECT_EQ(cmo_adjust_bday(d.cmop, 20240311, bdp, nullptr, nullptr, nullptr), 20240307);
    cmo_free_businessdayp(d.cmop, &bdp);

    IndexDeal plain;
    testsupport::use_test_holidays(plain.cmop);
    ASSERT_EQ(plain.deal.trapped([&] { bdp = cm_set_default_index_determination_bd_offset(plain.cmop); }), 0)
        << plain.deal.msg();
    EXPECT_STREQ(plain.cmop->cmo_deal_bdcenter, "NYC");
    // No holiday file for NYC here: weekends only. Wed 2024-01-03 -> Mon 1st.
    EXPECT_EQ(cmo_adjust_bday(plain.cmop, 20240103, bdp, nullptr, nullptr, nullptr), 20240101);
    cmo_free_businessdayp(plain.cmop, &bdp);
}

// A sub-index of a dated schedule without any determination settings gets
// the default rule once, and the look-up date moves two business days back.
TEST(IndexValue, DefaultRuleGivenToASubIndexOnce)
{
    IndexDeal d;
    testsupport::use_test_holidays(d.cmop);
    d.used(kSched, "PLAIN");
    INDEX_INFO *ip = d.info(kSched);
    INDEX_HIST *hp = ip->cmi_subnamep;
    INDEX_VSTATE state{};
    // Mon 2023-04-03 moves to Thu 2023-03-30: before the second date.
    EXPECT_EQ(cm_get_index_val_with_schedule(d.cmop, ip, &d.sched_vect, &state, 20230403, kSched, "PLAIN"), 3.1);
    ASSERT_NE(hp->cmih_determ_bdp, nullptr);
    BUSINESSDAY *first = hp->cmih_determ_bdp;
    // Thu 2023-04-06 moves to Tue 4th.
    EXPECT_EQ(cm_get_index_val_with_schedule(d.cmop, ip, &d.sched_vect, &state, 20230406, kSched, "PLAIN"), 3.2);
    EXPECT_EQ(hp->cmih_determ_bdp, first);
}

} // namespace
