// Excess subordination of a whole-loan deal whose ROOT is a ROOT_LIST of
// two loan groups (tests/data/excsubgrp/: in each group a SUBORD class over
// a senior and a small junior, the group's principal allocated 92/8 and
// 85/15, each group's EXCESS_SUB_AMT allocated to its senior), run at 6 %
// CPR with 3 CDR and 40 % severity. Each group walks its own class tree
// with its own decline and cash: J1 gives up its allocation of period 7 to
// S1 (2,230.93), J2 part of its allocation of period 11 to S2 (1,431.03),
// each in the period before the losses write it off, and the deal's
// EXCESS_SUB_AMT (group 0) is their sum. The figures are those of
// tests/data/excsubgrp/expected_figures.py (figures_cpr6_cdr3_sev40.txt);
// nothing expected here is computed by the engine. Before, the run
// stopped: the excess subordination of support groups was not supported.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmoerr.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/rule_trace.h"
#include "support/tempdir.h"
#include "support/thin_variant.h"

namespace {

struct Figures {
    // "flow T k int prin bal" by tranche (int NaN for the seniors), element k - 1.
    std::map<std::string, std::vector<std::vector<double>>> flow;
    // "excsub g k amount": group -> period -> amount.
    std::map<int, std::map<int, double>> excsub;
};

Figures read_figures()
{
    Figures f;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/excsubgrp/figures_cpr6_cdr3_sev40.txt");
    EXPECT_TRUE(in.good());
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string kind;
        ls >> kind;
        if (kind == "flow") {
            std::string tr, interest;
            int k = 0;
            double p = 0, b = 0;
            ls >> tr >> k >> interest >> p >> b;
            f.flow[tr].push_back({interest == "-" ? -1.0 : std::stod(interest), p, b});
        } else if (kind == "excsub") {
            int g = 0, k = 0;
            double a = 0;
            ls >> g >> k >> a;
            f.excsub[g][k] = a;
        }
    }
    return f;
}

// The deal's text with the deal's EXCESS_SUB_AMT read into a #var each period.
std::string deal_text()
{
    std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/excsubgrp/cdi/excsub.cdi");
    cdi = testsupport::with_line(cdi, "! CMO Block Payment Rules", "DEFINE #XS = 0\n! CMO Block Payment Rules");
    cdi = testsupport::with_line(cdi, "!----------\npay : PRINCIPAL PRO_RATA ( \"S1\" )",
                                 "calculate : #XS = EXCESS_SUB_AMT\n!----------\npay : PRINCIPAL PRO_RATA ( \"S1\" )");
    return cdi;
}

} // namespace

TEST(QelmCashflows, SupportGroupsCollectTheirOwnExcessSubordination)
{
    const Figures fig = read_figures();
    ASSERT_EQ(fig.flow.size(), 4u);
    testsupport::TempDir tmp;
    std::filesystem::create_directories(tmp / "cdi");
    tmp.write("cdi/excsub.cdi", deal_text());
    testsupport::FixtureDeal d(tmp.path(), "EXCSUB", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    static double cpr[] = {0.0, 6.0}, cdr[] = {0.0, 3.0}, sev[] = {0.0, 40.0};
    CFASSUM &a = d.h->qelm_cfassum;
    a.cfa_loss_type = 12;
    a.cfa_loss_n_defaults = 1;
    a.cfa_loss_vdefaults = cdr;
    a.cfa_loss_n_severity = 1;
    a.cfa_loss_vseverity = sev;
    std::string trace;
    testsupport::trace_into(d.c, trace);
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, cpr, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    testsupport::trace_off(d.c);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();

    // The tranches' flows, period by period, to the cent.
    const char *names[] = {"S1", "J1", "S2", "J2"};
    for (int t = 1; t <= 4; t++) {
        const auto &f = fig.flow.at(names[t - 1]);
        ASSERT_GT(f.size(), 200u);
        for (size_t k = 0; k < f.size(); k++) {
            SCOPED_TRACE(std::string(names[t - 1]) + " period " + std::to_string(k + 1));
            cm_read_tranche_extended(d.c, t, d.c->cmo_first_curper + (int)k, 0, 1.0);
            const double *got = d.c->cmo_dskiot;
            if (f[k][0] >= 0) {
                ASSERT_NEAR(got[1], f[k][0], 0.01);
            }
            ASSERT_NEAR(got[0], f[k][1], 0.01);
            ASSERT_NEAR(got[3], f[k][2], 0.01);
        }
    }

    // What each junior gave up, as the walk of its group's tree reports it.
    struct Row {
        const char *cls;
        int group;
    } rows[] = {{"SUB1", 1}, {"SUB2", 2}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.cls);
        std::vector<double> got;
        const std::string head = "---- EXCESS_SUB_AMT: ", tail = std::string(" collected from class \"") + r.cls + "\"";
        for (size_t at = trace.find(tail); at != std::string::npos; at = trace.find(tail, at + 1)) {
            const size_t from = trace.rfind(head, at) + head.size();
            got.push_back(std::stod(trace.substr(from, at - from)));
        }
        const auto &want = fig.excsub.at(r.group);
        ASSERT_EQ(got.size(), want.size());
        size_t i = 0;
        for (const auto &[k, amount] : want) EXPECT_NEAR(got[i++], amount, 0.006) << "period " << k;
    }
    // The deal's amount, group 0's, period by period: the groups' sum.
    std::vector<double> deal;
    const std::string head = "Calculate:  #XS  =>  ";
    for (size_t at = trace.find(head); at != std::string::npos; at = trace.find(head, at + 1))
        deal.push_back(std::stod(trace.substr(at + head.size())));
    ASSERT_GE(deal.size(), 200u);
    const auto &total = fig.excsub.at(0);
    for (size_t k = 0; k < deal.size(); k++) {
        SCOPED_TRACE("period " + std::to_string(k + 1));
        const auto it = total.find((int)k + 1);
        EXPECT_NEAR(deal[k], it == total.end() ? 0.0 : it->second, 0.006);
    }
}
