// Credit support a deal takes from a child deal's tranche
// (CREDIT_SUPPORT_FROM_CHILD_DEAL) with the checks of the references, and
// the support a whole-loan deal computes when it is opened. The child is the loss-modelling thin deal of
// tests/data/thinloss/ (TEST1: A 6,000,000 FIX_SEN over B 4,000,000 FIX_JUN,
// one pool of 10,000,000; its June 2020 update leaves A at 5,500,000, B at
// 4,000,000 and the pool at 9,500,000). The parent PARENT1 is the same deal
// with A 7,000,000 over B 3,000,000 and the same June update (A at
// 6,416,666.67, B at 3,000,000, the pool at 9,500,000); both are opened at
// that update.
//
// The figures, by hand: an A is supported by its B and the
// overcollateralisation (the pool less the bonds) over the group's
// collateral. TEST1's A: at issue 4,000,000 / 10,000,000 = 40 %, as of the
// June update (no OC: 9,500,000 of bonds) 4,000,000 / 9,500,000 =
// 42.105263 %. PARENT1's own A: 3,000,000 / 10,000,000 = 30 % at issue;
// as of the update B and an OC of 9,500,000 - 9,416,666.67 = 83,333.33,
// so 3,083,333.33 / 9,500,000 = 32.456140 %.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/load/cmodealref.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/period/cmopay_credit.h"
#include "support/deal_trap.h"
#include "support/fileio.h"
#include "support/qelm_misc.h"
#include "support/tempdir.h"

namespace {

int tranche_no(CMO *c, const char *name)
{
    for (int n = 0; c->cmo_vtranches && n < c->cmo_vtranches_n; n++)
        if (const TRANCHE *trp = c->cmo_vtranches[n]; trp && std::string(cm_longname(trp->t_name)) == name) return n;
    return -1;
}

// The two deals in a temporary directory, PARENT1 opened from its June 2020
// update (mode 1, settled 20200630); reference is the text of its tranche
// identifier section (none when empty), child_ids that of TEST1's (which
// then tags TEST1 MASTER_TRUST).
struct ChildSupportDeals {
    testsupport::TempDir dir;
    QELMMISC misc{};
    QELM *h = nullptr;
    std::string open_err;
    explicit ChildSupportDeals(const std::string &reference, const std::string &child_ids = "")
    {
        const std::string src = std::string(TEST_DATA_DIR) + "/thinloss/";
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu/2006");
        const std::string child = testsupport::slurp(src + "cdi/test1.cdi");
        std::string child_text = child;
        if (!child_ids.empty())
            replace(child_text, "! CMO Block Payment Rules",
                    "! MASTER_TRUST\n! Tranche CUSIP\n" + child_ids + "!\n! CMO Block Payment Rules");
        dir.write("cdi/test1.cdi", child_text);
        const std::string update = testsupport::slurp(src + "cdu/2006/test1.cdu");
        dir.write("cdu/2006/test1.cdu", update);
        dir.write("cdu/2006/parent1.cdu", update);
        std::string parent = child;
        replace(parent, "! TEST1.CDI", "! PARENT1.CDI");
        replace(parent, "$ 6000000.00", "$ 7000000.00");
        replace(parent, "$ 4000000.00", "$ 3000000.00");
        if (!reference.empty())
            replace(parent, "! CMO Block Payment Rules",
                    "! Tranche CUSIP\n" + reference + "!\n! CMO Block Payment Rules");
        dir.write("cdi/parent1.cdi", parent);
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        const std::string dirs = dir / "cdi" + " " + dir / "cdu";
        h = qelm_deal(&misc, dirs.c_str(), "PARENT1", 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
        else open_err = misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "no handle";
    }
    ~ChildSupportDeals()
    {
        qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
    ChildSupportDeals(const ChildSupportDeals &) = delete;
    ChildSupportDeals &operator=(const ChildSupportDeals &) = delete;
    static void replace(std::string &s, const std::string &from, const std::string &to)
    {
        const size_t at = s.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        s.replace(at, from.size(), to);
    }
    // The support percentage of a tranche by request code.
    double pct(int code, const char *name, std::string *err = nullptr)
    {
        QELM_ADDL_INFO &x = *h->qelm_addl_infop;
        x.inpval_int = 0;
        if (qelm_addl_info(h, code, tranche_no(h->qelm_cmop, name)) != 0) {
            if (err) *err = x.retval_errmsg ? x.retval_errmsg : "failed";
            return -1;
        }
        return x.retval_dbl;
    }
};

} // namespace

// A whole-loan deal computes its tranches' credit support when it is
// opened: the deal's credit model turns support on, and no caller has to.
// PARENT1 without a reference reports its own figures: A 30 % at issue and
// 32.456140 % as of the update, B nothing but the OC at issue, 0.
TEST(ChildCreditSupport, WholeLoanDealComputesSupportWhenOpened)
{
    ChildSupportDeals d("");
    ASSERT_NE(d.h, nullptr) << d.open_err;
    CMO *c = d.h->qelm_cmop;
    ASSERT_TRUE(cm_is_whole_loan(c));
    EXPECT_EQ(c->cmo_support_enabled, 1);
    std::string err;
    EXPECT_NEAR(d.pct(QELMADDLINFO_TR_CREDIT_SUPPORT_ORIG, "A", &err), 30.0, 1e-9) << err;
    EXPECT_NEAR(d.pct(QELMADDLINFO_TR_CREDIT_SUPPORT_CUR, "A", &err), (3000000.0 + 9500000.0 - 7000000.0 * 0.916666666666667 - 3000000.0) / 9500000.0 * 100.0, 1e-6) << err;
    EXPECT_NEAR(d.pct(QELMADDLINFO_TR_CREDIT_SUPPORT_ORIG, "B", &err), 0.0, 1e-9) << err;
}

// PARENT1's A names TEST1's A: at issue and as of TEST1's latest update it
// reports TEST1's A (40 % and 42.105263 %), not its own 30 %; B keeps its
// own. TEST1, loaded as PARENT1's child, has its own support switched on.
TEST(ChildCreditSupport, TrancheReportsTheChildTranchesSupport)
{
    ChildSupportDeals d(" A CREDIT_SUPPORT_FROM_CHILD_DEAL TEST1 \"A\"\n");
    ASSERT_NE(d.h, nullptr) << d.open_err;
    CMO *c = d.h->qelm_cmop;
    ASSERT_NE(c->cmo_dealrefp, nullptr);
    CMO *child = c->cmo_dealrefp->dr_child;
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->cmo_support_enabled, 1);
    const TRANCHE *a = c->cmo_vtranches[tranche_no(c, "A")];
    EXPECT_EQ(a->t_credsupp_ref_trno, tranche_no(child, "A"));
    std::string err;
    EXPECT_NEAR(d.pct(QELMADDLINFO_TR_CREDIT_SUPPORT_ORIG, "A", &err), 40.0, 1e-9) << err;
    EXPECT_NEAR(d.pct(QELMADDLINFO_TR_CREDIT_SUPPORT_CUR, "A", &err), 4.0 / 9.5 * 100.0, 1e-6) << err;
    EXPECT_NEAR(d.pct(QELMADDLINFO_TR_CREDIT_SUPPORT_ORIG, "B", &err), 0.0, 1e-9) << err;
}

// At error-checking level 12 the last pass over the parent checks each
// reference against the series the child tranche says it corresponds to
// (TEST1 tagged MASTER_TRUST with CORRESPONDING_SERIES_ISSUANCE_TRANCHE
// lines); NO_CHECK skips the reference. The deals are opened at level 0 and
// the pass is run again at level 12.
TEST(ChildCreditSupport, CorrespondingSeriesChecksAtLevel12)
{
    const std::string ref = " A CREDIT_SUPPORT_FROM_CHILD_DEAL TEST1 \"A\"\n";
    struct Row {
        const char *child_ids, *reference, *want; // want "": accepted
    } rows[] = {
        {"", nullptr, ""},
        {" A CORRESPONDING_SERIES_ISSUANCE_TRANCHE PARENT1 \"A\"\n", nullptr, ""},
        {" A CORRESPONDING_SERIES_ISSUANCE_TRANCHE OTHER1 \"A\"\n", nullptr,
         "Tranche A in deal PARENT1 has CREDIT_SUPPORT_FROM_CHILD_DEAL to tranche A in underlying deal TEST1, but that "
         "tranche has a CORRESPONDING_SERIES_ISSUANCE_TRANCHE statement to a different deal (OTHER1)"},
        {" A CORRESPONDING_SERIES_ISSUANCE_TRANCHE PARENT1 \"B\"\n", nullptr,
         "Tranche A in PARENT1 has CREDIT_SUPPORT_FROM_CHILD_DEAL to tranche A in underlying deal TEST1, but that "
         "tranche has a CORRESPONDING_SERIES_ISSUANCE_TRANCHE statement to a different tranche (B)"},
        {" B CORRESPONDING_SERIES_ISSUANCE_TRANCHE PARENT1 \"B\"\n", nullptr,
         "Tranche A in deal PARENT1 has CREDIT_SUPPORT_FROM_CHILD_DEAL to tranche A in underlying deal TEST1, but that "
         "tranche does not have a CORRESPONDING_SERIES_ISSUANCE_TRANCHE statement"},
        {" B CORRESPONDING_SERIES_ISSUANCE_TRANCHE PARENT1 \"B\"\n",
         " A CREDIT_SUPPORT_FROM_CHILD_DEAL NO_CHECK TEST1 \"A\"\n", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.child_ids) + (r.reference ? r.reference : ref));
        ChildSupportDeals d(r.reference ? r.reference : ref, r.child_ids);
        ASSERT_NE(d.h, nullptr) << d.open_err;
        CMO *c = d.h->qelm_cmop;
        cm_cmoerrp(c)->cmoerr_errchk_level = 12;
        const int rc = run_trapped(c, [&] { cm_pars_process_deal_info(c); });
        const std::string msg = cm_cmoerrp(c)->cmoerr_msgbuf;
        if (*r.want) {
            EXPECT_NE(rc, 0);
            EXPECT_NE(msg.find(r.want), std::string::npos) << msg;
        } else {
            EXPECT_EQ(rc, 0) << msg;
        }
    }
}

// During a run (a period of 1 or more, the deal loaded) the tranche's
// current record is the child tranche's stored support percentage of the
// period against a basis of 100, the other seven figures not available
// (8888888) and the record's integers as they were. TEST1 has not run, so
// its stored percentage is 0.
TEST(ChildCreditSupport, DuringARunTheChildsStoredPercentageCounts)
{
    ChildSupportDeals d(" A CREDIT_SUPPORT_FROM_CHILD_DEAL TEST1 \"A\"\n");
    ASSERT_NE(d.h, nullptr) << d.open_err;
    CMO *c = d.h->qelm_cmop;
    TRANCHE *a = c->cmo_vtranches[tranche_no(c, "A")];
    CREDIT_SUPPORT &cur = a->t_credsupp[0];
    cur.cs_ints[0] = 7, cur.cs_flags = 3;
    const int saved = c->cmo_curper;
    c->cmo_curper = 2;
    const int rc = run_trapped(c, [&] { get_credsupp_from_referenced_tranche(c, a, 16, 0); });
    c->cmo_curper = saved;
    ASSERT_EQ(rc, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    EXPECT_EQ(cur.cs_amount, 0.0);
    EXPECT_EQ(cur.cs_basis, 100.0);
    for (double v : cur.cs_vals) EXPECT_EQ(v, 8888888.0);
    EXPECT_EQ(cur.cs_ints[0], 7);
    EXPECT_EQ(cur.cs_flags, 3);
}
