/*
** The deal database: all alternate identifiers of one kind (Bloomberg
** identifiers and tickers, ISINs, CUSIPs) of every tranche of a deal being
** opened, read from the identifier table of the kind in the deal's
** directory.
**
** The records made here belong to the tranches (t_altids, primary entry
** first) and to the deal (cmo_deal_altids, the Bloomberg deal name); the
** deal's teardown releases them with cmo_free_tranche and
** cmo_free_deal_altids (cm_free_t_list_altid_infop, cm_free_altidp). The
** handle opened for the load is the call's own
** and is freed on every path, also when a raise passes through.
*/
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/dealdb/cmodbinf_int.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

enum { IDS_ID = 0, IDS_TICKER = 1, IDS_BBGDEAL = 2, IDS_IDTYPE = 3 };

TR_ALTID *new_altid() { return (TR_ALTID *)cmodb_zalloc((int64_t)sizeof(TR_ALTID)); }

void set_text(char **dst, const char *src)
{
    cmodb_free_text(dst);
    if (src) *dst = cmodb_strdup(src);
}

/* A field's text, NULL for an absent, NA or empty value. */
const char *field(DATAPIPE *dpp, int fldno, char *chrbuf)
{
    const char *t = fldno >= 0 ? cmodb_fld_text(dpp, fldno, chrbuf) : nullptr;
    return t && *t ? t : nullptr;
}

/* The table file and fixed slot of a kind. */
CSPTB *open_kind_table(CMODBINF *infop, int kind)
{
    switch (kind) {
    case QELMADDLINFO_INPVAL_TR_ALTIDS_BBGID:
        cmodb_load_inf_file(infop, -1, QELMDB_ALTID_TBL_BBGID);
        return infop->cmodbinf_bbgid_tbl;
    case QELMADDLINFO_INPVAL_TR_ALTIDS_ISIN:
        cmodb_load_inf_file(infop, -1, QELMDB_ALTID_TBL_ISIN);
        return infop->cmodbinf_isin_tbl;
    default:
        cmodb_load_inf_file(infop, -1, QELMDB_ALTID_TBL_CUSIP);
        return infop->cmodbinf_cusip_tbl;
    }
}

/* Drops what an earlier load of the kind left (a current record that is
** one of the listed ones goes with them). */
void drop_kind(CMO *cmop, int kind)
{
    for (int t = 0; cmop->cmo_vtranches && t <= cmop->cmo_ntranches; t++) {
        TRANCHE *trp = cmop->cmo_vtranches[t];
        if (!trp || !trp->t_altids[kind]) continue;
        if (trp->t_cur_altid[kind] != trp->t_own_altid[kind]) trp->t_cur_altid[kind] = nullptr;
        cm_free_t_list_altid_infop(cmop, &trp->t_altids[kind]);
    }
    cm_free_t_list_altid_infop(cmop, &cmop->cmo_deal_altids[kind]);
}

/* The rows of the deal in the table: 1 stored, 2 none, 3 a read failed. */
int load_rows(CMO *cmop, CSPTB *tblp, int kind, std::vector<unsigned char> &has_primary)
{
    DATAPIPE *dpp = tblp->csptb_dpp;
    const char *deal = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    int result = 2;
    if (dp_seek_datapipe(dpp, 0, 0)) return 3;
    for (;;) {
        if (dp_set_strval(dpp, tblp->csptb_fld_dealname, deal)) return 3;
        if (dp_seek_datapipe(dpp, 4, tblp->csptb_fld_dealname)) return result;
        if (dp_read_datapipe(dpp) != DP_READ_OK) return 3;
        char cb[2];
        const char *trname = field(dpp, tblp->csptb_fld_trname, cb);
        if (!trname || strlen(trname) > 200) continue;
        char namebuf[256];
        snprintf(namebuf, sizeof namebuf, "%s", trname);
        const int trno = get_tranche_int_choice(cmop, namebuf);
        if (trno < 0 || trno > cmop->cmo_ntranches || !cmop->cmo_vtranches) continue;
        TRANCHE *trp = cmop->cmo_vtranches[trno];
        if (!trp) continue;
        const char *primary = tblp->csptb_fld_primary >= 0 ? field(dpp, tblp->csptb_fld_primary, cb) : "Y";
        const bool is_primary = primary && strcmp(primary, "Y") == 0 && !has_primary[(size_t)trno];

        TR_ALTID *ap = new_altid();
        TR_ALTID **headp = &trp->t_altids[kind];
        if (is_primary) {
            ap->tra_next = *headp;
            *headp = ap;
        } else {
            TR_ALTID **endp = headp;
            while (*endp) endp = &(*endp)->tra_next;
            *endp = ap;
        }
        TR_ALTID *&dealrec = cmop->cmo_deal_altids[kind];
        const bool existed = dealrec != nullptr;
        if (!dealrec) dealrec = new_altid();
        if (is_primary) {
            /* A deal name taken from a secondary row gives way to the primary rows'. */
            if (existed && !dealrec->tra_primary) cmodb_free_text(&dealrec->tra_ids[IDS_BBGDEAL]);
            has_primary[(size_t)trno] = 1;
            ap->tra_primary = 1;
        }
        if (kind == QELMADDLINFO_INPVAL_TR_ALTIDS_BBGID) {
            set_text(&ap->tra_ids[IDS_ID], field(dpp, tblp->csptb_fld_bbgid, cb));
            set_text(&ap->tra_ids[IDS_TICKER], field(dpp, tblp->csptb_fld_bbgticker, cb));
            const char *bbgdeal = field(dpp, tblp->csptb_fld_bbgdeal, cb);
            set_text(&ap->tra_ids[IDS_BBGDEAL], bbgdeal);
            if (!dealrec->tra_ids[IDS_BBGDEAL] && bbgdeal) {
                set_text(&dealrec->tra_ids[IDS_BBGDEAL], bbgdeal);
                dealrec->tra_primary = is_primary ? 1 : 0;
            }
        } else {
            set_text(&ap->tra_ids[IDS_ID], field(dpp, tblp->csptb_fld_id, cb));
        }
        set_text(&ap->tra_ids[IDS_IDTYPE], field(dpp, tblp->csptb_fld_idtype, cb));
        result = 1;
    }
}

} // namespace

int cmo_get_tr_altid(CMO *cmop, int kind)
{
    if (!cmop || kind < 0 || kind >= QELMADDLINFO_N_TR_ALTIDS) return 3;
    QELMDBINIT init;
    memset(&init, 0, sizeof init);
    init.qelmdbinit_mode = QELMDB_INIT_CMODBID;
    init.qelmdbinit_path = cmop->cmo_cdi_dir;
    if (cmop->cmo_alterusep) {
        init.qelmdbinit_altfile_fcn = cmop->cmo_alterusep->altu_altfile_fcn;
        init.qelmdbinit_altfile_userp = cmop->cmo_alterusep->altu_altfile_userp;
    }
    QELMDB *qelmdbp = init.qelmdbinit_path ? qelmdb_init(&init, 0, QELMDB_INIT_PARMS) : nullptr;
    if (!qelmdbp) return 3;
    CSPTB *tblp = open_kind_table(qelmdbp->qelmdb_infop, kind);
    const bool usable = tblp && tblp->csptb_dpp && tblp->csptb_fld_dealname >= 0 && tblp->csptb_fld_trname >= 0 &&
                        (kind == QELMADDLINFO_INPVAL_TR_ALTIDS_BBGID ? tblp->csptb_fld_primary >= 0
                                                                      : tblp->csptb_fld_idtype >= 0);
    if (!usable) {
        qelmdb_free(&qelmdbp);
        return 3;
    }
    drop_kind(cmop, kind);
    std::vector<unsigned char> has_primary((size_t)(cmop->cmo_ntranches > 0 ? cmop->cmo_ntranches : 0) + 1, 0);
    int result = 3;
    CmoTrap trap(cmop);
    try {
        result = load_rows(cmop, tblp, kind, has_primary);
        trap.end();
    } catch (const norva::CmoJump &j) {
        trap.restore();
        qelmdb_free(&qelmdbp);
        trap.pass_on(j);
    }
    qelmdb_free(&qelmdbp);
    return result;
}

TR_ALTID *cmo_new_tr_altid(void) { return new_altid(); }

void cmo_tr_altid_set_text(char **dst, const char *src) { set_text(dst, src); }

int cmo_tr_altid_status(CMO *cmop, int kind)
{
    if (!cmop || kind < 0 || kind >= QELMADDLINFO_N_TR_ALTIDS) return 3;
    if (cmop->cmo_altid_status[kind] == 0) cmop->cmo_altid_status[kind] = cmo_get_tr_altid(cmop, kind);
    return cmop->cmo_altid_status[kind];
}

void cmo_free_deal_altids(CMO *cmop)
{
    if (!cmop) return;
    for (int k = 0; k < QELMADDLINFO_N_TR_ALTIDS; k++) {
        cm_free_t_list_altid_infop(cmop, &cmop->cmo_deal_altids[k]);
        cmop->cmo_altid_status[k] = 0;
    }
}

CM_RELEASE_HOOK(CMO_REL_DEAL_ALTIDS, cmo_free_deal_altids); /* released with the deal (cm_free) */
