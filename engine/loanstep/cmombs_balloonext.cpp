/*
** The balloon extensions in force for the loan being projected: the run's
** own (the assumptions' cfa_vballoon_extensions), or, when the run applies
** contracted extensions, the loan's BALLOON ... EXTEND terms less those it
** has outlived. The deal's set in force is cmo_default_balloonextp with
** cmo_n_balloon_extensions entries; it points at records the assumptions or
** the loan own, never at the shared empty record while it has entries.
*/
#include "engine/loanstep/cmombs_user.h"

#include "engine/collat/cmocollat.h"
#include "engine/runtime/qelm_types.h"

void cm_reset_balloon_extensions(CMO *cmop, POOL_INFO *pip)
{
    void *const none = (void *)global_dummy_balloon_extension;
    CFASSUM *a = cm_loan_cfassum_in_force(cmop);
    if (!a || !a->cfa_apply_contracted_balloon_extensions) {
        cmop->cmo_default_balloonextp = a ? (void *)a->cfa_vballoon_extensions : none;
        cmop->cmo_n_balloon_extensions = a ? a->cfa_n_balloon_extensions : 0;
        return;
    }
    /* The deal's longest contracted extension bounds what its loans may
    ** extend by; the host need not set the bound for them. */
    if (cmop->cmo_max_balloon_ext > cmop->cmo_balloonext_nmonths_max)
        cmop->cmo_balloonext_nmonths_max = cmop->cmo_max_balloon_ext;
    LOANATTR *la = pip->pi_loanattrp;
    cmop->cmo_default_balloonextp = none;
    cmop->cmo_n_balloon_extensions = 0;
    if (!la || la->loanattr_n_balloon_ext < 1 || !la->loanattr_balloon_ext) return;

    /* The contracted extensions count from the loan's original balloon
    ** (its ORIG_BALLOON, else the balloon as read). A loan that has not yet
    ** reached its balloon keeps them all when the balloon is still the
    ** original one; otherwise the extensions whose months lie behind the
    ** balloon (or the loan's age once it has matured) are used up. */
    BALLOONEXT *v = la->loanattr_balloon_ext;
    int n = la->loanattr_n_balloon_ext;
    const int B = pip->pi_balloon;
    const int A = pip->pi_wala_raw;
    int S = la->loanattr_orig_balloon > 0 ? la->loanattr_orig_balloon : B;
    const bool matured = A >= B;
    if (!(B == S && !matured)) {
        const int N = matured ? A + 1 : B;
        while (n > 0 && N >= S + v->balloonext_nmonths) {
            S += v->balloonext_nmonths;
            v++;
            n--;
        }
        if (matured && n > 0) {
            v->balloonext_matured_anchor = 0;
            v->balloonext_matured_nmonths = v->balloonext_nmonths + 1 - (N - S);
        }
    }
    if (n < 1) return;
    cmop->cmo_default_balloonextp = v;
    cmop->cmo_n_balloon_extensions = n;
}
