/*
** Child-backed pools and deal domains: the vector of a deal's pools whose
** collateral line names another deal's tranche, the domains a deal tree is
** cut into before pass-through children are exploded, and the shares in
** which each deal's collateral reaches its domain head.
*/
#ifndef CMODOMAIN_H
#define CMODOMAIN_H

#include "engine/runtime/cmo.h"

struct POOL_INFO;

/* One entry of a domain percentage table. */
typedef struct CMO_DOMAIN_PCT {
    unsigned char dp_set;      /* the entry holds a value */
    unsigned char dp_io;       /* the share reaches the head only as interest */
    double dp_princ_share;
    double dp_int_share;
    double dp_coupon;
} CMO_DOMAIN_PCT;

/* The pool's child link: NULL none; the address of the pool's own
** identifier a placeholder (backed by a deal, no child linked); else the child. */
CMO *cm_pip_child_link(struct POOL_INFO *pip);
bool cm_pip_has_real_child(struct POOL_INFO *pip);
void cm_set_pip_placeholder_link(struct POOL_INFO *pip);
/* The name of the child tranche that backs the pool: its own long name
** when it has one, else the pool's second identifier. */
const char *cm_backing_trname(const struct POOL_INFO *pip);
/* A mega or giant deal (named as one, or opened on a master pool). */
bool cm_is_mega_deal(const CMO *cmop);
/* Some define variable of the deal is used in its collateral. */
bool cm_has_collat_definevars(const CMO *cmop);

void cm_set_v_picmop(CMO *cmop);
void cm_build_v_picmop(CMO *cmop);
struct POOL_INFO **cm_add_pip_to_v_picmop(CMO *cmop, struct POOL_INFO *pip, int no_dup_check);
void cm_free_v_picmop(CMO *cmop);

void cm_setup_all_domains(CMO *cmop);
int cm_setup_deal_domains(CMO *cmop);
void cm_create_new_domains(CMO *cmop);
void cm_change_deal_domains(CMO *cmop, CMO *old_domain, CMO *new_domain, int old_group, int group);
void cm_addto_v_picmo_domain_pcts(CMO *cmop, const CMO_DOMAIN_PCT *contrib, CMO_DOMAIN_PCT *acc, const CMO_DOMAIN_PCT *chain);
void cm_free_domain_pcts(CMO *cmop);

/* The share and coupon at which an exploded child's collateral reaches its
** domain head (from the head's table; an unset entry gives share 1.0,
** coupon 0, not interest-only). A head without its table is a fatal deal
** error. */
void cm_exploded_child_share(CMO *domainp, CMO *childp, double *sharep, double *couponp, int *iop);

/* The domain percentage table of the deal, n entries by tree index
** (engine/load/cmodomain_pcts.cpp): the children's own tables first, then
** each child-backed pool's share and coupon, carried down the chains.
** Nothing for a deal without child-backed collateral or with its table. */
void cm_calc_picmo_domain_pcts(CMO *cmop, int n);

/* The coupon of the child's tranche of that name (its first block's), 0
** when the child has no such tranche. */
double cm_child_tranche_coupon(CMO *childp, const char *trname);

#endif
