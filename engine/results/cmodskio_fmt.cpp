/*
** The format list of the tranche result store: the host's choice of result
** vectors (qelmtv_name_list codes) completed by the defaults and the deal's
** features, the run length in periods, and the storage layouts that store
** the selected record fields for the tranches that can carry them.
**
** A deal whose run needs longer vectors than it has grows them (its
** collateral vectors, calculator blocks and groups); a child deal inside
** its parent's run keeps its vector length (the store follows it); a top
** deal sets up again the stores of the tree's other
** deals that have become too short (the thread runtime makes no pool-thread
** copies of a deal yet, so there are none to visit). The inputs of the run
** length that nothing records yet (look-ahead counts, extension and
** additional periods, loan-schedule horizon) count as absent, so an
** asset-level (whole-loan) top deal, which has no host speeds to lengthen
** its extension, adds nothing, and so do student-loan assumptions, which
** the host's assumptions block does not carry yet.
*/
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/results/cmodskio.h"
#include "engine/cfrun/cmoi_loancf.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/cmocollat_terms.h"
#include "engine/load/cmorecords.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "sys/commutil_mem.h"

namespace {

struct CodeField {
    int code, field;
};

/* Step 2 of the list: code -> field for every tranche. */
const CodeField kOrdinary[] = {
    {0, 0},   {1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 12},  {6, 13},  {7, 14},  {8, 11},  {9, 15},
    {10, 16}, {11, 17}, {12, 6},  {13, 18}, {14, 5},  {15, 7},  {16, 19}, {17, 8},  {18, 9},  {19, 20},
    {20, 10}, {21, 21}, {22, 22}, {23, 23}, {25, 24}, {26, 29}, {27, 25}, {28, 30}, {29, 31}, {30, 32},
    {31, 26}, {32, 27}, {33, 28}, {34, 86}, {35, 87}, {36, 88}, {37, 90}, {38, 89}, {39, 33}, {40, 34},
    {41, 35}, {42, 37}, {43, 38}, {44, 93}, {127, 85}};

const CodeField kCollat[] = {
    {0, 0},   {1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 12},   {127, 85}, {44, 93},  {47, 13},  {48, 14},
    {49, 11}, {50, 16}, {51, 17}, {52, 6},  {53, 18}, {54, 5},   {55, 7},   {56, 19},  {57, 8},   {58, 9},
    {59, 20}, {60, 10}, {61, 21}, {62, 15}, {63, 22}, {64, 23},  {65, 24},  {66, 29},  {67, 25},  {68, 26},
    {69, 27}, {72, 28}, {73, 30}, {74, 31}, {75, 33}, {76, 34},  {77, 35},  {78, 76},  {79, 77},  {80, 36},
    {81, 37}, {82, 38}, {83, 39}, {84, 40}, {143, 80}, {70, 58}, {102, 59}, {141, 78}, {142, 79}, {103, 60},
    {104, 72}, {105, 73}, {106, 74}, {107, 75}, {144, 81}, {145, 82}, {71, 83}, {147, 84}};

const CodeField kCredit[] = {{3, 3},    {0, 0},    {1, 1},    {2, 2},    {44, 93},  {108, 7},  {109, 19},
                             {110, 18}, {111, 4},  {112, 12}, {113, 13}, {114, 16}, {115, 14}, {116, 11},
                             {117, 17}, {118, 6},  {119, 8},  {120, 9},  {121, 20}, {122, 37}, {123, 38}};

const CodeField kExpense[] = {{3, 3}, {44, 93}, {124, 6}, {125, 1}, {126, 4}};

const CodeField kPyBasis[] = {{45, 91}};

const CodeField kCouponCapRate[] = {{46, 92}};

template <class T>
T *zalloc(CMO *cmop, int64_t n)
{
    return (T *)norvasys_sizemalloc_exact(n * (int64_t)sizeof(T), &cmop->cmo_sys, nullptr);
}

unsigned char *selection(CMO *cmop) { return cmop->cmo_vect_requested; }

void raise_to(CMO *cmop, int code, int level)
{
    unsigned char &s = selection(cmop)[code];
    if (s < level) s = (unsigned char)level;
}

void raise_list(CMO *cmop, const int *list, int level)
{
    for (const int *c = list; *c >= 0; ++c) raise_to(cmop, *c, level);
}

bool selected(CMO *cmop, int code) { return selection(cmop)[code] > 0; }

bool collat_kind(int kind) { return kind == TRANCHE_KIND_COLLAT || kind == TRANCHE_KIND_XRS_COLLAT || kind > 99; }

const TRANCHE *tranche_no(const CMO *cmop, int t) { return cmop->cmo_vtranches ? cmop->cmo_vtranches[t] : nullptr; }

/* A collateral pseudo tranche whose collateral group (its first block's)
** has no FORMULA: the student-loan status fields are stored for it. */
bool stl_status_tranche(CMO *cmop, int t)
{
    const TRANCHE *trp = tranche_no(cmop, t);
    if (!trp || !collat_kind(trp->t_kind) || !trp->t_block_list) return false;
    const BLOCK_REF *ep = trp->t_block_list;
    const BLOCK *blkp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
    const GROUP *gp = blkp ? cm_groupp(cmop, blkp->pb_groupno) : nullptr;
    return gp && !gp->group_formula_expr;
}

const CMO *matriarch(const CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

/* Completing the selection: defaults, then what the deal's features force. */
void complete_selection(CMO *cmop)
{
    int d = cmop->cmo_select_vect_default;
    /* A deal whose collateral tranches are made in one of the forms 2 to 7
    ** reports at least the extended list. */
    if (cmop->cmo_make_collat_tranche >= 2 && cmop->cmo_make_collat_tranche <= 7 && d < 1) d = 1;
    for (int c = 0; c < 4; ++c) raise_to(cmop, c, 1);
    const QELMMISC *miscp = cmop->cmo_qelmmiscp;
    if (miscp && miscp->qelmmisc_alteruse.altu_run_taxable_cf && !cmop->cmo_parent_cmop)
        for (int c = 127; c <= 130; ++c) raise_to(cmop, c, 2);
    if (d == 2) {
        for (int c = 0; c < QELMTV_NCODES; ++c)
            if (c < 127 || c > 130) raise_to(cmop, c, 2);
    } else if (d == 1) {
        raise_list(cmop, qelmtv_extended_list, 2);
        if ((cmop->cmo_deal_kind == 19 || cmop->cmo_deal_kind == 20) && cmop->cmo_n_asset_types > 0 &&
            cmop->cmo_asset_types && cmop->cmo_asset_types[0] == 2) {
            raise_to(cmop, 66, 2);
            raise_to(cmop, 67, 2);
        }
        raise_list(cmop, qelmtv_minimum_list, 2);
    } else if (d == 0) {
        raise_list(cmop, qelmtv_minimum_list, 2);
    }
    const CMO *m = matriarch(cmop);
    if (m->cmo_want_optimal_interest || cmop->cmo_parent_cmop || selected(cmop, 14) || selected(cmop, 65)) {
        raise_to(cmop, 14, 1);
        raise_to(cmop, 65, 1);
    }
    if (cmop->cmo_has_py_basis_formula) raise_to(cmop, 45, 2);
    if (cmop->cmo_has_notional_py_basis || selected(cmop, 37) || selected(cmop, 38) || selected(cmop, 46))
        raise_to(cmop, 8, 2);
    /* A pay-when formula or a coupon cap on a block: the days accrued of
    ** each period decide its payment months and its capped coupon. */
    if (cmop->cmo_has_intpay_when || cmop->cmo_has_couponcap) raise_to(cmop, 37, 2);
    /* Tranches that take no writedowns (NO_WRITEDOWN, exchanges passing it
    ** on, the credit model): the host reads their losses as unrealised
    ** writedowns, and the balance they carry in kind. */
    if (cmop->cmo_no_writedown_flags) {
        raise_to(cmop, 35, 2);
        raise_to(cmop, 31, 2);
    }
    /* A class whose coupon-cap shortfalls are not paid back: the engine
    ** keeps each period's shortfall and payback. */
    if (cmop->cmo_couponcap_no_payback) {
        raise_to(cmop, 25, 1);
        raise_to(cmop, 27, 1);
    }
    /* Forbearance kept as a non-paying balance (FORBEARANCE_AMOUNT ...
    ** AS_NONPBAL): the engine keeps the forborne balance. */
    if (cmop->cmo_forbearance_mask & 2) raise_to(cmop, 139, 1);
    /* The collateral flags of the deal's loan features. */
    const unsigned char cf = cmop->cmo_child_collat_flags;
    if (cf & 0x8)
        for (int c = 137; c <= 139; ++c) raise_to(cmop, c, 1);
    if (cf & 0x10) raise_to(cmop, 133, 1);
    if (cf & 0x40) raise_to(cmop, 132, 1);
    if (selected(cmop, 97)) cmop->cmo_track_new_defaults = 1;
}

/* Cuts the wanted fields 4 .. 107 into maximal runs: one segment each.
** Marks them stored and gives each a field vector. */
void build_segments(CMO *cmop, SCEN_DSKIO *sp, DSKIOFMT *fmtp, const bool *wanted)
{
    for (int f = 4; f < DSKIOT_NFIELDS;) {
        if (!wanted[f]) {
            ++f;
            continue;
        }
        int e = f;
        while (e + 1 < DSKIOT_NFIELDS && wanted[e + 1]) ++e;
        const int s = fmtp->dfmt_nsegs++;
        fmtp->dfmt_seg_offset[s] = f * (int)sizeof(double);
        fmtp->dfmt_seg_bytes[s] = (e - f + 1) * (int)sizeof(double);
        for (int k = f; k <= e; ++k) {
            sp->sdsk_stored[k] = 1;
            if (k == 21 && sp->sdsk_vfield_n <= (int)(sizeof CMO_ZEROVECT / sizeof CMO_ZEROVECT[0]))
                sp->sdsk_vfields[k] = CMO_ZEROVECT; /* longer vectors than the shared zeros get their own */
            else if (!sp->sdsk_vfields[k])
                sp->sdsk_vfields[k] = zalloc<double>(cmop, sp->sdsk_vfield_n);
        }
        f = e + 1;
    }
}

void append(SCEN_DSKIO *sp, DSKIOFMT *fmtp)
{
    DSKIOFMT **pp = &sp->sdsk_fmtp;
    while (*pp) pp = &(*pp)->dfmt_next;
    *pp = fmtp;
}

/* One layout of the wanted fields for tranches first .. first + n - 1;
** none when no field is wanted. */
void add_layout(CMO *cmop, SCEN_DSKIO *sp, const bool *wanted, int first, int n, int nper)
{
    DSKIOFMT *fmtp = zalloc<DSKIOFMT>(cmop, 1);
    cm_run_trapped(
        cmop, [&] { build_segments(cmop, sp, fmtp, wanted); },
        [&] { norvasys_free(fmtp, sizeof *fmtp, &cmop->cmo_sys, nullptr); });
    if (fmtp->dfmt_nsegs == 0) {
        norvasys_free(fmtp, sizeof *fmtp, &cmop->cmo_sys, nullptr);
        return;
    }
    fmtp->dfmt_first_tranche = first;
    fmtp->dfmt_ntranches = n;
    fmtp->dfmt_last_period = nper;
    cm_calc_dskiofmt(cmop, fmtp);
    append(sp, fmtp);
}

/* Marks the fields of a set's selected codes that all tranches do not already store. */
template <size_t N>
void want_for_set(CMO *cmop, const CodeField (&map)[N], const bool *all, bool *wanted)
{
    for (const CodeField &cf : map)
        if (selected(cmop, cf.code) && !all[cf.field]) wanted[cf.field] = true;
}

/* The first run (or, with every_run, each run) of consecutive tranches
** 1 .. ntranches that pass the test, reduced to the single tranche in
** single-tranche mode; calls layout(first, n) for each. */
template <class Test, class Layout>
void for_ranges(CMO *cmop, bool every_run, Test test, Layout layout)
{
    const int ntr = cmop->cmo_ntranches;
    for (int t = 1; t <= ntr;) {
        if (!test(t)) {
            ++t;
            continue;
        }
        int e = t;
        while (e + 1 <= ntr && test(e + 1)) ++e;
        if (cmop->cmo_dskio_mode == DSKIO_SINGLE_TRANCHE) {
            const int s = cmop->cmo_dskio_single_tranche;
            if (s >= t && s <= e) layout(s, 1);
        } else {
            layout(t, e - t + 1);
        }
        if (!every_run) return;
        t = e + 1;
    }
}

} // namespace

namespace {

/* The field of a code in one column by the column's list (the first entry
** of the code), -1 when the column has none. */
int code_field_by_list(int code, int column)
{
    auto find = [code](const auto &map) {
        for (const CodeField &cf : map)
            if (cf.code == code) return cf.field;
        return -1;
    };
    switch (column) {
    case DSKIO_COLUMN_ORDINARY:
        return find(kOrdinary);
    case DSKIO_COLUMN_COLLAT:
        if (code >= 85 && code <= 101) return 41 + code - 85;
        for (int k = 0; qelm_addlvect_qelmtv_list[k] >= 0; ++k)
            if (qelm_addlvect_qelmtv_list[k] == code) return qelm_addlvect_dskio_list[k];
        return find(kCollat);
    case DSKIO_COLUMN_CREDIT:
        return find(kCredit);
    case DSKIO_COLUMN_EXPENSE:
        return find(kExpense);
    case DSKIO_COLUMN_PY_BASIS:
        return find(kPyBasis);
    default:
        return -1;
    }
}

/* Every code's field in every column, from the lists once: the tranche
** information asks for some forty codes on each statistics call. */
constexpr int kCodeTableN = 256;
constexpr int kColumnsN = DSKIO_COLUMN_PY_BASIS + 1;

struct CodeFieldTable {
    int16_t field[kColumnsN][kCodeTableN];
    CodeFieldTable()
    {
        for (int col = 0; col < kColumnsN; col++)
            for (int code = 0; code < kCodeTableN; code++) field[col][code] = (int16_t)code_field_by_list(code, col);
    }
};

} // namespace

int cm_dskio_code_field(int code, int column)
{
    if (column < 0 || column >= kColumnsN) return -1;
    if (code < 0 || code >= kCodeTableN) return code_field_by_list(code, column);
    static const CodeFieldTable table;
    return table.field[column][code];
}

int cm_calc_cmoio_ncoups(CMO *cmop, int *veclenp)
{
    const int F = cmop->cmo_run_first_period;
    /* The collateral clock runs with the deal clock: the offset O is 0. */
    int N;
    if (cmop->cmo_override_coll_remterm > 0) {
        N = std::min(F - 1 + cmop->cmo_max_cf_vectsize, (int)CMO_DSKIO_MAX_NPER);
    } else {
        N = cm_calc_basic_cmoio_ncoups(cmop);
        /* Collateral bought up to the last buying date pays for as long as
        ** the longest term that may be bought: when that reaches past the
        ** pools' longest remaining term, the store holds its periods. */
        const int buy_nper = cmop->cmo_buy_collat_end_nper, buy_term = cmop->cmo_buy_collat_max_remterm;
        if (buy_nper + buy_term > cmop->cmo_max_remterm)
            N = std::max(N, F - 1 + buy_nper + buy_term);
        /* A student-loan deal lengthens the run by the host's student-loan
        ** assumptions; the assumptions block carries none yet, so there is
        ** nothing to add. */
        const int step = cmop->cmo_dealclock.dealclock_payfreq;
        const int k = 1 + (step >= 2 ? step : 0) + (cmop->cmo_max_pool_payfreq > 1 ? cmop->cmo_max_pool_payfreq : 0);
        N += k;
        const int cap = (int)CMO_DSKIO_MAX_NPER;
        if (N > cap) {
            cmop->cmo_ncoups_cut = cap - (F - 1) - k;
            N = cap;
            if (cmop->cmo_run_last_period > cap) cmop->cmo_run_last_period = cap;
        }
    }
    *veclenp = N - F + 1;
    return N;
}

void cm_setup_dskiofmt_list(CMO *cmop, SCEN_DSKIO *sp, int ntr, int nper)
{
    sp->sdsk_vfield_n = cmop->cmo_max_cf_vectsize + 21;
    /* 1. */
    DSKIOFMT *fmtp = zalloc<DSKIOFMT>(cmop, 1);
    fmtp->dfmt_nsegs = 1;
    fmtp->dfmt_seg_bytes[0] = 4 * (int)sizeof(double);
    fmtp->dfmt_ntranches = ntr;
    fmtp->dfmt_last_period = nper;
    cm_calc_dskiofmt(cmop, fmtp);
    sp->sdsk_fmtp = fmtp;
    for (int f = 0; f < 4; ++f) sp->sdsk_stored[f] = 1;
    /* 2, 3. */
    bool all[DSKIOT_NFIELDS] = {};
    for (const CodeField &cf : kOrdinary)
        if (selected(cmop, cf.code)) all[cf.field] = true;
    if (cmop->cmo_has_reset_anchor) all[39] = true;
    add_layout(cmop, sp, all, 0, ntr, nper);
    /* 4: the sets of tranches that carry more. */
    auto set_layout = [&](auto &map, bool every_run, auto test) {
        for_ranges(cmop, every_run, test, [&](int first, int n) {
            bool wanted[DSKIOT_NFIELDS] = {};
            want_for_set(cmop, map, all, wanted);
            add_layout(cmop, sp, wanted, first, n, nper);
        });
    };
    auto collat_test = [&](int t) {
        const TRANCHE *trp = tranche_no(cmop, t);
        return trp && collat_kind(trp->t_kind);
    };
    for_ranges(cmop, false, collat_test, [&](int first, int n) {
        bool wanted[DSKIOT_NFIELDS] = {};
        want_for_set(cmop, kCollat, all, wanted);
        for (int k = 0; qelm_addlvect_qelmtv_list[k] >= 0; ++k)
            if (selected(cmop, qelm_addlvect_qelmtv_list[k]) && !all[qelm_addlvect_dskio_list[k]])
                wanted[qelm_addlvect_dskio_list[k]] = true;
        /* 85 .. 101 go to fields 41 .. 57 in order. */
        for (int c = 85; c <= 101; ++c)
            if (selected(cmop, c) && !all[41 + c - 85]) wanted[41 + c - 85] = true;
        add_layout(cmop, sp, wanted, first, n, nper);
    });
    if (cmop->cmo_ncredits > 0)
        set_layout(kCredit, false, [&](int t) {
            const TRANCHE *trp = tranche_no(cmop, t);
            return trp && trp->t_credit;
        });
    if (cmop->cmo_nexpenses > 0)
        set_layout(kExpense, false, [&](int t) {
            const TRANCHE *trp = tranche_no(cmop, t);
            return trp && trp->t_expensep;
        });
    if (cmop->cmo_has_py_basis_formula)
        set_layout(kPyBasis, true, [&](int t) {
            const TRANCHE *trp = tranche_no(cmop, t);
            return trp && trp->t_py_basis_exprp;
        });
    if (cmop->cmo_has_couponcap_tranche)
        set_layout(kCouponCapRate, true, [&](int t) {
            const TRANCHE *trp = tranche_no(cmop, t);
            return trp && trp->t_couponcap_mark;
        });
    /* The twelve status fields of each run of collateral tranches whose
    ** group is not a FORMULA group. */
    if (cmop->cmo_has_student_loans && selected(cmop, 146))
        for_ranges(cmop, true, [&](int t) { return stl_status_tranche(cmop, t); },
                   [&](int first, int n) {
                       bool wanted[DSKIOT_NFIELDS] = {};
                       for (int f = 94; f <= 105; ++f) wanted[f] = !all[f];
                       add_layout(cmop, sp, wanted, first, n, nper);
                   });
    /* 5. */
    for (DSKIOFMT *p = sp->sdsk_fmtp; p; p = p->dfmt_next)
        if (!p->dfmt_mem) p->dfmt_mem = zalloc<double>(cmop, p->dfmt_total);
}

void cm_setup_dskiofmt(CMO *cmop, SCEN_DSKIO *sp, int force)
{
    complete_selection(cmop);
    /* Sizing. */
    const int ntr = cmop->cmo_dskio_mode == DSKIO_SINGLE_TRANCHE ? 1 : cmop->cmo_ntranches + 1;
    int L = 0;
    int N = cm_calc_cmoio_ncoups(cmop, &L);
    char msg[400];
    const char *name = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    if (cmop->cmo_parent_cmop && !force && cmop->cmo_max_cf_vectsize < L) {
        /* A child deal inside its parent's run cannot grow its vectors:
        ** it keeps their length and the store follows it. */
        if (cm_cmoerrp(cmop)->cmoerr_errchk_level > 0) {
            snprintf(msg, sizeof msg,
                     "CM_INIT_CMOIO: internal error: For child deal %.200s attempt to reallocate vectors from size "
                     "%d to %d within actual child cashflows run",
                     name, cmop->cmo_max_cf_vectsize, L);
            CMOENV *envp = cm_cmoenvp(cmop);
            const unsigned char quiet = envp ? envp->cmoenv_quiet : 0;
            if (envp) envp->cmoenv_quiet = 1;
            cm_run_trapped(
                cmop, [&] { cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr, msg, "", ""); },
                [&] {
                    if (envp) envp->cmoenv_quiet = quiet;
                });
            if (envp) envp->cmoenv_quiet = quiet;
        }
        L = cmop->cmo_max_cf_vectsize;
        N = L + cmop->cmo_run_first_period - 1 - std::max(cmop->cmo_period_offset, 0);
    }
    cmop->cmo_dskio_nper = N;
    cmop->cmo_dskio_nper_count = L;
    if (cmop->cmo_assoc_qelmp) cmop->cmo_assoc_qelmp->qelm_result_vect_n = L;
    /* A run that forces amortisation code 97 reports every period it holds. */
    const QELM *toph = matriarch(cmop)->cmo_assoc_qelmp;
    if (toph && toph->qelm_cfassum.cfa_force_loan_amort == 97 && cmop->cmo_assoc_qelmp)
        cmop->cmo_assoc_qelmp->qelm_result_vect_n =
            std::max(cmop->cmo_assoc_qelmp->qelm_result_vect_n, N - cmop->cmo_output_offset_period);
    auto too_long = [&](int n) {
        snprintf(msg, sizeof msg,
                 "For deal %.200s total number of periods (%d) required to run for given scenario(%d) exceeds "
                 "maximum (%d)",
                 name, n, cmop->cmo_dskio_ith_scenario, (int)CMO_DSKIO_MAX_NPER);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    };
    if (N > CMO_DSKIO_MAX_NPER) too_long(N);
    if (cmop->cmo_max_cf_vectsize < L) {
        if (L > CMO_DSKIO_MAX_NPER) too_long(L);
        if (matriarch(cmop)->cmo_override_max_cf_vectsize != -9988 && L > cmop->cmo_default_max_cf_vectsize)
            cmo_max_cf_vectsize_err(cmop, "supplied forecasting assumptions require a cashflow vector length", 1, L);
        /* The deal's vectors grow to the run: the collateral vectors, its
        ** calculator blocks and groups, and the loan calculator's pool
        ** cash-flow vectors when the tree projects its pools on threads. */
        cmop->cmo_max_cf_vectsize = cmop->cmo_payinit_pending ? L + cmop->cmo_run_first_period - 1 : L;
        cm_alloc_collat_vects(cmop);
        const CMO *m = matriarch(cmop);
        if (m->cmo_thread_ctrlp && m->cmo_thread_ctrlp->cmoth_poolscf_prepared && cm_cmoenvp(cmop))
            cm_alloc_loancf_vects_mbp(cmop, cmop->cmo_pool_mbp, cm_cmoenvp(cmop), 0, 0);
    }
    /* The other deals of the tree get stores again when theirs have become
    ** too short for their own run. */
    if (!cmop->cmo_parent_cmop)
        for (CMO *dp = const_cast<CMO *>(matriarch(cmop)); dp; dp = dp->cmo_next_tree_cmop) {
            if (dp == cmop || dp->cmo_dskio_skip) continue;
            int Ld = 0;
            const int Nd = cm_calc_cmoio_ncoups(dp, &Ld);
            if (dp->cmo_max_cf_vectsize < Ld || (dp->cmo_dskio_nper_count && dp->cmo_dskio_nper_count < Ld) ||
                (dp->cmo_dskio_nper && dp->cmo_dskio_nper < Nd)) {
                cmo_set_pay_tranches_for_child(dp, dp->cmo_pay_trancheno);
                cm_init_cmoio(dp, 1, nullptr);
            }
        }
    cm_setup_dskiofmt_list(cmop, sp, ntr, N);
}
