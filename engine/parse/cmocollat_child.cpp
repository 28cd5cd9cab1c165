/*
** Collateral backed by child-deal tranches, not built yet: each function
** raises "<function>: not yet supported".
*/
#include "engine/parse/cmodealref_svc.h"
#include "engine/parse/cmorecords.h"

void cm_link_pip_with_pi__cmop(CMO *parentp, struct POOL_INFO *, CMO *)
{
    cm_not_yet_supported(parentp, "cm_link_pip_with_pi__cmop");
}
