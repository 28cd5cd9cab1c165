/*
** The record of an item a host adds to a loaded deal (an added tranche or
** expense), kept in the deal's list of added items (cmo_addlx_list), and
** the pay method of its hook into the waterfall. The entry names the
** tranche or expense it stands for (owned by the deal's lists, not by the
** entry) and owns the item's own rules; the interface workers that add and
** remove items free it (cm_free_cmo_addlx_list).
*/
#ifndef CMOADDLX_H
#define CMOADDLX_H

#include <cstdint>

/* Kinds of added items. */
enum { CMO_ADDLX_TRANCHE = 1, CMO_ADDLX_EXPENSE = 2 };

/* The pay method of a hook (its position in pay_list) and the kind of its
** waterfall-report node. */
enum { CMO_PAY_XDRF_ADDLX = 24, CMO_WTRAP_KIND_ADDLX = 24 };

struct PAY_RULE;
struct CMODRF;

/* One item added to a loaded deal. */
typedef struct CMO_ADDLX {
    struct CMO_ADDLX *cmoaddlx_next;
    int32_t cmoaddlx_kind;             /* CMO_ADDLX_TRANCHE or CMO_ADDLX_EXPENSE */
    void *cmoaddlx_entity;             /* the TRANCHE or the EXPENSE, not owned */
    struct PAY_RULE *cmoaddlx_rules;   /* the item's own rule, the first of cmoaddlx_rule_list */
    struct CMODRF *cmoaddlx_drfp;      /* the reset forecast that modified the item, NULL none */
    void *cmoaddlx_qelmdrfm_trp;       /* that forecast's tranche modification, NULL none */
    void *cmoaddlx_rule_list;          /* the PAYRULE_LIST read for the item, owned */
} CMO_ADDLX;

#endif
