// PrepayScript table files (TABLE_FILE): the file format, its errors, the
// buckets of a loan and the scenario in force, on files written into a
// temporary directory that stands for the deal's directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/scripts/cmoscript.h"
#include "engine/scripts/cmoscript_prepay.h"
#include "support/formula_deal.h"
#include "support/tempdir.h"

namespace {

struct TableDeal : testsupport::FormulaDeal {
    TableDeal()
    {
        cmop->cmo_cdi_dir = norvasys_cpymalloc(dir.path().c_str(), &cmop->cmo_sys, nullptr);
        mb.mb_workp = &w;
        mb.mb_loss_vdefaults = defaults;
        mb.mb_loss_n_defaults = 9;
        mb.mb_loss_vseverity = severity;
        mb.mb_loss_n_severity = 9;
        w.w_n_defaults = w.w_n_severity = 9;
        snprintf(pool.pi_pnum, sizeof pool.pi_pnum, "%s", "L1");
    }
    ~TableDeal()
    {
        cm_free_script_handle(cmop, &shp);
        void *p = sp;
        if (p) qelm_free_struct(nullptr, QELMMS_SCRIPT, &p);
        norvasys_free(cmop->cmo_cdi_dir, 0, &cmop->cmo_sys, nullptr);
        cmop->cmo_cdi_dir = nullptr;
    }
    // Parses "DO_SCALE = 0" and the TABLE_FILE statement naming the file.
    void script(const std::string &file)
    {
        text = "{\nDO_SCALE = 0\nTABLE_FILE = \"" + file + "\"\n}\n";
        const char *err = nullptr;
        sp = (SCRIPT *)qelm_make_struct(nullptr, QELMMS_SCRIPT, nullptr, &err);
        sp->script_buff = text.data();
        sp->script_type = SCRIPT_KIND_PREPAYMENT;
        sp->script_syntax_check = 1;
        ASSERT_EQ(trapped([&] { shp = cm_pars_script(cmop, sp, nullptr); }), 0) << msg();
        ASSERT_NE(shp, nullptr) << (sp->script_errmsgs ? sp->script_errmsgs[0] : "");
    }
    int eval(int period = 1)
    {
        w.w_per = (int16_t)period;
        return trapped([&] { cm_eval_prepayscript(cmop, shp, &pool, &mb); });
    }
    testsupport::TempDir dir;
    MB mb{};
    MB_WORK w{};
    POOL_INFO pool{};
    double defaults[10] = {};
    double severity[10] = {};
    SCRIPT *sp = nullptr;
    SCRIPT_HANDLE *shp = nullptr;
    std::string text;
};

// Columns by age (<12, <24, ELSE), rows by net rate (< 5, <= 6, ELSE); the
// cells are SMM percentages, so w_smm is the cell / 100.
const char kTable[] = "! a comment record\n"
                      "PREPAY_UNITS = SMM\n"
                      "AGE < 12 < 24 ELSE\n"
                      "NETRATE\n"
                      "< 5   1 2 3\n"
                      "<= 6  4 5 6\n"
                      "ELSE  7 8 9\n";

TEST(TableFile, RateBucketsAtTheirBounds)
{
    TableDeal d;
    d.dir.write("tbl.txt", kTable);
    d.script("tbl.txt");
    d.w.w_wala = 5; // age 6: the first column
    // "<" counts as bound x 0.99999999, "<=" as bound x 1.00000001.
    const struct {
        double rate;
        double cell;
    } rows[] = {{4.9999, 1}, {4.99999999, 4}, {6.0, 4}, {6.00000001, 4}, {6.01, 7}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.rate);
        d.w.w_grossrate = r.rate;
        d.w.w_servrate = 0;
        ASSERT_EQ(d.eval(), 0) << d.msg();
        EXPECT_DOUBLE_EQ(d.w.w_smm, r.cell * 0.01);
    }
    // Age 30 (period 1, seasoning 29): the ELSE column.
    d.w.w_wala = 29;
    d.w.w_grossrate = 4;
    ASSERT_EQ(d.eval(), 0) << d.msg();
    EXPECT_DOUBLE_EQ(d.w.w_smm, 0.03);
    ASSERT_NE(d.shp->sh_tree->sn_child->sn_next, nullptr);
    EXPECT_STREQ(d.shp->sh_tree->sn_child->sn_next->sn_tbl_file, "tbl.txt");
}

// A table file may be LZ4-compressed like the deal's other files:
// tests/data/tablefile_lz4/smm_table.lz4 is smm_table.txt framed by the
// lz4 command-line tool. Its cells are SMM percentages, so w_smm is the
// cell / 100: net rate 5.5 and age 13 pick row "<= 6", column "< 24"
// (5.5); net rate 7 and age 30 the ELSE row and column (9.75).
TEST(TableFile, CompressedFileIsRead)
{
    TableDeal d;
    std::string framed;
    if (FILE *fp = fopen((std::string(TEST_DATA_DIR) + "/tablefile_lz4/smm_table.lz4").c_str(), "rb")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, fp)) > 0) framed.append(buf, n);
        fclose(fp);
    }
    ASSERT_FALSE(framed.empty());
    d.dir.write("smm_table.lz4", framed);
    d.script("smm_table.lz4");
    const struct {
        double rate;
        int wala;
        double smm;
    } rows[] = {{5.5, 12, 0.055}, {7.0, 29, 0.0975}, {4.0, 0, 0.0125}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.rate);
        d.w.w_grossrate = r.rate;
        d.w.w_servrate = 0;
        d.w.w_wala = (int16_t)r.wala;
        ASSERT_EQ(d.eval(), 0) << d.msg();
        EXPECT_DOUBLE_EQ(d.w.w_smm, r.smm);
    }
}

TEST(TableFile, ScenariosAndLossUnits)
{
    TableDeal d;
    d.dir.write("scen.txt", "LOSS_UNITS = MDR\nGROSSRATE <7 ELSE\n"
                            "SCENARIO 1\nAGE\n<12 1 2\nELSE 3 4\n"
                            "SCENARIO = 2\nAGE\n<12 5 6\nELSE 7 8\n");
    d.script("scen.txt");
    d.w.w_grossrate = 8; // the ELSE column
    d.w.w_wala = 0;      // age 1: the first row
    d.cmop->cmo_dskio_ith_scenario = 0;
    ASSERT_EQ(d.eval(), 0) << d.msg();
    EXPECT_EQ(d.w.w_def_type, 11);
    EXPECT_EQ(d.defaults[1], 2.0);
    // A run as the fourth scenario uses the last (second) table.
    d.cmop->cmo_dskio_ith_scenario = 3;
    ASSERT_EQ(d.eval(), 0) << d.msg();
    EXPECT_EQ(d.defaults[1], 6.0);
}

TEST(TableFile, FormatErrorsAndRefusedFiles)
{
    std::string eleven;
    eleven = "AGE <12 ELSE\n";
    for (int i = 1; i <= 11; i++) eleven += "SCENARIO " + std::to_string(i) + "\nAGE\nELSE 1 2\n";
    const struct {
        std::string name;
        std::string content; // empty: not written
        std::string msg;
    } rows[] = {
        {"a.txt", "AGE <12 <24\nNETRATE\nELSE 1 2\n",
         "PrepayScript TABLE_FILE syntax error: AGE cases must end terminate with an ELSE keyword on the record"},
        {"b.txt", "AGE <12 ELSE\nSCENARIO 1\nAGE\nELSE 1 2\nSCENARIO 3\n",
         "PrepayScript TABLE_FILE syntax error: Expected scenario# 2, but you entered scenario # 3."},
        {"c.txt", eleven, "Too many TABLE_FILE scenarios."},
        {"d.txt", "AGE <12 ELSE\nNETRATE\n<5 1 2\n", "PrepayScript TABLE_FILE syntax error: Missing \"ELSE\" to terminate RATE rows."},
        {"e.txt", "AGE <12 ELSE\nNETRATE\n>5 1 2\n", "Bucketing ranges must be of form: \"<x\", \"<=x\", or \"ELSE\" "},
        {"f.txt", "", "Unable to open file"},
        {"../g.txt", "", "TABLE_FILE: file name \"../g.txt\" may not hold"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        TableDeal d;
        if (!r.content.empty()) d.dir.write(r.name, r.content);
        d.script(r.name);
        char *recbuf = d.cmop->cmo_pars_status.cmo_pars_recbuf;
        EXPECT_NE(d.eval(), 0);
        EXPECT_NE(d.msg().find(r.msg), std::string::npos) << d.msg();
        // The reader is given back after a format error.
        EXPECT_EQ(d.cmop->cmo_pars_status.cmo_pars_recbuf, recbuf);
        const SCRIPT_NODE *np = d.shp->sh_tree->sn_child->sn_next;
        EXPECT_EQ(np->sn_ntbls, 0);
        EXPECT_EQ(np->sn_tbl_fp, nullptr);
    }
}

} // namespace
