/*
** The class tree once the deal is read (cmoclasstree.cpp): top classes,
** nested numbering, loss positions, the group of every class, the shape
** checks and combined-class balances; and the tranche-class and paid-down
** queries (cmoclass_paiddown.cpp).
*/
#ifndef CMOCLASSTREE_H
#define CMOCLASSTREE_H

#include "engine/runtime/cmo.h"

struct CLASS;
struct TRANCHE;
struct BLOCK;

/* TBAL("SENIOR") bound while reading must name the class "SENIOR". */
void cm_validate_parser_did_senior_classno(CMO *cmop);
/* Checks the tree's shape and numbers it (nothing without a root class). */
void cm_validate_class_tree(CMO *cmop);
/* The top-class vector: classes without parent in declaration order, a
** combined class after the trees it combines. */
void cm_make_vtop_classes(CMO *cmop);
void cm_addto_vtop_classes(CMO *cmop, struct CLASS *classp);
void cm_free_vtop_classes(CMO *cmop);
/* Releases every class of the list that starts at *headp (linked through
** class_nextp) with what it owns; the head is cleared. */
void cm_free_classes(CMO *cmop, struct CLASS **headp);
/* Numbers the subtree from first (depthp: the depth counter, or NULL);
** returns the next free number. */
int number_class_subtree(struct CLASS *classp, int first, int *depthp);
/* Tree and loss positions of the blocks of the subtree, most junior leaf 1. */
int cm_calc_loss_position(CMO *cmop, struct CLASS *classp, int *lossp, int *posp);
/* Attaches a collateral group to every class (classp NULL) or to one
** subtree; returns the group. */
int cm_attach_groups_to_classes(CMO *cmop, struct CLASS *classp);
/* Marks the subtree as in the root's tree (and supporting) and checks its
** dummy subclasses, PRORATA_INTSHORT_BASE_EXP and leaf roots. */
void cm_validate_payclass_tree(CMO *cmop, struct CLASS *classp, int in_root_tree);
/* Combined classes against their combining classes (graded, level 10). */
void cm_validate_combine_class_bal(CMO *cmop, int check_orig);

/* 1 when every block of the class itself is notional (also with none). */
int class_is_pure_notional(struct CLASS *c);
/* Pushes a class's allocation amounts down to its DUMMY subclasses, in
** proportion to their balances (all to the first while the class has no
** balance), with its shifting-interest setting; the class then
** distributes by its rules. */
void cm_do_dummy_subclasses(CMO *cmop, struct CLASS *classp);

/* ---- Graded checks of the class tree (cmoclasstree_checks.cpp) ---- */

/* The group the i-th subclass (from 1) of a ROOTLIST root stands for: the
** i-th subgroup of a ROOT_LIST root group, else group i. */
int cm_rootlist_groupno(CMO *cmop, int i);
/* The block pass: COUPONCAP without payback, PAY_INT_ON_NONPAY_BALRED
** blocks outside a RULES writedown. */
void cm_class_tree_block_checks(CMO *cmop);
/* One class of the class pass: SUPPORT_CLASSES, PIK, CALC_WDBALINT. */
void cm_class_tree_class_checks(CMO *cmop, struct CLASS *classp);
/* A block flagged SPR and SEN whose class has no senior support. */
void cm_class_tree_super_senior(CMO *cmop, struct BLOCK *blkp);
/* ROOTLIST groups, SUPER_SUPPORT_BALANCE, XRS_PO and PRORATA_BY_GROUP
** subclasses (graded, level 12; not in child deals). */
void cm_class_tree_level12_checks(CMO *cmop);
/* Top classes whose shortfall settings differ from what all their
** combining classes share (graded, level 20). */
void cm_class_tree_combine_checks(CMO *cmop);
/* 1 when the class is supported by a SENIOR tranche. */
int cm_class_has_senior_support(CMO *cmop, struct CLASS *classp);

/* ---- Tranche classes and paid-down queries (cmoclass_paiddown.cpp) ---- */

/* Paid-down results: 0 not, 1 and 2 the block test's, 3 paid down but able
** to come back through RPL write-ups. */
int cm_block_paid_down_with_bal(CMO *cmop, struct TRANCHE *ownerp, struct BLOCK *blkp, int ignore_formula);
int cm_tr_paid_down_with_bal_from_blocks(CMO *cmop, struct TRANCHE *trp, int ignore_formula);
int cm_tranche_may_resurrect_by_rpl(CMO *cmop, struct TRANCHE *trp);
void cm_refresh_t_no_writedown(CMO *cmop);

#endif
