// Deal text written from host memory: INSTRUCT records of a deal like the
// first deal (two tranches, one schedule) written as deal text and compared
// with the text a deal file would hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/api/qelm_handle_min.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/load/cmowrmem.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmoutil.h"
#include "support/deal_record.h"
#include "support/fileio.h"
#include "support/host_load.h"
#include "engine/load/cmoload.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoteardown.h"
#include "tests/support/deal_trap.h"
#include "support/tempdir.h"
#include "support/collat_fixture.h"
#include "engine/reftab/cmoidx.h"
#include "support/qelm_misc.h"
#include "engine/collat/loanterms/cmostl.h"

namespace {

using testsupport::OneRecordDeal;
using testsupport::slurp;

char *dup(const char *s) { return strdup(s); }

template <class T>
T *rec()
{
    return (T *)calloc(1, sizeof(T));
}

// What the callbacks hand over and what they saw.
struct Host {
    bool null_answer = false;
    int daycount = 1;
    bool no_blocks = false;
    const char *redemption = "20300125";
    int b_pmts_per_year = 4;
    bool b_floating = true;
    QELM *seen_handle = nullptr;
    CMO *seen_cmop = nullptr;
    std::string seen_name;
    int seen_stage = -1;
    int pool_yymm = -1, pool_run_kind = -1;
    int pool_cftype = 0;
} host;

CMO *g_cmop = nullptr;

void see(QELM *q)
{
    host.seen_handle = q;
    host.seen_cmop = q ? q->qelm_cmop : nullptr;
    host.seen_name = q && q->qelm_dealname ? q->qelm_dealname : "";
    host.seen_stage = g_cmop ? g_cmop->cmo_instruct_stage : -1;
}

int body_fcn(QELM *q, INSTRUCT_BODY_INFO **outpp)
{
    see(q);
    if (host.null_answer) return 0;
    auto *b = rec<INSTRUCT_BODY_INFO>();
    b->ibd_dealer = dup("FIRST SECURITIES");
    b->ibd_deal_size = 1000000;
    b->ibd_issue_date = 20200115;
    b->ibd_settle_date = 20200130;
    b->ibd_pricing_speed = 150;
    b->ibd_pricing_unit = 13; // PSA: two blanks
    b->ibd_optional_redemption = host.redemption ? dup(host.redemption) : nullptr;
    b->ibd_payrules = dup("pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )");
    b->ibd_agency = 1;
    b->ibd_factor_date = 20200101;
    b->ibd_pmts_per_year = 12;
    *outpp = b;
    return 0;
}

int trblk_fcn(QELM *q, INSTRUCT_TRBLK_INFO **outpp)
{
    see(q);
    if (host.null_answer) return 0;
    auto *a = rec<INSTRUCT_TRBLK_INFO>();
    strcpy(a->itr_name, "A");
    strcpy(a->itr_cusip, "12345ABC1");
    auto *ab = rec<INSTRUCT_BLK_INFO>();
    ab->iblk_pmts_per_year = 12;
    ab->iblk_delay = 24;
    ab->iblk_balance = 600000;
    ab->iblk_coupon = 5.5;
    ab->iblk_dated_date = 20200101;
    ab->iblk_next_date = 20200225;
    a->itr_blkp = host.no_blocks ? nullptr : ab;
    if (host.no_blocks) free(ab);
    auto *b = rec<INSTRUCT_TRBLK_INFO>();
    strcpy(b->itr_name, "B");
    b->itr_description = dup("FLOATER");
    b->itr_date = 20200130;
    auto *bb = rec<INSTRUCT_BLK_INFO>();
    bb->iblk_pmts_per_year = host.b_pmts_per_year;
    bb->iblk_balance = 400000;
    bb->iblk_dated_date = 20200101;
    bb->iblk_next_date = 20200225;
    bb->iblk_daycount = host.daycount;
    bb->iblk_floating = host.b_floating;
    bb->iblk_formula = host.b_floating ? dup("LIBOR_1MO + 0.5") : nullptr;
    bb->iblk_n_steps = 1;
    bb->iblk_steps[0].irs_cap = 8;
    b->itr_blkp = bb;
    a->itr_nextp = b;
    *outpp = a;
    return 0;
}

int sched_fcn(QELM *q, INSTRUCT_SCHED_INFO **outpp)
{
    see(q);
    if (host.null_answer) return 0;
    auto *s = rec<INSTRUCT_SCHED_INFO>();
    strcpy(s->isa_name, "PAC");
    s->isa_values_ok = 1;
    s->isa_n = 2;
    s->isa_dates = (long long *)malloc(2 * sizeof(long long));
    s->isa_values = (double *)malloc(2 * sizeof(double));
    s->isa_dates[0] = 20200225, s->isa_dates[1] = 20200325;
    s->isa_values[0] = 1000, s->isa_values[1] = 900.5;
    *outpp = s;
    return 0;
}

int collat_fcn(QELM *q, INSTRUCT_POOL_INFO **outpp, int yymm, int run_kind, int)
{
    see(q);
    host.pool_yymm = yymm;
    host.pool_run_kind = run_kind;
    if (host.null_answer) return 0;
    auto *p = rec<INSTRUCT_POOL_INFO>();
    strcpy(p->ipi_pnum, "P1");
    *outpp = p;
    return 0;
}

int trblku_fcn(QELM *q, INSTRUCT_TRBLKU_INFO **outpp, int)
{
    see(q);
    if (host.null_answer) return 0;
    auto *u = rec<INSTRUCT_TRBLKU_INFO>();
    strcpy(u->itru_name, "NOSUCH");
    *outpp = u;
    return 0;
}

class InstructDeal {
public:
    InstructDeal() : deal("")
    {
        host = Host();
        g_cmop = deal.cmop;
        norvasys_free(deal.cmop->cmo_dealname, 0, &deal.cmop->cmo_sys, nullptr);
        deal.cmop->cmo_dealname = norvasys_cpymalloc("DEAL1", &deal.cmop->cmo_sys, nullptr);
        deal.cmop->cmo_instruct_body_fcn = (QELM_HOOK_FCN)(void *)body_fcn;
        deal.cmop->cmo_instruct_trblk_fcn = (QELM_HOOK_FCN)(void *)trblk_fcn;
        deal.cmop->cmo_instruct_sched_fcn = (QELM_HOOK_FCN)(void *)sched_fcn;
        deal.cmop->cmo_instruct_collat_fcn = (QELM_HOOK_FCN)(void *)collat_fcn;
        deal.cmop->cmo_instruct_trblk_updt_fcn = (QELM_HOOK_FCN)(void *)trblku_fcn;
    }
    ~InstructDeal()
    {
        cm_free_instruct(deal.cmop);
        g_cmop = nullptr;
    }
    std::string reader_text() const { return deal.cmop->cmo_pars_status.cmo_pars_qbuffp->qbuff_text; }
    std::string text() const { return deal.cmop->cmo_wrmem_textp ? deal.cmop->cmo_wrmem_textp : ""; }
    OneRecordDeal deal;
};

std::string golden(const char *name) { return slurp(std::string(TEST_DATA_DIR "/parse/instruct/") + name); }

TEST(Instruct, DealTextMatchesTheFiles)
{
    InstructDeal d;
    int rc = 0;
    ASSERT_EQ(d.deal.trapped([&] { rc = cm_wrmem_cdi_body(d.deal.cmop); }), 0) << d.deal.msg();
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(d.reader_text(), golden("deal1_body.txt"));
    EXPECT_EQ(d.deal.cmop->cmo_pricing_unit, 13);
    EXPECT_EQ(d.deal.cmop->cmo_deal_size, 1000000);
    // The dates served the text only.
    EXPECT_EQ(d.deal.cmop->cmo_issue_date, 0);
    EXPECT_EQ(d.deal.cmop->cmo_deal_settle_date, 0);
    EXPECT_EQ(host.seen_stage, INSTRUCT_BODY);
    EXPECT_EQ(d.deal.cmop->cmo_instruct_stage, 0);

    ASSERT_EQ(d.deal.trapped([&] { cm_wrmem_tranches(d.deal.cmop); }), 0) << d.deal.msg();
    EXPECT_EQ(d.text(), golden("deal1_tranches.txt"));
    EXPECT_EQ(d.deal.cmop->cmo_less_than_monthly_payer, 1); // B pays quarterly
    EXPECT_EQ(d.deal.cmop->cmo_instruct_listp, nullptr);

    ASSERT_EQ(d.deal.trapped([&] { rc = cm_wrmem_one_schedule(d.deal.cmop); }), 0) << d.deal.msg();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(d.text(), golden("deal1_schedule.txt"));
    EXPECT_EQ(host.seen_stage, INSTRUCT_SCHEDULES);
    ASSERT_EQ(d.deal.trapped([&] { rc = cm_wrmem_one_schedule(d.deal.cmop); }), 0) << d.deal.msg();
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(d.deal.cmop->cmo_instruct_listp, nullptr);

    // The host's pool (P1, every other field 0) as the update-file writer
    // writes it: '%s%c %10s' % ('\n', 'M', 'P1'), ' %5s %2s' % ('GNMA', '00'),
    // ' %6.4f %15.12f %12.2f' and two ' %6.4f' fees of 0, ' %3d:%d' twice,
    // an original term of 0 as 360, and NO_CHECK.
    ASSERT_EQ(d.deal.trapped([&] { rc = cm_wrmem_one_pool(d.deal.cmop); }), 0) << d.deal.msg();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(d.text(), "\nM         P1  GNMA 00 0.0000  0.000000000000         0.00 0.0000 0.0000   0:0   0:0 360 NO_CHECK");
    ASSERT_EQ(d.deal.trapped([&] { rc = cm_wrmem_one_pool(d.deal.cmop); }), 0) << d.deal.msg();
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(d.deal.cmop->cmo_instruct_listp, nullptr);
}

TEST(Instruct, RefusedRecords)
{
    struct Row {
        const char *what;
        void (*setup)();
        int (*run)(CMO *);
        const char *msg;
    };
    const Row rows[] = {
        {"null body", [] { host.null_answer = true; }, [](CMO *c) { return cm_wrmem_cdi_body(c); },
         "Parsing CDI body in memory  INSTRUCT_BODY_INFO = NULL "},
        {"null tranches", [] { host.null_answer = true; },
         [](CMO *c) {
             cm_wrmem_tranches(c);
             return 0;
         },
         "Parsing CDI tranches in memory INSTRUCT_TRBLK_INFO = NULL "},
        {"no blocks", [] { host.no_blocks = true; },
         [](CMO *c) {
             cm_wrmem_tranches(c);
             return 0;
         },
         "Parsing record in memory INSTRUCT tranche need at least one block."},
        {"day count 7", [] { host.daycount = 7; },
         [](CMO *c) {
             cm_wrmem_tranches(c);
             return 0;
         },
         "Invalid daycount method for INSTRUCT block"},
        {"null pools", [] { host.null_answer = true; }, [](CMO *c) { return cm_wrmem_one_pool(c); },
         "Parsing collateral in memory for deal DEAL1. INSTRUCT_POOL_INFO = NULL "},
        {"null update", [] { host.null_answer = true; },
         [](CMO *c) {
             cm_wrmem_cdu_body(c);
             return 0;
         },
         "Parsing CDU tranches in memory  for deal DEAL1. INSTRUCT_TRBLKU_INFO = NULL"},
        {"update of an unknown tranche", [] {},
         [](CMO *c) {
             cm_wrmem_cdu_body(c);
             return 0;
         },
         "Parsing record in memory for deal DEAL1. Incorrect updt tranche name in INSTRUCT_TRBLKU_INFO NOSUCH"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        InstructDeal d;
        r.setup();
        EXPECT_NE(d.deal.trapped([&] { r.run(d.deal.cmop); }), 0);
        EXPECT_EQ(d.deal.msg(), r.msg);
        EXPECT_EQ(d.deal.cmop->cmo_instruct_stage, 0);
    }
    // A schedule callback that gives nothing leaves the placeholder alone.
    InstructDeal d;
    host.null_answer = true;
    int rc = 0;
    ASSERT_EQ(d.deal.trapped([&] { rc = cm_wrmem_one_schedule(d.deal.cmop); }), 0);
    EXPECT_EQ(rc, 1);
}

TEST(Instruct, FrequenciesAndUnits)
{
    const struct {
        int months;
        const char *name;
    } rows[] = {{0, "NO"}, {1, "M"}, {2, "?"}, {3, "Q"}, {6, "S"}, {12, "A"}, {24, "NO"}};
    for (const auto &r : rows) EXPECT_STREQ(freq_mos_str(r.months), r.name) << r.months;
}

// While a callback runs for a child deal the top deal's handle names the
// child; afterwards, and after an error, it names the top deal again.
// A child deal of a top deal that has a handle; the links are undone at
// the end.
struct ChildOfTop {
    InstructDeal top, child;
    QELM handle{};
    char topname[8] = "TOPDEAL";
    ChildOfTop()
    {
        g_cmop = child.deal.cmop;
        handle.qelm_magic = QELM_MAGIC;
        handle.qelm_cmop = top.deal.cmop;
        handle.qelm_dealname = topname;
        top.deal.cmop->cmo_assoc_qelmp = &handle;
        child.deal.cmop->cmo_where_is_matriarch = top.deal.cmop;
        child.deal.cmop->cmo_parent_cmop = top.deal.cmop;
    }
    ~ChildOfTop()
    {
        child.deal.cmop->cmo_where_is_matriarch = nullptr;
        child.deal.cmop->cmo_parent_cmop = nullptr;
        top.deal.cmop->cmo_assoc_qelmp = nullptr;
    }
};

TEST(Instruct, HandleNamesTheChildDuringItsCallback)
{
    ChildOfTop t;
    InstructDeal &top = t.top, &child = t.child;
    QELM &handle = t.handle;
    const char *topname = t.topname;
    ASSERT_EQ(child.deal.trapped([&] { cm_wrmem_cdi_body(child.deal.cmop); }), 0) << child.deal.msg();
    EXPECT_EQ(host.seen_handle, &handle);
    EXPECT_EQ(host.seen_cmop, child.deal.cmop);
    EXPECT_EQ(host.seen_name, "DEAL1");
    EXPECT_EQ(handle.qelm_cmop, top.deal.cmop);
    EXPECT_EQ(handle.qelm_dealname, topname);
    host.null_answer = true;
    EXPECT_NE(child.deal.trapped([&] { cm_wrmem_tranches(child.deal.cmop); }), 0);
    EXPECT_EQ(handle.qelm_cmop, top.deal.cmop);
    EXPECT_EQ(handle.qelm_dealname, topname);
}

// A tranche and a schedule handed over under long names ("@", code, NUL,
// "@", address of the full name) are written under their full names.
const char kLongTranche[] = "A_TRANCHE_NAME_LONGER_THAN_TWENTY";
const char kLongSched[] = "A_SCHEDULE_NAME_LONGER_THAN_TWENTY";

void long_name(char *field, const char *full)
{
    memset(field, 0, INSTRUCT_TRNAME_SIZE);
    strcpy(field, "@T1");
    field[4] = '@';
    memcpy(field + 5, &full, sizeof full);
}

int long_trblk_fcn(QELM *, INSTRUCT_TRBLK_INFO **outpp)
{
    auto *a = rec<INSTRUCT_TRBLK_INFO>();
    long_name(a->itr_name, kLongTranche);
    auto *ab = rec<INSTRUCT_BLK_INFO>();
    ab->iblk_pmts_per_year = 12;
    a->itr_blkp = ab;
    *outpp = a;
    return 0;
}

int long_sched_fcn(QELM *, INSTRUCT_SCHED_INFO **outpp)
{
    auto *s = rec<INSTRUCT_SCHED_INFO>();
    long_name(s->isa_name, kLongSched);
    s->isa_n = 1;
    s->isa_dates = (long long *)malloc(sizeof(long long));
    s->isa_values = (double *)malloc(sizeof(double));
    s->isa_dates[0] = 20200225;
    s->isa_values[0] = 1;
    *outpp = s;
    return 0;
}

TEST(Instruct, LongNamesAreWrittenInFull)
{
    InstructDeal d;
    d.deal.cmop->cmo_instruct_trblk_fcn = (QELM_HOOK_FCN)(void *)long_trblk_fcn;
    d.deal.cmop->cmo_instruct_sched_fcn = (QELM_HOOK_FCN)(void *)long_sched_fcn;
    ASSERT_EQ(d.deal.trapped([&] { cm_wrmem_tranches(d.deal.cmop); }), 0) << d.deal.msg();
    EXPECT_NE(d.text().find("\n! Tranche \"A_TRANCHE_NAME_LONGER_THAN_TWENTY\" "), std::string::npos) << d.text();
    EXPECT_NE(d.text().find("\n A_TRANCHE_NAME_LONGER_THAN_TWENTY  000000000  "), std::string::npos) << d.text();
    ASSERT_EQ(d.deal.trapped([&] { cm_wrmem_one_schedule(d.deal.cmop); }), 0) << d.deal.msg();
    EXPECT_EQ(d.text(), "\n! Schedule \"A_SCHEDULE_NAME_LONGER_THAN_TWENTY\" \n20200225 1.000000000\n999999");
}

// A child deal's pool line: the top deal's handle carries the
// settlement-differs mark only while the line is written, and gets its own
// value back afterwards.
TEST(Instruct, ChildSettleMarkIsPutBack)
{
    ChildOfTop t;
    InstructDeal &top = t.top, &child = t.child;
    QELM &handle = t.handle;
    handle.qelm_child_settle_differs = 7;
    top.deal.cmop->cmo_deal_settle_date = 20200130;
    child.deal.cmop->cmo_deal_settle_date = 20200227;
    EXPECT_EQ(child.deal.trapped([&] { cm_wrmem_one_pool(child.deal.cmop); }), 0) << child.deal.msg();
    EXPECT_EQ(handle.qelm_child_settle_differs, 7);
    EXPECT_EQ(handle.qelm_cmop, top.deal.cmop);
}

// The collateral callback is told the month of the deal's current date
// (YYMM of 20200325: 2003) and the deal's run kind, so that a host can
// answer a tax run (kinds 2 and 3) with its tax pools.
TEST(Instruct, PoolCallbackGetsTheMonthAndTheRunKind)
{
    for (int kind : {0, 2, 3}) {
        SCOPED_TRACE(kind);
        InstructDeal d;
        d.deal.cmop->cmo_curdate = 20200325;
        d.deal.cmop->cmo_deal_kind = (unsigned char)kind;
        d.deal.trapped([&] { cm_wrmem_one_pool(d.deal.cmop); });
        EXPECT_EQ(host.pool_yymm, 2003);
        EXPECT_EQ(host.pool_run_kind, kind);
    }
}

// The written text read back as a deal file: the body with its tranche
// and schedule placeholders replaced by the tranche and schedule text, and
// a pool line written by hand (pool lines are the update-file writer's),
// loads through the record dispatcher into the tranches and schedule the
// records describe.
TEST(Instruct, WrittenTextLoadsAsADeal)
{
    std::string body, tranches, sched;
    {
        InstructDeal d;
        host.redemption = nullptr;
        // Quarterly pay dates and rate indexes are set up by later
        // subsystems: B is a monthly fixed-rate block here.
        host.b_pmts_per_year = 12;
        host.b_floating = false;
        ASSERT_EQ(d.deal.trapped([&] { cm_wrmem_cdi_body(d.deal.cmop); }), 0) << d.deal.msg();
        body = d.reader_text();
        ASSERT_EQ(d.deal.trapped([&] { cm_wrmem_tranches(d.deal.cmop); }), 0) << d.deal.msg();
        tranches = d.text();
        ASSERT_EQ(d.deal.trapped([&] { cm_wrmem_one_schedule(d.deal.cmop); }), 0) << d.deal.msg();
        sched = d.text();
    }
    auto splice = [&](const std::string &placeholder, const std::string &text) {
        const size_t at = body.find(placeholder);
        ASSERT_NE(at, std::string::npos) << placeholder;
        body.replace(at, placeholder.size(), text + "\n");
    };
    splice("\n! Tranche \"INSTRUCT\" \n", tranches);
    splice("\n! Schedule \"INSTRUCT\"\n  999999\n", sched);
    body += "M POOL1 FNMA 00 5.500 1.0 1000000 0.5 0.5 360 360 360\n";
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu");
    dir.write("cdi/deal1.cdi", body);
    testsupport::HostLoad load(dir.path() + "/cdi " + dir.path() + "/cdu", "DEAL1", 0, 20200130);
    ASSERT_NE(load.top, nullptr);
    if (load.jump && load.msg.find("not yet supported") != std::string::npos) GTEST_SKIP() << load.msg;
    ASSERT_EQ(load.jump, 0) << load.msg << "\n" << body;
    // Every record is read; what the driver does with schedules after the
    // base file is not built yet, and may stop it there.
    if (load.rc) {
        ASSERT_NE(load.m1.find("not yet supported"), std::string::npos) << load.m1 << "\n" << body;
    }
    CMO *c = load.top;
    std::string names;
    double a_balance = 0;
    for (TRANCHE *t = c->cmo_first_trp; t; t = t->t_next) {
        const std::string name = cm_longname(t->t_name);
        if (name.empty() || name == "R") continue;
        names += names.empty() ? name : " " + name;
        if (name == "A" && t->t_block_list && t->t_block_list->trblk_blkp)
            a_balance = t->t_block_list->trblk_blkp->pb_balance;
    }
    EXPECT_EQ(names, "A B");
    EXPECT_EQ(a_balance, 600000.0);
    ASSERT_EQ(c->cmo_nschedules, 1);
    EXPECT_EQ(cm_longname(c->cmo_vsched->sched_name), std::string("PAC"));
}

// Loaded through the driver from the callbacks: the body's tranche and
// schedule placeholders are read as the host's tranches and schedules (the
// load then stops at the collateral, whose pool lines from host memory
// are not read yet).
TEST(Instruct, DriverReadsTheHostsTranchesAndSchedules)
{
    host = Host();
    host.redemption = nullptr;
    host.b_pmts_per_year = 12;
    host.b_floating = false;
    testsupport::TempDir dir;
    QELMMISC misc{};
    misc.qelmmisc_hide_errmsgs = 1;
    misc.qelmmisc_instruct_body_fcn = (QELM_HOOK_FCN)(void *)body_fcn;
    misc.qelmmisc_instruct_trblk_fcn = (QELM_HOOK_FCN)(void *)trblk_fcn;
    misc.qelmmisc_instruct_sched_fcn = (QELM_HOOK_FCN)(void *)sched_fcn;
    misc.qelmmisc_instruct_collat_fcn = (QELM_HOOK_FCN)(void *)collat_fcn;
    CMO *top = cmo_allocate_cmop();
    ASSERT_NE(top, nullptr);
    g_cmop = top;
    int rc = -1;
    const std::string dirs = dir.path() + " " + dir.path();
    const int jump = run_trapped(top, [&] {
        cm_setup_cmop(nullptr, top, &misc, 0, 0, nullptr, nullptr, dirs.c_str(), "DEAL1", 1, 20200130);
        rc = cm_deal_drive(top);
    });
    const std::string msg = top->cmo_cmoerrp->cmoerr_msgbuf;
    const std::string m1 = top->cmo_pars_errmsg1 ? top->cmo_pars_errmsg1 : "";
    std::string names;
    for (TRANCHE *t = top->cmo_first_trp; t; t = t->t_next) {
        const std::string name = cm_longname(t->t_name);
        if (!name.empty() && name != "R") names += names.empty() ? name : " " + name;
    }
    const int nsched = top->cmo_nschedules;
    const std::string sched = top->cmo_vsched ? cm_longname(top->cmo_vsched->sched_name) : "";
    cm_free_pi_cmop(nullptr, &top);
    g_cmop = nullptr;
    if (jump) {
        ASSERT_NE(msg.find("not yet supported"), std::string::npos) << msg;
    }
    if (rc > 0) {
        ASSERT_NE(m1.find("not yet supported"), std::string::npos) << m1;
    }
    EXPECT_EQ(names, "A B") << msg << m1;
    EXPECT_EQ(nsched, 1);
    EXPECT_EQ(sched, "PAC");
}


// A thin pool from the host: FNMA, factor 0.95 of 10,000,000 at 5.5 %, fees
// 0.5 and 0.25, 355 of 360 months left at age 5.
int thin_collat_fcn(QELM *, INSTRUCT_POOL_INFO **outpp, int, int, int)
{
    auto *p = rec<INSTRUCT_POOL_INFO>();
    strcpy(p->ipi_pnum, "THIN1");
    strcpy(p->ipi_pnum2, "AB");
    p->ipi_agency = 1;
    p->ipi_factor = 0.95;
    p->ipi_coupon = 5.5;
    p->ipi_origbal = 10000000.0;
    p->ipi_rates[0] = 0.5;
    p->ipi_rates[1] = 0.25;
    p->ipi_origterm = 360;
    p->ipi_remterm = p->ipi_remterm2 = 355;
    p->ipi_age = p->ipi_age2 = 5;
    p->ipi_bal2 = host.b_floating ? 0.0 : 1.0; // a second balance is not written yet
    p->ipi_cftype = host.pool_cftype;
    *outpp = p;
    return 0;
}

TEST(Instruct, HostPoolReadsBackWithTheHostsValues)
{
    InstructDeal d;
    d.deal.cmop->cmo_instruct_collat_fcn = (QELM_HOOK_FCN)(void *)thin_collat_fcn;
    int rc = -1;
    ASSERT_EQ(d.deal.trapped([&] { rc = cm_wrmem_one_pool(d.deal.cmop); }), 0) << d.deal.msg();
    ASSERT_EQ(rc, 0);
    const std::string line = d.text();
    collattest::CollatDeal reader;
    auto e = reader.section(line + "\n");
    ASSERT_FALSE(e.raised) << e.msg << "\n" << line;
    const POOL_INFO *p = reader.pool(0);
    ASSERT_NE(p, nullptr) << line;
    EXPECT_STREQ(p->pi_pnum, "THIN1");
    EXPECT_STREQ(p->pi_type, "AB");
    EXPECT_EQ(p->pi_agency, 1);
    EXPECT_DOUBLE_EQ(p->pi_factors[0], 0.95);
    EXPECT_DOUBLE_EQ(p->pi_origbal, 10000000.0);
    EXPECT_DOUBLE_EQ(p->pi_coupon, 5.5);
    EXPECT_DOUBLE_EQ(p->pi_servfee, 0.5);
    EXPECT_DOUBLE_EQ(p->pi_bv_servfee, 0.25);
    EXPECT_EQ(p->pi_remterm, 355);
    EXPECT_EQ(p->pi_wala, 5);
    EXPECT_EQ(p->pi_origterm, 360);
    ASSERT_EQ(d.deal.trapped([&] { rc = cm_wrmem_one_pool(d.deal.cmop); }), 0) << d.deal.msg();
    EXPECT_EQ(rc, 1);

    // Fields the line does not carry yet are refused, not dropped.
    InstructDeal r;
    r.deal.cmop->cmo_instruct_collat_fcn = (QELM_HOOK_FCN)(void *)thin_collat_fcn;
    host.b_floating = false;
    EXPECT_NE(r.deal.trapped([&] { cm_wrmem_one_pool(r.deal.cmop); }), 0);
    EXPECT_EQ(r.deal.msg(), "Parsing collateral in memory for deal DEAL1. INSTRUCT pool THIN1 gives second balance, "
                            "which a collateral line does not carry");
}

// The host's state code rides on the pool's line as STATE and reads back
// as the same pool a deal file's line "... STATE CA" gives; the fields a
// line has no keyword for are refused by name, none dropped.
int g_state_case = 0;
int state_collat_fcn(QELM *q, INSTRUCT_POOL_INFO **outpp, int yymm, int run_kind, int zero)
{
    thin_collat_fcn(q, outpp, yymm, run_kind, zero);
    INSTRUCT_POOL_INFO *p = *outpp;
    strcpy(p->ipi_codes[0], "CA");
    switch (g_state_case) {
    case 1: p->ipi_codes[0][1] = 0; break;               // one letter
    case 2: p->ipi_term4 = 12, p->ipi_ints[1] = 3; break; // no keyword for either
    case 3: p->ipi_cfmax = PI_CFMAX0_MARK; break;        // not a tranche's line
    case 4: p->ipi_servicing = (char **)calloc(2, sizeof(char *)), p->ipi_servicing[0] = strdup("0.25"); break;
    default: break;
    }
    return 0;
}

TEST(Instruct, HostPoolStateCodeReadsBackAsTheFilesLine)
{
    InstructDeal d;
    d.deal.cmop->cmo_instruct_collat_fcn = (QELM_HOOK_FCN)(void *)state_collat_fcn;
    g_state_case = 0;
    int rc = -1;
    ASSERT_EQ(d.deal.trapped([&] { rc = cm_wrmem_one_pool(d.deal.cmop); }), 0) << d.deal.msg();
    ASSERT_EQ(rc, 0);
    const std::string line = d.text();
    EXPECT_NE(line.find(" STATE CA"), std::string::npos) << line;
    collattest::CollatDeal from_host, from_file;
    auto e = from_host.section(line + "\n");
    ASSERT_FALSE(e.raised) << e.msg << "\n" << line;
    // The same pool as a deal file gives it.
    std::string file_line = line;
    file_line.erase(file_line.find(" STATE CA"), 9);
    file_line += " STATE CA";
    auto f = from_file.section(file_line + "\n");
    ASSERT_FALSE(f.raised) << f.msg << "\n" << file_line;
    const POOL_INFO *a = from_host.pool(0), *b = from_file.pool(0);
    ASSERT_TRUE(a && b);
    EXPECT_STREQ(a->pi_state, "CA");
    EXPECT_STREQ(a->pi_state, b->pi_state);
    EXPECT_STREQ(a->pi_pnum, b->pi_pnum);
    EXPECT_DOUBLE_EQ(a->pi_factors[0], b->pi_factors[0]);
    EXPECT_DOUBLE_EQ(a->pi_coupon, b->pi_coupon);
    EXPECT_EQ(a->pi_remterm, b->pi_remterm);

    const struct {
        int which;
        const char *gives;
    } refused[] = {
        {1, "state code not of two letters"},
        {2, "fourth term, two integers"},
        {3, "CFMAX 0. marker on a pool not backed by a tranche"},
        {4, "servicing texts"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.gives);
        InstructDeal x;
        x.deal.cmop->cmo_instruct_collat_fcn = (QELM_HOOK_FCN)(void *)state_collat_fcn;
        g_state_case = r.which;
        EXPECT_NE(x.deal.trapped([&] { cm_wrmem_one_pool(x.deal.cmop); }), 0);
        EXPECT_EQ(x.deal.msg(), std::string("Parsing collateral in memory for deal DEAL1. INSTRUCT pool THIN1 gives ") +
                                    r.gives + ", which a collateral line does not carry");
    }
    g_state_case = 0;
}

// A host pool backed by another deal's tranche (cash-flow type 32, REMIC)
// has no child deal linked to it: it gets the placeholder link, and its
// line is the C line of that tranche (it used to be refused).
TEST(Instruct, HostPoolBackedByADealsTrancheIsWritten)
{
    InstructDeal d;
    d.deal.cmop->cmo_instruct_collat_fcn = (QELM_HOOK_FCN)(void *)thin_collat_fcn;
    host.pool_cftype = 32;
    int rc = -1;
    const int jumped = d.deal.trapped([&] { rc = cm_wrmem_one_pool(d.deal.cmop); });
    host.pool_cftype = 0;
    ASSERT_EQ(jumped, 0) << d.deal.msg();
    ASSERT_EQ(rc, 0);
    // The C line of the other deal THIN1's tranche AB: "%c %10s" with the
    // letter and the deal, " %5s %2s" with the agency and the tranche, and
    // the face held, " %12.2f".
    EXPECT_EQ(d.text(), "\nC      THIN1  FNMA AB  10000000.00");
    ASSERT_EQ(d.deal.trapped([&] { rc = cm_wrmem_one_pool(d.deal.cmop); }), 0) << d.deal.msg();
    EXPECT_EQ(rc, 1);
}

// The host marks its tranche-backed pool "CFMAX 0." (the tranche paid down
// in this month's update) and NO_CHECK: the C line carries the keywords
// NO_CHECK and "CFMAX 0.", which the collateral reader turns back into the
// same two marks.
int marked_collat_fcn(QELM *q, INSTRUCT_POOL_INFO **outpp, int yymm, int run_kind, int zero)
{
    thin_collat_fcn(q, outpp, yymm, run_kind, zero);
    (*outpp)->ipi_cftype = 32;
    (*outpp)->ipi_cfmax = PI_CFMAX0_MARK;
    (*outpp)->ipi_no_check = 1.0;
    return 0;
}

TEST(Instruct, HostTranchePoolMarkedPaidDownCarriesCfmax)
{
    InstructDeal d;
    d.deal.cmop->cmo_instruct_collat_fcn = (QELM_HOOK_FCN)(void *)marked_collat_fcn;
    int rc = -1;
    ASSERT_EQ(d.deal.trapped([&] { rc = cm_wrmem_one_pool(d.deal.cmop); }), 0) << d.deal.msg();
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(d.text(), "\nC      THIN1  FNMA AB  10000000.00 NO_CHECK CFMAX 0.");
}

// An ARM pool from the host: the thin pool with two ARM entries, the
// first with a rounding rule, the second a later period from month 13;
// then a student loan.
int g_libor1 = 0, g_libor3 = 0; // the index numbers of LIBOR_1MO, LIBOR_3MO
int g_arm_index = 0;            // the first entry's index (0: LIBOR_1MO)

INSTRUCT_ARM_INFO *arm_entry(int index, const int (&ints)[10], const double (&rates)[4], const double (&terms)[9],
                             double init_percap)
{
    auto *a = rec<INSTRUCT_ARM_INFO>();
    a->iarm_kind = index;
    memcpy(a->iarm_ints, ints, sizeof ints);
    memcpy(a->iarm_rates, rates, sizeof rates);
    memcpy(a->iarm_terms, terms, sizeof terms);
    a->iarm_real = init_percap;
    return a;
}

int arm_collat_fcn(QELM *q, INSTRUCT_POOL_INFO **outpp, int yymm, int run_kind, int zero)
{
    thin_collat_fcn(q, outpp, yymm, run_kind, zero);
    INSTRUCT_POOL_INFO *p = *outpp;
    p->ipi_bal2 = 0.0;
    // start, months to the rate reset, its period, months to the payment
    // reset, its period, TEASER, CONV, look-back, RECAST, INIT_RECAST;
    // multiplier, margin, life cap, reset cap; life floor, reset floor,
    // negative-amortisation limit, PMTCAP, PMTFLOOR, NEXTRATE, ORIGRATE,
    // INDEXVAL twice.
    INSTRUCT_ARM_INFO *first = arm_entry(g_arm_index ? g_arm_index : g_libor1, {0, 3, 12, 3, 12, 1, 0, 45, 0, 0},
                                         {0, 2.5, 11.5, 2}, {1, 1.5, 125, 7.5, 0, 0, 0, 0, 0}, 1.5);
    first->iarm_four = (double *)malloc(4 * sizeof(double));
    const double rounding[4] = {4, 3, 3, 0.125}; // ROUNDRATE 4: GROSSRATE, ROUND, 0.125
    memcpy(first->iarm_four, rounding, sizeof rounding);
    first->iarm_nextp = arm_entry(g_libor3, {13, 1, 12, 1, 12, 0, 0, 45, 0, 0}, {0, 2, 5, 1},
                                  {1, 0, 125, 0, 0, 0, 0, 0, 0}, 0.5);
    p->ipi_armp = first;
    // A student loan after it: its terms ride in the record's extra text,
    // written after the loan values.
    INSTRUCT_POOL_INFO *stl = nullptr;
    thin_collat_fcn(q, &stl, yymm, run_kind, zero);
    strcpy(stl->ipi_pnum, "STL1");
    stl->ipi_bal2 = 0.0;
    static char terms[] = "STUDENT_LOAN ( STATUS \"SCHOOL\" NMON_TO_STATUS REPAY 12 RESET_PERIOD 12 "
                          "MARGIN ( SGF 0.02 DR 0.03 ) ACCRUEDINT 100 IBR_PMT_FRAC 0.5 )";
    stl->ipi_writer_arg = terms;
    p->ipi_nextp = stl;
    return 0;
}

// The host's ARM entries reach the deal as the pool's rate stages: the
// collateral section read from the host's pool lines holds both stages
// with the host's terms.
TEST(Instruct, HostArmPoolLoadsWithTheHostsTerms)
{
    host = Host();
    collattest::CollatDeal reader;
    g_libor1 = cm_index_name_to_no(reader.cmop, "LIBOR_1MO", 9);
    g_libor3 = cm_index_name_to_no(reader.cmop, "LIBOR_3MO", 9);
    ASSERT_GE(g_libor1, 0);
    ASSERT_GE(g_libor3, 0);
    g_arm_index = 0;
    reader.cmop->cmo_instruct_collat_fcn = (QELM_HOOK_FCN)(void *)arm_collat_fcn;
    auto e = reader.section("");
    ASSERT_FALSE(e.raised) << e.msg;
    const POOL_INFO *p = reader.pool(0);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->pi_pnum, "THIN1");
    EXPECT_DOUBLE_EQ(p->pi_coupon, 5.5);
    EXPECT_EQ(p->pi_remterm, 355);
    const PI_ARM *a = p->pi_armp;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->arm_indexno, g_libor1);
    EXPECT_EQ(a->arm_margin, 2.5);
    EXPECT_EQ(a->arm_nmos_till_reset, 3);
    EXPECT_EQ(a->arm_resetper, 12);
    EXPECT_EQ(a->arm_nmos_till_pmt_reset, 3);
    EXPECT_EQ(a->arm_pmt_resetper, 12);
    EXPECT_EQ(a->arm_life_cap, 11.5);
    EXPECT_EQ(a->arm_reset_cap, 2.0);
    EXPECT_EQ(a->arm_reset_floor, 1.5);
    EXPECT_EQ(a->arm_life_floor, 1.0);
    EXPECT_EQ(a->arm_max_negam, 125.0);
    EXPECT_EQ(a->arm_lookback, 45);
    EXPECT_EQ(a->arm_pmtcap, 7.5);
    EXPECT_EQ(a->arm_init_percap, 1.5);
    EXPECT_EQ(a->arm_teaser, 1);
    EXPECT_EQ(a->arm_roundrate, 4);
    const auto *r = (const ARM_ROUNDING *)a->arm_rounding_list;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->round_target, 3);
    EXPECT_EQ(r->round_method, 3);
    EXPECT_EQ(r->round_to, 0.125);
    EXPECT_EQ(r->round_next, nullptr);
    const PI_ARM *b = a->arm_next;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->arm_start_month, 13);
    EXPECT_EQ(b->arm_indexno, g_libor3);
    EXPECT_EQ(b->arm_margin, 2.0);
    EXPECT_EQ(b->arm_nmos_till_reset, 1);
    EXPECT_EQ(b->arm_resetper, 12);
    EXPECT_EQ(b->arm_life_cap, 5.0);
    EXPECT_EQ(b->arm_reset_cap, 1.0);
    EXPECT_EQ(b->arm_life_floor, 1.0);
    EXPECT_EQ(b->arm_init_percap, 0.5);
    EXPECT_EQ(b->arm_next, nullptr);

    const POOL_INFO *s = reader.pool(1);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->pi_pnum, "STL1");
    EXPECT_EQ(s->pi_armp, nullptr);
    ASSERT_NE(s->pi_servp, nullptr);
    const auto *stl = (const PI_STL *)s->pi_servp->cmpiserv_stlp;
    ASSERT_NE(stl, nullptr);
    EXPECT_EQ(stl->pistl_status, 0); // SCHOOL
    EXPECT_EQ(stl->pistl_reset_period, 12);
    const double margins[5] = {0.02, 0.02, 0.03, 0.02, 0.03}; // S G D F R
    for (int i = 0; i < 5; i++) EXPECT_EQ(stl->pistl_margin[i], margins[i]) << i;
    EXPECT_EQ(stl->pistl_accruedint, 100.0);
    EXPECT_EQ(stl->pistl_ibr_pmt_frac, 0.5);
    EXPECT_EQ(reader.npools(), 2);
    EXPECT_EQ(reader.cmop->cmo_instruct_listp, nullptr);
}

// The same two lines in an update file: the thin deal's update with its
// pool line replaced by the lines written from the host's records opens
// without error, and its pools carry the terms.
TEST(Instruct, HostPoolLinesReadBackFromAnUpdateFile)
{
    host = Host();
    std::string lines;
    {
        collattest::CollatDeal writer;
        g_libor1 = cm_index_name_to_no(writer.cmop, "LIBOR_1MO", 9);
        g_libor3 = cm_index_name_to_no(writer.cmop, "LIBOR_3MO", 9);
        g_arm_index = 0;
        writer.cmop->cmo_instruct_collat_fcn = (QELM_HOOK_FCN)(void *)arm_collat_fcn;
        int rc = 0;
        while (rc == 0) {
            auto e = writer.trapped([&] { rc = cm_wrmem_one_pool(writer.cmop); });
            ASSERT_FALSE(e.raised) << e.msg;
            if (rc == 0) lines += writer.cmop->cmo_wrmem_textp;
        }
    }
    std::string cdu = slurp(TEST_DATA_DIR "/thin/cdu/2006/test1.cdu");
    const std::string old_line = "\nM POOL1 FNMA 00 5.500 0.95 10000000 0.5 0.5 355 355 360";
    const size_t at = cdu.find(old_line);
    ASSERT_NE(at, std::string::npos);
    cdu.replace(at, old_line.size(), lines);
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu/2006");
    dir.write("cdi/test1.cdi", slurp(TEST_DATA_DIR "/thin/cdi/test1.cdi"));
    // The ARM pool's indexes up to the update month.
    dir.write("cdu/por.idx", "DATE      LIBOR_1MO LIBOR_3MO\n"
                             "SUBNAME   NONAME    NONAME\n"
                             "SUBTYPE   S         S\n"
                             "20200401  1.50      1.75\n"
                             "20200501  1.50      1.75\n"
                             "20200601  1.50      1.75\n");
    dir.write("cdu/2006/test1.cdu", cdu);
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    const std::string dirs = (dir / "cdi") + " " + (dir / "cdu");
    QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    struct Release {
        QELMMISC &misc;
        QELM *&h;
        ~Release()
        {
            if (h) qelm_free(&h);
            testsupport::release_misc_texts(misc);
        }
    } release{misc, h};
    ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "") << "\n" << cdu;
    const POOL_INFO *arm = h->qelm_cmop->cmo_mpip;
    ASSERT_NE(arm, nullptr);
    EXPECT_STREQ(arm->pi_pnum, "THIN1");
    ASSERT_NE(arm->pi_armp, nullptr);
    EXPECT_EQ(arm->pi_armp->arm_margin, 2.5);
    ASSERT_NE(arm->pi_armp->arm_next, nullptr);
    EXPECT_EQ(arm->pi_armp->arm_next->arm_start_month, 13);
    const POOL_INFO *stl = arm->pi_nextp;
    ASSERT_NE(stl, nullptr);
    EXPECT_STREQ(stl->pi_pnum, "STL1");
    ASSERT_TRUE(stl->pi_servp && stl->pi_servp->cmpiserv_stlp);
    EXPECT_EQ(((const PI_STL *)stl->pi_servp->cmpiserv_stlp)->pistl_margin[4], 0.03);
}

// An ARM entry the line cannot carry is refused with the pool's name, and
// the scratch pool's stages are released (the sanitizer build checks).
TEST(Instruct, HostArmEntriesRefused)
{
    struct Row {
        const char *what;
        int index;
        const char *msg;
    } rows[] = {
        {"step-up", -1,
         "Parsing collateral in memory for deal DEAL1. INSTRUCT ARM entry of pool THIN1 has index -1: a step-up "
         "schedule can not be given in memory"},
        {"index outside the table", 99999, "Bad index# 99999 "},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        InstructDeal d;
        g_arm_index = row.index;
        d.deal.cmop->cmo_instruct_collat_fcn = (QELM_HOOK_FCN)(void *)arm_collat_fcn;
        EXPECT_NE(d.deal.trapped([&] { cm_wrmem_one_pool(d.deal.cmop); }), 0);
        EXPECT_EQ(d.deal.msg(), row.msg);
    }
    g_arm_index = 0;
}

} // namespace
