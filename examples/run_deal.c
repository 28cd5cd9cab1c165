/*
** A host program of the installed engine: opens the example deal, runs it
** at a constant CPR and prints each tranche's first and last periods and
** its statistics at a yield.
**
**   run_deal [CPR [DEAL_DIR]]
**
** CPR is the annual prepayment rate in percent (default 6). DEAL_DIR holds
** the deal's base files (cdi/) and update files (cdu/); by default the
** example deal beside this program's source (RUN_DEAL_DIR, set by the
** build). The deal settles on 20200630 from its latest update month, and
** each tranche is priced at its original face at a yield of 5.5 %
** (semiannual). The handle's fields are the host interface: the tranche
** list after qelm_deal, the qelmt_* results after qelm_stats.
**
** Exit codes: 0 done, 1 the deal did not open or run, 2 a bad command line.
*/
#include <qelm.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef RUN_DEAL_DIR
#define RUN_DEAL_DIR "deal"
#endif

#define RUN_DEAL_NAME "TEST1"
#define RUN_DEAL_SETTLE 20200630L
#define RUN_DEAL_YIELD 5.5
#define RUN_DEAL_EDGE 3 /* periods shown at each end of a tranche's life */

static int usage(const char *prog)
{
    fprintf(stderr, "usage: %s [CPR [DEAL_DIR]]   (CPR in percent, 0 to 100; default 6)\n", prog);
    return 2;
}

/* The CPR of the command line: a number from 0 to 100, nothing after it. */
static int parse_cpr(const char *text, double *cprp)
{
    char *end = NULL;
    double v;
    errno = 0;
    v = strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !(v >= 0.0 && v <= 100.0)) return 0;
    *cprp = v;
    return 1;
}

/* One period row of a tranche: period, pay date, interest, principal and
** the balance after the payment. */
static void print_period(QELM *h, int t, int k)
{
    printf("  %6d  %8ld  %14.2f  %14.2f  %16.2f\n", k, qelm_tr_month2date(h, t, k), h->qelmt_vinterest[k],
           h->qelmt_vprincipal[k], h->qelmt_vbalance[k]);
}

/* The statistics of tranche t at the yield, with its flows' table. */
static int print_tranche(QELM *h, int t)
{
    const char *name = h->qelm_vtr_name && h->qelm_vtr_name[t] ? h->qelm_vtr_name[t] : "?";
    int n, k;
    if (qelm_stats(h, t, 0.0, QELMPY_YIELD, RUN_DEAL_YIELD) != 0) {
        fprintf(stderr, "run_deal: the statistics of tranche %s failed\n", name);
        return 0;
    }
    n = h->qelmt_matures;
    printf("\nTranche %s: original face %.2f, current face %.2f, %d periods\n", name, h->qelmt_face,
           h->qelmt_face_curbal, n);
    printf("  %6s  %8s  %14s  %14s  %16s\n", "period", "date", "interest", "principal", "balance");
    for (k = 1; k <= n; k++) {
        if (k == RUN_DEAL_EDGE + 1 && n > 2 * RUN_DEAL_EDGE) {
            printf("  %6s\n", "...");
            k = n - RUN_DEAL_EDGE + 1;
        }
        print_period(h, t, k);
    }
    printf("  WAL %.6f  price %.6f at yield %.3f  modified duration %.6f\n", h->qelmt_wal, h->qelmt_price100,
           h->qelmt_yield, h->qelmt_moddur);
    return 1;
}

int main(int argc, char **argv)
{
    double cpr = 6.0;
    double speeds[2];
    const char *dir = RUN_DEAL_DIR;
    char dirs[4020];
    QELMMISC *misc;
    QELM *h;
    void *block;
    int t, ok = 1, n;

    if (argc > 3) return usage(argv[0]);
    if (argc > 1 && !parse_cpr(argv[1], &cpr)) return usage(argv[0]);
    if (argc > 2) dir = argv[2];
    /* The deal's two directories, separated by a blank. */
    n = snprintf(dirs, sizeof dirs, "%s/cdi %s/cdu", dir, dir);
    if (n < 0 || (size_t)n >= sizeof dirs || strchr(dir, ' ')) {
        fprintf(stderr, "run_deal: the deal directory must be a path without blanks, of at most 2000 bytes\n");
        return 2;
    }

    qelm_init();
    misc = qelm_setup_qelmmiscp(NULL, QELMMISC_SETUP_MINIMAL);
    if (!misc) {
        fprintf(stderr, "run_deal: no options block\n");
        return 1;
    }
    h = qelm_deal(misc, dirs, RUN_DEAL_NAME, 1, RUN_DEAL_SETTLE, 0, 0, NULL, NULL);
    if (!h) {
        fprintf(stderr, "run_deal: deal %s did not open: %s\n", RUN_DEAL_NAME,
                misc->qelmmisc_errmsg[0] ? misc->qelmmisc_errmsg[0] : "(no message)");
        ok = 0;
    } else {
        /* Caught errors return to the program instead of ending it. */
        h->qelm_return_if_error = 1;
        printf("Deal %s (%s), settlement %ld, %d tranches, CPR %g%%\n", h->qelm_dealname, dir,
               h->qelm_deal_settle_date, h->qelm_ntranches, cpr);
        speeds[0] = 0.0; /* the speeds are 1-based */
        speeds[1] = cpr;
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, speeds, NULL, NULL, QELMCFS_MEMSTORE, NULL);
        /* A finished run leaves the run state at 4; a failed one keeps the
        ** state it had. */
        if (h->qelm_run_state < 4) {
            fprintf(stderr, "run_deal: the run at CPR %g%% failed\n", cpr);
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
