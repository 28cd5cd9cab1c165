// Deal text written from host memory: INSTRUCT records of a deal like the
// first deal (two tranches, one schedule) written as deal text and compared
// with the text a deal file would hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/qelm_handle_min.h"
#include "engine/parse/cmowrmem.h"
#include "support/deal_record.h"
#include "support/fileio.h"

namespace {

using testsupport::OneRecordDeal;
using testsupport::slurp;

// Gives a string field its own heap copy, which free can release, instead of a pointer to a
// literal.
char *dup(const char *s) { return strdup(s); }

// Zero-filled memory, so a field that a callback leaves unset reads as 0 or null; that is what
// ends the tranche chain after B. No constructor runs, so T must be a plain C record.
template <class T>
T *rec()
{
    return (T *)calloc(1, sizeof(T));
}

// What the callbacks hand over and what they saw.
struct Host {
    // Makes the callbacks return 0 without touching *outpp: an answer that reports success but
    // brings no record.
    bool null_answer = false;
    // Goes into B's block only; A's block keeps 0.
    int daycount = 1;
    bool no_blocks = false;
    QELM *seen_handle = nullptr;
    CMO *seen_cmop = nullptr;
    std::string seen_name;
    // The stage the deal was in while the callback ran, or -1 when g_cmop named no deal.
    int seen_stage = -1;
} host;

CMO *g_cmop = nullptr;

// Copies the name instead of keeping the pointer, because the handle's name is switched back once
// the callback returns. The callbacks call this before they look at null_answer, so a null answer
// is recorded too.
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
    b->ibd_optional_redemption = dup("10% CLEANUP");
    b->ibd_payrules = dup("PAY : SEQ ( A, B )");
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
    // With B's 400,000 this makes up the 1,000,000 deal size that body_fcn states.
    ab->iblk_balance = 600000;
    ab->iblk_coupon = 5.5;
    ab->iblk_dated_date = 20200101;
    ab->iblk_next_date = 20200225;
    a->itr_blkp = host.no_blocks ? nullptr : ab;
    // A block left out of the record is reachable from nowhere else, so it has to be released
    // here.
    if (host.no_blocks) free(ab);
    auto *b = rec<INSTRUCT_TRBLK_INFO>();
    strcpy(b->itr_name, "B");
    b->itr_description = dup("FLOATER");
    b->itr_date = 20200130;
    auto *bb = rec<INSTRUCT_BLK_INFO>();
    bb->iblk_pmts_per_year = 4;
    bb->iblk_balance = 400000;
    bb->iblk_dated_date = 20200101;
    bb->iblk_next_date = 20200225;
    bb->iblk_daycount = host.daycount;
    bb->iblk_floating = 1;
    bb->iblk_formula = dup("LIBOR_1MO + 0.5");
    bb->iblk_n_steps = 1;
    bb->iblk_steps[0].irs_cap = 8;
    b->itr_blkp = bb;
    // Only the head, A, is handed over; B is reached through this link.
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
    // Length of both arrays below. They come from malloc, not calloc, so each of the two entries
    // must be set.
    s->isa_n = 2;
    s->isa_dates = (long long *)malloc(2 * sizeof(long long));
    s->isa_values = (double *)malloc(2 * sizeof(double));
    s->isa_dates[0] = 20200225, s->isa_dates[1] = 20200325;
    s->isa_values[0] = 1000, s->isa_values[1] = 900.5;
    *outpp = s;
    return 0;
}

int collat_fcn(QELM *q, INSTRUCT_POOL_INFO **outpp, int, int, int)
{
    see(q);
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
    // Matches neither A nor B; the refusal message ends with this name.
    strcpy(u->itru_name, "NOSUCH");
    *outpp = u;
    return 0;
}

class InstructDeal {
public:
    InstructDeal() : deal("")
    {
        // Clears the settings and sightings of the previous deal. A test must therefore change
        // host after it constructs its InstructDeal, or the change is lost.
        host = Host();
        g_cmop = deal.cmop;
        // The name is replaced with memory taken from the deal's own cmo_sys. DEAL1 then appears
        // in the expected messages and as the child's name in the handle test.
        norvasys_free(deal.cmop->cmo_dealname, 0, &deal.cmop->cmo_sys, nullptr);
        deal.cmop->cmo_dealname = norvasys_cpymalloc("DEAL1", &deal.cmop->cmo_sys, nullptr);
        // The cast through void * drops the parameter list, so the compiler cannot check a
        // callback against its slot: body_fcn takes two arguments, collat_fcn five. A changed
        // signature has to be matched by hand.
        deal.cmop->cmo_instruct_body_fcn = (QELM_HOOK_FCN)(void *)body_fcn;
        deal.cmop->cmo_instruct_trblk_fcn = (QELM_HOOK_FCN)(void *)trblk_fcn;
        deal.cmop->cmo_instruct_sched_fcn = (QELM_HOOK_FCN)(void *)sched_fcn;
        deal.cmop->cmo_instruct_collat_fcn = (QELM_HOOK_FCN)(void *)collat_fcn;
        deal.cmop->cmo_instruct_trblk_updt_fcn = (QELM_HOOK_FCN)(void *)trblku_fcn;
    }
    // This body runs before the member deal is destroyed, so deal.cmop still exists here.
    ~InstructDeal()
    {
        cm_free_instruct(deal.cmop);
        g_cmop = nullptr;
    }
    // The body's text is read from the parser's buffer, while tranches and schedules are read from
    // cmo_wrmem_textp through text().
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
    EXPECT_EQ(host.seen_stage, INSTRUCT_BODY);
    // The stage names the section only while its callback runs, and is back at 0 afterwards.
    EXPECT_EQ(d.deal.cmop->cmo_instruct_stage, 0);

    ASSERT_EQ(d.deal.trapped([&] { cm_wrmem_tranches(d.deal.cmop); }), 0) << d.deal.msg();
    EXPECT_EQ(d.text(), golden("deal1_tranches.txt"));
    EXPECT_EQ(d.deal.cmop->cmo_less_than_monthly_payer, 1); // B pays quarterly
    EXPECT_EQ(d.deal.cmop->cmo_instruct_listp, nullptr);

    ASSERT_EQ(d.deal.trapped([&] { rc = cm_wrmem_one_schedule(d.deal.cmop); }), 0) << d.deal.msg();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(d.text(), golden("deal1_schedule.txt"));
    EXPECT_EQ(host.seen_stage, INSTRUCT_SCHEDULES);
    // sched_fcn would hand over a fresh PAC record if asked again, so an answer of 1 shows that
    // the end of the one-record list is reported instead of the list being fetched anew.
    ASSERT_EQ(d.deal.trapped([&] { rc = cm_wrmem_one_schedule(d.deal.cmop); }), 0) << d.deal.msg();
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(d.deal.cmop->cmo_instruct_listp, nullptr);

    // Pool lines are the update-file writer's, not built yet.
    EXPECT_NE(d.deal.trapped([&] { cm_wrmem_one_pool(d.deal.cmop); }), 0);
    EXPECT_EQ(d.deal.msg(), "qelm_write_cdu_1pool: not yet supported");
}

TEST(Instruct, RefusedRecords)
{
    struct Row {
        const char *what;
        // Plain function pointers, so the lambdas in the rows can capture nothing; a setup works
        // through the global host.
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
             // The setup is empty because trblku_fcn names an unknown tranche by default.
             cm_wrmem_cdu_body(c);
             return 0;
         },
         "Parsing record in memory for deal DEAL1. Incorrect updt tranche name in INSTRUCT_TRBLKU_INFO NOSUCH"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // A new deal for each row keeps one row's error and stage out of the next, and it must
        // come before setup because its constructor resets host.
        InstructDeal d;
        r.setup();
        EXPECT_NE(d.deal.trapped([&] { r.run(d.deal.cmop); }), 0);
        EXPECT_EQ(d.deal.msg(), r.msg);
        // The stage has to be cleared on the error path as well, not only after a successful call.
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
    // The argument is months between payments, not the payments per year the blocks hold: B's 4 a
    // year is 12 / 4 = 3 months, "Q". Both 0 and 24 give "NO", while 2 gives "?".
    const struct {
        int months;
        const char *name;
    } rows[] = {{0, "NO"}, {1, "M"}, {2, "?"}, {3, "Q"}, {6, "S"}, {12, "A"}, {24, "NO"}};
    for (const auto &r : rows) EXPECT_STREQ(freq_mos_str(r.months), r.name) << r.months;
}

// While a callback runs for a child deal the top deal's handle names the
// child; afterwards, and after an error, it names the top deal again.
TEST(Instruct, HandleNamesTheChildDuringItsCallback)
{
    InstructDeal top, child;
    g_cmop = child.deal.cmop;
    QELM handle{};
    handle.qelm_magic = QELM_MAGIC;
    handle.qelm_cmop = top.deal.cmop;
    // Differs from DEAL1, so the name seen in the callback tells whether the switch took place.
    char topname[] = "TOPDEAL";
    handle.qelm_dealname = topname;
    top.deal.cmop->cmo_assoc_qelmp = &handle;
    // The child has no handle of its own set here; the top deal's handle is found through these
    // links.
    child.deal.cmop->cmo_where_is_matriarch = top.deal.cmop;
    child.deal.cmop->cmo_parent_cmop = top.deal.cmop;
    ASSERT_EQ(child.deal.trapped([&] { cm_wrmem_cdi_body(child.deal.cmop); }), 0) << child.deal.msg();
    EXPECT_EQ(host.seen_handle, &handle);
    EXPECT_EQ(host.seen_cmop, child.deal.cmop);
    EXPECT_EQ(host.seen_name, "DEAL1");
    EXPECT_EQ(handle.qelm_cmop, top.deal.cmop);
    // Compares pointers, not characters: the handle must get back the very same string, not an
    // equal copy.
    EXPECT_EQ(handle.qelm_dealname, topname);
    // Second pass, where the call ends in an error and the handle must still be restored.
    host.null_answer = true;
    EXPECT_NE(child.deal.trapped([&] { cm_wrmem_tranches(child.deal.cmop); }), 0);
    EXPECT_EQ(handle.qelm_cmop, top.deal.cmop);
    EXPECT_EQ(handle.qelm_dealname, topname);
    // Unlinks the deals before the locals go. The handle and topname are destroyed before child
    // and top, and child before top, so no deal is torn down while pointing at something already
    // gone.
    child.deal.cmop->cmo_where_is_matriarch = nullptr;
    child.deal.cmop->cmo_parent_cmop = nullptr;
    top.deal.cmop->cmo_assoc_qelmp = nullptr;
}

} // namespace
