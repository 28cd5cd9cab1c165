/*
** #var declarations: DEFINE SYMVAR and every DEFINE whose first word is no
** sub-keyword. A declaration gives options (those of standard variables
** mostly), a kind with its clauses, the #var name and its value or formula.
** Every declaration other than a plain STATIC one gets a DEFINEVAR record.
**
** Standard variables: the option reader consults the reference table
** STANDVAR.IDL of the deal's CDI directory; the standardization step merges
** the table's values (full name from its template, data type, precision,
** expected values, ranges) into the new record, and the record is
** registered as a standard variable at the end of the declaration.
*/
#include <cctype>
#include <cstring>
#include <string>

#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/cmoutil.h"
#include "recfile/datapipe.h"
#include "sys/commutil_str.h"
#include "sys/porttext_path.h"

namespace {

// The matched index is used directly as one of the OPT_ values below, so both must keep the same
// order and length.
const char *const definevar_parsoption_list[] = {"STANDARDIZE", "GROUP",       "FULL_NAME", "DESCRIPTION",
                                                 "EXPVALS",     "SYSTEMVAR",   "CLASS",     "TRANCHE",
                                                 "ACTIVE_WHEN", "RANGE",       "DATATYPE",  "PRECISION", nullptr};
enum { OPT_STANDARDIZE, OPT_GROUP, OPT_FULL_NAME, OPT_DESCRIPTION, OPT_EXPVALS, OPT_SYSTEMVAR, OPT_CLASS, OPT_TRANCHE,
       OPT_ACTIVE_WHEN, OPT_RANGE, OPT_DATATYPE, OPT_PRECISION };

// Like the options, this list and the COLLAT_ values below form a pair: the index found here
// becomes the record's mode.
const char *const definecollat_list[] = {"SUM", "WT_BY_PREVBAL", "WT_BY_CURBAL", "WT_BY", "AVG",
                                         "MIN", "MAX",           "LOANVAL",      "STSUM", nullptr};
enum { COLLAT_SUM, COLLAT_WT_BY_PREVBAL, COLLAT_WT_BY_CURBAL, COLLAT_WT_BY, COLLAT_AVG, COLLAT_MIN, COLLAT_MAX,
       COLLAT_LOANVAL, COLLAT_STSUM };
// The index becomes the mode of a DYNAMIC variable. PERIOD_STICKY is tested as the plain number 2
// in read_kind and read_value.
const char *const definedynamic_list[] = {"SLIPPERY", "STICKY", "PERIOD_STICKY", nullptr};
// The index becomes the cluster mode; SEPARATE is tested as the plain number 2 in kind_clauses.
const char *const definecluster_list[] = {"SUM", "WAVG", "SEPARATE", nullptr};
// Entry 0 is a filler for "nothing given", which is also the default passed with this list. Index
// 1 equals the evaluation mode that END_OF_PARSE sets on a CONSTANT.
const char *const definevar_eval_mode_list[] = {"???", "AT_PARSE_ONLY", "AT_PMT2PMT_MODE_ONLY", "AT_TIMESERIES_MODE_ONLY",
                                                nullptr};

enum { MATCH_PREFIX = 0, MATCH_TOKEN = 1, MATCH_WORD = 2 };
constexpr double NO_INITIAL_VALUE_MARK = 9999999.0; /* "no initial value" */
enum { DV_FLAG_STDLOANVAL_OR_CONSTANT = 1, DV_FLAG_DERIVED_FULL_NAME = 2 };
constexpr int64_t kSymvarCutoff = 20051102;   /* DYNAMIC without SLIPPERY or STICKY */
constexpr int64_t kStdvarIdlCutoff = 20060617; /* full names derived from STANDVAR.IDL */

NORVASYS *sysp(CMO *cmop) { return cmopars_sysp(cmop); }
const char *dealname(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }
void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }
void graded(CMO *cmop, int level, const std::string &msg) { cmopars_graded_errdie(cmop, level, msg.c_str()); }

char *own(CMO *cmop, const std::string &text) { return norvasys_cpymalloc(text.c_str(), sysp(cmop), nullptr); }

// Takes the pointer by reference and nulls it, so an owner that is released twice does not free
// the same text twice.
void free_text(CMO *cmop, char *&text)
{
    norvasys_free(text, 0, sysp(cmop), nullptr);
    text = nullptr;
}

/* The item a GROUP, CLASS or TRANCHE option kept: the one given last. */
enum { ITEM_NONE, ITEM_GROUP, ITEM_CLASS, ITEM_TRANCHE };

/* What one declaration holds until its record is made or it fails. */
struct Decl {
    /* options */
    int stdvar_type = -1;
    // The key for finding the STANDVAR.IDL row. It holds the built-in spelling or, for other
    // types, the name as read from the declaration.
    std::string type_name;
    bool standardized = false;
    bool asset = false;
    // The value that goes into the record. It starts at -1, meaning not chosen; registration then
    // fills in the default of the type.
    int accept_override = -1;
    // The value before the ASSET keyword changes it. standardize compares this one with the table,
    // so ASSET alone causes no mismatch message.
    int internal_override = -1;
    int groupno = 0;
    GROUP *groupp = nullptr;
    int classno = -1;
    CLASS *classp = nullptr;
    int trancheno = -1;
    TRANCHE *trp = nullptr;
    // Decides whose name may fill NAME_HERE in the full name. The group, class and tranche fields
    // can be set side by side, but this one remembers the last option.
    int item = ITEM_NONE;
    // The type number that the last GROUP, CLASS or TRANCHE option points to, or -1 without one;
    // compared with the type given by the table.
    int implied_type = -1;
    char *full_name = nullptr;
    char *description = nullptr;
    // This list, the ranges, the two texts and the expression above and below are owned here until
    // make_record moves them into the record.
    STDVAR_EXPVAL *expvals = nullptr;
    STDVAR_RANGE *ranges = nullptr;
    EXPR active_when = nullptr;
    int datatype = 0;
    int precision = DV_PRECISION_NOT_SET;
    bool systemvar = false;
    /* the STANDVAR.IDL row */
    bool row_found = false;
    // What applies when the table has no row, or a row whose APPLICABLE_TO names none of the known
    // targets.
    int row_type = STDVAR_INFO;
    int row_forecastable = 0;
    bool row_scalar = false;
    bool row_has_datatype = false;
    std::string row_datatype, row_expvals, row_ranges, row_template;
    bool row_has_ranges = false;
    int row_precision = DV_PRECISION_NOT_SET;
    std::string idl_path;
    /* kind */
    int kind = DV_KIND_STATIC;
    int mode = -1;
    bool loanval = false;
    // Holds a marker and not 0, so that an absent INIT_VAL can be told from a given one;
    // read_value turns the marker into 0.
    double init_value = NO_INITIAL_VALUE_MARK;
    // Stays null for a plain STATIC declaration, which is why the later steps test it before use.
    DEFINEVAR *dvp = nullptr;
    /* the zone of the declaration's own index references: the deal's zone
    ** list and switch as they were before it */
    bool zone_open = false;
    ZONE_INDREF *kept_zone = nullptr;
    uint8_t kept_switch = 0;
};

/* From the kind clauses on, the index references the declaration's
** formulas make are collected in a zone of its own. */
void open_zone(CMO *cmop, Decl &d)
{
    // Called after the options are read, so references in an ACTIVE_WHEN expression are not part
    // of this zone; those in weight, OF, key and value formulas are.
    d.kept_zone = cmop->cmo_zone_indrefp;
    d.kept_switch = cmop->cmo_checking_zone_index_dependency;
    cmop->cmo_zone_indrefp = nullptr;
    cmop->cmo_checking_zone_index_dependency = 1;
    d.zone_open = true;
}

/* The collected references go to the record (dropped for a declaration
** without one); the deal's list and switch come back, and a zone that was
** open around the declaration also counts its references. */
void close_zone(CMO *cmop, Decl &d)
{
    if (!d.zone_open) return;
    // Cleared before anything is moved or freed. If a later step raises, abandon_zone then does
    // nothing and the list is not freed twice.
    d.zone_open = false;
    ZONE_INDREF *collected = cmop->cmo_zone_indrefp;
    // The deal's list must be back in place before the loop below, since cm_set_zone_indref is
    // meant to add to the outer zone and not to the list being walked.
    cmop->cmo_zone_indrefp = d.kept_zone;
    cmop->cmo_checking_zone_index_dependency = d.kept_switch;
    if (d.kept_switch)
        for (const ZONE_INDREF *zp = collected; zp; zp = zp->zone_next)
            cm_set_zone_indref(cmop, zp->zone_indexno, zp->zone_has_subname, zp->zone_lag);
    // Ownership passes to the record and the function returns before the free. A list that finds
    // no such home is released below.
    if (d.dvp && !d.dvp->dv_zone_indrefs) {
        d.dvp->dv_zone_indrefs = collected;
        return;
    }
    cm_free_indref_list(cmop, &collected);
}

/* On a raise: what the declaration collected is dropped. */
void abandon_zone(CMO *cmop, Decl &d)
{
    if (!d.zone_open) return;
    d.zone_open = false;
    // Frees what the deal's list head holds at this moment, the declaration's own zone, and must
    // therefore run before the kept list is put back.
    cm_free_indref_list(cmop, &cmop->cmo_zone_indrefp);
    cmop->cmo_zone_indrefp = d.kept_zone;
    cmop->cmo_checking_zone_index_dependency = d.kept_switch;
}

// Frees whatever the declaration still owns. make_record nulls the members it hands over, so after
// that point this leaves the record's data alone.
void release_pending(CMO *cmop, Decl &d)
{
    free_text(cmop, d.full_name);
    free_text(cmop, d.description);
    cm_free_stdvar_expval_list(cmop, &d.expvals);
    cm_free_stdvar_range_list(cmop, &d.ranges);
    if (d.active_when) free_expr_unlink(d.active_when);
    d.active_when = nullptr;
}

// Prefers the environment's list, which also holds names added from the table, and falls back to
// the built-in table when that list is absent or too short. Other numbers give an empty string.
// The result is borrowed and must not be freed.
const char *type_name_of(CMO *cmop, int type)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    if (type >= 0 && envp->cmoenv_standardize_names && type < envp->cmoenv_n_standardize_names)
        return envp->cmoenv_standardize_names[type];
    if (type >= 0 && type < STDVAR_N_BUILTIN) return qelm_standardvar_type_namelist[type];
    return "";
}

/* ---- STANDVAR.IDL ---- */

std::string idl_text(DATAPIPE *dpp, int fldno)
{
    // An optional column missing from the table has a field number below 0 and reads as an empty
    // text, as does a null string value.
    if (fldno < 0) return "";
    const char *p = dp_get_strval(dpp, fldno);
    return p ? p : "";
}

std::string upper(std::string s)
{
    // The cast matters because toupper is undefined for negative values, which a signed char
    // holding a non-ASCII byte would give.
    for (char &c : s) c = (char)toupper((unsigned char)c);
    return s;
}

// Removes blanks at both ends but no tabs, so "  YES " becomes "YES". A text of blanks alone
// becomes empty, which the callers use to detect a missing value.
std::string trimmed(const std::string &s)
{
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Copies the table's row for d.type_name into the row_ fields. If no path can be made, the file
// does not open or no row matches, it returns quietly with row_found still false, and the caller
// decides whether that is acceptable.
void read_standvar_row(CMO *cmop, Decl &d)
{
    char *dir = cmop->cmo_cdi_dir;
    char *path = norvasys_make_filename(dir ? &cmop->cmo_cdi_dir : nullptr, "STANDVAR", "IDL", nullptr, 0, 0, sysp(cmop));
    if (!path) return;
    d.idl_path = path;
    norvasys_free(path, 0, sysp(cmop), nullptr);
    DATAPIPE *dpp = setup_idl_dpp(cmop, d.idl_path.c_str());
    if (!dpp) return;
    const int f_type = dp_fldname_to_fldno(dpp, "TYPENAME");
    const int f_fore = dp_fldname_to_fldno(dpp, "FORECASTABLE");
    const int f_appl = dp_fldname_to_fldno(dpp, "APPLICABLE_TO");
    const int f_full = dp_fldname_to_fldno(dpp, "FULL_NAME");
    const int f_expv = dp_fldname_to_fldno(dpp, "EXPVALS");
    // These five columns must exist even if the row wanted leaves some of them blank. The columns
    // looked up below are optional and are tested one by one before use.
    if (f_type < 0 || f_fore < 0 || f_appl < 0 || f_full < 0 || f_expv < 0)
        return fatal(cmop, cmopars_fmt("Unable to find one of the mandatory fields in file %s", d.idl_path.c_str()));
    const int f_dtype = dp_fldname_to_fldno(dpp, "DATATYPE");
    const int f_prec = dp_fldname_to_fldno(dpp, "PRECISION");
    const int f_scalar = dp_fldname_to_fldno(dpp, "SCALAR");
    const int f_ranges = dp_fldname_to_fldno(dpp, "RANGES");
    const int f_varfull = dp_fldname_to_fldno(dpp, "VAR_FULL_NAME");
    int rc;
    // Reads rows until the first one whose trimmed name matches exactly, case included. A code of
    // 0 means a row was read, 2 that the rows ran out; other codes are treated as read errors.
    while ((rc = dp_read_datapipe(dpp)) == 0)
        if (trimmed(idl_text(dpp, f_type)) == d.type_name) break;
    if (rc == 2) return; /* no row: type INFO, forecastable 0 */
    if (rc != 0)
        return fatal(cmop, cmopars_fmt("for deal %.200s unable to read typename \"%s\" in file %s", dealname(cmop),
                                       d.type_name.c_str(), d.idl_path.c_str()));
    auto incorrect = [&](const char *field) {
        fatal(cmop, cmopars_fmt("for deal %.200s incorrect value in %s field for \"%s\" in file %s", dealname(cmop), field,
                                d.type_name.c_str(), d.idl_path.c_str()));
    };
    const std::string fore = upper(trimmed(idl_text(dpp, f_fore)));
    if (fore.empty()) return incorrect("FORECASTABLE");
    // Uses the same scale as the accept-override values: YES gives 1, COLLAT_SPECIFIC 2 and
    // another word 0. A blank field is refused above and does not count as "no".
    d.row_forecastable = fore == "YES" ? 1 : fore == "COLLAT_SPECIFIC" ? 2 : 0;
    // A table without the SCALAR column leaves the flag false, but where the column exists a blank
    // value is an error.
    if (f_scalar >= 0) {
        const std::string scalar = upper(trimmed(idl_text(dpp, f_scalar)));
        if (scalar.empty()) return incorrect("SCALAR");
        d.row_scalar = scalar == "YES";
    }
    const std::string appl = upper(trimmed(idl_text(dpp, f_appl)));
    if (appl.empty()) return incorrect("\"Applicable To\"");
    // GROUP, TRANCHE, CLASS and LOANVAL select their own types. Other non-blank words fall back to
    // INFO without a message.
    d.row_type = appl == "GROUP" ? STDVAR_GROUP_INFO
                 : appl == "TRANCHE" ? STDVAR_TRANCHE_INFO
                 : appl == "CLASS"   ? STDVAR_CLASS_INFO
                 : appl == "LOANVAL" ? STDVAR_LOANVAL
                                     : STDVAR_INFO;
    if (f_dtype >= 0) {
        d.row_datatype = trimmed(idl_text(dpp, f_dtype));
        d.row_has_datatype = !d.row_datatype.empty();
    }
    if (f_prec >= 0) {
        int32_t prec = 0;
        // The table's NA marker is translated into the program's own "not set" value. When the
        // field cannot be read as an integer the default, also "not set", stays.
        if (dp_get_intval(dpp, f_prec, &prec) == 0) d.row_precision = prec == DP_NA_INT ? DV_PRECISION_NOT_SET : prec;
    }
    d.row_expvals = trimmed(idl_text(dpp, f_expv));
    if (f_ranges >= 0) {
        d.row_ranges = trimmed(idl_text(dpp, f_ranges));
        d.row_has_ranges = !d.row_ranges.empty();
    }
    // VAR_FULL_NAME, which may hold the <<...>> pattern, is used in preference to FULL_NAME when
    // the column exists. Only trailing blanks are cut, so leading ones remain part of the
    // template.
    d.row_template = idl_text(dpp, f_varfull >= 0 ? f_varfull : f_full);
    while (!d.row_template.empty() && d.row_template.back() == ' ') d.row_template.pop_back();
    // Set as the last step, so a return on the way here leaves the row marked as not found even if
    // some fields were filled.
    d.row_found = true;
}

/* ---- Options ---- */

void option_standardize(CMO *cmop, Decl &d)
{
    // A repeated keyword is reported according to the checking level. If that does not raise, the
    // later STANDARDIZE is read and takes over the type.
    if (d.standardized) graded(cmop, CM_ERRLEVEL_EXTENDED, "duplicated STANDARDIZE keyword not allowed");
    d.standardized = true;
    cmopars_skip_space(cmop);
    // The trailing blank is part of the comparison, so a type name that merely begins with ASSET
    // is not cut apart. Exactly those six characters are skipped.
    if (strncmp(cmopars_cursor(cmop), "ASSET ", 6) == 0) {
        cmopars_cursor(cmop) += 6;
        d.asset = true;
    }
    // A built-in name gets its type number and override default from the static tables. Another
    // name is just kept as text, and its row in the table must supply both.
    const int builtin = pars_ith_name_from_list2(cmop, qelm_standardvar_type_namelist, 0, 0, MATCH_WORD, -1);
    d.stdvar_type = builtin;
    if (builtin >= 0) {
        d.type_name = qelm_standardvar_type_namelist[builtin];
        d.accept_override = d.internal_override = cm_stdvar_default_override(builtin);
    } else {
        char buf[CMO_MAX_RECLEN + 1];
        pars_name_expand(cmop, buf, ' ', 1, CMO_MAX_RECLEN, "STANDARDIZE name");
        d.type_name = buf;
    }
    // Resets the answer of an earlier STANDARDIZE in the same declaration before the table is read
    // for the new name.
    d.row_found = false;
    d.row_type = STDVAR_INFO;
    d.row_forecastable = 0;
    read_standvar_row(cmop, d);
    // A built-in type can do without a row, because its number and default are known here. For
    // other names the table is the one source, so a missing row ends the declaration.
    if (builtin < 0 && !d.row_found)
        return fatal(cmop, cmopars_fmt("Unknown STANDARDIZE type %s, file STANDVAR.IDL located in CDI directory might be out of date",
                                       d.type_name.c_str()));
    if (builtin < 0) {
        // Several table names share one type number, such as INFO or GROUP_INFO; the typename kept
        // in the record is what tells them apart.
        d.stdvar_type = d.row_type;
        d.accept_override = d.internal_override = d.row_forecastable;
    }
    if (d.type_name == "EXCESS_CAPACITY") cmop->cmo_coll_need_bits |= 32;
    if (d.stdvar_type == STDVAR_EXCESS_INTEREST) {
        cmop->cmo_has_excess_interest_stdvar = 1;
        cmop->cmo_coll_rate_state = 2;
    }
    // ASSET raises an override value of 1 to 2, the value that registration turns into mode 2. A 2
    // stays as it is, and 0 cannot be raised, so it is reported.
    if (d.asset) {
        if (d.accept_override == 0)
            graded(cmop, CM_ERRLEVEL_MODERATE, "ASSET keyword can not be applied to standardized #var that do not accept override");
        else if (d.accept_override == 1)
            d.accept_override = 2;
    }
}

void option_group(CMO *cmop, Decl &d)
{
    const int n = cm_pars_group(cmop);
    // The number is checked against the range and the vector before indexing, and the slot itself
    // may be empty. Each of these cases ends as an error on the group number.
    GROUP *groupp = (n >= 0 && n <= cmop->cmo_max_groupno && cmop->cmo_vgroupp) ? cmop->cmo_vgroupp[n] : nullptr;
    if (!groupp) {
        cm_group_errdieno(cmop, n);
        return;
    }
    d.groupno = n;
    d.groupp = groupp;
    d.item = ITEM_GROUP;
    d.implied_type = STDVAR_GROUP_INFO;
}

// Reads an item name, looks it up, and keeps both the pointer and its number, read through the
// member pointer nofield. The item must already be defined at this point of the deal. Nothing in
// the declaration changes when the lookup fails.
template <class T>
void option_item(CMO *cmop, Decl &d, const char *label, const char *msg_fmt, T *(*lookup)(CMO *, const char *),
                 T *&keptp, int &keptno, int T::*nofield, int item, int implied)
{
    char buf[CMO_NAME_FIELD_SIZE] = {0};
    cm_pars_item_name(cmop, buf, CMO_NAME_MAX_LEN, 1, label);
    // The name is copied into a string before the next line releases what the buffer may refer to;
    // the lookup and the message use the copy.
    const std::string name = cm_longname(buf);
    cmo_free_embed_longname(cmop, buf);
    T *p = lookup(cmop, name.c_str());
    if (!p) return fatal(cmop, cmopars_fmt(msg_fmt, name.c_str()));
    keptp = p;
    keptno = p->*nofield;
    d.item = item;
    d.implied_type = implied;
}

TRANCHE *tranche_lookup(CMO *cmop, const char *name) { return get_tranche_trp_choice(cmop, name); }
CLASS *class_lookup(CMO *cmop, const char *name) { return get_class_classp_choice(cmop, name); }

int tranche_number(TRANCHE *trp) { return trp->t_trancheno; }

void read_options(CMO *cmop, Decl &d)
{
    // Options may come in varying order and be repeated. The loop ends at the first word that is
    // no option, which is left for read_kind.
    for (;;) {
        const int opt = pars_ith_name_from_list2(cmop, definevar_parsoption_list, 0, 0, MATCH_PREFIX, -1);
        switch (opt) {
        case OPT_STANDARDIZE: option_standardize(cmop, d); break;
        case OPT_GROUP: option_group(cmop, d); break;
        case OPT_FULL_NAME:
            cm_pars_quoted_string(cmop, &d.full_name, 1, 1, "parsing STANDARDVAR FULL_NAME ", "");
            // The declaration is not registered yet, so its own name cannot be found as a
            // duplicate of itself.
            if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED) cm_check_duplicated_standardvar_full_name(cmop, d.full_name, 0);
            break;
        case OPT_DESCRIPTION: cm_pars_quoted_string(cmop, &d.description, 1, 1, "parsing STANDARDVAR DESCRIPTION ", ""); break;
        case OPT_EXPVALS:
            // A null text tells the reader to take the entries from the deal, between the two
            // brackets checked here.
            pars_exact_char(cmop, '[');
            cm_pars_expvals_list(cmop, nullptr, &d.expvals);
            pars_exact_char(cmop, ']');
            break;
        case OPT_SYSTEMVAR: d.systemvar = true; break;
        case OPT_CLASS:
            option_item<CLASS>(cmop, d, "Class", "Class name %s not defined yet.", class_lookup, d.classp, d.classno,
                               &CLASS::class_no, ITEM_CLASS, STDVAR_CLASS_INFO);
            break;
        case OPT_TRANCHE: {
            char buf[CMO_NAME_FIELD_SIZE] = {0};
            cm_pars_item_name(cmop, buf, CMO_NAME_MAX_LEN, 1, "Tranche");
            // The name must be taken out of the buffer before the buffer's long name is freed, as
            // for a class.
            const std::string name = cm_longname(buf);
            cmo_free_embed_longname(cmop, buf);
            TRANCHE *trp = tranche_lookup(cmop, name.c_str());
            if (!trp) return fatal(cmop, cmopars_fmt("Tranche %s not defined yet.", name.c_str()));
            d.trp = trp;
            d.trancheno = tranche_number(trp);
            d.item = ITEM_TRANCHE;
            d.implied_type = STDVAR_TRANCHE_INFO;
            break;
        }
        case OPT_ACTIVE_WHEN:
            // A second ACTIVE_WHEN replaces the first, whose expression is freed here since
            // nothing else holds it yet.
            if (d.active_when) free_expr_unlink(d.active_when);
            d.active_when = cm_pars_stdvar_active_when_expr(cmop);
            cm_pars_end_expr(cmop);
            cmop->cmo_has_active_when = 1;
            break;
        case OPT_RANGE: cm_pars_range_list(cmop, nullptr, &d.ranges); break;
        case OPT_DATATYPE: {
            const int dt = pars_ith_name_from_list2(cmop, qelm_datatype_list, 0, 0, MATCH_WORD, -1);
            // The index in the list is the data type. DATE is not in the list and is accepted as
            // another word for 12, YYYYMMDD.
            if (dt >= 0)
                d.datatype = dt;
            else if (pars_maybe_word(cmop, "DATE"))
                d.datatype = 12;
            else {
                // If the message does not raise, the unknown word is skipped so that option
                // reading can go on behind it, and the type becomes 0, which lets the table supply
                // one later.
                graded(cmop, CM_ERRLEVEL_EXTENDED, cmopars_fmt("unrecognized DATATYPE in deal %.200s", dealname(cmop)));
                skip_past_end_of_tkn(cmop);
                d.datatype = 0;
            }
            break;
        }
        case OPT_PRECISION:
            // NA gives the same value as leaving the option out, so the table's precision may
            // still be used. A number, 0 included, takes precedence over the table.
            if (pars_maybe_word(cmop, "NA"))
                d.precision = DV_PRECISION_NOT_SET;
            else {
                const int64_t n = pars_longint(cmop);
                if (n < 0)
                    return fatal(cmop, cmopars_fmt("in deal %.200s Bad PRECISION value (%d). Value must be an integer >= 0 or NA",
                                                   dealname(cmop), (int)n));
                d.precision = (int)n;
            }
            break;
        default: return;
        }
    }
}

/* ---- Standardization ---- */

/* The full name and the base full name from the row's template; false
** when a template message stopped the build. */
bool build_full_name(CMO *cmop, const Decl &d, std::string &full, std::string &base)
{
    const std::string &t = d.row_template;
    // A template without << is used unchanged for both names. With "Price <<of class NAME_HERE>>
    // today" and class A1, the full name becomes "Price of class A1 today" and the base name
    // "Price today".
    const size_t open = t.find("<<");
    if (open == std::string::npos) {
        full = base = t;
        return true;
    }
    const std::string p = t.substr(0, open);
    const std::string after_open = t.substr(open + 2);
    const size_t here = after_open.find("NAME_HERE");
    if (here == std::string::npos) {
        graded(cmop, CM_ERRLEVEL_MODERATE,
               cmopars_fmt("for deal %.200s can't find \"NAME_HERE\" for \"%s\" in VAR_FULL_NAME \"%s\" in file %s",
                           dealname(cmop), d.type_name.c_str(), t.c_str(), d.idl_path.c_str()));
        return false;
    }
    const std::string m1 = after_open.substr(0, here);
    // The 9 is the length of NAME_HERE. The rest may hold more text before the closing >>, which
    // belongs to the optional part and is added after the name.
    const std::string after_here = after_open.substr(here + 9);
    std::string s;
    bool drop = false;
    // The name is taken only when the last item option is of the kind the row applies to. For a
    // tranche or class row without such an option s stays empty, which is reported below.
    switch (d.row_type) {
    case STDVAR_TRANCHE_INFO:
        if (d.item == ITEM_TRANCHE && d.trp) s = cm_longname(d.trp->t_name);
        break;
    case STDVAR_CLASS_INFO:
        if (d.item == ITEM_CLASS && d.classp) s = cm_longname(d.classp->class_name);
        break;
    case STDVAR_GROUP_INFO:
        // A group row without a group, or with group 0, is no error: the part between << and >> is
        // left out altogether.
        if (d.item != ITEM_GROUP || !d.groupp || d.groupno == 0)
            drop = true;
        else {
            s = cm_longname(d.groupp->group_name);
            // A group without a name is shown by its number, so group 3 gives "3".
            if (s.empty()) s = std::to_string(d.groupno);
        }
        break;
    default: break;
    }
    full = p + m1;
    if (drop) {
        // With the optional part gone, the blank before << goes too, because the text after >>
        // usually brings its own: "Price " and " today" join as "Price today".
        full = p;
        if (!full.empty() && full.back() == ' ') full.pop_back();
    } else if (s.empty()) {
        graded(cmop, CM_ERRLEVEL_MODERATE,
               cmopars_fmt("for deal %.200s in VAR_FULL_NAME for \"%s\" in file %s can use \"NAME_HERE\" only if applicable to GROUP/TRANCHE/CLASS/ ",
                           dealname(cmop), d.type_name.c_str(), d.idl_path.c_str()));
        return false;
    } else {
        full += s;
    }
    const size_t close = after_here.find(">>");
    if (close == std::string::npos) {
        graded(cmop, CM_ERRLEVEL_MODERATE,
               cmopars_fmt("for deal %.200s can't find \">>\" for \"%s\" in VAR_FULL_NAME \"%s\" in file %s", dealname(cmop),
                           d.type_name.c_str(), t.c_str(), d.idl_path.c_str()));
        return false;
    }
    // Drops one leading blank when nothing precedes the part. With "<<Group NAME_HERE>> loss" and
    // no group, the result is "loss" and not " loss".
    auto append_part = [&](std::string part) {
        if (full.empty() && !part.empty() && part[0] == ' ') part.erase(0, 1);
        full += part;
    };
    if (!drop) append_part(after_here.substr(0, close));
    const std::string r = after_here.substr(close + 2);
    append_part(r);
    // The base name leaves out the optional part for each item, so variables of different classes
    // share it. One blank after >> is dropped because the text before << is expected to end in
    // one.
    base = p + (r.size() && r[0] == ' ' ? r.substr(1) : r);
    return true;
}

// Fills in from the table what the declaration left open; values given in the declaration win. The
// order is safe for the texts and lists because make_record has already moved them into the
// record, where they are tested here.
void standardize(CMO *cmop, Decl &d)
{
    DEFINEVAR *dvp = d.dvp;
    if (!d.standardized) return;
    if (d.row_found) {
        // Adds the name if it is new, then stores a pointer to the environment's string, which
        // stays valid after the declaration's own copy is gone.
        const int idx = cm_find_standardize_typename(nullptr, cmop, d.type_name.c_str(), 1);
        dvp->dv_stdvar_typename = (char *)type_name_of(cmop, idx);
        // These comparisons only produce messages; the record's type and override keep the values
        // from the declaration.
        if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED) {
            if (d.implied_type >= 0 && d.implied_type != d.row_type)
                graded(cmop, CM_ERRLEVEL_EXTENDED,
                       cmopars_fmt("For deal %.200s for DEFINE STANDARDIZE \"%s\": internally set \"%s\" type mismatch with the \"Applicable To\" field \"%s\" in STANDVAR.IDL file",
                                   dealname(cmop), d.type_name.c_str(), qelm_standardvar_type_namelist[d.implied_type],
                                   qelm_standardvar_type_namelist[d.row_type]));
            // Compares the value from before ASSET. A built-in type with default 1 and a table
            // entry YES agree even when ASSET has made the record's value 2.
            if (d.internal_override != d.row_forecastable)
                graded(cmop, CM_ERRLEVEL_EXTENDED,
                       cmopars_fmt("For deal %.200s for DEFINE STANDARDIZE \"%s\": internally set value of QELMSTDVAR_ACCEPT_OVERRIDE mismatch with the \"FORECASTABLE\" field  in STANDVAR.IDL file",
                                   dealname(cmop), d.type_name.c_str()));
        }
        // A record type of 0 means that none was given, or NA was given; in both cases the table's
        // type is used.
        if (dvp->dv_datatype == 0 && d.row_has_datatype) {
            const int dt = cmpclist(d.row_datatype.c_str(), qelm_datatype_list);
            if (dt >= 0)
                dvp->dv_datatype = dt;
            else if (d.row_datatype == "DATE")
                dvp->dv_datatype = 12;
            else
                graded(cmop, CM_ERRLEVEL_EXTENDED,
                       cmopars_fmt("For deal %.200s for DEFINE STANDARDIZE \"%s\": Unrecognized DATATYPE in STANDVAR.IDL file",
                                   dealname(cmop), d.type_name.c_str()));
        }
        // The table's "not set" is let through as a valid answer, so it is tested next to the
        // range check and not reported as a negative number.
        if (dvp->dv_precision == DV_PRECISION_NOT_SET) {
            if (d.row_precision >= 0 || d.row_precision == DV_PRECISION_NOT_SET)
                dvp->dv_precision = d.row_precision;
            else
                graded(cmop, CM_ERRLEVEL_EXTENDED,
                       cmopars_fmt("For deal %.200s for DEFINE STANDARDIZE \"%s\": PRECISION must be an integer >= 0 or NA in STANDVAR.IDL file",
                                   dealname(cmop), d.type_name.c_str()));
        }
        std::string full, base;
        // On false a message has been given and both names are left out, since the strings may be
        // half built.
        if (build_full_name(cmop, d, full, base)) {
            if (!dvp->dv_full_name && !full.empty()) {
                dvp->dv_full_name = own(cmop, full);
                // Marks a name made from the template, as opposed to one written in a FULL_NAME
                // option.
                dvp->dv_flags |= DV_FLAG_DERIVED_FULL_NAME;
                // For a deal that is not recent the threshold is 999, which leaves the derived
                // name unchecked at lower checking levels.
                const int level = cmopars_is_recent_deal(cmop, kStdvarIdlCutoff) ? CM_ERRLEVEL_EXTENDED : 999;
                if (cmopars_errlevel(cmop) >= level) cm_check_duplicated_standardvar_full_name(cmop, dvp->dv_full_name, 1);
            }
            // Filled even when the declaration gave its own full name, since the base name comes
            // from the template.
            if (!dvp->dv_base_full_name) dvp->dv_base_full_name = own(cmop, base);
        }
        if (!dvp->dv_expvals && !d.row_expvals.empty()) {
            // Parsed into a local list and stored when complete, so the record does not point at a
            // list still being built.
            STDVAR_EXPVAL *listp = nullptr;
            cm_pars_expvals_list(cmop, d.row_expvals.c_str(), &listp);
            dvp->dv_expvals = listp;
        }
        if (!dvp->dv_ranges && d.row_has_ranges) {
            STDVAR_RANGE *listp = nullptr;
            cm_pars_range_list(cmop, d.row_ranges.c_str(), &listp);
            dvp->dv_ranges = listp;
        }
        // Skipped for a built-in type with its own number: TERMINATE_PRICE is 24 while its row may
        // say INFO, and the tests below make sense only for the table's general types.
        if (dvp->dv_stdvar_type == d.row_type && cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED) {
            const char *tn = d.type_name.c_str();
            auto mismatch = [&](const char *with) {
                graded(cmop, CM_ERRLEVEL_EXTENDED,
                       cmopars_fmt("For deal %.200s for DEFINE STANDARDIZE \"%s\"%s", dealname(cmop), tn, with));
            };
            const int t = dvp->dv_stdvar_type;
            if (d.loanval && t != STDVAR_LOANVAL)
                mismatch(" with LOANVAL: type mismatch with the \"Applicable To\" field in STANDVAR.IDL file");
            // Loan values come in two forms, the LOANVAL keyword and a COLLAT variable in LOANVAL
            // mode, and either satisfies the table.
            if (t == STDVAR_LOANVAL && !d.loanval && !(d.kind == DV_KIND_COLLAT && d.mode == COLLAT_LOANVAL))
                mismatch(" need LOANVAL according to the \"Applicable To\" field in STANDVAR.IDL file");
            if (d.groupno > 0 && t != STDVAR_GROUP_INFO)
                mismatch(" with GROUP: type mismatch with the \"Applicable To\" field in STANDVAR.IDL file");
            if (d.classp && t != STDVAR_CLASS_INFO)
                mismatch(" with CLASS: type mismatch with the \"Applicable To\" field in STANDVAR.IDL file");
            if (t == STDVAR_CLASS_INFO && !d.classp) mismatch(" applies to CLASS but no CLASS was specified");
            if (d.trp && t != STDVAR_TRANCHE_INFO)
                mismatch(" with TRANCHE: type mismatch with the \"Applicable To\" field in STANDVAR.IDL file");
            if (t == STDVAR_TRANCHE_INFO && !d.trp) mismatch(" applies to TRANCHE but no TRANCHE was specified");
        }
    } else if (d.stdvar_type >= 0 && d.stdvar_type < STDVAR_N_BUILTIN) {
        // A built-in type without a row still gets its typename; the other fields stay as the
        // declaration set them.
        dvp->dv_stdvar_typename = (char *)type_name_of(cmop, d.stdvar_type);
    }
    if (d.loanval || d.kind == DV_KIND_CONSTANT) dvp->dv_flags |= DV_FLAG_STDLOANVAL_OR_CONSTANT;
}

/* ---- Declaration ---- */

void read_kind(CMO *cmop, Decl &d)
{
    if (d.systemvar) {
        /* A SYSTEMVAR declaration keeps the kind STATIC; one that names a
        ** standard type still needs a record to be registered, so it gets
        ** STANDARDSTATIC. */
        if (d.standardized) d.kind = DV_KIND_STANDARDSTATIC;
        if (pars_maybe_word(cmop, "LOANVAL")) d.loanval = true;
        return;
    }
    const int kind = pars_ith_name_from_list2(cmop, cmo_definevar_list, 0, 0, MATCH_TOKEN, -1);
    // A word that is no kind is not an error. It means STATIC, and the word is left to be read as
    // the next clause or the name.
    d.kind = kind < 0 ? DV_KIND_STATIC : kind;
    switch (d.kind) {
    case DV_KIND_STATIC:
        // A standard variable must have a record to be registered, and plain STATIC makes none, so
        // the kind is changed here.
        if (d.standardized) d.kind = DV_KIND_STANDARDSTATIC;
        [[fallthrough]];
    case DV_KIND_STANDARDSTATIC:
        if (pars_peek_len(cmop, "LOANVAL")) {
            pars_maybe_len(cmop, "LOANVAL");
            d.loanval = true;
        }
        break;
    case DV_KIND_COLLAT:
        cmop->cmo_collat_flags |= 1;
        // INIT_VAL is accepted before the mode as well as after the clauses in kind_clauses; when
        // both are given the later one counts.
        if (pars_maybe_len(cmop, "INIT_VAL")) d.init_value = pars_dbl(cmop);
        d.mode = pars_ith_name_from_list2(cmop, definecollat_list, 0, 1, MATCH_PREFIX, -1);
        if (d.mode == COLLAT_MIN || d.mode == COLLAT_MAX) cmop->cmo_collat_flags |= 2;
        break;
    case DV_KIND_DYNAMIC:
        d.mode = pars_ith_name_from_list2(cmop, definedynamic_list, 0, 0, MATCH_TOKEN, -1);
        if (d.mode == 2) cmop->cmo_period_sticky = 1;
        if (d.mode < 0) {
            // Without a keyword the variable behaves as SLIPPERY, index 0. Recent deals also get a
            // message, which may or may not stop the declaration depending on the checking level.
            d.mode = 0;
            if (cmopars_is_recent_deal(cmop, kSymvarCutoff))
                graded(cmop, CM_ERRLEVEL_EXTENDED, "define DYNAMIC #var requires explicit {SLIPPERY|STICKY} keyword");
        }
        break;
    case DV_KIND_PAYRULE:
        pars_exact(cmop, "LOANVAL");
        d.loanval = true;
        break;
    default: break;
    }
    // Comes after the switch because the keyword can be found under several kinds; the record then
    // carries the loan value mode whatever mode was read before.
    if (d.loanval) d.mode = DV_MODE_LOANVAL;
}

void make_record(CMO *cmop, Decl &d)
{
    // No record is made, so options such as DESCRIPTION or RANGE have nowhere to go and are freed.
    // The name and value are still read by declare.
    if (d.kind == DV_KIND_STATIC && !d.loanval) {
        release_pending(cmop, d);
        return;
    }
    DEFINEVAR *dvp = cm_addnew_definevar(cmop, nullptr);
    d.dvp = dvp;
    // Kind and mode are narrowed to 8 bits, so their numbers must stay within -128 to 127; the
    // mode may be -1 for "none".
    dvp->dv_kind = (int8_t)d.kind;
    dvp->dv_mode = (int8_t)d.mode;
    dvp->dv_stdvar_type = d.stdvar_type;
    dvp->dv_accept_override = d.accept_override;
    if (d.row_scalar) dvp->dv_flags |= DV_FLAG_SCALAR;
    dvp->dv_groupno = d.groupno;
    dvp->dv_classno = d.classno;
    // The tranche number is recorded only for the tranche type, whereas group and class numbers
    // are stored whatever the type.
    if (d.stdvar_type == STDVAR_TRANCHE_INFO) dvp->dv_trancheno = d.trancheno;
    dvp->dv_full_name = d.full_name;
    dvp->dv_description = d.description;
    dvp->dv_expvals = d.expvals;
    dvp->dv_active_when = d.active_when;
    dvp->dv_ranges = d.ranges;
    dvp->dv_datatype = d.datatype;
    dvp->dv_precision = d.precision;
    // The record now owns these, so the declaration lets go of them. This must precede
    // standardize, which can raise: the cleanup would otherwise free what the record points at.
    d.full_name = d.description = nullptr;
    d.expvals = nullptr;
    d.ranges = nullptr;
    d.active_when = nullptr;
    cmop->cmo_cur_definevarp = dvp;
    standardize(cmop, d);
}

EXPR standard_formula(CMO *cmop) { return cm_pars_expr_full(cmop, nullptr, nullptr, 1, cmop->cmo_no_optimize ? 0 : 1, 1); }

void kind_clauses(CMO *cmop, Decl &d)
{
    DEFINEVAR *dvp = d.dvp;
    // A loan value needs its CLUSTER clause and has no other clauses, so the function returns
    // before the switch. The slot count comes from the anchor the record is added to, which
    // differs between PAYRULE and the rest.
    if (d.loanval) {
        pars_exact(cmop, "CLUSTER");
        dvp->dv_cluster_mode = (int8_t)pars_ith_name_from_list2(cmop, definecluster_list, 0, 1, MATCH_TOKEN, 0);
        // Set before the formula is parsed and cleared by declare once the value is set, or by the
        // cleanup when something raises, so it does not reach the next declaration.
        if (dvp->dv_cluster_mode == 2) cmop->cmo_cluster_separate = 1;
        dvp->dv_n_slots = cm_addto_definevar_loanval_anchor(
            cmop, d.kind == DV_KIND_PAYRULE ? &cmop->cmo_payrule_loanval_anchor : &cmop->definevar_staticloanval_anchor, 1);
        return;
    }
    switch (d.kind) {
    case DV_KIND_COLLAT:
        switch (d.mode) {
        case COLLAT_WT_BY:
            dvp->dv_weight_expr = standard_formula(cmop);
            cm_pars_end_expr(cmop);
            break;
        case COLLAT_MIN:
        case COLLAT_MAX:
            // The default is one slot. "MIN_3" asks for three, and a number below 1 is raised to
            // 1.
            dvp->dv_n_slots = 1;
            if (pars_maybe_char(cmop, '_')) {
                const int64_t n = pars_longint(cmop);
                dvp->dv_n_slots = n < 1 ? 1 : (int32_t)n;
            }
            if (pars_maybe_word(cmop, "OF")) {
                dvp->dv_of_expr = standard_formula(cmop);
                cm_pars_end_expr(cmop);
            }
            break;
        case COLLAT_LOANVAL:
            if (pars_maybe_len(cmop, "CLUSTER"))
                dvp->dv_cluster_mode = (int8_t)pars_ith_name_from_list2(cmop, definecluster_list, 0, 1, MATCH_TOKEN, 0);
            dvp->dv_n_slots = cm_addto_definevar_loanval_anchor(cmop, &cmop->cmo_collat_loanval_anchor,
                                                                cmop->cmo_max_cf_vectsize + 1);
            break;
        default: break;
        }
        dvp->dv_eval_mode = (int8_t)pars_ith_name_from_list2(cmop, definevar_eval_mode_list, 0, 0, MATCH_WORD, 0);
        // A GROUP clause here replaces the group number taken from the options.
        if (pars_maybe_word(cmop, "GROUP")) dvp->dv_groupno = cm_pars_group(cmop);
        if (pars_maybe_len(cmop, "INIT_VAL")) d.init_value = pars_dbl(cmop);
        break;
    case DV_KIND_CONSTANT:
        // Changes how the value is read: read_value then keeps the formula in the record and
        // starts at 0, where an ordinary CONSTANT is evaluated at once.
        if (pars_maybe_word(cmop, "END_OF_PARSE")) {
            dvp->dv_eval_mode = 1;
            cmop->cmo_end_of_parse_constants = 1;
        }
        break;
    case DV_KIND_PHASEVAL:
        cmop->cmo_has_phaseval = 1;
        dvp->dv_phaseno = cm_pars_phase_name(cmop, 0);
        break;
    default: break;
    }
}

// Reads the #var name, ties the variable's entry and the record to each other, and returns the
// slot that the rest of declare works with.
int read_name(CMO *cmop, Decl &d)
{
    const char *p = cmopars_skip_space(cmop);
    if (*p != '#') {
        fatal(cmop, cmopars_fmt("DEFINE var must start with # : %.200s", p));
        return -1;
    }
    const bool stsum = d.kind == DV_KIND_COLLAT && d.mode == COLLAT_STSUM;
    const int slot = d.loanval ? cm_pars_varname2(cmop, 1, 4, 0) : cm_pars_varname2(cmop, 1, 1, stsum ? 0 : 1);
    SYMVAR_INFO *ep = cm_symvar_entry(cmop, slot);
    if (!ep) return slot;
    if (d.systemvar) ep->symvar_sysflag = 1;
    /* Also a plain STATIC declaration, which makes no record itself, may not
    ** declare a name that has one. */
    if (ep->symvar_definevarp) {
        fatal(cmop, cmopars_fmt("var %s defined more than once", cm_show_varname(cmop, slot)));
        return slot;
    }
    // Both directions are set: the record learns its number and name, and the entry points at the
    // record, which is what makes a second declaration of the name fail the test above.
    if (d.dvp) {
        d.dvp->dv_varno = slot;
        d.dvp->dv_varname = (char *)cm_show_varname(cmop, slot);
        ep->symvar_definevarp = d.dvp;
        if (cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDU) d.dvp->dv_in_cdu = 1;
        if (ep->symvar_rolling_base && ep->symvar_rolling_base != slot)
            fatal(cmop, "ROLLING array #var not allowed to have structure other than cell[0]");
    }
    return slot;
}

// Each key is closed by a semicolon, the last one too, so the list has the form [ key ; key ; ].
// At least one key is read.
void read_stsum_keys(CMO *cmop, DEFINEVAR *dvp)
{
    pars_exact_char(cmop, '[');
    int cap = 0;
    do {
        EXPR keyp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, cmop->cmo_no_optimize ? 0 : 1, 0);
        if (dvp->dv_n_stsum_keys >= cap) {
            // Capacity grows from 0 to 4, 12 and 28, so the array is not reallocated for each key.
            // The count in the record is raised only after the key is stored.
            const int new_cap = cap * 2 + 4;
            dvp->dv_stsum_keys = (EXPR *)norvasys_realloc(dvp->dv_stsum_keys, (int64_t)cap * (int64_t)sizeof(EXPR),
                                                          (int64_t)new_cap * (int64_t)sizeof(EXPR), sysp(cmop), nullptr);
            cap = new_cap;
        }
        dvp->dv_stsum_keys[dvp->dv_n_stsum_keys++] = keyp;
        pars_exact_char(cmop, ';');
    } while (!pars_maybe_char(cmop, ']'));
}

/* The starting value, reading the value or formula after "=". */
double read_value(CMO *cmop, Decl &d)
{
    DEFINEVAR *dvp = d.dvp;
    // An INIT_VAL of exactly 9999999 equals the marker and therefore starts at 0, as if none had
    // been given.
    const double initial = d.init_value == NO_INITIAL_VALUE_MARK ? 0.0 : d.init_value;
    if (d.loanval) {
        // The formula of a loan value is optional: a record that ends after the name is complete,
        // but if more text follows it must begin with "=".
        if (pars_data_remains(cmop)) {
            pars_exact_char(cmop, '=');
            dvp->dv_formula = standard_formula(cmop);
        }
        return 0.0;
    }
    pars_exact_char(cmop, '=');
    switch (d.kind) {
    case DV_KIND_STATIC:
    case DV_KIND_STANDARDSTATIC: return cm_pars_eval_free_expr(cmop);
    case DV_KIND_COLLAT:
    case DV_KIND_DYNAMIC:
    case DV_KIND_PHASEVAL:
        // These kinds keep the parsed formula for later evaluation, and the starting value is
        // INIT_VAL or 0, not the formula's result.
        cmop->cmo_cur_fcnno = -1;
        dvp->dv_formula = standard_formula(cmop);
        if (d.kind == DV_KIND_DYNAMIC && cmopars_errlevel(cmop) >= CM_ERRLEVEL_MODERATE) {
            TRANCHE *symtrp = nullptr;
            const char *name = cm_show_varname(cmop, dvp->dv_varno);
            // Looks for a tranche of kind SYMVAR with the variable's name. Such a tranche, like
            // mode PERIOD_STICKY, may not depend on a LOAN call, so either one leads to the search
            // of the formula.
            for (TRANCHE *trp = cmop->cmo_first_trp; trp && name; trp = trp->t_next)
                if (trp->t_kind == TRANCHE_KIND_SYMVAR && strcmp(cm_longname(trp->t_name), name) == 0) symtrp = trp;
            if (d.mode == 2 || symtrp) {
                /* Mode 4 records the loan field a LOAN call of the formula reads. */
                static const char *const loan_call[] = {"LOAN", nullptr};
                // The list and result fields belong to the deal, so they are set just before the
                // check and cleared right after it; the field found is taken out first. A later
                // check must not see this one's list.
                cmop->cmo_symbl_check_list = loan_call;
                cmop->cmo_symbl_check_found = nullptr;
                cm_symbl_check_in_expr(cmop, 4, dvp->dv_formula);
                const char *field = cmop->cmo_symbl_check_found;
                cmop->cmo_symbl_check_list = nullptr;
                cmop->cmo_symbl_check_found = nullptr;
                if (field) {
                    graded(cmop, CM_ERRLEVEL_MODERATE,
                           symtrp ? cmopars_fmt(" symvar tranche \"%s\" cannot reference LOAN(\"%s\")", cm_longname(symtrp->t_name), field)
                                  : cmopars_fmt(" LOAN(\"%s\") cannot be referenced in PERIOD_STICKY #var %s. Please, use STICKY instead",
                                                field, name));
                }
            }
        }
        return initial;
    case DV_KIND_CONSTANT:
        // Evaluation mode 1 was set by END_OF_PARSE. Otherwise the constant is computed now and
        // its expression is not kept.
        if (dvp->dv_eval_mode == 1) {
            dvp->dv_formula = standard_formula(cmop);
            return 0.0;
        }
        dvp->dv_const_value = cm_pars_eval_free_expr(cmop);
        return dvp->dv_const_value;
    case DV_KIND_EXPORT:
        // The flag is raised on this deal and on the one at the top of the tree, or on the deal
        // itself if it has no other, so that an export anywhere can be noticed from the top. The
        // outer test does it once per deal.
        if (!cmop->cmo_has_export) {
            cmop->cmo_has_export = 1;
            CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
            topp->cmo_tree_has_export = 1;
        }
        // EXPORT has two forms: with FORMULA the expression is stored and the start value is 0;
        // without it the expression is evaluated now and gives the start value.
        if (pars_maybe_word(cmop, "FORMULA")) {
            dvp->dv_formula = standard_formula(cmop);
            cm_pars_end_expr(cmop);
            return 0.0;
        }
        return cm_pars_eval_free_expr(cmop);
    case DV_KIND_IMPORT: {
        // Reads the form #var(deal). Both names are put in upper case before they are copied into
        // the record and before the deal is noted as referenced.
        char var[CMO_NAME_FIELD_SIZE] = {0}, deal[CMO_NAME_FIELD_SIZE] = {0};
        cm_pars_item_name(cmop, var, CMO_NAME_MAX_LEN, 0, "Import #varname");
        if (var[0] != '#') {
            fatal(cmop, "! DEFINE IMPORT var must reference to a #var of a child deal");
            return 0.0;
        }
        pars_exact_char(cmop, '(');
        cm_pars_item_name(cmop, deal, CMO_NAME_MAX_LEN, 0, "Import #var dealname");
        // The name read from the text is checked as a file name before it is stored or added to
        // the references, so this call must stay ahead of both.
        cm_refuse_unsafe_deal_filename(cmop, deal, "DEFINE IMPORT");
        pars_exact_char(cmop, ')');
        upcasestr(var);
        upcasestr(deal);
        dvp->dv_import_varname = own(cmop, var);
        dvp->dv_import_deal = own(cmop, deal);
        cm_addto_dealref(cmop, deal, nullptr, nullptr, 4, 0);
        return 0.0;
    }
    default: return 0.0;
    }
}

// Stores the constant as the original collateral balance of the record's group. Runs before the
// variable is registered, and passes a changed value back through the reference.
void orig_coll_bal(CMO *cmop, Decl &d, int slot, double &value)
{
    DEFINEVAR *dvp = d.dvp;
    const int g = dvp->dv_groupno;
    GROUP *groupp = (g >= 0 && g <= cmop->cmo_max_groupno && cmop->cmo_vgroupp) ? cmop->cmo_vgroupp[g] : nullptr;
    if (!groupp) {
        cm_group_errdieno(cmop, g);
        return;
    }
    // A balance other than 0 means one was set earlier. The walk then looks for the other records
    // to report, in a deal without a parent.
    if (groupp->group_orig_coll_bal != 0.0 && !cmop->cmo_parent_cmop && cmopars_errlevel(cmop) >= CM_ERRLEVEL_MODERATE)
        for (DEFINEVAR *p = cmop->cmo_first_stdvarp; p; p = p->dv_next_stdvar)
            if (p != dvp && p->dv_stdvar_type == STDVAR_ORIG_COLL_BAL && p->dv_groupno == g)
                graded(cmop, CM_ERRLEVEL_MODERATE, cmopars_fmt("Multiple definitions of ORIG_COLL_BAL for GROUP %d", g));
    if (value <= 0.0) {
        // Zero would read as "not set yet" in the test above, so zero and negative balances become
        // a tiny positive number. The variable's entry is changed too, because registration copies
        // the value from there.
        value = 1e-20;
        if (SYMVAR_INFO *ep = cm_symvar_entry(cmop, slot)) ep->symvar_value = ep->symvar_init_value = value;
    }
    groupp->group_orig_coll_bal = value;
}

// Follows the order of the text: options, kind, clauses, name, value, trailing clauses. The record
// is made before the name is read, since clauses and formulas are stored in it, and registration
// waits until name and value are known.
void declare(CMO *cmop, Decl &d)
{
    read_options(cmop, d);
    read_kind(cmop, d);
    make_record(cmop, d);
    open_zone(cmop, d);
    if (d.dvp) kind_clauses(cmop, d);
    const int slot = read_name(cmop, d);
    if (d.dvp && d.kind == DV_KIND_COLLAT && d.mode == COLLAT_STSUM) read_stsum_keys(cmop, d.dvp);
    // Without a record the value is read directly: the "=" is required, then the expression is
    // evaluated and freed.
    double value = d.dvp ? read_value(cmop, d) : (pars_exact_char(cmop, '='), cm_pars_eval_free_expr(cmop));
    DEFINEVAR *dvp = d.dvp;
    if (dvp && dvp->dv_ranges) {
        // For a DYNAMIC variable the formula's result is tested, not the starting value. If HARD
        // MAX is 10 and the formula gives 12, the start becomes 10; if it gives 9, the start stays
        // at INIT_VAL or 0.
        const double checked = (d.kind == DV_KIND_DYNAMIC && dvp->dv_formula) ? cm_eval_expr(cmop, dvp->dv_formula) : value;
        const double clamped = cm_apply_stdvar_range_list((STDVAR_RANGE *)dvp->dv_ranges, checked);
        if (clamped != checked) {
            value = clamped;
            graded(cmop, CM_ERRLEVEL_EXTENDED,
                   cmopars_fmt("for deal %.200s, %s has starting value (%f) outside a defined HARD MIN or HARD MAX range",
                               dealname(cmop), cm_show_varname(cmop, slot), checked));
        }
    }
    // Must come before registration, which copies the entry's value into the record as the
    // declared value.
    if (SYMVAR_INFO *ep = cm_symvar_entry(cmop, slot)) ep->symvar_value = ep->symvar_init_value = value;
    cmop->cmo_cluster_separate = 0;
    // The value's expression must end here; what follows can be a REDUCE clause, and other text is
    // reported as unexpected.
    cm_pars_end_expr(cmop);
    if (pars_peek_len(cmop, "REDUCE_WHEN") || pars_peek_len(cmop, "REDUCE_SHIFT%_WHEN")) pars_reduce_shift_when(cmop, dvp);
    if (pars_data_remains(cmop))
        graded(cmop, CM_ERRLEVEL_SERIOUS,
               cmopars_fmt("Unexpected characters in record after assignment to %s", cm_show_varname(cmop, slot)));
    if (dvp) {
        if (d.kind == DV_KIND_COLLAT && d.mode == COLLAT_SUM) cm_possible_setup_collat_sum_simple_loanfcn_sym(cmop, dvp);
        if (d.kind == DV_KIND_COLLAT && (d.mode == COLLAT_MIN || d.mode == COLLAT_MAX)) {
            // A plain MIN or MAX with one slot and no OF expression needs no arrays, so its count
            // becomes 0. "MAX_3 OF ..." gets two arrays of three pointers, one for the values and
            // one for the OF values; without OF just the first.
            if (!dvp->dv_of_expr && dvp->dv_n_slots == 1)
                dvp->dv_n_slots = 0;
            else {
                const int64_t n = dvp->dv_n_slots;
                dvp->dv_v_slot_values = (double **)norvasys_sizemalloc_exact(n * (int64_t)sizeof(double *), sysp(cmop), nullptr);
                if (dvp->dv_of_expr)
                    dvp->dv_v_slot_ofvalues = (double **)norvasys_sizemalloc_exact(n * (int64_t)sizeof(double *), sysp(cmop), nullptr);
            }
        }
        if (d.kind == DV_KIND_CONSTANT && dvp->dv_stdvar_type == STDVAR_ORIG_COLL_BAL) orig_coll_bal(cmop, d, slot, value);
        // Comes after orig_coll_bal, so the declared value copied there is the adjusted one and
        // the duplicate search above did not have to meet this record in the list.
        if (d.standardized) cm_add_definevar_as_standardvar(cmop, dvp, dvp->dv_stdvar_type);
        if (d.kind == DV_KIND_COLLAT) cm_addto_cmo_v_collat_definevars(cmop, dvp);
    }
    close_zone(cmop, d);
}

} // namespace

/* ---- Registration of standard variables ---- */

void cm_add_definevar_as_standardvar(CMO *cmop, DEFINEVAR *dvp, int type)
{
    // Appends at the end, so the list keeps the order of declaration. A record must be registered
    // only once: linking it a second time would close the list into a ring.
    DEFINEVAR **tailp = &cmop->cmo_first_stdvarp;
    while (*tailp) tailp = &(*tailp)->dv_next_stdvar;
    *tailp = dvp;
    dvp->dv_varname = (char *)cm_show_varname(cmop, dvp->dv_varno);
    if (SYMVAR_INFO *ep = cm_symvar_entry(cmop, dvp->dv_varno)) dvp->dv_decl_value = ep->symvar_value;
    dvp->dv_stdvar_type = type;
    // Keeps a typename set from the table, which is more exact than the name of a shared type such
    // as INFO.
    if (!dvp->dv_stdvar_typename) dvp->dv_stdvar_typename = (char *)type_name_of(cmop, type);
    // A negative value means neither the declaration nor the table chose one. This must be settled
    // before the mode below is derived from it.
    if (dvp->dv_accept_override < 0) dvp->dv_accept_override = cm_stdvar_default_override(type);
    /* An asset-level variable (STANDARDIZE ASSET, or a type whose values
    ** are per collateral, COLLAT_PARAM) may carry one set of values per
    ** pool; the others one set for the deal. */
    dvp->dv_stdvar_mode = dvp->dv_accept_override == 2 || type == STDVAR_COLLAT_PARAM ? 2 : 1;
    if (dvp->dv_stdvar_typename && strcmp(dvp->dv_stdvar_typename, "TR_SCALE_PCT") == 0) {
        cmop->cmo_has_tr_scale_pct = 1;
        dvp->dv_flags |= DV_FLAG_SCALAR;
        if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_SERIOUS)
            for (DEFINEVAR *p = cmop->cmo_first_stdvarp; p; p = p->dv_next_stdvar)
                if (p != dvp && p->dv_stdvar_typename && strcmp(p->dv_stdvar_typename, "TR_SCALE_PCT") == 0 &&
                    p->dv_trancheno == dvp->dv_trancheno)
                    graded(cmop, CM_ERRLEVEL_SERIOUS,
                           cmopars_fmt("Can't have two STANDARDIZE TR_SCALE_PCT: %s and %s associated with the same tranche# %d ",
                                       p->dv_varname ? p->dv_varname : "", dvp->dv_varname ? dvp->dv_varname : "",
                                       dvp->dv_trancheno));
    }
    // The table of single-use types is indexed by type, so a number outside it, a missing table or
    // source mode 2 ends the work here; the record itself is already registered.
    if (cmop->cmo_pars_source_mode == 2 || type < 0 || type >= CMO_N_STDVAR_TYPES || !cmop->cmo_stdvar_vars) return;
    for (const int *u = uniq_standardize_types; *u >= 0; u++) {
        if (*u != type) continue;
        const int32_t held = cmop->cmo_stdvar_vars[type];
        // Each entry holds the variable number of the first user of the type. Numbers above 0
        // count as taken, and types outside the unique list may be declared many times.
        if (held > 0)
            fatal(cmop, cmopars_fmt("Can't have two %s standardvar: %s and %s", qelm_standardvar_type_namelist[type],
                                    cm_show_varname(cmop, held), dvp->dv_varname ? dvp->dv_varname : ""));
        else
            cmop->cmo_stdvar_vars[type] = dvp->dv_varno;
        return;
    }
}

// Compares without regard to case and reports the first match only. The derived argument changes
// just the wording, showing that the name came from the table and was not written in the deal.
void cm_check_duplicated_standardvar_full_name(CMO *cmop, const char *name, int derived)
{
    if (!name || cmopars_errlevel(cmop) < CM_ERRLEVEL_EXTENDED) return;
    CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
    if (!check.active()) return;
    const std::string wanted = upper(name);
    for (DEFINEVAR *p = cmop->cmo_first_stdvarp; p; p = p->dv_next_stdvar) {
        if (!p->dv_full_name || upper(p->dv_full_name) != wanted) continue;
        cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr,
                  cmopars_fmt("STANDARDIZE variable has duplicated full name \"%s\" with STANDARDIZE variable %s.%s",
                              p->dv_full_name, p->dv_varname ? p->dv_varname : "",
                              derived ? " (Name derived from standvar.idl file)" : " ")
                      .c_str(),
                  "", "");
        return;
    }
}

/* ---- The declaration ---- */

void cm_pars_symvar_define(CMO *cmop)
{
    cmop->cmo_cur_definevarp = nullptr;
    // UNDEF marks an existing variable as undefined and makes no record. If there is no entry for
    // the name, the text is skipped so that the reader moves on without an error.
    if (pars_maybe_word(cmop, "UNDEF")) {
        const int slot = cm_pars_varname2(cmop, 0, 0, 0);
        if (SYMVAR_INFO *ep = cm_symvar_entry(cmop, slot))
            ep->symvar_state = SYMVAR_UNDEFINED;
        else
            cmopars_cursor(cmop) += cm_varname_len(cmop, cmopars_skip_space(cmop));
        return;
    }
    // Lives outside the trapped call so that the cleanup can still reach what the declaration had
    // collected when it failed.
    Decl d;
    cm_run_trapped(
        cmop, [&] { declare(cmop, d); },
        [&] {
            // The zone goes first to give the deal its own reference list back, then the pending
            // texts and lists are freed. Both steps do nothing for parts already handed over, so a
            // raise at an early or late point is handled alike.
            abandon_zone(cmop, d);
            release_pending(cmop, d);
            cmop->cmo_cur_definevarp = nullptr;
            cmop->cmo_cluster_separate = 0;
        });
    // The deal must not keep pointing at this record as the current one after the declaration is
    // finished. On success nothing is left to free, since make_record has either moved or released
    // it.
    cmop->cmo_cur_definevarp = nullptr;
}
