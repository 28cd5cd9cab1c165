/*
** The loading driver of a deal. This far: cm_deal_close, which releases
** the record reader's files and buffers.
**
** Ownership: the reader's record and as-read buffers, its record log, its
** copy of the merge text and its text buffer belong to the deal and are
** released here; the file names are cleared, not released (their owners
** are the file access and the error path).
*/
#ifndef CMOLOAD_H
#define CMOLOAD_H

#include "engine/runtime/cmo.h"

/* ---- Closing the reader ---- */

/* Releases the reader's buffers, closes its files and clears its file
** names; the parse state becomes 0. */
void cm_deal_close(CMO *cmop);

/* ---- Deal file names (cmodealname.cpp) ---- */

/* Moves the deal string from the deal name to the requested text, sets the
** deal's name, pool-deal type, master flags and category, and returns the
** base file to open: a constant master name, "MBS_USER", or the deal's new
** name (owned by the deal). pass is handed on unchanged. Raises on error. */
const char *cm_formulate_deal_name(CMO *cmop, int pass);
/* Year and series of a REMIC series text (mode 0: one number; 1: year then
** series); returns the series. */
int cm_formulate_deal_name_year_series(const char *text, int mode, int *yearp, int *seriesp);
/* Blanks the first occurrence of the one-letter string; 1 when found. */
int cm_formulate_deal_name_letter_check(char *text, const char *letter);
/* 1 when the deal name holds "#" and the characters after the first "#"
** are fewer than minimum or more than maximum. */
int cm_check_pnum_len(CMO *cmop, int minimum, int maximum);

/* ---- Base files (cmopars_cdi.cpp) ---- */

/* Reads the open base file of the deal: the first record, the records by
** the dispatcher, the checks after them. dealfile is the base-file name
** cm_formulate_deal_name formed. The category is 255 (unset) on entry. */
void cm_pars_cdi(CMO *cmop, const char *dealfile);
/* Index-history mode, the blocks' earliest dated date, their indexes'
** earliest needed dates and the history's start period (a step of
** cm_pars_cdi after its checks). */
void cm_setup_index_history_mode(CMO *cmop);
/* The first record alone (the first part of cm_pars_cdi). */
void cm_pars_cdi_first_record(CMO *cmop, const char *dealfile);
/* ASSET_TYPE: the asset-type list; category WL. */
void cm_pars_asset_types(CMO *cmop);
/* MAX_CF_VECTSIZE n: raises the maximum cash-flow vector size to n, at
** most 1200; never lowers it. */
void cm_pars_max_cf_vectsize(CMO *cmop);

/* ---- Update files (cmopars_cdu.cpp) ---- */

/* The first line of an update file: VERSION, PARTIAL FOR groups GROUPS
** (appended to *groupsp, count *np, duplicates dropped), PORTFOLIO. */
void cmo_pars_cdu_1st_line(CMO *cmop, int16_t **groupsp, int *np);
/* An AS OF line into its three dates (0 when absent). */
void cm_pars_cdu_asof_line_info(CMO *cmop, int64_t *asofp, int64_t *collat_asofp, int64_t *determp);

/* ---- The loading driver (cmodeal_drive.cpp) ---- */

/* Loads the deal named by its deal name: 0 when loaded; 1 when the base
** file of a top deal does not exist (messages "CDI file not found", the
** file name, "" kept in the deal's parse-error parts; no callback runs).
** Other errors raise. */
int cm_deal_drive(CMO *cmop);
/* The levels of the deal tree below the deal (1 for the deal itself): each
** child reached first through a deal becomes that deal's direct child. */
void cm_calc_dealtree_sublevels(CMO *cmop);
/* The next level below one deal: each child of its active entries not
** yet reached, appended to *nextp (made with room for 10). */
void cm_calc_deal_sublevel(CMO *cmop, struct STRV **nextp);
/* The part of the top deal's collateral balance the deal stands for; 1.0
** for a deal without parent. */
double cm_contrib_to_matriarch(CMO *cmop);

/* ---- Recursive deal rings (cmoring.cpp) ---- */

/* The driver's ring step for the top deal (the ring status set). */
void cm_resolve_recursive_rings(CMO *topp);
/* Replaces the deal's recursive re-entry children by ordinary instances:
** 0 done, 1 an error was raised (kept in the error block). */
int cm_replace_recursive_child_cmop(CMO *cmop);
/* 0 no ring reachable from the deal; 2 a ring found, held in *ringp (made
** with room for 8): the deal at which it closed, then the others deepest
** first. */
int cm_find_recursive_ring(CMO *cmop, struct STRV **ringp);

/* The MISCVARS accounts: INTEREST and PRINCIPAL add up to TOTAL within
** 0.05 (graded at level). */
void cm_QA_miscvar_accounts(CMO *cmop, int level);

#endif
