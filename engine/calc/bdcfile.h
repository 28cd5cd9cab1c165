/*
** Bond-descriptor data files: the format check that the pool-data file
** cache runs when it opens one. The bond-descriptor readers are not built
** yet; the check raises "<function>: not yet supported".
*/
#ifndef CALC_BDCFILE_H
#define CALC_BDCFILE_H

struct MPL;
struct MPL_FILE;

/* Checks the file's format version and sets the slot's version: 0 when
** usable. */
int bdc_format_version(struct MPL *mplp, struct MPL_FILE *mplfp);

#endif
