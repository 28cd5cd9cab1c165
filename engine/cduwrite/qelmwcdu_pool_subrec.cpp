/*
** Pieces of a pool line that come from records hanging off the loan: its
** commercial operating items, its properties, the per-loan values of the deal's loan-value variables
** and its pay-day token. Each
** is deal-language text the collateral reader reads back into the same
** records.
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/groups/cmoplgrp_defvar.h"
#include "engine/lang/cmodefine.h"
#include "engine/runtime/cmothread.h"
#include "engine/symbols/cmosymbl.h"
#include "sys/commutil_str.h"
#include "sys/porttext_path.h"

namespace {

// Sends the same text to whichever sinks are given; either may be null. A handle without a deal is
// allowed here, and the stream then gets a null system pointer.
void emit(QELM *qelmp, FILE *fp, std::string *textp, const std::string &text)
{
    if (fp) norvasys_fm_printf(fp, nullptr, text.c_str(), qelmp->qelm_cmop ? &qelmp->qelm_cmop->cmo_sys : nullptr, nullptr);
    if (textp) textp->append(text);
}

bool ends_with(const char *s, const char *suffix)
{
    // The length test comes first because a name shorter than the suffix would put the compare
    // pointer before the start of the string.
    const size_t n = strlen(s), m = strlen(suffix);
    return n >= m && strcmp(s + n - m, suffix) == 0;
}

/* A number with eight decimals, trailing zeros and the point removed. */
std::string trimmed8(double v)
{
    // 1.50000000 becomes 1.5 and 3.00000000 becomes 3. The trim shortens the C string in place, so
    // the string object is then cut to the new terminator; otherwise the old tail would be carried
    // into the piece.
    std::string t = str_printf("%.8f", v);
    trim_float_decimals(t.data(), 0);
    t.resize(strlen(t.c_str()));
    return t;
}

} // namespace

// Writes one item as name, optional as-of date and value. A name starting with '@' is first looked
// up through the handle. An item whose name is null, empty or ends in _V31B is left out
// altogether.
void qelm_write_1commercialop(QELM *qelmp, FILE *fp, std::string *textp, const LOANDATA *ldp, CDU_LABEL_FCN hook)
{
    const char *name = ldp->ld_name[0] == '@' ? qelm_get_name(qelmp, ldp->ld_name) : ldp->ld_name;
    if (!name || !*name || ends_with(name, "_V31B")) return;
    /* Readers before 3.3f1 do not know the CBSA code: in a file for a host
    ** or a forecast month the item stands in a guard they skip. */
    const bool guarded = (hook || qelmp->qelm_collat_write_offset != 0) && strcmp(name, "CBSA_CODE") == 0;
    // The guarded form leaves its third brace open across the as-of date and the value; it must be
    // closed after the value is appended.
    std::string piece = guarded ? str_printf(" {#VERCOMP}{3.3f1}{\"%s\"", name) : str_printf(" \"%s\"", name);
    if (ldp->ld_asof > 0) piece += str_printf(" ASOF %ld", ldp->ld_asof);
    // Text wins unless the item is marked numeric (ld_isnum 1), in which case the number is
    // written even if text is present. Without text, ld_isnum 0 gives NA and other codes give the
    // number.
    if (ldp->ld_text && ldp->ld_isnum != 1)
        piece += str_printf(" \"%s\"", ldp->ld_text);
    else if (!ldp->ld_text && ldp->ld_isnum == 0)
        piece += " NA";
    else
        piece += " " + trimmed8(ldp->ld_value);
    if (guarded) piece += "}{}";
    emit(qelmp, fp, textp, piece);
}

void qelm_write_1property(QELM *qelmp, FILE *fp, std::string *textp, const CMO_PROPERTY *propp, int heading,
                          CDU_LABEL_FCN hook)
{
    if (heading) emit(qelmp, fp, textp, "\nPROPERTY");
    emit(qelmp, fp, textp, str_printf(" %s", propp->prop_id));
    if (propp->prop_name) emit(qelmp, fp, textp, str_printf(" \"%s\"", propp->prop_name));
    emit(qelmp, fp, textp, str_printf(" %s %.2f", propp->prop_type, propp->prop_bal));
    // A negative current balance is never written. A balance of 1000000 with a current balance of
    // 950000 adds CURBAL 950000.00, and a current balance of zero is written too.
    if (propp->prop_curbal >= 0.0 && propp->prop_curbal != propp->prop_bal)
        emit(qelmp, fp, textp, str_printf(" CURBAL %.2f", propp->prop_curbal));
    // The address and zip depend on a two-character state: without one, neither is written. A zip
    // that is not five characters long is left blank.
    if (strlen(propp->prop_state) == 2) {
        emit(qelmp, fp, textp, " STATE");
        if (propp->prop_address) emit(qelmp, fp, textp, str_printf(" \"%s\"", propp->prop_address));
        emit(qelmp, fp, textp,
             str_printf(" %s %s", propp->prop_state, strlen(propp->prop_zip) == 5 ? propp->prop_zip : ""));
    }
    if (propp->prop_loandata) {
        emit(qelmp, fp, textp, " COMMERCIAL_OP");
        for (const LOANDATA *ldp = propp->prop_loandata; ldp; ldp = ldp->ld_next)
            qelm_write_1commercialop(qelmp, fp, textp, ldp, hook);
        // The closing semicolon ends the item list, and is written even if every item was skipped.
        emit(qelmp, fp, textp, " ;");
    }
}

// Returns 1 when a token was written, which the date terms of a pool line use to avoid writing it
// twice. Pay day 15 with reset day 10 gives both numbers, the reset day inside a version guard.
// Pay day 1 is written only when a different reset day comes with it.
int qelm_write_cdu_1pool_maybe_pay_dd(QELM *qelmp, const POOL_INFO *pip, FILE *fp, std::string *textp)
{
    const LOANATTR *la = pip->pi_loanattrp;
    if (!la) return 0;
    const int r = la->loanattr_int_reset_day < 0 ? 0 : la->loanattr_int_reset_day;
    const int p = la->loanattr_pay_day < 1 ? 1 : la->loanattr_pay_day;
    if (r >= 1 && r != p) {
        emit(qelmp, fp, textp, str_printf(" PAY_DAY %d {#VERCOMP}{3.4_p2}{INT_RESET_DAY %d}{}", p, r));
        return 1;
    }
    if (p == 1) return 0;
    emit(qelmp, fp, textp, str_printf(" PAY_DAY %d", p));
    return 1;
}

namespace {

// Preset before the hook is asked: if it is still there afterwards, the hook had no value and the
// engine's own is used.
constexpr double LOANVAL_NOT_SUPPLIED = 9999999.0;
// A value within these bounds, both included, is a handle for a text, which cm_thread_val2str
// turns back into the string.
constexpr double LOANVAL_TEXT_LOW = 4.496e-23, LOANVAL_TEXT_HIGH = 4.49699999e-23;
enum { CDUQA_EECOL = 6, COLLAT_AGG_LOANVAL = 7 };

} // namespace

void qelm_write_loanvals(QELM *qelmp, FILE *fp, std::string *textp, POOL_INFO *pip, CDU_LABEL_FCN hook)
{
    CMO *cmop = qelmp->qelm_cmop;
    for (DEFINEVAR *dvp = cmop->cmo_first_definevarp; dvp; dvp = dvp->dv_next) {
        // Reset for each variable, so that one variable's supplied value cannot carry over to the
        // next.
        double supplied = LOANVAL_NOT_SUPPLIED;
        if (qelmp->qelm_cduqa_type == CDUQA_EECOL && hook) {
            const std::string key = str_printf("GET_LOANVAL:%d", dvp->dv_varno);
            hook(key.c_str(), &supplied, pip);
        }
        double v;
        if (dvp->dv_mode == DV_MODE_LOANVAL) {
            v = supplied != LOANVAL_NOT_SUPPLIED ? supplied : cm_get_static_loanval_definevar(cmop, pip, dvp);
        } else if (dvp->dv_kind == DV_KIND_COLLAT && dvp->dv_mode == COLLAT_AGG_LOANVAL) {
            /* A collateral loan value is written only where the loans' own
            ** value matters after the update: a lagged or standard one. */
            if (!dvp->dv_lagged && dvp->dv_stdvar_type < 0) continue;
            v = supplied != LOANVAL_NOT_SUPPLIED
                    ? supplied
                    : cm_access_pip_collat_loanval_definevar(cmop, pip, cmop->cmo_collat_per, dvp->dv_n_slots);
        } else {
            continue;
        }
        SYMVAR_INFO *ep = cm_symvar_entry(cmop, dvp->dv_varno);
        // The symbol's value is set before the zero test, so a zero, though not written, still
        // replaces the value left by the pool before.
        if (ep) ep->symvar_value = v;
        if (v == 0.0) continue;
        const char *name = ep && ep->symvar_name ? ep->symvar_name : (dvp->dv_varname ? dvp->dv_varname : "");
        const char *text = v >= LOANVAL_TEXT_LOW && v <= LOANVAL_TEXT_HIGH ? cm_thread_val2str(cmop, v) : nullptr;
        emit(qelmp, fp, textp,
             text ? str_printf(" LOANVAL %s = \"%s\" ;", name, text) : str_printf(" LOANVAL %s = %.12g ;", name, v));
    }
}
