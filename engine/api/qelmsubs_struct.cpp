/*
** qelm_make_struct for the collateral transactions: the asset of a REF line
** made from its collateral text (structure code 1), non-zero on failure with
** the deal's message left in its error block. Weak, so that the collateral
** tests can put their own pool maker in its place.
*/
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle_min.h"
#include "engine/collat/cmocdx.h"
#include "engine/load/cmorecords.h"

__attribute__((weak)) int qelm_make_struct(QELM *qelmp, int code, const char *text, void **resultp)
{
    const char *err = nullptr;
    void *p = ::qelm_make_struct(qelmp, code, (const void *)text, &err);
    if (resultp) *resultp = p;
    return p ? 0 : 1;
}
