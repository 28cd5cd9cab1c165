// The map-legend (MAPLEGND.IDL) and asset-information (ASSETINF.IDL)
// tables of the environment. Fixtures: tests/data/refdata/.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/reftab/cmoreftab.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmothread_svc.h"
#include "support/deal_record.h"
#include "support/tempdir.h"

namespace {

const std::string kDir = TEST_DATA_DIR "/refdata/";

struct TableDeal {
    explicit TableDeal(const std::string &dir, int level = 0) : deal("", level)
    {
        deal.cmop->cmo_cdi_dir = norvasys_cpymalloc(dir.c_str(), &deal.cmop->cmo_sys, nullptr);
    }
    CMOENV *env() const { return deal.cmop->cmo_cmoenvp; }
    std::vector<std::string> legend_rows() const
    {
        std::vector<std::string> v;
        auto *rp = static_cast<MAPLEGND_IDL *>(env()->cmoenv_maplegndp);
        for (int i = 0; i < env()->cmoenv_n_maplegnd; i++)
            v.push_back(std::string(rp[i].maplegnd_comm_op) + "/" + rp[i].maplegnd_map_legend + "/" +
                        rp[i].maplegnd_raw_code + "/" + rp[i].maplegnd_description);
        return v;
    }
    const ASSETINF_IDL *asset(const char *name) const
    {
        const int row = cm_assetinf_row(env(), deal.cmop, name);
        return row < 0 ? nullptr : static_cast<ASSETINF_IDL *>(env()->cmoenv_assetinf_p2) + row;
    }
    testsupport::OneRecordDeal deal;
};

TEST(MapLegendTable, LoadsEveryRowInFileOrderOnce)
{
    TableDeal d(kDir);
    cm_load_maplegnd_idl(nullptr, d.deal.cmop);
    const std::vector<std::string> want = {
        "PROP_TYPE/LEG1/01/Single family", "PROP_TYPE/LEG1/02/Condominium", "PROP_TYPE/LEG2/01/Detached",
        "PROP_TYPE/LEG1/03/Townhouse",     "OCCUPANCY/LEG1/12/Owner occupied", "OCCUPANCY/LEG1/13/Investor"};
    EXPECT_EQ(d.legend_rows(), want); // split runs kept as they stand; the file is neither sorted nor checked
    // A loaded table is not read again.
    void *rows = d.env()->cmoenv_maplegndp;
    cm_load_maplegnd_idl(nullptr, d.deal.cmop);
    EXPECT_EQ(d.env()->cmoenv_maplegndp, rows);
    EXPECT_EQ(d.env()->cmoenv_n_maplegnd, 6);
}

// Failures at checking level 1: the missing file and the missing field are
// reported and the table stays unloaded, so that the next call tries (and
// reports) again. At level 0 nothing is reported.
TEST(MapLegendTable, FailuresAreReportedAndRetried)
{
    {
        TableDeal d(kDir + "absent/", 0);
        EXPECT_EQ(d.deal.trapped([&] { cm_load_maplegnd_idl(nullptr, d.deal.cmop); }), 0);
        EXPECT_EQ(d.env()->cmoenv_n_maplegnd, 0);
    }
    TableDeal d(kDir + "absent/", 1);
    d.deal.collect();
    cm_load_maplegnd_idl(nullptr, d.deal.cmop);
    cm_load_maplegnd_idl(nullptr, d.deal.cmop);
    ASSERT_EQ(d.deal.messages.size(), 2u);
    EXPECT_EQ(d.deal.messages[0].rfind("Missing or bad file: \"", 0), 0u) << d.deal.messages[0];
    EXPECT_NE(d.deal.messages[0].find("MAPLEGND.IDL\""), std::string::npos) << d.deal.messages[0];

    TableDeal f(kDir + "nofield/", 1);
    f.deal.collect();
    cm_load_maplegnd_idl(nullptr, f.deal.cmop);
    ASSERT_EQ(f.deal.messages.size(), 1u);
    EXPECT_EQ(f.deal.messages[0].rfind("Missing field \"DESCRIPTION\" in file \"", 0), 0u) << f.deal.messages[0];
    EXPECT_EQ(f.env()->cmoenv_n_maplegnd, 0);
    EXPECT_EQ(f.env()->cmoenv_maplegndp, nullptr);
}

// The count is 16-bit: a longer file keeps its first 32,767 rows and says so
// at level 1 instead of wrapping the count to a negative "not loaded".
TEST(MapLegendTable, RowsPastTheCountLimitAreRefusedWithAMessage)
{
    testsupport::TempDir dir;
    std::string text = "=END_WITH_NEWLINE\n=SOFT_FLDPOS\n=FORMAT\n"
                       " SNAME_______________ SPOSMARK EPOSMARK LENGTH REPTYPE\n"
                       " COMM_OP              \"\"       \"|\"          10 CHAR\n"
                       " MAP_LEGEND           \"|\"      \"|\"          10 CHAR\n"
                       " RAW_CODE             \"|\"      \"|\"          10 CHAR\n"
                       " DESCRIPTION          \"|\"      \"|\"          10 CHAR\n=END\n";
    for (int i = 0; i < 32770; i++) text += "F|L|" + std::to_string(i) + "|D\n";
    dir.write("maplegnd.idl", text);
    TableDeal d(dir.path() + "/", 1);
    d.deal.collect();
    cm_load_maplegnd_idl(nullptr, d.deal.cmop);
    EXPECT_EQ(d.env()->cmoenv_n_maplegnd, 32767);
    ASSERT_EQ(d.deal.messages.size(), 1u);
    EXPECT_NE(d.deal.messages[0].find("more than 32767 rows"), std::string::npos) << d.deal.messages[0];
    EXPECT_EQ(d.deal.levels[0], 1);
}

// Which rows enter the table, by checking level: below 12 a row needs a
// GRP_CALC text; the level must be exactly "ASSET"; rules other than the
// exact "SUM" and "WAVG" decode to none; the first row of a name wins.
TEST(AssetInfoTable, RowsByLevelRuleAndFirstOfAName)
{
    struct Want {
        const char *name;
        int level11; // -1: not loaded
        int level12;
    };
    const Want rows[] = {{"LTV", ASSETINF_GRP_CALC_WAVG, ASSETINF_GRP_CALC_WAVG},
                         {"BALANCE", ASSETINF_GRP_CALC_SUM, ASSETINF_GRP_CALC_SUM},
                         {"LOWER", -1, -1},
                         {"PLURAL", -1, -1},
                         {"WAVG_LOWER", ASSETINF_GRP_CALC_NONE, ASSETINF_GRP_CALC_NONE},
                         {"AVG", ASSETINF_GRP_CALC_NONE, ASSETINF_GRP_CALC_NONE},
                         {"NO_RULE", -1, ASSETINF_GRP_CALC_NONE}};
    for (int level : {11, 12}) {
        SCOPED_TRACE(level);
        TableDeal d(kDir, level);
        cm_load_assetinf_idl(nullptr, d.deal.cmop, 0);
        for (const Want &w : rows) {
            SCOPED_TRACE(w.name);
            const int want = level == 12 ? w.level12 : w.level11;
            const ASSETINF_IDL *ap = d.asset(w.name);
            if (want < 0) {
                EXPECT_EQ(ap, nullptr);
                continue;
            }
            ASSERT_NE(ap, nullptr);
            EXPECT_EQ(ap->assetinf_grp_calc, want);
        }
        EXPECT_STREQ(d.asset("LTV")->assetinf_datatype, "DECIMAL(8,2)"); // the first LTV row
        EXPECT_EQ(d.env()->cmoenv_n_assetinf, level == 12 ? 5 : 4);
    }
}

// A failed load is reported again by later calls (unless quiet) but never
// retried; a missing field is reported even when quiet; a deal that ignores
// the table leaves it alone for the others.
TEST(AssetInfoTable, FailuresQuietAndIgnore)
{
    TableDeal d(kDir + "absent/", 1);
    d.deal.collect();
    cm_load_assetinf_idl(nullptr, d.deal.cmop, 1);
    EXPECT_TRUE(d.deal.messages.empty());
    cm_load_assetinf_idl(nullptr, d.deal.cmop, 0);
    cm_load_assetinf_idl(nullptr, d.deal.cmop, 0);
    ASSERT_EQ(d.deal.messages.size(), 2u);
    EXPECT_NE(d.deal.messages[1].find("ASSETINF.IDL\""), std::string::npos) << d.deal.messages[1];
    // The directory now holds the file: the environment does not look again.
    norvasys_free(d.deal.cmop->cmo_cdi_dir, 0, &d.deal.cmop->cmo_sys, nullptr);
    d.deal.cmop->cmo_cdi_dir = norvasys_cpymalloc(kDir.c_str(), &d.deal.cmop->cmo_sys, nullptr);
    cm_load_assetinf_idl(nullptr, d.deal.cmop, 1);
    EXPECT_EQ(d.env()->cmoenv_n_assetinf, 0);

    TableDeal f(kDir + "nofield/", 1);
    f.deal.collect();
    cm_load_assetinf_idl(nullptr, f.deal.cmop, 1);
    ASSERT_EQ(f.deal.messages.size(), 1u);
    EXPECT_EQ(f.deal.messages[0].rfind("Missing field \"GRP_CALC\" in file \"", 0), 0u) << f.deal.messages[0];

    TableDeal g(kDir, 1);
    g.deal.cmop->cmo_ignore_assetinf_idl = 1;
    cm_load_assetinf_idl(nullptr, g.deal.cmop, 0);
    EXPECT_EQ(g.env()->cmoenv_assetinf_p1, nullptr);
    g.deal.cmop->cmo_ignore_assetinf_idl = 0;
    cm_load_assetinf_idl(nullptr, g.deal.cmop, 0);
    EXPECT_EQ(g.env()->cmoenv_n_assetinf, 4);
}

} // namespace
