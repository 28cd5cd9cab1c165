/*
** Collateral and loan-term records: the COLLATERAL section, one collateral
** line and the pool record it fills, and the pool keyword table.
**
** A deal keeps its pools in the singly linked list cmo_mpip in file order;
** the list owns them and cm_free_mpip releases them with the deal.
** Every record that hangs off a pool (loan attributes, ARM chain,
** servicing record, bond) is freed with the pool by cm_free_pip.
**
** Built this far: the section's dispatch, the master lines, CPR and STATE
** headers, update files under REAL_COLLAT and the section end; the M, R and
** T lines' fixed fields as month counts; the keyword table, its hash,
** allowed lists and the keyword loop with the thin forms of ID, AGENCY,
** WAC, COUPON, ORIGBAL, FACTOR, SERVFEE, REMTERM, ORIGTERM. Keyword handlers
** of later work and the letters B C D W U raise "<function>: not yet
** supported".
*/
#ifndef CMOCOLLAT_H
#define CMOCOLLAT_H

#include <cstdint>
#include <type_traits>

#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/runtime/cmo.h"

/* ---- Markers ---- */
#define PI_NOT_SET_INT (-999)
#define PI_NOT_SET_DBL (-1e20)
#define PI_EXPLICIT_ZERO (1e-20)
#define PI_PREPHIST_NA (99999.0f)
#define PI_PAIDDOWN_BAL 0.0005
#define PI_CFMAX0_MARK (-1e-10)

enum { PI_CATEGORY_LOAN = 1, PI_CATEGORY_REMIC = 2, PI_CATEGORY_SWAP = 8, PI_CATEGORY_CASH = 9,
       PI_CATEGORY_EQUITY = 10, PI_CATEGORY_TERMLOAN = 11 };
/* pi_gtpm_type of a prefunded loan. */
enum { PI_GTPM_PREFUND = 4 };
enum { PI_AGENCY_UST = 3, PI_AGENCY_CASH = 4, PI_AGENCY_WL = 10, PI_N_AGENCIES = 100 };
enum { PI_NAME_SIZE = 21 };

/* Group collateral flags (group_collat_flags). */
enum { GROUP_HOLDS_COLLAT = 0x1, GROUP_HAS_REREMIC = 0x10, GROUP_HAS_COLLAT = 0x20, GROUP_HAS_PROPERTIES = 0x40 };

/* ---- Records that hang off a pool ----
** Each starts with its link; the readers of each record add fields behind. */

/* Accrual-day slots of a loan: 1 .. 13 (ACCRUAL_START_DATE may fill the
** thirteenth month). */
enum { LOANATTR_ACCRUAL_SLOTS = 14 };

typedef struct LOANATTR {
    struct LOANATTR *loanattr_nextp;
    int32_t loanattr_draw_term;  /* months of drawing */
    double loanattr_max_draw;    /* maximum draw */
    char *loanattr_comm_name;    /* commercial name, owned */
    int32_t loanattr_pay_day;        /* PAY_DAY; below 1 counts as 1 */
    int32_t loanattr_int_reset_day;  /* INT_RESET_DAY; below 1 counts as none */
    unsigned char loanattr_tba;      /* 1: a TBA loan */
    /* Identity and location (engine/collat/loandata/cmoloanid.cpp). */
    char loanattr_codes[18][6];  /* one code per word of loanattr_list */
    char *loanattr_userstr;      /* owned */
    char *loanattr_address;      /* quoted address after STATE, owned */
    char *loanattr_street;       /* ADDRESS, owned */
    char *loanattr_city;         /* CITY, owned */
    double loanattr_actfactor;   /* 8888888.0 not set */
    char *loanattr_repline_deal; /* NORVA_DEALNAME, owned */
    char *loanattr_repline_tranche; /* NORVA_TRNAME, owned */
    int32_t loanattr_n_balloon_ext;  /* balloon extensions */
    struct BALLOONEXT *loanattr_balloon_ext; /* owned, or the shared empty extension */
    int32_t loanattr_orig_balloon;
    unsigned char loanattr_cash_day;
    int32_t loanattr_xlink;
    int32_t loanattr_coupon_kind;    /* 1 ADDON, 2 UP_FRONT_FEE */
    double loanattr_coupon_value;
    /* The accrual block of FIRST_ACCRUAL_DAYS, FIRSTN_ACCRUAL_DAYS and
    ** ACCRUAL_START_DATE, cleared together. */
    unsigned char loanattr_accrual_mode;  /* 0 none, 1 days, 2 days with DEAL, 3 start date */
    double loanattr_accrual_days[LOANATTR_ACCRUAL_SLOTS]; /* slots 1 .. 13; 0 kept as 1e-20 */
    int64_t loanattr_accrual_start;       /* ACCRUAL_START_DATE */
    /* Loan data, properties and notes (engine/collat/loandata/cmoloandata.h). */
    struct LOANDATA *loanattr_loandata;     /* the pool's loan-data list (its packed block first) */
    struct CMO_PROPERTY *loanattr_properties; /* PROPERTY records in file order, owned */
    struct CMO_PNOTE *loanattr_pnotes;       /* PNOTE records, owned by the loan (a note pool points back) */
    struct LOANDATA *loanattr_pooldata_list; /* extended agency values, owned */
    struct POOLDATA_GEO *loanattr_pooldata_info; /* the agency records' geographic lines in record order, owned */
    struct LOANATTR *loanattr_rawp;          /* the raw codes once translated, when formulas read them; owned */
    /* Commercial operating items (engine/query/qelm_collat_q.cpp). */
    struct LOAN_COMMOP *loanattr_commop_list;     /* in declaration order, owned */
    struct LOAN_COMMOP **loanattr_v_commop_by_id; /* by requested position, n + 1 entries ending NULL; owned */
    int32_t loanattr_n_commop_by_id;              /* requested names the vector was built for */
} LOANATTR;

/* A commercial operating item of a loan. */
typedef struct LOAN_COMMOP {
    struct LOAN_COMMOP *commop_nextp;
    char commop_name[21]; /* a longer name is held as "@" and a reference (qelm_get_name) */
} LOAN_COMMOP;

/* Frees the loan's commercial operating items and its by-position vector
** (engine/query/qelm_collat_q.cpp). */
void cm_free_loan_commops(CMO *cmop, LOANATTR *lap);

/* The bond record of a bond pool or deal (the bond calculator's record,
** engine/api/qelm.h). */
struct BOND;
struct PI_CLUSTER;

typedef struct POOL_INFO {
    struct POOL_INFO *pi_nextp;
    void *pi_pooldatap;
    int32_t pi_agency;
    unsigned char pi_category;
    char pi_pnum[PI_NAME_SIZE];
    char pi_type[PI_NAME_SIZE];
    unsigned char pi_full_letter;
    char pi_state[3];
    char pi_zip[6];
    unsigned char pi_balloon_sched;
    unsigned char pi_balloon_io;
    unsigned char pi_amort_type;
    unsigned char pi_coupon_type;
    unsigned char pi_gtpm_type;
    unsigned char pi_full_pool;
    unsigned char pi_delay_days;
    unsigned char pi_reinv_days;
    unsigned char pi_component;
    unsigned char pi_daycount_method;
    unsigned char pi_businessday_method;
    unsigned char pi_serv_daycount_method;
    unsigned char pi_serv_businessday_method;
    int32_t pi_origterm;
    int32_t pi_remterm;
    int32_t pi_bv_remterm;
    int32_t pi_balloon;
    int32_t pi_noamort_mos;
    int32_t pi_gtpm_term;
    int32_t pi_wala_issue;
    int32_t pi_wala;
    int32_t pi_wala_raw;
    int32_t pi_bv_wala_raw;      /* the age the bond-value collateral set reads, -999 unset */
    int32_t pi_cftype;
    int32_t pi_reinv_slot;       /* 1 + the reinvestment slot a loan bought during a run as it is left
                                 ** (engine/waterfall/cmorules_trade.cpp); 0 none */
    double pi_factors[3];
    double pi_actfactor;
    double pi_coupon;
    double pi_origbal;
    double pi_servfee;
    double pi_bv_servfee;
    double pi_pct_princ;
    double pi_pct_int;
    double pi_mult;
    double pi_curbal;
    double pi_curpmt;
    double pi_bvcap;
    double pi_init_bv;
    double pi_gtpm_init_coup;
    double pi_gtpm_param3;
    double *pi_xrs_frac;         /* 11 doubles */
    int32_t pi_groupno;
    float pi_prephist_psa[6];
    float pi_prephist_cpr[6];
    LOANATTR *pi_loanattrp;
    void *pi_loanstatp;
    void *pi_ymp;
    PI_ARM *pi_armp;
    BOND *pi_bondp;
    CMO_PISERV_INFO *pi_servp;
    float pi_ltv;
    float pi_ltv_derived;
    float pi_ltv2;
    int32_t pi_entry_age;         /* the collateral's age when the loan entered the deal; -999 unset */
    void *pi_qelmp;
    struct CMO *pi_cmop;
    void *pi_workp;
    struct PI_CLUSTER *pi_clusterp; /* owned cluster link (engine/clustering/cmoclust_accum.h) */
    /* -- Subset groups (engine/records/groups/cmogroup.h) -- */
    struct PI_SUBSET_GROUPS *pi_subset_groups; /* membership record, one of the two shared ones, or NULL */
    struct PI_PNOTE_ASSOC *pi_pnote_assoc;     /* its PNOTE association, NULL none */
    /* -- Pool keywords and completion (engine/collat/cmocollat_kw*.cpp) -- */
    unsigned char pi_coupon_given;   /* WAC or COUPON gave a gross coupon; completion nets the fee */
    unsigned char pi_real_balloon;   /* BALLOON REAL */
    /* The small fields below sit here, beside the two above, in the room
    ** the alignment of the pointer after them would leave empty: every
    ** pool of a deal is one of these records. */
    unsigned char pi_source_mark;    /* 0 a line of the deal's own text; 2 moved in from an exploded mega child */
    unsigned char pi_pool_of_pools;  /* set up as a pool of pools (FULL, MEGA, GIANT or the pool data) */
    int32_t pi_n_bv_addl;            /* entries of pi_bv_addl (bond values below): the deal's ADDL_BVINFO tables */
    /* -- The pool's internal record (engine/collat/loandata/cmoloandata.h): NULL stands for
    ** the shared not-set-up placeholder; a private record is made before the
    ** first write and freed with the pool -- */
    struct CMO_PI_INTERNAL *pi_internalp;
    const char *pi_child_trname;  /* the child tranche backing the pool, NULL none (not owned here) */
    double pi_alt_factor;         /* GNMA and GNM2: the alternative factor (entry 3 of the factors), 0 none */
    struct POOL_INFO *pi_ring_nextp; /* next pool of its ring of linked pools (grown together), NULL alone */
    struct MB_WORK *pi_mb_workp;     /* the pool's own calculator work record (payment-to-payment), owned */
    void *pi_child_qelmp;         /* the handle of the child deal backing the pool, NULL none */
    double pi_share_amt;          /* the backing tranche's share amount for this pool */
    /* -- Bond values (engine/collatrun/cmobondval.cpp), set by the collateral entry -- */
    double pi_bv_factor;          /* default table's starting factor; 1.0 when no table applies, 0 not computed */
    double *pi_vbondvals;         /* default table's factors by period (CMO_BV_NPER entries), owned; NULL none */
    double pi_explicit_bv;        /* the pool's own bond value, every table's starting factor when positive */
    struct PI_BVADDL *pi_bv_addl; /* each additional table's factor and vector, owned; NULL none */
    /* -- Single-bond deals (engine/collatrun/cmocollat_run.cpp) -- */
    struct PIBOND *pi_pibondp;    /* the bond's description of a single-bond deal's pool, owned; NULL none */
} POOL_INFO;

/* A pool's subset-group membership: n groups in entries 1 .. n (entry 0 is
** 65535), one flag byte per entry; a negative count: not evaluated. */
typedef struct PI_SUBSET_GROUPS {
    int16_t psg_n;
    uint16_t *psg_groupnos;
    unsigned char *psg_flags;
    int32_t psg_cap;
} PI_SUBSET_GROUPS;

/* The PNOTE association of a pool. */
typedef struct PI_PNOTE_ASSOC {
    char *ppa_name;                   /* the association's name */
    struct POOL_INFO *ppa_pip;        /* the pool it belongs to */
    int32_t ppa_trancheno;            /* its tranche, below 1 none */
} PI_PNOTE_ASSOC;

/* A phase of a loan: a pool image and three fields. */
typedef struct PI_PHASE {
    POOL_INFO phase_pool;
    struct PI_PHASE *phase_nextp;
    int32_t phase_no;
    POOL_INFO *phase_main_pip;
    int32_t phase_nvals;          /* PHASEVAL formulas */
    EXPR *phase_vals;             /* room for CMO_MAX_PHASEVALS, owned */
} PI_PHASE;
enum { CMO_MAX_PHASEVALS = 22 };

static_assert(std::is_trivially_copyable_v<POOL_INFO> && std::is_standard_layout_v<POOL_INFO>,
              "POOL_INFO is a plain record hosts read");
static_assert(std::is_trivially_copyable_v<PI_PHASE> && std::is_trivially_copyable_v<LOANATTR> &&
                  std::is_trivially_copyable_v<PI_ARM> && std::is_trivially_copyable_v<CMO_PISERV_INFO>,
              "pool sub-records are plain records");

/* The shared membership records: not evaluated (a new pool's), and
** evaluated without a subset group (engine/records/groups/cmosubset_group.cpp). */
extern PI_SUBSET_GROUPS CMO_PI_INTERNAL_DUMMY_NOT_SETUP;
extern PI_SUBSET_GROUPS CMO_PI_INTERNAL_DUMMY_SUBSET_GROUPS_SETUP;

/* One of the two shared records, which no pool owns: never freed or
** written through. */
inline bool cm_subset_groups_shared(const PI_SUBSET_GROUPS *p)
{
    return p == &CMO_PI_INTERNAL_DUMMY_NOT_SETUP || p == &CMO_PI_INTERNAL_DUMMY_SUBSET_GROUPS_SETUP;
}

/* ---- Pool records ---- */

/* A zero-filled pool with the shared internal placeholder. */
POOL_INFO *cm_alloc_pip(CMO *cmop);
/* Frees a pool and what hangs off it; the slot is cleared. */
void cm_free_pip(CMO *cmop, POOL_INFO **pipp);
/* Frees what hangs off a pool record, not the record (a phase's image). */
void cm_free_pip_parts(CMO *cmop, POOL_INFO *pip);
double cm_pip_balance(const POOL_INFO *pip);
int cm_pip_is_paiddown(const POOL_INFO *pip);
/* 1 when the deal carries credit-sensitive collateral: it declares the
** whole-loan or an asset-level marker, or one of its pools is not
** agency-guaranteed (GNMA, FNMA, FHLMC, GNM2, FHLMG) or is backed by a
** child deal, or it has no pools; 0 for a deal of agency pools alone,
** whose loans take no defaults. */
int cm_deal_has_credit_collat(const CMO *cmop);
/* The loan identifier as messages print it (long names in full). */
const char *cm_pip_name(const POOL_INFO *pip);

/* A hint for a walk over the pool list that reads much of each record:
** asks the memory for the record CM_POOL_WALK_AHEAD pools past pip's next
** one. The records of a deal read in order lie one after another in their
** block, so that record stands as many of pip's spacings to its next one
** further on; the walk itself only learns the next address when the load
** of pi_nextp comes back, one trip to memory a pool once a deal's records
** no longer fit the caches. Where the guess is wrong the hint wastes a
** load and nothing else: a prefetch reads no memory it may not. */
enum { CM_POOL_WALK_AHEAD = 4 };
inline void cm_pool_walk_ahead(const POOL_INFO *pip)
{
    const POOL_INFO *next = pip->pi_nextp;
    if (!next) return;
    const uintptr_t step = reinterpret_cast<uintptr_t>(next) - reinterpret_cast<uintptr_t>(pip);
    const uintptr_t at = reinterpret_cast<uintptr_t>(next) + step * CM_POOL_WALK_AHEAD;
    __builtin_prefetch(reinterpret_cast<const void *>(at));
}

/* ---- The section and its lines ---- */

void cm_pars_collat(CMO *cmop, int is_cdi);
void cm_pars_master_collat(CMO *cmop);
void cm_pars_upd_master_collat(CMO *cmop);
/* Six (or twelve) prepayment-history values; "NA" stores 99999.0. */
void pars_prephist(CMO *cmop, float *hist, int as_numbers);
void pars_1moprephist(CMO *cmop, float *hist, int as_numbers);
void cmo_pars_collat_line_to_pip(CMO *cmop, POOL_INFO **pipp, int list_mode, int is_cdi, int letter,
                                 POOL_INFO **tailpp, PI_PHASE **phasepp);

/* The rest of a DEFINE COMMON_ASSET_VALUES record: the deal's default
** asset (cmo_common_pip), read as the keywords of an M line. */
void cm_pars_common_asset_values(CMO *cmop);

/* ---- Fixed fields and thin keyword forms ---- */

void cm_pars_loanid(CMO *cmop, POOL_INFO *pip, int is_cdi);
int cm_pars_wala(CMO *cmop, POOL_INFO *pip);
void cm_pars_agency(CMO *cmop, POOL_INFO *pip);
void cm_pars_factor(CMO *cmop, POOL_INFO *pip, POOL_INFO *prevp, int level);
void cm_pars_wac(CMO *cmop, POOL_INFO *pip, POOL_INFO *unmodp, int level);
void cm_pars_origbal(CMO *cmop, POOL_INFO *pip, POOL_INFO *unmodp, int level);
void cm_pars_servfee(CMO *cmop, POOL_INFO *pip, POOL_INFO *unmodp, int level);
void cm_pars_remterm(CMO *cmop, POOL_INFO *pip, POOL_INFO *secondp, int64_t *datep, int level);
void cm_pars_origterm(CMO *cmop, POOL_INFO *pip, int64_t *datep, int level);

/* ---- Pool keywords ---- */

enum { PI_N_ADDL = 149, CMO_PI_ADDL_HASH_SLOT = 0, CMO_AGENCY_HASH_SLOT = 7 };
extern const char *const pi_addl_list[PI_N_ADDL + 1];
extern const char *const qelmagency_name_mbs[PI_N_AGENCIES + 1];
extern const int allowed_unmodified_keyword_list[];
extern const int allowed_collat_keywords_preset_list[];
extern const int allowed_collat_keywords_before_remterm_list[];
extern const int allowed_reremic_collat_keywords_list[];
extern const int allowed_swap_collat_keywords_list[];
extern const int allowed_wb_collat_keywords_list[];
extern const int allowed_collat_keywords_after_nextstage_list[];
extern const int allowed_collat_keywords_for_arm_list[];

/* Builds the keyword and agency hashes of an environment (slots 0 and 7). */
int cm_make_collat_hashes(NORVASYS *sysp, HASH_TABLE **kw_slotp, HASH_TABLE **agency_slotp);
/* Raises the not-allowed message at level when keyword number kw is not in
** list; 1 when allowed (or the check does not run). */
int cmo_check_keyword_allowed(CMO *cmop, const int *list, int kw, int level, const char *loanid,
                              const char *suffix);
POOL_INFO *cm_pars_pool_keywords(CMO *cmop, POOL_INFO **pipp, int in_collat_section, int defines_pool,
                                 POOL_INFO *prior_pip, int record_letter, const int *allowed,
                                 POOL_INFO **last_pip_slot, PI_PHASE **phase_slot, int *xprefund_flag,
                                 int keyword_mode);

/* ---- Services of later work ----
** The section calls these on every line; they are not built yet and raise
** "<function>: not yet supported". Tests and the fuzz target set the seam
** to a recording double (name: the function's name). */
typedef void (*CMO_COLLAT_SVC_FCN)(CMO *cmop, const char *name, POOL_INFO *pip);
extern CMO_COLLAT_SVC_FCN cm_collat_svc_double;
int cm_pool_delay_days(CMO *cmop, POOL_INFO *pip);
void cm_calc_static_loanvals(CMO *cmop, POOL_INFO *pip);

/* ---- Parsed pool checks (engine/collat/cmocollat_check.cpp) ---- */

/* Checks and completes a parsed pool: contributed cash flows, schedule
** presence and shape, property balances, the default prepayment history,
** the host's pool hook. defines_pool: 1 when the line defines the pool;
** had_cpr: 1 when the pool's own CPR record was the last one read. */
void cm_check_parsed_pip(CMO *cmop, POOL_INFO *pip, int defines_pool, int had_cpr);
/* Rolls a kept pool's months-till counters from the deal issue date to the
** update being read (an update under REAL_COLLAT). */
void cm_roll_down_real_collat_info(CMO *cmop, POOL_INFO *pip);
/* Subtracts elapsed months; with a period of 1 or more a result below 1
** moves up by whole periods. */
void roll_down_ntill(CMO *cmop, int32_t *ntillp, int elapsed, int period);

/* ---- Collateral completion (engine/collat/cmocollat_process.cpp) ---- */

/* Run once by the loading driver after the first pass's files. */
void cm_pars_process_collat_info(CMO *cmop);
/* The default pool category of the deal (pool_category_namelist index). */
int cm_assgn_default_pi_category(CMO *cmop);
/* The pool's UNMODIFIED copy; made when create is set, else NULL when missing. */
POOL_INFO *cm_get_unmodified_pip(CMO *cmop, POOL_INFO *pip, int create);
/* Mode 0 saves the deal's maximum pool terms, any other mode restores them. */
void cm_save_init_max_pools_terms(CMO *cmop, int mode);
extern const char *const pool_category_namelist[];

/* ---- Group-note links and group expiry periods (engine/collat/cmocollat_grouplinks.cpp) ---- */

/* Raises a group's two yield-maintenance expiry periods to those of its
** child groups (children without collateral flags refreshed first). */
void cm_refresh_group_ym_expire_per(CMO *cmop, struct GROUP *gp);
/* Unlinks the group's note tranches from their notes; the linked count becomes 0. */
void cm_remove_group_pnote_assoc(CMO *cmop, struct GROUP *gp);
/* Links every associated note's tranche to it again and recounts the groups. */
void cm_reconnect_group_pnote_assoc(CMO *cmop);

/* ---- Mega deals after parsing (engine/collat/cmocollat_mega.cpp) ---- */

/* A mega or giant deal: one pass-through tranche of the deal size at the
** reported coupon (floated with the collateral when marked), checked
** against the collateral's net coupon; its block takes the collateral's
** day count. */
void cm_complete_mega_deal(CMO *cmop);

#endif
