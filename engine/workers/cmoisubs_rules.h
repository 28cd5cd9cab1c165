/*
** Interface workers: the typical rule set an information-only deal without
** payment rules gets so that it can be run. The rules are deal-language
** text appended to the deal's AS_PAYRULE merge text.
*/
#ifndef ENGINE_WORKERS_CMOISUBS_RULES_H
#define ENGINE_WORKERS_CMOISUBS_RULES_H

#include <string>

#include "engine/runtime/cmo.h"

struct BLOCK;
struct CLASS;

/* The default path of the debug copy of the typical rules; the options
** block's qelmmisc_info_only_rules_fn replaces it. */
#define CM_INFO_ONLY_RULES_DEFAULT_FN "/temp/info_only_rules.txt"

/* Appends the typical rules to the deal's merge text and writes the debug copy. */
void cm_build_set_of_typical_rules(CMO *cmop);
/* Appends one "pay:  SEQUENTIAL(...)" statement: the blocks of classp of
** group groupno, or, with a null class, every block of the deal. */
void cm_build_pay_sequential_blocks(CMO *cmop, std::string &buf, const CLASS *classp, int groupno);
/* Appends one block's name to the open statement (a notional block is
** skipped; *count counts the names so far); a null block closes it. */
void cm_build_pay_sequential(CMO *cmop, std::string &buf, const BLOCK *blkp, int *count);

#endif
