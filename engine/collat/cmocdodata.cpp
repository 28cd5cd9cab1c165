/*
** CDO data: the second form of a loan's industry code, rating text and
** tenant name, looked up in the reference tables INDNAMES.IDL, RATINGS.IDL
** and TENANTS.IDL of the CDI directory and stored in the same loan-data
** record (the industry name and the standard tenant name as texts of the
** deal's loan-data text table, the rating code as the record's number with
** number flag 2).
**
** In forecast mode the same look-ups run over each period of the forecast
** the host has just set on one record; the names made there are the
** forecast's own texts (freed with it), not texts of the deal's table.
**
** Each call builds its own table of derivable fields (one entry per field,
** with its open state) and keeps it whole until the call ends, also when a
** reported error is passed over and the call goes on. The record files stay
** in the environment's IDL cache; nothing is closed here.
*/
#include <cstring>
#include <string>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/lang/cmodeclare.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/qelm_alter_bits.h"
#include "recfile/datapipe.h"
#include "sys/commutil_mem.h"

namespace {

enum { CDO_OP_INDUSTRY = 1, CDO_OP_RATING = 2, CDO_OP_TENANT = 3, MAX_N_CDO_OPNAMES = 500 };

constexpr double kNotAvailable = -1e29;

/* One derivable loan-data field and, beside it, its table's open state. */
struct CdoOpname {
    std::string field, table, key_col, value_col;
    int kind;
    /* The cached record file, once opened. Kept across the look-ups of
    ** the other tables: those have other base names, and a table's own
    ** entries ask again only after the first look-up cleared its check. */
    DATAPIPE *dpp = nullptr;
    bool failed = false;     /* the table or a column is missing: skipped for the rest of the call */
    int key_fldno = -1, value_fldno = -1;
};

/* The result of one look-up. */
struct Found {
    double code = kNotAvailable; /* rating */
    std::string name;            /* industry and tenant */
    bool has_name = false;
};

class Derivation {
public:
    explicit Derivation(CMO *cmop) : cmop_(cmop) {}

    void build_table()
    {
        add("INDUSTRY_MOODY", "INDNAMES", "IND_CODE", "IND_NAME_MO", CDO_OP_INDUSTRY);
        add("INDUSTRY_FITCH", "INDNAMES", "IND_CODE", "IND_NAME_FT", CDO_OP_INDUSTRY);
        add("INDUSTRY_S&P", "INDNAMES", "IND_CODE", "IND_NAME_SP", CDO_OP_INDUSTRY);
        cm_load_rating_agency_idl_info_TS(nullptr, cmop_);
        CMOENV *envp = cm_cmoenvp(cmop_);
        for (int i = 0; envp->cmoenv_rating_agencies && i < envp->cmoenv_n_rating_agencies; i++) {
            const auto *ap = static_cast<const RATING_AGENCY *>(envp->cmoenv_rating_agencies[i]);
            if (!ap || !ap->ragency_copnames || !*ap->ragency_copnames || !ap->ragency_code) continue;
            add(ap->ragency_copnames, "RATINGS", std::string("RATING_") + ap->ragency_code, "RATING_CODE", CDO_OP_RATING);
        }
        for (int i = 0; envp->cmoenv_rating_copnames && i < envp->cmoenv_n_rating_copnames; i++) {
            const char *name = envp->cmoenv_rating_copnames[i];
            if (name && *name) add(name, "RATINGS", name, "RATING_CODE", CDO_OP_RATING);
        }
        const QELMMISC_ALTERCOLLAT *altc = cmop_->cmo_altercollatp;
        if (altc && altc->altc_tenantname_info == 1) add("TENANT", "TENANTS", "RAW_NAME", "STANDARD_NAME", CDO_OP_TENANT);
    }

    /* The entry that derives a loan-data field of that name, or NULL: the
    ** first entry the name begins with; an industry or rating entry only
    ** when the name is exactly its own. */
    CdoOpname *match(const char *name)
    {
        if (!name) return nullptr;
        for (CdoOpname &op : ops_) {
            if (strncmp(name, op.field.c_str(), op.field.size()) != 0) continue;
            if (op.kind != CDO_OP_TENANT && op.field != name) return nullptr;
            return &op;
        }
        return nullptr;
    }

    /* Opens the entry's table and finds its two columns; false when the
    ** entry cannot be used (then marked failed). */
    bool open(CdoOpname &op)
    {
        if (op.failed) return false;
        if (op.dpp) return true;
        const std::string path = cm_idl_table_path(cmop_, op.table.c_str());
        DATAPIPE *dpp = setup_idl_dpp(cmop_, path.c_str());
        if (!dpp) {
            op.failed = true;
            serious(cmopars_fmt("Missing or bad file: \"%s\"", path.c_str()));
            return false;
        }
        for (const std::string *col : {&op.key_col, &op.value_col}) {
            const int fldno = dp_fldname_to_fldno(dpp, col->c_str());
            if (fldno < 0) {
                op.failed = true;
                serious(cmopars_fmt("Missing field \"%s\" in file \"%s\"", col->c_str(), dpp->datapipe_data_name));
                return false;
            }
            (col == &op.key_col ? op.key_fldno : op.value_fldno) = fldno;
        }
        op.dpp = dpp;
        return true;
    }

    /* Looks one value up in the entry's open table: the industry code in
    ** number, the rating text or raw tenant name in text. */
    bool look_up(CdoOpname &op, double number, const char *text, Found *outp)
    {
        DATAPIPE *dpp = op.dpp;
        dp_seek_datapipe(dpp, 0, 0);
        dp_create_seek_index(dpp, op.key_fldno);
        std::string key;
        if (op.kind == CDO_OP_INDUSTRY) {
            dp_set_dblval(dpp, op.key_fldno, number);
        } else {
            key = text ? text : "";
            if (op.kind == CDO_OP_TENANT) {
                /* Raw names are kept upper-cased, without what follows a '|'. */
                key = key.substr(0, key.find('|'));
                for (char &c : key) c = (char)toupper((unsigned char)c);
            }
            dp_set_strval(dpp, op.key_fldno, key.c_str());
        }
        if (dp_seek_datapipe(dpp, 4, op.key_fldno) != 0) {
            if (op.kind == CDO_OP_INDUSTRY)
                serious(cmopars_fmt("Can't find \"%s\" = %g in file: \"%s\"", op.key_col.c_str(), number,
                                    dpp->datapipe_data_name));
            else if (op.kind == CDO_OP_RATING)
                serious(cmopars_fmt("Can't find \"%s\" = \"%s\" in file: \"%s\"", op.key_col.c_str(), key.c_str(),
                                    dpp->datapipe_data_name));
            return false;
        }
        if (dp_read_datapipe(dpp) != 0) {
            serious(cmopars_fmt("Failed to read file: \"%s\"", dpp->datapipe_data_name));
            return false;
        }
        if (op.kind == CDO_OP_RATING) {
            if (dp_get_dblval(dpp, op.value_fldno, &outp->code) != 0) outp->code = kNotAvailable;
        } else if (const char *name = dp_get_strval(dpp, op.value_fldno)) {
            outp->name = name;
            outp->has_name = true;
        }
        return true;
    }

    /* Derives the second form of one stored record when it is eligible. */
    void treat(CdoOpname &op, LOANDATA *ldp)
    {
        Found found;
        switch (op.kind) {
        case CDO_OP_INDUSTRY:
            if (!ldp->ld_isnum || ldp->ld_text) return;
            if (look_up(op, ldp->ld_value, nullptr, &found) && found.has_name)
                ldp->ld_text = cm_store_loandata_text(cmop_, found.name.c_str());
            return;
        case CDO_OP_RATING:
            if (!ldp->ld_text) return;
            if (look_up(op, 0, ldp->ld_text, &found)) {
                ldp->ld_isnum = 2;
                ldp->ld_value = found.code;
            }
            return;
        case CDO_OP_TENANT: {
            if (!ldp->ld_text) return;
            const std::string raw = ldp->ld_text;
            if (!look_up(op, 0, raw.c_str(), &found) || !found.has_name) return;
            const size_t bar = raw.find('|');
            if (bar != std::string::npos) found.name += raw.substr(bar);
            ldp->ld_text = cm_store_loandata_text(cmop_, found.name.c_str());
            return;
        }
        }
    }

    /* A record found by its own name. */
    void treat_named(LOANDATA *ldp)
    {
        if (CdoOpname *op = match(cm_loandata_name(ldp)))
            if (open(*op)) treat(*op, ldp);
    }

    void treat_list(LOANDATA *ldp)
    {
        for (; ldp; ldp = ldp->ld_next) treat_named(ldp);
    }

    /* Derives the second form of each period of the forecast the host has
    ** just set on a record (periods 0 .. n). The record's own values stay. */
    void treat_forecast(LOANDATA *ldp, int n)
    {
        auto *fp = static_cast<LOANDATA_FCAST *>(ldp->ld_forecast);
        CdoOpname *op = match(cm_loandata_name(ldp));
        if (!op || !open(*op)) return;
        if (op->kind == CDO_OP_INDUSTRY ? (!fp->ldf_vals || fp->ldf_texts) : !fp->ldf_texts) return;
        for (int t = 0; t <= n; t++) {
            Found found;
            switch (op->kind) {
            case CDO_OP_INDUSTRY:
                if (look_up(*op, fp->ldf_vals[t], nullptr, &found) && found.has_name) {
                    if (!fp->ldf_texts) fp->ldf_texts = static_cast<const char **>(alloc(n, sizeof(char *)));
                    set_own_text(fp, n, t, found.name);
                }
                break;
            case CDO_OP_TENANT: {
                /* A period without a text has nothing to look up. */
                if (!fp->ldf_texts[t]) break;
                const std::string raw = fp->ldf_texts[t];
                if (!look_up(*op, 0, raw.c_str(), &found) || !found.has_name) break;
                const size_t bar = raw.find('|');
                if (bar != std::string::npos) found.name += raw.substr(bar);
                set_own_text(fp, n, t, found.name);
                break;
            }
            case CDO_OP_RATING: {
                if (!fp->ldf_texts[t]) break;
                const char *text = fp->ldf_texts[t];
                if (look_up(*op, 0, text, &found)) {
                    if (!fp->ldf_vals) {
                        /* The periods before the first rating found take
                        ** the record's own value when it has a number,
                        ** else this period's. */
                        fp->ldf_vals = static_cast<double *>(alloc(n, sizeof(double)));
                        for (int i = 0; i < t; i++) {
                            fp->ldf_vals[i] = ldp->ld_isnum ? ldp->ld_value : found.code;
                            set_text(fp, n, i, ldp->ld_isnum ? ldp->ld_text : text);
                        }
                    }
                    fp->ldf_vals[t] = found.code;
                } else if (fp->ldf_vals && t >= 1) {
                    fp->ldf_vals[t] = fp->ldf_vals[t - 1];
                    set_text(fp, n, t, fp->ldf_texts[t - 1]);
                }
                break;
            }
            }
        }
    }

private:
    void add(const std::string &field, const char *table, const std::string &key, const char *value, int kind)
    {
        if ((int)ops_.size() > MAX_N_CDO_OPNAMES) too_many();
        ops_.push_back(CdoOpname{field, table, key, value, kind});
        if ((int)ops_.size() > MAX_N_CDO_OPNAMES) too_many();
    }

    /* A zero-filled vector of periods 0 .. n, to be attached at once. */
    void *alloc(int n, size_t size)
    {
        return norvasys_sizemalloc_exact(((int64_t)n + 1) * (int64_t)size, &cmop_->cmo_sys, nullptr);
    }

    /* Text t of a forecast becomes a borrowed text (the host's, the deal's
    ** or another period's), releasing what the forecast owned there. */
    void set_text(LOANDATA_FCAST *fp, int n, int t, const char *text)
    {
        const char *old = fp->ldf_texts[t];
        const bool owned = fp->ldf_own_texts && fp->ldf_own_texts[t];
        if (owned && old == text) return;
        fp->ldf_texts[t] = text;
        if (!owned) return;
        fp->ldf_own_texts[t] = 0;
        /* Another period may have borrowed it: it moves there. */
        for (int i = 0; i <= n; i++)
            if (i != t && fp->ldf_texts[i] == old && !fp->ldf_own_texts[i]) {
                fp->ldf_own_texts[i] = 1;
                return;
            }
        norvasys_free((void *)old, (int64_t)strlen(old) + 1, &cmop_->cmo_sys, nullptr);
    }

    /* Text t of a forecast becomes a copy of text that the forecast owns. */
    void set_own_text(LOANDATA_FCAST *fp, int n, int t, const std::string &text)
    {
        if (!fp->ldf_own_texts) fp->ldf_own_texts = static_cast<unsigned char *>(alloc(n, 1));
        char *copy = norvasys_cpymalloc(text.c_str(), &cmop_->cmo_sys, nullptr);
        set_text(fp, n, t, copy);
        fp->ldf_own_texts[t] = 1;
    }

    void too_many() { cm_errdie(cmop_, CM_ERRLEVEL_FATAL, nullptr, "MAX_N_CDO_OPNAMES exceeded", "", ""); }

    /* A condition reported from the SERIOUS level up; below it passed over. */
    void serious(const std::string &msg) { cmopars_graded_errdie(cmop_, CM_ERRLEVEL_SERIOUS, msg.c_str()); }

    CMO *cmop_;
    std::vector<CdoOpname> ops_;
};

/* Loan data are ignored (bit 2) and no name is required at level 2 or more. */
bool ignores_loan_data(CMO *cmop)
{
    const QELMMISC_ALTEROPT *opt = cmop->cmo_alteroptp;
    if (!opt || !(opt->alto_ignore_descriptive_info & ALTO_LOANDATA_REQUIRED_ONLY)) return false;
    for (int i = 0; i < cmop->cmo_n_loandata; i++)
        if (cmop->cmo_v_loandata_names[i].ldn_req_level >= 2) return false;
    return true;
}

/* The pool walk runs when the deal has lists it alone reaches; otherwise
** only outside a deal text being read, or once the load has finished, and
** never while the deal is changed through the call interface. */
bool runs_pool_walk(CMO *cmop)
{
    if (cmop->cmo_has_loandata_ext || cmop->cmo_has_commercial_props) return true;
    if (cmop->cmo_pars_status.cmo_pars_state == CMO_PARS_EXPR) return false;
    return !cmop->cmo_pars_status.cmo_pars_dealfp || cmop->cmo_pars_status.cmo_pars_state == CMO_PARS_LOADED;
}

} // namespace

void cmo_derive_cdo_data(CMO *cmop, POOL_INFO *pools, int n, LOANDATA *record)
{
    if (ignores_loan_data(cmop)) return;
    Derivation d(cmop);
    if (n > 0) {
        if (!record || !record->ld_forecast) return;
        /* The forecast covers periods 0 .. its own count; never read past it. */
        const int last = static_cast<const LOANDATA_FCAST *>(record->ld_forecast)->ldf_last_per;
        d.build_table();
        d.treat_forecast(record, n < last ? n : last);
        return;
    }
    d.build_table();
    for (int idx = 0; idx < cmop->cmo_n_loandata; idx++) {
        const char *name = cmop->cmo_v_loandata_names[idx].ldn_name;
        CdoOpname *op = d.match(name);
        if (!op || !d.open(*op)) continue;
        for (POOL_INFO *pip = pools; pip; pip = pip->pi_nextp)
            if (LOANDATA *ldp = cmo_find_pi_loandatap(cmop, pip, idx, name)) d.treat(*op, ldp);
    }
    if (!runs_pool_walk(cmop)) return;
    for (POOL_INFO *pip = pools; pip; pip = pip->pi_nextp) {
        const CMO_PI_INTERNAL *ip = pip->pi_internalp;
        if (ip && ip->piinternal_loandata_tail) d.treat_list(ip->piinternal_loandata_tail->ld_next);
        const LOANATTR *la = pip->pi_loanattrp;
        if (!la) continue;
        if (!(ip && la->loanattr_loandata == (const LOANDATA *)ip->piinternal_loandata_block))
            d.treat_list(la->loanattr_loandata);
        for (CMO_PROPERTY *prop = la->loanattr_properties; prop; prop = prop->prop_nextp) d.treat_list(prop->prop_loandata);
    }
}
