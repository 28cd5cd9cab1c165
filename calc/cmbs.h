/*
** The loan calculator: the calculator block MB, its work record MB_WORK,
** the block's defaults and the projection driver.
**
** A block holds one pool's or loan's terms, its scenario, the per-loan
** step callback and the per-period output vectors. Output vectors hold
** mb_nper + 21 doubles (index 0 the starting value, index p period p); a
** null optional vector is not kept and never written. Assumption vectors
** are 1-based with a count and the shift mb_vect_shift (cmbs_vect_value).
**
** Built this far: the block, cmbs__init, the driver's loop and clearing.
** The one-period projection (cmbs_calcflow_one_per) comes with the
** collateral run and raises "cmbs_calcflow_one_per: not yet supported".
*/
#ifndef CALC_CMBS_H
#define CALC_CMBS_H

#include <cstdint>
#include <type_traits>

struct CMO;
struct MB;
struct MB_WORK;

/* The per-loan step callback: (deal, pool, block, step 0 .. 30, step data). */
typedef int (*MB_USER_1PER_FCN)(void *dealp, void *poolp, struct MB *mbp, int step, void *stepdata);

enum { MB_N_ADDLVECTS = 10, MB_N_EXTRA = 6 };

/* The calculator's work record: the state of the period in progress. Its
** per-period state comes with the one-period projection; the lag vectors
** are sized by the calculator memory. */
typedef struct MB_WORK {
    int16_t w_curper;        /* period in progress, 0 before the first */
    int16_t w_remterm;       /* remaining term at the start of the period */
    double w_balance;        /* performing balance at the start of the period */
    double w_net_rate;       /* net coupon of the period, percent */
    double w_gross_rate;     /* gross coupon of the period, percent */
    double w_smm;            /* monthly prepayment fraction of the period */
    double w_mdr;            /* monthly default fraction of the period */
    double w_bal_mult;       /* money a step takes from a deal formula is multiplied by this */
    int32_t w_recov_lag;     /* counts of the lag vectors (count + 1 doubles each) */
    int32_t w_delinq_recov_nmon;
    int32_t w_delayrec_nmon;
    double *w_vrecov_lag[12];
    double *w_vdelinq_recov;
    double *w_vdelayrec[4];
    unsigned char w_lagvects_max;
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
    double *mb_vpenalty_flags;
    double *mb_vpenalty_points;
    double *mb_vpenalty_rate;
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
    double *mb_arm_roundp;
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
    double *mb_vextra[MB_N_EXTRA];
    double *mb_vforb_claims;
    double *mb_vaddl[MB_N_ADDLVECTS];
    double *mb_vspeeds;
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
    double *mb_vloss_a, *mb_vloss_b, *mb_vloss_c, *mb_vloss_d, *mb_vloss_e, *mb_vloss_f;
    double *mb_vloss_g, *mb_vloss_h, *mb_vloss_i, *mb_vloss_j, *mb_vloss_k;
    double *mb_vstat_a, *mb_vstat_b, *mb_vstat_c;
    double *mb_vpy_basis_bal;
    double *mb_vscratch;
} MB;

static_assert(std::is_trivially_copyable_v<MB> && std::is_trivially_copyable_v<MB_WORK>,
              "calculator records are plain records");

/* The shared read-only vector of zeros. */
extern const double cZEROVECT[];

/* Sets the block's defaults; leaves mb_workp and the main vectors alone. */
void cmbs__init(MB *mbp);

/* The value of an assumption vector v of n entries (1-based) at run
** period p under shift s: past the end the last value holds, an index
** below 1 reads entry 1. */
double cmbs_vect_value(const double *v, int n, int s, int p);

/* One period of the projection (result codes 0 go on, 1 and 3 to 6
** refused, 2 the loan has ended). */
int cmbs_calcflow_one_per(MB *mbp);

/* Projects periods 1 .. nper and, when the loan ends early, clears the
** output vectors up to period last_clear. Returns nper, the last period
** with cash flow (1 <= k < nper), -1 when a run is in progress, -2 when the
** loan ended before period 1, -3 on a refusal. */
int cmbs__calcflows_limited(MB *mbp, int last_clear, int nper);

#endif
