/*
** A per-period assumption vector written in the deal language's scenario-
** vector notation, read for the host into its array (elements 1 .. count,
** element 0 a copy of element 1), so that the vectors of CFASSUM can be
** filled from text. The text is read as one record of the handle's deal;
** values past the host's n are dropped.
*/
#include "engine/api/qelm.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"

int qelm_scenario_vect(QELM *qelmp, const char *text, int n, double *vect)
{
    return qelm_blind_call(qelmp, "QELM_SCENARIO_VECT", "qelm_scenario_vect", 0, [&](CMO *cmop) {
        if (!text || !text[0]) return 0;
        if (!vect || n < 1) return 0;
        return cmo_scenario_vect(cmop, text, n, vect);
    });
}
