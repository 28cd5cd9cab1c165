/*
** A tranche's alternate identifiers (code 213): the records the deal
** database's identifier table of a kind lists for the tranche, its current
** record (the one the host's setting selected or made) and the deal-level
** record, for one tranche or, for Bloomberg identifiers, for every tranche.
**
** The identifiers a host set with code 202 are matched here, on every
** request: an exact match selects the listed record, otherwise the tranche's
** own record (made once, from the first listed record) takes the value, and
** a near match (same first 8 characters of a CUSIP, 11 of an ISIN or
** Bloomberg identifier) lends it its identifier type.
**
** Owns nothing itself: the records belong to the tranche or the deal and
** are released with them; the vector of records shown is the deal's
** result buffer.
*/
#include "engine/addlinfo/cmoaddlinfo_altids.h"

#include <cctype>
#include <cstring>
#include <string>

#include "engine/dealdb/cmodbinf.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"

namespace {

enum { IDS_ID = 0, IDS_TICKER = 1, IDS_BBGDEAL = 2, IDS_IDTYPE = 3 };
enum { IN_PTR = 2, IN_STR = 4, IN_DATE = 8, IN_DBL = 16, IN_PIP = 32 };

bool same(const char *a, const char *b) { return a && b && strcmp(a, b) == 0; }

/* The tranche's first listed record of the kind; a class pseudo tranche
** has none of its own. */
TR_ALTID *listed(const TRANCHE *trp, int kind) { return trp->t_kind == 3 ? nullptr : trp->t_altids[kind]; }
TR_ALTID *current(const TRANCHE *trp, int kind) { return trp->t_kind == 3 ? nullptr : trp->t_cur_altid[kind]; }

void show_records(CMO *cmop, QELM_ADDL_INFO *infop, TR_ALTID *const *recs, int n)
{
    auto **v = static_cast<void **>(cm_addlinfo_slot(cmop, ADDL_SLOT_VPTR, sizeof(void *) * (size_t)(n + 1)));
    for (int i = 0; i < n; i++) v[i] = recs[i];
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VPTR, v);
}

void one_tranche(CMO *cmop, QELM_ADDL_INFO *infop, TRANCHE *trp, int kind)
{
    TR_ALTID *first = listed(trp, kind);
    TR_ALTID *cur = current(trp, kind);
    if (cur || first) {
        infop->retval_int = -1;
        infop->retval_ptr = cur ? cur : first;
    } else {
        infop->retval_int = 0;
        TR_ALTID *deal = cmop->cmo_deal_altids[kind];
        infop->retval_ptr = deal;
        infop->retval_long = deal ? 1 : 0;
        if (deal) show_records(cmop, infop, &deal, 1);
    }
    if (first) {
        int n = 0;
        for (TR_ALTID *ap = first; ap; ap = ap->tra_next) n++;
        auto **v = static_cast<void **>(cm_addlinfo_slot(cmop, ADDL_SLOT_VPTR, sizeof(void *) * (size_t)(n + 1)));
        int i = 0;
        for (TR_ALTID *ap = first; ap; ap = ap->tra_next) v[i++] = ap;
        cm_addlinfo_show(cmop, infop, ADDL_SLOT_VPTR, v);
        infop->retval_long = n;
    }
}

void all_tranches(CMO *cmop, QELM_ADDL_INFO *infop, int kind)
{
    const int n = cmop->cmo_ntranches + 1;
    infop->retval_int = n;
    auto **v = static_cast<void **>(cm_addlinfo_slot(cmop, ADDL_SLOT_VPTR, sizeof(void *) * (size_t)(n + 1)));
    for (int t = cmop->cmo_resid_declared ? 0 : 1; t < n; t++) {
        TRANCHE *trp = cmop->cmo_vtranches ? cmop->cmo_vtranches[t] : nullptr;
        if (!trp) continue;
        TR_ALTID *ap = current(trp, kind);
        if (!ap) ap = listed(trp, kind);
        if (!ap) ap = cmop->cmo_deal_altids[kind];
        v[t] = ap;
    }
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VPTR, v);
}

const char *unreadable_text(int kind)
{
    switch (kind) {
    case QELMADDLINFO_INPVAL_TR_ALTIDS_BBGID: return "Unable to read CMOBBGID.INF file";
    case QELMADDLINFO_INPVAL_TR_ALTIDS_ISIN: return "Unable to read CMOISIN.INF file";
    case QELMADDLINFO_INPVAL_TR_ALTIDS_CUSIP: return "Unable to read CMOCUSIP.INF file";
    default: return "Unable to read INF file";
    }
}

int tr_altids(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (cm_addlinfo_fail_inputs(cmop, infop, IN_PTR | IN_STR | IN_DATE | IN_DBL | IN_PIP)) return 1;
    const int kind = infop->inpval_int;
    /* A negative kind would index no table: refused like one above 2. */
    if (kind < 0 || kind >= QELMADDLINFO_N_TR_ALTIDS)
        return cm_addlinfo_fail(cmop, infop, "QELMADDLINFO_TR_ALTIDS incorrect inpval_int = %d ", kind);
    TRANCHE *trp = nullptr;
    if (addl_info_no == -1) {
        if (kind != QELMADDLINFO_INPVAL_TR_ALTIDS_BBGID)
            return cm_addlinfo_fail(cmop, infop, "%s",
                                    "QELMADDLINFO_TR_ALTIDS in all tranches mode (-1) supported only for inpval_int = "
                                    "QELMADDLINFO_INPVAL_TR_ALTIDS_BBGID (0) ");
        for (int t = cmop->cmo_resid_declared ? 0 : 1; cmop->cmo_vtranches && t <= cmop->cmo_ntranches; t++)
            if (TRANCHE *p = cmop->cmo_vtranches[t]; p && p->t_delayed_tr_info)
                cmo_process_delayed_set_tr_info(cmop, p, kind);
    } else {
        trp = cm_addlinfo_tranche(cmop, infop, addl_info_no);
        if (!trp) return 1;
        if (trp->t_delayed_tr_info) cmo_process_delayed_set_tr_info(cmop, trp, kind);
    }
    const int status = cmo_tr_altid_status(cmop, kind);
    if (status == 3) {
        infop->retval_int = 0;
        cm_addlinfo_str(cmop, infop, unreadable_text(kind));
        return 0;
    }
    if (status != 1 && status != 2) return 0;
    if (trp) {
        one_tranche(cmop, infop, trp, kind);
    } else if (status == 2) {
        infop->retval_int = 0;
    } else {
        all_tranches(cmop, infop, kind);
    }
    return 0;
}

} // namespace

void cmo_set_t_altidp(CMO *cmop, TRANCHE *trp, int kind, int which)
{
    if (kind < 0 || kind >= QELMADDLINFO_N_TR_ALTIDS || which < SET_TR_CUSIP || which > SET_TR_BBGTK) return;
    if (!trp->t_delayed_tr_info || !trp->t_delayed_tr_info[which]) return;
    const int status = cmo_tr_altid_status(cmop, kind);
    if (status != 1 && status != 2) return;
    /* The value upper-cased, whatever its length. */
    std::string value = trp->t_delayed_tr_info[which];
    for (char &ch : value) ch = (char)toupper((unsigned char)ch);

    TR_ALTID *near = nullptr;
    for (TR_ALTID *ap = trp->t_altids[kind]; ap; ap = ap->tra_next) {
        if (which == SET_TR_BBGTK) {
            if (same(ap->tra_ids[IDS_TICKER], value.c_str())) {
                trp->t_cur_altid[kind] = ap;
                return;
            }
            continue;
        }
        const char *id = ap->tra_ids[IDS_ID];
        if (!id) continue;
        if (strcmp(id, value.c_str()) == 0) {
            trp->t_cur_altid[kind] = ap;
            return;
        }
        if (strncmp(id, value.c_str(), which == SET_TR_CUSIP ? 8 : 11) == 0) {
            near = ap;
            break;
        }
    }
    const bool bbg = which == SET_TR_BBGID || which == SET_TR_BBGTK;
    TR_ALTID *&own = trp->t_own_altid[kind];
    if (!own) {
        own = cmo_new_tr_altid();
        if (const TR_ALTID *first = trp->t_altids[kind]) {
            cmo_tr_altid_set_text(&own->tra_ids[IDS_ID], first->tra_ids[IDS_ID]);
            cmo_tr_altid_set_text(&own->tra_ids[IDS_IDTYPE], first->tra_ids[IDS_IDTYPE]);
            if (bbg) {
                cmo_tr_altid_set_text(&own->tra_ids[IDS_TICKER], first->tra_ids[IDS_TICKER]);
                cmo_tr_altid_set_text(&own->tra_ids[IDS_BBGDEAL], first->tra_ids[IDS_BBGDEAL]);
            }
        } else if (bbg && cmop->cmo_deal_altids[kind]) {
            cmo_tr_altid_set_text(&own->tra_ids[IDS_BBGDEAL], cmop->cmo_deal_altids[kind]->tra_ids[IDS_BBGDEAL]);
        }
    }
    if (which == SET_TR_BBGTK) {
        cmo_tr_altid_set_text(&own->tra_ids[IDS_TICKER], value.c_str());
    } else {
        cmo_tr_altid_set_text(&own->tra_ids[IDS_ID], value.c_str());
        if (near) {
            cmo_tr_altid_set_text(&own->tra_ids[IDS_IDTYPE], near->tra_ids[IDS_IDTYPE]);
            if (which == SET_TR_BBGID) {
                if (near->tra_ids[IDS_TICKER]) cmo_tr_altid_set_text(&own->tra_ids[IDS_TICKER], near->tra_ids[IDS_TICKER]);
                if (near->tra_ids[IDS_BBGDEAL])
                    cmo_tr_altid_set_text(&own->tra_ids[IDS_BBGDEAL], near->tra_ids[IDS_BBGDEAL]);
            }
        }
    }
    trp->t_cur_altid[kind] = own;
}

void cmo_process_delayed_set_tr_info(CMO *cmop, TRANCHE *trp, int kind)
{
    if (!trp || !trp->t_delayed_tr_info) return;
    switch (kind) {
    case QELMADDLINFO_INPVAL_TR_ALTIDS_ISIN: cmo_set_t_altidp(cmop, trp, kind, SET_TR_ISIN); break;
    case QELMADDLINFO_INPVAL_TR_ALTIDS_CUSIP: cmo_set_t_altidp(cmop, trp, kind, SET_TR_CUSIP); break;
    case QELMADDLINFO_INPVAL_TR_ALTIDS_BBGID:
        cmo_set_t_altidp(cmop, trp, kind, SET_TR_BBGID);
        cmo_set_t_altidp(cmop, trp, kind, SET_TR_BBGTK);
        break;
    default: break;
    }
}

int cm_addlinfo_altid_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    (void)qelmp;
    if (code != QELMADDLINFO_TR_ALTIDS) return -1;
    return tr_altids(cmop, infop, addl_info_no);
}
