/*
** INTERNAL: the deal handle; kept for the readers that include this name.
*/
#ifndef QELM_HANDLE_MIN_H
#define QELM_HANDLE_MIN_H

#include "engine/api/qelm_handle.h"

#endif
