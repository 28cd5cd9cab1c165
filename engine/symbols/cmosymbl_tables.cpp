/*
** The exp functions that read tables and calendars: LOOKUP_TBL over a
** deal table, LOOKUP over pairs written in the call, DAYCOUNT (the block
** day-count method and year length, day-count names, business-day
** adjusted dates) and RATING_CODE through the RATINGS reference table; and
** cm_idl_lookup, the keyed read of one value from a reference table that
** the rating functions share.
**
** Nothing here owns memory beyond a call: reference tables stay in the
** environment's file cache.
*/
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/records/tranches/cmotranche_acct.h"
#include "engine/clock/cmoshare.h"
#include "engine/lang/cmobind.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmobdcenter.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_tables.h"
#include "engine/lang/cmodbg.h"
#include "recfile/datapipe.h"
#include "sys/compdate.h"
#include "sys/commutil_str.h"

namespace {

enum { KEY_STEP = 0, KEY_INTERP = 1 };
enum { DC_METHOD = 0, DC_DENOM = 1, DC_NAME = 2, DC_BD_DATE = 3 };
/* Relative tolerance under which x counts as equal to a table's x value. */
constexpr double kLookupRelTol = 1e-12;

[[noreturn]] void plain_fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

void guarded(CMO *cmop, const char *msg)
{
    CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
    if (check.active()) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

/* The value of argument expression n (the number a family-31 argument
** leaves in the call), not rounded. */
double arg_expr_value(CMO *cmop, double v)
{
    const int n = cm_deal_int(v);
    if (n < 1 || n > cmop->cmo_n_arg_exprs || !cmop->cmo_arg_exprs) {
        char msg[96];
        snprintf(msg, sizeof msg, "CMOSYMBL: bad argument expression# %d", n);
        plain_fatal(cmop, msg);
    }
    return cm_eval_expr(cmop, cmop->cmo_arg_exprs[n]);
}

bool near_or_above(double xi, double x) { return xi >= x || x - xi < std::fabs(x) * kLookupRelTol; }

/* The table walk of LOOKUP_TBL: the search starts half-way when the
** middle x lies below x, STEP takes the upper y, INTERP interpolates and
** neither extrapolates. */
double table_walk(CMO *cmop, int key, const double *X, const double *Y, int n, double x)
{
    int i = X[n / 2] < x ? n / 2 + 1 : 1;
    while (i < n) {
        if (X[i] < x) {
            i++;
            continue;
        }
        const int j = near_or_above(X[i - 1], x) ? i - 1 : i;
        if (key == KEY_STEP) return Y[j];
        if (key == KEY_INTERP) return j == 0 ? Y[0] : Y[j - 1] + (x - X[j - 1]) / (X[j] - X[j - 1]) * (Y[j] - Y[j - 1]);
        char msg[96];
        snprintf(msg, sizeof msg, "CMOSYMBL: %d - unknown KEYWORD in LOOKUP/LOOKUP_TBL()", key);
        guarded(cmop, msg);
        i++;
    }
    int j = i - 1;
    if (i >= 2 && near_or_above(X[i - 2], x)) j = i - 2;
    return Y[j];
}

/* A table column that holds numbers, or NULL after the raise "%s (%d)". */
const double *table_column(CMO *cmop, const TABLE *tblp, int col)
{
    if (col < 0 || col >= tblp->tbl_ncols || !tblp->tbl_numcols || !tblp->tbl_numcols[col]) {
        cm_errdieno(cmop, "Bad tbl column#", col);
        return nullptr;
    }
    return tblp->tbl_numcols[col];
}

/* The block of a DAYCOUNT argument, through the block raiser. */
BLOCK *daycount_block(CMO *cmop, double v)
{
    const int b = cm_deal_int(v);
    BLOCK *blkp = b >= 1 && b <= cmop->cmo_nblocks ? cmo_blockno_p(cmop, b) : nullptr;
    if (!blkp) cm_block_errdieno(cmop, b);
    return blkp;
}

const DAYCOUNT *block_rule(const BLOCK *blkp)
{
    return blkp->pb_int_daycountp ? blkp->pb_int_daycountp : blkp->pb_cur_daycountp;
}

/* The block rule's code in the period: the vector's entry for VECTOR (0
** for a negative period), 0 without a rule. */
int block_code(const DAYCOUNT *dcp, int period)
{
    if (!dcp || (unsigned char)dcp->daycount_method == DAYCOUNT_UNSET) return 0;
    if (dcp->daycount_method != DAYCOUNT_VECTOR) return dcp->daycount_method;
    if (period < 0 || !dcp->daycount_vmethods) return 0;
    return dcp->daycount_vmethods[period < dcp->daycount_nvect ? period : dcp->daycount_nvect];
}

double bd_date(CMO *cmop, EXPR exprp, const double *args, int nargs)
{
    const int64_t d = (int64_t)arg_expr_value(cmop, args[1]);
    if (!valid_yyyymmdd(d)) {
        char msg[160];
        snprintf(msg, sizeof msg,
                 "DAYCOUNT(\"BD_DATE\",%ld..) function has incorrect date (required YYYYMMDD format).", (long)d);
        plain_fatal(cmop, msg);
    }
    const int c = nargs > 2 ? cm_deal_int(args[2]) : 1;
    int code = c, offset = 0;
    if (c == CM_BAD_DEAL_INT) {
        code = 0;
    } else if (c < 0) {
        code = (-c) / 1000;
        offset = -((-c) % 1000);
    } else if (c > 1000) {
        code = c / 1000;
        offset = c % 1000;
    }
    if (code <= 0) return (double)d;
    if (code > BDAY_COMBINATION) {
        cm_errdieno(cmop, "DAYCOUNT(\"BD_DATE\") bad business-day convention", code);
        return (double)d;
    }
    BUSINESSDAY rule;
    memset(&rule, 0, sizeof rule);
    if (code == BDAY_COMBINATION) {
        /* a combination needs its components: without a combined rule in
        ** the environment there is none to adjust by */
        const BUSINESSDAY *combp = cm_findin_env_v_comb_bdp(cmop, 0);
        if (!combp) {
            cm_errdieno(cmop, "DAYCOUNT(\"BD_DATE\") no combined business-day rule", code);
            return (double)d;
        }
        rule = *combp;
    }
    rule.bday_method = (signed char)code;
    if (code != BDAY_COMBINATION) rule.bday_ndays = offset;
    const char *centres = nargs > 3 ? cm_arg_string(exprp, args[3]) : nullptr;
    if (!centres || !*centres) {
        if (!cmop->cmo_deal_bdcenter) cmop->cmo_deal_bdcenter = try_cpymalloc(cmop, "NYC");
        centres = cmop->cmo_deal_bdcenter;
    }
    rule.bday_bdcp = cm_setup_bdcenter_TS(nullptr, cmop, centres, SETUP_BDCENTER_ALLOW_NEW);
    return (double)cmo_adjust_bday(cmop, d, &rule, nullptr, nullptr, nullptr);
}

} // namespace

double cm_eval_lookup_tbl(CMO *cmop, EXPR, int fcnno, const double *args, int nargs)
{
    if (nargs != 5) {
        cmsym_args_chk(cmop, nargs, 5, 5, fcnno);
        return 0.0;
    }
    const double x = arg_expr_value(cmop, args[1]);
    const int t = cm_deal_int(args[2]);
    if (t < 0 || t >= cmop->cmo_ntables || !cmop->cmo_tables) {
        cm_errdieno(cmop, "Bad tbl#", t);
        return 0.0;
    }
    const TABLE *tblp = cmop->cmo_tables[t];
    const double *X = table_column(cmop, tblp, cm_deal_int(args[3]));
    const double *Y = X ? table_column(cmop, tblp, cm_deal_int(args[4])) : nullptr;
    if (!X || !Y) return 0.0;
    validate_monotone_tbl_col(cmop, t, cm_deal_int(args[3]));
    const int n = tblp->tbl_nrows;
    if (n < 1) plain_fatal(cmop, "CMOSYMBL: LOOKUP tbl need at least one value");
    if (n == 1) return Y[0];
    return table_walk(cmop, cm_deal_int(args[0]), X, Y, n, x);
}

double cm_eval_lookup(CMO *cmop, EXPR, int fcnno, const double *args, int nargs)
{
    cmsym_args_chk(cmop, nargs, 2, 999, fcnno);
    const int pairs = nargs - 2;
    if (pairs < 2 || pairs % 2 != 0) {
        guarded(cmop, "CMOSYMBL: LOOKUP( \"key\", val, x1,y1, x2,y2, ..., xn,yn)");
        return 0.0;
    }
    return lookup_vals_errchk(cmop, cm_deal_int(args[0]), pairs / 2, 2, args + 2, args + 3, args[1]);
}

double cm_eval_daycount(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs)
{
    cmsym_args_chk(cmop, nargs, 2, 4, fcnno);
    if (nargs < 2) return 0.0;
    const int per = cmop->cmo_curper;
    switch (cm_deal_int(args[0])) {
    case DC_METHOD: {
        BLOCK *blkp = daycount_block(cmop, args[1]);
        if (!blkp) return 0.0;
        return cm_string_result(exprp, blk_daycount_list[block_code(block_rule(blkp), per)]);
    }
    case DC_DENOM: {
        BLOCK *blkp = daycount_block(cmop, args[1]);
        if (!blkp) return 0.0;
        const DAYCOUNT *dcp = block_rule(blkp);
        const int64_t end = block_code(dcp, per) == DAYCOUNT_ACTUALACTUAL
                                ? cm_get_bd_adj_accrue_enddate(cmop, blkp, cmop->cmo_curdate)
                                : cmop->cmo_curdate;
        return cmo_daycount_denom(cmop, dcp, cmop->cmo_cf_force_daycountp, per, end, 0);
    }
    case DC_NAME: {
        const int code = cm_deal_int(args[1]);
        if (code < 0 || code > DAYCOUNT_VECTOR) {
            cm_errdieno(cmop, "DAYCOUNT(\"NAME\") bad daycount code", code);
            return 0.0;
        }
        return cm_string_result(exprp, blk_daycount_list[code]);
    }
    case DC_BD_DATE: return bd_date(cmop, exprp, args, nargs);
    default: return 0.0;
    }
}

double cm_eval_rating_code(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs)
{
    cmsym_args_chk(cmop, nargs, 2, 2, fcnno);
    if (nargs < 2 || !cm_arg_string(exprp, args[1])) return 0.0;
    const int a = cm_deal_int(args[0]) - CMOBIND_AGENCY_BASE;
    const CMOENV *envp = cm_cmoenvp(cmop);
    if (!envp || a < 0 || a >= envp->cmoenv_n_rating_agencies || !envp->cmoenv_rating_agencies) {
        cm_errdieno(cmop, "RATING_CODE: bad rating agency#", a);
        return 0.0;
    }
    const RATING_AGENCY *ap = (const RATING_AGENCY *)envp->cmoenv_rating_agencies[a];
    const char *column = ap->ragency_rating_name ? ap->ragency_rating_name : ap->ragency_code;
    return cm_idl_lookup(cmop, exprp, "RATINGS", column, "RATING_CODE", args[1]);
}

double cm_idl_lookup(CMO *cmop, EXPR exprp, const char *table, const char *keyfld, const char *valfld, double key)
{
    /* every failure is a level-1 message when the deal checks at all; the
    ** lookup then answers 0 and reads nothing more */
    std::string msg;
    auto fail = [&](std::string text) {
        msg = std::move(text);
        CmoCheck check(cmop, CM_ERRLEVEL_SERIOUS);
        if (check.active()) cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr, msg.c_str(), "", "");
        return 0.0;
    };
    std::string path = cm_idl_table_path(cmop, table);
    DATAPIPE *dpp = setup_idl_dpp(cmop, path.c_str());
    if (!dpp) {
        return fail(str_printf("Missing or bad file: \"%s\"", path.c_str()));
    }
    const char *file = dpp->datapipe_data_name ? dpp->datapipe_data_name : path.c_str();
    const int keyno = dp_fldname_to_fldno(dpp, keyfld);
    if (keyno < 0) return fail(str_printf("Missing field \"%s\" in file \"%s\"", keyfld, file));
    const int valno = dp_fldname_to_fldno(dpp, valfld);
    if (valno < 0) return fail(str_printf("Missing field \"%s\" in file \"%s\"", valfld, file));
    dp_seek_datapipe(dpp, 0, 0);
    dp_create_seek_index(dpp, keyno);
    dp_set_fld_dblval(dpp, keyno, (char *)exprp, key);
    if (dp_seek_datapipe(dpp, 4, keyno) != 0)
        return fail(str_printf("Can't find \"%s\" = \"%s\" in file: \"%s\"", keyfld,
                                dbgname_from_exprval(cmop, exprp, "%g", key), file));
    if (dp_read_datapipe(dpp) != 0) return fail(str_printf("Failed to read file: \"%s\"", file));
    return dp_fld_dblval(dpp, valno, (char *)exprp);
}
