// The period engine's credit availability for the tests: every credit
// enhancement is unlimited (1e16), so report nodes carry no amount list.
#include "engine/period/cmopay_credit.h"

double cm_credit_available(CMO *, struct CREDIT_ENHANCEMENT *, int) { return 1e16; }
