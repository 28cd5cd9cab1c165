/*
** The PNOTE associations of a pool, as the subset groups look them up by
** name: a loan's PNOTE records (tag, note pool, associated tranche) are its
** associations; a pool without records of its own takes those of the
** deal's pool of the same identifier.
*/
#include <cstring>

#include "engine/clock/cmoshare.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "sys/commutil_str.h"

namespace {

CMO_PNOTE *own_notes(const POOL_INFO *pip)
{
    for (CMO_PNOTE *n = pip && pip->pi_loanattrp ? pip->pi_loanattrp->loanattr_pnotes : nullptr; n; n = n->pnote_nextp)
        if (!n->pnote_is_backref) return n;
    return nullptr;
}

CMO_PNOTE *notes_of(CMO *cmop, POOL_INFO *pip)
{
    if (CMO_PNOTE *n = own_notes(pip)) return n;
    for (POOL_INFO *q = cmop->cmo_mpip; q; q = q->pi_nextp)
        if (q != pip && strcmp(q->pi_pnum, pip->pi_pnum) == 0)
            if (CMO_PNOTE *n = own_notes(q)) return n;
    return nullptr;
}

} // namespace

PI_PNOTE_ASSOC *cm_pnote_assoc_lookup(CMO *cmop, POOL_INFO *pip, STRV *names, int *posp)
{
    const int n = names ? names->strv_n : 0;
    CMO_PNOTE *notes = pip ? notes_of(cmop, pip) : nullptr;
    for (int i = *posp < 0 ? 0 : *posp; notes && i < n; i++) {
        const char *name = names->strv_v[i];
        if (!name) continue;
        for (CMO_PNOTE *note = notes; note; note = note->pnote_nextp) {
            if (note->pnote_is_backref || !note->pnote_tag || strcmp(note->pnote_tag, name) != 0) continue;
            /* The association in step with the note (an ASSOC_TR may come later). */
            note->pnote_assoc.ppa_name = note->pnote_tag;
            note->pnote_assoc.ppa_pip = note->pnote_pip;
            note->pnote_assoc.ppa_trancheno = note->pnote_trno;
            *posp = i + 1;
            return &note->pnote_assoc;
        }
    }
    *posp = n;
    return nullptr;
}
