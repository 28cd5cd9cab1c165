/*
** Zero-prepayment bond values of the collateral: for each pool and each of
** the deal's bond-value tables (the group's BOND VALUE INFORMATION record
** and its ADDL_BVINFO records), a starting factor and, where the table
** asks for it, the pool's value per unit of balance by period when nobody
** prepays or defaults, discounted at the table's rate.
**
** The pool owns its results: the default table's factor and vector
** (pi_bv_factor, pi_vbondvals) and the additional tables' pairs
** (pi_bv_addl); cm_free_pi_bvinfo releases them, with the pool or before
** they are computed again. The valuation runs on the deal's scratch
** calculator block (cmo_temp_mbp), made on first use and kept.
*/
#ifndef CMOBONDVAL_H
#define CMOBONDVAL_H

#include "engine/runtime/cmo.h"

struct POOL_INFO;
struct BVINFO;

/* Entries of a factor vector: periods 0 to 1,236. */
enum { CMO_BV_NPER = 1237 };

/* One additional table's results on a pool. */
typedef struct PI_BVADDL {
    double bva_factor;
    double *bva_vect; /* CMO_BV_NPER entries, owned; NULL none */
} PI_BVADDL;

/* ---- Factors of a pool ---- */

/* Every table's factors, the additional tables first, then the default
** table; the previous results are released first. */
void cmo_calc_bv_factors(CMO *cmop, struct POOL_INFO *pip, int start_per);

/* A pool's remaining terms shortened and its three ages raised by k months
** (k below 0: the other way) for as long as the object lives, and put back
** on every way out. The valuation takes a pool with ARM terms or a
** servicing record from the deal's start to the run's first period; its
** callers take a pool's terms back to the deal's start around it. */
class PoolTermsMoved {
public:
    PoolTermsMoved(struct POOL_INFO *pip, int k);
    ~PoolTermsMoved();
    PoolTermsMoved(const PoolTermsMoved &) = delete;
    PoolTermsMoved &operator=(const PoolTermsMoved &) = delete;

private:
    void move(int k);
    struct POOL_INFO *pip_;
    int k_;
};
/* One table: k from 0 the k-th additional table of ntables, -1 the default
** table. Nothing when the pool's group has no record for it. */
void cm_calc_bv_factors(CMO *cmop, struct POOL_INFO *pip, int start_per, int ntables, int k);
/* Lowers vect to the zero-prepayment value per unit of balance by period;
** returns the periods the valuation ran. */
int cmo_0psa_bondval(CMO *cmop, struct POOL_INFO *pip, struct BVINFO *bvip, double *vect, int start_per);

/* ---- Release ---- */

void cm_free_pi_bvinfo(CMO *cmop, struct POOL_INFO *pip);

/* The pool's scheduled weighted-average life (years) from each period 0
** to 1,236 on, with no prepayments, defaults or other activity, kept in
** the pool's servicing record (cmpiserv_sched_wal, made when missing). */
void cmo_calc_start_sched_cf_wals_vect(CMO *cmop, struct POOL_INFO *pip);

/* Before a pool's projection: the balloon extensions in force for it
** become the run's base set, and a pool with a balloon whose extensions
** apply gets its bond-value factors again from the balloon month. */
void cm_preprocess_poolcf_for_balloon_extension(CMO *cmop, struct POOL_INFO *pip);

#endif
