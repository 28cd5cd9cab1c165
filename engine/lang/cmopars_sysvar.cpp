/*
** System variables: the reserved "#" names of deal text that answer facts
** about the library, the host's options and the parse itself, above all in
** IFDEF and IFNDEF tests. The #var name reader calls the handler for every
** name that is not yet a #var, and again at every use for slots whose
** answer was 2 (their value follows the file being read).
**
** The handler keeps no state; the use counts and the parse-only mark live
** in the deal record.
*/
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "engine/clock/cmoshare.h"
#include "engine/lang/cmodecl.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "sys/commutil_num.h"
#include "sys/commutil_str.h"
#include "sys/porttext_path.h"

// The position of a name here is its number in the enum below and its slot in
// cmo_sysvar_use_counts, so a name added or moved here must be added or moved there too. The
// handler treats an entry as the leading part of the asked name and takes what follows as the
// suffix. That is why entries that introduce a list or a version end in "_". The null entry ends
// the search.
const char *const define_system_varnames_list[] = {"#_CMOVER_",
                                                   "#CMOVER_",
                                                   "#_VODOZIZ",
                                                   "#VODOZIZ",
                                                   "#_MCDUAGG",
                                                   "#_CDI_UFCN",
                                                   "#_PARSE_ONLY_FOR_TRANCHES_",
                                                   "#_CDI_MISSING_",
                                                   "#_CLEANUP_ACCURACY_REQUIRED",
                                                   "#_DODIR_NPREP",
                                                   "#_FEATURE_",
                                                   "#_QELMMISC_",
                                                   "#_WAVG_MODE",
                                                   "#_WAVG_PRECALC_MODE",
                                                   "#_BOND_SETTLE_DATE",
                                                   "#_LATEST_CDU_DATE",
                                                   "#_BASE_CDU_DATE",
                                                   "#_PARSING_CDI",
                                                   "#_PARSING_CDU",
                                                   "#_PARSING_LATEST_CDU",
                                                   "#_IS_TOPDEAL",
                                                   "#_TOPDEAL_DEALNAME",
                                                   "#_TOPDEAL_PRICING",
                                                   "#_CHILD_LEVEL",
                                                   "#CMOVER",
                                                   "#_VCMOWRAP",
                                                   "#_NO_CDU_FOUND",
                                                   "#_PATH_CDI",
                                                   "#_PATH_CDU",
                                                   "#_PATH_PARSING_FILE",
                                                   "#_PARSING_FILENAME",
                                                   "#_PARSE_ONLY_FOR_SINGLE_INDEPENDENT_GROUP",
                                                   "#_ROLLING_IRRBAL",
                                                   nullptr};

// The names that "#_FEATURE_" answers as defined. An entry added here makes the matching quoted
// item true in deal text, and the null entry ends the search.
const char *const define_systemvar_features_list[] = {
    "MEGAFULLOK",         "MEGAWWW",          "TERMLOAN",          "PROPERTY_CURBAL", "CLASSIC_SUBACCOUNT",
    "AVG_COLL_ACTBAL",    "SSRA_INTSHORT",    "COLLAT_ORIGBAL",    "PRINC_ALLOC_NEG_OK", "LOAN_INTSCHED",
    "COVERS_PCOLLECTION", "CDU_DEAL_COMMENT", "PV_HEDGE",          "COLL_XRS_IO_RATE", nullptr};

namespace {

// Same order as define_system_varnames_list, since the search result is used directly as the
// switch value.
enum {
    SV_CMOVER, SV_CMOVER_NO_LEAD, SV_VODOZIZ, SV_VODOZIZ_NO_LEAD, SV_MCDUAGG, SV_CDI_UFCN, SV_PARSE_ONLY_FOR_TRANCHES,
    SV_CDI_MISSING, SV_CLEANUP_ACCURACY_REQUIRED, SV_DODIR_NPREP, SV_FEATURE, SV_QELMMISC, SV_WAVG_MODE,
    SV_WAVG_PRECALC_MODE, SV_BOND_SETTLE_DATE, SV_LATEST_CDU_DATE, SV_BASE_CDU_DATE, SV_PARSING_CDI, SV_PARSING_CDU,
    SV_PARSING_LATEST_CDU, SV_IS_TOPDEAL, SV_TOPDEAL_DEALNAME, SV_TOPDEAL_PRICING, SV_CHILD_LEVEL, SV_CMOVER_BLANK,
    SV_VCMOWRAP, SV_NO_CDU_FOUND, SV_PATH_CDI, SV_PATH_CDU, SV_PATH_PARSING_FILE, SV_PARSING_FILENAME,
    SV_PARSE_ONLY_SINGLE_GROUP, SV_ROLLING_IRRBAL, SV_COUNT
};
// This checks the number of enum values, not their order. A new name needs a new count here as
// well as its place in both lists.
static_assert(SV_COUNT == 33 && (int)SV_COUNT <= (int)CMO_N_SYSVAR_NAMES, "the reserved names");

/* Most names are answered once; these follow the file being read. */
enum { SV_NOT = 0, SV_FIXED = 1, SV_VOLATILE = 2 };
// Upper bound on the names requested_tranches keeps. Names beyond it are left out of the result.
enum { MAX_PARSE_ONLY_NAMES = 384 };

// Lets messages and string values use a deal that has no name yet.
const char *deal_name(const CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

// Callers free what they hold before calling this, and rely on it not coming back.
[[noreturn]] void fatal(CMO *cmop, const std::string &msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    // Reached if cm_errdie returns. The throw keeps the noreturn promise in that case too.
    throw norva::CmoJump{1};
}

// A deal without a link to a top deal counts as its own top.
CMO *top_deal(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

/* A text as a string value of the formula engine. */
double string_value(CMO *cmop, const std::string &text) { return cm_thread_str2val(cmop, text.c_str()); }

/* A directory with one trailing separator. */
std::string fixed_directory(CMO *cmop, const char *dir)
{
    // The directory fixer takes the address of the pointer and may change the text, so it works on
    // a copy and the deal's own field stays as it was. A null directory is handled as an empty
    // one.
    char *copy = norvasys_cpymalloc(dir ? dir : "", &cmop->cmo_sys, nullptr);
    norvasys_fix_directory(&copy, 1, &cmop->cmo_sys, nullptr);
    std::string out = copy ? copy : "";
    if (copy) norvasys_free(copy, 0, &cmop->cmo_sys, nullptr);
    return out;
}

/* The items of a list suffix: written in double quotes and joined by "_". */
std::vector<std::string> item_list(CMO *cmop, const char *name, const char *entry, int max)
{
    int count = 0;
    // The even pieces are the items and the odd ones are the "_" connectors, which the splitter
    // has already checked. A suffix "A1"_"B2" splits into A1, _ and B2, and the loop keeps A1 and
    // B2.
    char **pieces = cm_pars_make_systemvar_names_list(cmop, name, entry, max, &count);
    std::vector<std::string> items;
    for (int i = 0; i < count; i += 2) items.push_back(pieces[i]);
    Norvasys_free_vector_of_strings(&pieces, count, &cmop->cmo_sys);
    return items;
}

/* "#_CDI_MISSING_": some listed deal has no base file. The items become
** file names, so a name that could leave the base-file directory is
** refused. */
bool cdi_missing(CMO *cmop, const char *name, const char *entry)
{
    // The loop does not stop at the first missing file, so a later item that holds a path is still
    // refused. An empty list gives false.
    bool missing = false;
    for (const std::string &item : item_list(cmop, name, entry, 60)) {
        if (item == "_") continue;
        // Either kind of slash or a ".." anywhere in the item is enough to refuse it, before any
        // file name is built from it.
        if (item.find_first_of("/\\") != std::string::npos || item.find("..") != std::string::npos)
            fatal(cmop, cmopars_fmt("For deal %.200s: in %s the deal name \"%s\" may not hold a path", deal_name(cmop), name,
                                    item.c_str()));
        /* The name builder may replace the directory text: it gets the deal's field. */
        char *path = norvasys_make_filename(&cmop->cmo_cdi_dir, item.c_str(), "CDI", nullptr, 0, 0, &cmop->cmo_sys);
        // An item for which no file name could be built does not count as missing.
        if (!path) continue;
        // A nonzero result is taken as "no such file". The path is released before the answer is
        // used.
        const int absent = cmo_access(cmop, path);
        norvasys_free(path, 0, &cmop->cmo_sys, nullptr);
        if (absent) missing = true;
    }
    return missing;
}

/* The tranche names the deal is being read for, upper-cased; none when the
** deal is read whole. */
std::vector<std::string> requested_tranches(CMO *cmop)
{
    // The single-tranche field is consulted when the list field is null. A list field that is set
    // but empty still wins and yields no names.
    const char *text = cmop->cmo_parse_only_tranches;
    if (!text) text = cmop->cmo_single_tranche_only;
    std::vector<std::string> names;
    // "*" asks for the whole deal, so it gives the same empty result as no request.
    if (!text || strcmp(text, "*") == 0) return names;
    std::string cur;
    for (const char *p = text;; p++) {
        // The closing null counts as a separator, so the last name is stored before the loop ends.
        // The text "a1, b2" gives A1 and B2: the comma stores A1, and the blank after it finds
        // nothing collected and stores nothing.
        if (!*p || *p == ' ' || *p == ',' || *p == '\t') {
            if (!cur.empty() && (int)names.size() < MAX_PARSE_ONLY_NAMES) names.push_back(cur);
            cur.clear();
            if (!*p) break;
        } else {
            // The cast matters because toupper is undefined for negative char values other than
            // EOF.
            cur += (char)toupper((unsigned char)*p);
        }
    }
    return names;
}

// True when the whole request is covered by the list: each requested name must be listed, or, with
// OTHER_THAN_, each must be absent from it. With A1 and B2 requested, the list "A1"_"B2"_"C3"
// gives true and "A1" gives false, while OTHER_THAN_"C3" gives true. Items are compared as
// written, against upper-cased requested names.
bool parse_only_for_tranches(CMO *cmop, const char *name, const char *entry, const char *suffix)
{
    const std::vector<std::string> wanted = requested_tranches(cmop);
    // A deal that is read whole leaves the name undefined, whichever form of the list was used.
    if (wanted.empty()) return false;
    const bool other_than = strncmp(suffix, "OTHER_THAN_", 11) == 0;
    // The list maker uses this text for its length, so adding the marker makes the split start at
    // the first quote after OTHER_THAN_.
    std::string list_name = other_than ? std::string(entry) + "OTHER_THAN_" : std::string(entry);
    std::vector<std::string> items = item_list(cmop, name, list_name.c_str(), 640);
    for (const std::string &w : wanted) {
        bool listed = false;
        for (const std::string &item : items) listed = listed || item == w;
        // One test serves both forms: a name that is not listed fails the plain form, and a listed
        // one fails the OTHER_THAN_ form.
        if (listed == other_than) return false;
    }
    return true;
}

// Resolves the requested tranches to collateral groups, so it depends on how far the deal has been
// read, unlike the test on a list of names.
bool parse_only_single_group(CMO *cmop)
{
    const std::vector<std::string> wanted = requested_tranches(cmop);
    if (wanted.empty()) return false;
    // Either mark is enough: the crossover statement has been seen or the payrules have started.
    // Asking earlier is reported before any group is looked up.
    if (!cmop->cmo_crossover_seen && !cmop->cmo_rules_started)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                              "#_PARSE_ONLY_FOR_SINGLE_INDEPENDENT_GROUP can only be accessed after CROSSOVER statement or "
                              "after payrule section");
    /* Every requested name must stand on collateral groups none of which is
    ** independent of the first group of the first name. Each name gets a
    ** list of its own, so the deal's own deal part is left alone. */
    int first = -1;
    for (const std::string &name : wanted) {
        int16_t *list = nullptr;
        int16_t n = 0;
        int status = 0;
        // The second function releases the list if building it raises. After a normal return the
        // list is released below.
        cm_run_trapped(
            cmop, [&] { status = cm_make_dealpart_vectors(cmop, 0, name.c_str(), &list, &n); },
            [&] { norvasys_free(list, 0, &cmop->cmo_sys, nullptr); });
        // The groups are copied so that the library's list can be freed before the early returns
        // that follow. A null list becomes an empty vector.
        const std::vector<int16_t> groups(list, list + (list ? n : 0));
        norvasys_free(list, 0, &cmop->cmo_sys, nullptr);
        // A name that cannot be resolved, or that stands on no group, makes the whole answer
        // false.
        if (status != 1 || groups.empty()) return false;
        // Set once, from the first name, and then kept for all later names. If the first name
        // stands on groups 1 and 2 and the second on 3, then 1, 2 and 3 are each tested against 1.
        if (first < 0) first = groups[0];
        for (const int16_t g : groups)
            if (cm_independent_groups(cmop, first, g)) return false;
    }
    return true;
}

/* One option of the host's options block. */
struct QelmmiscOption {
    // Compared with the text that follows "#_QELMMISC_" over the length of this name.
    const char *name;
    // Zero means the option is off. Clearing *knownp leaves the variable undefined whatever value
    // is returned.
    int (*value)(const CMO *cmop, const QELMMISC *m, bool *knownp);
};

// EXPR is evaluated inside the lambda, where m is the options block. The lambda captures nothing,
// which lets it convert to the plain function pointer of the table.
#define OPT(NAME, EXPR) {NAME, [](const CMO *, const QELMMISC *m, bool *) -> int { return (EXPR); }}
// The search stops at the first entry that matches the start of the suffix. An option whose name
// begins with the whole name of another must therefore stand before it.
const QelmmiscOption qelmmisc_options[] = {
    OPT("IGNORE_WALA", m->qelmmisc_altercollat.altc_ignore_wala),
    OPT("IGNORE_AGE", m->qelmmisc_altercollat.altc_ignore_age),
    OPT("IGNORE_CURPMT", m->qelmmisc_altercollat.altc_ignore_curpmt),
    OPT("WALA_AVG_CLAMP", m->qelmmisc_altercollat.altc_wala_avg_clamp),
    OPT("CLEAR_ARM_PARAMS", m->qelmmisc_altercollat.altc_clear_arm_params),
    OPT("INCLUDE_PREPAYPENALTY", m->qelmmisc_altercollat.altc_include_prepaypenalty & 0x108),
    OPT("PREPRICING_REREMIC", m->qelmmisc_altercollat.altc_prepricing_reremic),
    OPT("IGNORE_REAL_COLLAT", m->qelmmisc_altercollat.altc_ignore_real_collat),
    OPT("PNOTE_MAIN_AS_COLLAT", m->qelmmisc_altercollat.altc_pnote_main_as_collat),
    OPT("KEEP_UNDERLYING_PASS_THRU", m->qelmmisc_alteropt.alto_keep_underlying_pass_thru),
    OPT("KEEP_DUPLICATED_REREMICS", m->qelmmisc_alteropt.alto_keep_duplicated_reremics),
    OPT("KEEP_INDEPENDENT_GROUPS", m->qelmmisc_alteropt.alto_keep_independent_groups),
    OPT("DONT_OPTIMIZE_RULES", m->qelmmisc_alteropt.alto_dont_optimize_rules),
    OPT("OPTIMIZE_ALLPOOL_CFSPEED", m->qelmmisc_alteropt.alto_optimize_allpool_cfspeed),
    OPT("IGNORE_PAIDDOWN_COLLAT", m->qelmmisc_alteropt.alto_ignore_paiddown_collat),
    OPT("PARS_TOPDEAL_ONLY", m->qelmmisc_alteruse.altu_pars_topdeal_only),
    OPT("INDEXDEPS_ALL", m->qelmmisc_alteruse.altu_indexdeps_all),
    OPT("ACCEPT_PARTIAL_CDU", m->qelmmisc_alteruse.altu_accept_partial_cdu),
    OPT("CLEANUP_ACCURACY_REQUIRED", m->qelmmisc_alteruse.altu_cleanup_accuracy_required),
    OPT("ALLOW_CHILD_CF_ACCESS", m->qelmmisc_alteruse.altu_allow_child_cf_access),
    {"USE_HIST",
     [](const CMO *cmop, const QELMMISC *m, bool *knownp) -> int {
         // With this setting the option has no answer, so the variable stays undefined instead of
         // giving the deal's value.
         if (m->qelmmisc_use_hist == 1000) {
             *knownp = false;
             return 0;
         }
         // The value comes from the top deal, so a child deal gets the same answer as its top. The
         // options block supplies just the test above.
         const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
         return topp->cmo_use_hist;
     }},
    {"PARS_SKIP_COLLAT", [](const CMO *cmop, const QELMMISC *, bool *) -> int { return cmop->cmo_pars_skip_collat == 1; }},
    OPT("USE_DUEBILL", m->qelmmisc_use_duebill),
    OPT("USE_VINDEX0", m->qelmmisc_use_vindex0),
    OPT("NEWDEAL_IDX", m->qelmmisc_newdeal_idx),
    OPT("HIDE_ERRMSGS", m->qelmmisc_hide_errmsgs),
    OPT("CLAMP_FLOATERS", m->qelmmisc_clamp_floaters),
    OPT("MAKE_COLLAT_TRANCHE", m->qelmmisc_make_collat_tranche),
    OPT("CLOSING_SCHED_CASE", m->qelmmisc_closing_sched_case),
    OPT("EXPLODE_POOLS", m->qelmmisc_explode_pools),
    OPT("SETTLE_WITH_CDU_DATE", m->qelmmisc_settle_with_cdu_date),
    OPT("TRADING_ACCURACY_NOT_REQUIRED", m->qelmmisc_trading_accuracy_not_required),
    OPT("ACCEPT_CURRENCY", m->qelmmisc_accept_currency),
    OPT("ERROR_CHECKING_LEVEL", m->qelmmisc_error_checking_level),
    OPT("INDEX_FORECAST_RESOLUTION", m->qelmmisc_index_forecast_resolution),
    OPT("READ_WHOLE_IDX_FILE", m->qelmmisc_read_whole_idx_file),
};
#undef OPT

/* The answer of "#_QELMMISC_": SV_NOT for an unknown option. */
int qelmmisc_option(CMO *cmop, const char *name, const char *suffix, int *definedp, double *valuep)
{
    // Walks the option table. An option that is on becomes defined with its own value, so a level
    // of 3 reads as 3.0 rather than 1.0. One that is zero stays undefined, which makes IFDEF fail.
    for (const QelmmiscOption &opt : qelmmisc_options) {
        if (strncmp(suffix, opt.name, strlen(opt.name)) != 0) continue;
        const QELMMISC *m = cmop->cmo_qelmmiscp;
        // Without an options block a known option is still a settled answer, and *definedp is left
        // as the caller set it.
        if (!m) return SV_FIXED;
        bool known = true;
        const int v = opt.value(cmop, m, &known);
        if (known && v) {
            *definedp = 1;
            *valuep = (double)v;
        }
        return SV_FIXED;
    }
    // Reached when no option matches. SV_NOT tells the caller that this is not a system variable
    // with an answer.
    cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                          cmopars_fmt("For deal %.200s variable %s: unknown qelmmisc sysvar", deal_name(cmop), name).c_str());
    *valuep = 0.0;
    return SV_NOT;
}

/* A date of the update-file history, reported when asked before the
** loader has determined the update files. */
double cdu_date(CMO *cmop, const char *entry, int64_t date)
{
    // Zero stands for "not determined yet". The date is still returned if the report comes back.
    if (cmop->cmo_latest_cdu_date == 0)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, cmopars_fmt("%s used before CALC_LATEST_CDU_DATE", entry).c_str());
    return (double)date;
}

// Gives an empty text when there is no file name or when the deal has finished loading, even if
// the name field is still set. Callers turn that into the number 0.
std::string parsing_file_name(const CMO *cmop)
{
    const PARS_STATUS *ps = &cmop->cmo_pars_status;
    if (!ps->cmo_pars_fname || (ps->cmo_pars_state == CMO_PARS_LOADED)) return "";
    return ps->cmo_pars_fname;
}

} // namespace

// Splits the part of the name after entry at the double quotes. The caller owns the returned
// vector and must release it with the same count. *countp is written on success alone, since both
// failures leave through fatal.
char **cm_pars_make_systemvar_names_list(CMO *cmop, const char *name, const char *entry, int max, int *countp)
{
    const char *rest = name + strlen(entry);
    int count = 0;
    char **pieces = norvasys_split_string2("\"", rest, max, &count, &cmop->cmo_sys, nullptr);
    // A count that reaches max is refused, because the text may hold more than was split. With max
    // 60, 59 pieces pass: 30 items and 29 connectors, which is the max / 2 of the message. With
    // max 2, a single item passes.
    if (count >= max) {
        // Released first because fatal throws. The message uses name, which does not belong to the
        // pieces.
        Norvasys_free_vector_of_strings(&pieces, count, &cmop->cmo_sys);
        fatal(cmop, cmopars_fmt("For deal %.200s: line %s has too many elements in list. Allowed only %d.", deal_name(cmop),
                                name, max / 2));
    }
    // The odd pieces are the text between two quoted items. Anything but a single underscore there
    // means the quotes or the connectors are misplaced.
    for (int i = 1; i < count; i += 2) {
        if (strcmp(pieces[i], "_") != 0) {
            Norvasys_free_vector_of_strings(&pieces, count, &cmop->cmo_sys);
            fatal(cmop, cmopars_fmt("For deal %.200s: in %s tranche names should be in \" and separated by underscore ",
                                    deal_name(cmop), name));
        }
    }
    *countp = count;
    return pieces;
}

// Finds the reserved name, then answers in two switches: first the names whose suffix carries
// meaning, then the rest. *definedp is read as well as written: nonzero on entry means the name is
// used as an already defined variable. A name that is known but untrue returns SV_FIXED or
// SV_VOLATILE without setting *definedp, while SV_NOT means it was not accepted.
int cm_handle_possible_system_varname(CMO *cmop, const char *name, const char *, int *definedp, double *valuep)
{
    *valuep = 0.0;
    const PARS_STATUS *ps = &cmop->cmo_pars_status;
    const bool candidate = name && name[0] == '#' && (name[1] == '_' || name[1] == 'C' || name[1] == 'M');
    const int entry = candidate ? cmpmemclist(name, define_system_varnames_list) : -1;
    if (entry < 0) {
        // An unlisted "#_" name is reported while the base file is parsed and the name is not
        // defined yet. In other states it simply comes back as SV_NOT.
        if (name && strncmp(name, "#_", 2) == 0 && !*definedp && ps->cmo_pars_state == CMO_PARS_CDI)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                  cmopars_fmt("For deal %.200s variable %s: Variable names started with \"#_\" are reserved "
                                              "for system variables",
                                              deal_name(cmop), name)
                                      .c_str());
        return SV_NOT;
    }
    const char *ename = define_system_varnames_list[entry];
    const char *suffix = name + strlen(ename);
    // The counters are optional. Each lookup of a reserved name adds one, including the repeated
    // lookups of volatile names.
    if (cmop->cmo_sysvar_use_counts) cmop->cmo_sysvar_use_counts[entry]++;
    if (*definedp)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                              cmopars_fmt("For deal %.200s: Improper use of reserved system variable %s. Allowed only in "
                                          "IFDEF/IFNDEF context",
                                          deal_name(cmop), name)
                                  .c_str());
    *valuep = 1.0;
    // For names that must end where the list entry ends. It reports leftover text and sets the
    // value back to 0, and the callers then return SV_NOT.
    auto suffix_rule = [&]() -> bool {
        if (!*suffix) return true;
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                              cmopars_fmt("unknown info \"%s\" after system var \"%s\"", suffix, ename).c_str());
        *valuep = 0.0;
        return false;
    };
    auto define = [&](double v) {
        *definedp = 1;
        *valuep = v;
    };
    // A false condition leaves *definedp untouched, so IFDEF sees no variable. Names that use
    // define directly are defined even when their value is 0, and must be tested by value.
    auto define_if = [&](bool cond) {
        if (cond) define(1.0);
    };
    CMO *topp = top_deal(cmop);
    // Where the deal stands in for another one, questions about the deal itself are answered from
    // that other deal.
    CMO *selfp = cmop->cmo_stand_in_for ? cmop->cmo_stand_in_for : cmop;
    switch (entry) {
    case SV_CMOVER:
    // The suffix is the lowest language version asked for: an equal or newer library defines the
    // name.
    case SV_CMOVER_NO_LEAD: define_if(norvasys_version_cmp(CMO_LIBRARY_LANGUAGE_VERSION, suffix) >= 0); return SV_FIXED;
    case SV_VODOZIZ:
        if (*suffix && *suffix != '_' && !suffix_rule()) return SV_NOT;
        return SV_FIXED;
    case SV_VODOZIZ_NO_LEAD:
        if (*suffix && *suffix != '_' && strcmp(suffix, "XX") != 0 && !suffix_rule()) return SV_NOT;
        return SV_FIXED;
    case SV_MCDUAGG:
    case SV_CDI_UFCN:
    case SV_DODIR_NPREP: return suffix_rule() ? SV_FIXED : SV_NOT;
    case SV_PARSE_ONLY_FOR_TRANCHES:
        if (parse_only_for_tranches(cmop, name, ename, suffix)) {
            define(1.0);
            // Set when the answer was yes, that is, when deal text may have been chosen because of
            // the requested tranches.
            cmop->cmo_used_parse_only_sysvar = 1;
        }
        return SV_FIXED;
    case SV_CDI_MISSING: define_if(cdi_missing(cmop, name, ename)); return SV_FIXED;
    case SV_CLEANUP_ACCURACY_REQUIRED:
        if (!suffix_rule()) return SV_NOT;
        // A missing block counts as accuracy not required.
        define_if(cmop->cmo_alterusep && cmop->cmo_alterusep->altu_cleanup_accuracy_required);
        return SV_FIXED;
    case SV_FEATURE: {
        // The limit of 2 allows exactly one quoted feature name. A longer list ends in the fatal
        // error of the list maker.
        const std::vector<std::string> items = item_list(cmop, name, ename, 2);
        define_if(!items.empty() && cmpclist(items[0].c_str(), define_systemvar_features_list) >= 0);
        return SV_FIXED;
    }
    case SV_QELMMISC: return qelmmisc_option(cmop, name, suffix, definedp, valuep);
    default: break;
    }
    /* The rest take no suffix. */
    if (entry != SV_CMOVER_BLANK && entry != SV_VCMOWRAP && entry != SV_PARSE_ONLY_SINGLE_GROUP && !suffix_rule())
        return SV_NOT;
    switch (entry) {
    case SV_WAVG_MODE: define_if(cmop->cmo_deal_mode == 2 || cmop->cmo_deal_mode == 3); return SV_FIXED;
    case SV_WAVG_PRECALC_MODE: define_if(cmop->cmo_deal_mode == 7); return SV_FIXED;
    case SV_BOND_SETTLE_DATE: define((double)selfp->cmo_bond_settle_date); return SV_FIXED;
    // Volatile because the loader can move on to another update file, so an answer kept from an
    // earlier use could be out of date.
    case SV_LATEST_CDU_DATE: define(cdu_date(cmop, ename, cmop->cmo_latest_cdu_date)); return SV_VOLATILE;
    case SV_BASE_CDU_DATE: define(cdu_date(cmop, ename, cmo_base_cdu_date(cmop))); return SV_VOLATILE;
    case SV_PARSING_CDI: define(ps->cmo_pars_state == CMO_PARS_CDI ? 1.0 : 0.0); return SV_VOLATILE;
    case SV_PARSING_CDU: define(ps->cmo_pars_state == CMO_PARS_CDU ? 1.0 : 0.0); return SV_VOLATILE;
    case SV_PARSING_LATEST_CDU:
        // Both parts are needed: an update file must be the one being read, and its date must
        // equal the latest date.
        define(ps->cmo_pars_state == CMO_PARS_CDU && cmop->cmo_pars_cdu_date == cmop->cmo_latest_cdu_date ? 1.0 : 0.0);
        return SV_VOLATILE;
    // A top deal may be marked by a link to itself or by no link at all, and both count.
    case SV_IS_TOPDEAL: define(selfp->cmo_where_is_matriarch == selfp || !selfp->cmo_where_is_matriarch ? 1.0 : 0.0); return SV_FIXED;
    case SV_TOPDEAL_DEALNAME: define(string_value(cmop, deal_name(topp))); return SV_FIXED;
    case SV_TOPDEAL_PRICING: define(topp->cmo_deal_mode == 0 ? 1.0 : 0.0); return SV_FIXED;
    case SV_CHILD_LEVEL: {
        // Counts the steps up to a deal without a parent: 0 for the top deal, 1 for its child, 2
        // for a child of that child.
        int level = 0;
        /* First parents: the direct parent link of a tree member may have
        ** been moved to the top deal. */
        for (const CMO *p = cmop->cmo_mommy_cmop; p; p = p->cmo_mommy_cmop) level++;
        define((double)level);
        return SV_FIXED;
    }
    case SV_CMOVER_BLANK:
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                              "Incorrect syntax for \"#CMOVER xxxx\" (need \"_\" connector). Correct notation: "
                              "\"#_CMOVER_xxxx\"  ");
        return SV_FIXED;
    case SV_VCMOWRAP: define_if(cmop->cmo_closing_sched_case == 10 || cmop->cmo_closing_sched_case == 11); return SV_FIXED;
    case SV_NO_CDU_FOUND:
        // The 0 or 1 passes through cdu_date for its check that the update files are known, not
        // because it is a date.
        define(cdu_date(cmop, ename, cmop->cmo_cdu_found ? 0 : 1));
        return SV_FIXED;
    case SV_PATH_CDI: define(string_value(cmop, fixed_directory(cmop, cmop->cmo_cdi_dir))); return SV_FIXED;
    case SV_PATH_CDU: define(string_value(cmop, fixed_directory(cmop, cmop->cmo_cdu_dir))); return SV_FIXED;
    case SV_PATH_PARSING_FILE: {
        std::string file = parsing_file_name(cmop);
        // Both separators are accepted, and the last one marks the end of the directory.
        // "/deals/a/x.cdi" is cut to "/deals/a", and fixed_directory then adds the separator back.
        const size_t cut = file.find_last_of("/\\");
        if (file.empty()) {
            // With no file being read the value is the number 0, not an empty string value.
            define(0.0);
        } else {
            // A bare file name has no directory part, so an empty text goes on to fixed_directory.
            file = cut == std::string::npos ? std::string() : file.substr(0, cut);
            define(string_value(cmop, fixed_directory(cmop, file.c_str())));
        }
        return SV_VOLATILE;
    }
    case SV_PARSING_FILENAME: {
        const std::string file = parsing_file_name(cmop);
        define(file.empty() ? 0.0 : string_value(cmop, file));
        return SV_VOLATILE;
    }
    case SV_PARSE_ONLY_SINGLE_GROUP:
        if (parse_only_single_group(cmop)) {
            define(1.0);
            // Same mark as for the tranche list, since this answer also depends on the requested
            // tranches.
            cmop->cmo_used_parse_only_sysvar = 1;
        }
        return SV_FIXED;
    case SV_ROLLING_IRRBAL: define_if(cmop->cmo_rolling_irrbal != 0); return SV_FIXED;
    default: return SV_FIXED;
    }
}
