/*
** Business centres and combined business-day rules of an environment.
**
** The shared environment of a deal tree owns the centre table: 257 name
** slots and 257 record slots (slot 0 is the empty name, no centre) with the
** highest number in use, and the centre records with their holiday lists.
** A worker thread's copy of the environment shares the two slot tables and
** keeps its own copy of the count; centres are added only to the shared
** environment, under its lock when a worker asks. The combined-rule list
** holds the environment's own copies of the rules (a worker's copy of the
** environment points to the shared copies); they go with the shared
** environment. cm_free_env_bdcenters releases the table with the shared
** environment.
*/
#ifndef CMOBDCENTER_H
#define CMOBDCENTER_H

#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"

/* ---- Centres ---- */

enum { BDCENTER_SLOTS = 257, BDCENTER_MAX_NUMBER = 255 };
/* Modes of cm_setup_bdcenter_TS. */
enum {
    SETUP_BDCENTER_MUST_EXIST = 0,
    SETUP_BDCENTER_ALLOW_NEW = 1,            /* made and its holiday file loaded */
    SETUP_BDCENTER_ALLOW_NEW_NO_HOLIDAYS = 2,
    SETUP_BDCENTER_ALLOW_NEW_NO_COUNT = 3    /* the next slot, the count not advanced */
};

/* The centre of the name in the environment (NULL: the calling thread's),
** made when the mode allows. NULL for the empty name. */
BDCENTER *cm_setup_bdcenter_TS(void *envp, CMO *cmop, const char *name, int mode);
/* The centre's number, or -1. */
int cm_bdcno_from_bdcname(CMO *cmop, CMOENV *envp, const char *name);
/* Steps 4 to 8 of the set-up on the shared environment (the caller holds
** its lock when threads run). */
BDCENTER *cm_setup_bdcenter_shared(CMOENV *sharedp, CMO *cmop, const char *name, int mode);
void cm_free_env_bdcenters(CMO *cmop, CMOENV *envp);

/* ---- Centres defined as unions (DEFINE BUSINESS_CENTER) ---- */

enum { BDCENTER_NAME_MAX = 32 };
/* Reads DEFINE BUSINESS_CENTER name = A & B ...: the components are
** standard centres (their holiday files loaded), at most 20. */
void cm_pars_define_bd_center(CMO *cmop);
/* Defines the centre as the union of the components (NULL-terminated; the
** centre keeps its own copy of the list): the holidays of all, each date
** once. A centre defined before must get the same set; a standard centre
** of the name is reported at level 1. NULL: the environment in force; a
** worker's copy defines in the shared environment under its lock. */
BDCENTER *cm_define_bd_center_TS(CMOENV *envp, CMO *cmop, const char *name, BDCENTER *const *comps);
/* The definition on the shared environment (its lock held when threads run). */
BDCENTER *cm_define_bd_center_shared(CMOENV *sharedp, CMO *cmop, const char *name, BDCENTER *const *comps);
/* Refuses a centre among the components (at any depth) of the node. */
void cm_qa_defined_bd_center(CMO *cmop, BDCENTER *centrep, BDCENTER *nodep);

/* ---- Combined business-day rules ---- */

/* Appends to the shared environment's list, which takes the rule (also
** when the list cannot grow: then the rule is released); the rule's
** number, also set as its bday_ndays. */
int cm_addto_shared_comb_bdp(CMOENV *sharedp, CMO *cmop, BUSINESSDAY *bdp);
/* The combined rule of the number, or NULL. */
BUSINESSDAY *cm_findin_env_v_comb_bdp(CMO *cmop, int number);

/* ---- Services of the reference tables ---- */

/* Loads the centre's holiday file (bdcenter_hol_fname): 0, -1 when the
** file is missing, -2 for bad content, with the message in msgbuf (room
** for CMO_HOL_MSG_SIZE bytes) when given. */
enum { CMO_HOL_MSG_SIZE = 1024 };
int cm_pars_hol_idl_file(CMO *cmop, BDCENTER *centrep, char *msgbuf);

/* The centre of an old business-centre number (0 NYC, 1 LON, 2 TKB; other
** numbers the deal's default centre), set up with the mode
** (engine/query/qelm_dates.cpp). */
BDCENTER *cmo_conv_old_bd_centerno(CMO *cmop, int oldno, int mode);

#endif
