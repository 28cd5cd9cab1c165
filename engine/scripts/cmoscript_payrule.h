/*
** Deal scripts: PAYRULE scripts, payment rules written as scripts. Besides
** the ordinary statements a PAYRULE script has five of its own:
**
**   CLASSIC { rules }                   a section of classic payment rules
**   xxPAY [BLOCK] [pay-what] (targets) [FROM source] [AMOUNT expr] ;
**   ACCRETE [BLOCK|CLASS] (target) [INTO source] [AMOUNT expr] ;
**   DISTRIB_FROM_COLLECTION_TO_CLASSES ;
**   REFRESH_CLASS_TREE ;
**
** Each is a node of kind SN_KIND whose sn_sub is the keyword's position in
** script_PAYRULE_keyword_list and whose sn_stmt is a SCRIPT_PAYRULE_STMT.
** The statement owns its target groups (with their name copies) and its
** AMOUNT expression; they are freed with the node. A CLASSIC section's
** rules belong to the deal: the section follows the deal's payment rules
** in their chain of rule lists and is freed with them.
*/
#ifndef CMOSCRIPT_PAYRULE_H
#define CMOSCRIPT_PAYRULE_H

#include "engine/scripts/cmoscript.h"

struct BLOCK;
struct CLASS;
struct PAYRULE_LIST;

/* "CLASSIC", "xxPAY", "ACCRETE", "DISTRIB_FROM_COLLECTION_TO_CLASSES",
** "REFRESH_CLASS_TREE", then NULL. */
extern const char *const script_PAYRULE_keyword_list[];
/* "none", "BLOCK", "CLASS". */
extern const char *const payrule_target_type_list[];
/* "none", "COLLECTION", "CLASS". */
extern const char *const payrule_cash_source_list[];
/* "none", "PRINCIPAL", "INTEREST", ... (the pay-whats of xxPAY). */
extern const char *const payrule_paywhat_list[];
/* "FROM", "AMOUNT". */
extern const char *const payrule_pay_option_list[];
/* "INTO", "AMOUNT". */
extern const char *const payrule_accrete_option_list[];

enum {
    PAYRULE_KW_CLASSIC = 0, PAYRULE_KW_XXPAY = 1, PAYRULE_KW_ACCRETE = 2, PAYRULE_KW_DISTRIB = 3,
    PAYRULE_KW_REFRESH = 4
};
enum { PAYRULE_TARGET_NONE = 0, PAYRULE_TARGET_BLOCK = 1, PAYRULE_TARGET_CLASS = 2 };
enum { PAYRULE_SOURCE_NONE = 0, PAYRULE_SOURCE_COLLECTION = 1, PAYRULE_SOURCE_CLASS = 2 };

/* One target of a group. */
typedef struct SCRIPT_PAYRULE_TARGET {
    struct SCRIPT_PAYRULE_TARGET *spt_next;
    char *spt_name;                 /* as written, owned */
    int spt_no;                     /* block number, or the class's number */
    struct BLOCK *spt_blkp;         /* the block when the parse found it */
    struct CLASS *spt_classp;       /* the class */
} SCRIPT_PAYRULE_TARGET;

/* One PAYRULE statement. */
typedef struct SCRIPT_PAYRULE_STMT {
    int psr_target_type;            /* payrule_target_type_list */
    int psr_paywhat;                /* payrule_paywhat_list (xxPAY) */
    STRV *psr_targets;              /* groups: SCRIPT_PAYRULE_TARGET lists */
    int psr_source_type;            /* payrule_cash_source_list */
    struct CLASS *psr_source_class; /* the source class of a CLASS source */
    EXPR psr_amount;                /* the AMOUNT expression, or NULL */
    struct PAYRULE_LIST *psr_rule_section; /* CLASSIC: its rules (the deal's) */
} SCRIPT_PAYRULE_STMT;

/* Parts of the statement parser. */
void cm_pars_payrule_target_list(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np, SCRIPT_PAYRULE_STMT *stmtp);
void cm_pars_payrule_source(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np, SCRIPT_PAYRULE_STMT *stmtp);
/* A name of at most max characters, optionally between double quotes,
** into buf (max + 1 bytes); nonzero (with "bad <what> name" recorded and
** the token skipped) when it could not be read. */
int cm_script_pars_name(CMO *cmop, SCRIPT_HANDLE *shp, char *buf, int max, const char *what);
/* The source of a statement written without one (option_word: "FROM" or
** "INTO", named by the message on conflicting targets). */
void cm_script_build_default_source(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np, SCRIPT_PAYRULE_STMT *stmtp,
                                    const char *option_word);

/* The debug bridge between the payment-rule debugger and a PAYRULE script:
** the script's mode handed to the rule debugger, and taken back. */
void cm_payrule_dbg_scrhdlp_to_cmop(CMO *cmop, SCRIPT_HANDLE *shp);
void cm_payrule_dbg_cmop_to_scrhdlp(CMO *cmop, SCRIPT_HANDLE *shp);

/* Releases the statement record of a node of a PAYRULE script. */
void cm_free_payrule_stmt(CMO *cmop, SCRIPT_PAYRULE_STMT **stmtpp);

#endif
