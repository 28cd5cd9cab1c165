// Extended agency data of agency pools, with the agency pool loop behind
// the double of tests/support/mbspool_double; text values reach the deal
// through the pool-data layer's loan-data setter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/pooldata/pool_conn.h"
#include "sys/commutil_mem.h"
#include "support/countdown_alloc.h"
#include "support/fixture_run.h"
#include "support/mbspool_double.h"
#include "support/tempdir.h"
#include "tests/support/collat_fixture.h"

namespace {

void ask_for_addl_files(QELMMISC *misc) { misc->qelmmisc_alteropt.alto_use_mbspool_addl_files = 0x10; }

struct Geo {
    const char *state;
    double pct;
    int loans;
};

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

TEST(ExtendedAgencyData, ASecondRecordOfThePool)
{
    // Two agency records of one pool (the loop hands two, or the pool is
    // fetched again): the second record's values and geographic lines
    // follow the first's; nothing of the first is lost, and both lists go
    // with the pool.
    AgencyDeal d;
    struct Rec {
        const char *value_name;
        double value;
        std::vector<Geo> geo;
    } recs[] = {{"AVG_CUR_LTV", 71.37, {{"CA", 41.25, 37}, {"TX", 33.50, 29}}},
                {"AVG_CUR_LTV", 68.91, {{"CA", 42.10, 35}}},
                {"ORIG_FICO", 712.0, {{"NY", 25.25, 22}}}};
    size_t next = 0;
    testsupport::mbspool_loop_hook = [&](void *ctxp, void *, int, int, testsupport::MbspoolCallback cb) {
        int handed = 0;
        const int count = next == 0 ? 2 : 1; // two records on the first fetch
        for (int k = 0; k < count && next < 3; k++, next++, handed++) {
            POOL_INFO *rec = cm_alloc_pip(d.cmop);
            LOANATTR *la = cm_pars_make_loanattrp(d.cmop, rec);
            cm_add_loandata(d.cmop, nullptr, &la->loanattr_pooldata_list, recs[next].value_name, 0, recs[next].value);
            for (const Geo &g : recs[next].geo) {
                POOLDATA_GEO *x = cm_append_pooldata_geo(d.cmop, &la->loanattr_pooldata_info);
                snprintf(x->pdgeo_state, sizeof x->pdgeo_state, "%s", g.state);
                x->pdgeo_curbal_pct = g.pct;
                x->pdgeo_loan_count = g.loans;
            }
            cb(ctxp, nullptr, rec);
            EXPECT_EQ(rec->pi_loanattrp->loanattr_pooldata_info, nullptr); // moved
            cm_free_pip(d.cmop, &rec);
        }
        return handed;
    };
    POOL_INFO *a = d.pool("G1", 1);
    ASSERT_EQ(d.run([&] { cm_pars_extended_agency_data(d.cmop, a); }), 0) << d.msg(); // two records
    ASSERT_EQ(d.run([&] { cm_pars_extended_agency_data(d.cmop, a); }), 0) << d.msg(); // fetched again
    ASSERT_NE(a->pi_loanattrp, nullptr);
    std::vector<double> values;
    for (const LOANDATA *l = a->pi_loanattrp->loanattr_pooldata_list; l; l = l->ld_next) values.push_back(l->ld_value);
    EXPECT_EQ(values, (std::vector<double>{71.37, 68.91, 712.0}));
    const Geo want[] = {{"CA", 41.25, 37}, {"TX", 33.50, 29}, {"CA", 42.10, 35}, {"NY", 25.25, 22}};
    size_t n = 0;
    for (const POOLDATA_GEO *g = a->pi_loanattrp->loanattr_pooldata_info; g; g = g->pdgeo_next, n++) {
        ASSERT_LT(n, 4u);
        EXPECT_STREQ(g->pdgeo_state, want[n].state);
        EXPECT_DOUBLE_EQ(g->pdgeo_curbal_pct, want[n].pct);
        EXPECT_EQ(g->pdgeo_loan_count, want[n].loans);
    }
    EXPECT_EQ(n, 4u);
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
    // An error raised inside the loop comes back through the fetch's trap.
    AgencyDeal d;
    testsupport::mbspool_loop_hook = [&](void *, void *, int, int, testsupport::MbspoolCallback) {
        cm_errdie(d.cmop, CM_ERRLEVEL_FATAL, nullptr, "a reader failure", "", "");
        return 0;
    };
    POOL_INFO *a = d.pool("G1", 1);
    ASSERT_NE(d.run([&] { cm_pars_extended_agency_data(d.cmop, a); }), 0);
    EXPECT_NE(d.msg().find("a reader failure"), std::string::npos) << d.msg();
}

TEST(ExtendedAgencyData, FilesThatGiveNoRecord)
{
    // The fixture's deal and pool data with one file broken or missing:
    // the pool-data reader finds no record of the pool for the month, so
    // the pool gets no extended data and the deal opens and runs.
    const std::string src = std::string(TEST_DATA_DIR) + "/agencyaddl/";
    auto slurp = [](const std::string &path) {
        std::string text;
        if (FILE *fp = fopen(path.c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
            fclose(fp);
        }
        return text;
    };
    const char *files[] = {"cdi/test1.cdi", "cdu/mbspools/fnma.hdr", "cdu/mbspools/fnma.hd3",
                           "cdu/mbspools/1994/fnma.da4", "cdu/mbspools/1994/9406/fnma.qtl",
                           "cdu/mbspools/1994/9406/fnma.geo"};
    struct Row {
        const char *name, *file, *text; // text: none, the file is left out
    } rows[] = {
        {"a year file with a bad version record", "cdu/mbspools/1994/fnma.da4", "00000000x012\n"},
        {"no year file", "cdu/mbspools/1994/fnma.da4", nullptr},
        {"an empty header file", "cdu/mbspools/fnma.hdr", ""},
        {"a header record cut short", "cdu/mbspools/fnma.hdr", "12345607000920"},
        {"no header file", "cdu/mbspools/fnma.hdr", nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        testsupport::TempDir dir;
        for (const char *sub : {"cdi", "cdu", "cdu/mbspools", "cdu/mbspools/1994", "cdu/mbspools/1994/9406"})
            mkdir((dir / sub).c_str(), 0700);
        for (const char *f : files) {
            if (strcmp(f, r.file) != 0) dir.write(f, slurp(src + f));
            else if (r.text) dir.write(f, r.text);
        }
        testsupport::FixtureDeal d(dir.path(), "TEST1", 1, 19940628, nullptr, nullptr, ask_for_addl_files);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        for (const POOL_INFO *p = d.c->cmo_mpip; p; p = p->pi_nextp)
            EXPECT_TRUE(!p->pi_loanattrp ||
                        (!p->pi_loanattrp->loanattr_pooldata_list && !p->pi_loanattrp->loanattr_pooldata_info))
                << cm_pip_name(p);
        EXPECT_EQ(d.run_cpr(6.0), 0) << d.msg();
    }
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

// ---- The agency pool data of tests/data/agencyaddl, through the interface ----
//
// Deals TEST1, TEST2 and TEST3 differ only in their issue month (June,
// August and September 1994: none has update files, so the issue is the
// latest month). Their FNMA pool 123456 has pool-level values, monthly
// values and monthly geographic lines in the pool-data files
// (tests/data/agencyaddl/make_fixtures.py); pool 123458 has none. The
// figures are the files' own, as written by the script.

namespace {

const POOL_INFO *pool_of(const CMO *c, const char *id)
{
    for (const POOL_INFO *p = c->cmo_mpip; p; p = p->pi_nextp)
        if (strcmp(cm_pip_name(p), id) == 0) return p;
    return nullptr;
}

} // namespace

TEST(ExtendedAgencyData, AgencyFilesOfTheDealsMonth)
{
    struct Row {
        const char *deal;
        long settle;
        double ltv;               // AVG_CUR_LTV of the month's (or the latest earlier) file
        std::vector<Geo> geo;     // the month's geographic lines, in file order
    } rows[] = {
        {"TEST1", 19940628, 71.37, {{"CA", 41.25, 37}, {"TX", 33.50, 29}, {"NY", 25.25, 22}}},
        // August has no files of its own: June's are the latest.
        {"TEST2", 19940829, 71.37, {{"CA", 41.25, 37}, {"TX", 33.50, 29}, {"NY", 25.25, 22}}},
        {"TEST3", 19940928, 68.91, {{"CA", 42.10, 35}, {"TX", 57.90, 47}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.deal);
        testsupport::FixtureDeal d("agencyaddl", r.deal, 1, r.settle, nullptr, nullptr, ask_for_addl_files);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        const POOL_INFO *p = pool_of(d.c, "123456");
        ASSERT_NE(p, nullptr);
        ASSERT_NE(p->pi_loanattrp, nullptr);
        // The pool-level values first, then the month's.
        const LOANDATA *l = p->pi_loanattrp->loanattr_pooldata_list;
        ASSERT_NE(l, nullptr);
        EXPECT_STREQ(cm_loandata_name(l), "SERVICER");
        ASSERT_NE(l->ld_text, nullptr);
        EXPECT_STREQ(l->ld_text, "BANK OF OHIO");
        EXPECT_EQ(l->ld_isnum, 0);
        ASSERT_NE(l = l->ld_next, nullptr);
        EXPECT_STREQ(cm_loandata_name(l), "ORIG_FICO");
        EXPECT_EQ(l->ld_isnum, 1);
        EXPECT_DOUBLE_EQ(l->ld_value, 712.0);
        ASSERT_NE(l = l->ld_next, nullptr);
        EXPECT_STREQ(cm_loandata_name(l), "AVG_CUR_LTV");
        EXPECT_DOUBLE_EQ(l->ld_value, r.ltv);
        EXPECT_EQ(l->ld_next, nullptr);
        // The geographic lines.
        size_t n = 0;
        for (const POOLDATA_GEO *g = p->pi_loanattrp->loanattr_pooldata_info; g; g = g->pdgeo_next, n++) {
            ASSERT_LT(n, r.geo.size());
            EXPECT_STREQ(g->pdgeo_state, r.geo[n].state);
            EXPECT_DOUBLE_EQ(g->pdgeo_curbal_pct, r.geo[n].pct);
            EXPECT_EQ(g->pdgeo_loan_count, r.geo[n].loans);
        }
        EXPECT_EQ(n, r.geo.size());
        // A pool without supplements gets nothing.
        const POOL_INFO *q = pool_of(d.c, "123458");
        ASSERT_NE(q, nullptr);
        EXPECT_TRUE(!q->pi_loanattrp ||
                    (!q->pi_loanattrp->loanattr_pooldata_list && !q->pi_loanattrp->loanattr_pooldata_info));
        // The deal still runs.
        EXPECT_EQ(d.run_cpr(6.0), 0) << d.msg();
    }
}

TEST(ExtendedAgencyData, WithoutTheAddlFilesNothingIsRead)
{
    testsupport::FixtureDeal d("agencyaddl", "TEST1", 1, 19940628);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const POOL_INFO *p = pool_of(d.c, "123456");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(!p->pi_loanattrp || !p->pi_loanattrp->loanattr_pooldata_list);
    EXPECT_EQ(d.c->cmo_pooldata_connp, nullptr);
}

TEST(ExtendedAgencyData, TheDealsConnection)
{
    // The connection the deal opens for the files is closed with it: the
    // open and release leave no more behind than without the files. A host
    // that keeps its pool-data cache gets the connection in its options
    // block, and the next deal opened on the block reads through it.
    long plain = 0, with_files = 0;
    for (bool files : {false, true}) {
        testsupport::CountdownAlloc alloc;
        {
            testsupport::FixtureDeal d("agencyaddl", "TEST1", 1, 19940628, nullptr, nullptr,
                                       files ? ask_for_addl_files : nullptr);
            ASSERT_NE(d.h, nullptr) << d.open_msg();
            EXPECT_EQ(d.c->cmo_pooldata_connp != nullptr, files);
            EXPECT_EQ(d.c->cmo_pooldata_conn_owned, files ? 1 : 0);
        }
        (files ? with_files : plain) = alloc.outstanding();
    }
    EXPECT_EQ(with_files, plain);

    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    ask_for_addl_files(&misc);
    misc.qelmmisc_alteruse.altu_use_mbspool_cache = 1;
    const std::string dir = std::string(TEST_DATA_DIR) + "/agencyaddl/";
    const std::string dirs = dir + "cdi " + dir + "cdu";
    void *kept = nullptr;
    const struct {
        const char *deal;
        long settle;
    } opens[] = {{"TEST1", 19940628}, {"TEST3", 19940928}};
    for (const auto &o : opens) {
        SCOPED_TRACE(o.deal);
        QELM *h = qelm_deal(&misc, dirs.c_str(), o.deal, 1, o.settle, 0, 0, nullptr, nullptr);
        ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
        CMO *c = h->qelm_cmop;
        ASSERT_NE(c->cmo_pooldata_connp, nullptr);
        EXPECT_EQ(c->cmo_pooldata_conn_owned, 0);
        EXPECT_EQ(misc.qelmmisc_alteruse.altu_mbspool_cache, (void *)c->cmo_pooldata_connp);
        if (kept) {
            EXPECT_EQ(kept, misc.qelmmisc_alteruse.altu_mbspool_cache);
        }
        kept = misc.qelmmisc_alteruse.altu_mbspool_cache;
        const POOL_INFO *p = pool_of(c, "123456");
        ASSERT_NE(p, nullptr);
        ASSERT_NE(p->pi_loanattrp, nullptr);
        ASSERT_NE(p->pi_loanattrp->loanattr_pooldata_info, nullptr);
        EXPECT_STREQ(p->pi_loanattrp->loanattr_pooldata_info->pdgeo_state, "CA");
        qelm_free(&h);
    }
    qelm_free_mbspool_cache(&misc.qelmmisc_alteruse.altu_mbspool_cache);
    testsupport::release_misc_texts(misc);
}
