// The argument binder's families that walk the class tree, the groups and
// the deal family: class functions, AVG_COLL, PAYRULE_CONTROL, FEATURE,
// DEAL_EVAL, and the marks block and group references leave.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "tests/support/bind_rows.h"
#include "sys/commutil_mem.h"
#include "support/class_tree_deal.h"
#include "support/formula_deal.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/load/cmoinfo.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/reftab/cmoidx_ref.h"

using testsupport::ClassTreeDeal;
using testsupport::FormulaDeal;

namespace {

// ROOT (ROOTLIST, the root) over SUBS (SUBORD) over C1, PR (PRORATA) over
// C2, and NK (no tree kind) over C3; classes numbered 1 to 7 in that order.
struct TreeDeal : ClassTreeDeal {
    explicit TreeDeal(int level) : ClassTreeDeal(level)
    {
        CLASS *root = cls("ROOT");
        root->class_distrib_class = 4;
        CLASS *subs = cls("SUBS", 0, root);
        subs->class_distrib_class = 2;
        cls("C1", 0, subs);
        CLASS *pr = cls("PR", 0, root);
        pr->class_distrib_class = 1;
        cls("C2", 0, pr);
        cls("C3", 0, cls("NK", 0, root));
        finish();
    }
    CLASS *named(const char *name)
    {
        for (CLASS &c : classes)
            if (!strcmp(c.class_name, name)) return &c;
        return nullptr;
    }
};

TEST(ClassFunctions, NegativeClassNumbersAndTheSubordCheck)
{
    TreeDeal deal(10);
    run_bind_rows(deal, {
                            {"\"C1\")", 57, 1, 57, "-3  )"},
                            // PR is the first ancestor with a tree kind, and it is not SUBORD
                            {"\"C2\")", 58, 1, -2, "ENTITLED_PRINCPMT() not meaningful for non-SUBORD class tree"},
                            // NK has no tree kind; the walk ends at the ROOTLIST root unchecked
                            {"\"C3\")", 57, 1, 57, "-7  )"},
                            {"C1)", 57, 1, -2, "SUB_SHARE() expects class name as args"},
                            {"C1)", 57, 0, -1, "C1)"},
                            {"\"NOPE\")", 58, 1, -2, "ENTITLED_PRINCPMT() expects class name as args"},
                            {"\"NOPE\")", 58, 0, -1, "\"NOPE\")"},
                        });
    // C1 marked SUBS only; C3 marked NK and the root; C2 marked PR before the raise
    EXPECT_EQ(deal.named("SUBS")->class_fcn_referenced, 1);
    EXPECT_EQ(deal.named("NK")->class_fcn_referenced, 1);
    EXPECT_EQ(deal.named("ROOT")->class_fcn_referenced, 1);
    EXPECT_EQ(deal.named("PR")->class_fcn_referenced, 1);
    EXPECT_EQ(deal.named("C1")->class_fcn_referenced, 0);
    EXPECT_EQ(deal.cmop->cmo_uses_class_functions, 1);
    // below level 10 the non-SUBORD tree passes
    TreeDeal light(0);
    run_bind_rows(light, {{"\"C2\")", 58, 1, 58, "-5  )"}});
    // a deal being set up (not read) gets no marks
    TreeDeal loaded(0);
    loaded.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_LOADED;
    run_bind_rows(loaded, {{"\"C1\")", 57, 1, 57, "-3  )"}});
    EXPECT_EQ(loaded.named("SUBS")->class_fcn_referenced, 0);
    EXPECT_EQ(loaded.cmop->cmo_uses_class_functions, 0);
}

TEST(ClassFunctions, SupportPercentagesOfRecentDealsAreReported)
{
    // recent: a control line created 20060902 or later
    for (int64_t created : {20060902, 20060901}) {
        SCOPED_TRACE(created);
        TreeDeal deal(1);
        deal.cmop->cmo_cdi_ctrlno = 1;
        deal.cmop->cmo_cdi_created_date = created;
        if (created == 20060902)
            run_bind_rows(deal, {{"\"C1\")", 59, 1, -2, "SUPPORT_PCT is no longer supported"},
                                 {"\"C1\")", 60, 1, -2, "ORIG_SUPPORT_PCT is no longer supported"},
                                 // SUB_SHARE is not reported
                                 {"\"C1\")", 57, 1, 57, "-3  )"}});
        else
            run_bind_rows(deal, {{"\"C1\")", 59, 1, 59, "-3  )"}});
    }
}

TEST(ClassFunctions, PayruleControlRefusesAutoSurplusOffUnderARootList)
{
    TreeDeal deal(10);
    run_bind_rows(deal, {
                            {"\"AUTO_WRITEDOWN_OFF\")", 61, 1, 61, "1                   )"},
                            {"\"AUTO_SURPLUS_OFF\")", 61, 1, -2,
                             "PAYRULE_CONTROL(\"AUTO_SURPLUS_OFF\") can't be used in ROOTLIST deal"},
                            {"\"AUTO_OFF\")", 61, 0, -1, "\"AUTO_OFF\")"},
                        });
    deal.cmop->cmo_root_classp->class_distrib_class = 2;
    deal.cmop->cmo_cf_reinv_type_given = 1;
    run_bind_rows(deal, {{"\"AUTO_SURPLUS_OFF\")", 61, 1, -2,
                          "For deal TESTDEAL DEFINE SETTINGS CF_REINV_TYPE could not be used for deal with "
                          "PAYRULE_CONTROL(\"AUTO_SURPLUS_OFF\") "}});
}

// BBAL of a class made of one notional block reads nothing: at level 10 it
// is refused in favour of the block's own name.
TEST(BlockReferences, BbalOfASingleNotionalBlockClass)
{
    TreeDeal deal(10);
    BLOCK *b = deal.block(deal.named("C1"));
    b->pb_notional_kind = 1;
    deal.finish();
    const char **saved = deal.cmop->cmo_fcnnames;
    const char *names[] = {"BBAL", "DBAL", nullptr};
    deal.cmop->cmo_fcnnames = names;
    deal.cmop->cmo_nfcnnames = 2;
    deal.cmop->cmo_cur_fcnno = 1;
    run_bind_rows(deal, {{"\"C1\")", 1, 1, 1, "-3  )"}});
    deal.cmop->cmo_cur_fcnno = 0;
    run_bind_rows(deal, {{"\"C1\")", 1, 1, -2,
                          "BBAL(\"C1\") for a single block notional tranche always returns zero.  Use BBAL(\"C1#1\") "
                          "instead."}});
    deal.cmop->cmo_fcnnames = saved;
    deal.cmop->cmo_nfcnnames = 0;
    deal.cmop->cmo_cur_fcnno = -1;
}

// Blocks named in a coupon formula or a #var declaration are listed once
// with that context; the coupon's own block is not.
TEST(BlockReferences, CouponAndDeclarationContextsListTheirBlocks)
{
    FormulaDeal deal;
    CMO *cmop = deal.cmop;
    BLOCK *own = cmop->cmo_first_blkp; // block 1, of A1
    cmop->cmo_cpnfml_blkp = own;
    DEFINEVAR dv{};
    cmop->cmo_cur_definevarp = &dv;
    run_bind_rows(deal, {{"\"A2\")", 1, 1, 1, "2   )"}, {"\"A1\")", 74, 1, 74, "1   )"}, {"\"A2\")", 1, 1, 1, "2   )"}});
    cmop->cmo_cpnfml_blkp = nullptr;
    cmop->cmo_cur_definevarp = nullptr;
    ASSERT_EQ(own->pb_n_cpn_ref_blocks, 1);
    EXPECT_EQ(own->pb_cpn_ref_blocks[0], 2);
    ASSERT_EQ(dv.dv_n_ref_blocks, 2);
    EXPECT_EQ(dv.dv_ref_blocks[0], 2);
    EXPECT_EQ(dv.dv_ref_blocks[1], 1);
    norvasys_free(dv.dv_ref_blocks, 0, &cmop->cmo_sys, nullptr);
    norvasys_free(own->pb_cpn_ref_blocks, 0, &cmop->cmo_sys, nullptr); // the test's block
    own->pb_cpn_ref_blocks = nullptr;
    own->pb_n_cpn_ref_blocks = 0;
}

// Groups 1 (plain, one strip), 2 (of subgroups 3 and 4, its first strip band 1)
// and 3 with band 1; AVG_COLL asks for the histories the averages fill.
TEST(AvgColl, ArgumentsRangesAndHistories)
{
    ClassTreeDeal deal(12);
    CMO *cmop = deal.cmop;
    cmop->cmo_collat_nper = 3;
    auto band = [&](GROUP *g, int xrsno) {
        g->group_v_xrsp = (XRS **)norvasys_sizemalloc_exact(sizeof(XRS *), &cmop->cmo_sys, nullptr);
        g->group_v_xrsp[0] = (XRS *)norvasys_sizemalloc_exact(sizeof(XRS), &cmop->cmo_sys, nullptr);
        memset(g->group_v_xrsp[0], 0, sizeof(XRS));
        g->group_v_xrsp[0]->xrs_xrsno = xrsno;
        g->group_n_xrs = 1;
    };
    band(deal.group(1), 1);
    deal.subgroup(2, 3);
    deal.subgroup(2, 4);
    band(deal.group(2), 1);
    band(deal.group(3), 1);
    run_bind_rows(deal, {
                            // delay 5 and 7 months pass, delay 6 and 7 fail
                            {"\"BAL\",5,0,7)", 43, 1, 0, "2    ,5,0,7)"},
                            {"\"BAL\",6,0,7)", 43, 1, -2, "#month avg plus #month delay must be no more than 12"},
                            {"\"BAL\",12,0,1)", 43, 1, -2, "#month delay can only be from -1 to 11"},
                            {"\"BAL\",-2,0,1)", 43, 1, -2, "#month delay can only be from -1 to 11"},
                            {"\"BAL\",0,0,13)", 43, 1, -2, "#month avg can only be from 1 to 12"},
                            {"\"BAL\",0,0,0)", 43, 1, -2, "#month avg can only be from 1 to 12"},
                            {"\"BAL\",0,-1,1)", 43, 1, -2, "#month delinq must be positive"},
                            // REO is -2, PMT 1
                            {"\"PMT\",-1,\"REO\",3)", 43, 1, 0, "1    ,-1,-2   ,3)"},
                            {"\"XRSBAL\",0,0,1)", 43, 1, -2, "AVG_COLL(\"XRSBAL\",...) is deprecated.  Use AVG_COLL(\"BAL\",...)"},
                            {"\"NOPE\",0,0,1)", 43, 0, -1, "\"NOPE\",0,0,1)"},
                            {"\"BAL\",0,0,1,NOG)", 43, 1, -2, "Bad GROUP name in expr"},
                        });
    EXPECT_EQ(cmop->cmo_uses_delinq_history, 0); // no row averaged delinquencies of a month or more
    EXPECT_EQ(cmop->cmo_group_history_bits & 8, 0);
    run_bind_rows(deal, {{"\"ACTBAL\",0,2,3,1,1)", 43, 1, 0, "4       ,0,2,3,1,1)"}});
    EXPECT_EQ(cmop->cmo_uses_delinq_history, 1);
    EXPECT_EQ(cmop->cmo_vgroupp[1]->group_needs_avg_history, 1);
    EXPECT_EQ(cmop->cmo_group_history_bits & 8, 8);
    ASSERT_NE(cmop->cmo_vgroupp[1]->group_v_xrsp[0]->xrs_avg_history, nullptr);
    // a strip ordinal beyond the group's strips asks for no vector
    run_bind_rows(deal, {{"\"BAL\",0,0,1,1,2)", 43, 1, 0, "2    ,0,0,1,1,2)"}});
    // the group of subgroups: its own vector, and the members' band 1
    run_bind_rows(deal, {{"\"BAL\",0,0,1,2)", 43, 1, 0, "2    ,0,0,1,2)"}});
    EXPECT_NE(cmop->cmo_vgroupp[2]->group_avg_history, nullptr);
    EXPECT_EQ(cmop->cmo_vgroupp[2]->group_needs_avg_history, 0);
    EXPECT_EQ(cmop->cmo_vgroupp[3]->group_needs_avg_history, 1);
    EXPECT_EQ(cmop->cmo_vgroupp[4]->group_needs_avg_history, 1);
    EXPECT_NE(cmop->cmo_vgroupp[3]->group_v_xrsp[0]->xrs_avg_history, nullptr);
}

TEST(Features, KnownNamesAndOthers)
{
    FormulaDeal deal;
    run_bind_rows(deal, {
                            // PV_HEDGE is feature 12 of the list: 13
                            {"\"PV_HEDGE\")", 88, 1, 88, "13        )"},
                            {"\"MEGAFULLOK\")", 88, 1, 88, "1           )"},
                            {"\"NO_SUCH_FEATURE\")", 88, 1, 88, "0                )"},
                            {"PV_HEDGE)", 88, 0, -1, "PV_HEDGE)"},
                        });
}

// DEAL_EVAL parses its formula again in the named deal of the family and
// stores it in the calling deal's table, hosted by the child.
TEST(DealEval, TheFormulaIsParsedInTheChildDeal)
{
    FormulaDeal parent;
    FormulaDeal child;
    char name[] = "KID";
    char *saved = child.cmop->cmo_dealname;
    child.cmop->cmo_dealname = name;
    parent.cmop->cmo_next_tree_cmop = child.cmop;
    run_bind_rows(parent, {
                              {"\"KID\",1+2)", 91, 1, 0, "\"KID\",1  )"},
                              {"\"NOBODY\",1)", 91, 1, -2, "child deal NOBODY not found"},
                              {"\"NOBODY\",1)", 91, 0, -1, "\"NOBODY\",1)"},
                          });
    ASSERT_EQ(parent.cmop->cmo_n_arg_exprs, 1);
    EXPECT_NE(parent.cmop->cmo_arg_exprs[1], nullptr);
    parent.cmop->cmo_next_tree_cmop = nullptr;
    child.cmop->cmo_dealname = saved;
}

} // namespace

namespace {

// LIBOR_1MO is index 0 and CMT_10YR index 8 of the built-in names.
TEST(IndexReferences, NumbersLagsAndTheCouponContext)
{
    FormulaDeal deal;
    CMO *cmop = deal.cmop;
    run_bind_rows(deal, {
                            {"LIBOR_1MO,3)", 87, 1, 0, "0        ,3)"},
                            {"LIBOR_1MO,-1200)", 87, 1, 0, "0        ,-1200)"},
                            {"LIBOR_1MO,-1201)", 87, 1, -2, "Negative index lag -1201 exceeds limit -1200"},
                            {"CMT_10YR)", 87, 1, 0, "8       )"},
                            {"NOSUCH)", 87, 0, -1, "NOSUCH)"},
                            // a quoted subname becomes its sequence number: X takes over the
                            // NONAME record the rows above made (number 1)
                            {"LIBOR_1MO,\"X\",1)", 87, 1, 0, "0        ,401,1)"},
                            // a block function's second argument that names an index
                            {"\"A1\",LIBOR_1MO,2)", 1, 1, 1, "1   ,0        ,2)"},
                            // a second argument that is no index stays for the next family
                            {"\"A1\",2)", 1, 1, 1, "1   ,2)"},
                            {"\"A1\",#X+1)", 1, 1, 1, "1   ,#X+1)"},
                            {"\"A1\",DBAL)", 1, 1, 1, "1   ,DBAL)"},
                        });
    EXPECT_EQ(cmop->cmo_uses_index_lags, 1);
    EXPECT_EQ(cmop->cmo_uses_index_in_formulas, 1);
    ASSERT_GT(cmop->cmo_n_index_info, 0);
    EXPECT_EQ(cmop->cmo_v_index_info[0].cmi_max_lag, 3);
    // the coupon formula of block 1 names index 0, then 8: several indexes
    BLOCK *blkp = cmop->cmo_first_blkp;
    BLOCK_STAGE stage{};
    stage.stage_formula_indexno = -1;
    cmop->cmo_cpnfml_blkp = blkp;
    cmop->cmo_cpnfml_stagep = &stage;
    run_bind_rows(deal, {{"LIBOR_1MO)", 87, 1, 0, "0        )"}});
    EXPECT_EQ(stage.stage_formula_indexno, 0);
    run_bind_rows(deal, {{"LIBOR_1MO)", 87, 1, 0, "0        )"}, {"CMT_10YR)", 87, 1, 0, "8       )"}});
    cmop->cmo_cpnfml_blkp = nullptr;
    cmop->cmo_cpnfml_stagep = nullptr;
    EXPECT_EQ(stage.stage_formula_indexno, -2);
    ASSERT_EQ(blkp->pb_n_indexnos, 2);
    EXPECT_EQ(blkp->pb_indexnos[0], 0);
    EXPECT_EQ(blkp->pb_indexnos[1], 8);
    norvasys_free(blkp->pb_indexnos, 0, &cmop->cmo_sys, nullptr); // the test's block
    blkp->pb_indexnos = nullptr;
    blkp->pb_n_indexnos = 0;
}

TEST(MakeWholeCalc, NamedRecordsOnly)
{
    FormulaDeal deal;
    int created = 0;
    MWA *mwap = cm_name_mwap(deal.cmop, "MW1", 1, &created);
    ASSERT_NE(mwap, nullptr);
    mwap->mwa_indexno = -1;
    std::string bound = std::to_string(mwap->mwa_no);
    bound.resize(5, ' ');
    run_bind_rows(deal, {
                            {"\"MW1\")", 128, 1, 0, (bound + ")").c_str()},
                            {"\"NO\")", 128, 1, -2, "MAKE_WHOLE_AMT name expected: \"NO\""},
                            {"\"NO\")", 128, 0, -1, "\"NO\")"},
                            {"MW1)", 128, 1, -2, "MAKE_WHOLE_AMT name must be in quote"},
                        });
}

// MAKE_WHOLE_AMT: block, cash-flow type and two stored formulas. A months
// formula that does not count down (12 from 20230125 gives 20240125, from
// 20230225 gives 20240225) makes no default record for the block.
TEST(MakeWholeAmt, BindsItsArgumentsAndMakesNoDefaultForAMovingEndDate)
{
    FormulaDeal deal;
    CMO *cmop = deal.cmop;
    cmop->cmo_dealclock.dealclock_firstpay_date = 20230125;
    const int before = cmop->cmo_n_arg_exprs;
    deal.set_record("\"A1\",\"LEVEL_PRINC\",12,100)");
    int result = -1;
    ASSERT_EQ(deal.trapped([&] { result = cm_pars_args(cmop, 72, 1); }), 0) << deal.msg();
    EXPECT_EQ(result, 0);
    int block = 0, type = 0, months = 0, amount = 0;
    ASSERT_EQ(sscanf(cmop->cmo_pars_status.cmo_pars_recbuf, "%d ,%d ,%d ,%d", &block, &type, &months, &amount), 4)
        << cmop->cmo_pars_status.cmo_pars_recbuf;
    EXPECT_EQ(block, 1);
    EXPECT_EQ(type, 2); // ????, BULLET_PRINC, LEVEL_PRINC
    EXPECT_EQ(months, before + 1);
    EXPECT_EQ(amount, before + 2);
    EXPECT_EQ(cm_name_mwap(cmop, "DEFAULT_MWA_1", 0, nullptr), nullptr);
    EXPECT_EQ(cmop->cmo_curdate, 0); // the deal's date is put back
    // an unknown block does not fit in try mode and is refused in raise mode
    run_bind_rows(deal, {{"\"NO\",\"LEVEL_PRINC\",12,100)", 72, 0, -1, "\"NO\",\"LEVEL_PRINC\",12,100)"}});
    deal.set_record("\"A1\",\"STEP\",12,100)");
    EXPECT_NE(deal.trapped([&] { cm_pars_args(cmop, 72, 1); }), 0);
}

// Family 118 has no binding rule (no function's table, reader or caller
// passes it): it is the engine's internal error, never passed through
// unbound.
TEST(UnboundFamilies, AreRefused)
{
    FormulaDeal deal;
    run_bind_rows(deal, {{"1)", 118, 1, -2, "cm_pars_args: internal error: argument family 118 has no binding rule"}});
}

// LOAN/POOL/ASSET (family 4): the loan name becomes its number in the
// loan-name table, CONTRIBUTED_AMT becomes 9635, and the name's own
// arguments are bound or checked.
TEST(LoanNames, AreBoundToTheirNumbers)
{
    FormulaDeal deal;
    run_bind_rows(deal, {{"\"AGE\")", 4, 1, 0, "59   )"},
                         {"\"CURBAL\")", 4, 0, 0, "4       )"},
                         {"CONTRIBUTED_AMT,\"CURBAL\")", 4, 1, 0, "9635           ,4       )"},
                         {"\"CURRENCY_FRAC\")", 4, 1, 0, "184            )"},
                         {"\"CURBALX\")", 4, 0, -1, "\"CURBALX\")"},
                         {"\"NOPE\")", 4, 1, -2, "Incorrect syntax at \"NOPE\")\". Not a valid keyword"},
                         {"\"XRS_FRAC\",3)", 4, 1, 0, "163       ,3)"},
                         {"\"XRS_FRAC\",11)", 4, 1, -2,
                          "XRS ordinal 11 out of range: allowable range is 1 to QELM_MAX_GROUP_XRS=10"},
                         {"\"XRS_FRAC\",0)", 4, 1, -2,
                          "XRS ordinal 0 out of range: allowable range is 1 to QELM_MAX_GROUP_XRS=10"}});
    EXPECT_EQ(deal.cmop->cmo_uses_gross_interest, 0);
    run_bind_rows(deal, {{"\"SCHAM_GROSSINT\")", 4, 1, 0, "155             )"}});
    EXPECT_EQ(deal.cmop->cmo_uses_gross_interest, 1);
    // a second parameter is allowed only for INDEXNAME, checked at level 12
    FormulaDeal strict("", 12);
    run_bind_rows(strict, {{"\"AGE\",1)", 4, 1, -2, "For ASSET(\"AGE\") second parameter is not allowed"}});
}

// The deal's IRR accounts and make-whole records: numbered in creation
// order, found by name (long names in full) and number; an update file
// makes no account and reports the name at level 20; dated balances are
// found only at their exact date.
TEST(IrrAndMakeWholeRecords, ListsLookupsAndDatedBalances)
{
    FormulaDeal deal;
    CMO *cmop = deal.cmop;
    int created = -1;
    IRR *a = cm_name_irrp(cmop, "A1", 1, &created);
    EXPECT_EQ(created, 1);
    const char *longname = "TRANCHE_NAME_OF_25_CHARS";
    char field[CMO_NAME_FIELD_SIZE] = "";
    cm_embed_longname_in_shortname(cmop, field, CMO_NAME_FIELD_SIZE, longname, (int)strlen(longname), 1);
    IRR *b = cm_name_irrp(cmop, field, 1, &created);
    cmo_free_embed_longname(cmop, field);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->irr_no, 1);
    EXPECT_EQ(b->irr_no, 2);
    EXPECT_EQ(cm_name_irrp(cmop, longname, 0, &created), b);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(cm_name_irrp(cmop, "A1", 1, &created), a);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(cm_irrno_irrp(cmop, 2, 1), b);
    EXPECT_EQ(cm_irrno_irrp(cmop, 3, 0), nullptr);
    EXPECT_NE(deal.trapped([&] { cm_irrno_irrp(cmop, 3, 1); }), 0);
    EXPECT_EQ(deal.msg(), "bad IRR no: 3");

    IRR_ADDL_BAL second{nullptr, 200.0, 20200301, 0}, first{&second, 100.0, 20200101, 0};
    a->irr_addl_bals = &first;
    double bal = -1;
    EXPECT_EQ(cm_get_irrbal_from_addl_bal_list(cmop, a, 20200301, &bal), &second);
    EXPECT_EQ(bal, 200.0);
    bal = -1;
    EXPECT_EQ(cm_get_irrbal_from_addl_bal_list(cmop, a, 20191201, &bal), nullptr); // before the first
    EXPECT_EQ(cm_get_irrbal_from_addl_bal_list(cmop, a, 20200201, &bal), nullptr); // between two
    EXPECT_EQ(bal, -1.0);
    a->irr_addl_bals = nullptr;

    cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
    EXPECT_EQ(cm_name_irrp(cmop, "B9", 1, &created), nullptr); // below level 20: silent
    deal.set_level(20);
    EXPECT_NE(deal.trapped([&] { cm_name_irrp(cmop, "B9", 1, &created); }), 0);
    EXPECT_EQ(deal.msg(), "IRR tranche B9 had not been found in the cdi file");
    EXPECT_EQ(cm_irrno_irrp(cmop, 3, 0), nullptr);

    MWA *m1 = cm_name_mwap(cmop, "M1", 1, &created);
    MWA *m2 = cm_name_mwap(cmop, "M2", 1, &created);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(m1->mwa_no, 1);
    EXPECT_EQ(m2->mwa_no, 2);
    EXPECT_EQ(cm_name_mwap(cmop, "M1", 1, &created), m1);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(cm_mwano_p(cmop, 2), m2);
    EXPECT_EQ(cm_mwano_p(cmop, 3), nullptr);
}

// #S: a COLLAT STSUM #var of three keys (slot 15, after V0-V9, #X and #T[3]).
TEST(CollatStsum, KeysExtremesAndCounts)
{
    FormulaDeal deal;
    CMO *cmop = deal.cmop;
    const int s = cm_addnew_symvar(cmop, "#S", 0.0);
    ASSERT_EQ(s, 15);
    DEFINEVAR dv{};
    dv.dv_kind = DV_KIND_COLLAT;
    dv.dv_n_stsum_keys = 3;
    cm_symvar_entry(cmop, s)->symvar_definevarp = &dv;
    run_bind_rows(deal, {
                            // one key listed of three: #X (10), -1, -1; MAX_2 is 0 with count 2
                            {"#S[#X],MAX_2,(1))", 71, 1, 0, "15,10,-1,-1,0,2  ,1  )"},
                            // SMIN (3) without a count counts 1
                            {"#S[#X;#X],SMIN,(1))", 71, 1, 0, "15,10,10,-1,3,1 ,2  )"},
                            {"#S[#X],MAX_0,(1))", 71, 1, -2, "FIND_COLLAT_STSUM(): MAX_n where n must > 0 (0)"},
                            {"#X[#S],MAX,(1))", 71, 1, -2, "FIND_COLLAT_STSUM(): COLLAT STSUM #var expected - #X"},
                            {"#S[#S],MAX,(1))", 71, 1, -2, "FIND_COLLAT_STSUM(): simple #var expected - #S"},
                            {"#S,\"N_ELEMENTS\")", 89, 1, 0, "15,0           )"},
                            {"#X,\"N_ELEMENTS\")", 89, 1, -2, "STSUM_INFO(): COLLAT STSUM #var expected - #X"},
                        });
    cm_symvar_entry(cmop, s)->symvar_definevarp = nullptr;
}

TEST(ExchangeRates, ARateIsNeededBetweenTwoCurrencies)
{
    FormulaDeal deal;
    deal.cmop->cmo_accept_currency = 1;
    deal.cmop->cmo_cdi_dir = norvasys_cpymalloc(TEST_DATA_DIR "/reftables/currency/", &deal.cmop->cmo_sys, nullptr);
    run_bind_rows(deal, {
                            // a currency with itself needs no rate; USD is the
                            // table's first currency (0), GBP comes from the file
                            {"USD,USD)", 104, 1, 0, "0  ,0  )"},
                            {"USD,GBP,1.25)", 104, 1, 0, "0  ,1  ,1.25)"},
                            // without a rate of the pair in the deal files
                            {"USD,GBP)", 104, 1, -2,
                             "CURR_EXCHANGE_RATE [USD,GBP] required before using EXCHANGE_RATE(USD,GBP)"},
                        });
    // A rate of the inverse pair in the deal's latest list answers too.
    CURRENCY *usd = cmo_get_currency(deal.cmop, nullptr, "USD", 1, 1);
    CURRENCY *gbp = cmo_get_currency(deal.cmop, nullptr, "GBP", 1, 1);
    ASSERT_TRUE(usd && gbp);
    cm_forex_update_data(deal.cmop, gbp, usd, 20240101, 1, 0, 4, 1.25);
    run_bind_rows(deal, {{"USD,GBP)", 104, 1, 0, "0  ,1  )"}});
}

// SHIFT% marks the group it names.
TEST(GroupReferences, ShiftPctMarksItsGroup)
{
    ClassTreeDeal deal;
    deal.group(1);
    const char *names[] = {"SHIFT%", "GROUPNO", nullptr};
    deal.cmop->cmo_fcnnames = names;
    deal.cmop->cmo_nfcnnames = 2;
    deal.cmop->cmo_cur_fcnno = 1;
    run_bind_rows(deal, {{"1)", 3, 1, 3, "1)"}});
    EXPECT_EQ(deal.cmop->cmo_vgroupp[1]->group_shift_pct_used, 0);
    deal.cmop->cmo_cur_fcnno = 0;
    run_bind_rows(deal, {{"1)", 3, 1, 3, "1)"}});
    EXPECT_EQ(deal.cmop->cmo_vgroupp[1]->group_shift_pct_used, 1);
    deal.cmop->cmo_fcnnames = nullptr;
    deal.cmop->cmo_nfcnnames = 0;
    deal.cmop->cmo_cur_fcnno = -1;
}

} // namespace
