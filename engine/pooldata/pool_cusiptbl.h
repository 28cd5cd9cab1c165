/*
** Identifier tables: fixed-record files translating a CUSIP into the
** engine's names. The connection's agency chooses the table: FHLMC the
** pool table "MBSCUSIP.INF" (CUSIP, pool identifier), FNMA the tranche
** table "CMOCUSIP.INF" (CUSIP, two names), BDC the bond table
** "BDCCUSIP.INF" (the CUSIP without its check digit).
*/
#ifndef POOLDATA_POOL_CUSIPTBL_H
#define POOLDATA_POOL_CUSIPTBL_H

#include <cstddef>

struct MPL;
struct MPL_FILE;

enum { CUSIPTBL_POOL_LEN = 19, CUSIPTBL_TRANCHE_LEN = 25, CUSIPTBL_BOND_LEN = 8 };

/* Looks mpl_poolnum up as a CUSIP (8 or 9 characters, not beginning with
** a blank): 0 when found, 2 otherwise (the connection unchanged). When
** the caller gave both result buffers (mpl_dealname and mpl_name2, of
** mpl_name_size bytes), mpl_cusip and the two names are set, trailing
** blanks trimmed. */
int pool_get_cusiptbl(struct MPL *mplp, struct MPL_FILE *mplfp);

/* Writes a pool-table record of mpl_cusip, the agency's prefix of the kind
** (0, 1, 4 agency; 2 MGP; 3 DUS) and the first 6 characters of
** mpl_poolnum into buf, blank-filled to 19 bytes and terminated; kind 4
** writes the prefix at offset 0 without the CUSIP. 0, or 1 when buf holds
** fewer than 20 bytes. An agency without a prefix of the kind, or an
** unknown kind, ends the process. */
int pool_write_mpl_cusiptbl(struct MPL *mplp, char *buf, size_t size, int kind);

#endif
