/*
** The deal database: loading the performance-data files of one deal (one
** file per entity type), the dated values of the loaded records, the USER()
** function of the files' formulas, and the release of loaded data.
**
** Deal names and entity types become parts of file paths: a part holding
** '/', '\\' or ".." is refused with a message and its file is not read.
*/
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "engine/dealdb/cmodbinf_int.h"
#include "engine/lang/cmopars.h"
#include "sys/compdate.h"
#include "sys/porttext_path.h"

namespace {

// Loads the files of one deal into linked lists of records, one list per file type, each record
// holding the dated values of one item. cmodb_pd_load_deal_data finds and opens each selected
// file, and read_pd_file turns its rows into records through cmodb_pd_update_datahist_record, the
// place where values are checked, converted and appended. DEALSTAT files take a separate path,
// because their rows name the item instead of having a column for it. The lists stay in the state,
// for cmodb_pd_find to walk, until cmodb_pd_free_deal_data drops them for another deal or search.
constexpr int kFirstCapacity = 100;
constexpr double kNaDbl = -1e29;
constexpr int64_t kNaIntStored = -33332761;

void quiet_msg(void *, const char *) {}

void set_handle_msg(QELMDB *qelmdbp, const std::string &msg) { cmodb_set_errmsg(qelmdbp, msg.c_str()); }

/* The record type of a record-file value type: 1 char, 2 int, 3 double,
** 4 string, 5 long; 0 for any other. */
int rec_type_of(int dptype)
{
    switch (dptype) {
    case DPVAL_CHR: return 1;
    case DPVAL_INT: return 2;
    case DPVAL_LONG: return 5;
    case DPVAL_DBL: return 3;
    case DPVAL_STR: return 4;
    default: return 0;
    }
}

// The inverse of rec_type_of, needed when a record grows: the record keeps its own type number,
// while the allocation routine takes the record-file type.
int dp_type_of(int rectype)
{
    switch (rectype) {
    case 1: return DPVAL_CHR;
    case 2: return DPVAL_INT;
    case 5: return DPVAL_LONG;
    case 3: return DPVAL_DBL;
    case 4: return DPVAL_STR;
    default: return 0;
    }
}

/* A new empty record for dated values of record-file type dptype. */
QELMDBREC *new_record(const char *deal, const char *item, const char *etype, const char *ename, int dptype)
{
    QELMDBREC *recp = (QELMDBREC *)cmodb_zalloc((int64_t)sizeof(QELMDBREC));
    snprintf(recp->DEALNAME, sizeof recp->DEALNAME, "%s", deal ? deal : "");
    snprintf(recp->qelmdbrec_u.ITEMNAME, sizeof recp->qelmdbrec_u.ITEMNAME, "%s", item ? item : "");
    QELMDBREC_PERF &pd = recp->qelmdbrec_u.qelmdbrec_pd;
    snprintf(pd.ENTITY_TYPE, sizeof pd.ENTITY_TYPE, "%s", etype ? etype : "");
    snprintf(pd.ENTITY_NAME, sizeof pd.ENTITY_NAME, "%s", ename ? ename : "");
    // One capacity governs both the dates and the values, so the two vectors must always grow
    // together. A record without it takes no values.
    recp->datahist_nalloc = (int *)cmodb_zalloc((int64_t)sizeof(int));
    *recp->datahist_nalloc = kFirstCapacity;
    recp->datahist_dates = (long long *)cmodb_zalloc((int64_t)sizeof(long long) * kFirstCapacity);
    cmodb_pd_alloc_qelmdbrec_mem(recp, dptype, 0, kFirstCapacity);
    return recp;
}

void free_record(QELMDBREC *recp)
{
    qelmdbrec_datahist_clean(recp);
    cmodb_free(recp);
}

// Unlike its namesake in the search code, this one accepts a null text and reports it as unsafe.
bool unsafe_part(const char *text)
{
    return !text || strchr(text, '/') || strchr(text, '\\') || strstr(text, "..");
}

/* The date of the current row: CDU_ASOF_DATE when present and not 0, else
** CDU_YYMM as a date or as a YYMM text. */
int64_t row_date(DATAPIPE *dpp, int asof_fld, int yymm_fld)
{
    // A date of 0 or an NA int here counts as missing and falls through to CDU_YYMM.
    if (asof_fld >= 0) {
        const DP_DATAVAL &v = dpp->datapipe_datavals[asof_fld];
        int64_t d = 0;
        if (v.dpval_type == DPVAL_LONG) d = v.dpval_value.dpval_long;
        else if (v.dpval_type == DPVAL_INT && v.dpval_value.dpval_int != DP_NA_INT) d = v.dpval_value.dpval_int;
        if (d != 0) return d;
    }
    if (yymm_fld >= 0) {
        const DP_DATAVAL &v = dpp->datapipe_datavals[yymm_fld];
        if (v.dpval_type == DPVAL_LONG) return v.dpval_value.dpval_long;
        if (v.dpval_type == DPVAL_STR && v.dpval_value.dpval_str) {
            const char *s = v.dpval_value.dpval_str;
            char *end = nullptr;
            const long n = strtol(s, &end, 10);
            // Only the leading number is used and it must lie in 0 to 9999, so "2103" is converted
            // as 2103, while "202103" or a text without digits gives 0.
            if (end != s && n >= 0 && n <= 9999) return norvasys_date_convert(n, 5, 2);
        }
    }
    return 0;
}

/* Reads the format lines of PD_FIELD.INF into the table (once); false when
** the file cannot be opened. */
bool load_format_lines(CMODB_PD_SPEC *specp)
{
    // The lines are kept with the file-type table, so one reading serves all later files and deals
    // of the handle.
    if (specp->pds_format_lines) return true;
    DATAPIPE *dpp = dp_open_datapipe(specp->pds_field_fname, DP_DATA_READ, specp->pds_field_fname, DP_FMT_IN_DATA,
                                     quiet_msg, nullptr);
    if (!dpp) return false;
    int cap = 2;
    DATAENV *envp = dp_envp_from_envname(dpp, "N_FORMAT_LINES");
    if (!envp) {
        // Without a stated count the array starts at 10001 places; with a count of 3 it starts at
        // 5. An unusable count starts at 2 and relies on the growth below.
        cap = 9999 + 2;
    } else if (envp->dataenv_val.dpval_type == DPVAL_DBL) {
        const double n = envp->dataenv_val.dpval_value.dpval_dbl;
        cap = (n >= 0.0 && n < 1e6) ? (int)n + 2 : 2;
    }
    int n = 0;
    char **lines = (char **)cmodb_zalloc((int64_t)sizeof(char *) * cap);
    const int fld = dp_fldname_to_fldno(dpp, "PD_FORMAT_LINE");
    char cb[2];
    while (dp_read_datapipe(dpp) == DP_READ_OK) {
        const char *text = cmodb_fld_text(dpp, fld, cb);
        if (!text) continue;
        // Grows early enough that an entry stays free behind the last line. With cap 5 the fifth
        // line (n = 4) already triggers the doubling to 10.
        if (n + 1 >= cap) {
            char **grown = (char **)cmodb_zalloc((int64_t)sizeof(char *) * cap * 2);
            memcpy(grown, lines, sizeof(char *) * (size_t)cap);
            cmodb_free(lines);
            lines = grown;
            cap *= 2;
        }
        // Copied because the text belongs to the current row, or to cb for a char field, and the
        // next read replaces it.
        lines[n++] = cmodb_strdup(text);
    }
    dp_close_datapipe(&dpp);
    specp->pds_format_lines = lines;
    specp->pds_n_format_lines = n;
    return true;
}

/* The list of one file type being built: head in the state, tail here. */
struct TypeList {
    QELMDBREC **headp;
    QELMDBREC *tail;
    void link(QELMDBREC *recp)
    {
        if (!*headp) *headp = recp;
        else tail->next = recp;
        tail = recp;
    }
};

/* One item of a DEALSTAT row for entity group: the record of (name, group)
** receives the value, made after the last record of that name when new. */
QELMDBREC *dealstat_item(CMODB_PD *pdp, TypeList &list, std::unordered_map<std::string, QELMDBREC *> &names,
                         const std::string &name, const char *group, const char *etype, int64_t date, double value)
{
    // A missing value adds neither a record nor a date, so the items of one group can have vectors
    // of different lengths.
    if (value == kNaDbl) return nullptr;
    DP_DATAVAL v{};
    v.dpval_type = DPVAL_DBL;
    v.dpval_value.dpval_dbl = value;
    auto it = names.find(name);
    if (it == names.end()) {
        QELMDBREC *recp = new_record(pdp->cmodb_pd_cur_dealname, name.c_str(), etype, group, DPVAL_DBL);
        list.link(recp);
        names.emplace(name, recp);
        cmodb_pd_update_datahist_record(recp, date, &v, 0);
        return recp;
    }
    // The table knows only the first record of a name. The other groups follow it directly in the
    // list, and the walk ends where the name changes, so records of one name must stay adjacent.
    QELMDBREC *last = nullptr;
    for (QELMDBREC *p = it->second; p && strcmp(p->qelmdbrec_u.ITEMNAME, name.c_str()) == 0; p = p->next) {
        if (strcmp(p->qelmdbrec_u.qelmdbrec_pd.ENTITY_NAME, group) == 0) {
            cmodb_pd_update_datahist_record(p, date, &v, 0);
            return p;
        }
        last = p;
    }
    QELMDBREC *recp = new_record(pdp->cmodb_pd_cur_dealname, name.c_str(), etype, group, DPVAL_DBL);
    // Inserting behind the last record of the name keeps the groups together. After group 1 the
    // list is BAL_X/1, PCT_X/1, X/1; a row for group 2 makes it BAL_X/1, BAL_X/2, PCT_X/1,
    // PCT_X/2, X/1, X/2.
    recp->next = last->next;
    last->next = recp;
    // In that example X/2 lands at the end. If the tail stayed on X/1, the next link would
    // overwrite its next pointer and lose X/2.
    if (list.tail == last) list.tail = recp;
    cmodb_pd_update_datahist_record(recp, date, &v, 0);
    return recp;
}

double row_dbl(DATAPIPE *dpp, int fld)
{
    // An absent field and a value that is not a double both count as missing, so dealstat_item
    // makes nothing of them.
    if (fld < 0) return kNaDbl;
    const DP_DATAVAL &v = dpp->datapipe_datavals[fld];
    return v.dpval_type == DPVAL_DBL ? v.dpval_value.dpval_dbl : kNaDbl;
}

/* The values of one DEALSTAT row: BAL_ + FIELD with BALANCE, PCT_ + FIELD
** with PERCENT and FIELD with NUMBER, for entity GROUPNO. */
QELMDBREC *cmodb_pd_process_dealstat_row(CMODB_PD *pdp, DATAPIPE *dpp, TypeList &list,
                                         std::unordered_map<std::string, QELMDBREC *> &names, const char *etype,
                                         int64_t date)
{
    char cb[2];
    const char *field = cmodb_fld_text(dpp, dp_fldname_to_fldno(dpp, "FIELD"), cb);
    if (!field) return nullptr;
    const std::string item = field;
    const int gfld = dp_fldname_to_fldno(dpp, "GROUPNO");
    const char *group = "";
    if (gfld >= 0 && dpp->datapipe_datavals[gfld].dpval_type == DPVAL_STR &&
        dpp->datapipe_datavals[gfld].dpval_value.dpval_str)
        group = dpp->datapipe_datavals[gfld].dpval_value.dpval_str;
    const std::string grp = group;
    const double number = row_dbl(dpp, dp_fldname_to_fldno(dpp, "NUMBER"));
    const double percent = row_dbl(dpp, dp_fldname_to_fldno(dpp, "PERCENT"));
    const double balance = row_dbl(dpp, dp_fldname_to_fldno(dpp, "BALANCE"));
    QELMDBREC *first = nullptr;
    // The three items are looked up independently, so a row with only PERCENT filled adds just the
    // PCT_ item. The result is the first record touched, or NULL when all three values are
    // missing.
    QELMDBREC *r = dealstat_item(pdp, list, names, "BAL_" + item, grp.c_str(), etype, date, balance);
    if (!first) first = r;
    r = dealstat_item(pdp, list, names, "PCT_" + item, grp.c_str(), etype, date, percent);
    if (!first) first = r;
    r = dealstat_item(pdp, list, names, item, grp.c_str(), etype, date, number);
    if (!first) first = r;
    return first;
}

/* Reads one open performance-data file of type t into its list. false when
** the file's entity data are unusable (the load then stops). */
bool read_pd_file(QELMDB *qelmdbp, CMODB_PD *pdp, DATAPIPE *dpp, int t, const char *etype, const std::string &path)
{
    TypeList list{&pdp->cmodb_pd_recs[t], nullptr};
    const bool dealstat = strcmp(etype, "DEALSTAT") == 0;
    const bool stdvars = strcmp(etype, "STANDARD_VARS") == 0;
    std::string entity_fld;
    bool has_entity = false;
    // The file itself may name the column that tells its entities apart. Without this variable all
    // rows belong to one nameless entity.
    if (DATAENV *envp = dp_envp_from_envname(dpp, "ENTITY_NAME_FIELD")) {
        const DP_DATAVAL &ev = envp->dataenv_val;
        if (ev.dpval_type == DPVAL_STR && ev.dpval_value.dpval_str) {
            entity_fld = ev.dpval_value.dpval_str;
        } else if (ev.dpval_type == DPVAL_CHR && ev.dpval_value.dpval_chr != DP_NA_CHR) {
            entity_fld = std::string(1, ev.dpval_value.dpval_chr);
        } else {
            set_handle_msg(qelmdbp, std::string("There was a problem loading ") + etype + " data for " +
                                        pdp->cmodb_pd_cur_dealname);
            // Leaves before cmodb_pd_loaded is set, so the type still counts as unread.
            return false;
        }
        has_entity = true;
    }
    const int nf = dpp->datapipe_n_fields;
    const int efld = has_entity ? dp_fldname_to_fldno(dpp, entity_fld.c_str()) : -1;
    const int asof_fld = dp_fldname_to_fldno(dpp, "CDU_ASOF_DATE");
    const int yymm_fld = dp_fldname_to_fldno(dpp, "CDU_YYMM");
    const int deal_fld = dp_fldname_to_fldno(dpp, "DEALNAME");
    const int svtype_fld = stdvars ? dp_fldname_to_fldno(dpp, "STANDARD_VARS_DISPLAY_DATA_TYPE") : -1;
    const int svval_fld = stdvars ? dp_fldname_to_fldno(dpp, "STANDARD_VARS_DISPLAY_VALUES") : -1;
    // One flag per column. Skipped columns get no record: those marked in the format, and those
    // that only identify the row by entity, date or deal.
    std::string skip((size_t)(nf > 0 ? nf : 1), '\0');
    for (int f = 0; f < nf; ++f) {
        if (dpp->datapipe_fldfmts[f].datafldfmt_hname_skip < 0 || f == efld || f == asof_fld || f == yymm_fld ||
            f == deal_fld)
            skip[(size_t)f] = 1;
    }
    std::unordered_map<std::string, QELMDBREC *> table; /* entities, or DEALSTAT names */
    // Marked before the first row, so a file that is empty or breaks off is not read again for the
    // same deal.
    pdp->cmodb_pd_loaded[t] = 0;
    char cb[2];
    while (dp_read_datapipe(dpp) == DP_READ_OK) {
        const int64_t date = row_date(dpp, asof_fld, yymm_fld);
        if (dealstat) {
            cmodb_pd_process_dealstat_row(pdp, dpp, list, table, etype, date);
            continue;
        }
        // The display values of standard variables arrive as doubles, while a column in the same
        // row tells what they mean. This type applies only when the record is created; a DATE
        // value of 20210315.0 then goes into a long record as 20210315.
        int sv_dptype = DPVAL_DBL;
        if (svtype_fld >= 0) {
            const char *dt = cmodb_fld_text(dpp, svtype_fld, cb);
            if (dt && strcmp(dt, "DATE") == 0) sv_dptype = DPVAL_LONG;
            else if (dt && strcmp(dt, "INTEGER") == 0) sv_dptype = DPVAL_INT;
        }
        QELMDBREC *at = nullptr;
        std::string ename;
        bool new_entity = false;
        if (has_entity) {
            if (efld < 0) {
                // The named column is missing from the file, so each row is passed over and no
                // record is made.
                cmodb_pd_add_error_message(pdp, ("Could not find data for " + entity_fld).c_str());
                continue;
            }
            const DP_DATAVAL &ev = dpp->datapipe_datavals[efld];
            if (ev.dpval_type != DPVAL_STR) {
                cmodb_pd_add_error_message(pdp, ("Problem parsing " + entity_fld + " in " + path +
                                                 ". Likely an issue with PD_FIELD.INF file.")
                                                    .c_str());
                // Ends the reading but not the load: the records made so far are kept, and the
                // remaining file types are still read.
                break;
            }
            ename = ev.dpval_value.dpval_str ? ev.dpval_value.dpval_str : "";
            auto it = table.find(ename);
            if (it != table.end()) at = it->second;
            else new_entity = true;
        } else {
            // Without entities there is a single run of records starting at the head, which is
            // null for the first row and makes the loop below create the run.
            at = *list.headp;
        }
        // Records of one entity form a run in column order, so record and column advance together.
        // With columns A and B the list is A/1, B/1, A/2, B/2, and a later row for entity 1 starts
        // again at A/1. The set of skipped columns must therefore not change between rows.
        for (int f = 0; f < nf; ++f) {
            if (skip[(size_t)f]) continue;
            const DP_DATAVAL &v = dpp->datapipe_datavals[f];
            const int is_sv = f == svval_fld ? 1 : 0;
            if (!at) {
                const int dptype = is_sv ? sv_dptype : v.dpval_type;
                QELMDBREC *recp = new_record(pdp->cmodb_pd_cur_dealname, dp_fldno_to_fldname(dpp, f), etype,
                                             ename.c_str(), dptype);
                list.link(recp);
                // Only the first record of the run goes into the table; the others are reached
                // through next.
                if (new_entity) {
                    table.emplace(ename, recp);
                    new_entity = false;
                }
                at = recp;
            }
            // The result is not checked on purpose of the walk: a refused value leaves the record
            // as it was, and the step to the next record still has to follow, or later columns
            // would land in the wrong records.
            cmodb_pd_update_datahist_record(at, date, &v, stdvars ? 1 : 0);
            at = at->next;
        }
    }
    return true;
}

} // namespace

// Despite its name this replaces the message, so only the latest one is kept. The text must not be
// the stored message itself, which is freed before the copy is made.
void cmodb_pd_add_error_message(CMODB_PD *pdp, const char *text)
{
    if (!pdp || !text) return;
    cmodb_free_text(&pdp->cmodb_pd_msg);
    pdp->cmodb_pd_msg = cmodb_strdup(text);
}

void qelmdbrec_datahist_clean(QELMDBREC *recp)
{
    if (!recp) return;
    // Text values are owned one by one. This must run while DATAVAL_N and the type are still
    // intact, as both are reset below. The record itself is not freed, so the routine also serves
    // records held by the caller.
    if (recp->datahist_datatype == 4 && recp->datahist_vals) {
        char **texts = (char **)recp->datahist_vals;
        for (int i = 0; i < recp->DATAVAL_N; ++i) cmodb_free(texts[i]);
    }
    cmodb_free(recp->datahist_dates);
    cmodb_free(recp->DATAVAL);
    cmodb_free(recp->datahist_vals);
    cmodb_free(recp->datahist_nalloc);
    recp->datahist_dates = nullptr;
    recp->DATAVAL = nullptr;
    recp->datahist_vals = nullptr;
    recp->datahist_nalloc = nullptr;
    recp->DATAVAL_N = 0;
    recp->datahist_datatype = 0;
    recp->DEALNAME[0] = '\0';
    recp->TRGRPNAME[0] = '\0';
    memset(&recp->qelmdbrec_u, 0, sizeof recp->qelmdbrec_u);
    recp->next = nullptr;
    recp->LATESTDATE = recp->EARLIESTDATE = 0;
}

int cmodb_pd_update_datahist_record(QELMDBREC *recp, int64_t date, const DP_DATAVAL *valp, int stdvars)
{
    // The refusals come before any growth or write, so a refused value leaves the record
    // unchanged.
    if (!recp || !valp || !recp->datahist_nalloc) return 0;
    const int vtype = rec_type_of(valp->dpval_type);
    if (!vtype) return 0;
    const int rtype = recp->datahist_datatype;
    bool from_dbl = false;
    if (vtype != rtype) {
        /* Only the double values of standard variables go into int or long
        ** records; any other mismatch is a value the record cannot hold. */
        if (!(stdvars && vtype == 3 && (rtype == 2 || rtype == 5))) return 0;
        from_dbl = true;
    }
    int &cap = *recp->datahist_nalloc;
    const int n = recp->DATAVAL_N;
    if (n >= cap) {
        const int grown = cap * 2;
        // Both vectors are enlarged from the old capacity, so cap may change only at the end. At n
        // = 100 and cap = 100 they grow to 200 places.
        cmodb_pd_alloc_qelmdbrec_mem(recp, dp_type_of(rtype), cap, grown);
        long long *dates = (long long *)cmodb_zalloc((int64_t)sizeof(long long) * grown);
        memcpy(dates, recp->datahist_dates, sizeof(long long) * (size_t)cap);
        cmodb_free(recp->datahist_dates);
        recp->datahist_dates = dates;
        cap = grown;
    }
    const DP_DATAVAL &v = *valp;
    switch (rtype) {
    case 1: ((char *)recp->datahist_vals)[n] = v.dpval_value.dpval_chr; break;
    // Ints are stored in 64 bits like longs, which lets the search read both types the same way.
    case 2: {
        int64_t x;
        // The cast drops the fraction, 12.9 becoming 12. The missing mark is tested first because
        // it lies far outside the range of int64_t.
        if (from_dbl) x = v.dpval_value.dpval_dbl == kNaDbl ? kNaIntStored : (int64_t)v.dpval_value.dpval_dbl;
        else x = v.dpval_value.dpval_int == DP_NA_INT ? kNaIntStored : v.dpval_value.dpval_int;
        ((int64_t *)recp->datahist_vals)[n] = x;
        break;
    }
    case 5: {
        int64_t x;
        // A missing double becomes 0 in a long record, not the mark used for ints.
        if (from_dbl) x = v.dpval_value.dpval_dbl == kNaDbl ? 0 : (int64_t)v.dpval_value.dpval_dbl;
        else x = v.dpval_value.dpval_long;
        ((int64_t *)recp->datahist_vals)[n] = x;
        break;
    }
    case 3: ((double *)recp->datahist_vals)[n] = v.dpval_value.dpval_dbl; break;
    case 4: ((char **)recp->datahist_vals)[n] = v.dpval_value.dpval_str ? cmodb_strdup(v.dpval_value.dpval_str) : nullptr; break;
    default: return 0;
    }
    if (date > recp->LATESTDATE) recp->LATESTDATE = date;
    // 0 means "not set yet". Dates 20210301 and then 20210201 give a latest of 20210301 and an
    // earliest of 20210201; the vectors themselves keep the order of the rows.
    if (recp->EARLIESTDATE == 0 || date < recp->EARLIESTDATE) recp->EARLIESTDATE = date;
    recp->datahist_dates[n] = date;
    recp->DATAVAL_N = n + 1;
    return 1;
}

double cmodb_pd_dpp_user_fcn(void *, char *exprp, double *args, int nargs)
{
    if (nargs != 2 || !args) return kNaDbl;
    const double v = args[0];
    // The second argument is a string handle of the formula, not a number to calculate with. For
    // "INT" the value 32003 gives -32761, while 31999 comes back unchanged.
    const char *type = exprp ? parseval_num2qword(exprp, args[1]) : nullptr;
    if (type && strcmp(type, "DBL") == 0 && v >= 9.99e20 && v <= 9.9906e20) return kNaDbl;
    if (type && strcmp(type, "INT") == 0 && v >= 32000.0 && v <= 32006.0) return -32761.0;
    return v;
}

int cmodb_pd_free_deal_data(CMODB_PD *pdp)
{
    if (!pdp) return 1;
    // The number of lists comes from the file-type table, so that table must still exist when this
    // runs.
    const int n = pdp->cmodb_pd_spec ? pdp->cmodb_pd_spec->pds_n_types : 0;
    if (pdp->cmodb_pd_recs) {
        for (int t = 0; t < n; ++t) {
            for (QELMDBREC *p = pdp->cmodb_pd_recs[t]; p;) {
                QELMDBREC *next = p->next;
                free_record(p);
                p = next;
            }
        }
    }
    cmodb_free(pdp->cmodb_pd_recs);
    cmodb_free(pdp->cmodb_pd_loaded);
    pdp->cmodb_pd_recs = nullptr;
    pdp->cmodb_pd_loaded = nullptr;
    pdp->cmodb_pd_cur_rec = nullptr;
    pdp->cmodb_pd_cur_entity = 0;
    // An empty name makes the next load see a change of deal, even for the deal just dropped.
    pdp->cmodb_pd_cur_dealname[0] = '\0';
    return 1;
}

int cmodb_pd_free_scope(CMODB_PD *pdp)
{
    if (!pdp) return 1;
    for (int i = 0; i < pdp->cmodb_pd_n_deals; ++i) cmodb_free(pdp->cmodb_pd_deals[i]);
    cmodb_free(pdp->cmodb_pd_deals);
    pdp->cmodb_pd_deals = nullptr;
    pdp->cmodb_pd_n_deals = 0;
    // The count can be -1 after a scope without valid types; the loop then does nothing and the
    // reset below clears the mark.
    for (int i = 0; i < pdp->cmodb_pd_n_entities; ++i) cmodb_free(pdp->cmodb_pd_entities[i]);
    cmodb_free(pdp->cmodb_pd_entities);
    cmodb_free(pdp->cmodb_pd_entity_types);
    pdp->cmodb_pd_entities = nullptr;
    pdp->cmodb_pd_entity_types = nullptr;
    pdp->cmodb_pd_n_entities = 0;
    return 1;
}

int cmodb_pd_load_deal_data(QELMDB *qelmdbp)
{
    CMODBINF *infop = qelmdbp->qelmdb_infop;
    CMODB_PD *pdp = (CMODB_PD *)infop->cmodbinf_pdp;
    CMODB_PD_SPEC *specp = pdp->cmodb_pd_spec;
    if (pdp->cmodb_pd_cur_deal < 0 || pdp->cmodb_pd_cur_deal >= pdp->cmodb_pd_n_deals) {
        set_handle_msg(qelmdbp, "Unknown dealname when loading historical data.");
        return 0;
    }
    const char *deal = pdp->cmodb_pd_deals[pdp->cmodb_pd_cur_deal];
    // A NULL place is a repeated or refused name. Together with a place out of range this is the
    // only case that returns 0; missing or bad files leave a message and still return 1.
    if (!deal) return 0;
    // For the same deal the lists are kept, and only types not read yet are loaded.
    if (strcmp(deal, pdp->cmodb_pd_cur_dealname) != 0) {
        cmodb_pd_free_deal_data(pdp);
        snprintf(pdp->cmodb_pd_cur_dealname, sizeof pdp->cmodb_pd_cur_dealname, "%s", deal);
    }
    const int ntypes = specp ? specp->pds_n_types : 0;
    if (!pdp->cmodb_pd_recs) {
        pdp->cmodb_pd_recs = (QELMDBREC **)cmodb_zalloc((int64_t)sizeof(QELMDBREC *) * (ntypes > 0 ? ntypes : 1));
        pdp->cmodb_pd_loaded = (int *)cmodb_zalloc((int64_t)sizeof(int) * (ntypes > 0 ? ntypes : 1));
        for (int t = 0; t < ntypes; ++t) pdp->cmodb_pd_loaded[t] = -1;
    }
    pdp->cmodb_pd_cur_entity = 0;
    if (pdp->cmodb_pd_n_entities < 1) return 1;
    const char *dir = infop->cmodbinf_dir ? infop->cmodbinf_dir : "";
    for (int e = 0; e < pdp->cmodb_pd_n_entities; ++e) {
        const char *etype = pdp->cmodb_pd_entities[e];
        const int t = pdp->cmodb_pd_entity_types[e];
        if (t < 0 || t >= ntypes || !etype) {
            cmodb_pd_add_error_message(pdp, (std::string("Unknown entity type (") + (etype ? etype : "") + ")").c_str());
            continue;
        }
        // Types whose file could not be opened keep -1, so another load of the same deal tries
        // them again.
        if (pdp->cmodb_pd_loaded[t] != -1) continue;
        if (unsafe_part(deal) || unsafe_part(etype)) {
            cmodb_pd_add_error_message(
                pdp, (std::string("Refusing unsafe name in performance-data path: ") + deal + ", " + etype).c_str());
            continue;
        }
        // For deal D and type T the path ends in data/0000/all_deals_path/D.pd_T.dat or
        // data/0000/D/D.pd_T.dat. The directory is put in front without a separator, so it has to
        // bring its own.
        std::string path = pdp->cmodb_pd_all_deals
                               ? std::string(dir) + "data/0000/all_deals_path/" + deal + ".pd_" + etype + ".dat"
                               : std::string(dir) + "data/0000/" + deal + "/" + deal + ".pd_" + etype + ".dat";
        if (infop->cmodbinf_cmop) {
            // The hook takes a writable text, so it gets a copy. Its answer is moved into path
            // while buf still exists, which allows it to point into buf. A null answer skips the
            // type without a message.
            std::string buf = path;
            const char *mapped = cmo_maybe_altfile(infop->cmodbinf_cmop, buf.data(), 0, "rb");
            if (!mapped) continue;
            path = mapped;
        }
        FILE *fp = locase_fopen(path.c_str(), "rb");
        if (!fp) {
            const std::string msg = "Unable to open file: " + path;
            cmodb_pd_add_error_message(pdp, msg.c_str());
            set_handle_msg(qelmdbp, msg);
            continue;
        }
        char head[10] = {0};
        // This opening only proves that the file exists and peeks at its first 10 bytes; the
        // record file is opened anew below. The mark "! PERFDATA" is exactly 10 characters and
        // head has no terminator, hence memcmp and the check of the full length.
        const size_t got = fread(head, 1, sizeof head, fp);
        fclose(fp);
        const bool own_format = got == sizeof head && memcmp(head, "! PERFDATA", sizeof head) == 0;
        if (!own_format) {
            // A file without the mark does not describe its own fields, so it can be read only
            // with the format lines from PD_FIELD.INF.
            if (!specp->pds_field_fname) {
                set_handle_msg(qelmdbp,
                               "Unable to parse file " + path + ". Invalid or missing PD_FIELD.INF format file");
                continue;
            }
            if (!load_format_lines(specp)) {
                set_handle_msg(qelmdbp, "Unable to parse file " + path + ": invalid format file at " +
                                            specp->pds_field_fname);
                continue;
            }
        }
        DATAPIPE *dpp = own_format ? dp_open_datapipe(path.c_str(), DP_DATA_READ, path.c_str(), DP_FMT_IN_DATA,
                                                      quiet_msg, pdp)
                                   : dp_open_datapipe(path.c_str(), DP_DATA_READ, specp->pds_format_lines,
                                                      DP_FMT_MEMORY, quiet_msg, pdp);
        if (!dpp) continue;
        // Installed before the first read, so that formulas calling USER() find it when rows are
        // evaluated.
        dp_set_user_expr_fcn(dpp, cmodb_pd_dpp_user_fcn);
        // read_pd_file starts with a null tail and could not append to a list that already has
        // records.
        if (pdp->cmodb_pd_recs[t]) {
            set_handle_msg(qelmdbp, std::string("There was a problem loading ") + etype + " data for " + deal);
            dp_close_datapipe(&dpp);
            return 1;
        }
        const bool usable = read_pd_file(qelmdbp, pdp, dpp, t, etype, path);
        dp_close_datapipe(&dpp);
        // Unusable entity data end the load for the whole deal, but types read before it stay
        // available to the search.
        if (!usable) return 1;
    }
    return 1;
}
