/*
** Deal-text macros. Not built yet: the record reader reaches the expansion
** only for a deal that has macros, and no deal has any until DEFINE MACRO
** records are read.
*/
#include "engine/parse/cmopars_int.h"

int cm_macro_expand(CMO *cmop, char *text, struct MACRO *para_macrop, int leave_blocks)
{
    (void)text;
    (void)para_macrop;
    (void)leave_blocks;
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_macro_expand: not yet supported", "", "");
    return 0;
}
