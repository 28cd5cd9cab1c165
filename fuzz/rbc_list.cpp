/*
** Fuzz target: purchase and sale instruction lists (RBC_INFO) decoded from
** the input and handed to the list executors on the thin deal.
**
** The deal is tests/data/thin/cdi/test1.cdi (bonds A and B over the one
** pool POOL1), kept below as text, written once into a temporary
** directory and opened at issue for every input; its collateral is then
** projected at 0 % CPR and the trades happen in collateral period 3. The
** input decodes as:
**   byte 0: bit 0 a sale list (else a purchase list); for a purchase, bit 1
**           the host's buy call (else the replace hook's answer about an
**           offered TBA pool); for a sale, bits 1-2 the sale mode (0 to 2);
**   byte 1: the number of instructions (0 to 7);
**   bytes 2-5: two 16-bit values read as hundreds of dollars (0x8000 not a
**           number): the cash and the funded amount of a purchase, or the
**           price and the percentage (or principal) of a sale;
**   then per instruction 5 bytes: its type (0 to 5; 5 is no type), the
**           pool it names (0 none, 1 and 2 two pools the host made, 3 the
**           offered pool, 4 the deal's pool), a 16-bit amount in hundreds
**           (0x8000 not a number), and flags: bit 0 a record the library
**           did not make (no self pointer), bits 1-3 a small group number.
** A host pool is marked TBA and made internally unless flag bit 4 of the
** first instruction naming it is set; bit 5 gives it group 1, which the
** deal does not have.
** A refusal with its message is the expected outcome, and a refused list
** must be left with the host, who releases it and every pool its records
** still name (a list that failed part-way no longer names the pools it
** released or bought); a crash, a leak, a double release or a sanitizer
** report is a find. Work is bounded: at
** most 7 instructions, and allocations above a cap fail.
*/
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/cfrun/cmoi_speeds.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmocollat_setup.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/waterfall/cmorules_trade.h"
#include "fuzz/fuzz_bounds.h"
#include "fuzz/fuzz_dealfile.h"
#include "sys/commutil_mem.h"

namespace {

constexpr size_t kAllocCap = 1024 * 1024;
constexpr int kMaxRecords = 7;
constexpr size_t kHeadBytes = 6;
constexpr size_t kRecordBytes = 5;

const char kDeal[] = "! TEST1.CDI\n"
                     "FULL_DEALNAME: TEST PASS-THROUGH DEAL ONE\n"
                     "! ISSUE DATE: 20200101\n"
                     "! SETTLEMENT DATE: 20200130\n"
                     "!\n"
                     "! Tranche \"A\" SEQ\n"
                     "   Block  $ 6000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n"
                     "!\n"
                     "! Tranche \"B\" SEQ\n"
                     "   Block  $ 4000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n"
                     "!\n"
                     "! CMO Block Payment Rules\n"
                     "!----------\n"
                     "pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n"
                     "!\n"
                     "!----------------------\n"
                     "! Collateral\n"
                     "!\n"
                     "   FNMA    20200101        24       24  FALSE\n"
                     "!\n"
                     "M POOL1 FNMA 00 5.500 1.0 10000000 0.5 0.5 360 360 360\n";

const double kZeroCpr[] = {0.0, 0.0};

double hundreds(const uint8_t *p)
{
    const uint16_t v = (uint16_t)(p[0] | (p[1] << 8));
    return v == 0x8000 ? __builtin_nan("") : (int16_t)v * 100.0;
}

/* A pool as a host makes it for a purchase: the thin pool's terms. */
POOL_INFO *host_pool(CMO *cmop, const char *name, bool tba, int groupno)
{
    POOL_INFO *pip = cm_alloc_pip(cmop);
    snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "%s", name);
    pip->pi_agency = 1;
    pip->pi_coupon = 5.5;
    pip->pi_factors[0] = 1.0;
    pip->pi_origbal = pip->pi_curbal = 1.0;
    pip->pi_servfee = pip->pi_bv_servfee = 0.5;
    pip->pi_remterm = pip->pi_bv_remterm = 360;
    pip->pi_origterm = 360;
    pip->pi_pct_princ = pip->pi_pct_int = 100.0;
    pip->pi_groupno = groupno;
    if (tba) {
        cm_pi_own_internalp(cmop, pip)->piinternal_made_internally = 1;
        cm_pars_make_loanattrp(cmop, pip)->loanattr_tba = 1;
    }
    return pip;
}

/* The deal's collateral projected to period 3, as a run has it when its
** rules trade. */
bool set_up(CMO *c)
{
    CmoTrap trap(c);
    try {
        if (!c->cmo_pool_mbp) c->cmo_pool_mbp = cmomb_alloc_realloc(c, nullptr, 1, 0);
        cm_cluster_collat(c, 1, 1);
        cmo_ispeeds(c, CMO_SPEED_CPR, 1, kZeroCpr, nullptr);
        cmo_setup_collat_cf(c, 1);
        cmo_collat_cf(c, nullptr, 1);
        trap.end();
    } catch (const norva::CmoJump &) {
        trap.restore();
        return false;
    }
    c->cmo_collatper = c->cmo_collat_per = 3;
    c->cmo_curdate = 20200425;
    return true;
}

void trade(CMO *c, const uint8_t *data, size_t size)
{
    const bool sale = data[0] & 1;
    const bool from_interface = (data[0] >> 1) & 1;
    const int sale_mode = ((data[0] >> 1) & 3) % 3;
    int n = data[1] % (kMaxRecords + 1);
    if ((size_t)n > (size - kHeadBytes) / kRecordBytes) n = (int)((size - kHeadBytes) / kRecordBytes);
    const double first = hundreds(data + 2), second = hundreds(data + 4);

    /* The two host pools, made when an instruction first names one. */
    POOL_INFO *made[2] = {nullptr, nullptr};
    POOL_INFO *offered = sale || from_interface ? nullptr : host_pool(c, "RL1[2004]", true, 0);
    std::vector<RBC_INFO *> records;
    std::vector<POOL_INFO *> picked; /* each record's pool as given */
    RBC_INFO *head = nullptr, **tail = &head;
    for (int k = 0; k < n; k++) {
        const uint8_t *p = data + kHeadBytes + k * kRecordBytes;
        auto *r = (RBC_INFO *)norvasys_sizemalloc_exact(sizeof(RBC_INFO), &c->cmo_sys, nullptr);
        memset(r, 0, sizeof *r);
        r->rbc_pip_type = p[0] % 6;
        switch (p[1] % 5) {
        case 1:
        case 2: {
            POOL_INFO *&hp = made[p[1] % 5 - 1];
            if (!hp) hp = host_pool(c, p[1] % 5 == 1 ? "HOST1" : "HOST2", !(p[4] & 0x10), (p[4] & 0x20) ? 1 : 0);
            r->rbc_pip = hp;
            break;
        }
        case 3: r->rbc_pip = offered; break;
        case 4: r->rbc_pip = c->cmo_mpip; break;
        default: break;
        }
        r->rbc_amt = hundreds(p + 2);
        r->rbc_groupno = (p[4] >> 1) & 7;
        r->rbc_self = (p[4] & 1) ? nullptr : r;
        *tail = r;
        tail = &r->rbc_next;
        records.push_back(r);
        picked.push_back(r->rbc_pip);
    }

    /* What a carried-out list does with a host pool: an RBC_HOLD releases
    ** it, an RBC_PIP_NEW makes it the deal's; otherwise it stays the host's. */
    bool held_pool[2] = {false, false}, bought_pool[2] = {false, false};
    for (const RBC_INFO *r : records)
        for (int i = 0; i < 2; i++)
            if (made[i] && r->rbc_pip == made[i]) {
                held_pool[i] = held_pool[i] || r->rbc_pip_type == RBC_HOLD;
                bought_pool[i] = bought_pool[i] || r->rbc_pip_type == RBC_PIP_NEW;
            }

    int took = 0;
    bool refused = false;
    CmoTrap trap(c);
    try {
        if (sale) {
            cmo_sell_collat_rbc_list(c, head, sale_mode, first, second);
        } else {
            double held = 0;
            took = cmo_buy_collat_rbc_list(c, head, from_interface, from_interface ? nullptr : offered, 0, &held, first,
                                           second);
        }
        trap.end();
    } catch (const norva::CmoJump &) {
        trap.restore();
        refused = true;
    }
    auto in_deal = [c](const POOL_INFO *hp) {
        for (const POOL_INFO *p = c->cmo_mpip; p; p = p->pi_nextp)
            if (p == hp) return true;
        return false;
    };
    if (refused) {
        /* A refused list is still the host's, records and pools alike, except
        ** what a list that failed part-way had already done: a pool it
        ** released or made the deal's, whose record no longer names it. The
        ** host goes by the records alone, as a host must. */
        for (POOL_INFO *&hp : made) {
            if (!hp) continue;
            bool released = false;
            for (size_t k = 0; k < records.size(); k++)
                if (picked[k] == hp && !records[k]->rbc_pip) released = true;
            if (!released) cm_free_pip(c, &hp);
        }
        for (RBC_INFO *r : records) norvasys_free(r, sizeof *r, nullptr, nullptr);
        if (offered && in_deal(offered)) offered = nullptr;
    } else {
        /* The list took every record. */
        for (int i = 0; i < 2; i++)
            if (made[i] && !held_pool[i] && !bought_pool[i]) cm_free_pip(c, &made[i]);
    }
    if (offered && !took) cm_free_pip(c, &offered);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < kHeadBytes || size > kHeadBytes + kMaxRecords * kRecordBytes) return 0;
    static bool written = false;
    if (!written) fuzzdealfile::write_deal((const uint8_t *)kDeal, sizeof kDeal - 1), written = true;
    qelm_use_case_sensitive_path = 1;
    fuzzbound::AllocCap cap(kAllocCap);
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    misc.qelmmisc_hide_errmsgs = 1;
    const std::string dirs = fuzzdealfile::work_dir() + " " + fuzzdealfile::work_dir();
    QELM *qelmp = qelm_deal(&misc, dirs.c_str(), "FUZZDEAL", 0, 20200130, 0, 0, nullptr, nullptr);
    if (qelmp) {
        qelmp->qelm_return_if_error = 1;
        if (CMO *c = qelmp->qelm_cmop; c && set_up(c)) trade(c, data, size);
        qelm_free(&qelmp);
    }
    fuzzdealfile::empty_block(&misc);
    return 0;
}
