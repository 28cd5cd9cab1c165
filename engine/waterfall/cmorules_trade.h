/*
** The rule interpreter's trades of collateral: the booking of one trade
** into the collateral groups (engine/waterfall/cmorules_recollat.cpp),
** purchases (cmorules_trade.cpp), trades that scale a running pool or a
** group (cmorules_trade_fac.cpp), sales (cmorules_trade_sell.cpp), and the
** trades of collateral lists that the host's buy and sell calls use
** (engine/api/cmoi_buysell.cpp).
**
** A trade record (RECOLLAT_AMTS) is made zeroed by the caller for each trade
** and stays the caller's; the booking copies what it passes on.
*/
#ifndef CMORULES_TRADE_H
#define CMORULES_TRADE_H

#include "engine/runtime/cmo.h"

struct RBC_INFO;
struct POOL_INFO;
struct GROUP;
struct PAY_RULE_PART;

/* One collateral trade booked into the groups, in the group's currency
** (72 bytes; the caller makes it zeroed). */
typedef struct RECOLLAT_AMTS {
    double ra_princ_cash;  /* principal cash: > 0 paid out of the collections (purchase), < 0 received (sale) */
    double ra_accr_int;    /* accrued interest received with a sale */
    double ra_bal_chg;     /* change of the collateral balance */
    double ra_sale_gain;   /* balance change less the proceeds of a sale */
    double ra_funded;      /* amount taken from the group by the host's buy call (negative) */
    double ra_held;        /* amount held as cash */
    double ra_defbal_chg;  /* change of the defaulted part of the balance */
    double ra_price_frac;  /* price as a fraction of par, for the host's transaction report */
    int32_t ra_poolno;     /* the pool's 1-based position in the collateral list, 0 not given */
    int32_t ra_keep_subsets; /* 1: the pool's subset-group membership is not evaluated again */
} RECOLLAT_AMTS;
static_assert(sizeof(RECOLLAT_AMTS) == 72, "a trade record is 72 bytes");

/* Sells the listed collateral (RBC_PIP_FROM_COLLAT records) and books the
** sales into the groups. mode 0 the SELL_COLLAT rule and 1 the host's
** SELLTO_COLL (first: price per 100, second: percentage sold), 2 the
** host's SELLTO_COLL_PRINC_AMT (first: principal received per pool). Every
** record is taken out of the caller's hands. */
int cmo_sell_collat_rbc_list(CMO *cmop, struct RBC_INFO *listp, int mode, double first, double second);
/* Carries out a purchase list: from_interface 1 for the host's buy call
** (funded from group groupno), 0 for the replace hook's answer about the
** offered pool; *held (when given) receives the RBC_HOLD amounts, cash is
** what a rule spent, funded what the buy call took. 1 when an
** RBC_PIP_SAME instruction took the offered pool. A carried-out list's
** records are freed; a list that fails is left with the caller, and a
** record whose pool was released or made the deal's no longer names it. */
int cmo_buy_collat_rbc_list(CMO *cmop, struct RBC_INFO *listp, int from_interface, struct POOL_INFO *offered,
                            int groupno, double *held, double cash, double funded);
/* Books the trade into group groupno (principal kind: 0 SCHEDULED,
** 1 PREPAID, 2 PRINC_TOT, 4 RECOVERED) and into every group above it;
** pip is the traded pool, or NULL for a trade of the group's cash. */
void cm_update_groups_after_recollat(CMO *cmop, int kind, int groupno, struct POOL_INFO *pip,
                                     const RECOLLAT_AMTS *record);
/* Books the trade into one group and passes it on to the pool's subset
** groups (with a pool) or to the group's sub-groups (without). */
void cm_update_one_group_after_recollat(CMO *cmop, struct POOL_INFO *pip, int kind, struct GROUP *groupp,
                                        const RECOLLAT_AMTS *record);

/* PAY: BUY_COLLAT (engine/waterfall/cmorules_trade.cpp). */
void buy_collat_pay(CMO *cmop, struct PAY_RULE_PART *partp);
/* Gives a pool the start balance bal (reset: factor 1 and the schedule's
** fractions become amounts). */
void cm_set_pi_start_bal(CMO *cmop, struct POOL_INFO *pip, int reset, double bal);
/* Multiplies the amortisation schedule from 1-based position from on. */
void cm_conv_pip_amort_frac_sched(CMO *cmop, struct POOL_INFO *pip, int from, double mult);
/* Multiplies the interest-only amount. */
void cm_scale_pip_amort_io_amt(CMO *cmop, struct POOL_INFO *pip, double mult);
/* Buys (kind 2: amount of cash in the pool's units at price per 100) or
** sells (kind 3: pct percent) a pool by scaling it; the balance change in
** group units. */
double cm_buy_sell_recollat_pip(CMO *cmop, struct POOL_INFO *pip, int kind, RECOLLAT_AMTS *record, double amount,
                                double pct, double price);
/* Refuses an instruction without a pool where its type needs one, one
** not made by qelm_make_struct, and an RBC_PIP_FROM_COLLAT pool that is
** not collateral; caller names the entry in the messages. */
void cmo_check_buy_sell_collat_rbc(CMO *cmop, struct RBC_INFO *r, struct POOL_INFO *pip, const char *caller);
/* Grows (or, negative, shrinks) the pools of group groupno in proportion
** to their balances by amount, for cash (both in the group's currency);
** kind is the trade kind of the factor step. The signed amount applied. */
double cm_recollat_in_group(CMO *cmop, int kind, int groupno, int negative, double cash, double amount);

/* ---- Trades by factor (engine/waterfall/cmorules_trade_fac.cpp) ---- */

/* What a factor is relative to. */
enum { FACTOR_ORIGBAL = 0, FACTOR_PREVBAL = 1, FACTOR_CURBAL = 2 };
/* Trade kinds of the factor step. */
enum { RECOLLAT_KIND_GROUP = 0, RECOLLAT_KIND_NEGATIVE = 1, RECOLLAT_KIND_BUY = 2, RECOLLAT_KIND_SELL = 3 };
/* Multiplies a pool's size by f; the balance change in group units. */
double cm_recollat_pip_by_fac(CMO *cmop, struct POOL_INFO *pip, int kind, RECOLLAT_AMTS *record, int basis, double f);
/* Scales the defaulted, delinquent and pending parts of a shrinking pool
** by f: adds the defaulted-balance change to *change and stores it in
** *defbal_chg; *accrued receives the accrued interest that leaves. */
void cm_negative_recollat_fac_default(CMO *cmop, struct POOL_INFO *pip, double *change, double *accrued,
                                      double *defbal_chg, double f);
/* PAY: RECOLLAT and PAY: NEGATIVE RECOLLAT. */
void recollat_pay(CMO *cmop, struct PAY_RULE_PART *partp);

/* ---- Sales (engine/waterfall/cmorules_trade_sell.cpp) ---- */

/* PAY: SELL_COLLAT. */
void sell_collat_pay(CMO *cmop, struct PAY_RULE_PART *partp);

/* The fatal path of the trade rules: the message as given, or formatted
** (at most 700 bytes). */
[[noreturn]] void cm_trade_fatal(CMO *cmop, const char *msg);
[[noreturn]] void cm_trade_fail(CMO *cmop, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#endif
