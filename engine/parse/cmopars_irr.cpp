/*
** IRR (code 95) and make-whole amount (code 130) records. Their shared
** records, found and created by name, and the block services they copy
** settings with belong to the payment-rule and block records, which are
** not built yet; until they land both records raise "<record> records: not
** yet supported".
*/
#include "engine/parse/cmoinfo.h"
#include "engine/parse/cmorecords.h"

void cm_pars_irr_record(CMO *cmop, int code)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
              code == RT_MAKE_WHOLE_AMT ? "MAKE_WHOLE_AMT records: not yet supported" : "IRR records: not yet supported",
              "", "");
}
