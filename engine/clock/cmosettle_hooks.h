/*
** Hooks of the settlement figures: the coupons and accrued interest of the
** blocks at the settlement, their settlement balances, and the walk back
** through the update files that finishes each month with the settlement
** information and the tranches' history (engine/accounting/cmosettle_accr.cpp,
** cmosettle_bal.cpp, cmoclock_hist.cpp, cmotr_hist_save.cpp).
**
** Those figures are tranche accounting, of the payment stage; the loading
** driver, the clock's month step, the collateral's instruments and the
** block readers start them while a deal is read. They call the doors
** declared beside their users (cmo_parse_next_cdu_file in
** engine/load/cmodeal_drive_svc.h; cm_calc_block_accr_int,
** cm_recalc_coupons_info and cm_calc_block_settle_bal in
** engine/clock/cmosettle.h), defined in cmosettle_hooks.cpp: each calls the
** function the accounting registers here at static initialisation, from the
** object file that also holds the tranche coupon every period record reads,
** so the hooks are in the program whenever the accounting's code is. A door
** whose hook is missing raises the engine's internal error: no deal can be
** read right without it.
**
** Ownership: plain function pointers, set once and never freed.
*/
#ifndef CMOSETTLE_HOOKS_H
#define CMOSETTLE_HOOKS_H

struct CMO;
struct BLOCK;

/* ---- Registration ---- */

typedef struct CM_SETTLE_HOOKS {
    /* The update-file walk's next month (cmo_parse_next_cdu_file). */
    int (*sh_parse_next_cdu_file)(struct CMO *cmop);
    /* A block's settlement balances at a factor kind (cm_calc_block_settle_bal). */
    void (*sh_calc_block_settle_bal)(struct CMO *cmop, struct BLOCK *blkp, int kind);
    /* A block's accrued interest at the settlement (cm_calc_block_accr_int). */
    void (*sh_calc_block_accr_int)(struct CMO *cmop, struct BLOCK *blkp);
    /* The coupons set up again after a change (cm_recalc_coupons_info). */
    void (*sh_recalc_coupons_info)(struct CMO *cmop, int mode);
} CM_SETTLE_HOOKS;

/* Takes a copy of the table; set once, by the settlement accounting. */
void cm_settle_set_hooks(const CM_SETTLE_HOOKS *hooksp);

#endif
