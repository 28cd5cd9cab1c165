// The rating-agency table's loader with an empty table: loan-data lists
// load it on every list, and tests read them without the table's files.
#include "engine/parse/cmodefine_svc.h"

void cm_load_rating_agency_idl_info_TS(CMOENV *, CMO *) {}
