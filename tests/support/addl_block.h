// A request block made fresh for the next request. The result pointers the
// deal showed in it stay: the deal takes a shown pointer that the host
// changed as handed over to the host, so clearing them would leave the
// deal's result buffers to nobody.
#ifndef TESTSUPPORT_ADDL_BLOCK_H
#define TESTSUPPORT_ADDL_BLOCK_H

#include "engine/api/qelm.h"

namespace testsupport {

inline void fresh_addl_block(QELM_ADDL_INFO &b)
{
    QELM_ADDL_INFO f{};
    f.retval_vint = b.retval_vint;
    f.retval_vlong = b.retval_vlong;
    f.retval_vdbl = b.retval_vdbl;
    f.retval_vstr = b.retval_vstr;
    f.retval_str = b.retval_str;
    f.retval_ptr = b.retval_ptr;
    f.retval_vptr = b.retval_vptr;
    b = f;
}

// The request's inputs cleared; the rest of the block is left as it is.
inline void clear_addl_inputs(QELM_ADDL_INFO &b)
{
    b.inpval_pip = nullptr;
    b.inpval_date = 0;
    b.inpval_int = 0;
    b.inpval_dbl = 0;
    b.inpval_str = nullptr;
    b.inpval_ptr = nullptr;
}

} // namespace testsupport

#endif
