/*
** Record files: clustering of a record file.
**
** Every record of the source is held in memory with its own values. The
** records start as one cluster in file order; each field in field order
** may refine the clusters along its value (CL_BY: SPREAD, GRID, BUCKET;
** DDWAVG also splits by the value divided by 100) with the tolerance
** clustering of the system utilities. Each cluster then becomes one output
** record whose fields are accumulated over the members by CL_ACCUM (MIX,
** SUM, WAVG, DDWAVG, STRCAT, MAX, MIN, SAME).
**
** Dates (fields whose values are 64-bit integers, YYYYMMDD) are clustered
** and averaged as month-day numbers: months since January 1900 times 32
** plus the day; spreads and grid steps are scaled by 32 to match.
**
** Text values are clustered by their string handle: the n-th distinct text
** met (from 0) has the key (n + 4.496e8) x 1e-31, as in a fresh string
** table of the formula engine. Equal texts therefore share a key.
**
** The records are held in a growing array, so a file with more records
** than its data size divided by the minimum record length suggests (line
** records shorter than that length) is clustered whole.
*/
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "recfile/datapipe_int.h"
#include "recfile/datapipe_ops.h"
#include "sys/commutil_sort.h"
#include "sys/compdate.h"

namespace {

enum { CL_BY_NONE = 0, CL_BY_BUCKET = 1, CL_BY_SPREAD = 2, CL_BY_GRID = 3 };
enum {
    CL_ACC_MIX = 0,
    CL_ACC_SUM = 1,
    CL_ACC_WAVG = 2,
    CL_ACC_DDWAVG = 3,
    CL_ACC_STRCAT = 4,
    CL_ACC_MAX = 5,
    CL_ACC_MIN = 6,
    CL_ACC_SAME = 7
};

/* The absolute month of January 1900. */
const int CL_MONTH_1900 = 1900 * 12;

/* One record held in memory. The key comes first: the clustering reads it
** at offset 0 as a double. */
struct ClRec {
    double key;
    DP_DATAVAL *vals;
};
static_assert(offsetof(ClRec, key) == 0, "the key is read at offset 0");

/* Makes the handle use another value array while it lives. */
struct ValsSwap {
    DATAPIPE *dpp;
    DP_DATAVAL *saved;
    ValsSwap(DATAPIPE *d, DP_DATAVAL *use) : dpp(d), saved(d->datapipe_datavals) { d->datapipe_datavals = use; }
    ~ValsSwap() { dpp->datapipe_datavals = saved; }
    ValsSwap(const ValsSwap &) = delete;
    ValsSwap &operator=(const ValsSwap &) = delete;
};

/* Frees a value array of the handle's layout. */
void free_valarray(DATAPIPE *dpp, DP_DATAVAL **valspp)
{
    if (!*valspp) return;
    ValsSwap swap(dpp, *valspp);
    *valspp = nullptr;
    dp_free_datavals(dpp);
}

/* Everything the clustering holds; released on every way out. */
struct ClState {
    DATAPIPE *srcp;
    std::vector<ClRec> recs;
    std::vector<void *> items;
    int64_t *starts = nullptr;
    int64_t starts_size = 0; /* bytes allocated for starts */
    int64_t nclusters = 0;
    DP_DATAVAL *accp = nullptr;
    DATAPIPE *outp = nullptr;
    DATAPIPE *memberp = nullptr;
    explicit ClState(DATAPIPE *d) : srcp(d) {}
    ~ClState()
    {
        dp_close_datapipe(&memberp);
        dp_close_datapipe(&outp);
        free_valarray(srcp, &accp);
        for (ClRec &r : recs) free_valarray(srcp, &r.vals);
        if (starts) norvasys_free(starts, starts_size, &srcp->datapipe_sys, nullptr);
    }
    ClState(const ClState &) = delete;
    ClState &operator=(const ClState &) = delete;
};

bool is_na_dbl(double x) { return x == DP_NA_DBL; }

/* A copy of a value into dst, owning its text or block. */
void set_val(DATAPIPE *dpp, DP_DATAVAL *dst, const DP_DATAVAL *src)
{
    dp_clear_dataval_fld(dpp, dst);
    memcpy(dst, src, sizeof *dst);
    dst->dpval_str_owned = dst->dpval_bin_owned = 0;
    if (src->dpval_type == DPVAL_STR && src->dpval_value.dpval_str) {
        dst->dpval_value.dpval_str = dp_strdup(dpp, src->dpval_value.dpval_str);
        dst->dpval_str_owned = 1;
    } else if (src->dpval_type == DPVAL_BIN && src->dpval_value.dpval_bin) {
        unsigned char *blk = (unsigned char *)dp_malloc(dpp, (int64_t)src->dpval_bin_len + 3);
        memcpy(blk, src->dpval_value.dpval_bin, src->dpval_bin_len);
        dst->dpval_value.dpval_bin = blk;
        dst->dpval_bin_owned = 1;
    }
    dst->dpval_set = 1;
}

/* Per-field state of one cluster's accumulation. */
struct FieldAcc {
    bool empty = false; /* SUM, WAVG, DDWAVG */
    double sum = 0.0;   /* SUM: the sum; WAVG, DDWAVG: sum of value x weight */
    double excl = 0.0;  /* WAVG, DDWAVG of a date: weight of members without a date */
    std::string text;   /* STRCAT */
    bool have_text = false;
};

} // namespace

int64_t dp_cluster_yyyymmdd_to_mdays(int64_t date)
{
    if (date <= 0) return 0;
    return ((int64_t)yyyymmdd_calc(date) - CL_MONTH_1900) * 32 + date % 100;
}

namespace {

/* A month-day number (possibly fractional) back to a valid YYYYMMDD date. */
int64_t mdays_to_yyyymmdd(double a)
{
    if (!(a > 0)) return conv_to_valid_yyyymmdd(0);
    double m = std::trunc(a / 32);
    double d = a - 32 * m;
    if (d < 1) d = 1;
    if (m > 12.0 * 8000) m = 12.0 * 8000; /* beyond year 9900: no calendar date */
    int64_t first = conv_yyyymmdd(CL_MONTH_1900 + (int)m);
    return conv_to_valid_yyyymmdd((int64_t)((double)first + (d - 1) + 0.5));
}

/* The numeric value of field fldno of a record for clustering: texts by
** their handle, dates as month-day numbers. */
double cl_value(DATAPIPE *dpp, const DP_DATAVAL *v, std::unordered_map<std::string, int64_t> *textsp)
{
    if (v->dpval_type == DPVAL_STR) {
        if (!v->dpval_value.dpval_str) return DP_NA_DBL;
        auto it = textsp->emplace(v->dpval_value.dpval_str, (int64_t)textsp->size()).first;
        return ((double)it->second + 4.496e8) * 1e-31;
    }
    if (v->dpval_type == DPVAL_LONG) return (double)dp_cluster_yyyymmdd_to_mdays(v->dpval_value.dpval_long);
    return dp_dataval_to_dblval(dpp, const_cast<DP_DATAVAL *>(v), nullptr);
}

/* Sets every record's key from field fldno; with ddwavg the key is the
** value divided by 100 (a date's month) truncated. Returns the largest key. */
double cl_set_keys(ClState &st, int fldno, bool ddwavg)
{
    std::unordered_map<std::string, int64_t> texts;
    const bool is_date = st.srcp->datapipe_fldfmts && st.recs[0].vals[fldno].dpval_type == DPVAL_LONG;
    double largest = -HUGE_VAL;
    for (void *ip : st.items) {
        ClRec *r = (ClRec *)ip;
        double x = cl_value(st.srcp, &r->vals[fldno], &texts);
        if (ddwavg) x = std::trunc(x / (is_date ? 32.0 : 100.0));
        r->key = x;
        if (x > largest) largest = x;
    }
    return largest;
}

/* One refinement of every cluster along the current keys. */
void cl_refine(ClState &st, int max_groups, double tol, const double *bounds, double precision)
{
    int64_t n = (int64_t)st.items.size();
    int g = max_groups;
    double t = tol;
    int64_t *before = st.starts;
    st.nclusters = norvasys_cluster_new_dim(st.items.data(), n, &st.starts, st.nclusters, 0, CLUSTER_KEY_DOUBLE, &g,
                                            &t, bounds, 1, &st.srcp->datapipe_sys, precision);
    if (st.starts != before) st.starts_size = (n + 1) * (int64_t)sizeof(int64_t);
}

/* Refines the clusters along field fldno by its clustering columns. */
void cl_refine_field(ClState &st, int fldno)
{
    const DATAFLDFMT *f = &st.srcp->datapipe_fldfmts[fldno];
    const bool is_date = st.recs[0].vals[fldno].dpval_type == DPVAL_LONG;
    const double scale = is_date ? 32.0 : 1.0;
    auto num = [](double x) { return is_na_dbl(x) ? 0.0 : x; };

    switch (f->datafldfmt_cl_by) {
    case CL_BY_SPREAD:
        if (num(f->datafldfmt_cl_spread) != 0.0) {
            cl_set_keys(st, fldno, false);
            cl_refine(st, 0, num(f->datafldfmt_cl_spread) * scale, nullptr, 0.0);
        }
        break;
    case CL_BY_GRID: {
        double step = num(f->datafldfmt_cl_grid_step) * scale;
        if (!(step > 0)) break;
        double largest = cl_set_keys(st, fldno, false);
        double lo = num(f->datafldfmt_cl_grid_lo);
        double hi = f->datafldfmt_cl_grid_hi;
        if (is_date) {
            lo = (double)dp_cluster_yyyymmdd_to_mdays((int64_t)lo);
            if (!is_na_dbl(hi)) hi = (double)dp_cluster_yyyymmdd_to_mdays((int64_t)hi);
        }
        if (is_na_dbl(hi)) hi = (largest > lo ? largest : lo) + step;
        if (!(lo <= hi)) break;
        std::vector<double> pts{lo};
        const double limit = hi - 1.5 * step;
        for (double p = lo + step; p < limit; p += step) {
            /* A step too small to move the point, or too many points, is no grid. */
            if (p + step == p || pts.size() >= 10000000)
                dp_raisef(st.srcp, "ERROR: CL_GRID_STEP of field %s too small for its grid", f->datafldfmt_sname);
            pts.push_back(p);
        }
        pts.push_back(hi);
        /* Each point a hair toward zero, so a value on a point falls above it. */
        for (double &p : pts) {
            if (p > 0)
                p *= 0.999999999999;
            else if (p < 0)
                p /= 0.999999999999;
            else
                p = -1e-99;
        }
        cl_refine(st, (int)pts.size(), 0.0, pts.data(), 0.0);
        break;
    }
    case CL_BY_BUCKET: {
        int b = f->datafldfmt_cl_bucket;
        if (b == 9999 || b <= 0) {
            cl_set_keys(st, fldno, false);
            cl_refine(st, 0, 0.0, nullptr, 0.0);
        } else if (b > 1) {
            cl_set_keys(st, fldno, false);
            cl_refine(st, b, 0.0, nullptr, num(f->datafldfmt_cl_spread) * scale);
        }
        break;
    }
    default: break;
    }
    if (f->datafldfmt_cl_accum == CL_ACC_DDWAVG) {
        cl_set_keys(st, fldno, true);
        cl_refine(st, 0, 0.0, nullptr, 0.0);
    }
}

/* The value that stands for an empty value of a field, or NULL when the
** field has none; *tmp holds it. */
const DP_DATAVAL *cl_naval(DATAPIPE *dpp, const DATAFLDFMT *f, const DP_DATAVAL *v, DP_DATAVAL *tmp)
{
    if (!f->datafldfmt_cl_naval || is_na_dbl(f->datafldfmt_cl_naval_dbl)) return nullptr;
    memset(tmp, 0, sizeof *tmp);
    tmp->dpval_type = v->dpval_type;
    if (v->dpval_type == DPVAL_STR) {
        tmp->dpval_value.dpval_str = f->datafldfmt_cl_naval; /* shared, not owned */
    } else if (v->dpval_type == DPVAL_BIN) {
        return nullptr;
    } else {
        dp_dblval_to_dataval(dpp, tmp, nullptr, f->datafldfmt_cl_naval_dbl);
    }
    return tmp;
}

/* The weight of a member for field f's weighted average; NA when empty. */
double cl_weight(DATAPIPE *dpp, const DATAFLDFMT *f, const ClRec *r)
{
    int wf = f->datafldfmt_cl_wtby_fldno;
    if (wf < 0 || wf >= dpp->datapipe_n_fields) return DP_NA_DBL;
    double w = dp_dataval_to_dblval(dpp, &r->vals[wf], nullptr);
    if (is_na_dbl(w)) {
        const DATAFLDFMT *wfmt = &dpp->datapipe_fldfmts[wf];
        if (wfmt->datafldfmt_cl_naval) w = wfmt->datafldfmt_cl_naval_dbl;
    }
    return w;
}

/* Accumulates the members items[b..e) of one cluster into st.accp. */
void cl_accumulate(ClState &st, int64_t b, int64_t e)
{
    DATAPIPE *dpp = st.srcp;
    const int nf = dpp->datapipe_n_fields;
    dp_clear_datavalp(dpp, st.accp);
    std::vector<FieldAcc> fa((size_t)nf);

    for (int64_t k = b; k < e; k++) {
        const ClRec *r = (const ClRec *)st.items[(size_t)k];
        const bool first = (k == b);
        for (int i = 0; i < nf; i++) {
            const DATAFLDFMT *f = &dpp->datapipe_fldfmts[i];
            const DP_DATAVAL *xv = &r->vals[i];
            DP_DATAVAL tmp;
            if (dp_dataval_is_na(xv)) {
                const DP_DATAVAL *nv = cl_naval(dpp, f, xv, &tmp);
                if (nv) xv = nv;
            }
            const bool x_empty = dp_dataval_is_na(xv);
            DP_DATAVAL *acc = &st.accp[i];
            FieldAcc &a = fa[(size_t)i];
            switch (f->datafldfmt_cl_accum) {
            case CL_ACC_SUM: {
                double x = dp_dataval_to_dblval(dpp, const_cast<DP_DATAVAL *>(xv), nullptr);
                if (x_empty || is_na_dbl(x))
                    a.empty = true;
                else
                    a.sum = first ? x : a.sum + x;
                break;
            }
            case CL_ACC_WAVG:
            case CL_ACC_DDWAVG: {
                const bool is_date = xv->dpval_type == DPVAL_LONG;
                double w = cl_weight(dpp, f, r);
                double x = is_date ? (double)dp_cluster_yyyymmdd_to_mdays(xv->dpval_value.dpval_long)
                                   : dp_dataval_to_dblval(dpp, const_cast<DP_DATAVAL *>(xv), nullptr);
                if (is_na_dbl(w) || (!is_date && (x_empty || is_na_dbl(x)))) {
                    a.empty = true;
                    break;
                }
                if (is_date && x == 0) a.excl += w;
                /* The first member is weighted like every other: taking its
                ** bare value would leave it out of the average's weights. */
                a.sum += x * w;
                break;
            }
            case CL_ACC_STRCAT:
                if (xv->dpval_type != DPVAL_STR) {
                    if (first) set_val(dpp, acc, xv);
                } else if (!x_empty) {
                    if (a.have_text) a.text += "&";
                    a.text += xv->dpval_value.dpval_str;
                    a.have_text = true;
                }
                break;
            case CL_ACC_MAX:
            case CL_ACC_MIN:
                if (first || dp_dataval_is_na(acc)) {
                    set_val(dpp, acc, xv);
                } else if (!x_empty) {
                    int c = dp_cmp_dataval(dpp, xv, acc);
                    if ((f->datafldfmt_cl_accum == CL_ACC_MAX && c == DP_CMP_GT) ||
                        (f->datafldfmt_cl_accum == CL_ACC_MIN && c == DP_CMP_LT))
                        set_val(dpp, acc, xv);
                }
                break;
            case CL_ACC_SAME:
                if (first) {
                    set_val(dpp, acc, xv);
                } else {
                    int c = dp_cmp_dataval(dpp, acc, xv);
                    if (c != DP_CMP_EQ && c != DP_CMP_EMPTY_BOTH)
                        dp_raisef(dpp, "ERROR: Could not cluster field - %s", f->datafldfmt_sname);
                }
                break;
            default: /* MIX */
                if (first)
                    set_val(dpp, acc, xv);
                else if (!dp_dataval_is_na(acc) && dp_cmp_dataval(dpp, acc, xv) != DP_CMP_EQ)
                    dp_clear_dataval_fld(dpp, acc);
                break;
            }
        }
    }

    /* Sums first: the weighted averages divide by their weight's sum. */
    for (int i = 0; i < nf; i++) {
        const DATAFLDFMT *f = &dpp->datapipe_fldfmts[i];
        DP_DATAVAL *acc = &st.accp[i];
        FieldAcc &a = fa[(size_t)i];
        if (f->datafldfmt_cl_accum == CL_ACC_SUM) {
            dp_dblval_to_dataval(dpp, acc, nullptr, a.empty ? DP_NA_DBL : a.sum);
            acc->dpval_set = 1;
        } else if (f->datafldfmt_cl_accum == CL_ACC_STRCAT && acc->dpval_type == DPVAL_STR) {
            dp_clear_dataval_fld(dpp, acc);
            if (a.have_text) {
                acc->dpval_value.dpval_str = dp_strdup(dpp, a.text.c_str());
                acc->dpval_str_owned = 1;
            }
            acc->dpval_set = 1;
        }
    }
    for (int i = 0; i < nf; i++) {
        const DATAFLDFMT *f = &dpp->datapipe_fldfmts[i];
        if (f->datafldfmt_cl_accum != CL_ACC_WAVG && f->datafldfmt_cl_accum != CL_ACC_DDWAVG) continue;
        DP_DATAVAL *acc = &st.accp[i];
        FieldAcc &a = fa[(size_t)i];
        int wf = f->datafldfmt_cl_wtby_fldno;
        double W = DP_NA_DBL;
        if (wf >= 0 && wf < nf && !fa[(size_t)wf].empty) W = fa[(size_t)wf].sum;
        double avg = DP_NA_DBL;
        const double div = W - a.excl;
        if (!a.empty && !is_na_dbl(W) && std::fabs(W) >= 1e-6 && div > 0) avg = a.sum / div;
        if (acc->dpval_type == DPVAL_LONG) {
            dp_clear_dataval_fld(dpp, acc);
            acc->dpval_value.dpval_long = is_na_dbl(avg) ? DP_NA_LONG : mdays_to_yyyymmdd(avg);
        } else {
            dp_dblval_to_dataval(dpp, acc, nullptr, avg);
        }
        acc->dpval_set = 1;
    }
}

} // namespace

int dp_cluster_datafile(DATAPIPE *srcp, const char *out_fname, const char *out_fmt_fname, int member_files)
{
    if (!srcp) return 1;
    ClState st(srcp);
    DpPosRestore pos(srcp);
    return dp_guard<int>(srcp, 1, [&]() -> int {
        std::initializer_list<const char *> inputs = {dp_ops_data_file(srcp), dp_ops_fmt_file(srcp), out_fmt_fname};
        st.outp = dp_ops_open_output(srcp, "DP_CLUSTER_DATAFILE", out_fname, out_fmt_fname, inputs);
        if (!st.outp) dp_ops_fail_quiet(srcp);
        DpTrapShare share(st.outp, srcp);

        /* Every record with its own values. */
        int64_t room = srcp->datapipe_min_reclen > 0 ? srcp->datapipe_data_end / srcp->datapipe_min_reclen
                                                     : srcp->datapipe_data_end;
        st.recs.reserve((size_t)(room > 0 && room < 65536 ? room : 65536));
        dp_rewind(srcp);
        if (!srcp->datapipe_datavals) dp_init_datavals(srcp);
        while (dp_chk_read_datapipe(srcp) == 0) {
            st.recs.push_back(ClRec{0.0, nullptr});
            st.recs.back().vals = srcp->datapipe_datavals;
            srcp->datapipe_datavals = nullptr;
            srcp->datapipe_datavals = dp_init_datavalp(srcp);
        }
        const int64_t n = (int64_t)st.recs.size();
        if (n > 0) {
            st.items.reserve((size_t)n);
            for (ClRec &r : st.recs) st.items.push_back(&r);
            /* Room for one start per item, as the refinement expects. */
            st.starts_size = (n + 1) * (int64_t)sizeof(int64_t);
            st.starts = (int64_t *)dp_malloc(srcp, st.starts_size);
            st.starts[0] = 0;
            st.nclusters = 1;
            for (int i = 0; i < srcp->datapipe_n_fields; i++) cl_refine_field(st, i);
        }

        st.accp = dp_init_datavalp(srcp);
        for (int64_t c = 0; c < st.nclusters; c++) {
            const int64_t b = st.starts[c];
            const int64_t e = c + 1 < st.nclusters ? st.starts[c + 1] : n;
            if (member_files) {
                std::string name = std::string(out_fname ? out_fname : "") + "." + std::to_string((long)(c + 1));
                st.memberp = dp_ops_open_output(srcp, "DP_CLUSTER_DATAFILE", name.c_str(), out_fmt_fname, inputs);
                if (!st.memberp) dp_ops_fail_quiet(srcp);
                DpTrapShare mshare(st.memberp, srcp);
                for (int64_t k = b; k < e; k++) {
                    ValsSwap use(srcp, ((ClRec *)st.items[(size_t)k])->vals);
                    if (dp_ops_copy_and_write(srcp, st.memberp) != 0) dp_ops_fail_quiet(srcp);
                }
                mshare.restore();
                dp_close_datapipe(&st.memberp);
            }
            /* A single member is written as it is. */
            DP_DATAVAL *vals = ((ClRec *)st.items[(size_t)b])->vals;
            if (e - b > 1) {
                cl_accumulate(st, b, e);
                vals = st.accp;
            }
            ValsSwap use(srcp, vals);
            if (dp_ops_copy_and_write(srcp, st.outp) != 0) dp_ops_fail_quiet(srcp);
        }
        share.restore();
        dp_close_datapipe(&st.outp);
        return 0;
    });
}
