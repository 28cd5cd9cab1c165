/*
** Format lines of the side files for hosts (asset cash-flow file and rate
** file): the record-file layer takes a file's format as an array of lines
** ended by a null entry; a writer collects the lines one by one.
*/
#ifndef ENGINE_API_QELMCCF_H
#define ENGINE_API_QELMCCF_H

#include <cstddef>

#include "engine/api/qelm.h"

struct CMO;

/* Stores at lines[*countp] a zero-filled copy of text (two bytes longer
** than the text; the deal's system block when cmop is given), or a null
** entry for a null text, then adds one to *countp. The caller keeps the
** array and frees every non-null entry with norvasys_free. */
void cm_make_ccf_header_line(CMO *cmop, char **lines, const char *text, int *countp);

/* Frees the non-null entries lines[0 .. count - 1] and clears them. */
void cm_free_ccf_header_lines(char **lines, int count);

/* Collects the CCF format lines for the header facts in factsp (names,
** comment when not null, dates, flags, face and coupon) and the columns
** marked in present (by QELMOVRDCF_* code; VPAYDATES is always written),
** ended by a null entry. lines holds at least MAX_CCF_HEADER_LINES + 8
** entries. Returns the count, the ending null included. */
int cm_ccf_format_lines(CMO *cmop, char **lines, const ASSET_CCF *factsp, const char *version,
                        const unsigned char *present);

/* The value of a column of the current record: 0, or 1 with a message cut
** to msgsize bytes (none for a null msg) when the column is missing or holds
** no value. */
int asset_read_ccf_get_val(struct DATAPIPE *dpp, const char *fname, int recno, const char *name, double *valp,
                           char *msg, size_t msgsize);

#endif
