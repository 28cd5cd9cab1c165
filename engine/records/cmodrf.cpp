/*
** The look-up of the deal's reset-forecast record of a period, made and
** linked in order on request.
*/
#include "engine/records/cmodrf.h"

#include <cstring>

#include "sys/commutil_mem.h"

CMODRF *cm_find_cmodrfp(CMO *cmop, int period, int create)
{
    CMODRF *prev = nullptr;
    for (CMODRF *p = cmop->cmo_first_drfp; p != nullptr; p = p->cmodrf_next) {
        if (p->cmodrf_per == period) {
            return p;
        }
        if (p->cmodrf_per > period) {
            break;
        }
        prev = p;
    }
    if (create == 0) {
        return nullptr;
    }
    auto *r = (CMODRF *)norvasys_sizemalloc_exact(sizeof(CMODRF), &cmop->cmo_sys, nullptr);
    memset(r, 0, sizeof *r);
    r->cmodrf_per = period;
    if (prev == nullptr) {
        r->cmodrf_next = cmop->cmo_first_drfp;
        cmop->cmo_first_drfp = r;
    } else {
        r->cmodrf_next = prev->cmodrf_next;
        prev->cmodrf_next = r;
    }
    return r;
}
