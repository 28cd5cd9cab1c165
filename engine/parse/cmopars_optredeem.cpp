/*
** Optional redemption records: OPTIONAL REDEMPTION (code 18) of the base
** file and OPTREDEEM (code 62) of an update file. Their shared record
** (OPTREDEEM), its lookup by name and the old-syntax reader belong to the
** payment-rule records, which are not built yet; until they land both
** records raise "<record> records: not yet supported".
*/
#include "engine/parse/cmoinfo.h"
#include "engine/parse/cmorecords.h"

void cm_pars_optredeem_record(CMO *cmop, int code)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
              code == RT_OPTREDEEM ? "OPTREDEEM records: not yet supported"
                                   : "OPTIONAL REDEMPTION records: not yet supported",
              "", "");
}
