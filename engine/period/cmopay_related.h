/*
** The payment engine's related-tranche queries: the tranches a tranche
** supports, those that support it, those pari passu with it and those
** senior to it, and its structural balances. Each list query allocates
** *listp (the caller frees it with norvasys_free), puts the count into
** *countp and, when the list belongs to a child deal, that deal's handle
** into *handlep; amounts (eight doubles, may be NULL) gets the related
** amounts. gd non-zero asks for the group-directed view. Each returns 0
** when it answered.
*/
#ifndef CMOPAY_RELATED_H
#define CMOPAY_RELATED_H

#include "engine/runtime/cmo.h"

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

#endif
