/*
** The host's conversion of a bond-type pool's description into the bond
** calculator's record (qelmbd_pibond_to_bd). The conversion itself is the
** calculator bridge's (engine/calcbridge/cmopibond.h), run inside the
** interface's standard call on the handle's deal with the handle's
** optional-sinking switch.
*/
#include "engine/api/qelm.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/calcbridge/cmopibond.h"

int qelmbd_pibond_to_bd(QELM *qelmp, long settle, PIBOND *pibp, BOND *bp)
{
    return qelm_standard_call(qelmp, "QELMBD_PIBOND_TO_BD", "qelmbd_pibond_to_bd", 1, [&](CMO *cmop) -> int {
        return pibond_convert_to_bd(cmop, settle, pibp, bp, qelmp->qelm_do_optsink);
    });
}
