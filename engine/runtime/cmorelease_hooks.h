/*
** The release hooks of the teardown: the table through which the folders
** above the base release their own records of a deal, so that the
** teardown (cmoteardown.cpp) names none of them.
**
** Ownership: each step's records belong to the folder named beside the
** step; its hook releases them and clears their fields. The table holds
** function pointers only and is never freed.
*/
#ifndef CMORELEASE_HOOKS_H
#define CMORELEASE_HOOKS_H

struct CMO;

/* ---- Release hooks ----
**
** The deal record holds records that folders above the base own (payment
** rules, collateral transactions, result stores, the host's handles ...).
** The teardown does not name their releases: each owning folder registers
** a hook for its step, and cm_free runs the steps in the order of this
** list, between its own releases. The order is the one a deal's records
** need: a record goes before the records it names by pointer are gone
** (the result stores before the tranches they describe, the loans before
** the borrower programs their lists name, the snapshots before the child
** deals whose copies they hold). A hook releases only its own folder's
** records, clears the fields it released and does nothing for fields
** already empty: it runs on every cm_free, also of a record whose content
** went once before (cmo_ifini after a cm_free), so nothing goes twice.
**
** Registration: a hook is registered by a namespace-scope object
** (CM_RELEASE_HOOK) in the object file that defines the release, so the
** hook is in the program exactly when the release's code is. The engine is
** one static library whose unused objects the linker drops: a hook in a
** file of its own would be dropped with it, and an init function in the
** interface would miss the deals that programs open below it. Registration
** runs during static initialisation, before main and before any deal is
** opened; the table is constant-initialised (all empty), so no order of
** initialisation between files matters. A step whose hook is not in the
** program has no records to release (its folder's code is not linked) and
** is passed over. */
enum CMO_RELEASE_STEP {
    CMO_REL_DBG_WATCHES,       /* the debugger's watches (waterfall) */
    CMO_REL_KEPT_CLASS_PART,   /* the class source of payments outside a rule (waterfall) */
    CMO_REL_TRIG_SAVE_FREELIST, /* the trigger save lists put back for reuse (period) */
    CMO_REL_COLLAR_BLKLIST,    /* the collar search list (accounting) */
    CMO_REL_RUN_FILES,         /* the run's report file and present-value snapshots (cfrun) */
    CMO_REL_DEALREF_LINKS,     /* the deal's references, re-parse records and deal parts (load) */
    CMO_REL_PARS_PFILES,       /* the reader's parse-file slots (load) */
    CMO_REL_INTERNAL_PARSE,    /* the reader's internal parse fields, before its buffers (load) */
    CMO_REL_DEAL_CLOSE,        /* the reader's buffers and files (load) */
    CMO_REL_CDU_SUP_INFOS,     /* the update files' supplementary texts (load) */
    CMO_REL_CDU_SAVE_AREAS,    /* the update-file save areas (clock) */
    CMO_REL_CDU_FILE,          /* the open update file (clock) */
    CMO_REL_VALUE_READER_FIELDS, /* what the value and name readers keep in the deal (lang) */
    CMO_REL_CDL_CLOSE,         /* the loan-history file (collat) */
    CMO_REL_ADDL_INFO_BUFS,    /* the additional-information results (addlinfo) */
    CMO_REL_HPI,               /* the host's house-price index file (addlinfo) */
    CMO_REL_DEAL_ALTIDS,       /* the deal-level alternate identifiers (dealdb) */
    CMO_REL_INSTRUCT,          /* in-memory deal text records (load) */
    CMO_REL_LOANDATA_TABLES,   /* the loan-data name tables, with the side records (collat) */
    CMO_REL_HOLDBACK,          /* the holdback record (cfrun) */
    CMO_REL_GROUP_ADDLCFS,     /* the groups' added cash flows (cfrun) */
    CMO_REL_LEDGER_XFER,       /* the ledger transfers (cfrun) */
    CMO_REL_DRF_LIST,          /* the reset-forecast records (workers) */
    CMO_REL_ADDLX_LIST,        /* items a host added, with their rules (workers) */
    CMO_REL_DRF_QUERY,         /* the cached reset-forecast query (workers) */
    CMO_REL_V_PICMOP,          /* the pool list of the deal's domain (load) */
    CMO_REL_DOMAIN_PCTS,       /* the domain percentages (load) */
    CMO_REL_DISPATCH_FIELDS,   /* the dispatcher's fields (load) */
    CMO_REL_CREDIT_MODEL,      /* the credit model (records) */
    CMO_REL_MAIN_POOLS,        /* the weighted-average pool, then the main list and the lists on it (groups) */
    CMO_REL_REINV_POOLS,       /* the reinvestment pools (collat) */
    CMO_REL_TRANSACTS,         /* the applied collateral transactions (collat) */
    CMO_REL_TRANSACT_SETS,     /* the collateral transaction sets (collat) */
    CMO_REL_BP_LIST,           /* the borrower programs, after the loans (collat) */
    CMO_REL_MBSPOOL_STATE,     /* the pool-deal state and its connection (dealdb) */
    CMO_REL_CALC_BLOCKS,       /* the miscellaneous calculator blocks, then the pool block (collatrun) */
    CMO_REL_BOND_VECTS,        /* the bond calculator record's vectors (calcbridge) */
    CMO_REL_ASSET_EXPRS,       /* the asset expressions and their hash (lang) */
    CMO_REL_DEFINEVARS,        /* the #var declarations and table (lang) */
    CMO_REL_SYMBOL_TABLE,      /* the deal's name lists (symbols) */
    CMO_REL_GROUP_TABLE,       /* the groups, each with what it owns, then the group table (groups) */
    CMO_REL_DEAL_INFO,         /* what the deal-information records keep in the deal (load) */
    CMO_REL_ABSI_REFS,         /* the asset-summary records (records) */
    CMO_REL_DECLARATIONS,      /* the declarations (lang) */
    CMO_REL_TOLERANCES,        /* the tolerances (records) */
    CMO_REL_SCEN_DSKIOP,       /* the result stores, before the tranches they describe (results) */
    CMO_REL_FORCE_RULES,       /* the runs' forced day-count and business-day rules (cfrun) */
    CMO_REL_STATS_STATE,       /* the statistics vectors and parameters (calc) */
    CMO_REL_TRSUPP_MEMO,       /* the pool-support memo (query) */
    CMO_REL_TAX_TRUSTS,        /* the tax trusts, which name tranches by number only (accounting) */
    CMO_REL_TAXCF_STATE,       /* the tax cash-flow state (accounting) */
    CMO_REL_TAX_ISSUE_HANDLE,  /* the tax issue's own handle (api) */
    CMO_REL_PB_SCEN_STAGES,    /* the blocks' scenario stages (records) */
    CMO_REL_DECLARED_TRANCHES, /* the block chain and the tranche list (lang) */
    CMO_REL_AGGUNIONS,         /* the unions of payment-to-payment mode (period) */
    CMO_REL_RPL_TREATED,       /* the RPL-treated amounts (waterfall) */
    CMO_REL_DEAL_PAYRULES,     /* the payment rules (rules) */
    CMO_REL_BLOCK_TERMS,       /* the deal's scratch cap/floor row and default business centre (records) */
    CMO_REL_SETTINGS_FIELDS,   /* the settings (lang) */
    CMO_REL_RUMP_HANDLE,       /* a child deal's own handle (workers) */
    CMO_REL_CFASSUM_COPIES,    /* the copies of the cash-flow assumptions (cfrun) */
    CMO_REL_NOACT_SAVE,        /* the no-activity save record (collatrun) */
    CMO_REL_INDEX_USE,         /* the index-use records and zone lists (reftab) */
    CMO_REL_FOREX_LISTS,       /* the exchange-rate lists (workers) */
    CMO_REL_LOANVAL_ANCHORS,   /* the loan-value anchors (groups) */
    CMO_REL_CLUSTER_STRID,     /* the clustering string table, with the whole deal only (clustering) */
    CMO_REL_N
};

/* The release of one step: the deal's records of one folder. */
typedef void (*CMO_RELEASE_FCN)(struct CMO *cmop);

/* Sets the hook of a step. A step has one owner, the folder named beside
** it above, which registers it once. */
void cm_release_hook_set(enum CMO_RELEASE_STEP step, CMO_RELEASE_FCN fcn);

/* The hook of a step, or NULL while none is registered. */
CMO_RELEASE_FCN cm_release_hook(enum CMO_RELEASE_STEP step);

#define CM_RELEASE_HOOK_CAT2(a, b) a##b
#define CM_RELEASE_HOOK_CAT(a, b) CM_RELEASE_HOOK_CAT2(a, b)
/* Registers fcn for step at static initialisation; one use per step, at
** namespace scope in the file that defines the release. */
#define CM_RELEASE_HOOK(step, fcn)                                                                        \
    [[maybe_unused]] static const bool CM_RELEASE_HOOK_CAT(cm_release_hook_registered_, __LINE__) =        \
        (cm_release_hook_set((step), (fcn)), true)

/* ---- Release hooks of an environment ----
**
** An environment (CMOENV) and its cross-deal cache (XENV) hold tables that
** the readers and services above the base load into them. The release of
** an environment (cmo_free_cmoenvp) and of a cache (cmo_free_xenvp) runs
** their owners' hooks in the order of these lists, between its own
** releases, as the teardown does for a deal; a hook clears what it
** released, so a second run finds nothing to release. Registration as for
** the deal's steps (CM_ENV_RELEASE_HOOK, CM_XENV_RELEASE_HOOK). */
enum CMO_ENV_RELEASE_STEP {
    CMO_ENVREL_STANDARDIZE_TYPENAMES, /* the standardised type names (lang) */
    CMO_ENVREL_REFTABLES,      /* the reference tables (reftab) */
    CMO_ENVREL_FOREX,          /* the exchange rates, which name the currencies (workers) */
    CMO_ENVREL_CURRENCIES,     /* the currencies (workers) */
    CMO_ENVREL_ABSSUMID,       /* the asset-summary identifiers (reftab) */
    CMO_ENVREL_LEGEND_TABLES,  /* the legend tables (reftab) */
    CMO_ENVREL_MSA_TABLES,     /* the metropolitan-area tables (api) */
    CMO_ENVREL_INDEXES_IDL,    /* the index catalogue (reftab) */
    CMO_ENVREL_FILENAME_CACHE, /* the file-name cache, after the index records (load) */
    CMO_ENVREL_RATECRVS,       /* the rate curves, after the environment's hash tables (reftab) */
    CMO_ENVREL_LOANDATA_TMPBUFF, /* the loan-data scratch buffer (collat) */
    CMO_ENVREL_COMB_BDPS,      /* the combined business-day rules (lang) */
    CMO_ENVREL_BDCENTERS,      /* the business-day centres, after the combined rules (reftab) */
    CMO_ENVREL_LOANCF_VECTS,   /* the loan cash-flow vectors (cfrun) */
    CMO_ENVREL_PARENT_PIPS,    /* the parent pools of the pool-support queries (query) */
    CMO_ENVREL_UNIQID,         /* the unique pool identifiers (workers) */
    CMO_ENVREL_STL_SCRATCH,    /* the student-loan step's scratch (loanstep) */
    CMO_ENVREL_N
};

enum CMO_XENV_RELEASE_STEP {
    CMO_XENVREL_IDL_CACHE,     /* the cached IDL tables (reftab) */
    CMO_XENVREL_IDX_FILES,     /* the cached index-history files (reftab) */
    CMO_XENVREL_N
};

struct CMOENV;
struct XENV;

/* The release of one step of an environment or a cache. */
typedef void (*CMO_ENV_RELEASE_FCN)(struct CMO *cmop, struct CMOENV *envp);
typedef void (*CMO_XENV_RELEASE_FCN)(struct CMO *cmop, struct XENV *xenvp);

void cm_env_release_hook_set(enum CMO_ENV_RELEASE_STEP step, CMO_ENV_RELEASE_FCN fcn);
CMO_ENV_RELEASE_FCN cm_env_release_hook(enum CMO_ENV_RELEASE_STEP step);
void cm_xenv_release_hook_set(enum CMO_XENV_RELEASE_STEP step, CMO_XENV_RELEASE_FCN fcn);
CMO_XENV_RELEASE_FCN cm_xenv_release_hook(enum CMO_XENV_RELEASE_STEP step);

#define CM_ENV_RELEASE_HOOK(step, fcn)                                                                    \
    [[maybe_unused]] static const bool CM_RELEASE_HOOK_CAT(cm_env_release_hook_registered_, __LINE__) =    \
        (cm_env_release_hook_set((step), (fcn)), true)
#define CM_XENV_RELEASE_HOOK(step, fcn)                                                                   \
    [[maybe_unused]] static const bool CM_RELEASE_HOOK_CAT(cm_xenv_release_hook_registered_, __LINE__) =   \
        (cm_xenv_release_hook_set((step), (fcn)), true)

#endif
