// Code 10001 on loaded deals: mode 0 gives the deal's settable standardized
// variables as 5-bit digits, mode 1 reads such a text into another deal.
// The fixture tests/data/stdvar/ is the thin deal with two DEFINE
// STANDARDIZE records, one per collateral item with its condition. The
// digits are decoded here by their definition (0-9 then a-v, five bits
// each, least significant bit first).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/symbols/cmosymbl.h"
#include "support/host_load.h"
#include "support/digit_text.h"

namespace {

using testsupport::decode5;
using testsupport::encode5;

const std::string kStdvarDirs = std::string(TEST_DATA_DIR) + "/stdvar/cdi " + TEST_DATA_DIR + "/stdvar/cdu";
const std::string kThinDirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + TEST_DATA_DIR + "/thin/cdu";

const SYMVAR_INFO *var(CMO *c, const char *name)
{
    for (int i = 0; i < c->cmo_n_definevars; i++)
        if (const char *n = cm_show_varname(c, i); n && strcmp(n, name) == 0) return cm_symvar_entry(c, i);
    return nullptr;
}

std::string condition_of(CMO *c, const char *name)
{
    const SYMVAR_INFO *ep = var(c, name);
    std::string buf(4096, '\0');
    if (!ep || !ep->symvar_definevarp ||
        cm_write_expr(c, ep->symvar_definevarp->dv_active_when, buf.data(), (int)buf.size()) != 0)
        return "<none>";
    return buf.c_str();
}

TEST(AddlInfoStdvarText, SavedOnOneDealAndLoadedIntoAnother)
{
    testsupport::HostLoad from(kStdvarDirs, "TEST1", 0, 20200130);
    ASSERT_EQ(from.jump, 0) << from.msg;
    ASSERT_EQ(from.rc, 0) << from.m1;
    QELM_ADDL_INFO info;
    memset(&info, 0, sizeof info);
    ASSERT_EQ(cm_get_addl_info(from.top, &info, 10001, 0), 0) << info.retval_errmsg;
    ASSERT_NE(info.retval_str, nullptr);
    const std::string cond = condition_of(from.top, "#CP");
    ASSERT_NE(cond, "<none>");
    EXPECT_EQ(decode5(info.retval_str), "DEFINE STANDARDIZE UNKNOWN #OV = 30\n"
                                        "DEFINE STANDARDIZE UNKNOWN ACTIVE_WHEN (" +
                                            cond + "); #CP = 2\n");
    const std::string text = info.retval_str;

    testsupport::HostLoad into(kThinDirs, "TEST1", 0, 20200130);
    ASSERT_EQ(into.jump, 0) << into.msg;
    ASSERT_EQ(var(into.top, "#OV"), nullptr);
    QELM_ADDL_INFO in;
    memset(&in, 0, sizeof in);
    in.inpval_str = const_cast<char *>(text.c_str());
    ASSERT_EQ(cm_get_addl_info(into.top, &in, 10001, 1), 0) << in.retval_errmsg;
    ASSERT_NE(var(into.top, "#OV"), nullptr);
    EXPECT_EQ(var(into.top, "#OV")->symvar_value, 30.0);
    ASSERT_NE(var(into.top, "#CP"), nullptr);
    EXPECT_EQ(var(into.top, "#CP")->symvar_value, 2.0);
    EXPECT_EQ(condition_of(into.top, "#CP"), cond);
}

// A host text with a record that mode 0 never writes fails the request,
// with the record named, and the deal keeps its variables.
TEST(AddlInfoStdvarText, AForeignRecordFailsTheRequest)
{
    testsupport::HostLoad d(kStdvarDirs, "TEST1", 0, 20200130);
    ASSERT_EQ(d.jump, 0) << d.msg;
    ASSERT_EQ(d.rc, 0) << d.m1;
    const std::string text = encode5("DEFINE STANDARDIZE UNKNOWN #NEW = 1\n! Tranche \"Z\" SEQ\n");
    QELM_ADDL_INFO in;
    memset(&in, 0, sizeof in);
    in.inpval_str = const_cast<char *>(text.c_str());
    EXPECT_EQ(cm_get_addl_info(d.top, &in, 10001, 1), 1);
    ASSERT_NE(in.retval_errmsg, nullptr);
    EXPECT_STREQ(in.retval_errmsg,
                 "cm_calc_dummy_qelmp_string: only DEFINE STANDARDIZE records can be loaded - ! Tranche \"Z\" SEQ");
    EXPECT_EQ(var(d.top, "#NEW"), nullptr);
    EXPECT_NE(var(d.top, "#CP"), nullptr);
}

} // namespace
