// Test double of the deal clock's collateral calendar: the collateral pay
// date of an update month is that month with the deal's collateral day,
// and the update month of a collateral pay date is the first of its month.
// The deal clock proper replaces the library's placeholders.
#include <cstdint>

#include "engine/parse/cmoloandate.h"

int64_t cm_cdu_date_to_coll_paydate(CMO *cmop, int64_t cdu_date) { return cdu_date / 100 * 100 + cmop->cmo_coll_day; }

int64_t cm_coll_paydate_to_cdu_date(CMO *, int64_t coll_date) { return coll_date / 100 * 100 + 1; }
