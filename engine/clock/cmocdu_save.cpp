/*
** The two save areas of the update-dependent state of a deal's blocks,
** tranches and groups. Area 1 keeps the state the update walk or the
** paid-down simulation comes back to; area 2 the state of the paid-down
** deal's last real update file. An object's entry in an area is made at
** its first save; a restore gives back what an entry holds and leaves an
** object without entry alone.
*/
#include <cstring>

#include "engine/clock/cmocdu_save.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "sys/commutil_mem.h"
#include "engine/runtime/cmorelease_hooks.h"

/* The values of one block: those its update BLOCK record sets, then its
** balance and the factors derived from them. */
typedef struct CDU_SAVE_BLOCK {
    const BLOCK *csb_blkp;
    double csb_factor, csb_prev_factor, csb_cdu_coupon, csb_couponcap_rate;
    int64_t csb_coupon_index_date, csb_last_intpay_date, csb_cdu_last_intpay_date, csb_cdu_date2;
    double csb_accr_rate, csb_accr_factor, csb_accum_int_on_balred, csb_cdu_accum_int_on_balred, csb_auw;
    double csb_auw_start, csb_auw_start_alt; /* the run-start writedowns the update walk sets */
    double csb_accum_shortfall[BLOCK_SHORTFALL_COUNT];
    double csb_balance, csb_cdu_factor, csb_settle_factor, csb_cur_coupon;
    uint8_t csb_update_flags, csb_new_at_cdu, csb_stage_info_seen;
} CDU_SAVE_BLOCK;

/* The values of one tranche: factors, balances and amounts of the update,
** its reported distribution row and its reported values. */
typedef struct CDU_SAVE_TRANCHE {
    const TRANCHE *cst_trp;
    double cst_factor, cst_balance, cst_bal, cst_cdu_factor, cst_cdu_value, cst_cdu_amount;
    double cst_settled_coupon, cst_latest_factor, cst_latest_bal, cst_py_basis_amt, cst_py_basis_prev;
    double cst_reported_paid_amt;
    int32_t cst_cdu_paiddown_per;
    uint8_t cst_cdu_paiddown_mode, cst_cdu_paiddown, cst_dist_read, cst_reported_paydate_given;
    double cst_dist[26];
    double cst_reported[TREP_COUNT];
} CDU_SAVE_TRANCHE;

typedef struct CDU_SAVE_GROUP {
    int32_t csg_groupno;
    double csg_curbal, csg_collat_bal;
} CDU_SAVE_GROUP;

struct CDU_SAVE_AREA {
    CDU_SAVE_BLOCK *csa_blocks;
    int32_t csa_nblocks, csa_blocks_cap;
    CDU_SAVE_TRANCHE *csa_tranches;
    int32_t csa_ntranches, csa_tranches_cap;
    CDU_SAVE_GROUP *csa_groups;
    int32_t csa_ngroups, csa_groups_cap;
    int64_t csa_walk_date; /* month the update walk kept here, 0 none */
};

namespace {

NORVASYS *sys_of(CMO *cmop) { return &cmop->cmo_sys; }

/* The entry of key in the vector, appended (zero-filled) when missing and
** make is set; NULL when missing and make is clear. */
template <typename E, typename K, typename Same>
E *entry(CMO *cmop, E *&vec, int32_t &n, int32_t &cap, K key, bool make, Same same)
{
    for (int32_t i = 0; i < n; ++i)
        if (same(vec[i], key)) return &vec[i];
    if (!make) return nullptr;
    if (n == cap) {
        const int32_t ncap = cap ? cap * 2 : 16;
        vec = (E *)norvasys_realloc(vec, cap * (int64_t)sizeof(E), ncap * (int64_t)sizeof(E), sys_of(cmop), nullptr);
        memset(vec + cap, 0, (ncap - cap) * sizeof(E));
        cap = ncap;
    }
    return &vec[n++];
}

/* Copies one value into its area (save) or back out of it. */
struct Mover {
    bool save;
    template <typename T> void operator()(T &obj, T &kept) const
    {
        if (save) kept = obj;
        else obj = kept;
    }
};

void copy_block(BLOCK *b, CDU_SAVE_BLOCK *s, bool save)
{
    const Mover mv{save};
    mv(b->pb_factor, s->csb_factor);
    mv(b->pb_prev_factor, s->csb_prev_factor);
    mv(b->pb_cdu_coupon, s->csb_cdu_coupon);
    mv(b->pb_couponcap_rate, s->csb_couponcap_rate);
    mv(b->pb_coupon_index_date, s->csb_coupon_index_date);
    mv(b->pb_last_intpay_date, s->csb_last_intpay_date);
    mv(b->pb_cdu_last_intpay_date, s->csb_cdu_last_intpay_date);
    mv(b->pb_cdu_date2, s->csb_cdu_date2);
    mv(b->pb_accr_rate, s->csb_accr_rate);
    mv(b->pb_accr_factor, s->csb_accr_factor);
    mv(b->pb_accum_int_on_balred, s->csb_accum_int_on_balred);
    mv(b->pb_cdu_accum_int_on_balred, s->csb_cdu_accum_int_on_balred);
    mv(b->pb_auw, s->csb_auw);
    mv(b->pb_auw_start, s->csb_auw_start);
    mv(b->pb_auw_start_alt, s->csb_auw_start_alt);
    for (int i = 0; i < BLOCK_SHORTFALL_COUNT; ++i) mv(b->pb_accum_shortfall[i], s->csb_accum_shortfall[i]);
    mv(b->pb_balance, s->csb_balance);
    mv(b->pb_cdu_factor, s->csb_cdu_factor);
    mv(b->pb_settle_factor, s->csb_settle_factor);
    mv(b->pb_cur_coupon, s->csb_cur_coupon);
    mv(b->pb_update_flags, s->csb_update_flags);
    mv(b->pb_new_at_cdu, s->csb_new_at_cdu);
    mv(b->pb_stage_info_seen, s->csb_stage_info_seen);
}

void copy_tranche(TRANCHE *t, CDU_SAVE_TRANCHE *s, bool save)
{
    const Mover mv{save};
    mv(t->t_factor, s->cst_factor);
    mv(t->t_balance, s->cst_balance);
    mv(t->t_bal, s->cst_bal);
    mv(t->t_cdu_factor, s->cst_cdu_factor);
    mv(t->t_cdu_value, s->cst_cdu_value);
    mv(t->t_cdu_amount, s->cst_cdu_amount);
    mv(t->t_settled_coupon, s->cst_settled_coupon);
    mv(t->t_latest_factor, s->cst_latest_factor);
    mv(t->t_latest_bal, s->cst_latest_bal);
    mv(t->t_py_basis_amt, s->cst_py_basis_amt);
    mv(t->t_py_basis_prev, s->cst_py_basis_prev);
    mv(t->t_reported_paid_amt, s->cst_reported_paid_amt);
    mv(t->t_cdu_paiddown_per, s->cst_cdu_paiddown_per);
    mv(t->t_cdu_paiddown_mode, s->cst_cdu_paiddown_mode);
    mv(t->t_cdu_paiddown, s->cst_cdu_paiddown);
    mv(t->t_dist_read, s->cst_dist_read);
    mv(t->t_reported_paydate_given, s->cst_reported_paydate_given);
    for (int i = 0; i < 26; ++i) mv(t->t_dist[i], s->cst_dist[i]);
    for (int i = 0; i < TREP_COUNT; ++i) mv(t->t_reported[i], s->cst_reported[i]);
}

CDU_SAVE_AREA *area_of(CMO *cmop, int area, bool make)
{
    CDU_SAVE_AREA *&ap = cmop->cmo_cdu_save_areas[area == 2 ? 1 : 0];
    if (!ap && make) ap = (CDU_SAVE_AREA *)norvasys_sizemalloc_exact(sizeof(CDU_SAVE_AREA), sys_of(cmop), nullptr);
    return ap;
}

} // namespace

void cm_save_restore_cdu_info(CMO *cmop, int save, int area)
{
    CDU_SAVE_AREA *ap = area_of(cmop, area, save != 0);
    if (!ap) return; /* nothing was ever saved there */
    const bool make = save != 0;
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) {
        CDU_SAVE_BLOCK *s = entry(cmop, ap->csa_blocks, ap->csa_nblocks, ap->csa_blocks_cap, (const BLOCK *)b, make,
                                  [](const CDU_SAVE_BLOCK &e, const BLOCK *k) { return e.csb_blkp == k; });
        if (!s) continue;
        s->csb_blkp = b;
        copy_block(b, s, make);
    }
    for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next) {
        CDU_SAVE_TRANCHE *s = entry(cmop, ap->csa_tranches, ap->csa_ntranches, ap->csa_tranches_cap,
                                    (const TRANCHE *)t, make,
                                    [](const CDU_SAVE_TRANCHE &e, const TRANCHE *k) { return e.cst_trp == k; });
        if (!s) continue;
        s->cst_trp = t;
        copy_tranche(t, s, make);
    }
    for (int g = 0; g <= cmop->cmo_max_groupno; ++g) {
        GROUP *gp = cm_groupp(cmop, g);
        if (!gp) continue;
        CDU_SAVE_GROUP *s = entry(cmop, ap->csa_groups, ap->csa_ngroups, ap->csa_groups_cap, g, make,
                                  [](const CDU_SAVE_GROUP &e, int k) { return e.csg_groupno == k; });
        if (!s) continue;
        s->csg_groupno = g;
        if (make) {
            s->csg_curbal = gp->group_curbal;
            s->csg_collat_bal = gp->group_collat_bal;
        } else {
            gp->group_curbal = s->csg_curbal;
            gp->group_collat_bal = s->csg_collat_bal;
        }
    }
}

int64_t cm_cdu_walk_saved_date(CMO *cmop)
{
    const CDU_SAVE_AREA *ap = area_of(cmop, 1, false);
    return ap ? ap->csa_walk_date : 0;
}

void cm_set_cdu_walk_saved_date(CMO *cmop, int64_t date)
{
    CDU_SAVE_AREA *ap = area_of(cmop, 1, date != 0);
    if (ap) ap->csa_walk_date = date;
}

void cm_restore_cdu_shortfalls_and_history(CMO *cmop, int area)
{
    CDU_SAVE_AREA *ap = area_of(cmop, area, false);
    if (!ap) return;
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) {
        const CDU_SAVE_BLOCK *s = entry(cmop, ap->csa_blocks, ap->csa_nblocks, ap->csa_blocks_cap, (const BLOCK *)b,
                                        false, [](const CDU_SAVE_BLOCK &e, const BLOCK *k) { return e.csb_blkp == k; });
        if (s)
            for (int i = 0; i < BLOCK_SHORTFALL_CLEARED; ++i) b->pb_accum_shortfall[i] = s->csb_accum_shortfall[i];
    }
}

void cm_free_cdu_save_areas(CMO *cmop)
{
    for (CDU_SAVE_AREA *&ap : cmop->cmo_cdu_save_areas) {
        if (!ap) continue;
        norvasys_free(ap->csa_blocks, ap->csa_blocks_cap * (int64_t)sizeof(CDU_SAVE_BLOCK), sys_of(cmop), nullptr);
        norvasys_free(ap->csa_tranches, ap->csa_tranches_cap * (int64_t)sizeof(CDU_SAVE_TRANCHE), sys_of(cmop), nullptr);
        norvasys_free(ap->csa_groups, ap->csa_groups_cap * (int64_t)sizeof(CDU_SAVE_GROUP), sys_of(cmop), nullptr);
        norvasys_free(ap, sizeof(CDU_SAVE_AREA), sys_of(cmop), nullptr);
        ap = nullptr;
    }
}

CM_RELEASE_HOOK(CMO_REL_CDU_SAVE_AREAS, cm_free_cdu_save_areas); /* released with the deal (cm_free) */
