/*
** The record parsers the dispatcher hands records to, and the services of
** other subsystems it calls, grouped by the module that owns them. Those
** not built yet are placeholders in their owner's source file that raise
** the fatal error "<function>: not yet supported".
**
** Continuations: a parser the dispatcher reads on after returns with the
** last record it consumed at hand; a parser that reads ahead returns with
** the first record it did not consume at hand.
*/
#ifndef CMORECORDS_H
#define CMORECORDS_H

#include <string>
#include <vector>

#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"

/* ---- The payment period engine (engine/period/cmopay.cpp) ---- */

/* Tells the class to keep the cash flow of the type for present values
** (with the prepayment code and speed, 0 and 0 without a prepayment). */
void cmo_set_class_pvcf(CMO *cmop, int classno, int cftype, int prepay_code, double speed);

/* ---- Tranche, class, group and credit records (cmotranche_rec.cpp) ---- */
void cm_pars_block(CMO *cmop);
/* The credit enhancement's claim bucket of that name (exact text); when absent
** and create is non-zero a new empty bucket appended to its list (the caller
** names it), else NULL. */
struct CLAIM_BUCKET *cm_get_cred_cbtp(CMO *cmop, struct CREDIT_ENHANCEMENT *credp, const char *name, int create);
int cm_cdu_pars_block(CMO *cmop);
void pars_tranche_cusips_etc(CMO *cmop, int kind);
void pars_distribution(CMO *cmop, int kind);
/* One row of a distribution table (kind 0 tranche .. 4 hedge) into the
** tranche: the columns' item indices (-1 read and dropped) from version 4,
** positional items below it (engine/records/cmodistrib.cpp). */
void pars_one_tranche_distribution(CMO *cmop, struct TRANCHE *trp, int kind, int version, int ncols,
                                   const int *items);
void cm_pars_resfund(CMO *cmop);
struct SCHED *cm_pars_sched(CMO *cmop, struct SCHED *prevp);
void cm_cdu_pars_sched(CMO *cmop);
/* Releases a schedule's date and value vectors unless they are shared with
** the schedule before it (DITTO). */
void cm_free_sched_vectors(CMO *cmop, struct SCHED *schedp);
/* Values of one schedule at most; the work vectors hold CMO_SCHED_WORK_SIZE. */
enum { CMO_MAX_SCHED_VALUES = 1200, CMO_SCHED_WORK_SIZE = 1237 };
void cm_pars_miscvars(CMO *cmop);
/* Reads a number into the base-file destination while the base file is
** read, else into the update destination (either may be NULL); returns it. */
double cm_pars_cdi_cdu_dbl(CMO *cmop, double *cdip, double *cdup);
/* Stores the EXPORT #var's value for the period of the update date (an
** exact 0 kept as 1e-20) and returns what was stored; -1e20 asks for the
** stored value. The value comes back unchanged for other #vars and in the
** base file (date below 1). */
double cm_fill_export_val_for_cdu(CMO *cmop, struct DEFINEVAR *dvp, int64_t cdu_date, double value);
void cm_pars_excessint(CMO *cmop);
void cm_pars_cdu_variance(CMO *cmop);
void pars_delinq(CMO *cmop);
void pars_hazbankfraud(CMO *cmop, int kind);
void pars_credit_enhancement(CMO *cmop, int kind);
/* Marks one block as covered by the enhancement (NSINT, rounding, maturity). */
void cm_set_1block_has_cred(CMO *cmop, struct CREDIT_ENHANCEMENT *credp, struct BLOCK *blkp);
/* Releases what a credit record filled in the enhancement (ON list, covers,
** FOR lists, formulas, claim buckets); the record itself stays. */
void cm_free_credit_record_fields(CMO *cmop, struct CREDIT_ENHANCEMENT *credp);

/* ---- ON items and block references (cmocredit_on.cpp) ---- */
/* cmo_onlist: "??" COLLAT BLOCK CLASS TRANCHE; pseudo_blk_list: COLLAT
** EXTERNAL CASH RULES (block codes 9890 + position). */
extern const char *const cmo_onlist[];
extern const char *const pseudo_blk_list[];
/* Reads an ON list into fresh vectors (earlier ones released); with credit,
** TRANCHE items become the tranche's blocks. The number of items. */
int pars_on_items(CMO *cmop, int32_t **typespp, int32_t **numspp, int credit);
/* The enhancement's ON list; COLLAT groups are marked. The number of items. */
int pars_cred_on_items(CMO *cmop, struct CREDIT_ENHANCEMENT *credp);
/* One block reference: a code of pseudo_blk_list, a block, or (with countp)
** all blocks of a tranche appended at result[*countp], the count advanced;
** without countp the single result goes to *result. */
void pars_cred_fromto_blks(CMO *cmop, int32_t *countp, int32_t *result);
void cm_pars_passthru(CMO *cmop);
/* The ADDL_AMT formula when one was read, else NULL. */
EXPR cm_pars_fees(CMO *cmop, int master);
void cm_pars_tolerance(CMO *cmop);
void pars_class(CMO *cmop);
/* The class of that name built by the engine: members from names (quotes
** stripped), else from block numbers; a count above 0 limits the members. */
struct CLASS *pars_class(CMO *cmop, const char *name, int nnames, const char *const *names, int nblocknos,
                         const int *blocknos);
/* 3 a class, 2 a block (the other out NULL), 0 neither (fatal when mandatory). */
int get_classblk(CMO *cmop, const char *name, struct CLASS **classpp, struct BLOCK **blockpp, int prefer_block,
                 int mandatory);
void pars_support_balance(CMO *cmop, struct CLASS *classp, int super);
void cm_check_duplicated_class_shortfall(CMO *cmop, struct CLASS *classp, int old_value, const char *keyword,
                                         const char *kind_name, int new_value, const char *const *value_names);
void cm_set_class_is_dummy(CMO *cmop, struct CLASS *classp);
void cm_pars_class_add_one_subclass(CMO *cmop, struct CLASS *classp, struct CLASS *subp);
/* The ground class of the block; its name joins names (count counted). */
void add_sub_groundclass(CMO *cmop, struct BLOCK *blkp, std::vector<std::string> *names);
/* What a class owns; and the deal's class lists beside the classes. */
void cm_free_class_fields(CMO *cmop, struct CLASS *classp);
void cm_free_class_records_extra(CMO *cmop);
void cm_pars_collatgroups(CMO *cmop);
int pars_group_declaration(CMO *cmop); /* engine/records/groups/cmogroup.h */
void cm_pars_grouplstat(CMO *cmop);
void cm_pars_collars(CMO *cmop);
struct GROUP *pars_group_basic_info(CMO *cmop, int *eq_requiredp); /* engine/records/groups/cmogroup.h */
void cm_create_collat_credit_pseudo_tranches(CMO *cmop);
void make_class_pseudo_tranches(CMO *cmop);
void cm_setup_default_xrs(CMO *cmop);
void cm_bts_ptrs_create(CMO *cmop);

/* The TRANCHE record and its block lines (cmotranche_tr.cpp): 1 when
** block lines were read (the first record after them is at hand), 0 after
** the old block list. slotp, when given, receives the tranche. */
int cm_pars_tranche(CMO *cmop, struct TRANCHE **slotp);
int cm_pars_tranche_blocks(CMO *cmop, struct TRANCHE *trp, int replace);
/* The type words of a tranche (kinds 0 and 9), or of an expense when trp
** is NULL, checked at error-checking level 12 and above. */
void cm_validate_tranche_types(CMO *cmop, struct TRANCHE *trp, const char *expense_name, const char *expense_type);

/* The class vector (cmoclass.cpp): rebuilt unless built for the current
** class count; with generate, a deal without classes first gets its
** default tree. */
void make_vclasses(CMO *cmop, int generate);
/* The size of every class vector: MAX_CLASS_VECTSIZE (200 when unset)
** plus the deal's extra allowance. */
int32_t cm_get_max_class_vectsize(CMO *cmop);

/* Block records of update files (cmotranche_block.cpp): the block's
** number, or a negative number when the named block is unknown (the
** record is passed over). Returns with the next record at hand. */
int cm_cdu_pars_block(CMO *cmop);
/* The obsolete last line of block records: two numbers, dropped. */
void cm_pars_start_blockpay(CMO *cmop, struct BLOCK *blkp);

/* ---- Collateral and loan-term records (cmocollat.cpp) ---- */
void cm_pars_collat(CMO *cmop, int mode);
void cm_pars_reinv_collat(CMO *cmop);
void cm_pars_master_collat(CMO *cmop);
void cm_pars_upd_master_collat(CMO *cmop);
void cm_pars_benefit_program(CMO *cmop, int code);

/* ---- Payment-rule records and deal validation (cmopayrule_rec.cpp) ---- */
void cm_pars_expense(CMO *cmop, int old_form, int not_base_file);
void cm_pars_trigger(CMO *cmop);
/* Reads payment-rule records into the list (NULL: the deal's own rule
** sets); with required_section, under that section name. */
void cm_pars_rules(CMO *cmop, struct PAYRULE_LIST *listp, int in_script, const char *required_section);
void cm_validate_defined_but_not_declared(CMO *cmop, int stage);

/* ---- Reference tables, indices and calendars (cmoindex.cpp) ---- */
void cm_pars_dealstats(CMO *cmop);
void cm_pars_initindex(CMO *cmop);
void cm_pars_taxindex(CMO *cmop);
void cm_pars_abs_summary_info(CMO *cmop);
void cm_pars_internal_idx_info(CMO *cmop);

/* ---- Deal loading: later parts of this subsystem ---- */
void cm_pars_cdu_asof_line(CMO *cmop, int latest);     /* cmopars_cdu.cpp */
void cm_pars_cdu_sup_info(CMO *cmop);                  /* cmopars_cdusup.cpp */
/* Replays into the update file being read the supplementary texts of its
** month whose control number is greater than the file's. */
void cm_replay_cdu_sup_infos(CMO *cmop);
/* 1 when merge text of the kind was started (the record is held back). */
int cm_start_merge_into_cdi(CMO *cmop, int kind, int keep); /* cmopars_merge.cpp */
void cm_addto_cmomerge(CMO *cmop, int kind, const char *text); /* cmopars_merge.cpp */
void cm_call_parse_control_fcn(CMO *cmop, int stage);  /* cmopars_predef.cpp */
void cm_pars_deal_clock_info(CMO *cmop);               /* cmopars_clock.cpp */
void cmo_pars_settl(CMO *cmop, int mode);              /* cmopars_settl.cpp */
void cm_pars_bval(CMO *cmop, const char *item);        /* cmopars_settl.cpp */
void cm_make_dealpart_vectors(CMO *cmop, int flag);    /* cmopars_dealpart.cpp */
/* The records the dispatcher parses in place: deal information records,
** optional redemptions, IRR and make-whole amounts. */
void cm_pars_info_record(CMO *cmop, int code);         /* cmopars_info.cpp */
void cm_pars_optredeem_record(CMO *cmop, int code);    /* cmopars_optredeem.cpp */
void cm_pars_irr_record(CMO *cmop, int code);          /* cmopars_irr.cpp */

/* ---- Other subsystems ---- */
void cm_open_cdu_file(CMO *cmop);                       /* engine/clock/cmoshare_open.cpp */
int cm_should_simulate_paiddown_cdu(CMO *cmop, int64_t date); /* engine/clock/cmoshare_open.cpp */
void cm_force_calc_latest_cdu_date(CMO *cmop, int flag); /* engine/clock/cmoshare_open.cpp */
void cm_pars_mbspool(CMO *cmop, int mode);              /* engine/dealdb/cmombs_pooldeal.cpp */
/* Nonzero when agency pool factor data exist for the yymm. */
int cm_mbspool_factor_exist(CMO *cmop, int yymm, int flag); /* engine/dealdb/cmombs_pooldeal.cpp */
/* 1 when a record of the update file holds PORTFOLIO_STRING "INFO_ONLY"
** before any NOT_INFO_ONLY; the reader position is kept. */
int cm_is_info_only_cdu(CMO *cmop, char *path);          /* engine/load/cmopars_cdu.cpp */
struct GROUP *cmo_update_group_from_pip(CMO *cmop, void *pip); /* engine/collat/cmocollat_process.cpp */
int cm_adjust_mbs_delay_info(CMO *cmop, int delay_days);  /* engine/collatrun/cmopool.cpp; the block delay */
void cm_pars_taxinfo(CMO *cmop);                        /* engine/accounting/cmotax.cpp */
/* The taxable cash-flow run of a top deal (engine/accounting/cmotax.cpp). */
void qlm_tax_cashflows(struct QELM *qelmp, long cf_option, int speed_type, int n_speeds, double *vspeeds,
                       void *prepay_fcn, void *index_fcn, int storage, void *reserved);
void cm_build_set_of_typical_rules(CMO *cmop);          /* engine/workers/cmoisubs_rules.cpp */

/* ---- Test seam ----
** When set, every call the dispatcher makes to a record parser or another
** subsystem goes to this function instead (code: the record's kind, name:
** the function's name) and counts as a parser that read nothing further.
** Tests and the fuzz target set it; production leaves it NULL. */
typedef void (*CMO_ROW_DOUBLE_FCN)(CMO *cmop, int code, const char *name);
extern CMO_ROW_DOUBLE_FCN cm_pars_row_double;

/* ---- Services of the settings and system variables ---- */
/* 1 when the two groups are independent of each other (cmopayrule_rec.cpp). */
int cm_independent_groups(CMO *cmop, int group1, int group2);

#endif
