/*
** Deal scripts: the statement records of the script kinds. Only PAYRULE
** statements keep one (cmoscript_payrule.cpp).
*/
#include "engine/scripts/cmoscript.h"
#include "engine/scripts/cmoscript_int.h"
#include "engine/scripts/cmoscript_payrule.h"

void cmo_script_free_stmt(CMO *cmop, SCRIPT_NODE *np)
{
    auto *stmtp = (SCRIPT_PAYRULE_STMT *)np->sn_stmt;
    np->sn_stmt = nullptr;
    cm_free_payrule_stmt(cmop, &stmtp);
}
