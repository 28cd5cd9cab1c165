/*
** REMIC tax information: the TAXINFO records and the trust list.
**
**   TAXINFO TRUST REMIC "name" COLLATS t [+ t ...] BONDS REGULAR t [+ t ...] RESIDUAL t ...
**   TAXINFO TRANCHE name [ISSUE_PRICE100 x] [ISSUE_PRICE x] [ISSUE_YIELD x] [TAXCF_TYPE kind]
**
** A tranche is named (quoted or bare) or given by its number. The taxable
** cash-flow run that uses these records is not built yet.
*/
#include <cctype>
#include <cstring>
#include <string>

#include "engine/accounting/cmotax.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

namespace {

void tax_fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

/* The next name at the cursor: a quoted text, or a bare word that ends at
** white space, "+" or a comment. */
std::string next_name(CMO *cmop)
{
    char *&p = cmopars_cursor(cmop);
    cmopars_skip_space(cmop);
    std::string name;
    if (*p == '"') {
        char *q = p + 1;
        while (*q && *q != '"') q++;
        name.assign(p + 1, (size_t)(q - p - 1));
        p = *q ? q + 1 : q;
        return name;
    }
    char *q = p;
    while (*q && !cmopars_is_space((unsigned char)*q) && *q != '+' && *q != '!') q++;
    name.assign(p, (size_t)(q - p));
    p = q;
    return name;
}

/* A tranche by name or number; an unknown one is fatal. */
int tax_tranche_no(CMO *cmop)
{
    std::string name = next_name(cmop);
    int n = -1;
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
        n = name.size() <= 6 ? std::stoi(name) : -1;
        if (n > cmop->cmo_ntranches) n = -1;
    } else {
        std::string buf = name;
        n = get_tranche_int_choice(cmop, buf.data());
    }
    if (n < 0) tax_fatal(cmop, cmopars_fmt("Tranche name %s not declared yet.", name.c_str()));
    return n;
}

/* A fresh tranche vector of the trust (the old one, if any, is freed). */
int32_t *new_vect(CMO *cmop, int32_t **vpp, int32_t *countp)
{
    norvasys_free(*vpp, 0, &cmop->cmo_sys, nullptr);
    *countp = 0;
    *vpp = (int32_t *)norvasys_sizemalloc_exact((int64_t)sizeof(int32_t) * (cmop->cmo_ntranches + 1), &cmop->cmo_sys,
                                                nullptr);
    memset(*vpp, 0, sizeof(int32_t) * (size_t)(cmop->cmo_ntranches + 1));
    return *vpp;
}

/* Tranches joined by "+" appended to the vector; it holds ntranches + 1. */
void read_tranche_list(CMO *cmop, TAX_TRUST *tp, int32_t *v, int32_t *countp)
{
    do {
        const int n = tax_tranche_no(cmop);
        if (*countp >= cmop->cmo_ntranches + 1) {
            tax_fatal(cmop, cmopars_fmt("TAX TRUST \"%s\" lists more tranches than the deal has", tp->taxtrust_name));
            return;
        }
        v[(*countp)++] = n;
    } while (pars_maybe_char(cmop, '+'));
}

void pars_trust(CMO *cmop)
{
    pars_exact_word(cmop, "REMIC");
    pars_exact_char(cmop, '"');
    char *&p = cmopars_cursor(cmop);
    char *q = p;
    while (*q && *q != '"') q++;
    std::string name(p, (size_t)(q - p));
    p = q;
    pars_exact_char(cmop, '"');
    for (char &c : name) c = (char)toupper((unsigned char)c);

    TAX_TRUST **tailp = &cmop->cmo_tax_trusts;
    for (; *tailp; tailp = &(*tailp)->taxtrust_next)
        if (strcmp((*tailp)->taxtrust_name, name.c_str()) == 0) {
            tax_fatal(cmop, cmopars_fmt("TAX TRUST \"%s\" already defined", name.c_str()));
            return;
        }
    TAX_TRUST *tp = (TAX_TRUST *)norvasys_sizemalloc_exact((int64_t)sizeof(TAX_TRUST), &cmop->cmo_sys, nullptr);
    memset(tp, 0, sizeof *tp);
    tp->taxtrust_kind = TAX_TRUST_REMIC;
    tp->taxtrust_residual = -1;
    tp->taxtrust_name = norvasys_cpymalloc(name.c_str(), &cmop->cmo_sys, nullptr);
    *tailp = tp; /* on the list first: the teardown frees it whatever follows */

    while (pars_data_remains(cmop)) {
        if (pars_maybe_word(cmop, "COLLATS")) {
            int32_t *v = new_vect(cmop, &tp->taxtrust_collat, &tp->taxtrust_ncollat);
            read_tranche_list(cmop, tp, v, &tp->taxtrust_ncollat);
        } else if (pars_maybe_word(cmop, "BONDS")) {
            for (;;) {
                if (pars_maybe_word(cmop, "REGULAR")) {
                    int32_t *v = new_vect(cmop, &tp->taxtrust_regular, &tp->taxtrust_nregular);
                    read_tranche_list(cmop, tp, v, &tp->taxtrust_nregular);
                } else if (pars_maybe_word(cmop, "RESIDUAL")) {
                    tp->taxtrust_residual = tax_tranche_no(cmop);
                } else
                    break;
            }
        } else {
            tax_fatal(cmop, "Unknown TAX TRUST INFO");
            return;
        }
    }
    if (tp->taxtrust_ncollat != 1) tax_fatal(cmop, "REMIC TRUST must have ONE collat tranche");
    else if (tp->taxtrust_nregular < 1) tax_fatal(cmop, "REMIC TRUST must have at least ONE regular tranche");
    else if (tp->taxtrust_residual < 0) tax_fatal(cmop, "REMIC TRUST must have ONE residual tranche");
}

const char *const taxcf_words[] = {"OID_ALL", "OID_PART", "OID_NONE", "PREMIUM", "EXCLUDE_FROM_REMIC"};
const int taxcf_codes[] = {TAXCF_OID_ALL, TAXCF_OID_PART, TAXCF_OID_NONE, TAXCF_PREMIUM, TAXCF_EXCLUDE_FROM_REMIC};

void pars_tranche(CMO *cmop)
{
    const std::string name = next_name(cmop);
    std::string buf = name;
    TRANCHE *trp = nullptr;
    const int n = get_tranche_int_choice(cmop, buf.data());
    for (TRANCHE *p = cmop->cmo_first_trp; p && n >= 0 && !trp; p = p->t_next)
        if (p->t_trancheno == n) trp = p;
    if (!trp) {
        tax_fatal(cmop, cmopars_fmt("Tranche name %s not declared yet.", name.c_str()));
        return;
    }
    norvasys_free(trp->t_taxp, 0, &cmop->cmo_sys, nullptr);
    trp->t_taxp = (TRTAX *)norvasys_sizemalloc_exact((int64_t)sizeof(TRTAX), &cmop->cmo_sys, nullptr);
    TRTAX *taxp = trp->t_taxp;
    memset(taxp, 0, sizeof *taxp);
    taxp->trtax_trancheno = trp->t_trancheno;
    taxp->trtax_issue_price = taxp->trtax_issue_price100 = taxp->trtax_issue_yield = TAX_NOT_GIVEN;
    while (pars_data_remains(cmop)) {
        if (pars_maybe_word(cmop, "ISSUE_PRICE100")) taxp->trtax_issue_price100 = pars_dbl(cmop);
        else if (pars_maybe_word(cmop, "ISSUE_PRICE")) taxp->trtax_issue_price = pars_dbl(cmop);
        else if (pars_maybe_word(cmop, "ISSUE_YIELD")) taxp->trtax_issue_yield = pars_dbl(cmop);
        else if (pars_maybe_word(cmop, "TAXCF_TYPE")) {
            int k = 0;
            while (k < 5 && !pars_maybe_word(cmop, taxcf_words[k])) k++;
            if (k == 5) {
                tax_fatal(cmop, "TAXINFO ???");
                return;
            }
            taxp->trtax_taxcf_type = taxcf_codes[k];
        } else {
            tax_fatal(cmop, "TAXINFO ???");
            return;
        }
    }
}

} // namespace

void cm_pars_taxinfo(CMO *cmop)
{
    if (pars_maybe_word(cmop, "TRUST")) pars_trust(cmop);
    else if (pars_maybe_word(cmop, "TRANCHE")) pars_tranche(cmop);
    else tax_fatal(cmop, "TAXINFO ???");
}

void cmo_free_tax_trust_list(CMO *cmop, TAX_TRUST **headp)
{
    for (TAX_TRUST *tp = *headp; tp;) {
        TAX_TRUST *next = tp->taxtrust_next;
        norvasys_free(tp->taxtrust_name, 0, &cmop->cmo_sys, nullptr);
        norvasys_free(tp->taxtrust_collat, 0, &cmop->cmo_sys, nullptr);
        norvasys_free(tp->taxtrust_regular, 0, &cmop->cmo_sys, nullptr);
        norvasys_free(tp, 0, &cmop->cmo_sys, nullptr);
        tp = next;
    }
    *headp = nullptr;
}

void qlm_tax_cashflows(QELM *qelmp, long, int speed_type, int n_speeds, double *, void *, void *index_fcn, int, void *)
{
    CMO *cmop = qelmp->qelm_cmop;
    /* The taxable run prices on the deal's own prepayment model only. */
    if (speed_type != QELMSPDT_PPMDL_PRICING || n_speeds != 0 || index_fcn)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  "QELM_CASHFLOWS: currently, taxable CF must be run with settings: speed_type = "
                  "QELMSPDT_PPMDL_PRICING, n_speeds = 0, index_fcn = NULL",
                  "", "");
    cm_not_yet_supported(cmop, "qlm_tax_cashflows");
}

bool cm_deal_runs_taxable_cf(const CMO *cmop)
{
    const QELMMISC_ALTERUSE *up = cmop->cmo_alterusep;
    return up && up->altu_run_taxable_cf && cmop->cmo_tax_section_present;
}

void qlm_stats_prep_res_tr_taxcf(QELM *qelmp, int) { cm_not_yet_supported(qelmp->qelm_cmop, "qlm_stats_prep_res_tr_taxcf"); }

void qlm_stats_calc_tr_taxcf(QELM *qelmp, int) { cm_not_yet_supported(qelmp->qelm_cmop, "qlm_stats_calc_tr_taxcf"); }
