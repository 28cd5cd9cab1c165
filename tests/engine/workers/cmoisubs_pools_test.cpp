// The pool visit over a deal tree and its uses: the pool count with the
// host's pool function, the unique-identifier table behind the identifier
// check, and the dominant agency or cash-flow type. The thin deal TEST1 has
// one pool (POOL1, FNMA); RESEC1 (tests/data/resec) holds one pool backed
// by TEST1's tranche A.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/qelm_misc.h"
#include "support/thin_open.h"

namespace {

struct Visit {
    std::string deal;
    std::string pool;
    int index;
};
std::vector<Visit> g_visits;
int g_raise_at = -1;

void record(QELM *qelmp, const char *dealname, POOL_INFO *pip, int index)
{
    g_visits.push_back({dealname, pip->pi_pnum, index});
    if ((int)g_visits.size() - 1 == g_raise_at) {
        char text[] = "host refused the pool";
        ERRINFO e{};
        e.errinfo_errmsg = text;
        qelm_raise_errdie(qelmp, &e);
    }
}

struct Resec {
    QELMMISC misc{};
    QELM *h = nullptr;
    Resec()
    {
        const std::string dirs = std::string(TEST_DATA_DIR) + "/resec/cdi " + TEST_DATA_DIR + "/resec/cdu";
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        h = qelm_deal(&misc, dirs.c_str(), "RESEC1", 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~Resec()
    {
        qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
    std::string msg() const { return cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf; }
};

// Asks a request of the additional-information interface; its result code
// (the results in the handle's block, returned through info).
int ask(QELM *h, QELM_ADDL_INFO *&info, int code, int no, void *pip, int inpval_int, const char *str)
{
    info = h->qelm_addl_infop;
    info->inpval_pip = pip;
    info->inpval_date = 0;
    info->inpval_int = inpval_int;
    info->inpval_dbl = 0;
    info->inpval_str = const_cast<char *>(str);
    info->inpval_ptr = nullptr;
    return qelm_addl_info(h, code, no);
}

} // namespace

TEST(PoolVisit, CountsPoolsAndPassesEachToTheHostFunction)
{
    testsupport::ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    g_visits.clear();
    g_raise_at = -1;
    EXPECT_EQ(qelm_count_npools(d.h, nullptr), 1);
    EXPECT_TRUE(g_visits.empty());
    EXPECT_EQ(qelm_count_npools(d.h, record), 1);
    ASSERT_EQ(g_visits.size(), 1u);
    EXPECT_EQ(g_visits[0].deal, "TEST1");
    EXPECT_EQ(g_visits[0].pool, "POOL1");
    EXPECT_EQ(g_visits[0].index, 0);

    // Without a function and with no child links the stored count stands.
    CMO *c = d.h->qelm_cmop;
    const int saved = c->cmo_npools;
    c->cmo_npools = 12;
    EXPECT_EQ(qelm_count_npools(d.h, nullptr), 12);
    c->cmo_npools = saved;

    // An error the host raises in its function ends the count with it.
    g_visits.clear();
    g_raise_at = 0;
    EXPECT_EQ(qelm_count_npools(d.h, record), 0);
    EXPECT_NE(d.msg().find("host refused the pool"), std::string::npos) << d.msg();
    g_raise_at = -1;

    c->cmo_topdeal_only_mark = 1;
    EXPECT_EQ(qelm_count_npools(d.h, nullptr), 0);
    EXPECT_EQ(d.msg().rfind("QELM_COUNT_NPOOLS: Not allowed for re-remic deal TEST1 with qelmmisc_pars_topdeal_only=" +
                                std::to_string(c->cmo_pars_topdeal_only) + " ",
                            0),
              0u)
        << d.msg();
    EXPECT_EQ(qelm_collat_type(d.h), 0);
    EXPECT_EQ(d.msg().rfind("QELM_COLLAT_TYPE or QELM_ADDL_INFO for AGENCY_TYPE/CFTYPE: Not allowed for re-remic deal "
                            "TEST1",
                            0),
              0u)
        << d.msg();
    c->cmo_topdeal_only_mark = 0;
}

TEST(PoolVisit, AReSecuritisedPoolCountsItsChildDealsPools)
{
    Resec r;
    ASSERT_NE(r.h, nullptr) << "RESEC1 did not open";
    g_visits.clear();
    g_raise_at = -1;
    EXPECT_EQ(qelm_count_npools(r.h, nullptr), 1);
    EXPECT_EQ(qelm_count_npools(r.h, record), 1);
    ASSERT_EQ(g_visits.size(), 1u);
    EXPECT_EQ(g_visits[0].deal, "TEST1");
    EXPECT_EQ(g_visits[0].pool, "POOL1");
    EXPECT_EQ(g_visits[0].index, 0);

    // The child's pool supports the parent's pool in group 0: its agency
    // is the tree's dominant one.
    const int agency = r.h->qelm_cmop->cmo_mpip->pi_cmop->cmo_mpip->pi_agency;
    EXPECT_EQ(qelm_collat_type(r.h), agency) << r.msg();
}

TEST(PoolVisit, UniqueIdentifiersAreFoundInEitherForm)
{
    Resec r;
    ASSERT_NE(r.h, nullptr);
    CMO *top = r.h->qelm_cmop;
    POOL_INFO *resec_pool = top->cmo_mpip;
    POOL_INFO *child_pool = resec_pool->pi_cmop->cmo_mpip;
    QELM_ADDL_INFO *info = nullptr;

    ASSERT_EQ(ask(r.h, info, QELMADDLINFO_PIP_UNIQUE_ID, 0, child_pool, 0, nullptr), 0) << r.msg();
    ASSERT_NE(info->retval_str, nullptr);
    const std::string child_id = info->retval_str;
    EXPECT_EQ(child_id, "LNTEST1-POOL1");
    ASSERT_EQ(ask(r.h, info, QELMADDLINFO_PIP_UNIQUE_ID, 0, resec_pool, 0, nullptr), 0) << r.msg();
    ASSERT_NE(info->retval_str, nullptr);
    const std::string resec_id = info->retval_str;

    // The check builds the table once: both the child's pool and the
    // re-securitised asset itself are in it.
    ASSERT_EQ(ask(r.h, info, QELMADDLINFO_PIP_UNIQUE_ID, 0, nullptr, 1, child_id.c_str()), 0) << r.msg();
    ASSERT_NE(info->retval_str, nullptr);
    EXPECT_EQ(std::string(info->retval_str), child_id);
    ASSERT_EQ(ask(r.h, info, QELMADDLINFO_PIP_UNIQUE_ID, 0, nullptr, 1, resec_id.c_str()), 0) << r.msg();
    ASSERT_NE(info->retval_str, nullptr);
    EXPECT_EQ(std::string(info->retval_str), resec_id);
    CMOENV *envp = cm_cmoenvp(top);
    const int entries = envp->cmoenv_n_uniqid;
    EXPECT_GE(entries, 2);
    ASSERT_EQ(ask(r.h, info, QELMADDLINFO_PIP_UNIQUE_ID, 0, nullptr, 1, "LNNOSUCH-POOL"), 0) << r.msg();
    EXPECT_EQ(info->retval_str, nullptr);
    EXPECT_EQ(envp->cmoenv_n_uniqid, entries);
}

TEST(PoolVisit, DominantTypesOfGroupsAndTranches)
{
    testsupport::ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *pip = c->cmo_mpip;
    QELM_ADDL_INFO *info = nullptr;
    EXPECT_EQ(ask(d.h, info, QELMADDLINFO_GROUP_AGENCY_TYPE, 0, nullptr, 0, nullptr), 0) << d.msg();
    EXPECT_EQ(info->retval_int, pip->pi_agency);
    EXPECT_EQ(ask(d.h, info, QELMADDLINFO_GROUP_CFTYPE, 0, nullptr, 0, nullptr), 0) << d.msg();
    EXPECT_EQ(info->retval_int, pip->pi_cftype);

    // A paid-down pool leaves every slot at 0: the defaults answer.
    const double f = pip->pi_factors[0];
    pip->pi_factors[0] = 0.0;
    EXPECT_EQ(ask(d.h, info, QELMADDLINFO_GROUP_AGENCY_TYPE, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(info->retval_int, c->cmo_default_pool_agency);
    EXPECT_EQ(ask(d.h, info, QELMADDLINFO_GROUP_CFTYPE, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(info->retval_int, 0);
    pip->pi_factors[0] = f;

    // A type without a slot adds nothing.
    const int agency = pip->pi_agency;
    pip->pi_agency = 101;
    EXPECT_EQ(qelm_collat_type(d.h), c->cmo_default_pool_agency);
    pip->pi_agency = agency;
    EXPECT_EQ(c->cmo_collat_type_accum, nullptr);
}

// An FHLMC answer is reported as FHLMG when the deal is declared FHLMG
// (kind 2), not when declared FHLMC (kind 1); the cash-flow type is
// left alone.
TEST(PoolVisit, FhlmcCollateralOfAnFhlmgDeal)
{
    testsupport::ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *pip = c->cmo_mpip;
    const int agency = pip->pi_agency, cftype = pip->pi_cftype;
    const unsigned char kind = c->cmo_fhlmc_pool_kind;
    struct Row {
        int pool_agency;
        unsigned char deal_kind;
        int expected;
    };
    const Row rows[] = {{2, 2, 8}, {2, 1, 2}, {2, 0, 2}, {1, 2, 1}};
    QELM_ADDL_INFO *info = nullptr;
    for (const Row &r : rows) {
        SCOPED_TRACE("agency " + std::to_string(r.pool_agency) + ", deal kind " + std::to_string(r.deal_kind));
        pip->pi_agency = r.pool_agency;
        pip->pi_cftype = 2;
        c->cmo_fhlmc_pool_kind = r.deal_kind;
        EXPECT_EQ(qelm_collat_type(d.h), r.expected) << d.msg();
        EXPECT_EQ(ask(d.h, info, QELMADDLINFO_GROUP_CFTYPE, 0, nullptr, 0, nullptr), 0) << d.msg();
        EXPECT_EQ(info->retval_int, 2);
    }
    pip->pi_agency = agency;
    pip->pi_cftype = cftype;
    c->cmo_fhlmc_pool_kind = kind;
}

// A deal that signs its pools weighs each balance by its servicing
// record's sign code (0 adds, 2 subtracts, any other leaves it out) and
// participation share: a pool that does not add leaves every slot at 0
// and the default answers.
