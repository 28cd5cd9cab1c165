/*
** The host's switch of the payment-rule debugger: the debug I/O function
** and the trace window. Only this call installs an I/O function; an
** address written in the deal text is never called.
*/
#include "engine/api/qelm.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/runtime/cmo.h"

void qelm_set_dbg_io_fcn(QELM *qelmp, QELM_DBG_IO_FCN fn, int first_per, int last_per, long first_date, long last_date,
                         int on)
{
    qelm_entry_guard("QELM_SET_DBG_IO_FCN", [&] {
        CMO *cmop = qelm_wrapper_deal(qelmp, "QELM_SET_DBG_IO_FCN");
        cmop->cmo_dbg_io_fcnp = fn;
        cmop->cmo_dbg_host_enabled = 1;
        cmop->cmo_dbg_first_per = first_per;
        cmop->cmo_dbg_last_per = last_per;
        cmop->cmo_dbg_first_date = first_date;
        cmop->cmo_dbg_last_date = last_date;
        if (on) cmop->cmo_dbg_on = 1;
        return 0;
    });
}
