/*
** The marks a deal handle's qelm_magic field carries (the QELM record of
** engine/runtime/qelm_types.h): a live handle, a released one and a
** portfolio's handle. The deal record's set-up tests a host's handle by
** them as the interface does, so they live in the base stage.
*/
#ifndef QELM_MAGIC_H
#define QELM_MAGIC_H

enum { QELM_MAGIC = 13579, QELM_MAGIC_FREED = -13579, QELM_MAGIC_PORTFOLIO = 65125 };

#endif
