/*
** The clean-up log of a deal for the host: qelm_open_log and
** qelm_close_log, standard entries blind to outsourcing. The log itself is
** kept by engine/cfrun/cmoi_talk.cpp.
*/
#include "engine/cfrun/cmoi_talk.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_wrapper.h"

int qelm_open_log(QELM *qelmp, const char *fname, int unused1, int propagate, int unused2, long long unused3,
                  double threshold)
{
    return qelm_blind_call(qelmp, "QELM_OPEN_LOG", "qelm_open_log", -1, [&](CMO *cmop) {
        (void)unused1;
        (void)unused2;
        (void)unused3;
        return cmoi_open_log(cmop, fname, propagate, threshold);
    });
}

void qelm_close_log(QELM *qelmp)
{
    qelm_blind_call(qelmp, "QELM_CLOSE_LOG", "qelm_close_log", 0, [&](CMO *cmop) {
        cmoi_close_log(cmop);
        return 0;
    });
}
