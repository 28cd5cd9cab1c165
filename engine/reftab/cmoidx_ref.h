/*
** Index references in deal text and the deal's record of index use.
**
** cm_pars_index_force reads an index reference at the record cursor and
** gives its catalogue number; while a reader has zone checking on
** (cmo_checking_zone_index_dependency) each reference is also noted in the
** deal's current zone list, which the reader inspects and then hands on to
** the zone it kept aside (cm_append_zone_indref). cm_set_index_used2 marks
** an index and its subname as used by the deal.
**
** A reference is a plain name with an optional subname and lag in
** parentheses, or the function form INDEX(name, "subname", lag); names
** resolve through the environment's catalogue, the old aliases, INDEXES.IDL
** and, where the caller allows it, a new extended index.
**
** Ownership: zone lists and the per-index use records (INDEX_INFO with its
** INDEX_HIST subname records) belong to the deal, in its memory context;
** cm_free_index_use releases them with the deal.
*/
#ifndef CMOIDX_REF_H
#define CMOIDX_REF_H

#include <cstdint>

#include "engine/runtime/cmo.h"

/* Subname markers. */
#define CMO_SUBNAME_NONAME "NONAME"
#define CMO_SUBNAME_IAC "IAC"
#define CMO_SUBNAME_0DELAY "0DELAY"
#define CMO_SUBNAME_RDELAY "RDELAY"

enum {
    CMO_INDEX_SUBNAME_LEN = 20,      /* a subname as read */
    CMO_MAX_INDEXSUBNAME_CHARS = 29, /* a subname as held */
    CMO_INDEX_LAG_BASE = 10000,      /* a lag code is the lag plus this */
    CMO_INDEX_MIN_LAG = -1200,
    CMO_INDEX_UNKNOWN = 25
};

/* An initial-value slot that holds no INITIAL INDEX value. */
inline constexpr double CMO_INDEX_INIT_UNSET = -1007.0;

/* Use bits of cm_set_index_used2. */
enum { INDEX_USE_COUPON = 1, INDEX_USE_EXPR = 2, INDEX_USE_LOAN = 4, INDEX_USE_CHILD = 8, INDEX_USE_PREPAY = 32 };

/* One entry of a zone list: an index referenced in the zone. */
typedef struct ZONE_INDREF {
    struct ZONE_INDREF *zone_next;
    int32_t zone_indexno;
    int32_t zone_has_subname; /* 1 once a reference gave a subname */
    int32_t zone_lag;         /* lag code of the last reference, 0 none */
} ZONE_INDREF;

/* A subname under which an index is used. */
typedef struct INDEX_HIST {
    struct INDEX_HIST *cmih_next;             /* ascending byte order */
    char cmih_subname[CMO_MAX_INDEXSUBNAME_CHARS + 1];
    int32_t cmih_no;                          /* sequence number from 1 */
    int32_t cmih_use;                         /* use bits */
    uint8_t cmih_ordinary;                    /* 0 for the marker subnames */
    int32_t cmih_flags;                       /* INDEX_HIST_VARIANT */
    double cmih_tax_val;                      /* TAX_INDEX of the subname */
    /* -- initial value and monthly history (index-value look-up) -- */
    double cmih_init_val;                     /* INITIAL INDEX of the subname; -1007.0 none */
    double *cmih_vindexhist;                  /* one value a month from cmih_start_date, owned */
    int32_t cmih_max_nindexhist;              /* slots of cmih_vindexhist */
    int64_t cmih_start_date;                  /* month of slot 0 (YYYYMMDD); 0 no history */
    int64_t cmih_end_date;                    /* last month with a value */
    /* -- determination-day settings (DEFINE INDEX_DETERMINATION_DAY) -- */
    uint8_t cmih_determ_flag;                 /* dates are moved to the determination day */
    uint8_t cmih_determ_defined;              /* a determination rule was declared */
    uint8_t cmih_determ_day;                  /* day of month; 0 not yet known */
    uint8_t cmih_determ_ndays;                /* business days before the reset (DEFINE INDEX_DETERMINATION_DAY) */
    struct BUSINESSDAY *cmih_lookback_bdp;    /* LOOKBACK rule, owned, or NULL */
    struct BUSINESSDAY *cmih_determ_bdp;      /* determination rule, owned, or NULL */
    /* -- values at the settlement and at the index date (engine/clock/cmoclock_idx.cpp) -- */
    int32_t cmih_ahead_mos;                   /* months the history reaches beyond the filled month */
    double cmih_settle_val;
    double cmih_index_date_val;
    /* -- history reading (engine/reftab/cmoidxfile.cpp, cmoindex.cpp) -- */
    int32_t cmih_col;                         /* IDX column; -999 none */
    uint8_t cmih_col_missing;                 /* no column of its own: the index's first is used */
    int32_t cmih_first_value_row;             /* first row above 0 with a value */
    uint8_t cmih_source;                      /* 2: read from INTERNAL_IDX_INFO */
    double *cmih_saved_vindexhist;            /* a child deal's saved history, owned */
    int32_t cmih_saved_n;
    int64_t cmih_saved_start_date;
    int64_t cmih_saved_end_date;
} INDEX_HIST;

enum { INDEX_HIST_VARIANT = 1 }; /* the subname is an explicit VARIANT of the index */

/* The active subnames: filled from the index-history file. */
inline bool cm_index_hist_active(const INDEX_HIST *hp) { return (hp->cmih_use & 7) != 0 || (hp->cmih_use & 0x58) == 0; }

/* A forecast-resolution subname of an index. */
typedef struct INDEX_FCAST_SUBNAME {
    struct INDEX_FCAST_SUBNAME *ifs_next;
    char ifs_name[CMO_MAX_INDEXSUBNAME_CHARS + 1];
} INDEX_FCAST_SUBNAME;

/* A value vector of an index or of a forecast entry (filled by the
** interface's index-forecast setting). Cell k is the value k periods after
** the deal's current period; in dated mode the cells carry dates. */
typedef struct INDEX_VECT {
    double *ivect_values;
    int64_t *ivect_dates;          /* YYYYMMDD, dated mode */
    int32_t ivect_count;
    int32_t ivect_method;          /* INDEX_VECT_DATED: look up by date */
    uint8_t ivect_determ;          /* the dates are determination dates already */
    uint8_t ivect_placeholder;     /* the values are defaults put in for the caller */
    uint8_t ivect_use_proxy;       /* the index's proxy stands in for these values */
    int32_t ivect_cap;             /* values allocated, when a buffer is kept for its readers */
} INDEX_VECT;

enum { INDEX_VECT_DATED = 2 };

/* Look-up state of a value vector. */
typedef struct INDEX_VSTATE {
    int32_t ivs_count_override;    /* used instead of the count when above 0 */
    int32_t ivs_pos;               /* remembered position of the dated look-up */
    int32_t ivs_set;               /* 1 once a forecast was copied in */
} INDEX_VSTATE;

/* One forecast entry of an index, by forecast name. */
typedef struct INDEX_FCAST {
    struct INDEX_FCAST *fcast_next;
    char fcast_name[64];
    uint8_t fcast_default;         /* the entry used when no name is asked for */
    INDEX_VECT *fcast_vectp;       /* or NULL */
    INDEX_VSTATE fcast_state;
    int32_t fcast_ncells;          /* highest cell filled through the caller's callback */
    /* -- per-scenario copies of the host's forecast (engine/cfrun/cmoi_indexfc.cpp) -- */
    int32_t fcast_pending;         /* 0 once a forecast was set */
    INDEX_VECT **fcast_vscen;      /* one copy per scenario slot, owned when fcast_owned */
    int32_t fcast_nscen;
    uint8_t fcast_owned;           /* made by the forecast setting; freed with the deal */
    int32_t fcast_trim_saved[2];   /* lengths a side projection trims and puts back */
} INDEX_FCAST;

/* The proxy of an index: another index plus a spread, or a constant rate
** (index number -999). */
typedef struct INDEX_PROXY {
    int32_t proxy_indexno;         /* -999: the spread is a constant rate */
    double proxy_spread;
    int32_t proxy_saved_indexno;
    double proxy_saved_spread;
} INDEX_PROXY;

/* The deal's use of one index. */
typedef struct INDEX_INFO {
    uint8_t cmi_used;                /* 1 used, 2 used as a proxy only */
    int32_t cmi_referenced_by_flag;  /* use bits */
    int32_t cmi_max_lag;
    INDEX_HIST *cmi_subnamep;
    int32_t cmi_n_subnames;
    INDEX_HIST *cmi_first_subnamep;  /* cmi_subnamep as of the last fill of the handle's index table */
    double cmi_aux1;                 /* two values exported to the host through the handle's index table */
    double cmi_aux2;
    /* -- index-value look-up (engine/reftab/cmoindex_val.cpp) -- */
    double cmi_init_value;           /* INITIAL INDEX; -1007.0 not set */
    int32_t cmi_n_init_values;       /* at least 1 once an INITIAL INDEX was given */
    INDEX_FCAST *cmi_fcastp;         /* forecast entries of the current scenario, or NULL */
    INDEX_VECT *cmi_vectp;           /* the index's own value vector, or NULL */
    INDEX_VSTATE cmi_vstate;
    int32_t cmi_ncells;              /* highest cell filled through the caller's callback */
    INDEX_PROXY *cmi_proxyp;         /* combination: component and spread, or NULL */
    uint8_t cmi_kind;                /* 32, 64 or 96: no history of its own */
    uint8_t cmi_has_history;         /* history usable for periods up to the current one */
    uint8_t cmi_own_cells;           /* current value from cell 0 of the value vector */
    int64_t cmi_index_date;          /* compared with a block's need date */
    char *cmi_init_msg;              /* missing-initial-index message, kept once, owned */
    /* -- the catalogue's view (engine/reftab/cmoidx_cat.cpp) -- */
    char *cmi_name;                  /* the catalogue name, owned, or NULL */
    char *cmi_fullname;              /* the full name, owned, or NULL */
    uint8_t cmi_needs_history;       /* a standard index with history (numbers 0 to 21) */
    uint8_t cmi_fallback;            /* may fall back on the UNKNOWN index's initial value */
    uint8_t cmi_init_value_set;      /* cmi_init_value taken from the UNKNOWN index */
    int64_t cmi_earliest_need_date;  /* earliest date a block settling with the deal needs it, 0 none */
    /* -- values at the settlement (engine/clock/cmoclock_idx.cpp) -- */
    double cmi_fixed_val;            /* a fixed value of the index, used when above 0 */
    double cmi_settle_val;           /* the value at the settlement; -1000.0 none */
    INDEX_HIST *cmi_first_histp;     /* the first history */
    uint8_t cmi_inherited;           /* taken over from a child deal (engine/collat/cmocollat_index.cpp) */
    /* -- references, declarations and initial values -- */
    INDEX_FCAST_SUBNAME *cmi_resolved_subnamep; /* forecast-resolution subnames, owned */
    INDEX_HIST *cmi_init_subnamep;   /* INITIAL INDEX per subname (subname and value only), owned */
    uint8_t cmi_referenced_late;     /* first referenced after the deal files were read */
    uint8_t cmi_trigger;             /* INITIAL INDEX ... TRIGGER */
    uint8_t cmi_defined;             /* DEFINE INDEX named the index in this deal */
    uint8_t cmi_proxy_kind;          /* 1 PROXY or ESTIMATE_REF of DEFINE INDEX, 2 set by the host */
    double cmi_tax_value;            /* TAX_INDEX */
    /* -- the host's forecasts per scenario (engine/cfrun/cmoi_indexfc.cpp) -- */
    INDEX_VECT **cmi_vscen_vectp;    /* one copy per scenario slot, owned; cmi_vectp is the current one */
    int32_t cmi_n_scen_fcasts;
    int32_t cmi_fcast_state;         /* pending flag of the plain index, 0 once set */
    /* -- index histories read (engine/reftab/cmoidxfile.cpp, cmoindex.cpp) -- */
    char *cmi_missing_col_msg;       /* the IDX file's missing-column note, owned */
    /* -- host changes of the index (engine/addlinfo/cmoaddlinfo_index.cpp) -- */
    uint8_t cmi_has_inherited_val;   /* cmi_aux2 holds a value taken from another index */
    /* -- forecast lengths a side projection trims and puts back (engine/symvalues/cmosymbl_pvpool.cpp) -- */
    int32_t cmi_trim_saved[2];
    /* -- the index history an update file carries (engine/cduwrite/qelmwcdu_idxhist.cpp) -- */
    double cmi_value_mark;           /* CMI_NO_HISTORY_TO_WRITE: the index has no history to write */
    int32_t cmi_months_per_step;     /* months one value stands for; 1 or less: one month */
    double cmi_start_value;          /* the value a look-back starts from */
    double cmi_cur_value;            /* the current value */
} INDEX_INFO;

/* The value mark of an index with no history to write. */
inline constexpr double CMI_NO_HISTORY_TO_WRITE = -1002.0;

enum { INDEX_INIT_MSG_SIZE = 2001 };

/* The deal's record of an index, its vector grown to the environment's
** highest index number when the number lies beyond it; NULL when the number
** is outside the environment's range. The pointer is good until the vector
** grows again. */
INDEX_INFO *cm_deal_index_info(CMO *cmop, int indexno);

/* ---- Reading references ---- */

/* The index number of the reference at the cursor. subname: room for
** CMO_INDEX_SUBNAME_LEN + 1 characters holding the default subname, or
** NULL; a subname written in the reference replaces it. must_exist: an
** unknown name raises "Unknown index name %s"; otherwise it gives -1 with
** the cursor put back. lagp receives the lag code when a lag is written. */
int cm_pars_index_force(CMO *cmop, char *subname, int must_exist, int add_missing, int32_t *lagp);

/* The catalogue number of an index name as a reference resolves it
** (name list, old names, MISC_n, INDEXES.IDL, and a new extended index
** when add_missing is set); -1 when nothing matches. */
int cm_index_resolve_name(CMO *cmop, const char *name, int add_missing);

/* ---- Index use ---- */

/* The sequence number of a subname of an index (registering it first,
** use bits 0); 0 when the index has no record of it. */
int cmo_index_subname_to_no(CMO *cmop, int indexno, const char *subname);

/* Marks the index (and its subname) used with the use bits; returns the
** deal's record of the index. histpp, when given, receives the subname's
** record (NULL when none was made). */
INDEX_INFO *cm_set_index_used2(CMO *cmop, int indexno, const char *subname, const char *resolution_name, int bits,
                               int unused, INDEX_HIST **histpp);

/* Merges a dated monthly vector into another: the target (vector, slot
** count, first and last month, updated in place) grows to cover both
** ranges; each month of the source fills a gap of the target (0.0 or
** -1007.0) when gaps_only is set, else the larger value is kept (an NA of
** the source marks a target month holding 0.0). At most src_n source slots
** are read. */
void cmo_merge_vectors_with_start_dates(CMO *cmop, double **vectp, int32_t *np, int64_t *startp, int64_t *endp,
                                        const double *src, int32_t src_n, int64_t src_start, int64_t src_end,
                                        int gaps_only);

/* ---- Zones ---- */

/* Notes a reference in the current zone list (negative numbers ignored). */
void cm_set_zone_indref(CMO *cmop, int indexno, int has_subname, int lag);
/* Ends a nested zone: saved becomes current again, with every entry of the
** nested list added to it; the nested list is freed. */
void cm_append_zone_indref(CMO *cmop, ZONE_INDREF *saved);
/* Frees a zone list; clears the pointer. */
void cm_free_indref_list(CMO *cmop, ZONE_INDREF **listpp);
/* Frees the zone list a reader kept aside (cmo_temp_zone_indrefp). */
void cm_free_temp_zone_indrefp(CMO *cmop);

/* A scenario forecast vector of n slots: each present slot's two vectors
** and the slot, then the vector; clears the pointer. */
void cm_free_v_scen_index_fcastp(CMO *cmop, INDEX_VECT ***vpp, int32_t n);
/* The forecasts an index record owns (borrowed ones stay linked). */
void cmo_free_cmifcasts(CMO *cmop, INDEX_INFO *infop);
/* Empties one index record of the deal for reuse or teardown: its
** messages, history entries with their rules, name lists, forecasts,
** proxy and scenario forecast vector. The record itself stays. */
void cmo_index_reset(CMO *cmop, INDEX_INFO *infop);
/* Releases the deal's index-use records and zone lists. */
void cm_free_index_use(CMO *cmop);

/* The index references of the formulas of one record, gathered in a zone of
** their own under the context "IAC" with the dependency check on. finish()
** adds them to the deal's list; on a raise the destructor drops them and
** puts the deal's list, switch and context back. */
class CmoIacZoneFrame {
public:
    explicit CmoIacZoneFrame(CMO *cmop) : cmop_(cmop)
    {
        saved_context_ = cmop->cmo_expr_context;
        kept_ = cmop->cmo_zone_indrefp;
        cmop->cmo_zone_indrefp = nullptr;
        saved_switch_ = cmop->cmo_checking_zone_index_dependency;
        cmop->cmo_checking_zone_index_dependency = 1;
        cmop->cmo_expr_context = CMO_SUBNAME_IAC;
    }
    ~CmoIacZoneFrame()
    {
        if (done_) return;
        cm_free_indref_list(cmop_, &cmop_->cmo_zone_indrefp);
        cmop_->cmo_zone_indrefp = kept_;
        cmop_->cmo_checking_zone_index_dependency = saved_switch_;
        cmop_->cmo_expr_context = saved_context_;
    }
    CmoIacZoneFrame(const CmoIacZoneFrame &) = delete;
    CmoIacZoneFrame &operator=(const CmoIacZoneFrame &) = delete;
    void finish()
    {
        done_ = true;
        cmop_->cmo_expr_context = saved_context_;
        cm_append_zone_indref(cmop_, kept_);
        cmop_->cmo_checking_zone_index_dependency = saved_switch_;
    }

protected:
    CMO *cmop_;

private:
    const char *saved_context_ = nullptr;
    ZONE_INDREF *kept_ = nullptr;
    unsigned char saved_switch_ = 0;
    bool done_ = false;
};

#endif
