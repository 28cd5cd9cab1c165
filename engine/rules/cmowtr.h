/*
** The waterfall report: every movement of money the deal's payment rules,
** credit enhancements, collection ledgers and optional redemptions can make,
** as a chain of nodes (source, target, label, statement line). Built once
** after rule validation when SETTINGS WATERFALL_REPORT_ENABLED is given; the
** period engine adds the amounts to the node each statement carries, and the
** implied movements (collections, interest on cash, call proceeds, credit
** draws) are reached through the implied-action slots. The interface reads
** one period's amounts by pointing the list at that period.
**
** Ownership: the nodes, their texts, vectors and amount lists belong to the
** deal (cm_free_wtrap_list); a pay part's prp_wtrap only points at a node;
** the slot arrays are plain storage of the deal and the credit enhancement.
*/
#ifndef CMOWTR_H
#define CMOWTR_H

#include <string>

#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmo.h"

struct CREDIT_ENHANCEMENT;

/* One entry of a node's amount list; kinds are from: method codes. */
typedef struct WTRF {
    struct WTRF *wtrf_next;
    int32_t wtrf_kind;           /* 4 SUBACCOUNT, 6 CLASS, 7 CREDIT_ENHANCEMENT, 9 CASH_ACCOUNT */
    int32_t wtrf_no;             /* #var, class, credit or group number */
    void *wtrf_p;                /* the CLASS or CREDIT_ENHANCEMENT, or NULL */
} WTRF;

/* One node of the report. */
typedef struct WTRAP {
    struct WTRAP *wtrap_next;
    int32_t wtrap_no;            /* 1, 2, ... in creation order */
    char *wtrap_from;            /* owned texts; wtrap_as absent unless a label block gives it */
    char *wtrap_to;
    char *wtrap_what;
    char *wtrap_as;
    double wtrap_cur_amt;
    double *wtrap_cur_avail;
    int32_t wtrap_line;          /* statement line, 0 for implied movements */
    int32_t wtrap_kind;          /* 0 here; 24 a copy sharing the amount list of its original */
    double *wtrap_v_amt;         /* owned, per period */
    double *wtrap_v_avail;       /* owned, per period */
    WTRF *wtrap_wtrf_list;       /* owned unless wtrap_kind is not 0 */
} WTRAP;

/* Slots of the implied-action arrays 0 (collections) and 1 (interest on
** cash): one per group number. */
enum { WTR_GROUP_SLOTS = 384 };

/* ---- Building ---- */

void cm_setup_waterfall_report(CMO *cmop);
/* A new node at the end of the deal's list, the label block's texts in place
** of the arguments it gives; NULL (nothing made) when source and target are
** equal. */
WTRAP *cm_create_new_wtrap(CMO *cmop, PAY_RULE_LABEL *lblp, const char *from, const char *to, const char *what,
                           const char *as);
int cm_setup_possible_cred_wtrap(CMO *cmop, struct CREDIT_ENHANCEMENT *credp, int losses_pass);
/* 0 success, 1 a failed check (the report is then switched off, except
** after the calculate check). */
int cm_setup_possible_pr_wtrap(CMO *cmop, PAY_RULE *rulep);
/* The target text and label of a pay part's node; 0, or 1 for a failed
** check (the report is then switched off). */
int cm_wtr_get_wtra_to_what(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *partp, std::string &to, std::string &what);
/* 1 when a subject to: SUBACCOUNT part of the rule names the sub-account
** among the sub-accounts leading its first segment. */
int cm_find_subaccount_in_subject_rule(CMO *cmop, PAY_RULE *rulep, int subacct);
/* The SUBACCOUNT ledger the pay part's hold variables name, when active. */
struct WTR_LEDGER *cm_get_pr_calcvar_ledger_p(CMO *cmop, PAY_RULE_PART *partp);

/* The run's per-period amount vectors of every node, and the available
** amounts of the nodes with an amount list, zero-filled for the periods of
** the run about to start (cm_payinit). */
void cm_setup_wtrap_run_vects(CMO *cmop);

/* ---- Implied actions ---- */

/* With value: stores it in slot index of array 0, 1 or 2 (allocated on the
** first store) and returns it; without: the slot's node or NULL. An index
** outside the array stops the load. */
WTRAP *cm_access_impwtr_action(CMO *cmop, int array, int index, WTRAP *value);
/* The same for a credit enhancement: slot kind + 2 x ON item index. */
WTRAP *cm_access_credit_impwtr_action(CMO *cmop, struct CREDIT_ENHANCEMENT *credp, int kind, int item, WTRAP *value);

/* ---- Run-time reads ---- */

/* The value of the node's amount list: the smallest #var of SUBACCOUNT
** entries, the sum of the others; 0 without a list. */
double cm_calc_wtra_from_list(CMO *cmop, WTRAP *wtrap);
/* The deal's node list pointed at a period counted from the run's first
** period (1, 2, ...): each node's current amount and current available
** entry are that period's. NULL when the deal has no report or its window
** is off, and for a period below 1, outside the window's bounds (0: none)
** or beyond the run's last period. */
WTRAP *cm_point_wtr_action_list(CMO *cmop, int period);

/* ---- Release ---- */

void cm_free_wtrf_list(CMO *cmop, WTRF **listpp);
/* The deal's nodes and implied-action arrays. */
void cm_free_wtrap_list(CMO *cmop);

#endif
