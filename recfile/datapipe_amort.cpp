/*
** Record files: the amortisation-fraction utility.
**
** From a record file of a pool's principal payments (one record per period:
** the balance reinvested in that period, REINV_BAL, and the principal paid,
** PRINC_PMT; the environment values INIT_BAL and REINV_PER) it derives the
** share of a balance paid down in each period of its age: one schedule for
** the initial balance and one for reinvested balances, identical beyond the
** reinvestment period. The fractions are written next to the input records
** into a new record file (fields INIT_AMORT_FRAC and REINV_AMORT_FRAC).
**
** The relation solved, for t = 1 .. N, with D = sum Q - sum R:
**   Q(t) = D * Finit(t) + sum(s = 1 .. min(t - 1, P)) R(s) * Freinv(t - s)
** where Finit(a) = Freinv(a) for a > P + 1, and both are 0 above N - P.
**
** The solution divides by D and by R(P). Either being 0 (or any fraction
** coming out infinite or not a number) is refused with a message before
** the output is opened, so that no output holds non-finite fractions.
*/
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "recfile/datapipe_int.h"
#include "recfile/datapipe_ops.h"

namespace {

const char *const AMORT_PFX = "ERROR: DP_UTIL_CALC_AMORT_FRAC: ";

/* The value of an environment value that must be a number (not a text,
** not NA); raises when it is missing or no number. */
const DATAENV *amort_env(DATAPIPE *dpp, const char *name, double *valp)
{
    const DATAENV *envp = dp_envp_from_envname(dpp, name);
    if (!envp) dp_raisef(dpp, "%sENV %s missing", AMORT_PFX, name);
    const DP_DATAVAL *v = &envp->dataenv_val;
    if (v->dpval_type != DPVAL_DBL || v->dpval_value.dpval_dbl == DP_NA_DBL || !std::isfinite(v->dpval_value.dpval_dbl))
        dp_raisef(dpp, "%sENV %s must be a number", AMORT_PFX, name);
    *valp = v->dpval_value.dpval_dbl;
    return envp;
}

/* A double of the current record by checked access; NA when the field
** holds another kind (the access sent its message). */
double amort_fld(DATAPIPE *dpp, int fldno)
{
    double v = DP_NA_DBL;
    if (dp_get_dblval(dpp, fldno, &v) != 0) v = DP_NA_DBL;
    return v;
}

int amort_fldno(DATAPIPE *dpp, const char *name)
{
    int k = dp_fldname_to_fldno(dpp, name);
    if (k < 0) dp_raisef(dpp, "%sfield %s missing", AMORT_PFX, name);
    return k;
}

/* The fractions by age, 1-based (index 0 unused); NA where not defined. */
struct AmortFracs {
    std::vector<double> finit;
    std::vector<double> freinv;
};

/*
** Solves the relation for the fractions. R and Q are 1-based over the N
** periods (R(t) = 0 for t > P). The caller has made sure that P >= 1,
** N > P, D != 0 and, when N >= P + 2, R(P) != 0.
*/
AmortFracs amort_solve(const std::vector<double> &R, const std::vector<double> &Q, int N, int P, double D)
{
    AmortFracs f;
    f.finit.assign((size_t)N + 2, DP_NA_DBL);
    f.freinv.assign((size_t)N + 2, DP_NA_DBL);
    const int M = N - P; /* the oldest age with a fraction */
    std::vector<char> finit_set((size_t)N + 2, 0);

    /* 1. Reinvestment fractions of ages 2 .. N - P from the last periods back. */
    for (int t = N; t >= P + 2; t--) {
        double S = 0.0;
        for (int s = P - 1; s >= 1; s--) {
            if (t - s <= M) S += R[(size_t)s] * f.freinv[(size_t)(t - s)];
        }
        double B = (t <= M) ? D * f.finit[(size_t)t] : 0.0;
        f.freinv[(size_t)(t - P)] = (Q[(size_t)t] - S - B) / R[(size_t)P];
        if (t - P > P + 1) {
            f.finit[(size_t)(t - P)] = f.freinv[(size_t)(t - P)];
            finit_set[(size_t)(t - P)] = 1;
        }
    }
    /* 2. Age 1 of a reinvestment takes what the later ages leave. */
    double sum = 0.0;
    for (int a = 2; a <= M; a++) sum += f.freinv[(size_t)a];
    f.freinv[1] = 1.0 - sum;
    /* 3. Initial-balance fractions of ages P + 1 down to 2. */
    for (int t = P + 1; t >= 2; t--) {
        double S = 0.0;
        for (int a = 1; a <= t - 1 && a <= M; a++) S += R[(size_t)(t - a)] * f.freinv[(size_t)a];
        f.finit[(size_t)t] = (Q[(size_t)t] - S) / D;
        finit_set[(size_t)t] = 1;
    }
    /* 4. Age 1 of the initial balance takes what the others leave. */
    sum = 0.0;
    for (int a = 2; a <= N; a++) {
        if (finit_set[(size_t)a]) sum += f.finit[(size_t)a];
    }
    f.finit[1] = 1.0 - sum;
    return f;
}

bool amort_all_finite(const AmortFracs &f, int N)
{
    for (int a = 1; a <= N; a++) {
        double x = f.finit[(size_t)a], y = f.freinv[(size_t)a];
        if (!std::isfinite(x) || !std::isfinite(y)) return false;
    }
    return true;
}

} // namespace

int dp_util_calc_amort_frac(DATAPIPE *inp, const char *out_fname, const char *out_fmt_fname)
{
    if (!inp) return 1;
    DATAPIPE *outp = nullptr;
    int rc = dp_guard<int>(inp, 1, [&]() -> int {
        /* 1. Settings and fields. */
        double init_bal = 0.0, reinv_per = 0.0;
        amort_env(inp, "INIT_BAL", &init_bal);
        amort_env(inp, "REINV_PER", &reinv_per);
        int reinv_fldno = amort_fldno(inp, "REINV_BAL");
        int princ_fldno = amort_fldno(inp, "PRINC_PMT");
        /* The period is the value truncated toward zero; one that does not
        ** fit an int cannot be a period. */
        double ptrunc = std::trunc(reinv_per);
        if (ptrunc < -2147483648.0 || ptrunc > 2147483647.0)
            dp_raisef(inp, "%sENV %s must be a number", AMORT_PFX, "REINV_PER");
        const int P = (int)ptrunc;

        /* 2. Every record, periods from 1. */
        std::vector<double> R(1, 0.0), Q(1, 0.0);
        double sumR = 0.0, sumQ = 0.0;
        dp_rewind(inp);
        while (dp_chk_read_datapipe(inp) == 0) {
            int t = (int)Q.size();
            double r = amort_fld(inp, reinv_fldno);
            double q = amort_fld(inp, princ_fldno);
            if (t <= P) {
                if (r == DP_NA_DBL || !(r >= 0.0)) dp_raisef(inp, "%sbad/missing REINV_BAL(%d)", AMORT_PFX, t);
            } else {
                r = 0.0;
            }
            if (q == DP_NA_DBL || !(q >= 0.0)) dp_raisef(inp, "%sbad/missing PRINC_PMT(%d)", AMORT_PFX, t);
            R.push_back(r);
            Q.push_back(q);
            sumR += r;
            sumQ += q;
        }
        const int N = (int)Q.size() - 1;

        /* 3. and 4. Enough periods, and the balances add up. */
        if (N <= P)
            dp_raisef(inp, "%s# of records (%d) not longer than REINV_PER (%d)", AMORT_PFX, N, P);
        if (!(std::fabs(sumR + init_bal - sumQ) <= 1.0))
            dp_raisef(inp, "%ssum of PRINC_PMT (%.2f) not match sum of INIT_BAL, REINV_BAL (%.2f)", AMORT_PFX, sumQ,
                      sumR + init_bal);

        /* The solution divides by R(P) and by D: refuse what it cannot solve. */
        if (P < 1) dp_raisef(inp, "%sREINV_PER (%d) must be at least 1", AMORT_PFX, P);
        const double D = sumQ - sumR;
        if (D == 0.0)
            dp_raisef(inp, "%ssum of PRINC_PMT less sum of REINV_BAL is 0: fractions cannot be solved", AMORT_PFX);
        if (N >= P + 2 && R[(size_t)P] == 0.0)
            dp_raisef(inp, "%sREINV_BAL(%d) is 0: fractions cannot be solved", AMORT_PFX, P);

        /* 6. The fractions. */
        AmortFracs f = amort_solve(R, Q, N, P, D);
        if (!amort_all_finite(f, N)) dp_raisef(inp, "%sfractions are not finite", AMORT_PFX);

        /* 5. The output and its two fields. */
        outp = dp_open_datapipe(out_fname, DP_DATA_WRITE_HDR, out_fmt_fname, DP_FMT_FILE, inp->datapipe_msg_fcn,
                                inp->datapipe_user_ptr);
        if (!outp) dp_raisef(inp, "%sfailed to open output file (%s)", AMORT_PFX, out_fname ? out_fname : "");
        int finit_fldno = dp_fldname_to_fldno(outp, "INIT_AMORT_FRAC");
        if (finit_fldno < 0) dp_raisef(inp, "%sfield %s missing", AMORT_PFX, "INIT_AMORT_FRAC");
        int freinv_fldno = dp_fldname_to_fldno(outp, "REINV_AMORT_FRAC");
        if (freinv_fldno < 0) dp_raisef(inp, "%sfield %s missing", AMORT_PFX, "REINV_AMORT_FRAC");

        /* 7. Each input record with its two fractions. */
        DpTrapShare share(outp, inp);
        dp_rewind(inp);
        for (int t = 1; t <= N; t++) {
            if (dp_chk_read_datapipe(inp) != 0) {
                std::string nm = dp_msg_name(inp);
                dp_raisef(inp, "ERROR: failed to read file \"%s\" - %s", nm.c_str(), datapipe_reterr_msg[DP_READ_EOF]);
            }
            dp_clear_datavals(outp);
            if (dp_cpy_datavals(inp, outp, 1) != 0)
                dp_raisef(inp, "%sfailed to copy data to output file (%s)", AMORT_PFX, out_fname);
            /* A field of another kind gets its mismatch message on the
            ** output's callback and stays empty. */
            dp_set_dblval(outp, finit_fldno, f.finit[(size_t)t]);
            dp_set_dblval(outp, freinv_fldno, f.freinv[(size_t)t]);
            if (dp_write_datapipe(outp) != 0)
                dp_raisef(inp, "%sfailed to write to output file (%s)", AMORT_PFX, out_fname);
        }
        share.restore();
        /* 8. */
        dp_close_datapipe(&outp);
        return 0;
    });
    dp_close_datapipe(&outp);
    return rc;
}
