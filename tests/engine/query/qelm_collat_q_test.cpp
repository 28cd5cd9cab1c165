// Collateral queries through the call interface on a handle built in the
// test: the outsourced agency and pool-count calls, and the commercial
// operating items set up by position, with the pool walk handed to the
// host's count function (outsourcing slot 16).
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_record.h"
#include "support/record_handle.h"

namespace {

template <class F>
QELM_HOOK_FCN hook(F *fn)
{
    return reinterpret_cast<QELM_HOOK_FCN>(reinterpret_cast<void (*)(void)>(fn));
}

// The loans the host's count function walks, and what it saw.
std::vector<POOL_INFO *> g_pools;
int g_count_calls = 0;

void slot_count(QELM *qelmp, QELM_COUNT_NPOOLS_FCN fn, int *out)
{
    g_count_calls++;
    int i = 0;
    for (POOL_INFO *p : g_pools)
        if (fn) fn(qelmp, "TESTDEAL", p, ++i);
    *out = (int)g_pools.size();
}
void slot_collat_type(QELM *, int *out) { *out = 8; }

struct Handle {
    testsupport::OneRecordDeal d{""};
    QELM h{};
    OUTSRC_FCNS table{};
    Handle()
    {
        CMO *c = d.cmop;
        c->cmo_where_is_matriarch = c;
        testsupport::attach_handle(h, c);
        table.outsrc_fcns[OUTSRC_QELM_COUNT_NPOOLS] = hook(slot_count);
        table.outsrc_fcns[OUTSRC_QELM_COLLAT_TYPE] = hook(slot_collat_type);
        h.qelm_outsrcp = &table;
        h.qelm_use_outsrc = 1;
        g_pools.clear();
        g_count_calls = 0;
    }
    ~Handle()
    {
        h.qelm_outsrcp = nullptr;
        d.cmop->cmo_assoc_qelmp = nullptr;
        g_pools.clear();
    }
    std::string msg() const { return cm_cmoerrp(d.cmop)->cmoerr_msgbuf; }
    int err() const { return cm_cmoerrp(d.cmop)->cmoerr_errflag; }
};

// A loan with its items, in declaration order.
struct Loan {
    POOL_INFO pool{};
    LOANATTR attr{};
    std::deque<LOAN_COMMOP> items;
    Loan(std::vector<const char *> names, bool with_attr = true)
    {
        if (with_attr) pool.pi_loanattrp = &attr;
        LOAN_COMMOP **tail = &attr.loanattr_commop_list;
        for (const char *n : names) {
            LOAN_COMMOP &it = items.emplace_back();
            snprintf(it.commop_name, sizeof it.commop_name, "%s", n);
            *tail = &it;
            tail = &it.commop_nextp;
        }
    }
    // The item list is the test's; the vector the call made is freed here.
    void release(CMO *cmop)
    {
        attr.loanattr_commop_list = nullptr;
        cm_free_loan_commops(cmop, &attr);
    }
};

TEST(QelmCollatQueries, OutsourcedCalls)
{
    Handle t;
    Loan a({}), b({});
    g_pools = {&a.pool, &b.pool};
    EXPECT_EQ(qelm_count_npools(&t.h, nullptr), 2);
    EXPECT_EQ(qelm_collat_type(&t.h), 8);
    EXPECT_EQ(t.err(), 0);
}

TEST(QelmCollatQueries, CommercialItemsByPosition)
{
    Handle t;
    Loan full({"NOI", "OCC", "DSCR"}), bare({}), none({"NOI"}, false), twice({"DSCR", "DSCR", "NOI"});
    g_pools = {&full.pool, &bare.pool, &none.pool, &twice.pool};
    char n1[] = "dscr", n2[] = "Noi", n3[] = "DSCR", n4[] = "EGI";
    char *names[] = {n1, n2, n3, n4};
    qelm_setup_commercialop_by_id(&t.h, names, 4);
    EXPECT_EQ(t.err(), 0) << t.msg();
    EXPECT_EQ(g_count_calls, 1);
    // The caller's names are upper-cased in place.
    EXPECT_STREQ(n1, "DSCR");
    EXPECT_STREQ(n2, "NOI");
    // DSCR at 0, NOI at 1; the second DSCR and the unknown EGI stay empty.
    LOAN_COMMOP **v = full.attr.loanattr_v_commop_by_id;
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(full.attr.loanattr_n_commop_by_id, 4);
    EXPECT_EQ(v[0], &full.items[2]);
    EXPECT_EQ(v[1], &full.items[0]);
    EXPECT_EQ(v[2], nullptr);
    EXPECT_EQ(v[3], nullptr);
    EXPECT_EQ(v[4], nullptr);
    // A loan whose item repeats a name keeps the first item.
    ASSERT_NE(twice.attr.loanattr_v_commop_by_id, nullptr);
    EXPECT_EQ(twice.attr.loanattr_v_commop_by_id[0], &twice.items[0]);
    EXPECT_EQ(twice.attr.loanattr_v_commop_by_id[1], &twice.items[2]);
    // No items, or no attribute record: no vector.
    EXPECT_EQ(bare.attr.loanattr_v_commop_by_id, nullptr);
    EXPECT_EQ(none.attr.loanattr_v_commop_by_id, nullptr);
    EXPECT_EQ(t.h.qelm_commop_request, nullptr);

    // A second set-up replaces the vector.
    char m1[] = "occ";
    char *names2[] = {m1};
    qelm_setup_commercialop_by_id(&t.h, names2, 1);
    ASSERT_NE(full.attr.loanattr_v_commop_by_id, nullptr);
    EXPECT_EQ(full.attr.loanattr_n_commop_by_id, 1);
    EXPECT_EQ(full.attr.loanattr_v_commop_by_id[0], &full.items[1]);
    EXPECT_EQ(full.attr.loanattr_v_commop_by_id[1], nullptr);
    for (Loan *l : {&full, &bare, &none, &twice}) l->release(t.d.cmop);
}

// A NULL name fails the call before any loan is touched.
TEST(QelmCollatQueries, NullNameRefused)
{
    Handle t;
    Loan full({"NOI"});
    g_pools = {&full.pool};
    char n1[] = "noi";
    char *names[] = {n1, nullptr};
    qelm_setup_commercialop_by_id(&t.h, names, 2);
    EXPECT_EQ(t.err(), 1);
    EXPECT_EQ(t.msg(), "QELM_SETUP_COMMERCIALOP_BY_ID: commercial_opname_vect contains NULL pointer.");
    EXPECT_EQ(g_count_calls, 0);
    EXPECT_EQ(full.attr.loanattr_v_commop_by_id, nullptr);
    full.release(t.d.cmop);
}

// The host's data of a pool comes only from a real internal record.
TEST(QelmCollatQueries, PoolUserData)
{
    Handle t;
    int host_thing = 0;
    CMO_PI_INTERNAL own = CMO_PI_INTERNAL_NOT_SETUP_RECORD;
    own.piinternal_mark = 0;
    own.piinternal_userdatap = &host_thing;
    CMO_PI_INTERNAL copied_placeholder = CMO_PI_INTERNAL_NOT_SETUP_RECORD;
    copied_placeholder.piinternal_userdatap = &host_thing;
    POOL_INFO pool{};
    const struct {
        const char *what;
        CMO_PI_INTERNAL *ip;
        void *want;
    } rows[] = {
        {"real record", &own, &host_thing},
        {"no record", nullptr, nullptr},
        {"the shared record", const_cast<CMO_PI_INTERNAL *>(&CMO_PI_INTERNAL_NOT_SETUP_RECORD), nullptr},
        {"a record marked not set up", &copied_placeholder, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        pool.pi_internalp = r.ip;
        EXPECT_EQ(qelm_get_collat_userdata(&t.h, &pool), r.want);
    }
    EXPECT_EQ(qelm_get_collat_userdata(&t.h, nullptr), nullptr);
    EXPECT_EQ(t.err(), 0);
}

TEST(QelmCollatQueries, TrancheTaxInfo)
{
    Handle t;
    TRANCHE a{}, b{};
    TRTAX tax{2, 99.5, 8888888.0, 8888888.0, 0, nullptr};
    a.t_trancheno = 1, b.t_trancheno = 2;
    b.t_taxp = &tax;
    a.t_next = &b;
    CMO *c = t.d.cmop;
    c->cmo_first_trp = &a;
    c->cmo_ntranches = 2;
    EXPECT_EQ(qelm_tranche_taxinfo(&t.h, 2), &tax);
    EXPECT_EQ(qelm_tranche_taxinfo(&t.h, 1), nullptr);
    EXPECT_EQ(t.err(), 0);
    EXPECT_EQ(qelm_tranche_taxinfo(&t.h, 3), nullptr);
    EXPECT_EQ(t.err(), 1);
    EXPECT_EQ(t.msg(), "Bad tranche# 3 ");
    c->cmo_first_trp = nullptr;
    c->cmo_ntranches = 0;
}

} // namespace
