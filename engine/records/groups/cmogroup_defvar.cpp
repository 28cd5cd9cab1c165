/*
** The records of the collateral #vars, made, read and released: the sorted
** per-period key tables of STSUM variables, the loan-value records of
** LOANVAL variables (collateral ones by period in blocks of the anchor,
** STATIC and PAYRULE ones in the loan's servicing record), the level chain
** of STICKY variables and the reset of one variable's period. The
** accumulation of a period over the loans is the projection's
** (engine/groups/cmoplgrp_defvar.cpp).
*/
#include "engine/records/groups/cmogroup_defvar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmodefine.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease_hooks.h"
#include "engine/runtime/cmovects.h"
#include "sys/commutil_mem.h"

namespace {

// The second call keeps the noreturn promise should cm_errdie come back. Code after a fatal here
// relies on that, for instance by using a pointer just tested for null.
[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

/* ---- Loan-value records ---- */

/* A record: its slot count, then the slots. */
struct LvRec {
    // The header is 16 bytes, which keeps the doubles behind it aligned. The count is the record's
    // own and is what slot_of checks against.
    int64_t lv_nvals;
    int64_t lv_spare;
};
double *slots(LvRec *r) { return (double *)(r + 1); }
// A record with 3 slots takes 16 + 24 = 40 bytes.
int64_t rec_size(int n) { return (int64_t)sizeof(LvRec) + (int64_t)n * (int64_t)sizeof(double); }

/* A block of records of one period: the chain of a period is a list of blocks. */
struct LvBlock {
    // The records lie directly behind this header. lvb_used counts those handed out from lvb_cap,
    // and lvb_nvals keeps the slot count the block was laid out with.
    LvBlock *lvb_next;
    int32_t lvb_cap;
    int32_t lvb_used;
    int32_t lvb_nvals;
    int32_t lvb_spare;
};
// Records are spaced by the block's own slot count: with 3 slots, record 2 begins 80 bytes after
// the block header.
LvRec *block_rec(LvBlock *b, int k) { return (LvRec *)((char *)(b + 1) + (int64_t)k * rec_size(b->lvb_nvals)); }

// Makes a zeroed record outside any block, for the static and payrule values. The loan's servicing
// record owns it, and cm_free_pi_loanval_recs releases it.
LvRec *new_standalone(CMO *cmop, int n)
{
    auto *r = (LvRec *)norvasys_sizemalloc_exact(rec_size(n), &cmop->cmo_sys, nullptr);
    std::memset(r, 0, (size_t)rec_size(n));
    r->lv_nvals = n;
    return r;
}

/* The slot of the record, or nullptr (raised unless the error-checking level is negative). */
double *slot_of(CMO *cmop, LvRec *r, int slot)
{
    // The limit is the count stored in this record, not the anchor's count, since the record is
    // only as long as it was when made.
    if (slot < 0 || slot >= r->lv_nvals) {
        if (cm_cmoerrp(cmop)->cmoerr_errchk_level >= 0) {
            char msg[120];
            snprintf(msg, sizeof msg, "CM_ACCESS_COLLAT_LOANVAL_DEFINEVAR: bad loanval_id: %d", slot);
            fatal(cmop, msg);
        }
        return nullptr;
    }
    return slots(r) + slot;
}

/* The loan's records by period, made on first use. */
CMO_PI_LOANVALS *pi_loanvals(CMO *cmop, CMO_PISERV_INFO *sp)
{
    // The structure belongs to the servicing record and is released by cm_free_pi_loanval_recs;
    // the records it points to belong to the anchor's blocks.
    auto *lvp = (CMO_PI_LOANVALS *)sp->cmpiserv_collat_loanvalp;
    if (!lvp) {
        lvp = (CMO_PI_LOANVALS *)norvasys_sizemalloc_exact(sizeof(CMO_PI_LOANVALS), &cmop->cmo_sys, nullptr);
        std::memset(lvp, 0, sizeof *lvp);
        sp->cmpiserv_collat_loanvalp = lvp;
    }
    return lvp;
}

/* The loan's collateral record of period per, or nullptr. */
void *pi_record(const POOL_INFO *pip, int per)
{
    // per must not be negative, as it is used as an index; the callers see to that.
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const auto *lvp = sp ? (const CMO_PI_LOANVALS *)sp->cmpiserv_collat_loanvalp : nullptr;
    if (!lvp) return nullptr;
    if (lvp->piloanval_vper && per < lvp->piloanval_nper && lvp->piloanval_vper[per]) return lvp->piloanval_vper[per];
    // Period 0 has a second link, used when the vector is absent or has no entry for it. Other
    // periods have no such fallback.
    return per == 0 ? lvp->piloanval_first : nullptr;
}

/* Makes record r the anchor's current one for the duration of a scope. */
struct CurrentRecord {
    // cm_access_loanval_definevar works on the anchor's current record and takes none as an
    // argument. This object puts a chosen record there and restores the former one on leaving the
    // scope, also on an early return.
    DEFINEVAR_LOANVAL_ANCHOR *ap;
    void *saved;
    CurrentRecord(DEFINEVAR_LOANVAL_ANCHOR *a, void *r) : ap(a), saved(a->dlva_cur) { a->dlva_cur = r; }
    ~CurrentRecord() { ap->dlva_cur = saved; }
};

/* The static record field of the variable's kind. */
void **static_field(CMO_PISERV_INFO *sp, const DEFINEVAR *dvp, int forecast)
{
    // Variables of other kinds have one static record, so forecast matters for PAYRULE variables
    // alone.
    if (dvp->dv_kind != DV_KIND_PAYRULE) return &sp->cmpiserv_loanvalp;
    return forecast ? &sp->cmpiserv_payrule_loanvalpv_fcast : &sp->cmpiserv_payrule_loanvalpv;
}

// Must choose by the same kind as static_field, because the anchor's slot count sizes the record
// found there.
DEFINEVAR_LOANVAL_ANCHOR *static_anchor(CMO *cmop, const DEFINEVAR *dvp)
{
    return dvp->dv_kind == DV_KIND_PAYRULE ? cmop->cmo_payrule_loanval_anchor : cmop->definevar_staticloanval_anchor;
}

/* ---- STSUM keys ---- */

bool is_text_handle(double a) { return a >= 4.496e-23 && a <= 4.49699999e-23; }

/* -1, 0 or 1: a before, equal to, after b. */
int compare_key(double a, double b)
{
    // Handles must match exactly. At their size the tolerance below would come to about 1.4e-32,
    // and two different handles closer than that would be taken for the same text.
    if (is_text_handle(a) || is_text_handle(b)) {
        if (a == b) return 0;
        return a < b ? -1 : 1;
    }
    // The tolerance is relative, with a small fixed part for keys at zero. For 100 it is 1e-8, so
    // 100.000000005 is equal and 100.00000002 is not.
    if (std::fabs(a - b) <= std::fabs(a) * 1e-10 + 1e-32) return 0;
    return a < b ? -1 : 1;
}

// The size is worked out again from the variable's key count, so that count must not change while
// records exist.
void free_stsum_list(CMO *cmop, const DEFINEVAR *dvp, CMO_DV_STSUM *r)
{
    const int64_t size = (int64_t)sizeof(CMO_DV_STSUM) + (int64_t)dvp->dv_n_stsum_keys * (int64_t)sizeof(double);
    while (r) {
        CMO_DV_STSUM *next = r->stsum_next;
        norvasys_free(r, size, &cmop->cmo_sys, nullptr);
        r = next;
    }
}

} // namespace

/* Entries of a #var's period vectors: the periods they were last sized for
** (engine/runtime/cmovects.cpp) and the margin. */
int cm_definevar_nvect(const CMO *cmop)
{
    // With 360 periods allocated and 400 in the deal the result is 360 plus the margin, so an
    // index below it stays within the vectors; with none allocated yet, the deal's own count is
    // used.
    const int a = cmop->cmo_collat_nper_allocated, n = cmop->cmo_collat_nper;
    return (a > 0 ? std::min(a, n) : n) + CMO_VECT_EXTRA;
}

/* ---- STSUM ---- */

CMO_DV_STSUM *cm_new_definevar_stsum(CMO *cmop, const DEFINEVAR *dvp)
{
    // The keys follow the record in the same allocation. The caller fills in the keys and the sum
    // and passes the record to cm_access_collat_stsum_definevar, which takes it over in every
    // case.
    const int64_t size = (int64_t)sizeof(CMO_DV_STSUM) + (int64_t)dvp->dv_n_stsum_keys * (int64_t)sizeof(double);
    auto *r = (CMO_DV_STSUM *)norvasys_sizemalloc_exact(size, &cmop->cmo_sys, nullptr);
    std::memset(r, 0, (size_t)size);
    return r;
}

void cm_access_collat_stsum_definevar(CMO *cmop, int per, DEFINEVAR *dvp, CMO_DV_STSUM *recp, int access)
{
    if (access != 0) {
        // fatal does not return, so the record taken over is released first. A new record is
        // zeroed, so its chain ends after itself.
        free_stsum_list(cmop, dvp, recp);
        fatal(cmop, "CM_ACCESS_COLLAT_STSUM_DEFINEVAR: bad access_code");
    }
    if (!dvp->dv_stsum_lists || per < 0 || per >= dvp->dv_stsum_nlists) {
        free_stsum_list(cmop, dvp, recp);
        fatal(cmop, "Internal error: the period's STSUM table is missing");
    }
    recp->stsum_next = nullptr;
    const int nkeys = dvp->dv_n_stsum_keys;
    // Walking the links instead of the records lets the insertion at the end work the same for the
    // head, the middle and the tail.
    CMO_DV_STSUM **linkp = (CMO_DV_STSUM **)&dvp->dv_stsum_lists[per];
    const double *keys = cm_definevar_stsum_keys(recp);
    while (*linkp) {
        CMO_DV_STSUM *r = *linkp;
        const double *rk = cm_definevar_stsum_keys(r);
        int c = 0;
        // The first key that differs decides: keys 1, 5 come before 1, 7 through the second key.
        for (int i = 0; i < nkeys && c == 0; i++) c = compare_key(keys[i], rk[i]);
        // Equal keys merge into the record already there, keeping one record for each key
        // combination. Without keys the comparison stays 0 and nothing merges, so such records are
        // appended in order of arrival.
        if (nkeys > 0 && c == 0) {
            r->stsum_sum += recp->stsum_sum;
            free_stsum_list(cmop, dvp, recp);
            return;
        }
        // The list is ascending, so the first larger record marks the place to insert and no equal
        // one can follow.
        if (nkeys > 0 && c < 0) break;
        linkp = &r->stsum_next;
    }
    recp->stsum_next = *linkp;
    *linkp = recp;
}

// A period outside the table or a missing table is ignored. The head is cleared, so the period can
// be filled again.
void cm_free_definevar_stsum_1per(CMO *cmop, DEFINEVAR *dvp, int per)
{
    if (!dvp->dv_stsum_lists || per < 0 || per >= dvp->dv_stsum_nlists) return;
    free_stsum_list(cmop, dvp, (CMO_DV_STSUM *)dvp->dv_stsum_lists[per]);
    dvp->dv_stsum_lists[per] = nullptr;
}

// The records go before the array of heads that leads to them.
void cm_free_definevar_stsum_lists(CMO *cmop, DEFINEVAR *dvp)
{
    if (!dvp->dv_stsum_lists) return;
    for (int i = 0; i < dvp->dv_stsum_nlists; i++) cm_free_definevar_stsum_1per(cmop, dvp, i);
    norvasys_free(dvp->dv_stsum_lists, 0, &cmop->cmo_sys, nullptr);
    dvp->dv_stsum_lists = nullptr;
    dvp->dv_stsum_nlists = 0;
}

/* ---- Loan values ---- */

double cm_access_loanval_definevar(CMO *cmop, DEFINEVAR_LOANVAL_ANCHOR *ap, int per, int slot, double *valuep,
                                   int new_record)
{
    // With a negative checking level a bad period or slot quietly yields 0 instead of raising an
    // error.
    const bool check = cm_cmoerrp(cmop)->cmoerr_errchk_level >= 0;
    // per matters only when a record is made. Otherwise the call works on whichever record the
    // anchor has as current, so the caller has to set that first.
    if (new_record) {
        if (per < 0 || per >= ap->dlva_n_alloc || !ap->dlva_v_loanvals) {
            if (!check) return 0.0;
            char msg[160];
            snprintf(msg, sizeof msg, "CM_ACCESS_COLLAT_LOANVAL_DEFINEVAR: collatper overflow %d >= %d", per,
                     ap->dlva_n_alloc);
            fatal(cmop, msg);
        }
        LvBlock **linkp = (LvBlock **)&ap->dlva_v_loanvals[per];
        // Noted before the walk, because only the first block of a period is made large.
        const bool first_of_period = !*linkp;
        while (*linkp && (*linkp)->lvb_next) linkp = &(*linkp)->lvb_next;
        LvBlock *last = *linkp;
        LvRec *r;
        // Records are taken from the last block alone, since a new block is added only once that
        // one is full.
        if (last && last->lvb_used < last->lvb_cap) {
            r = block_rec(last, last->lvb_used++);
        } else {
            const int n = ap->dlva_n_loanvals > 0 ? ap->dlva_n_loanvals : 1;
            /* A period's first block holds a record for every pool, up to
            ** 256 KiB; one record is the least a block holds. */
            int64_t cap = 1;
            // With 40-byte records the limit is 262144 / 40 = 6553, so a deal of 1000 pools gets a
            // block of 1000. Period 0 and further blocks of a period hold one record each.
            if (per >= 1 && first_of_period) cap = std::min<int64_t>(262144 / rec_size(n), cmop->cmo_npools);
            if (cap < 1) cap = 1;
            auto *b = (LvBlock *)norvasys_sizemalloc_exact((int64_t)sizeof(LvBlock) + cap * rec_size(n), &cmop->cmo_sys,
                                                           nullptr);
            b->lvb_next = nullptr;
            b->lvb_cap = (int32_t)cap;
            b->lvb_used = 1;
            b->lvb_nvals = n;
            b->lvb_spare = 0;
            if (last)
                last->lvb_next = b;
            else
                *linkp = b;
            r = block_rec(b, 0);
        }
        // Slots that are read before being written must give 0. The length comes from the anchor's
        // slot count while the spacing comes from the block's, so the count has to stay the same
        // while a block is being filled.
        std::memset(r, 0, (size_t)rec_size(ap->dlva_n_loanvals > 0 ? ap->dlva_n_loanvals : 1));
        r->lv_nvals = ap->dlva_n_loanvals > 0 ? ap->dlva_n_loanvals : 1;
        // The new record stays current after the call, so following calls without new_record reach
        // the same loan's slots.
        ap->dlva_cur = r;
    }
    auto *r = (LvRec *)ap->dlva_cur;
    if (!r) fatal(cmop, "COLLAT LOANVAL variable can be used only in collateral-context expressions");
    /* The shared zeros stand in for a loan without values (the loan-value
    ** loop): every slot reads 0 and nothing is written there. */
    if (ap->dlva_cur == (void *)CMO_ZEROVECT) return 0.0;
    double *s = slot_of(cmop, r, slot);
    if (!s) return 0.0;
    // A null valuep makes this a read; otherwise the slot is written first, and the value returned
    // is the one just stored.
    if (valuep) *s = *valuep;
    return *s;
}

double cm_access_collat_loanval_definevar(CMO *cmop, DEFINEVAR_LOANVAL_ANCHOR *anchorp, int per, int slot,
                                          double *valuep, int new_record, void *pip)
{
    DEFINEVAR_LOANVAL_ANCHOR *ap = anchorp ? anchorp : cmop->cmo_collat_loanval_anchor;
    if (!ap) fatal(cmop, "CM_ACCUM_COLLAT_LOANVAL_DEFINEVAR: null definevar_loanval_anchor");
    // The record has to exist before it can be linked: the lines below take it from dlva_cur,
    // where this call leaves it.
    const double v = cm_access_loanval_definevar(cmop, ap, per, slot, valuep, new_record);
    if (new_record && per >= 0 && pip) {
        auto *p = (POOL_INFO *)pip;
        // Paths that store values fetch the servicing record through cm_pip_servp, while paths
        // that read use pi_servp and accept null.
        CMO_PISERV_INFO *sp = cm_pip_servp(cmop, p);
        CMO_PI_LOANVALS *lvp = pi_loanvals(cmop, sp);
        if (!lvp->piloanval_vper) {
            const int n = cm_definevar_nvect(cmop);
            lvp->piloanval_vper = (void **)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(void *), &cmop->cmo_sys,
                                                                     nullptr);
            // Null marks a period without a record, which pi_record relies on.
            for (int i = 0; i < n; i++) lvp->piloanval_vper[i] = nullptr;
            lvp->piloanval_nper = n;
            cmop->cmo_has_loanvals = 1;
        }
        // A period beyond the vector gets no link; its record still exists in the anchor. The link
        // is borrowed and is cleared by cm_free_loanval_list.
        if (per < lvp->piloanval_nper) lvp->piloanval_vper[per] = ap->dlva_cur;
        if (per == 0) lvp->piloanval_first = ap->dlva_cur;
    }
    return v;
}

double cm_access_pip_collat_loanval_definevar(CMO *cmop, POOL_INFO *pip, int per, int slot)
{
    DEFINEVAR_LOANVAL_ANCHOR *ap = cmop->cmo_collat_loanval_anchor;
    // A negative period is read as period 0. A loan without a record for the period gives 0 and no
    // error.
    void *r = pip && ap ? pi_record(pip, per < 0 ? 0 : per) : nullptr;
    if (!r) return 0.0;
    CurrentRecord cur(ap, r);
    return cm_access_loanval_definevar(cmop, ap, 0, slot, nullptr, 0);
}

double cm_set_static_loanval_definevar(CMO *cmop, void *pip, DEFINEVAR *dvp, double *valuep, int forecast)
{
    if (!valuep) fatal(cmop, "CM_SET_STATIC_LOANVAL_DEFINEVAR: null value pointer");
    auto *p = (POOL_INFO *)pip;
    CMO_PISERV_INFO *sp = cm_pip_servp(cmop, p);
    DEFINEVAR_LOANVAL_ANCHOR *ap = static_anchor(cmop, dvp);
    if (!ap) fatal(cmop, "CM_ACCESS_STATIC_LOANVAL_DEFINEVAR: null definevar_staticloanval_anchor");
    // The forecast record has to be filled from the base record before the first write. If it were
    // made empty further down, the loan's other payrule slots would read 0 instead of their base
    // values.
    if (dvp->dv_kind == DV_KIND_PAYRULE && forecast && !sp->cmpiserv_payrule_loanvalpv_fcast)
        cm_init_cmpiserv_payrule_loanvalpv_fcast(cmop, p);
    void **fieldp = static_field(sp, dvp, forecast);
    if (!*fieldp) *fieldp = new_standalone(cmop, ap->dlva_n_loanvals > 0 ? ap->dlva_n_loanvals : 1);
    CurrentRecord cur(ap, *fieldp);
    // For loan-value variables dv_n_slots is the index of the variable's slot; for the MIN and MAX
    // modes the same field is a count.
    return cm_access_loanval_definevar(cmop, ap, 0, dvp->dv_n_slots, valuep, 0);
}

double cm_get_static_loanval_definevar(CMO *cmop, void *pip, DEFINEVAR *dvp)
{
    DEFINEVAR_LOANVAL_ANCHOR *ap = static_anchor(cmop, dvp);
    // Without a loan the anchor's current record is read, so the caller must be inside a loan's
    // context; a null current record raises the error.
    if (!pip) {
        if (!ap) fatal(cmop, "CM_ACCESS_STATIC_LOANVAL_DEFINEVAR: null definevar_staticloanval_anchor");
        return cm_access_loanval_definevar(cmop, ap, 0, dvp->dv_n_slots, nullptr, 0);
    }
    CMO_PISERV_INFO *sp = ((POOL_INFO *)pip)->pi_servp;
    if (!sp || !ap) return 0.0;
    // Once a forecast record exists it takes precedence for PAYRULE variables; until then the base
    // record is read. Reading makes no record, so a loan without one gives 0.
    void *r = dvp->dv_kind == DV_KIND_PAYRULE && sp->cmpiserv_payrule_loanvalpv_fcast
                  ? sp->cmpiserv_payrule_loanvalpv_fcast
                  : *static_field(sp, dvp, 0);
    if (!r) return 0.0;
    CurrentRecord cur(ap, r);
    return cm_access_loanval_definevar(cmop, ap, 0, dvp->dv_n_slots, nullptr, 0);
}

// Makes the forecast record if needed and copies the base values into it. On an existing record
// this sets the payrule slots back to the base values.
void cm_init_cmpiserv_payrule_loanvalpv_fcast(CMO *cmop, POOL_INFO *pip)
{
    DEFINEVAR_LOANVAL_ANCHOR *ap = cmop->cmo_payrule_loanval_anchor;
    CMO_PISERV_INFO *sp = pip->pi_servp;
    if (!ap || !sp) return;
    if (!sp->cmpiserv_payrule_loanvalpv_fcast)
        sp->cmpiserv_payrule_loanvalpv_fcast = new_standalone(cmop, ap->dlva_n_loanvals > 0 ? ap->dlva_n_loanvals : 1);
    auto *to = (LvRec *)sp->cmpiserv_payrule_loanvalpv_fcast;
    auto *from = (LvRec *)sp->cmpiserv_payrule_loanvalpv;
    for (DEFINEVAR *dvp = cmop->cmo_first_definevarp; dvp; dvp = dvp->dv_next) {
        if (dvp->dv_kind != DV_KIND_PAYRULE || dvp->dv_mode != DV_MODE_LOANVAL) continue;
        const int s = dvp->dv_n_slots;
        if (s < 0 || s >= to->lv_nvals) continue;
        // A missing base record, or one too short for this slot, counts as 0.
        slots(to)[s] = from && s < from->lv_nvals ? slots(from)[s] : 0.0;
    }
}

// Releases the records of one period and returns 1 if there were any. For a negative per it
// returns 0: -2 releases every period, other negative values keep period 0.
int cm_free_loanval_list(CMO *cmop, DEFINEVAR_LOANVAL_ANCHOR *ap, int per)
{
    if (!ap) ap = cmop->cmo_collat_loanval_anchor;
    if (!ap || !ap->dlva_v_loanvals) return 0;
    if (per < 0) {
        for (int p = per == -2 ? 0 : 1; p < ap->dlva_n_alloc; p++) cm_free_loanval_list(cmop, ap, p);
        ap->dlva_cur = nullptr;
        return 0;
    }
    if (per >= ap->dlva_n_alloc) return 0;
    auto *b = (LvBlock *)ap->dlva_v_loanvals[per];
    const int released = b != nullptr;
    while (b) {
        LvBlock *next = b->lvb_next;
        norvasys_free(b, 0, &cmop->cmo_sys, nullptr);
        b = next;
    }
    ap->dlva_v_loanvals[per] = nullptr;
    // The current record may have been in a block just released, so the pointer must not remain.
    ap->dlva_cur = nullptr;
    // Loans hold links into the collateral anchor's blocks alone; their static records are
    // separate allocations.
    if (ap != cmop->cmo_collat_loanval_anchor) return released;
    /* The loans' links into the slot go with its records. */
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        CMO_PISERV_INFO *sp = pip->pi_servp;
        auto *lvp = sp ? (CMO_PI_LOANVALS *)sp->cmpiserv_collat_loanvalp : nullptr;
        if (!lvp) continue;
        if (lvp->piloanval_vper && per < lvp->piloanval_nper) {
            // The second link to period 0 goes if it names the same record. This must be compared
            // before the entry itself is cleared.
            if (per == 0 && lvp->piloanval_first == lvp->piloanval_vper[0]) lvp->piloanval_first = nullptr;
            lvp->piloanval_vper[per] = nullptr;
        }
    }
    return released;
}

void cm_free_loanval_anchor(CMO *cmop, DEFINEVAR_LOANVAL_ANCHOR **anchorpp)
{
    if (!anchorpp || !*anchorpp) return;
    DEFINEVAR_LOANVAL_ANCHOR *ap = *anchorpp;
    // The deal's field still points to the anchor here. Cleared earlier, the test in
    // cm_free_loanval_list would not recognise the collateral anchor, and the loans would keep
    // links into released blocks.
    cm_free_loanval_list(cmop, ap, -2);
    if (ap->dlva_v_loanvals) norvasys_free(ap->dlva_v_loanvals, 0, &cmop->cmo_sys, nullptr);
    ap->dlva_v_loanvals = nullptr;
    norvasys_free(ap, sizeof(DEFINEVAR_LOANVAL_ANCHOR), &cmop->cmo_sys, nullptr);
    *anchorpp = nullptr;
}

void cm_free_pi_loanval_recs(CMO *cmop, CMO_PISERV_INFO *sp)
{
    // These three records are the loan's own allocations, so they are released here.
    for (void **fp : {&sp->cmpiserv_loanvalp, &sp->cmpiserv_payrule_loanvalpv, &sp->cmpiserv_payrule_loanvalpv_fcast}) {
        if (*fp) norvasys_free(*fp, 0, &cmop->cmo_sys, nullptr);
        *fp = nullptr;
    }
    if (auto *lvp = (CMO_PI_LOANVALS *)sp->cmpiserv_collat_loanvalp) {
        // Just the vector of links is released: the records behind it are parts of the anchor's
        // blocks.
        if (lvp->piloanval_vper) norvasys_free(lvp->piloanval_vper, 0, &cmop->cmo_sys, nullptr);
        norvasys_free(lvp, sizeof(CMO_PI_LOANVALS), &cmop->cmo_sys, nullptr);
        sp->cmpiserv_collat_loanvalp = nullptr;
    }
}

/* ---- Periods ---- */

void cm_init_one_collat_definevars_1per(CMO *cmop, DEFINEVAR *dvp, int per)
{
    if (per < 0 || per >= cm_definevar_nvect(cmop)) return;
    auto zero = [&](double *v) {
        if (v) v[per] = 0.0;
    };
    switch (dvp->dv_mode) {
    case DV_COLLAT_SUM: zero(dvp->dv_v_values); break;
    case 1:
    case 2:
    case 3:
    case DV_COLLAT_AVG:
        zero(dvp->dv_v_weights);
        zero(dvp->dv_v_values);
        break;
    case DV_COLLAT_MIN:
    case DV_COLLAT_MAX: {
        // The start lies far beyond ordinary values, so the first one compared replaces it: the
        // smaller of 9e20 and 5 is 5.
        const double start = dvp->dv_mode == DV_COLLAT_MIN ? 9e20 : -9e20;
        if (dvp->dv_v_values) dvp->dv_v_values[per] = start;
        // A variable with an OF expression keeps its extremes per slot in a vector of their own
        // when there is one. The values that go with them need no reset here.
        double **places = dvp->dv_of_expr && dvp->dv_v_slot_ofvalues ? dvp->dv_v_slot_ofvalues : dvp->dv_v_slot_values;
        for (int j = 0; places && j < dvp->dv_n_slots; j++)
            if (places[j]) places[j][per] = start;
        break;
    }
    case DV_COLLAT_LOANVAL:
        for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
            if (!pi_record(pip, per) || !cmop->cmo_collat_loanval_anchor) continue;
            double zero_value = 0.0;
            // One record holds the slots of several variables, so this variable's slot is set to 0
            // and the record stays.
            CurrentRecord cur(cmop->cmo_collat_loanval_anchor, pi_record(pip, per));
            cm_access_loanval_definevar(cmop, cmop->cmo_collat_loanval_anchor, 0, dvp->dv_n_slots, &zero_value, 0);
        }
        break;
    case DV_COLLAT_STSUM: cm_free_definevar_stsum_1per(cmop, dvp, per); break;
    default: break;
    }
}

/* ---- Sticky values ---- */

namespace {

// dv_mode is read together with the kind: 1 means sticky for a DYNAMIC variable, while the switch
// above takes 1 as a mode with weights.
enum { DYNAMIC_STICKY = 1 };

// Reuses a record from the free list before allocating. It is zeroed either way, as a returned
// record still has its old value and link.
CMO_DV_STICKY *take_record(CMO *cmop, DEFINEVAR *dvp)
{
    auto *r = (CMO_DV_STICKY *)dvp->dv_sticky_free;
    if (r)
        dvp->dv_sticky_free = r->sticky_next;
    else
        r = (CMO_DV_STICKY *)norvasys_sizemalloc_exact(sizeof(CMO_DV_STICKY), &cmop->cmo_sys, nullptr);
    std::memset(r, 0, sizeof *r);
    return r;
}

// Keeps the record for take_record instead of freeing it; the memory is released in
// cm_free_definevar_sticky.
void give_back(DEFINEVAR *dvp, CMO_DV_STICKY *r)
{
    r->sticky_next = (CMO_DV_STICKY *)dvp->dv_sticky_free;
    dvp->dv_sticky_free = r;
}

/* The evaluator reads the current level's value through these fields. */
void mirror(DEFINEVAR *dvp)
{
    // The fields are copies, so each change to the top of the stack has to be followed by this
    // call. A pending reset makes the value count as not kept, although the record still has it.
    const auto *r = (const CMO_DV_STICKY *)dvp->dv_sticky_stack;
    dvp->dv_sticky_kept = r && r->sticky_period != STICKY_NONE && !r->sticky_pending;
    dvp->dv_sticky_per = r ? r->sticky_period : STICKY_NONE;
    dvp->dv_sticky_pip = r ? r->sticky_source : nullptr;
    dvp->dv_sticky_value = r ? r->sticky_value : 0.0;
}

} // namespace

// Gives the current level a record of its own. Until then nested levels share the record below,
// whose sticky_depth counts them.
void cm_save_dynamic_sticky_value(CMO *cmop, DEFINEVAR *dvp)
{
    auto *cur = (CMO_DV_STICKY *)dvp->dv_sticky_stack;
    if (!cur) return;
    CMO_DV_STICKY *copy = take_record(cmop, dvp);
    *copy = *cur;
    copy->sticky_depth = 0;
    copy->sticky_pending = 0;
    // The pending reset belonged to the nested level, so it moves to the copy as a missing period.
    // The record below gets its value back for the level that set it.
    if (cur->sticky_pending) {
        copy->sticky_period = STICKY_NONE;
        cur->sticky_pending = 0;
    }
    copy->sticky_next = cur;
    dvp->dv_sticky_stack = copy;
    mirror(dvp);
}

void cm_set_dynamic_sticky_value(CMO *cmop, DEFINEVAR *dvp, int period, void *pip, double value)
{
    if (!dvp->dv_sticky_stack) dvp->dv_sticky_stack = take_record(cmop, dvp);
    // A depth above 0 means that an outer level uses this record too. Writing into it would change
    // the outer value, so the level is given its own copy first.
    if (((CMO_DV_STICKY *)dvp->dv_sticky_stack)->sticky_depth > 0) cm_save_dynamic_sticky_value(cmop, dvp);
    auto *r = (CMO_DV_STICKY *)dvp->dv_sticky_stack;
    r->sticky_value = value;
    r->sticky_period = period;
    r->sticky_source = pip;
    r->sticky_pending = 0;
    mirror(dvp);
}

void cmo_reset_definevar_flags(CMO *cmop, int bits)
{
    if (!cmop->cmo_first_definevarp) return;
    /* The PERIOD_STICKY values belong to one run: a new run, or a side
    ** projection starting or ending, computes them again. */
    if (bits & (DV_RESET_ALL | DV_RESET_PUSH | DV_RESET_POP))
        for (DEFINEVAR *dvp = cmop->cmo_first_definevarp; dvp; dvp = dvp->dv_next)
            for (int i = 0; dvp->dv_period_cache && i < dvp->dv_period_cache_n; i++) dvp->dv_period_cache[i] = 9999999.0;
    if (bits & DV_RESET_ALL) {
        if (CMOENV *envp = cm_cmoenvp(cmop)) envp->cmoenv_checking = 0;
        for (DEFINEVAR *dvp = cmop->cmo_first_definevarp; dvp; dvp = dvp->dv_next) {
            dvp->dv_evaluated = 0;
            // The records go back to the free list, ready for the next run.
            while (auto *r = (CMO_DV_STICKY *)dvp->dv_sticky_stack) {
                dvp->dv_sticky_stack = r->sticky_next;
                give_back(dvp, r);
            }
            mirror(dvp);
        }
        return;
    }
    for (DEFINEVAR *dvp = cmop->cmo_first_definevarp; dvp; dvp = dvp->dv_next) {
        if (dvp->dv_kind != DV_KIND_DYNAMIC || dvp->dv_mode != DYNAMIC_STICKY || !dvp->dv_sticky_stack) continue;
        if (bits & DV_RESET_POP) {
            auto *r = (CMO_DV_STICKY *)dvp->dv_sticky_stack;
            // At depth 1 the ending level had no record of its own, so the count falls to 0 and
            // the outer value shows again. A reset still pending belonged to the ending level and
            // is dropped.
            if (r->sticky_depth > 0) {
                r->sticky_depth--;
                r->sticky_pending = 0;
            } else {
                dvp->dv_sticky_stack = r->sticky_next;
                give_back(dvp, r);
                // The level that had its own record was also counted in the record below, so both
                // places must be updated: a stack of depth 0 over depth 1 becomes a single record
                // of depth 0.
                if (auto *next = (CMO_DV_STICKY *)dvp->dv_sticky_stack; next && next->sticky_depth > 0) next->sticky_depth--;
            }
        }
        // The step before may have emptied the stack, hence the new test.
        if ((bits & DV_RESET_PUSH) && dvp->dv_sticky_stack) {
            auto *r = (CMO_DV_STICKY *)dvp->dv_sticky_stack;
            // A pending reset must become a record before another level is counted. Otherwise the
            // mark would stand for both levels, and ending the inner one would cancel the outer
            // one's reset.
            if (r->sticky_depth > 0 && r->sticky_pending) cm_save_dynamic_sticky_value(cmop, dvp);
            ((CMO_DV_STICKY *)dvp->dv_sticky_stack)->sticky_depth++;
        }
        if ((bits & DV_RESET_FLOAT) && dvp->dv_sticky_stack) {
            auto *r = (CMO_DV_STICKY *)dvp->dv_sticky_stack;
            // A level with its own record forgets its value directly. A shared record is only
            // marked, as the outer level still needs the value.
            if (r->sticky_period != STICKY_NONE) {
                if (r->sticky_depth > 0)
                    r->sticky_pending = 1;
                else
                    r->sticky_period = STICKY_NONE;
            }
        }
        mirror(dvp);
    }
}

void cm_free_definevar_sticky(CMO *cmop, DEFINEVAR *dvp)
{
    // Records in use and spare ones are on separate lists, and both have to be released.
    for (void **headp : {&dvp->dv_sticky_stack, &dvp->dv_sticky_free}) {
        auto *r = (CMO_DV_STICKY *)*headp;
        while (r) {
            CMO_DV_STICKY *next = r->sticky_next;
            norvasys_free(r, sizeof *r, &cmop->cmo_sys, nullptr);
            r = next;
        }
        *headp = nullptr;
    }
}

/* The teardown's step for these records (cm_free). */
static void release_loanval_anchors(CMO *cmop)
{
    // This call walks the deal's pools to clear their links, so the pool list must still be valid
    // or already empty at this step. Anchors that were never made are skipped.
    cm_free_loanval_anchor(cmop, &cmop->cmo_collat_loanval_anchor);
    cm_free_loanval_anchor(cmop, &cmop->definevar_staticloanval_anchor);
    cm_free_loanval_anchor(cmop, &cmop->cmo_payrule_loanval_anchor);
}
CM_RELEASE_HOOK(CMO_REL_LOANVAL_ANCHORS, release_loanval_anchors);
