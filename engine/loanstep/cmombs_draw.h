/*
** Per-loan services around the calculator for the run's rate
** modifications, interest reductions and draws: the per-loan record's list
** of modifications in force for a period, filled from the cash-flow
** assumptions, the interest a period loses to the run's interest
** reduction, and the draw
** curve a drawing loan's work record owns (made on first use, copied with
** the work record, freed with it).
*/
#ifndef CMOMBS_DRAW_H
#define CMOMBS_DRAW_H

struct CMO;
struct POOL_INFO;
struct WAD;
struct WAD_RATEMOD;
struct CFA_RATEMOD;

/* Fills one rate-modification node for assumption period per (the period
** after the deal's assumption offset): the record's first node when linkp
** is NULL, else the node *linkp (made and linked there when absent); the
** list ends after it. A value of -999 means no modification this period:
** no assumption, no rates, none applying, or a rule for the other class of
** loans (by the loan's "MOD_TERMS_UNKNOWN_RATE" loan data, looked up once
** per loan). Without assumptions an existing node is ended and NULL is
** returned. */
WAD_RATEMOD *cm_setup_wad_ratemod(CMO *cmop, POOL_INFO *pip, WAD *wadp, WAD_RATEMOD **linkp, int per,
                                  const CFA_RATEMOD *ratemodp);

struct MB;
struct MB_WORK;
struct CFASSUM;

/* The run's interest reduction of loan period per (assumption period, the
** last entry serving later periods): returns the annual rate taken off
** the loan's coupon, cut to what the coupon keeps above servicing, and
** puts in *out_amount (when given) the interest it removes from the
** period. The removed interest comes off mb_voptimalinterest and
** mb_vaccrual of the period (those the block keeps); it is never more than
** the period's interest. No assumption, no rate. */
double cm_calc_cfa_int_reduce_rate(CMO *cmop, const CFASSUM *cfap, POOL_INFO *pip, MB *mbp, MB_WORK *wp, int per,
                                   double *out_amount);

/* Prepares the draw curve of draw speed type draw_type for the loan's work
** record: w_draw_ppcp, a curve record the work record owns, made on first
** use. For a curve unit (PPC 7 and 17 from the pool's group draw curve, the
** reverse-mortgage HPC 27 and HDC 28) the record is rebuilt whenever its
** type differs from draw_type; other units need no curve and leave it as
** it is. */
void cm_setup_w_draw_ppc(CMO *cmop, POOL_INFO *pip, MB_WORK *wp, int draw_type);
/* Gives dst a copy of src's draw curve record (its own values), or frees
** dst's when src has none. */
void cm_copy_w_draw_ppc(CMO *cmop, MB_WORK *dst, const MB_WORK *src);
/* Frees the work record's draw curve record and its values. */
void cm_free_w_draw_ppc(CMO *cmop, MB_WORK *wp);

#endif
