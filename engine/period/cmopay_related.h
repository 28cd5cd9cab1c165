/*
** The payment engine's related-tranche queries: the tranches a tranche
** supports, those that support it, those pari passu with it and those
** senior to it, and its structural balances. Each list query allocates
** *listp (the caller frees it with norvasys_free), puts the count into
** *countp and, when the list belongs to a child deal, that deal's handle
** into *handlep; amounts (eight doubles, may be NULL) gets the related
** amounts. gd non-zero asks for the group-directed view. Each returns 0
** when it answered.
**
** The amounts of a class that rank pari passu with it and senior to it
** (get_pari_passu_amount, get_senior_amount) live here too: both add into
** an eight-double vector laid out as a class's balance vector (0 original,
** 1 current, 2 and 3 notional original and current, 4 support shortfall,
** 5 and 6 NO_SUPPORT_BALANCE original and current, 7 unused).
*/
#ifndef CMOPAY_RELATED_H
#define CMOPAY_RELATED_H

#include "engine/runtime/cmo.h"

struct CLASS;
struct TRANCHE;

int cm_get_supported_tranches(CMO *cmop, struct TRANCHE *trp, int gd, int *countp, int **listp, void **handlep);
int cm_get_supporting_tranches(CMO *cmop, struct TRANCHE *trp, int gd, int *countp, int **listp, void **handlep,
                               double *amounts);
int cm_get_pari_passu_tranches(CMO *cmop, struct TRANCHE *trp, int gd, int *countp, int **listp, void **handlep,
                               double *amounts);
int cm_get_senior_tranches(CMO *cmop, struct TRANCHE *trp, int gd, int *countp, int **listp, void **handlep,
                           double *amounts);
/* The tranche's eight structural balances into amounts. */
int cm_get_tr_structural_balances(CMO *cmop, struct TRANCHE *trp, double *amounts);

/* ---- Pari-passu and senior amounts of a class ---- */

/* Adds to amounts[8] the balance that ranks pari passu with the class (trp,
** may be NULL, the tranche asked about). Returns 0. */
int get_pari_passu_amount(CMO *cmop, struct TRANCHE *trp, struct CLASS *classp, double *amounts, int gd);
/* Adds to amounts[8] the balance that ranks senior to the class, and
** appends the senior tranches to tranches[*countp ..]: never more than room
** entries in all, and never a tranche already listed. Returns 0. */
int get_senior_amount(CMO *cmop, struct TRANCHE *trp, struct CLASS *classp, double *amounts, int *tranches,
                      int *countp, int room, int gd);

#endif
