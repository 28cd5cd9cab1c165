// The version-guarded macro blocks and business-centre lines before the
// pool lines of an update file, from pools made in code. The expected
// texts are the file format's own lines, written out by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "engine/api/qelm_handle_min.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorectype.h"
#include "engine/reftab/cmobdcenter.h"
#include "support/formula_deal.h"
#include "support/holiday_double.h"

namespace {

// Each full expected text below contains this block, even for a deal without pools. It stands
// after the student-loan blocks and before the survival block.
const char kHistDefault[] = "  HISTORICAL_PREPAYMENT DEFAULT NA\n!\n";
// Each block is a pair: under ifdef the macro expands to its arguments, under ifndef it expands to
// nothing, so one pool line can serve readers on both sides of the version. Texts are compared
// byte for byte, so the blanks before the underscore (two here, one in kSurv) and the letter case
// of the version count.
const char kFfelp[] = "ifdef #_CMOVER_3.2C  _\n  define MACRO #SL_FFELP[2] = {#1} {#2}\n!\n"
                      "ifndef #_CMOVER_3.2C  _\n  define MACRO #SL_FFELP[2] = \n!\n";
const char kLoanType[] = "ifdef #_CMOVER_3.2C  _\n  define MACRO #SL_LOAN_TYPE[2] = {#1} {#2}\n!\n"
                         "ifndef #_CMOVER_3.2C  _\n  define MACRO #SL_LOAN_TYPE[2] = \n!\n";
// Both survival macros share one pair of guards, so a factor alone or a scale alone brings in both
// definitions.
const char kSurv[] = "ifdef #_CMOVER_3.2b2 _\n  define MACRO #INIT_SURV_FACTOR[1] = INIT_SURV_FACTOR {#1}\n"
                     "  define MACRO #INIT_SURV_SCALE[1] = * {#1}\n!\n"
                     "ifndef #_CMOVER_3.2b2 _\n  define MACRO #INIT_SURV_FACTOR[1] = \n"
                     "  define MACRO #INIT_SURV_SCALE[1] = \n!\n";
const char kYm[] = "ifdef #_CMOVER_3.2d _\n  DEFINE MACRO #YM_REAL_COLLAT[1] = {#1}\n!\n"
                   "ifndef #_CMOVER_3.2d _\n  DEFINE MACRO #YM_REAL_COLLAT[1] = \n!\n";

// One pool with the records the header reads, all zeroed.
struct Pool {
    POOL_INFO pi{};
    CMO_PISERV_INFO serv{};
    PI_STL stl{};
    LOANATTR la{};
    PI_LOANSTAT ls{};
};

// A deal whose pool list points into records owned by this fixture, not allocated by the engine.
// They must be unlinked before the members and the base deal are destroyed.
struct HeaderDeal : testsupport::FormulaDeal {
    HeaderDeal()
    {
        testsupport::use_test_holidays(cmop);
        handle.qelm_cmop = cmop;
    }
    ~HeaderDeal()
    {
        // The destructor body runs while the pools and the deal still exist. The list head is
        // cleared so that nothing later follows it into destroyed pools, and the loan data added
        // by centre() is released through the deal.
        cmop->cmo_mpip = nullptr;
        for (Pool &p : pools) cm_free_loandata_list(cmop, &p.la.loanattr_loandata);
    }
    Pool &pool()
    {
        // A deque keeps references to its elements valid when it grows at the end. The links set
        // below, and the Pool references held by the tests, rely on that.
        Pool &p = pools.emplace_back();
        p.pi.pi_servp = &p.serv;
        // The neutral factor is 1, not the zero left by initialisation, so it is set here to keep
        // the survival block out by default.
        p.serv.cmpiserv_init_surv_factor = 1.0;
        p.pi.pi_loanattrp = &p.la;
        p.pi.pi_internalp = nullptr;
        // Walks the links rather than the pools, so an empty list needs no case of its own: the
        // new pool goes into the first null link, and pools stay in the order they were made.
        POOL_INFO **link = &cmop->cmo_mpip;
        while (*link) link = &(*link)->pi_nextp;
        *link = &p.pi;
        return p;
    }
    static void student(Pool &p) { p.serv.cmpiserv_stlp = &p.stl; }
    static LOANDATA *centre(HeaderDeal &d, Pool &p, const char *name)
    {
        cm_add_loandata(d.cmop, nullptr, &p.la.loanattr_loandata, "BDCENTER", 0, 0.0);
        p.la.loanattr_loandata->ld_text = name;
        return p.la.loanattr_loandata;
    }
    // The header as written to a stream; jump code in *jumpp.
    std::string write(CDU_LABEL_FCN hook = nullptr, int check_existing = 0, int *jumpp = nullptr)
    {
        char *buf = nullptr;
        size_t len = 0;
        // The buffer and length of a memory stream are dependable only after a flush or close, so
        // the stream is closed before the string is built. The buffer then belongs to the caller
        // and is freed here. A trapped raise takes the same path.
        FILE *fp = open_memstream(&buf, &len);
        const int jump =
            trapped([&] { qelm_write_header_for_generic_version_control_ifdef(&handle, fp, hook, nullptr, check_existing); });
        fclose(fp);
        std::string out(buf, len);
        free(buf);
        // A caller that passes jumpp must check the code itself; without it, a raise fails the
        // test.
        if (jumpp) *jumpp = jump;
        else EXPECT_EQ(jump, 0) << msg();
        return out;
    }
    QELM handle{};
    std::deque<Pool> pools;
};

// These globals outlive a test, so each test that uses them sets the answer before writing and
// puts it back to 0 afterwards.
int g_callprot_answer = 0;
int g_fee_sched_calls = 0;
void callprot_hook(const char *key, void *item, void *)
{
    // Other keys leave the item untouched, so the writer keeps the value it had put there.
    if (strcmp(key, "USE_DATACON_CALLPROT:") == 0) *static_cast<int *>(item) = g_callprot_answer;
    if (strcmp(key, "STEP_FEE_SCHED:") == 0) g_fee_sched_calls++;
}

TEST(WcduHeader, EmptyListWritesTheDefaultHistoryAndTheHookBlock)
{
    HeaderDeal d;
    // No pool is made here, so the last block depends on the hook's answer alone: 1 adds it, while
    // 0 gives the same text as no hook.
    EXPECT_EQ(d.write(), kHistDefault);
    g_callprot_answer = 1;
    EXPECT_EQ(d.write(callprot_hook), std::string(kHistDefault) + kYm);
    g_callprot_answer = 0;
    EXPECT_EQ(d.write(callprot_hook), kHistDefault);
}

TEST(WcduHeader, StudentLoanAndSurvivalFlags)
{
    HeaderDeal d;
    // Two student-loan pools: each block writes its own pair of guards.
    Pool &a = d.pool();
    HeaderDeal::student(a);
    a.stl.pistl_ffelp = 1;
    Pool &b = d.pool();
    HeaderDeal::student(b);
    b.stl.pistl_loan_type = 3;
    // A factor of exactly 1 and a scale of 0 set nothing.
    EXPECT_EQ(d.write(), std::string(kFfelp) + kLoanType + kHistDefault);
    b.serv.cmpiserv_init_surv_factor = 0.95;
    EXPECT_EQ(d.write(), std::string(kFfelp) + kLoanType + kHistDefault + kSurv);
    // The factor goes back to neutral first, so the block that follows can come only from the
    // other pool's scale.
    b.serv.cmpiserv_init_surv_factor = 1.0;
    a.serv.cmpiserv_init_surv_scale = 1.5;
    EXPECT_EQ(d.write(), std::string(kFfelp) + kLoanType + kHistDefault + kSurv);
}

TEST(WcduHeader, EveryBlockInOrder)
{
    HeaderDeal d;
    Pool &a = d.pool();
    HeaderDeal::student(a);
    a.stl.pistl_repayment_fee = 0.5;
    a.stl.pistl_units = 2.5;
    a.stl.pistl_ffelp = 1;
    a.stl.pistl_loan_type = 1;
    a.stl.pistl_disbursement = 20200101;
    a.serv.cmpiserv_init_surv_factor = 0.9;
    a.serv.cmpiserv_nonperf_type = 2;
    a.pi.pi_loanstatp = &a.ls;
    a.ls.pls_slots[13].lss_value = 2; // a 180P count
    d.cmop->cmo_loanstat_style = 2;
    g_callprot_answer = 1;
    g_fee_sched_calls = 0;
    // The fractional-units macro differs from the rest in that its ifndef form is not empty:
    // called with A, B and C it gives "A B" under ifdef and "A C" under ifndef.
    const std::string want =
        std::string("ifdef #_CMOVER_3.2B2  _\n  define MACRO #SL_REPAYMENT_FEE[2] = {#1} {#2}\n!\n"
                    "ifndef #_CMOVER_3.2B2  _\n  define MACRO #SL_REPAYMENT_FEE[2] = \n!\n"
                    "ifdef #_CMOVER_3.2E  _\n  define MACRO #SL_FRAC_UNITS[3] = {#1} {#2}\n!\n"
                    "ifndef #_CMOVER_3.2E  _\n  define MACRO #SL_FRAC_UNITS[3] = {#1} {#3}\n!\n") +
        kFfelp + kLoanType +
        "ifdef #_CMOVER_3.2C  _\n  define MACRO #SL_DISBURSEMENT[2] = {#1} {#2}\n!\n"
        "ifndef #_CMOVER_3.2C  _\n  define MACRO #SL_DISBURSEMENT[2] = \n!\n" +
        kHistDefault + kSurv +
        "ifdef #_CMOVER_3.2f _\n  DEFINE MACRO #NON_PERFORMING[1] = NON_PERFORMING {#1}\n!\n"
        "ifndef #_CMOVER_3.2f _\n  DEFINE MACRO #NON_PERFORMING[1] = NON_PERFORMING\n!\n"
        "ifdef #_CMOVER_3.2d4 _\n  DEFINE MACRO #LOANSTAT_P[1] = P {#1}\n!\n"
        "ifndef #_CMOVER_3.2d4 _\n  DEFINE MACRO #LOANSTAT_P[1] = \n!\n" +
        kYm;
    EXPECT_EQ(d.write(callprot_hook), want);
    EXPECT_EQ(g_fee_sched_calls, 1);
    g_callprot_answer = 0;
    // A non-performing code of 1 is not flagged; 90 and 180 counts of the
    // plain style are no P counts.
    a.serv.cmpiserv_nonperf_type = 1;
    d.cmop->cmo_loanstat_style = 1;
    // The other flags remain set, so the text is searched for the two names instead of being
    // compared whole.
    EXPECT_EQ(d.write().find("NON_PERFORMING"), std::string::npos);
    EXPECT_EQ(d.write().find("LOANSTAT_P"), std::string::npos);
}

TEST(WcduHeader, ExistingDealMacroLeavesItsBlockOut)
{
    HeaderDeal d;
    Pool &a = d.pool();
    HeaderDeal::student(a);
    a.stl.pistl_ffelp = 1;
    a.stl.pistl_loan_type = 1;
    // The macro only has to exist in the deal with a normal type; its body plays no part in the
    // check.
    MACRO *mp = cm_get_macro_by_name(d.cmop, "#SL_FFELP", 1);
    ASSERT_NE(mp, nullptr);
    mp->macro_type = MACRO_NORMAL;
    EXPECT_EQ(d.write(nullptr, 1), std::string(kLoanType) + kHistDefault);
    // Without the check, and for a built-in kind, the block stays.
    EXPECT_EQ(d.write(nullptr, 0), std::string(kFfelp) + kLoanType + kHistDefault);
    mp->macro_type = 5;
    EXPECT_EQ(d.write(nullptr, 1), std::string(kFfelp) + kLoanType + kHistDefault);
}

TEST(WcduHeader, BusinessCentres)
{
    HeaderDeal d;
    // A pool on the default centre (made "NYC") loses its centre's name.
    Pool &a = d.pool();
    // Writing changes the deal as well as producing text: the default centre and the blanked name
    // are checked after the first write.
    LOANDATA *nyc = HeaderDeal::centre(d, a, "NYC");
    EXPECT_EQ(d.write(), kHistDefault);
    ASSERT_NE(d.cmop->cmo_default_bdcenter, nullptr);
    EXPECT_STREQ(d.cmop->cmo_default_bdcenter, "NYC");
    EXPECT_STREQ(nyc->ld_name, "");

    // A union written with underscores is defined and made known; a centre
    // without one is only made known.
    Pool &b = d.pool();
    HeaderDeal::centre(d, b, "CA__CB");
    Pool &c = d.pool();
    HeaderDeal::centre(d, c, "LON");
    // The double underscore becomes " & " in the definition, so CA__CB yields "CA & CB", while LON
    // yields no line.
    EXPECT_EQ(d.write(), std::string("!\n  define BUSINESS_CENTER CA__CB = CA & CB\n!\n") + kHistDefault);
    EXPECT_GE(cm_bdcno_from_bdcname(d.cmop, nullptr, "CA__CB"), 0);
    EXPECT_GE(cm_bdcno_from_bdcname(d.cmop, nullptr, "LON"), 0);

    // A centre the base description brought writes no line, but the
    // opening and closing marks stay.
    BDCENTER *ca = cm_setup_bdcenter_TS(nullptr, d.cmop, "CA__CB", SETUP_BDCENTER_ALLOW_NEW_NO_HOLIDAYS);
    ca->bdcenter_cdi_mark = 1;
    EXPECT_EQ(d.write(), std::string("!\n!\n") + kHistDefault);
}

TEST(WcduHeader, FullCentreTableRaises)
{
    HeaderDeal d;
    char name[16];
    // Some slots may already be taken, so the loop stops at the first refusal instead of relying
    // on a count. One name more than there are slots ensures that the table is full at the end.
    for (int i = 1; i <= BDCENTER_SLOTS + 1; i++) {
        snprintf(name, sizeof name, "C%d", i);
        if (d.trapped([&] { cm_setup_bdcenter_TS(nullptr, d.cmop, name, SETUP_BDCENTER_ALLOW_NEW_NO_HOLIDAYS); }))
            break;
    }
    Pool &a = d.pool();
    HeaderDeal::centre(d, a, "NEW_ONE");
    int jump = 0;
    d.write(nullptr, 0, &jump);
    EXPECT_NE(jump, 0);
    EXPECT_NE(d.msg().find("Can't add business center name NEW_ONE  - max number(256) exceeded"), std::string::npos)
        << d.msg();
}

} // namespace
