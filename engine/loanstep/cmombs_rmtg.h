/*
** Reverse-mortgage loans in the projection: a loan whose servicing record
** has reverse-mortgage terms (cmpiserv_rmlp) accrues its interest and fees
** onto its balance, pays its scheduled payments and draws to the borrower,
** and, when insured (type 1), is put to the insurer in shares once its
** balance reaches 98 percent of its claim amounts (the whole loan, or the
** entries of its STRAT RML_MAX_CLAIM_AMOUNT table).
*/
#ifndef CMOMBS_RMTG_H
#define CMOMBS_RMTG_H

#include <cstdint>

struct CMO;
struct POOL_INFO;
struct MB;
struct MB_WORK;
struct PI_RML;

/* The running amounts of one reverse-mortgage loan; its terms are the
** pool's PI_RML. The eight amounts of a period, by their index in the
** groups' reverse-mortgage vectors (group_vrml_misc), are rml_mip_amt (0),
** rml_serv_amt (1), rml_sched_pmt_amt (2), rml_draw_amt (3),
** rml_max_claim_amt (4), rml_principal_limit_amt (5), rml_available_loc_amt
** (6) and rml_fha_put_amt (7); 4 to 6 are balances, the others flows. */
typedef struct RML_RUN {
    const PI_RML *rml_pirml;        /* the loan's terms (not owned) */
    int32_t rml_pay_on;             /* scheduled payments and draws are paid to the borrower */
    int32_t rml_put_idx;            /* first claim-table entry not yet put */
    int32_t rml_init_limit_per;     /* last loan period of the initial draw limit */
    int32_t rml_accruals_off;       /* the deal does not accrue interest and fees onto the balance */
    double rml_draw_amt;            /* draw of the period */
    double rml_sched_pmt_amt;       /* scheduled payment to the borrower of the period */
    double rml_mip_amt;             /* mortgage insurance premium of the period */
    double rml_serv_amt;            /* servicing fee of the period */
    double rml_fha_put_amt;         /* amount put to the insurer in the period */
    double rml_unput_frac;          /* share of the balance of claim entries still waiting, 0..1 */
    double rml_max_claim_amt;       /* maximum claim amount of the period */
    double rml_principal_limit_amt; /* principal limit */
    double rml_available_loc_amt;   /* line of credit still available; negative unlimited */
    double rml_avail_init;          /* still available under the initial limit; negative unlimited */
    int32_t rml_has_draws;          /* the loan draws on its line at the run's draw rates */
} RML_RUN;

/* The end of period w_per of a reverse-mortgage loan after the calculator
** projected it: interest and fees onto the balance, payments to the
** borrower, the insurer's put and the payoff at maturity, the period's
** claim amount and limits, and the eight amounts into the loan's group. */
void cm_rmtg_curper_end(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp, RML_RUN *rp);

/* Cuts the period's draw to what is left under the initial draw limit
** (while per is within it) and on the line of credit, and lowers both by
** the draw. */
void cm_rml_limit_draw_by_avail_loc(CMO *cmop, POOL_INFO *pip, const PI_RML *rmlp, RML_RUN *rmlwp, int per);

/* A new zeroed run record of the loan's reverse-mortgage terms rmlp, and
** its release (the slot is cleared). */
RML_RUN *cm_alloc_rml_run(CMO *cmop, const PI_RML *rmlp);
void cm_free_rml_run(CMO *cmop, RML_RUN **rpp);

#endif
