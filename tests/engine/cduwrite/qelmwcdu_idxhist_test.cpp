// The index history of an update file, written from the floating deal of
// tests/data/thinflt/ (B pays LIBOR_1MO + 1.0) after an INTERNAL_IDX_INFO
// section gave LIBOR_1MO a history: the line's as-of month and count, the
// values (zero, negative and missing ones), the window grown by the base
// history, the least history months, the hook's subsequent months and the
// calculator blocks' lags, the pools' look-back indexes marked, the deal's
// look-up period and index date put back; and the written section read
// back into another opening of the deal, giving the same history.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/calc/cmbs.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmorecords.h"
#include "engine/reftab/cmoidx_ref.h"
#include "support/deal_text.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"

namespace {

constexpr int kLibor1 = 0;

struct FloatDeal : testsupport::FixtureDeal {
    FloatDeal() : FixtureDeal("thinflt", "TEST1", 0, 20200130)
    {
        if (c) c->cmo_use_internal_idx_info = 1;
    }
    // Reads one update file's INTERNAL_IDX_INFO section (its lines and the
    // closing "!").
    int read_section(const std::string &lines)
    {
        text_ = "INTERNAL_IDX_INFO\n" + lines + "!\n";
        testsupport::start_memory_text(c, text_.data(), text_.size());
        c->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
        c->cmo_pars_status.cmo_pars_fname = fname_;
        return run_trapped(c, [&] {
            cm_rdrec_v3(c, 1, 0, nullptr);
            cm_pars_internal_idx_info(c);
        });
    }
    // The section as the writer gives it for the update month of January
    // 2020 (empty on a raise).
    std::string write(CDU_LABEL_FCN hook = nullptr)
    {
        std::string out;
        std::vector<char> line(WCDU_LINE_SIZE, '\0');
        WCDU_STATE ws{};
        ws.ws_qelmp = h;
        ws.ws_cmop = c;
        ws.ws_textp = &out;
        ws.ws_hook = hook;
        ws.ws_update_date = 20200101;
        ws.ws_line = line.data();
        const int jump = run_trapped(c, [&] { wcdu_index_history(&ws); });
        EXPECT_EQ(jump, 0) << msg();
        return jump ? "" : out;
    }
    INDEX_HIST *hist(int k, const char *subname)
    {
        for (INDEX_HIST *hp = cm_deal_index_info(c, k)->cmi_subnamep; hp; hp = hp->cmih_next)
            if (!strcmp(hp->cmih_subname, subname)) return hp;
        return nullptr;
    }
    std::string text_;
    char fname_[16] = "test1.cdu";
};

const char kHistory[] = "LIBOR_1MO(\"NONAME\") ASOF 20200101 [4] 3.25 0 -0.25 NA\n";

// The value part of the written line of LIBOR_1MO (empty when none).
std::string values_of(const std::string &text, const std::string &head)
{
    const size_t a = text.find(head);
    if (a == std::string::npos) return "";
    const size_t b = text.find('\n', a);
    return text.substr(a + head.size(), b - a - head.size());
}

const char kHead4[] = "    LIBOR_1MO(\"RDELAY\") ASOF 01/2020 [4]";

TEST(WcduIndexHistory, TheLineOfTheUpdateMonthAndItsValues)
{
    FloatDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.read_section(kHistory), 0) << d.msg();
    d.c->cmo_base_hist_len = 3;
    d.c->cmo_idx_lookup_curper = 7;
    d.c->cmo_idx_need_date = 20190501;
    const std::string text = d.write();
    // The section's head, one line of four values back from January 2020
    // (a zero written as 1e-8, a negative under its guard; the month before
    // the history takes the default), and its end.
    EXPECT_EQ(text.rfind(" INTERNAL_IDX_INFO\n", 0), 0u) << text;
    EXPECT_EQ(values_of(text, kHead4), " 3.25000 1e-8 {#VERCOMP}{3.3h1}{-0.25000}{1e-8} 5.00000") << text;
    EXPECT_EQ(text.substr(text.size() - 2), "!\n");
    // The deal's look-up period and index date are back.
    EXPECT_EQ(d.c->cmo_idx_lookup_curper, 7);
    EXPECT_EQ(d.c->cmo_idx_need_date, 20190501);
}

int g_subsequent = 0;
void subsequent_hook(const char *key, void *item, void *)
{
    if (!strcmp(key, "IDX_SUBSEQUENT_MONTHS:")) *(int *)item = g_subsequent;
}

TEST(WcduIndexHistory, TheWindowGrows)
{
    struct Row {
        const char *what;
        int base, min_mos, subsequent, lag;
        int expect;
    } rows[] = {
        {"base history alone", 0, 0, 0, -1, 1},
        {"base history of 3", 3, 0, 0, -1, 4},
        {"least history months", 0, 6, 0, -1, 6},
        {"subsequent months of the hook", 2, 0, 2, -1, 5},
        // The lag and one month more: a block whose reset period is not
        // below its least one.
        {"a calculator block's lag", 0, 0, 0, 8, 10},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FloatDeal d;
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.read_section(kHistory), 0) << d.msg();
        d.c->cmo_base_hist_len = r.base;
        d.c->cmo_min_idx_hist_mos = r.min_mos;
        g_subsequent = r.subsequent;
        MB mb{};
        MB *mbs[1] = {&mb};
        if (r.lag >= 0) {
            mb.mb_idx_driven = 1;
            mb.mb_idx_lag[0] = r.lag;
            d.c->cmo_v_calc_pool_mbps = mbs;
            d.c->cmo_n_calc_pool_mbps = 1;
        }
        const std::string text = d.write(subsequent_hook);
        d.c->cmo_v_calc_pool_mbps = nullptr;
        d.c->cmo_n_calc_pool_mbps = 0;
        const std::string head = std::string("    LIBOR_1MO(\"RDELAY\") ASOF ") +
                                 (r.subsequent ? "03/2020" : "01/2020") + " [" + std::to_string(r.expect) + "]";
        EXPECT_NE(text.find(head), std::string::npos) << text;
    }
    g_subsequent = 0;
}

TEST(WcduIndexHistory, APoolsLookBackIndexIsMarkedAndItsHistoryMonthsKept)
{
    FloatDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.read_section(kHistory), 0) << d.msg();
    // The pool's servicing record (the fixed pool has none of its own).
    POOL_INFO *pip = d.c->cmo_mpip;
    ASSERT_EQ(pip->pi_servp, nullptr);
    CMO_PISERV_INFO serv;
    memset(&serv, 0, sizeof serv);
    CMO_PISERV_INFO *sp = &serv;
    pip->pi_servp = sp;
    sp->cmpiserv_lookback_idx[1][0][0] = kLibor1;
    sp->cmpiserv_lookback_idx[1][0][1] = 3;
    sp->cmpiserv_n_lookback_idx[1] = 1;
    sp->cmpiserv_reset_freq_mos = 3;
    snprintf(sp->cmpiserv_index_text, sizeof sp->cmpiserv_index_text, "%s", "INDEX LIBOR_1MO");
    const std::string text = d.write();
    pip->pi_servp = nullptr;
    // The look-back subname is used and written; a quarterly reset keeps
    // four months of history.
    EXPECT_NE(d.hist(kLibor1, "LOOKBK03"), nullptr);
    EXPECT_EQ(d.c->cmo_min_idx_hist_mos, 4);
    EXPECT_NE(text.find("    LIBOR_1MO(\"LOOKBK03\") ASOF 01/2020 [4]"), std::string::npos) << text;
    EXPECT_NE(text.find(kHead4), std::string::npos) << text;
}

TEST(WcduIndexHistory, ADealWithoutIndexHistoryWritesNone)
{
    FloatDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.c->cmo_use_internal_idx_info = 0;
    EXPECT_EQ(d.write(), "");
}

TEST(WcduIndexHistory, TheWrittenSectionReadsBack)
{
    // No negative value: its version guard is resolved by the deal-file
    // reader, not by the section reader fed here.
    FloatDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.read_section("LIBOR_1MO(\"NONAME\") ASOF 20200101 [4] 3.25 0 2.5 NA\n"), 0) << d.msg();
    d.c->cmo_base_hist_len = 3;
    const std::string text = d.write();
    const std::string body = text.substr(strlen(" INTERNAL_IDX_INFO\n"), text.size() - strlen(" INTERNAL_IDX_INFO\n") - 2);
    ASSERT_NE(body.find("ASOF 01/2020"), std::string::npos) << text;

    FloatDeal back;
    ASSERT_NE(back.h, nullptr) << back.open_msg();
    ASSERT_EQ(back.read_section(body), 0) << back.msg() << "\n" << body;
    const INDEX_HIST *a = d.hist(kLibor1, "RDELAY");
    const INDEX_HIST *b = back.hist(kLibor1, "RDELAY");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->cmih_end_date, 20200101);
    EXPECT_EQ(b->cmih_start_date, 20191001);
    ASSERT_GE(b->cmih_max_nindexhist, 4);
    // Three months as read first (the zero read as 1e-20, the 1e-8 close
    // to it); the month before the history comes back as the default the
    // writer gave.
    const std::vector<double> want = {5.0, 2.5, 0.0, 3.25};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(b->cmih_vindexhist[i], want[(size_t)i], 1e-7);
    }
    EXPECT_NEAR(a->cmih_vindexhist[3], 3.25, 1e-12);
    // Written again from the deal that read it back: the same line.
    back.c->cmo_base_hist_len = 3;
    EXPECT_EQ(values_of(back.write(), kHead4), values_of(text, kHead4));
}

} // namespace
