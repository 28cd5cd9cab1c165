/*
** Loan-data lists and hash: the pool's internal record, the deal's name
** and text tables, a pool's packed block with its extension list, plain
** lists, and the commercial completion.
*/
#include "engine/parse/cmoloandata.h"

#include <cstring>
#include <string>

#include "engine/parse/cmocollat_svc.h"
#include "engine/parse/cmopars.h"
#include "engine/parse/cmopars_int.h"
#include "engine/parse/cmorecords.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

// Creates and releases the records that hang off a pool: its internal record, loan-data lists,
// properties and notes. The internal record is made on first demand as a copy of the template
// below, and cm_free_pi_internal undoes that and nulls the pool's pointer, so a later request
// builds a fresh one. The list routines empty the list through the caller's head pointer.
// cm_process_loan_data stands apart: it starts the derivations that the deal's flags and host
// options ask for.
const CMO_PI_INTERNAL CMO_PI_INTERNAL_NOT_SETUP_RECORD = {65535, nullptr, nullptr, nullptr, nullptr, 0, 0, 0,
                                                          nullptr, nullptr, nullptr};

namespace {

NORVASYS *sys_of(CMO *cmop) { return &cmop->cmo_sys; }

void free_text(CMO *cmop, char *&p)
{
    // The size is worked out from the text, terminator included: "AB" gives back 3 bytes. The text
    // must therefore still have the length it was allocated for.
    if (p) norvasys_free(p, (int64_t)strlen(p) + 1, sys_of(cmop), nullptr);
    p = nullptr;
}

} // namespace

/* ---- The pool's internal record ---- */

CMO_PI_INTERNAL *cm_pi_own_internalp(CMO *cmop, POOL_INFO *pip)
{
    if (pip->pi_internalp) return pip->pi_internalp;
    auto *ip = (CMO_PI_INTERNAL *)norvasys_sizemalloc_exact(sizeof(CMO_PI_INTERNAL), sys_of(cmop), nullptr);
    memcpy(ip, &CMO_PI_INTERNAL_NOT_SETUP_RECORD, sizeof *ip);
    // The template carries 65535 in this field; a pool's own copy starts at 0, which tells the two
    // apart.
    ip->piinternal_mark = 0;
    pip->pi_internalp = ip;
    return ip;
}

void cmo_set_pi_userdatap(CMO *cmop, void *userdatap, POOL_INFO *pip)
{
    cm_pi_own_internalp(cmop, pip)->piinternal_userdatap = userdatap;
}

void cm_free_pi_internal(CMO *cmop, POOL_INFO *pip)
{
    CMO_PI_INTERNAL *ip = pip->pi_internalp;
    if (!ip) return;
    QELMMISC_ALTERCOLLAT *altc = cmop->cmo_altercollatp;
    // The host is called while the record is still attached, because it finds its user data
    // through the pool. Once the record is freed below there would be nothing left to hand over.
    if (ip->piinternal_userdatap && altc && altc->altc_pool_userdata_fcn) {
        CmoCallbackFrame frame(cmop);
        altc->altc_pool_userdata_fcn(cmop->cmo_assoc_qelmp, 0, pip, 0, -1, 1.0, altc->altc_pool_userdata_userp);
        /* A pool is freed on error paths too: the host's error is not raised here. */
    }
    ip->piinternal_userdatap = nullptr;
    if (CMO_PI_REPLINE *rp = ip->piinternal_replinep) {
        free_text(cmop, rp->repl_dealname);
        free_text(cmop, rp->repl_trname);
        norvasys_free(rp, sizeof *rp, sys_of(cmop), nullptr);
    }
    free_text(cmop, ip->piinternal_explicit_unique_id);
    free_text(cmop, ip->piinternal_unique_id);
    norvasys_free(ip, sizeof *ip, sys_of(cmop), nullptr);
    pip->pi_internalp = nullptr;
}

/* ---- The commercial completion ---- */

void cm_process_loan_data(CMO *cmop)
{
    const QELMMISC_ALTERCOLLAT *altc = cmop->cmo_altercollatp;
    const QELMMISC_ALTEROPT *opt = cmop->cmo_alteroptp;
    const int ignore = opt ? opt->alto_ignore_descriptive_info : 0;
    // Tenant data counts only when the deal has it and the host set altc_tenantname_info to 1; the
    // other flags below suffice by themselves.
    const bool tenant = cmop->cmo_has_tenant_loandata && altc && altc->altc_tenantname_info == 1;
    if (cmop->cmo_uses_cdotests || cmop->cmo_has_rating_loandata || cmop->cmo_has_industry_loandata || tenant)
        cmo_derive_cdo_data(cmop, cmop->cmo_mpip, 0, 0);
    // Bit 0x1 of the host's ignore option suppresses this translation even when attributes were
    // requested.
    if (altc && altc->altc_loanattr_info == 1 && !(ignore & 0x1)) cm_trans_loanattr_info(cmop);
}

/* ---- Records and lists ---- */

void cm_free_loandata(CMO *cmop, LOANDATA *ldp)
{
    if (!ldp) return;
    /* Records outside a packed block always have the full-size name field. */
    cmo_free_embed_longname(cmop, ldp->ld_name);
    if (ldp->ld_forecast) cm_not_yet_supported(cmop, "cm_free_loandata: host forecasts");
    // The name field runs on past the struct, so the size is the struct plus the full name length.
    norvasys_free(ldp, (int64_t)sizeof(LOANDATA) + LD_FULL_NAME_SIZE, sys_of(cmop), nullptr);
}

void cm_free_loandata_list(CMO *cmop, LOANDATA **headp)
{
    // The head moves on before the record is freed, since the link lies inside that record; the
    // list also stays well formed if the release raises an error.
    while (LOANDATA *ldp = *headp) {
        *headp = ldp->ld_next;
        cm_free_loandata(cmop, ldp);
    }
}

void cm_free_properties(CMO *cmop, CMO_PROPERTY **headp)
{
    while (CMO_PROPERTY *p = *headp) {
        *headp = p->prop_nextp;
        cm_free_loandata_list(cmop, &p->prop_loandata);
        free_text(cmop, p->prop_name);
        free_text(cmop, p->prop_address);
        free_text(cmop, p->prop_street);
        free_text(cmop, p->prop_city);
        norvasys_free(p, sizeof *p, sys_of(cmop), nullptr);
    }
}

void cm_free_pnotes(CMO *cmop, CMO_PNOTE **headp)
{
    while (CMO_PNOTE *n = *headp) {
        *headp = n->pnote_nextp;
        // A back reference is taken off the list, but its tag, pool and node are not released
        // here.
        if (!n->pnote_is_backref) {
            free_text(cmop, n->pnote_tag);
            cm_free_pip(cmop, &n->pnote_pip);
            norvasys_free(n, sizeof *n, sys_of(cmop), nullptr);
        }
    }
}
