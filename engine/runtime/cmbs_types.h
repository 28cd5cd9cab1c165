/*
** The loan calculator's records and codes: the calculator block MB, its
** work record MB_WORK, the prepayment curve and the codes of their fields.
** The calculator (engine/calc/cmbs.h) works on them; they are declared
** here, in the deal model, because the deal's own records embed a block
** (the group's calculator block) and the collateral and script readers
** fill their fields. No functions: the calculator's calls are in
** engine/calc/cmbs.h.
**
** Ownership: a block owns the vectors its comments say it owns; the
** calculator's set-up and release functions make and free them.
*/
#ifndef RECORDS_CMBS_TYPES_H
#define RECORDS_CMBS_TYPES_H

#include <cstdint>
#include <type_traits>

struct CMO;
struct MB;
struct MB_WORK;

/* Bytes of the step data the calculator hands to the opening, closing and
** finishing steps: room for the callback's save area of the assumptions it
** switches off for a period. */
#define MB_STEPDATA_SIZE 96
/* The per-loan step callback: (deal, pool, block, step 0 .. 30, step data). */
typedef int (*MB_USER_1PER_FCN)(void *dealp, void *poolp, struct MB *mbp, int step, void *stepdata);

enum { MB_N_ADDLVECTS = 10 };
/* The host's result code of each optional vector (131 .. 140, ended by
** -1); the result store's tables hold it. */
extern const int qelm_addlvect_qelmtv_list[];

/* A prepayment curve in force: a ramp from ppc_start by ppc_step over
** ppc_nper months to the plateau ppc_end, or values by month. */
typedef struct PRP_CURVE {
    int32_t ppc_from_type;  /* speed type code the curve was built for */
    int8_t ppc_by_per;      /* > 0: indexed by the calculator period */
    int8_t ppc_unit;        /* unit of the values (a speed type code; 12 CPR per period) */
    unsigned char ppc_by_age; /* ppc_by_per <= 0: 1 by seasoning age, 0 by month number */
    int16_t ppc_nper;       /* ramp length in months */
    double ppc_start;       /* ramp value of month 1 */
    double ppc_end;         /* plateau value */
    double ppc_step;        /* increase per month; 0 derived */
    double ppc_cap;         /* > 0: upper limit of the CPR of a CPR-unit curve */
    double *ppc_vrates;     /* values by month (0 .. ppc_nper - 1), not owned */
} PRP_CURVE;

/* A block's curve definition (mb_ppcp); made and freed with the pool
** bridge. */
typedef struct MBPPC {
    int32_t mbppc_nper;
    double mbppc_start, mbppc_end, mbppc_step, mbppc_cap;
    unsigned char mbppc_unit;
    unsigned char mbppc_by_per;
    double *mbppc_vaux;
    double *mbppc_vrates;
} MBPPC;

/* ---- Codes of the calculator block and its work record ---- */

/* An age of the block not given (mb_wala, mb_prep_age): the set-up takes
** the block's age instead. */
constexpr int CMBS_AGE_NOT_SET = -999;

/* A rate modification's value that is passed over (WAD_RATEMOD). */
constexpr double CMBS_RATEMOD_SKIP = -999.0;

/* The schedule code of an interest-only period (w_vsched_cf, by size). */
#define CMBS_SCHED_IO_CODE 9999999.0

/* Bits of the default flags (mb_def_flags, w_def_flags). */
enum : unsigned {
    CMBS_DEF_EXTEND_TERM = 0x01,    /* a liquidation later than maturity extends the remaining term */
    CMBS_DEF_AT_MATURITY = 0x02,    /* loans outstanding at maturity (or at the balloon) default there */
    CMBS_DEF_TERM_STRETCHED = 0x80  /* a student-loan status stretched the term: the fractional term is not its end */
};

/* Bits of the balloon flags (mb_balloon_flags, w_balloon_flags). */
enum : unsigned {
    CMBS_BALLOON_KEEP_SPEED = 0x01,     /* the period keeps its default speed (no balloon default rate) */
    CMBS_BALLOON_DEF_RATE = 0x02,       /* the balloon period defaults at element 0's rate */
    CMBS_BALLOON_SEVERITY = 0x04,       /* the balloon period takes element 0's severity */
    CMBS_BALLOON_FIRST_LAG = 0x08,      /* the balloon default recovers after element 0's lag */
    CMBS_BALLOON_RULES = 0x0f,          /* any of the four above */
    CMBS_BALLOON_ZERO_LOSS_NEAR = 0x10  /* no default whose recovery falls after the balloon */
};

/* The severity method word (mb_loss_severity_method): the method in bits
** 0-2 and two option groups of the liquidation, kept masked in the work
** record (w_sev_opt_a, w_sev_opt_b). */
enum : unsigned {
    CMBS_SEV_METHOD_MASK = 0x7,
    CMBS_SEV_OPT_A_MASK = 0x60,
    CMBS_SEV_OPT_B_MASK = 0x380,
    CMBS_SEV_FULL_EXCESS_LOSS = 0x20,   /* group a: a loss above the liquidated principal counts whole */
    CMBS_SEV_LOSS_WITH_REIMB = 0x80,    /* group b: the loss includes the reimbursed advances */
    CMBS_SEV_NEG_LOSS_FLOOR = 0x100,    /* group b: a negative loss is floored at 0 */
    CMBS_SEV_NEG_LOSS_NET_INT = 0x200   /* group b: a negative loss nets against the period's lost interest */
};

/* The servicer-advancing mode's bit (w_adv_mode, mb_loss_servicer_advances):
** the unadvanced servicing of defaulted loans is paid out of interest. */
enum : unsigned { CMBS_ADV_SERV_FROM_INT = 0x40 };

/* The optional loan steps of a work record (w_user_steps). */
enum : unsigned {
    CMBS_USTEP_CFADJ = 0x1,         /* loss-type, forbearance or curtailment adjustments: step 20 */
    CMBS_USTEP_ADDL_PMT = 0x2,      /* the additional payment: step 21 */
    CMBS_USTEP_CFADJ_AMOUNTS = 0x4, /* interest, principal, advance or interest-loss adjustments: step 20 and their booking */
    CMBS_USTEP_PMT_BASIS = 0x8      /* adjustments on the payment basis, scaled by the default rate: step 29 */
};

/* The period's rate modifications (wad_ratemod_flags). */
enum : unsigned {
    CMBS_RATEMOD_CHANGED = 0x1,     /* the coupon changed */
    CMBS_RATEMOD_FIRST_RESET = 0x2, /* the first change is a reset */
    CMBS_RATEMOD_LAST_RESET = 0x4   /* the last change is a reset */
};

/* One rate modification of a loan: the list ends at a null link or at an
** operation of 255. Kind 0 acts on the gross coupon, 1 on the other rate;
** operation 0 subtracts, 1 multiplies by 1 - value, 2 sets, 3 caps; a
** value of CMBS_RATEMOD_SKIP is passed over, -998 resets the coupon. */
typedef struct WAD_RATEMOD {
    struct WAD_RATEMOD *ratemod_next;
    unsigned char ratemod_kind;
    unsigned char ratemod_op;
    double ratemod_value;
} WAD_RATEMOD;

/* The period results a reference asset records for the swaps that follow
** it (wad_swap of its per-loan record, and its four period copies). */
typedef struct WAD_SWAP {
    int32_t wad_swap_per;           /* period the copy holds; 0 none */
    double wad_swap_def_amt;
    double wad_swap_surv_frac;
    double wad_swap_bal_mult;
    double wad_swap_bal;
    double wad_swap_pipeline;
    double wad_swap_loss_int;
    double wad_swap_loss_prin;
    double wad_swap_recov_prin;
    double wad_swap_int;
    double wad_swap_prin;
    double wad_swap_sched_prin;
    double wad_swap_undrawn;
    double wad_swap_draw_prin;
    double wad_swap_extra1;
    double wad_swap_extra2;
    double wad_swap_ref_sched_prin; /* the reference's wad_sched_prin */
    double wad_swap_ref_prepay;     /* the reference's wad_prepay */
} WAD_SWAP;

/* The per-loan record that the calculator shares with the step callback
** (w_wadp): the fields the calculator reads or writes. It is allocated
** zero-filled by the step callback's routines, which set wad_mult to 1. */
typedef struct WAD {
    int32_t wad_status;             /* status of the period so far (0, or 2 ended) */
    double wad_bal;                 /* performing balance at the period start */
    double wad_pipeline;            /* pipeline, delinquent balance and the second forborne part */
    double wad_forb_bal, wad_forb_a, wad_forb_b;
    double wad_forb_recov;
    double wad_forb_buckets[4][5];
    double wad_bal_mult;
    double wad_bal_after;
    double wad_sched_prin;
    double wad_prepay;
    double wad_smm;
    double wad_adj_bal;             /* in: balance after scheduled principal; out: its adjustment */
    double wad_adj_int;
    double wad_int_reduce_rate;
    double wad_final_pmt;           /* balance paid at maturity or balloon */
    double wad_defint;
    double wad_cfadj[7];            /* cash-flow adjustments of the period, by kind */
    double wad_forb_bal_surv;
    double wad_fee_mult;
    double wad_forb_b_def;
    double wad_rate_blend;          /* > 0: weight of the old coupon kept at a reset */
    double wad_blend_rate, wad_blend_rate_frac; /* reset coupon and fraction before blending */
    double wad_next_curpmt;
    double wad_mult;
    double wad_delinq_bal, wad_delinq_prin, wad_delinq_int, wad_delinq_liq_int, wad_delinq_liq_prin,
        wad_delinq_cured;
    unsigned char wad_arm_first;    /* the first coupon reset is due next */
    unsigned char wad_ratemod_flags; /* CMBS_RATEMOD_* */
    int32_t wad_mod_terms_class;
    double wad_rate_cut;            /* coupon reduction of the rate modifications */
    WAD_RATEMOD *wad_ratemods;
    double wad_int_reduce;          /* interest reduction asked for */
    double wad_int_reduced;         /* interest reduction applied */
    /* -- Swap and credit-default assets (engine/loanstep/cmombs_swap.cpp) -- */
    WAD_SWAP wad_swap;              /* a reference asset's results of its latest period */
    WAD_SWAP *wad_swap_ring;        /* four period copies, slot = period mod 4; owned, NULL until needed */
    /* -- Arrearage receivable of the loan (engine/loanstep/cmombs_arrears.cpp) -- */
    struct ARREARAGE *wad_arrearsp; /* its projection record with its buckets; owned, NULL without arrearage */
    /* -- Reverse-mortgage line of the loan (engine/loanstep/cmombs_rmtg.cpp) -- */
    struct RML_RUN *wad_rmlp;       /* its running amounts; owned, NULL without reverse-mortgage terms */
    /* -- The coupon before the rate modifications of the latest coupon reset -- */
    unsigned char wad_premod;       /* 1: a modification changed the coupon; the two rates below hold */
    double wad_premod_grossrate;    /* gross coupon before the modifications */
    double wad_premod_servfee;      /* servicing rate at that reset */
    unsigned char wad_int_reset;    /* 1: the coupon reset in the current period */
} WAD;

/* The calculator's work record: the running state of one block's
** projection. The run set-up (cmbs_init_workp) fills it from the block at
** the start of every run; the period phases read and update it. The lag
** vectors are sized by the calculator memory. Percent rates are annual;
** the _frac fields are the period's fractions. */
/* A rounding rule of adjustable coupons: the increment and the mode (1 up,
** 2 down, 3 nearest, any other value none). */
typedef struct ROUND_RULE {
    double round_step;
    unsigned char round_mode;
} ROUND_RULE;

typedef struct MB_WORK {
    /* -- Counters -- */
    int16_t w_per;              /* run period: 0 before the first */
    int16_t w_rate_reset_cnt;   /* periods to the next coupon reset */
    int16_t w_pay_reset_cnt;    /* periods to the next payment reset */
    int16_t w_balloon_per;      /* run period of the balloon; 0 none */
    int16_t w_balloonext_nmonths;
    unsigned char w_prep_type;  /* prepayment type in force (70: a fixed monthly rate) */
    unsigned char w_def_type;   /* default type in force */
    unsigned char w_sev_state;  /* 2: severity read each period; 1 fixed */
    /* -- Balance, rates and payment -- */
    double w_bal;               /* performing balance at the start of the period */
    double w_prep_speed;        /* prepayment speed of the period before conversion */
    double w_cpb_reset_cpr;     /* CPR of a CPB loan in its rate-reset periods (percent) */
    double w_def_speed;         /* default rate of the period before conversion */
    double w_grossrate;         /* gross coupon, annual percent */
    double w_servrate;          /* servicing fee rate, annual percent */
    double w_grossrate_frac;    /* gross rate of the period */
    double w_curpmt;            /* scheduled payment of the period */
    double w_smm;               /* monthly prepayment rate */
    double w_mdr;               /* monthly default rate */
    double w_severity;          /* loss severity of the period */
    double w_bal_mult;          /* cumulative surviving fraction of the loan */
    /* -- Terms -- */
    int16_t w_remterm;          /* last run period of the loan */
    int16_t w_min_remterm_per;  /* period before which the cash flows may not end */
    int16_t w_wala;             /* age for amortisation, schedules, balloon and default ramps */
    int16_t w_prep_age;         /* age for prepayment curves */
    int16_t w_amort_start_age;  /* loan age at which amortisation starts (9999 never) */
    int16_t w_sched_cf_end;
    int16_t w_max_per;          /* last period the run may project */
    int16_t w_n_speeds;
    int16_t w_pay_interval;     /* periods between payments; 0 every period */
    int16_t w_pay_countdown;
    unsigned char w_pay_due;
    unsigned char w_prepay_method;
    unsigned char w_rate_class; /* 1 fixed, 2 adjustable, 3 delayed, 4 by callback, 5 scheduled interest */
    unsigned char w_pay_type;   /* payment type 1 .. 18 */
    unsigned char w_pay_caps_off;
    unsigned char w_first_per_trunc;
    unsigned char w_orig_def_type;
    unsigned char w_negam;
    unsigned char w_has_draws;
    unsigned char w_orig_prep_type;
    unsigned char w_rate_vects;
    unsigned char w_no_sched_replay;
    unsigned char w_no_init_pipeline;
    double w_draw_base;
    double w_pay_mult;
    double w_orig_bal;
    double w_start_bal;         /* performing balance at the run start */
    double w_surv_frac;         /* surviving fraction of the period */
    double w_pay_scale;
    double w_freq_x100;
    double w_agg_factor, w_agg_orig_factor;
    double w_total_repay_div;
    double w_delinq_div;
    double w_init_pmt;          /* payment given at set-up; not positive: computed */
    double w_sched_pmt;         /* payment of the performing schedule */
    double w_remterm_frac;      /* fractional remaining term; 0 = w_remterm */
    double w_residual;
    double w_orig_residual;
    double w_payoff_threshold;
    double w_raw_grossrate;
    double w_first_per_frac;
    double w_negrate_frac;
    double w_prep_haircut;
    double w_def_haircut;
    double w_bal_cap;
    int16_t w_fwd_nper;
    int16_t w_age_shift;
    PRP_CURVE w_ppc_curve;
    PRP_CURVE *w_ppcp;          /* curve in force: w_ppc_curve or w_ppcp_ext */
    PRP_CURVE *w_ppcp_ext;
    unsigned char w_prep_conv_opt;
    unsigned char w_def_conv_opt;
    unsigned char w_balloon_rule;
    unsigned char w_balloon_flags;
    int16_t w_balloon_past;
    int16_t w_fee_per;
    int16_t w_fee_timing;
    double w_fee_pct;
    double w_fee_amt;
    /* -- Defaults, losses and advancing -- */
    int32_t w_sev_method;
    uint32_t w_sev_opt_a;
    uint32_t w_sev_opt_b;
    unsigned char w_adv_mode;
    unsigned char w_intsev_on;
    unsigned char w_nonperf;
    unsigned char w_def_flags;
    int16_t w_n_defaults;
    int16_t w_n_severity;
    int16_t w_n_intseverity;
    int16_t w_recov_lag;        /* recovery lag, capped at w_max_per */
    int16_t w_n_recov_lags;
    int16_t w_cur_recov_lag;
    int16_t w_n_adv_frac;
    unsigned char w_adv_fixed;
    unsigned char w_def_combine;
    double w_def_max_share;
    double w_intsev;
    double w_adv_p_frac, w_adv_i_frac;
    double w_adv_p_frac_per, w_adv_i_frac_per;
    double w_def_pipeline;      /* defaulted balance waiting for liquidation */
    double w_def_amt;           /* defaults of the period */
    double w_pending_recov;
    unsigned char w_delinq_type;
    int16_t w_n_delinq_rates;
    int16_t w_n_delinq_buckets;
    unsigned char w_adv_on;
    double w_delinq_bal;
    double w_delinq_int;
    double w_sev_factor;
    double w_unpaid_int_bal;
    /* -- Output scaling, schedules, loans paying less often than monthly -- */
    double w_prin_frac;
    double w_int_frac;
    unsigned char w_scale_cf;
    unsigned char w_sched_kind;
    unsigned char w_nonmonthly;
    unsigned char w_pay_month;
    unsigned char w_allow_monthly_prepay;
    unsigned char w_allow_monthly_default;
    int16_t w_n_amort_sched;
    double *w_vamort_sched;
    double *w_vsched_cf;
    int16_t w_n_sched_cf;
    int16_t w_n_partliq;
    int16_t w_n_delayrec;
    double w_delayrec_pending;
    int16_t w_month_in_cycle;
    int16_t w_months_per_pay;
    int16_t w_prepay_start;
    int16_t w_default_start;
    double w_acc_int;
    double w_nonmonthly_pmt;
    /* -- Deferred interest -- */
    int32_t w_defint_mode;
    int32_t w_defint_repay_type;
    int32_t w_defint_n_sched;
    double *w_defint_vsched;
    int32_t w_defint_recalc_per;
    int32_t w_defint_accrue;
    int32_t w_defint_end;
    double w_defint_bal;
    double w_defint_per;
    double w_capint_bal;
    /* -- Forbearance, draws, ARM payment terms -- */
    unsigned char w_forb_mode;
    unsigned char w_negrate_accrual;
    unsigned char w_user_steps;
    unsigned char w_draw_mode;
    double w_forb_bal;
    double w_arm_pmt_factor;
    /* -- The step callback and the period's day counts -- */
    MB_USER_1PER_FCN w_user_1per_fcn;
    void *w_user_arg1;          /* the deal, when given */
    void *w_user_arg2;
    int64_t w_per_date;
    double w_accr_frac;
    double w_accr_frac_pmt;
    double w_servrate_frac;     /* servicing rate of the period */
    double w_addl_fee_frac;     /* special-servicing fee rate of the period */
    struct WAD *w_wadp;
    /* -- Lag vectors (count + 1 doubles each), sized by the calculator memory -- */
    int32_t w_delinq_recov_nmon;
    int32_t w_delayrec_nmon;
    double *w_vrecov_lag[12];
    double *w_vdelinq_recov;
    double *w_vdelayrec[4];
    unsigned char w_lagvects_max;
    /* -- Draws and rate modifications -- */
    unsigned char w_draw_ppc_type;  /* draw curve type in force */
    unsigned char w_draw_basis;     /* 0: the draw base shrinks with defaults only; else also prepayments */
    double w_draw_rate;             /* draw rate of the period */
    double w_undrawn;               /* undrawn commitment */
    double w_drawn_defaulted;       /* drawn amount of defaulted loans */
    double w_draw_acc;              /* draws accumulated until the payment month */
    void *w_draw_ppcp;              /* draw curve record of the draw routines; not the calculator's */
    double w_ratemod_reset_gross;   /* coupon a gross-rate modification of -998 resets to */
    double w_ratemod_reset_other;   /* coupon a modification of the other kind resets to */
    /* -- Adjustable rates and payment resets -- */
    unsigned char w_arm_round;
    unsigned char w_negam_hit;      /* the negative-amortisation limit was reached */
    int16_t w_negam_rule, w_recast_interval, w_recast_first;
    int16_t w_arm_first_reset_per;  /* periods to the first coupon reset, kept */
    int16_t w_first_pay_reset;      /* periods to the first payment reset, kept */
    double w_arm_index, w_arm_prev_index; /* last index value applied and the one before */
    double w_arm_index_mult, w_arm_margin, w_arm_life_cap, w_arm_per_cap, w_arm_first_cap, w_arm_life_floor,
        w_arm_per_floor;
    double w_pay_cap, w_pay_floor;  /* largest payment rise and fall per payment reset */
    unsigned char w_arm_first_flag; /* the next coupon reset is the first */
    unsigned char w_pay_reset_mode;
    unsigned char w_force_reset;    /* step callback: nonzero a payment reset, 2 also a coupon reset */
    int16_t w_arm_reset_freq;
    int16_t w_pay_reset_freq;
    /* -- Balloons, lockouts and penalties -- */
    unsigned char w_n_balloonext;   /* balloon extensions applied so far */
    int16_t w_n_penalty_haircuts;   /* periods of the penalty haircut vector */
    unsigned char w_penalty_flags;
    unsigned char w_pen_override;   /* CPY and CPP ignore lockouts and penalties */
    unsigned char w_lockout_next_points, w_points_declining, w_maxmin_as_ym;
    unsigned char w_pen_in_extension; /* penalties apply during balloon extensions */
    unsigned char w_pen_on_balloon; /* a penalty is charged on the balloon payment */
    unsigned char w_def_lockout_opt;
    /* -- Delinquency, fees and accruals of loans paying less than monthly -- */
    unsigned char w_perf_bal_off;   /* performing balance reported as 0 */
    unsigned char w_nonperf_by_flags; /* the run's non-performing flags stopped the loan (not its servicing terms) */
    double w_delinq_int_adv;        /* advanced interest of the delinquency buckets in the period */
    unsigned char w_no_pipeline_info; /* the WAD record is not told the pipeline */
    unsigned char w_nonmonthly_amort; /* 1 or 2 by amortisation type 16 or 17 */
    unsigned char w_fee_basis;      /* special-servicing fee basis: 0, 1, other none */
    double w_acc_optint, w_acc_accrual, w_acc_serv, w_acc_fee, w_acc_lossint, w_acc_adv_int, w_acc_adv_serv;
    /* -- Deferred interest -- */
    double w_defint_defaulted;      /* deferred balance of the period's defaults */
    double w_defint_other;          /* further deferred amount released (cleared each period) */
    double w_defint_prepaid;        /* deferred balance repaid by prepayments */
    double w_defint_matured;        /* deferred balance due at maturity */
    double w_orig_bal_alt;          /* alternative original balance; 0 at set-up */
    /* -- Forbearance -- */
    unsigned char w_forb_has_a, w_forb_has_b; /* the first and second forborne parts are kept */
    unsigned char w_forb_claims_vect; /* write mb_vforb_claims */
    unsigned char w_forb_recov_by_cb; /* recovery shares of forborne amounts come from the step callback */
    double w_forb_a, w_forb_b;      /* the two forborne parts */
    double w_forb_liq, w_forb_liq_a, w_forb_liq_b; /* forborne amounts of liquidated loans, and their parts */
    /* -- Kept for the step callback; the calculator does not touch them -- */
    void *w_cfassump;               /* the cash-flow assumptions in force for this loan */
    void *w_savemp;                 /* the saved block of a temporary mode switch */
    /* -- Rounding of adjustable coupons: index, net and gross coupon -- */
    ROUND_RULE w_arm_round_parms[3]; /* copies of the block's rules; all zero without them */
    /* -- Delinquency buckets (w_n_delinq_buckets + 1 doubles each, sized by
    ** cm_realloc_wp_vects): principal, interest, servicing and the
    ** liquidating amount by months to collection; index 0 is what leaves
    ** the buckets in the period -- */
    double *w_vdelinq_prin, *w_vdelinq_int, *w_vdelinq_serv, *w_vdelinq_liq;
    /* -- The loan's month in a run: the collateral age at its entry, the prefunding period -- */
    int16_t w_entry_age;
    int16_t w_prefund_per;
    /* -- Balloon extensions: the months the balloon was moved out so far -- */
    int16_t w_balloonext_done;
    /* -- Payment-to-payment runs: the pool period the loan ended at, -1 still paying -- */
    int16_t w_end_per;
    /* -- Entries the lag vectors were made with (a copy may make them larger
    ** than their counts need); 0: count + 1 -- */
    int32_t w_lagvect_cap;      /* each of the twelve recovery-lag vectors */
    int32_t w_delinqvect_cap;   /* the delinquency-recovery vector */
    int32_t w_delayvect_cap;    /* each of the four delayed-recovery vectors */
    /* -- Mode: 1 while the record runs without collateral activity (engine/collatrun/cmocpy.cpp) -- */
    unsigned char w_noactivity;
    /* -- Pay-in-kind and writedown balances of a loan whose figures come
    ** from a child tranche or a host override (redemption reads them):
    ** the PIK balance of the performing and of the defaulted loans, and the
    ** unrealised writedowns accumulated -- */
    double w_pik_bal, w_pik_bal_def;
    double w_wd_accum;
    /* -- A loan paying in kind by its own PIK terms: set while it does
    ** (from the block's mb_pik_on), and the period's PIK rate fraction,
    ** which the step callback gives by the terms' day count and
    ** business-day rule (the PIK rate / 1200 without them) -- */
    unsigned char w_pik_on;
    double w_pik_frac;
    /* -- The plain period: 1 while cmbs__calcflows_limited drives a run
    ** whose set-up found that no period can use a feature beyond a
    ** fixed-rate level-pay loan at a constant speed without credit; the
    ** driver clears it when the run ends (engine/calc/cmbs_period.cpp) -- */
    unsigned char w_plain_run;
} MB_WORK;

typedef struct MB {
    /* -- Counters the loan-term functions read: a period plus mb_age_offset
    ** minus mb_per_offset is a loan age -- */
    int16_t mb_curper;
    int16_t mb_maturity_per;
    int16_t mb_saved_maturity_per; /* its value before the first next-pay alignment, 0 none */
    int16_t mb_age_offset;
    int16_t mb_per_offset;
    /* -- Terms -- */
    int16_t mb_age;
    int16_t mb_wala;
    int16_t mb_orig_term;
    int16_t mb_freq;
    int16_t mb_delay_days;
    unsigned char mb_speed_type;
    double mb_balance;
    double mb_net_coupon;
    double mb_speed;
    double mb_cpb_reset_cpr;      /* CPR of a CPB loan in rate-reset periods; 100 by default */
    double mb_serv_fee;
    int32_t mb_n_coupons;
    int32_t mb_n_speeds;
    unsigned char mb_settle_valid;
    unsigned char mb_settle_month, mb_settle_day;
    int16_t mb_settle_year;
    unsigned char mb_last_pay_month, mb_last_pay_day;
    int16_t mb_last_pay_year;
    unsigned char mb_dated_month, mb_dated_day;
    int16_t mb_dated_year;
    int16_t mb_balloon_age;
    unsigned char mb_balloon_rule;
    unsigned char mb_balloon_flags;
    double mb_gpm_rate;
    double mb_gpm_coupon;
    unsigned char mb_gpm_type;
    int16_t mb_gpm_nper;
    unsigned char mb_gpm_off;
    unsigned char mb_prep_conv_opt;
    unsigned char mb_def_conv_opt;
    int16_t mb_fwd_nper;
    /* -- Defaults and losses -- */
    int32_t mb_loss_n_defaults;
    unsigned char mb_loss_type;
    unsigned char mb_no_loss_vects;
    uint32_t mb_loss_severity_method;
    int32_t mb_loss_n_severity;
    int32_t mb_loss_n_intseverity;
    int32_t mb_loss_n_recov_lags;
    int32_t mb_loss_n_servicer_advance_frac;
    unsigned char mb_def_combine;
    double mb_def_max_share;
    unsigned char mb_loss_servicer_advances;
    unsigned char mb_def_lockout_opt;
    int16_t mb_loss_recov_lag;
    int16_t mb_loss_n_partliq_frac;
    int16_t mb_loss_n_delayrec_frac;
    double mb_loss_default;
    double mb_loss_severity;
    double mb_loss_p_noadv_frac;
    double mb_loss_i_noadv_frac;
    double mb_first_per_adj;
    unsigned char mb_first_per_trunc;
    double mb_first_per_frac;
    int32_t mb_defint_mode;
    int32_t mb_defint_repay_type;
    int32_t mb_defint_n_sched;
    double *mb_defint_vsched;
    int32_t mb_defint_recalc_per;
    int32_t mb_defint_accrue;
    int32_t mb_defint_end;
    double mb_defint_balance;
    double *mb_loss_vpartliq_frac;
    double *mb_loss_vdelayrec_frac;
    double *mb_loss_vinit_defaults;
    double *mb_loss_vinit_severity;
    /* -- Amortisation and schedules -- */
    double *mb_vamort_sched;
    double *mb_vsched_cf;
    double *mb_xrs_frac;
    double *mb_loss_vservicer_advance_p_frac;
    double *mb_loss_vservicer_advance_i_frac;
    double mb_orig_balance;
    double mb_residual;
    unsigned char mb_prepay_method;
    int16_t mb_amort_start_age;
    unsigned char mb_amort_type;
    int16_t mb_pay_interval;
    int16_t mb_pay_countdown;
    int16_t mb_n_amort_sched;
    int16_t mb_n_sched_cf;
    int16_t mb_sched_cf_end;
    unsigned char mb_sched_kind;
    unsigned char mb_sched_aligned;
    unsigned char mb_allow_monthly_prepay;
    unsigned char mb_allow_monthly_default;
    int16_t mb_prepay_start;
    int16_t mb_default_start;
    unsigned char mb_def_flags;
    /* -- Lockouts, penalties, delinquency -- */
    int16_t mb_n_penalties;
    int32_t *mb_vpenalty_flags; /* penalty code by period, shared with the pool */
    double *mb_vpenalty_points;
    double *mb_vpenalty_rate;   /* by loan month (the schedule's month), filled under the probe */
    int32_t mb_n_penalty_rate;  /* its elements; months beyond them are not recorded */
    double *mb_vpenalty_haircut;
    unsigned char mb_pen_override;
    unsigned char mb_penalty_flags;
    unsigned char mb_penalty_probe;
    unsigned char mb_lockout_next_points, mb_points_declining, mb_maxmin_as_ym;
    unsigned char mb_pen_in_extension;
    unsigned char mb_pen_on_balloon;
    int32_t mb_n_penalty_haircuts;
    unsigned char mb_delinq_type;
    int32_t mb_n_delinq_rates;
    int32_t mb_n_delinq_recov_frac;
    double *mb_vdelinq_rates;
    double *mb_vdelinq_recov_frac;
    /* -- Adjustable rates and payments -- */
    int16_t mb_arm_first_reset;
    int16_t mb_arm_reset_freq;
    int16_t mb_arm_index;
    unsigned char mb_arm_round;
    double mb_arm_index_mult;
    double mb_arm_margin;
    double mb_arm_life_cap;
    double mb_arm_per_cap;
    double mb_arm_first_cap;
    double mb_arm_life_floor;
    double mb_arm_per_floor;
    double mb_negam_recast_pct;
    double mb_bal_cap_pct;
    double mb_init_pmt;
    double mb_pay_cap_pct;
    double mb_pay_floor_pct;
    int16_t mb_first_pay_reset;
    int16_t mb_pay_reset_freq;
    int16_t mb_recast_interval, mb_recast_first;
    unsigned char mb_negam;
    int16_t mb_negam_rule;
    unsigned char mb_restart;
    unsigned char mb_arm_first_flag;
    unsigned char mb_pay_reset_mode;
    unsigned char mb_rate_vects;
    unsigned char mb_accrual_basis;
    int16_t mb_prep_age;
    int16_t mb_months_to_pay;
    int16_t mb_pay_month_offset;
    int16_t mb_vect_shift;
    int16_t mb_vect_nper;
    int16_t mb_max_per;
    double mb_factor;
    double mb_prin_pct;
    double mb_int_pct;
    double mb_quote_years;
    double mb_arm_last_index;
    double mb_arm_prev_index;
    double mb_payoff_threshold;
    double mb_unpaid_at_maturity;
    double mb_accrued;
    double mb_wal_interest, mb_wal_principal;
    int16_t mb_calc_status;
    int16_t mb_last_per;
    double *mb_vgross_coupon;
    double *mb_vmargin_serv;
    double *mb_loss_vintseverity;
    int32_t *mb_loss_vdeftypes;
    int32_t *mb_loss_vrecov_lags;
    int16_t mb_target_nper;
    double mb_fixed_yield_rate;
    /* -- The step callback and the work record -- */
    MB_USER_1PER_FCN mb_user_1per_fcn;
    void *mb_user_arg1;
    void *mb_user_arg2;
    MB_WORK *mb_workp;
    void *mb_ppcp;
    ROUND_RULE *mb_arm_roundp;        /* three rounding rules (index, net, gross coupon), or NULL */
    /* -- Per-period vectors -- */
    double *mb_vcoupon;
    double *mb_vraw_coupon;
    double *mb_vserv_fee;
    double *mb_vmargin;
    double *mb_vindex;
    double *mb_vbalance;
    double *mb_vnotional;
    double *mb_vprincipal;
    double *mb_vinterest;
    double *mb_vcashflow;
    double *mb_vschedprincipal;
    double *mb_vballoonext;
    double *mb_voptimalinterest;
    double *mb_vaccrual;
    double *mb_vlossinterest;
    double *mb_vforb_liq_a;
    double *mb_vforb_liq_b;
    double *mb_vlossprincipal;
    double *mb_vrecovprincipal;
    double *mb_vprepaypenalty;
    double *mb_vprepaypenalty_points;
    double *mb_vperf_balance;
    double *mb_vpending_recov;
    double *mb_vdeferint;
    double *mb_vdeferint_bal;
    double *mb_vdraws;
    double *mb_vundrawn;
    double *mb_vdrawn_defaulted;
    double *mb_vdraw_prin;
    double *mb_vdraw_amt;
    double *mb_vservfeeamt;
    double *mb_vdefaultamt;
    double *mb_vaccrued_unpaid;
    /* Six feature vectors the group transfer sums under servicing flags:
    ** 1-2 a reference's flagged writedowns (a swap's covered unrealised
    ** writedown, the implied loss), 3-4 a CDS's notional balance and
    ** amortisation, 5-6 the coupon-cap shortfall and its repayment. A
    ** block owns those its mb_owns_extra_vects marks. */
    double *mb_vextra1, *mb_vextra2, *mb_vextra3, *mb_vextra4, *mb_vextra5, *mb_vextra6;
    double *mb_vforb_claims;
    double *mb_vaddl[MB_N_ADDLVECTS];
    double *mb_vspeeds;           /* borrowed from the deal, or owned when mb_owns_vects */
    unsigned char mb_owns_vects;  /* the block copies its speed vector into one of its own */
    uint16_t mb_owns_extra_vects; /* bits of cm_mb_extra_vects: those vectors a copy made for itself (released with the block) */
    double *mb_loss_vdefaults;
    double *mb_loss_vseverity;
    uint32_t mb_addlvect_mask;
    /* -- Calculator memory: the vectors' period count and the sizing sets -- */
    int16_t mb_nper;          /* periods the vectors are sized for (mb_nper + 21 doubles) */
    int16_t mb_nper_last;     /* mb_nper + 20 */
    unsigned char mb_init_work; /* the work record is set up again before the next run */
    double *mb_vrate;
    double *mb_vrate_um;
    double *mb_vwork_a, *mb_vwork_b, *mb_vwork_c, *mb_vwork_d;
    double *mb_voptimalinterest_um;
    double *mb_vpool_a, *mb_vpool_b;
    double *mb_vbalance_alt;
    double *mb_vstat_a, *mb_vstat_b, *mb_vstat_c;
    double *mb_vpy_basis_bal;
    double *mb_vscratch;
    /* -- Loan cash-flow vectors (engine/cfrun/cmoi_loancf.cpp) -- */
    double *mb_vloancf[3];        /* owned, CM_LOANCF_NPER doubles each */
    double *mb_vloancf_shared[2]; /* the environment's, borrowed */
    /* -- Scenario settings the run hands on (engine/collatrun/cmoi_misc_scen.cpp) -- */
    double mb_total_repay_rate;               /* total repayment rate */
    double mb_total_repay_cap_defaults_frac;  /* its cap on defaults */
    unsigned char mb_loss_balloon_special;    /* loss treatment at the balloon ... */
    unsigned char mb_loss_matur_special;      /* ... and at maturity */
    double mb_redeem_amount;                  /* proceeds of the last redemption computed on the block */
    /* -- Pay in kind: the PIK terms' start balance (0 without PIK terms),
    ** and the optional vectors that a child tranche, a host override or,
    ** for a loan paying in kind, the calculator fills (owned, NULL none):
    ** PIK balance, its defaulted part, the PIK payment (PIK balance paid
    ** back as principal) and PIK amount (interest capitalised) of the
    ** period, unrealised writedowns
    ** accumulated, the period's implied writedown, and the non-supported
    ** interest shortfall of the period -- */
    double mb_pik_start_bal;
    unsigned char mb_pik_on; /* 1: the loan pays in kind by its PIK terms (the calculator capitalises it) */
    double *mb_vpikbal;
    double *mb_vpikbal_def;
    double *mb_vpikpmt;
    double *mb_vpikamt;
    double *mb_vunrealized_writedownaccum;
    double *mb_vimplied_writedown;
    double *mb_vnsint;
    /* -- Vectors of a host's asset override (engine/collatrun/cmoovrd_cf.cpp), owned -- */
    double *mb_vpaydates;                     /* pay dates YYYYMMDD by period, NULL none */
    double *mb_vdays_accrued;                 /* days accrued by period, NULL none */
    /* -- What the index history of an update file must cover for this
    ** pool's resets (engine/cduwrite/qelmwcdu_idxhist.cpp) -- */
    unsigned char mb_idx_driven;              /* the pool's rates follow an index */
    int32_t mb_idx_lag[2];                    /* the two index lags, months */
    int64_t mb_reset_base_date;               /* YYYYMMDD the reset looks back from, 0 none */
    int64_t mb_next_reset_date;               /* YYYYMMDD of the next reset, 0 none */
    int32_t mb_reset_period_days;             /* days between resets */
    int32_t mb_reset_period_min;              /* the least reset period, days */
} MB;

static_assert(std::is_trivially_copyable_v<MB> && std::is_trivially_copyable_v<MB_WORK>,
              "calculator records are plain records");

#endif
