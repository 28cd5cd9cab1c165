/*
** Splitting one pool of a deal into parts by fractions, and joining the
** parts back into the pool they came from (the anchor).
**
** The parts are new pools placed right after the anchor in the deal's pool
** list; the anchor stays in the list with no balance. A refusal is not an
** error: it comes back as a text the caller owns (freed with
** norvasys_free) and the deal is left as it was.
*/
#ifndef CMOISUBS_SPLIT_H
#define CMOISUBS_SPLIT_H

#include "engine/runtime/cmo.h"

struct POOL_INFO;

/* Splits the pool into n parts by the fractions (n entries). With n below
** 1 only the refusal checks run. A refusal leaves its text in *msgp (when
** msgp is not NULL) and changes nothing. Returns 0. */
int cm_split_pip(QELM *qelmp, CMO *cmop, struct POOL_INFO *pip, int n, const double *fracs, char **msgp);

/* Converts a pool to the form its update-file pool line is written in
** (direction 1) and back (direction 0): the deal's added servicing fee
** taken out of the pool's fee and added to its ARM rates, and a
** prefunding pool's months shifted. */
void cm_conv_pip_for_write_cdu(CMO *cmop, struct POOL_INFO *pip, int direction);

/* Folds the parts that follow an anchor back into it and frees them; a
** pool that was not split, or a part, is refused with a text in *msgp.
** Returns 0. */
int cm_reverse_split_pip(QELM *qelmp, CMO *cmop, struct POOL_INFO *pip, char **msgp);

#endif
