/*
** Starting coupons and zero-balance notional blocks of a freshly read deal.
*/
#ifndef ENGINE_PARSE_CMOBLKCOUPON_H
#define ENGINE_PARSE_CMOBLKCOUPON_H

struct BLOCK;

/* A coupon clipped by its cap, then by its floor: the floor wins where the
** two cross (7.5 with cap 7 and floor 8 gives 8). */
double cm_clip_coupon(double coupon, double cap, double floor);

/* 1 when the block's line gave no AT coupon, so that its starting coupon
** must be worked out at its first payment date from its floater terms or
** coupon formula. */
int cm_blk_coupon_to_eval(const struct BLOCK *blkp);

#endif
