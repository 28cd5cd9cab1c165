// The argument binder's student-loan fields (LOAN_STUDENT), the
// miscellaneous values of a named trigger, ABS_SUMMARY_INFO items and the
// rating agencies of RATING_CODE and the additional bond-value information.
#include <gtest/gtest.h>

#include "tests/support/bind_rows.h"
#include "engine/records/cmoabsi.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/rules/cmotrigger.h"
#include "support/formula_deal.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"

using testsupport::FormulaDeal;

namespace {

// A number as the binder writes it over a stretch of width characters.
std::string padded(int value, size_t width) {
  std::string s = std::to_string(value);
  return s + std::string(width > s.size() ? width - s.size() : 0, ' ');
}

TEST(LoanStudent, FieldsAndTheStatusTest) {
  FormulaDeal deal;
  run_bind_rows(
      deal,
      {
          // STATUS is field 0, N_UNITS the last (33)
          {"\"STATUS\")", 48, 1, 0, "0       )"},
          {"\"N_UNITS\")", 48, 1, 0, "33       )"},
          // IN_STATUS (30) with REPAY (4), then a month: the month stays
          // formula text
          {"\"IN_STATUS\",\"REPAY\",3)", 48, 1, 30, "30         ,4      ,3)"},
          {"\"IN_STATUS\",\"REPAY_EXCLUDE_IBR\")", 48, 1, 0,
           "30         ,99                 )"},
          // whole words only: a longer name is no field
          {"\"STATUSX\")", 48, 1, -2, "Incorrect syntax at"},
          {"\"STATUSX\")", 48, 0, -1, "\"STATUSX\")"},
          // a status that is none: the whole argument is put back in try mode
          {"\"IN_STATUS\",\"ASLEEP\")", 48, 0, -1, "\"IN_STATUS\",\"ASLEEP\")"},
          {"\"IN_STATUS\",\"ASLEEP\")", 48, 1, -2, "Incorrect syntax at"},
      });
}

TEST(TriggerMiscValues, ANamedMiscValueOfTheTriggerBinds) {
  FormulaDeal deal;
  deal.set_record("\"T1\", \"T2\"");
  ASSERT_EQ(deal.trapped([&] { cm_pars_define_trigger(deal.cmop); }), 0)
      << deal.msg();
  TRIGGER *t1 = cm_trigname_p(deal.cmop, "T1");
  ASSERT_NE(t1, nullptr);
  ASSERT_NE(cm_trigmiscval_entry(deal.cmop, t1, "M0", 1), nullptr);
  TRIGMISCVAL *m1 = cm_trigmiscval_entry(deal.cmop, t1, "M1", 1);
  ASSERT_NE(m1, nullptr);
  const std::string m1_no = std::to_string(m1->tmv_no);
  const std::string bound =
      "1   ,8        ," + m1_no + std::string(4 - m1_no.size(), ' ') + ")";
  run_bind_rows(deal,
                {
                    // T1 is trigger 1, MISCVAL keyword 8, M1 its own number
                    {"\"T1\",\"MISCVAL\",\"M1\")", 50, 1, 0, bound.c_str()},
                    // T2 has no miscellaneous value M1
                    {"\"T2\",\"MISCVAL\",\"M1\")", 50, 1, -2,
                     "not a valid TRIGGER miscval name - \"M1\""},
                });
  EXPECT_EQ(m1->tmv_no, 2); // numbered from 1 in order of creation
  EXPECT_EQ(deal.cmop->cmo_cur_trigp, nullptr);
}

TEST(AbsSummaryInfo, ItemsAndTheEntitiesTheirKindsName) {
  FormulaDeal deal;
  // Built-in items (no identifier file): 1MO_INVESTOR_DEFAULT (1) is kept
  // per tranche, 1MO_GROSS_PORT_YLD (0) per group, 1MO_TRIG_TESTVAL (128)
  // per trigger, which the binder does not name.
  const std::string by_tranche = padded(1, 22) + ",3  )"; // tranche "A" is 3
  const std::string by_group = padded(0, 20) + ",0)";     // group 0 kept
  const std::string wk1 =
      padded(0, 20) + ",-888 )"; // WK1 in place of the entity
  const std::string both = padded(1, 22) + ",3  ,-888 )"; // entity, then WK1
  const std::string one = padded(1, 22) + ")";
  run_bind_rows(
      deal,
      {
          {"\"1MO_INVESTOR_DEFAULT\",\"A\")", 34, 1, 0, by_tranche.c_str()},
          {"\"1MO_GROSS_PORT_YLD\",0)", 34, 1, 0, by_group.c_str()},
          {"\"1MO_GROSS_PORT_YLD\",\"WK1\")", 34, 1, 0, wk1.c_str()},
          {"\"1MO_INVESTOR_DEFAULT\",\"A\",\"WK1\")", 34, 1, 0, both.c_str()},
          {"\"1MO_INVESTOR_DEFAULT\")", 34, 1, 0, one.c_str()},
          {"\"1MO_TRIG_TESTVAL\",\"T1\")", 34, 1, -2,
           "CM_PARS_ARGS: unknown QELMABSITRTYP_xxx"},
          {"\"NO_SUCH_ITEM\")", 34, 1, -2, "Incorrect syntax at"},
          {"\"NO_SUCH_ITEM\")", 34, 0, -1, "\"NO_SUCH_ITEM\")"},
          // a tranche that is none: the whole argument is put back
          {"\"1MO_INVESTOR_DEFAULT\",\"ZZ\")", 34, 0, -1,
           "\"1MO_INVESTOR_DEFAULT\",\"ZZ\")"},
      });
  EXPECT_NE(deal.cmop->cmo_v_absi_refs,
            nullptr); // made on first use while the base file is read
  FormulaDeal loaded;
  loaded.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_LOADED;
  run_bind_rows(loaded, {{"\"1MO_INVESTOR_DEFAULT\")", 34, 1, 0, one.c_str()}});
  EXPECT_EQ(loaded.cmop->cmo_v_absi_refs,
            nullptr); // not once the files are read
}

TEST(AbsSummaryInfo, DefineGivesAnItemItsFormulaOnce) {
  // DEFINE ABS_SUMMARY_INFO("item" [, entity]) = formula: the item
  // 1MO_INVESTOR_DEFAULT (1) of tranche "A" (3) takes the formula; a second
  // formula for the same item and entity is refused.
  FormulaDeal deal;
  CMO *cmop = deal.cmop;
  const auto define = [&](const std::string &text) {
    deal.set_record(text);
    return deal.trapped([&] { cm_pars_define(cmop); });
  };
  ASSERT_EQ(define("ABS_SUMMARY_INFO(\"1MO_INVESTOR_DEFAULT\",\"A\") = 2 * 3"),
            0)
      << deal.msg();
  ABS_SUMMARY_INFO *itemp = cm_find_abs_summary_info(cmop, nullptr, 1, 3, 0);
  ASSERT_NE(itemp, nullptr);
  EXPECT_NE(itemp->absi_expr, nullptr);
  // another entity is another item
  ASSERT_EQ(define("ABS_SUMMARY_INFO(\"1MO_INVESTOR_DEFAULT\",\"A1\") = 1"), 0)
      << deal.msg();
  ASSERT_NE(cm_find_abs_summary_info(cmop, nullptr, 1, 1, 0), nullptr);
  EXPECT_NE(define("ABS_SUMMARY_INFO(\"1MO_INVESTOR_DEFAULT\",\"A\") = 7"), 0);
  EXPECT_EQ(deal.msg(),
            "define ABS_SUMMARY_INFO(1MO_INVESTOR_DEFAULT) twice not allowed");

  // Once the deal's files are read no store is made: the form is refused.
  FormulaDeal loaded;
  loaded.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_LOADED;
  loaded.set_record("ABS_SUMMARY_INFO(\"1MO_INVESTOR_DEFAULT\") = 1");
  EXPECT_NE(loaded.trapped([&] { cm_pars_define(loaded.cmop); }), 0);
  EXPECT_EQ(loaded.msg(), "define ABS_SUMMARY_INFO can't be used if "
                          "ABS_SUMMARY_INFO is not declared in CDI");
}

TEST(RatingCode, AnUnknownAgencyIsAMissInEitherMode) {
  FormulaDeal deal;
  run_bind_rows(deal, {
                          {"\"ZZ\")", 62, 1, -1, "\"ZZ\")"},
                          {"\"ZZ\")", 63, 1, -1, "\"ZZ\")"},
                          {"\"ZZ\")", 90, 0, -1, "\"ZZ\")"},
                          // longer than an agency name can be
                          {"\"ABCDEFGHIJKLMNOPQRSTU\")", 62, 1, -1,
                           "\"ABCDEFGHIJKLMNOPQRSTU\")"},
                          // a known agency (MD is built in): its rating
                          // field is registered as required loan data, and
                          // family 90 binds the field's index (the deal's
                          // first loan-data name: 0)
                          {"\"MD\")", 90, 1, 90, "0   )"},
                      });
  EXPECT_EQ(deal.cmop->cmo_uses_rating_agency, 1);
  EXPECT_EQ(deal.cmop->cmo_n_req_loandata, 1);
  EXPECT_EQ(deal.cmop->cmo_n_req2_loandata, 1); // level 3
}

TEST(AddlBvinfo, NamesKindsAndGroups) {
  FormulaDeal deal;
  run_bind_rows(deal, {{"\"BV1\")", 121, 1, -2,
                        "unknown ADDL_BVINFO name"}}); // no list yet
  STRV *names = norvasys_strv_init(4, &deal.cmop->cmo_sys);
  for (const char *n : {"BV1", "BV2"})
    norvasys_strv_add(names,
                      norvasys_cpymalloc(n, &deal.cmop->cmo_sys, nullptr),
                      &deal.cmop->cmo_sys);
  deal.cmop->cmo_addl_bvinfo_names = names; // released with the deal
  run_bind_rows(
      deal, {
                // names count from 1
                {"\"BV2\")", 121, 1, 0, "2    )"},
                {"\"BV1\",\"PREV_BV\")", 123, 1, 0, "1    ,1        )"},
                {"\"BV2\",\"BV_FACTOR\",0)", 124, 1, 0, "2    ,2          ,0)"},
                {"\"BV2\",\"BV\")", 124, 1, 0, "2    ,0   )"},
                // whole names only
                {"\"BV\")", 121, 1, -2, "unknown ADDL_BVINFO name"},
                {"\"BV1X\")", 121, 0, -1, "\"BV1X\")"},
                // a kind that is none puts the name back in try mode
                {"\"BV1\",\"XX\")", 123, 0, -1, "\"BV1\",\"XX\")"},
                {"\"BV1\",\"BV\",ABC)", 124, 1, -2, "Bad GROUP name"},
                {"\"BV1\",\"BV\",ABC)", 124, 0, -1, "\"BV1\",\"BV\",ABC)"},
            });
}

} // namespace
