/*
** Deal text written from host memory: the INSTRUCT callbacks of the options
** block hand over a deal's body, tranches, schedules, pool lines and update,
** and these writers turn them into deal text that the record reader then
** reads as if it came from a file.
**
** The body and the update replace the reader's text buffer; a tranche,
** schedule or pool text is left in cmo_wrmem_textp (owned by the deal) for
** the reader to take as merge text. Every record a callback hands over
** belongs to the deal and is released with the cm_free_* functions here.
** Every check is fatal; for a child deal the handle is put back first.
*/
#ifndef CMOWRMEM_H
#define CMOWRMEM_H
#include <string>

#include "engine/runtime/cmo.h"
#include "engine/runtime/qelm_types.h"

/* Kinds of the list in the deal's INSTRUCT slot (also the stages). */
enum { INSTRUCT_NONE = 0, INSTRUCT_BODY = 1, INSTRUCT_TRANCHES = 2, INSTRUCT_UPDATE = 3, INSTRUCT_SCHEDULES = 4,
       INSTRUCT_POOLS = 5 };

int cm_wrmem_cdi_body(CMO *cmop);                  /* 1 */
void cm_wrmem_tranches(CMO *cmop);
int cm_wrmem_one_schedule(CMO *cmop);              /* 0 written, 1 none left */
int cm_wrmem_one_pool(CMO *cmop);                  /* 0 written, 1 none left */
void cm_wrmem_cdu_body(CMO *cmop);

/* The readers' side of the placeholder records of an in-memory body.
** cm_wrmem_tranche_records (tranche reader, at the TRANCHE "INSTRUCT"
** record): writes the tranches, drops the placeholder's records (lines
** that are no record line, records of no known kind and TRANCHE records) up
** to the first other record and switches the reader to the tranche text,
** that record kept to be read after it. cm_wrmem_schedule_record (schedule
** reader, at the SCHEDULE "INSTRUCT" record): 1 when no schedule is left
** (the placeholder's lines are then skipped by the caller); 0 when the
** reader now reads the next schedule's SCHEDULE record, the placeholder
** kept to be met again after it. Both only while the reader is not already
** in generated text. */
bool cm_wrmem_reads_instruct_tranches(CMO *cmop);
void cm_wrmem_tranche_records(CMO *cmop);
bool cm_wrmem_reads_instruct_schedules(CMO *cmop);
int cm_wrmem_schedule_record(CMO *cmop);
/* Collateral reader: 1 when no pool is left; 0 when the reader now reads
** the host's next pool line. */
int cm_wrmem_pool_line(CMO *cmop);

/* The name of the months between payments: 0 NO, 1 M, 3 Q, 6 S, 12 A, else ?. */
const char *freq_mos_str(int months);

/* The handle names the deal (a copy of name) while a callback runs for it;
** returns the handle's previous name. */
char *cmo_replace_matriarch_dealname_and_cmop(QELM *qelmp, CMO *cmop, const char *name);
void cmo_restore_matriarch_dealname_and_cmop(QELM *qelmp, CMO *saved_cmop, char *saved_name);

/* Copies between a host's update record and the update-file writer's row
** records: direction 0 from the update record into the writer's record,
** 1 back. The tranche number is not read. */
void cm_itrup_to_wcdudstp(CMO *cmop, int t, INSTRUCT_TRBLKU_INFO *itrup, WCDUDST *dstp, int direction);
void cm_itrup_to_wcdublkp(CMO *cmop, int t, INSTRUCT_BLKU_INFO *ibup, WCDUBLK *blkp, int direction);
void cm_itrup_to_wcducredp(CMO *cmop, int t, INSTRUCT_TRBLKU_INFO *itrup, WCDUCRED *credp, int direction);
/* The miscellaneous-values block and record (cmowrmem_misc.cpp): direction
** 1 fills the block from the record (as much as fits); 0 makes a record of
** its own from the block, released by cm_free_wcdumisc_copy. */
enum { INSTRUCT_MISC_MAX_NAMED = 500, INSTRUCT_MISC_MAX_INTS = 25, INSTRUCT_MISC_MAX_ENTRIES = 16 };
void cm_itrup_to_wcdumiscp(CMO *cmop, int t, INSTRUCT_MISC_INFO *imp, WCDUMISC *mp, int direction);
void cm_free_wcdumisc_copy(WCDUMISC *mp);

/* Releasing INSTRUCT records (lists whole); each clears the pointer. */
void cm_free_ibdp(CMO *cmop, INSTRUCT_BODY_INFO **pp);
void cm_free_itrp(CMO *cmop, INSTRUCT_TRBLK_INFO **pp);
void cm_free_isap(CMO *cmop, INSTRUCT_SCHED_INFO **pp);
void cm_free_ipip(CMO *cmop, INSTRUCT_POOL_INFO **pp);
/* One pool record with its rate stages and servicing texts; clears the
** pointer. */
void cm_free_one_ipip(CMO *cmop, INSTRUCT_POOL_INFO **pp);
void cm_free_itrup(CMO *cmop, INSTRUCT_TRBLKU_INFO **pp);
/* Releases the list in the deal's slot and the last text written. */
void cm_free_instruct(CMO *cmop);

#endif
