/*
** Bond-descriptor data files (see bdcfile.h).
*/
#include "engine/calc/bdcfile.h"

#include "sys/commutil_fatal.h"

__attribute__((weak)) int bdc_format_version(MPL *, MPL_FILE *)
{
    errdie("bdc_format_version: not yet supported");
}
