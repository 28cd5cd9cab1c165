/*
** A host program of the installed engine: opens the second example deal
** (examples/lossfloat/, deal TEST2) at issue and runs it with losses and a
** floater's index path that the program itself gives the engine:
**
**   - the pool prepays at 150 PSA; its loans default at a constant 1 CDR
**     and 40 % of each default is lost, liquidated at once;
**   - A floats at LIBOR_1MO + 0.60 (floor 0.75, cap 7.0); the engine asks
**     the program's index callback for LIBOR_1MO's forecast, one rate a
**     month from the run's first month (index_path below);
**   - B is subordinate: the class tree writes the bonds down to the
**     collateral left, B first.
**
** It prints each tranche's first and last periods (with what the period
** wrote down) and its statistics at a yield of 5.5 % (semiannual).
**
**   run_loss_deal [DEAL_DIR]
**
** Exit codes: 0 done, 1 the deal did not open or run, 2 a bad command line.
*/
#include <qelm.h>

#include <stdio.h>
#include <string.h>

#ifndef RUN_LOSS_DEAL_DIR
#define RUN_LOSS_DEAL_DIR "lossfloat"
#endif

#define DEAL_NAME "TEST2"
#define DEAL_SETTLE 20200130L /* at issue */
#define DEAL_YIELD 5.5
#define DEAL_EDGE 3 /* periods shown at each end of a tranche's life */
#define PATH_MONTHS 420

/* The calculator's default type of a constant CDR given as a vector (the
** vector form of "CDR"). */
#define LOSS_TYPE_CDR_VECTOR 12

/* LIBOR_1MO in basis points for month m of the run (0: January 2020): a
** rise through A's cap, a fall through its floor, a climb back, then a
** wave of two years. Whole basis points, so that any program computes the
** same rates. */
static long index_path_bp(int m)
{
    int t;
    if (m <= 20) return 18500L + 2600L * m;
    if (m <= 40) return 70500L - 3400L * (m - 20);
    if (m <= 47) return 500L + 100L * (m - 41);
    if (m <= 60) return 1100L + 2200L * (m - 47);
    t = (m - 60) % 24;
    return 30000L + 800L * (t <= 12 ? t : 24 - t);
}

/* The index callback: the engine asks for the forecast of each index the
** deal uses; this deal uses LIBOR_1MO alone. */
static void index_forecast(QELM *h, int index_no)
{
    static double rates[PATH_MONTHS];
    const char *name = qelm_index_name(h, index_no, 0);
    int m;
    if (!name || strcmp(name, "LIBOR_1MO") != 0) return; /* the deal's own values */
    for (m = 0; m < PATH_MONTHS; m++) rates[m] = (double)index_path_bp(m) / 10000.0;
    qelm_index_set(h, index_no, PATH_MONTHS, rates);
}

static void print_period(QELM *h, int t, int k)
{
    const double before = k > 1 ? h->qelmt_vbalance[k - 1] : h->qelmt_face_curbal;
    const double written = before - h->qelmt_vprincipal[k] - h->qelmt_vbalance[k];
    printf("  %6d  %8ld  %14.2f  %14.2f  %14.2f  %16.2f\n", k, qelm_tr_month2date(h, t, k), h->qelmt_vinterest[k],
           h->qelmt_vprincipal[k], written > 0.005 ? written : 0.0, h->qelmt_vbalance[k]);
}

static int print_tranche(QELM *h, int t)
{
    const char *name = h->qelm_vtr_name && h->qelm_vtr_name[t] ? h->qelm_vtr_name[t] : "?";
    int n, k;
    double paid = 0.0;
    if (qelm_stats(h, t, 0.0, QELMPY_YIELD, DEAL_YIELD) != 0) {
        fprintf(stderr, "run_loss_deal: the statistics of tranche %s failed\n", name);
        return 0;
    }
    n = h->qelmt_matures;
    for (k = 1; k <= n; k++) paid += h->qelmt_vprincipal[k];
    printf("\nTranche %s: original face %.2f, %d periods, principal paid %.2f, written down %.2f\n", name,
           h->qelmt_face, n, paid, h->qelmt_face_curbal - paid);
    printf("  %6s  %8s  %14s  %14s  %14s  %16s\n", "period", "date", "interest", "principal", "written down",
           "balance");
    for (k = 1; k <= n; k++) {
        if (k == DEAL_EDGE + 1 && n > 2 * DEAL_EDGE) {
            printf("  %6s\n", "...");
            k = n - DEAL_EDGE + 1;
        }
        print_period(h, t, k);
    }
    printf("  WAL %.6f  price %.6f at yield %.3f  modified duration %.6f\n", h->qelmt_wal, h->qelmt_price100,
           h->qelmt_yield, h->qelmt_moddur);
    return 1;
}

int main(int argc, char **argv)
{
    static double psa[2] = {0.0, 150.0}, cdr[2] = {0.0, 1.0}, severity[2] = {0.0, 40.0}; /* 1-based */
    const char *dir = RUN_LOSS_DEAL_DIR;
    char dirs[4020];
    QELMMISC *misc;
    QELM *h;
    void *block;
    int t, ok = 1, n;

    if (argc > 2) {
        fprintf(stderr, "usage: %s [DEAL_DIR]\n", argv[0]);
        return 2;
    }
    if (argc > 1) dir = argv[1];
    n = snprintf(dirs, sizeof dirs, "%s/cdi %s/cdu", dir, dir);
    if (n < 0 || (size_t)n >= sizeof dirs || strchr(dir, ' ')) {
        fprintf(stderr, "run_loss_deal: the deal directory must be a path without blanks, of at most 2000 bytes\n");
        return 2;
    }

    qelm_init();
    misc = qelm_setup_qelmmiscp(NULL, QELMMISC_SETUP_MINIMAL);
    if (!misc) {
        fprintf(stderr, "run_loss_deal: no options block\n");
        return 1;
    }
    h = qelm_deal(misc, dirs, DEAL_NAME, 1, DEAL_SETTLE, 0, 0, NULL, NULL);
    if (!h) {
        fprintf(stderr, "run_loss_deal: deal %s did not open: %s\n", DEAL_NAME,
                misc->qelmmisc_errmsg[0] ? misc->qelmmisc_errmsg[0] : "(no message)");
        ok = 0;
    } else {
        h->qelm_return_if_error = 1;
        printf("Deal %s (%s), settlement %ld, %d tranches, 150 PSA, 1 CDR, 40%% severity, LIBOR_1MO from the host\n",
               h->qelm_dealname, dir, h->qelm_deal_settle_date, h->qelm_ntranches);
        /* The run's losses: a default rate by period (one entry: constant)
        ** and the share of each default lost. */
        h->qelm_cfassum.cfa_loss_type = LOSS_TYPE_CDR_VECTOR;
        h->qelm_cfassum.cfa_loss_n_defaults = 1;
        h->qelm_cfassum.cfa_loss_vdefaults = cdr;
        h->qelm_cfassum.cfa_loss_n_severity = 1;
        h->qelm_cfassum.cfa_loss_vseverity = severity;
        qelm_cashflows(h, 0, QELMSPDT_PSA, 1, psa, NULL, index_forecast, QELMCFS_MEMSTORE, NULL);
        if (h->qelm_run_state < 4) {
            fprintf(stderr, "run_loss_deal: the run failed\n");
            ok = 0;
        }
        for (t = 1; ok && t <= h->qelm_ntranches; t++) ok = print_tranche(h, t);
        qelm_free(&h);
    }
    block = misc;
    qelm_free_struct(NULL, 0, &block);
    qelm_finalize();
    return ok ? 0 : 1;
}
