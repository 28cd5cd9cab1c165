// Business centres defined as unions of others (DEFINE BUSINESS_CENTER)
// and index determination days (DEFINE INDEX_DETERMINATION_DAY). Holiday
// files: tests/data/calendar/HOL_CA.IDL and HOL_CB.IDL share 4 July.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lang/cmodefine_svc.h"
#include "engine/lang/cmopars.h"
#include "engine/reftab/cmobdcenter.h"
#include "engine/reftab/cmoidx_ref.h"
#include "support/formula_deal.h"
#include "support/holiday_double.h"

namespace {

using testsupport::FormulaDeal;

struct DefineDeal : FormulaDeal {
    explicit DefineDeal(int level = 0) : FormulaDeal("", level)
    {
        testsupport::use_test_holidays(cmop);
    }
    int define_centre(const std::string &text)
    {
        set_record(text);
        return trapped([&] { cm_pars_define_bd_center(cmop); });
    }
    BDCENTER *centre(const char *name)
    {
        BDCENTER *c = nullptr;
        trapped([&] { c = cm_setup_bdcenter_TS(nullptr, cmop, name, SETUP_BDCENTER_MUST_EXIST); });
        return c;
    }
    static std::vector<int64_t> holidays(const BDCENTER *c)
    {
        std::vector<int64_t> v;
        for (int i = 0; c->bdcenter_holidays && c->bdcenter_holidays[i] != BDCENTER_HOLIDAY_END; i++)
            v.push_back(c->bdcenter_holidays[i]);
        return v;
    }
};

TEST(DefinedCentre, UnionOfTheComponentsEachDateOnce)
{
    DefineDeal d;
    ASSERT_EQ(d.define_centre("X = CA & CB"), 0) << d.msg();
    BDCENTER *x = d.centre("X");
    ASSERT_NE(x, nullptr);
    const std::vector<int64_t> want = {20240101, 20240527, 20240704, 20241225, 20241226};
    EXPECT_EQ(DefineDeal::holidays(x), want);
    EXPECT_EQ(x->bdcenter_nholidays, 6); // twice the largest component's count
    // The day map holds every component's days (4 July 2024: year mod 8 = 0).
    EXPECT_TRUE(x->bdcenter_daymap[7 * 32 + 4] & 1);
    EXPECT_TRUE(x->bdcenter_daymap[5 * 32 + 27] & 1);
    EXPECT_EQ(cm_bdcno_from_bdcname(d.cmop, nullptr, "X"), x->bdcenter_no);

    // The same components in another order define it again; another set is
    // a duplicated definition.
    ASSERT_EQ(d.define_centre("X = CB & CA"), 0) << d.msg();
    EXPECT_EQ(d.centre("X"), x);
    EXPECT_NE(d.define_centre("X = CA"), 0);
    EXPECT_EQ(d.msg(), "Duplicated definition for BUSINESS_CENTER X");
}

TEST(DefinedCentre, RecursionStandardNamesAndComponentLimit)
{
    DefineDeal d(1);
    d.collect();
    // CA is a standard centre: redefining it is reported (level 1) and goes on.
    ASSERT_EQ(d.trapped([&] { cm_setup_bdcenter_TS(nullptr, d.cmop, "CA", SETUP_BDCENTER_ALLOW_NEW); }), 0) << d.msg();
    ASSERT_EQ(d.define_centre("CA = CB"), 0);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0], "Can't define BUSINESS_CENTER CA - already used as standard center");

    DefineDeal r;
    ASSERT_EQ(r.define_centre("Y = CA"), 0) << r.msg();
    EXPECT_EQ(r.define_centre("Z = Y & CB"), 0) << r.msg();
    // A centre among its own components, directly or through another.
    EXPECT_NE(r.define_centre("CA = CA"), 0);
    EXPECT_EQ(r.msg(), "recursive definition of BUSINESS CENTER CA not allowed");
    EXPECT_NE(r.define_centre("CA = Z"), 0); // Z holds Y, which holds CA
    EXPECT_EQ(r.msg(), "recursive definition of BUSINESS CENTER CA not allowed");
    EXPECT_EQ(r.centre("CA")->bdcenter_v_comp_bdcenter, nullptr); // nothing stored
    // A component without a holiday file is refused by the file error first.
    EXPECT_NE(r.define_centre("NOFILE = NOFILE"), 0);
    EXPECT_NE(r.msg().find("HOL_NOFILE.IDL not found"), std::string::npos) << r.msg();

    std::string many = "BIG = CA";
    for (int i = 0; i < 20; i++) many += " & CB";
    EXPECT_NE(r.define_centre(many), 0);
    EXPECT_EQ(r.msg(), "too many component BUSINESS_CENTERs");
}

TEST(DeterminationDay, RulesCentresAndErrors)
{
    DefineDeal d(12);
    d.cmop->cmo_accept_extended_index_list = 1;
    d.collect();
    d.set_record("LIBOR_1MO(\"SOFR\") 2 PRECEDING LOOKBACK OFFSET -5 BUSINESS_CENTER CA");
    ASSERT_EQ(d.trapped([&] { cm_pars_define_index_determination_day(d.cmop); }), 0) << d.msg();
    INDEX_INFO *infop = cm_deal_index_info(d.cmop, 0);
    ASSERT_NE(infop, nullptr);
    INDEX_HIST *hp = infop->cmi_subnamep;
    while (hp && std::string(hp->cmih_subname) != "SOFR") hp = hp->cmih_next;
    ASSERT_NE(hp, nullptr);
    EXPECT_EQ(hp->cmih_determ_flag, 1);
    EXPECT_EQ(hp->cmih_determ_ndays, 2);
    ASSERT_NE(hp->cmih_determ_bdp, nullptr);
    EXPECT_EQ(hp->cmih_determ_bdp->bday_method, BDAY_PRECEDING);
    ASSERT_NE(hp->cmih_lookback_bdp, nullptr);
    EXPECT_EQ(hp->cmih_lookback_bdp->bday_method, BDAY_OFFSET);
    // The deal had no business centre: NYC became its centre; BUSINESS_CENTER
    // then moved both rules to CA.
    EXPECT_STREQ(d.cmop->cmo_deal_bdcenter, "NYC");
    EXPECT_EQ(hp->cmih_lookback_bdp->bday_bdcp, d.centre("CA"));
    EXPECT_EQ(hp->cmih_determ_bdp->bday_bdcp, d.centre("CA"));
    EXPECT_TRUE(d.messages.empty());

    // A second rule for the subname is reported at level 12.
    d.set_record("LIBOR_1MO(\"SOFR\") 3 FOLLOWING");
    ASSERT_EQ(d.trapped([&] { cm_pars_define_index_determination_day(d.cmop); }), 0) << d.msg();
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0], "Duplicated define INDEX_DETERMINATION_DATE for same index type is not allowed");
    EXPECT_EQ(hp->cmih_determ_ndays, 3);

    struct Bad {
        const char *text;
        const char *message;
    } bad[] = {
        {"LIBOR_1MO 2 PRECEDING", "INDEX_DETERMINATION_DAY requires LIBOR_1MO(\"subinfo\") format."},
        {"LIBOR_1MO(\"SOFR\") 256", "INDEX_DETERMINATION_DAY: 256 days is out of range (0 to 255)"},
        {"LIBOR_1MO(\"SOFR\") 2 PRECEDING EXTRA", "Not a valid keyword"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.text);
        DefineDeal e(0);
        e.set_record(b.text);
        EXPECT_NE(e.trapped([&] { cm_pars_define_index_determination_day(e.cmop); }), 0);
        EXPECT_NE(e.msg().find(b.message), std::string::npos) << e.msg();
    }
}

} // namespace
