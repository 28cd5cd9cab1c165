/*
** Collateral groups in their run form: the per-period vectors, the
** readers of a group's balances, principal and interest, and the transfer
** of a pool's calculator block into its group.
*/
#ifndef CMOGROUP_VECT_H
#define CMOGROUP_VECT_H

#include "engine/calc/cmbs.h"
#include "engine/records/groups/cmogroup_setup.h"
#include "engine/runtime/cmo.h"

struct CLASS;
struct GROUP;
struct POOL_INFO;

/* Sizes (or grows) the group's vectors and its block to the deal's vector
** length (engine/groups/cmogroup_vect.cpp). */
void cm_setup_group_vects(CMO *cmop, struct GROUP *gp);
/* Releases what the run form of a group owns. */
void cm_free_group_vects(CMO *cmop, struct GROUP *gp);

/* The lookups of a group by number (cm_coll_groupp, cm_coll_group_or_die)
** are the group table's (engine/records/groups/cmogroup_setup.h). */

/* The vector read at period p with reader argument a (a <= 0: -a months
** back; a > 0: summed since the last payment-rule period). */
double cm_coll_vectval(CMO *cmop, const double *v, int p, int a);
double cm_coll_bal_lagmon(CMO *cmop, int groupno, int m);
double cm_coll_prev_bal(CMO *cmop, int groupno);
/* The group's partial prepayments counted to (to_due_date set) or from the
** due date, m months back; 0.0 when the group keeps no such vector. */
double cm_coll_part_prepay_lagmon(CMO *cmop, int groupno, int to_due_date, int m);
/* The collateral cash flow; a sum up to the first payment-rule period
** takes the group's starting cash in place of what came before period 1. */
double cm_coll_cf(CMO *cmop, int groupno, int a);
/* Sets the current period's cash flow; the difference joins the deal's
** collected cash of the period. */
void cm_set_coll_cf(CMO *cmop, int groupno, double x);
/* The defeased balance m months back (the start before period 1). */
double cm_coll_bal_defeased(CMO *cmop, int groupno, int m);
/* NEGAM of the period. */
double cm_coll_negam(CMO *cmop, int groupno);
/* Student-loan values of kinds 0 .. 8 and reverse-mortgage values of kinds
** 0 .. 7 read with argument a; 0.0 for a kind without a vector. */
double cm_coll_stl_misc(CMO *cmop, int kind, int groupno, int a);
double cm_coll_rmtg_misc(CMO *cmop, int kind, int groupno, int a);
/* Principal kinds -2 .. 16 (0 SCHEDULED .. 15 EXCESS_P_CARVEOUT, 16 the
** additional delinquency loss); others raise "Bad COLL_P_MISC type". */
double cm_coll_p_misc_mb(CMO *cmop, int kind, int groupno, int a, const MB *mbp);
double cm_coll_p_misc(CMO *cmop, int kind, int groupno, int a);
double cm_coll_princ(CMO *cmop, int groupno, int a);
/* Interest kinds 0 TOTAL .. 15 FLOAT and 129 (interest by accrual);
** others raise "Bad COLL_I_MISC type". */
double cm_coll_i_misc_mb(CMO *cmop, int kind, int groupno, int a, const MB *mbp);
double cm_coll_i_misc(CMO *cmop, int kind, int groupno, int a);
double cm_coll_int(CMO *cmop, int groupno, int a);
/* Setters of the current period: 1 when the kind was set, 0 when it
** cannot be. Principal kinds 0, 1, 3, 4 and the overrides 12 .. 16;
** interest kinds 0 and 11. */
int cm_set_coll_p_misc_mb(CMO *cmop, int kind, int groupno, MB *mbp, double x);
int cm_set_coll_i_misc_mb(CMO *cmop, int kind, int groupno, MB *mbp, double x);
/* Overrides: 1 and the value in out, or 0. A principal override of a
** group of subgroups needs one subgroup with a value, an interest
** override all of them. */
int cm_coll_p_misc_override(CMO *cmop, const struct GROUP *groupp, int kind, int a, double *out);
int cm_coll_i_misc_override(CMO *cmop, const struct GROUP *groupp, int kind, double *out);
/* The principal override vector of kind 12 .. 16, made on first use with
** every entry unset (-1e20). */
double *cm_coll_p_misc_alloc(CMO *cmop, struct GROUP *groupp, int kind);
/* EXCESS_SUB_AMT of the period (kind 8). */
double cm_coll_excess_sub_amt(CMO *cmop, struct GROUP *groupp);

/* Excess subordination (engine/groups/cmogroup_excsub.cpp). The amount of
** one group under one class-tree root, also kept in group_excess_sub_amt;
** the walk below a class and the step of one class, which take the cash
** position and the decline in and out and give 1 to go on, 0 to stop; the
** marking of a class and every class below it. */
double cm_calc_excess_sub_amt_1grp(CMO *cmop, int groupno, struct CLASS *rootp);
int cm_calc_excsub_tree(CMO *cmop, struct CLASS *classp, double *cashp, double *declinep);
int cm_calc_excsub_class(CMO *cmop, struct CLASS *classp, double *cashp, double *declinep);
void cm_set_has_excess_sub(CMO *cmop, struct CLASS *classp);

/* Moves periods 0 .. nper of the pool's block into its group (group 0). */
void cm_pool_to_coll(CMO *cmop, int nper, struct POOL_INFO *pip, const MB *pool_mbp, const MB *rate_mbp,
                     int accumulate, int keep_paid_down, int per_end);
/* The chunked order of a collateral run's additions on the calling
** thread: between begin and end, cm_pool_to_coll of the deal adds the
** pools of each chunk of the own-pool list after the first that go to
** their own group alone into sums of the chunk, added into the groups when
** the chunk ends, at a fence and at end (flush set). at_pool gives the
** 1-based place in the list of the pool about to run, fence set when its
** projection reads the groups as the pools before it left them (a swap
** asset, the reference of swaps). */
enum { CM_XFER_CHUNK_POOLS = 64 };
typedef struct CM_XFER_CHUNKS_SCOPE {
    void *state;
} CM_XFER_CHUNKS_SCOPE;
void cm_xfer_chunks_begin(CMO *cmop, CM_XFER_CHUNKS_SCOPE *scopep);
void cm_xfer_chunks_at_pool(CMO *cmop, int n, int fence);
void cm_xfer_chunks_flush(CMO *cmop);
void cm_xfer_chunks_end(CMO *cmop, CM_XFER_CHUNKS_SCOPE *scopep, int flush);
/* stl_mode of cm_pool_to_coll_1per: 0 a plain pool, or the main block of a
** student-loan pool with status sub-pools, or one sub-pool's block. */
enum { GROUP_XFER_STL_MAIN = 1, GROUP_XFER_STL_SUBPOOL = 2 };
void cm_pool_to_coll_1per(CMO *cmop, int collatper, struct POOL_INFO *pip, const MB *pool_mbp, const MB *rate_mbp,
                          struct GROUP *groupp, int accumulate, int add_next, int stl_mode);
/* Period 0 of the pool's block (its own rates) moved into its group at
** loading, as cm_pool_to_coll_1per (accumulated, nothing for the next
** period) moves it. */
void cm_pool_to_coll_per0(CMO *cmop, struct POOL_INFO *pip, MB *mbp, struct GROUP *groupp);

/* The transfer of a pool split for threads that share it. The group
** vectors a pool that goes to its own group alone writes fall in families
** (CM_XFER_*), none of which reads a vector another writes: the pools'
** principal, interest, cash, scheduled amounts, fees, balances (with the
** performing balance, which reads them), bond values, losses, defaults,
** the rest, and the coupon terms (with the clears past the longest pool
** and the next period's interest). cm_pool_to_coll_plan takes, in list
** order, what cm_pool_to_coll decides for the pool (as for a running
** total, accumulate set; from its facts, cm_pool_to_coll_facts) and its
** group's running totals; it returns 1 with
** the plan in *xferp when the rest may be made by cm_pool_to_coll_steps,
** each family once, each family receiving the pools in list order; 0, with
** nothing changed, when the pool takes the whole cm_pool_to_coll (its
** subset, strip or loan-level groups, or a paid-down search that reads the
** group's vectors with the pool in them). cm_pool_to_coll_steps raises
** nothing; the families together give the bits of cm_pool_to_coll. A
** group may be split so only when no two families share a vector
** (cm_pool_to_coll_families_apart). */
enum {
    CM_XFER_PRINCIPAL = 1,
    CM_XFER_INTEREST = 2,
    CM_XFER_CASH = 4,
    CM_XFER_SCHED = 8,
    CM_XFER_FEES = 16,
    CM_XFER_BALANCES = 32,
    CM_XFER_BONDVALS = 64,
    CM_XFER_LOSSES = 128,
    CM_XFER_DEFAULTS = 256,
    CM_XFER_OTHER = 512,
    CM_XFER_COUPON = 1024,
    CM_XFER_ALL = 2047
};
typedef struct CM_POOL_XFER {
    struct GROUP *xfer_gp;
    struct POOL_INFO *xfer_pip;
    const MB *xfer_pool_mbp;
    const MB *xfer_rate_mbp;
    int xfer_nper;
    int xfer_per_end;
    int xfer_next; /* the next period's interest at nper + 1 */
    const double *xfer_zero[8]; /* vectors of the block holding +0.0 over periods 0 .. nper */
    int xfer_nzero;
} CM_POOL_XFER;
int cm_pool_to_coll_families_apart(const struct GROUP *gp);
/* What the plan needs of the pool and its block (pool_mbp) after the
** pool's projection: taken where the block was filled, so that the thread
** that plans reads neither. */
typedef struct CM_POOL_XFER_FACTS {
    const MB *xf_mbp;
    int xf_plain;    /* a balance vector, no strips, no PIK vectors, periods within the block */
    int xf_notional; /* the block carries a notional balance */
    int xf_balloon;  /* a balloon extension is not zero in periods 0 .. nper */
    int xf_negam;    /* a scheduled principal is negative there (looked at under the deal's negam check) */
    int xf_xrs_frac; /* the block holds strip shares */
    int xf_penalty;  /* a prepayment penalty is not zero in periods 0 .. nper (looked at in loan-level deals) */
    int xf_draws;    /* the loan draws and its block carries the draw vectors */
    int xf_addl;     /* the block carries one of the calculator's optional vectors */
    int xf_extra;    /* the block carries one of its six feature vectors (mb_vextra1 .. 6) */
    int xf_groupno;
    int xf_category;
    double xf_curbal;
    const double *xf_zero[8]; /* vectors of amounts holding +0.0 (all bits clear) over periods 0 .. nper */
    int xf_nzero;
} CM_POOL_XFER_FACTS;
/* A pool worker's sums of a run of pools of one chunk (a segment), made
** on its own thread on pictures of the groups taken at the run's start
** (cm_xfer_group_picture): seg_add adds a pool that goes to its own group
** alone by the picture (1; 0 and nothing added otherwise); the calling
** thread, at the segment's first pool in list order, takes the sums as
** the chunk's open sums (cm_xfer_chunks_adopt: 1, with the groups' running
** totals moved pool by pool, when every pool takes the sums on this thread
** too and the chunk's sums are empty; 0 and nothing changed otherwise, the
** pools then to be run again on the calling thread). ends_chunk: the
** segment's last pool is the chunk's last, so the sums go into the groups
** at once, as the chunk's end would add them. */
typedef struct CM_XFER_SEG CM_XFER_SEG;
typedef struct CM_XFER_SEG_POOL {
    int nper;
    int keep_paid_down;
    const CM_POOL_XFER_FACTS *factsp;
} CM_XFER_SEG_POOL;
struct GROUP *cm_xfer_group_picture(CMO *cmop, int groupno);
void cm_xfer_group_picture_free(struct GROUP *picturep);
CM_XFER_SEG *cm_xfer_seg_new(void);
void cm_xfer_seg_free(CM_XFER_SEG *segp);
void cm_xfer_seg_reset(CM_XFER_SEG *segp);
int cm_xfer_seg_add(CMO *copyp, CM_XFER_SEG *segp, const struct GROUP *picturep, struct POOL_INFO *pip,
                    const CM_POOL_XFER_FACTS *factsp, const MB *rate_mbp, int nper);
int cm_xfer_chunks_adopt(CMO *cmop, CM_XFER_SEG *segp, const CM_XFER_SEG_POOL *pools, int n, int ends_chunk);
/* The sums of one chunk's period in a payment-to-payment run. Between
** begin and flush, per_sums_add hands period p of a pool over, as
** cm_pool_to_coll_1per (accumulated, with the next period's interest)
** would hand it into its group, into sums of the group that start at
** +0.0, made on a shadow of modelp (the group, or its picture taken when
** the period started, which a worker reads); 0 and nothing added when the
** hand-over would make a vector of the group. flush adds the sums into
** the deal's groups at p (and the next period's interest at p + 1), sets
** each group's performing balance from its balance, and clears them for
** the next chunk. begin starts a period (a period left by a failure is
** cleared). The thread that adds owns the sums until it hands them to the
** one that flushes. */
typedef struct CM_XFER_PER_SUMS CM_XFER_PER_SUMS;
CM_XFER_PER_SUMS *cm_xfer_per_sums_new(void);
void cm_xfer_per_sums_free(CM_XFER_PER_SUMS *sp);
void cm_xfer_per_sums_begin(CM_XFER_PER_SUMS *sp, int p);
int cm_xfer_per_sums_add(CMO *cmop, CM_XFER_PER_SUMS *sp, const struct GROUP *modelp, struct POOL_INFO *pip,
                         const MB *pool_mbp, const MB *rate_mbp, int p);
void cm_xfer_per_sums_flush(CMO *cmop, CM_XFER_PER_SUMS *sp);
/* The facts of the pool's block; the vectors at +0.0 (xf_zero) are looked
** for only with zeros set, for a pool the lanes move: the sums of a chunk
** read every vector whatever it holds. */
void cm_pool_to_coll_facts(const CMO *cmop, const struct POOL_INFO *pip, const MB *pool_mbp, int nper, int zeros,
                           CM_POOL_XFER_FACTS *factsp);
int cm_pool_to_coll_plan(CMO *cmop, int nper, struct POOL_INFO *pip, const CM_POOL_XFER_FACTS *factsp,
                         const MB *rate_mbp, int keep_paid_down, int per_end, CM_POOL_XFER *xferp);
void cm_pool_to_coll_steps(CMO *cmop, const CM_POOL_XFER *xferp, int steps);

/* The group's paid-down collateral period: the first period from per on
** whose balance is gone (one period only with one_period). */
void cm_update_group_paid_down_collatper_for_tranches(CMO *cmop, struct GROUP *groupp, int per, int one_period);

/* Refresh, reset and clean-up of groups (engine/groups/cmogroup_refresh1.cpp).
** A refresh resets the group, then collects each subgroup, refreshing it
** first when it is not yet refreshed (group_refresh_state 2); ground groups
** are left as they are. Empty visitors take cm_reset_group and
** cm_collect_from_subgroup. A group depending on itself is fatal. */
typedef void (*CM_RESET_GROUP_FCN)(CMO *cmop, int groupno, int all_periods, int per);
typedef void (*CM_COLLECT_GROUP_FCN)(CMO *cmop, struct GROUP *groupp, struct GROUP *subgroupp, int all_periods, int per);
void cm_refresh_group(CMO *cmop, int groupno, int all_periods, int per, CM_RESET_GROUP_FCN reset_fcn,
                      CM_COLLECT_GROUP_FCN collect_fcn);
void cm_reset_group(CMO *cmop, int groupno, int all_periods, int per);
void cm_reset_group_option(CMO *cmop, int groupno, int all_periods, int per, int with_totals);
void cm_cleanup_grp(CMO *cmop, struct GROUP *groupp, int limit);
void cm_cleanup_grp_1per(CMO *cmop, struct GROUP *groupp, int per, int last);
/* Clears one period of the group's strip sums (a missing vector is fatal)
** and of the strips' delinquent balances. */
void cm_cleanup_grp_xrs_1per(CMO *cmop, struct GROUP *groupp, int per);
/* The group's interest-shortfall records: with per < 0 their current
** amounts, else entry per of their per-period vectors. */
void cm_cleanup_grp_intshort_1per(CMO *cmop, struct GROUP *groupp, int per);
/* Every group's shortfall records: their current amounts and, when
** per >= 0, their entries at per. */
void cm_cleanup_all_grp_intshort(CMO *cmop, int per);

/* Collection of a group from one subgroup (engine/groups/cmogroup_collect.cpp):
** the run totals (with_totals), the period markers and, for period per or
** (all_periods) every period up to the subgroup's last, its per-period
** values; a vector the subgroup brings is made in the group when missing.
** The 1per forms collect one period (last: the next period's coupon
** interest too), the group block's vectors, and the strip sums. */
void cm_collect_from_subgroup_option(CMO *cmop, struct GROUP *groupp, struct GROUP *subgroupp, int all_periods, int per,
                                     int with_totals);
void cm_collect_from_subgroup(CMO *cmop, struct GROUP *groupp, struct GROUP *subgroupp, int all_periods, int per);
void cm_collect_group_1per_FAST(CMO *cmop, struct GROUP *groupp, struct GROUP *subgroupp, int per, int last);
void cm_collect_group_mb_1per_FAST(CMO *cmop, struct GROUP *groupp, struct GROUP *subgroupp, int per);
void cm_collect_group_xrs_1per_FAST(CMO *cmop, struct GROUP *groupp, struct GROUP *subgroupp, int per);
/* The collector of the collateral credit payment: a group's credit
** accumulators and the period's block and strip sums. */
void cm_collectg_collat_credit(CMO *cmop, struct GROUP *groupp, struct GROUP *subgroupp, int all_periods, int per);
/* Independence and skip marks of a one-group deal. */
void cm_set_one_group_skip_calc_cfs(CMO *cmop, struct GROUP *groupp);
int cm_group_not_in_single_tranche_assoc_group(CMO *cmop, int groupno);

#endif
