// Extended agency data of agency pools, with the agency pool loop behind
// the double of tests/support/mbspool_double; text values reach the deal
// through the pool-data layer's loan-data setter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/pooldata/pool_conn.h"
#include "sys/commutil_mem.h"
#include "support/countdown_alloc.h"
#include "support/mbspool_double.h"
#include "tests/support/collat_fixture.h"

namespace {

struct Call {
    std::string poolnum;
    int agency, yymm;
    void *ctx;
};

// A deal with a pool-data connection (released with the test) whose loop
// hands every pool an agency record with one text and one number.
struct AgencyDeal : collattest::CollatDeal {
    MPL *conn = pool_init_conn(nullptr);
    std::vector<Call> calls;
    QELM handle{};
    POOL_INFO *agency_rec = nullptr;
    const char *text_value = "Bank of X";
    AgencyDeal()
    {
        cmop->cmo_pooldata_connp = conn;
        cmop->cmo_latest_cdu_date = 20240615;
        testsupport::mbspool_loop_hook = [this](void *ctxp, void *, int agency, int yymm,
                                                testsupport::MbspoolCallback cb) {
            auto *ctx = static_cast<CMO_MBSLOOP_CTX *>(ctxp);
            calls.push_back({ctx->mbsloop_poolnum, agency, yymm, ctxp});
            agency_rec = cm_alloc_pip(cmop);
            LOANATTR *la = cm_pars_make_loanattrp(cmop, agency_rec);
            cm_add_loandata(cmop, nullptr, &la->loanattr_pooldata_list, "WAC_NUM", 0, 6.5);
            cm_add_loandata(cmop, nullptr, &la->loanattr_pooldata_list, "SERVICER", 0, 0.0);
            la->loanattr_pooldata_list->ld_text = text_value; // the head is SERVICER
            la->loanattr_pooldata_list->ld_isnum = 0;
            const int r = cb(ctxp, nullptr, agency_rec);
            EXPECT_EQ(agency_rec->pi_loanattrp->loanattr_pooldata_list, nullptr); // moved
            cm_free_pip(cmop, &agency_rec);
            return r;
        };
        // The deal's handle, through which text values are set.
        handle.qelm_magic = QELM_MAGIC;
        handle.qelm_cmop = cmop;
        handle.qelm_return_if_error = 1;
        cmop->cmo_assoc_qelmp = &handle;
    }
    ~AgencyDeal()
    {
        testsupport::mbspool_loop_hook = nullptr;
        cmop->cmo_assoc_qelmp = nullptr;
        cmop->cmo_pooldata_connp = nullptr;
        pool_fini_conn(&conn);
    }
    POOL_INFO *pool(const char *id, int agency)
    {
        POOL_INFO *pip = cm_alloc_pip(cmop);
        snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "%s", id);
        pip->pi_agency = (unsigned char)agency;
        POOL_INFO **link = &cmop->cmo_mpip;
        while (*link) link = &(*link)->pi_nextp;
        return *link = pip;
    }
};

} // namespace

TEST(ExtendedAgencyData, MovesTheAgencyRecordsValues)
{
    AgencyDeal d;
    POOL_INFO *a = d.pool("G1", 1), *b = d.pool("G2", 1);
    ASSERT_EQ(d.run([&] { cm_pars_extended_agency_data(d.cmop, a); }), 0) << d.msg();
    ASSERT_EQ(d.run([&] { cm_pars_extended_agency_data(d.cmop, b); }), 0) << d.msg();
    ASSERT_EQ(d.calls.size(), 2u);
    EXPECT_EQ(d.calls[0].poolnum, "G1");
    EXPECT_EQ(d.calls[1].poolnum, "G2");
    EXPECT_EQ(d.calls[0].agency, 1);
    EXPECT_EQ(d.calls[0].yymm, 2406); // the latest update's month
    EXPECT_EQ(d.calls[0].ctx, d.calls[1].ctx); // the top deal's context is reused
    // The text value went through the deal's setter: each pool's entry
    // holds the deal's own copy, one copy for the equal texts; both values
    // moved to the end of the pool's list.
    const LOANDATA *l = a->pi_loanattrp->loanattr_pooldata_list;
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(cm_loandata_name(l), "SERVICER");
    ASSERT_NE(l->ld_text, nullptr);
    EXPECT_STREQ(l->ld_text, "Bank of X");
    EXPECT_NE(l->ld_text, d.text_value);
    EXPECT_EQ(l->ld_isnum, 0);
    const LOANDATA *lb = b->pi_loanattrp->loanattr_pooldata_list;
    ASSERT_NE(lb, nullptr);
    EXPECT_EQ(lb->ld_text, l->ld_text);
    ASSERT_NE(l->ld_next, nullptr);
    EXPECT_EQ(l->ld_next->ld_value, 6.5);
    EXPECT_EQ(l->ld_next->ld_next, nullptr);
}

TEST(ExtendedAgencyData, WhenNothingIsFetched)
{
    // A "#...ASTER" deal and a deal without a connection fetch nothing,
    // without an error.
    for (int variant : {0, 1}) {
        SCOPED_TRACE(variant);
        AgencyDeal d;
        std::string name = "X#MASTER";
        if (variant == 0) d.cmop->cmo_dealname = name.data();
        else d.cmop->cmo_pooldata_connp = nullptr;
        POOL_INFO *a = d.pool("G1", 1);
        EXPECT_EQ(d.run([&] { cm_pars_extended_agency_data(d.cmop, a); }), 0) << d.msg();
        if (variant == 0) d.cmop->cmo_dealname = nullptr;
        EXPECT_TRUE(d.calls.empty());
        EXPECT_EQ(a->pi_loanattrp, nullptr);
    }
}

TEST(ExtendedAgencyData, GnmaActualPoolNumber)
{
    // In a deal of kind 2 and type 9 a GNMA pool is looked up by its
    // ACTUAL_POOLNUM when that is shorter than 21 characters.
    struct Row {
        int agency;
        const char *actual;
        const char *looked_up;
    } rows[] = {{0, "12345678901234567890", "12345678901234567890"},
                {0, "123456789012345678901", "G1"},
                {7, "GN2POOL", "GN2POOL"},
                {1, "FNPOOL", "G1"}}; // not a GNMA pool
    for (const Row &r : rows) {
        SCOPED_TRACE(r.actual);
        AgencyDeal d;
        d.cmop->cmo_deal_kind = 2;
        d.cmop->cmo_deal_type = 9;
        POOL_INFO *a = d.pool("G1", r.agency);
        d.set_record(std::string("ACTUAL_POOLNUM \"") + r.actual + "\"", 0);
        ASSERT_EQ(d.run([&] { cm_pars_loandata_list(d.cmop, a, 1, 'M', 0, nullptr); }), 0) << d.msg();
        ASSERT_EQ(d.run([&] { cm_pars_extended_agency_data(d.cmop, a); }), 0) << d.msg();
        ASSERT_EQ(d.calls.size(), 1u);
        EXPECT_EQ(d.calls[0].poolnum, r.looked_up);
    }
}

TEST(ExtendedAgencyData, LoopErrorsPassOn)
{
    // Without a loop (the placeholder's double without a hook) the error
    // comes back through the fetch's trap.
    AgencyDeal d;
    testsupport::mbspool_loop_hook = nullptr;
    POOL_INFO *a = d.pool("G1", 1);
    ASSERT_NE(d.run([&] { cm_pars_extended_agency_data(d.cmop, a); }), 0);
    EXPECT_NE(d.msg().find("cm_collat_mbspool_loop: not yet supported"), std::string::npos) << d.msg();
}

TEST(ExtendedAgencyData, AllocationFailures)
{
    // Every failing request of the fetch and the move (the loop context, the
    // pool's attribute record) reaches the out-of-memory path through the
    // fetch's trap and the lock guard; nothing is left once the deal is gone.
    int failures = 0;
    for (long n = 1; n < 50; n++) {
        SCOPED_TRACE(n);
        testsupport::CountdownAlloc alloc;
        readertest::Raised e;
        {
            AgencyDeal d;
            POOL_INFO *a = d.pool("G1", 1);
            // An agency record made before the countdown starts.
            POOL_INFO *rec = cm_alloc_pip(d.cmop);
            LOANATTR *la = cm_pars_make_loanattrp(d.cmop, rec);
            cm_add_loandata(d.cmop, nullptr, &la->loanattr_pooldata_list, "WAC_NUM", 0, 6.5);
            testsupport::mbspool_loop_hook = [&](void *ctxp, void *, int, int, testsupport::MbspoolCallback cb) {
                return cb(ctxp, nullptr, rec);
            };
            alloc.fail_at(n);
            e = d.trapped([&] { cm_pars_extended_agency_data(d.cmop, a); });
            alloc.fail_at(0);
            cm_free_pip(d.cmop, &rec);
        }
        EXPECT_EQ(alloc.outstanding(), 0);
        if (!e.raised) break;
        failures++;
        EXPECT_NE(e.msg.find("ERROR: Not enough memory to run."), std::string::npos) << e.msg;
    }
    EXPECT_GT(failures, 1);
}

// The lines that fetch extended agency data, with the host's bit 0x10 of
// alto_use_mbspool_addl_files: a line that defines an agency pool; in a
// REAL_COLLAT deal every line but the base file's when its update gives
// the pools. A pool of another agency, or a line read while collateral is
// bought, fetches nothing.
TEST(ExtendedAgencyData, TheLinesThatFetch)
{
    const std::string fnma = "M P1 FNMA 00 5.5 1 100000 0.5 0.5 360 360 360\n";
    const std::string wl = "M P1 WL 00 5.5 1 100000 0.5 0.5 360 360 360\n";
    const std::string update = "M P1 FNMA 00 5.5 0.9 100000 0.5 0.5 359 359 360\n";
    struct Row {
        const char *name;
        std::string cdi, cdu; // cdu: a REAL_COLLAT update read after the base file
        bool real_collat, update_follows, buying;
        size_t calls;
    } rows[] = {
        {"a defining line", fnma, "", false, false, false, 1},
        {"a pool of another agency", wl, "", false, false, false, 0},
        {"a line read while collateral is bought", fnma, "", false, false, true, 0},
        {"REAL_COLLAT, the base file and its update", fnma, update, true, true, false, 1},
        {"REAL_COLLAT without update file", fnma, "", true, false, false, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        AgencyDeal d;
        d.cmop->cmo_alteroptp =
            (QELMMISC_ALTEROPT *)norvasys_sizemalloc_exact(sizeof(QELMMISC_ALTEROPT), &d.cmop->cmo_sys, nullptr);
        d.cmop->cmo_alteroptp->alto_use_mbspool_addl_files = 0x10;
        d.cmop->cmo_real_collat = r.real_collat;
        d.cmop->cmo_has_cdu = r.update_follows;
        d.cmop->cmo_buy_per = r.buying ? 1 : 0;
        auto e = d.section(r.cdi);
        ASSERT_FALSE(e.raised) << e.msg;
        if (!r.cdu.empty()) {
            e = d.section(r.cdu, 0);
            ASSERT_FALSE(e.raised) << e.msg;
        }
        EXPECT_EQ(d.calls.size(), r.calls);
    }
}
