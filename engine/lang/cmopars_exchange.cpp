/*
** Tranche exchanges: DEFINE EXCHANGE records which fractions of which
** tranches may be given up for which others, with a maturity date, a
** wrapping or a refinancing date. A refinancing labels the tranches of both
** sides with its date and their role in it.
**
** Syntax: DEFINE EXCHANGE given-list = received-list [MATURDATE date]
** [WRAPPED word] [REFI date]; a list entry is [p [PCT] [OF]] "tranche",
** entries joined by "+", "," or "&".
*/
#include <cstring>

#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "sys/compdate.h"

const char *const eg_option_list[] = {"MATURDATE", "WRAPPED", "REFI", nullptr};
const char *const eg_wrapped_list[] = {"NONE", "INT", "PRINC", "CF", nullptr};

namespace {

enum { MATCH_WORD = 2 };
enum { EG_MATURDATE, EG_WRAPPED, EG_REFI };

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

/* A date written as a number: its whole part. A number past any calendar
** date (either way) cannot be taken as one. */
int64_t date_number(CMO *cmop)
{
    const double n = pars_dbl(cmop);
    if (!(n >= -99991231.0 && n <= 99991231.0))
        fatal(cmop, cmopars_fmt("EXCHANGE date %.0f is not a date", n).c_str());
    return (int64_t)n;
}

} // namespace

int cm_pars_exchange_tr_list(CMO *cmop, int32_t *trnos, double *fracs)
{
    int n = 0;
    for (;;) {
        if (n >= MAX_EXCHANGE_TRANCHES) fatal(cmop, "MAX_EXCHANGE_TRANCHES exceeded");
        double frac = 1.0;
        if (!pars_peek_char(cmop, '"')) {
            frac = pars_dbl(cmop);
            if (pars_maybe_len(cmop, "PCT")) frac /= 100.0;
            if (frac > 1.0) fatal(cmop, "EXCHANGE tranche pct can't exceed 100%");
            pars_maybe_word(cmop, "OF");
        }
        cm_pars_tmp_trname(cmop);
        trnos[n] = trblkname_trno_blockno(cmop, cmop->cmo_tmp_trname, 2);
        fracs[n] = frac;
        n++;
        if (!pars_block_separator(cmop)) return n;
    }
}

void cm_label_refi_tranches(CMO *cmop, EXCHANGE *egp, int received)
{
    NORVASYS *sysp = cmopars_sysp(cmop);
    const int n = received ? egp->eg_nreceived : egp->eg_ngiven;
    const int32_t *trnos = received ? egp->eg_received : egp->eg_given;
    for (int i = 0; i < n; i++) {
        TRANCHE *trp = cmo_trancheno_p(cmop, trnos[i]);
        if (!trp) continue;
        int k = 0;
        while (k < trp->t_n_refi && trp->t_refi_dates[k] != egp->eg_date) k++;
        if (k == trp->t_n_refi) {
            if (trp->t_n_refi % 2 == 0) {
                const int cap = trp->t_n_refi + 2;
                auto *dates = (int64_t *)norvasys_sizemalloc_exact(cap * (int64_t)sizeof(int64_t), sysp, nullptr);
                auto *roles = (int16_t *)norvasys_sizemalloc_exact(cap * (int64_t)sizeof(int16_t), sysp, nullptr);
                if (trp->t_n_refi) {
                    memcpy(dates, trp->t_refi_dates, trp->t_n_refi * sizeof(int64_t));
                    memcpy(roles, trp->t_refi_roles, trp->t_n_refi * sizeof(int16_t));
                }
                norvasys_free(trp->t_refi_dates, 0, sysp, nullptr);
                norvasys_free(trp->t_refi_roles, 0, sysp, nullptr);
                trp->t_refi_dates = dates;
                trp->t_refi_roles = roles;
            }
            trp->t_refi_dates[k] = egp->eg_date;
            trp->t_refi_roles[k] = received ? 1 : 0;
            trp->t_n_refi++;
            continue;
        }
        int16_t &role = trp->t_refi_roles[k];
        if (received) {
            if (role == 0) role = 2;
            continue;
        }
        if (role == 1) role = 2;
        /* A tranche refinanced into itself before the month after the
        ** latest update keeps the refinanced fraction. */
        if (role == 2 && egp->eg_nreceived == 1 && egp->eg_ngiven == 1 && egp->eg_received[0] == trp->t_trancheno &&
            egp->eg_given[0] == trp->t_trancheno && egp->eg_date < addmo_yyyymmdd(cmop->cmo_latest_cdu_date, 1)) {
            if (trp->t_refi_frac == 0.0)
                trp->t_refi_frac = egp->eg_received_frac[0];
            else
                trp->t_refi_frac *= egp->eg_received_frac[0];
        }
    }
}

void cm_pars_define_exchange(CMO *cmop)
{
    cmop->cmo_has_exchange_tranches = 1;
    EXCHANGE *egp = cmopars_zalloc<EXCHANGE>(cmop);
    cmopars_append(&cmop->cmo_exchanges, egp, &EXCHANGE::eg_next);
    egp->eg_ngiven = cm_pars_exchange_tr_list(cmop, egp->eg_given, egp->eg_given_frac);
    pars_exact_char(cmop, '=');
    egp->eg_nreceived = cm_pars_exchange_tr_list(cmop, egp->eg_received, egp->eg_received_frac);
    egp->eg_type = EXCHANGE_TYPE_EXCHANGE;
    egp->eg_qelmp = cmop->cmo_assoc_qelmp;
    while (pars_data_remains(cmop)) {
        switch (pars_ith_name_from_list2(cmop, eg_option_list, 0, 1, MATCH_WORD, -1)) {
        case EG_MATURDATE: egp->eg_date = date_number(cmop); break;
        case EG_WRAPPED: egp->eg_wrapped = pars_ith_name_from_list2(cmop, eg_wrapped_list, 0, 1, MATCH_WORD, 0); break;
        case EG_REFI:
            egp->eg_date = date_number(cmop);
            egp->eg_type = EXCHANGE_TYPE_REFI;
            cmop->cmo_has_refi_exchanges = 1;
            cm_label_refi_tranches(cmop, egp, 1);
            cm_label_refi_tranches(cmop, egp, 0);
            break;
        default: return;
        }
    }
}
