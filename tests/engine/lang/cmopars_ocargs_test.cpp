// OC_INFO and OC_CALC arguments: the group of the OC structure (written in
// front as "group,"), the item keyword and a class by its position in the
// structure's class list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "tests/support/bind_rows.h"
#include "support/class_tree_deal.h"

namespace {

// Classes A, B, C under a subordinate ROOT; group 0's OC structure lists
// A, B, C (the default list), group 1's lists C then A, group 2 has none.
struct OcDeal : testsupport::ClassTreeDeal {
    OcDeal()
    {
        char err[256] = "";
        int errpos = 0;
        cmop->cmo_cmoenvp->cmoenv_exprp =
            pars_expr_full("1", nullptr, nullptr, err, &errpos, nullptr, nullptr, &cmop->cmo_sys);
        cm_init_cmosymbl(cmop);
        CLASS *root = cls("ROOT");
        root->class_distrib_class = 2;
        for (const char *n : {"A", "B", "C"}) cls(n, 0, root);
        group(1);
        group(2);
        finish();
        define("OC_STRUCTURE CLASS_LIST DEFAULT INIT_OCT 1.5");
        define("OC_STRUCTURE GROUP 1 CLASS_LIST \"C\" + \"A\"");
    }
    void define(const std::string &record)
    {
        set_record(record);
        ASSERT_EQ(trapped([&] { cm_pars_define(cmop); }), 0) << msg();
    }
};

TEST(OcStructureArgs, GroupItemAndClassPosition)
{
    OcDeal d;
    ASSERT_NE(d.cmop->cmo_vgroupp[1]->group_oc_structure, nullptr);
    run_bind_rows(
        d,
        {
            // no GROUP: group 0 is written in front
            {"\"INIT_OCT\")", 78, 1, 0, "0,1         )"},
            {"\"STEPDOWN_MONTH\")", 78, 1, 0, "0,3               )"},
            // A is the second class of group 1's list C, A
            {"GROUP 1,\"CLASS_INIT_TARGPCT\",\"A\")", 78, 1, 0, "1,      0                   ,1  )"},
            {"GROUP 1,\"CLASS_INIT_TARGPCT\",\"B\")", 78, 1, -2, "CLASS B not part of OC structure for group 1"},
            {"\"CLASS_INIT_TARGPCT\",\"Z\")", 78, 1, -2, "bad CLASS name Z"},
            {"GROUP 2,\"INIT_OCT\")", 78, 1, -2, "OC structure for group 2 not defined"},
            {"GROUP 2,\"INIT_OCT\")", 78, 0, -1, "GROUP 2,\"INIT_OCT\")"},
            // an OC_CALC item is not an OC_INFO item: try mode puts the text back
            // (the record keeps its length, the group's two characters as blanks)
            {"\"STEPDOWN\") + 1", 78, 0, -1, "\"STEPDOWN\") + 1  "},
            {"\"STEPDOWN\")", 79, 1, 0, "0,0         )"},
            {"\"CUR_ENDOC\")", 79, 1, 0, "0,3          )"},
            {"\"CLASS_TARG_ALLOC\",\"C\")", 79, 1, 0, "0,4                 ,2  )"},
            // SPEC_OCT and CLASS_SEQ_ALLOC leave what follows to the formula
            {"\"SPEC_OCT\",#X)", 79, 1, 30, "0,2         ,#X)"},
            {"GROUP 1,\"CLASS_SEQ_ALLOC\",\"C\",5)", 79, 1, 30, "1,      5                ,0  ,5)"},
            {"\"STEPUP_TRIGGER_X\")", 79, 1, -2, "Incorrect syntax at \"STEPUP_TRIGGER_X\")\". Not a valid keyword"},
        },
        [&] { EXPECT_EQ(d.cmop->cmo_cur_ocp, nullptr); });
}

} // namespace
