/*
** The exchanges of COMBINE_CLASSES classes (cmoi_exchange.cpp).
*/
#ifndef CMOI_EXCHANGE_H
#define CMOI_EXCHANGE_H

#include "engine/runtime/cmo.h"

struct CLASS;
struct EXCHANGE;

/* The exchange of the class: built at the first call for a class with a
** COMBINE_CLASSES list and kept with it; a class without the list gives its
** parent's; NULL for a null class or none. */
struct EXCHANGE *cm_get_exchange_from_combine_class(CMO *cmop, struct CLASS *classp);
/* Releases the exchange the class keeps (with the class). */
void cm_free_class_exchange(CMO *cmop, struct CLASS *classp);

#endif
