/*
** Deal amendments and related deals.
**
** A DEAL_AMENDED_ON section records what changes from an amendment date on
** (termination and reinvestment end dates, a standardized variable, an
** optional redemption's date, the collateral original balance, the tranche
** display order, the deal being replaced); it is in force once the update
** being modelled is at or after its CDU_DATE. Sections are kept in date
** order and applied in that order, so a later amendment of one item wins.
** DEAL_RELATED_TO names other deals and how they relate to this one.
**
** Each parameter of an action keeps its new value and, once applied, the
** value it replaced.
*/
#include <cstring>
#include <string>

#include "engine/clock/cmoshare.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmodefine.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_vect.h"

// The index of a name here is the action code: cm_pars_deal_amended passes the matched index to
// read_action, which compares it with the DA_ codes and uses it to index this list again for a
// message. The order must therefore follow those codes, and the null entry ends the list.
const char *const deal_amend_actions_list[] = {"AMENDED_TERMINATE",
                                               "AMENDED_REINV_END_DATE",
                                               "AMENDED_STANDARDIZE",
                                               "AMENDED_OPTR_DATE",
                                               "AMENDED_COLLAT_BALANCE",
                                               "AMENDED_TRANCHE_DISPLAY_ORDER",
                                               "SET_DEAL_REPLACED",
                                               nullptr};
// The matched index is stored as rd_relation and range-tested against the DR_ codes in
// cm_pars_deal_related. Entries 1 to 3 look back to an earlier deal and 4 to 6 look forward to a
// later one, so moving a name would change which relations are refused.
const char *const deal_related_type_list[] = {"RELATED_TO", "REISSUE_OF",  "AMENDS",      "REPLACES",
                                              "REISSUED_AS", "AMENDED_AS", "REPLACED_BY", nullptr};

namespace {

enum { MATCH_PREFIX = 0, MATCH_WORD = 2 };
/* Growth of the related-deal vector and of a display-order name vector
** (the same step as the declared display order, which it replaces). */
enum { RELATED_STEP = 4, NAMES_STEP = 2 };

NORVASYS *sysp(CMO *cmop) { return cmopars_sysp(cmop); }

// Gives the messages an empty string for an unnamed deal, since a null pointer must not reach
// their %.200s.
const char *dealname(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

// Frees the string only if dav_owned is set, and leaves dav_pointer alone. Whatever the pointer
// owns has to be released through free_param_pointer beforehand, because the record is gone
// afterwards.
void free_value(CMO *cmop, CMODA_VALUE *&vp)
{
    if (!vp) return;
    if (vp->dav_owned) norvasys_free(vp->dav_string, 0, sysp(cmop), nullptr);
    norvasys_free(vp, sizeof(CMODA_VALUE), sysp(cmop), nullptr);
    vp = nullptr;
}

// After an applied display order has moved to the deal, dan_names is null and dan_n is 0, so only
// the small record itself is released here.
void free_names(CMO *cmop, CMODA_NAMES *np)
{
    if (!np) return;
    for (int i = 0; i < np->dan_n; i++) norvasys_free(np->dan_names[i], 0, sysp(cmop), nullptr);
    void *vp = np->dan_names;
    if (vp) norvasys_extend_vect_loc(&vp, np->dan_n, -1, sizeof(char *), NAMES_STEP, sysp(cmop), nullptr);
    norvasys_free(np, sizeof(CMODA_NAMES), sysp(cmop), nullptr);
}

/* What a parameter's pointer value owns, by action: the display-order
** names and the related-deal entry. Once applied, both belong to the deal
** and the parameter lets go of them. */
void free_param_pointer(CMO *cmop, int code, CMODA_VALUE *vp)
{
    // The kind is tested first because an applied AMENDED_STANDARDIZE also holds a DAV_POINTER,
    // but one that refers to the deal's own variable. It matches neither branch below, so it is
    // cleared and not freed.
    if (!vp || vp->dav_kind != DAV_POINTER || !vp->dav_pointer) return;
    if (code == DA_AMENDED_TRANCHE_DISPLAY_ORDER) {
        free_names(cmop, (CMODA_NAMES *)vp->dav_pointer);
    } else if (code == DA_SET_DEAL_REPLACED) {
        auto *rdp = (CMO_RELATED_DEAL *)vp->dav_pointer;
        norvasys_free(rdp->rd_dealname, 0, sysp(cmop), nullptr);
        norvasys_free(rdp, sizeof(CMO_RELATED_DEAL), sysp(cmop), nullptr);
    }
    vp->dav_pointer = nullptr;
}

void free_amendment(CMO *cmop, CMODA *dap)
{
    while (CMODA_ACT *actp = dap->cmoda_acts) {
        dap->cmoda_acts = actp->cmoda_act_next;
        while (CMODA_PARAM *pp = actp->cmoda_act_params) {
            actp->cmoda_act_params = pp->cmoda_param_next;
            // This must come before free_value, which releases the value record that holds the
            // pointer. The action code is needed too, as the value alone does not tell what its
            // pointer refers to.
            free_param_pointer(cmop, actp->cmoda_act_code, pp->cmoda_param_value);
            free_value(cmop, pp->cmoda_param_value);
            free_value(cmop, pp->cmoda_param_prev);
            norvasys_free(pp, sizeof(CMODA_PARAM), sysp(cmop), nullptr);
        }
        norvasys_free(actp, sizeof(CMODA_ACT), sysp(cmop), nullptr);
    }
    norvasys_free(dap, sizeof(CMODA), sysp(cmop), nullptr);
}

/* The section's amendment: the entry of the same date, or a new one at the
** end; an entry of a later date is out of order. */
CMODA *amendment_for(CMO *cmop, int64_t date, int64_t cdu_date)
{
    // tailp points at the link and not at the entry, so when the loop runs out it is the place to
    // hang the new entry, for an empty list as well. With entries of 20200101 and 20210101, the
    // date 20210101 returns the second, 20220101 is appended, and 20200601 is refused on reaching
    // 20210101.
    CMODA **tailp = &cmop->cmo_amendments;
    for (; *tailp; tailp = &(*tailp)->cmoda_next) {
        // A second section of the same date adds its actions to the first one's entry, and its
        // CDU_DATE replaces the earlier one for all of them.
        if ((*tailp)->cmoda_date == date) {
            (*tailp)->cmoda_cdu_date = cdu_date;
            return *tailp;
        }
        if ((*tailp)->cmoda_date > date) {
            fatal(cmop, cmopars_fmt("For deal %.200s DEAL_AMENDED_ON date %ld should be same as one of the preceeding or "
                                    "later than the latest preeceding DEAL_AMEND date ",
                                    dealname(cmop), (long)date));
            return nullptr;
        }
    }
    CMODA *dap = cmopars_zalloc<CMODA>(cmop);
    dap->cmoda_date = date;
    dap->cmoda_cdu_date = cdu_date;
    *tailp = dap;
    return dap;
}

CMODA_ACT *add_action(CMO *cmop, CMODA *dap, int code)
{
    CMODA_ACT *actp = cmopars_zalloc<CMODA_ACT>(cmop);
    actp->cmoda_act_code = code;
    // The action is linked before its parameters are read, so if parsing stops halfway
    // free_amendment can still reach it and what it holds.
    cmopars_append(&dap->cmoda_acts, actp, &CMODA_ACT::cmoda_act_next);
    return actp;
}

bool has_action(const CMODA *dap, int code)
{
    for (const CMODA_ACT *actp = dap->cmoda_acts; actp; actp = actp->cmoda_act_next)
        if (actp->cmoda_act_code == code) return true;
    return false;
}

void add_date(CMO *cmop, CMODA_ACT *actp, int index)
{
    const int64_t date = pars_date_chk_errlevel(cmop, 0);
    cm_add_cmoda_act_param(cmop, actp, index, DAV_DATE, &date);
}

void add_double(CMO *cmop, CMODA_ACT *actp, int index)
{
    const double value = pars_dbl(cmop);
    cm_add_cmoda_act_param(cmop, actp, index, DAV_DOUBLE, &value);
}

/* The quoted names of AMENDED_TRANCHE_DISPLAY_ORDER, each once. */
CMODA_NAMES *read_display_order(CMO *cmop)
{
    CMODA_NAMES *np = cmopars_zalloc<CMODA_NAMES>(cmop);
    // Until read_action stores np in a parameter nothing else refers to it, so the second lambda
    // frees the names read so far when an error ends the reading.
    cm_run_trapped(
        cmop,
        [&] {
            do {
                if (!pars_peek_char(cmop, '"')) {
                    fatal(cmop, "Tranche name with quote expected");
                    return;
                }
                char field[CMO_NAME_FIELD_SIZE] = {0};
                cm_pars_item_name(cmop, field, CMO_NAME_MAX_LEN, 1, "Tranche");
                // The long form is copied into a string before the next call releases what the
                // field refers to. Duplicates are then compared by long name.
                const std::string name = cm_longname(field);
                cmo_free_embed_longname(cmop, field);
                bool seen = false;
                for (int i = 0; i < np->dan_n && !seen; i++) seen = name == np->dan_names[i];
                // In a do-while loop continue goes to the condition, so the separator after a
                // repeated name is still read. The names \"A\", \"B\", \"A\" leave A and B, with
                // dan_n at 2.
                if (seen) continue;
                void *vp = np->dan_names;
                vp = norvasys_extend_vect_loc(&vp, np->dan_n, np->dan_n + 1, sizeof(char *), NAMES_STEP, sysp(cmop), nullptr);
                np->dan_names = (char **)vp;
                np->dan_names[np->dan_n++] = norvasys_cpymalloc(name.c_str(), sysp(cmop), nullptr);
            } while (pars_block_separator(cmop));
        },
        [&] { free_names(cmop, np); });
    return np;
}

/* One action record of the section. */
void read_action(CMO *cmop, CMODA *dap, int code)
{
    // Only these two actions are limited to one per amendment; the others may repeat, for example
    // to standardize several variables. As sections of the same date share one entry, a repeat
    // across them is caught as well.
    if ((code == DA_AMENDED_TERMINATE || code == DA_AMENDED_REINV_END_DATE) && has_action(dap, code)) {
        fatal(cmop, cmopars_fmt("For deal %.200s \"%s\" duplicated within the same DEAL_AMENDED_ON %ld ", dealname(cmop),
                                deal_amend_actions_list[code], (long)dap->cmoda_date));
        return;
    }
    // Added after the duplicate check, so that a refused record leaves no empty action behind.
    CMODA_ACT *actp = add_action(cmop, dap, code);
    switch (code) {
    case DA_AMENDED_TERMINATE:
    case DA_AMENDED_REINV_END_DATE:
        // Index 0 is a placeholder without a value, which keeps the date at index 1, where Applier
        // looks for it. cm_apply_deal_amends skips it when applying but counts it as a parameter.
        cm_add_cmoda_act_param(cmop, actp, 0, DAV_NONE, nullptr);
        add_date(cmop, actp, 1);
        break;
    case DA_AMENDED_STANDARDIZE: {
        cm_add_cmoda_act_param(cmop, actp, 0, DAV_NONE, nullptr);
        // The guard holds the word until the parameter takes it over. Clearing name.p after the
        // handover leaves the parameter as the only owner.
        CmoTextGuard name(cmop);
        cmopars_skip_space(cmop);
        name.p = cm_pars_word_malloc(cmop);
        // The null value makes cm_add_cmoda_act_param create an empty string value. Passing the
        // word would make a second copy, while here the allocated one is handed over, and
        // dav_owned must be set by hand.
        CMODA_PARAM *pp = cm_add_cmoda_act_param(cmop, actp, 1, DAV_STRING, nullptr);
        pp->cmoda_param_value->dav_string = name.p;
        pp->cmoda_param_value->dav_owned = 1;
        name.p = nullptr;
        pars_exact_char(cmop, '=');
        add_double(cmop, actp, 2);
        break;
    }
    // Unlike the other actions that take a date, this one has a real value at index 0, the quoted
    // name of the redemption. Applier.optr_date uses it to find the record whose date index 1
    // changes.
    case DA_AMENDED_OPTR_DATE: {
        char *name = nullptr;
        cm_pars_quoted_string(cmop, &name, 0, 0, "parsing AMENDED_OPTR_DATE ", "");
        CMODA_PARAM *pp = cm_add_cmoda_act_param(cmop, actp, 0, DAV_STRING, nullptr);
        pp->cmoda_param_value->dav_string = name;
        pp->cmoda_param_value->dav_owned = 1;
        add_date(cmop, actp, 1);
        break;
    }
    case DA_AMENDED_COLLAT_BALANCE:
        cm_add_cmoda_act_param(cmop, actp, 0, DAV_NONE, nullptr);
        add_double(cmop, actp, 1);
        break;
    case DA_AMENDED_TRANCHE_DISPLAY_ORDER: {
        // The count is known only after the names are read, but its parameter is added first to
        // stay ahead of them in the list. Applying depends on that order: index 0 clears the
        // deal's old names and index 1 installs the new ones.
        CMODA_PARAM *countp = cm_add_cmoda_act_param(cmop, actp, 0, DAV_INT, nullptr);
        CMODA_NAMES *np = read_display_order(cmop);
        cm_add_cmoda_act_param(cmop, actp, 1, DAV_POINTER, &np);
        countp->cmoda_param_value->dav_int = np->dan_n;
        break;
    }
    case DA_SET_DEAL_REPLACED: {
        cm_add_cmoda_act_param(cmop, actp, 0, DAV_NONE, nullptr);
        CMO_RELATED_DEAL *vect = nullptr;
        int32_t n = 0;
        // The vector is local to this case, so the cleanup has to free it if parsing is stopped. A
        // record that names no deal leaves n at 0 and is refused below, just like one that names
        // two.
        cm_run_trapped(
            cmop, [&] { cm_pars_deal_related(cmop, 1, &vect, &n); }, [&] { cm_free_cmo_v_related_deals(cmop, &vect, &n); });
        if (n != 1) {
            cm_free_cmo_v_related_deals(cmop, &vect, &n);
            fatal(cmop, cmopars_fmt("For deal %.200s DEAL_AMENDED_ON SET_DEAL_REPLACED allows only one referenced deal name ",
                                    dealname(cmop)));
            return;
        }
        /* The one entry moves into a record of its own. */
        CMO_RELATED_DEAL *rdp = cmopars_zalloc<CMO_RELATED_DEAL>(cmop);
        *rdp = vect[0];
        // The name string now belongs to rdp. Without this line, releasing the vector would free
        // it and leave rdp pointing at freed memory.
        vect[0].rd_dealname = nullptr;
        cm_free_cmo_v_related_deals(cmop, &vect, &n);
        cm_add_cmoda_act_param(cmop, actp, 1, DAV_POINTER, &rdp);
        break;
    }
    default: break;
    }
}

// The entry is copied as it stands, so its rd_dealname passes to the vector and the caller must
// not free it. The vector may move when it grows, which is why the new address is stored back
// through vectp.
void append_related(CMO *cmop, CMO_RELATED_DEAL **vectp, int32_t *countp, const CMO_RELATED_DEAL &entry)
{
    void *vp = *vectp;
    vp = norvasys_extend_vect_loc(&vp, *countp, *countp + 1, sizeof(CMO_RELATED_DEAL), RELATED_STEP, sysp(cmop), nullptr);
    *vectp = (CMO_RELATED_DEAL *)vp;
    (*vectp)[(*countp)++] = entry;
}

} // namespace

// The type behind valuep depends on kind: for a string it is the text itself, which is copied, and
// for the other kinds it is the address of the value. DAV_POINTER thus takes the address of a
// pointer and keeps that pointer without copying its target. With a null valuep the value stays
// zeroed for the caller to fill in, and with DAV_NONE neither value record exists.
CMODA_PARAM *cm_add_cmoda_act_param(CMO *cmop, CMODA_ACT *actp, int index, int kind, const void *valuep)
{
    CMODA_PARAM *pp = cmopars_zalloc<CMODA_PARAM>(cmop);
    pp->cmoda_param_index = index;
    if (kind != DAV_NONE) {
        pp->cmoda_param_value = cmopars_zalloc<CMODA_VALUE>(cmop);
        pp->cmoda_param_prev = cmopars_zalloc<CMODA_VALUE>(cmop);
        pp->cmoda_param_value->dav_kind = pp->cmoda_param_prev->dav_kind = kind;
        CMODA_VALUE *vp = pp->cmoda_param_value;
        if (valuep) {
            switch (kind) {
            case DAV_POINTER: vp->dav_pointer = *(void *const *)valuep; break;
            case DAV_STRING:
                vp->dav_string = norvasys_cpymalloc((const char *)valuep, sysp(cmop), nullptr);
                vp->dav_owned = 1;
                break;
            case DAV_INT: vp->dav_int = *(const int32_t *)valuep; break;
            case DAV_DOUBLE: vp->dav_double = *(const double *)valuep; break;
            case DAV_DATE: vp->dav_date = *(const int64_t *)valuep; break;
            default: break;
            }
        }
    }
    // Appending keeps the parameters in the order they were added. Applier needs this, as a later
    // parameter uses the variable or redemption that an earlier one found.
    cmopars_append(&actp->cmoda_act_params, pp, &CMODA_PARAM::cmoda_param_next);
    return pp;
}

// Reads the two dates from the section's first record and then one action from each following
// record. It returns 1 when the next record cannot be read, and 0 when the current record is left
// for the caller or the date was refused.
int cm_pars_deal_amended(CMO *cmop)
{
    const int64_t date = pars_date_chk_errlevel(cmop, 0);
    pars_exact(cmop, "CDU_DATE");
    const int64_t cdu_date = pars_date_chk_errlevel(cmop, 0);
    CMODA *dap = amendment_for(cmop, date, cdu_date);
    if (!dap) return 0;
    for (;;) {
        if (cm_rdrec_v3(cmop, 1, 3, nullptr) != 0) return 1;
        // A record that starts with an exclamation mark is skipped and does not end the section.
        if (*cmopars_skip_space(cmop) == '!') continue;
        char *start = cmopars_cursor(cmop);
        const int code = pars_ith_name_from_list2(cmop, deal_amend_actions_list, 0, 0, MATCH_WORD, -1);
        if (code < 0) {
            /* Not an action: the record belongs to the dispatcher. */
            cmopars_cursor(cmop) = start;
            return 0;
        }
        read_action(cmop, dap, code);
    }
}

// Reads entries separated by a bar, each an optional relation and a deal name. \"REISSUE_OF X |
// Y\" gives X as REISSUE_OF and Y as RELATED_TO, or as REPLACED_BY if set_deal_replaced is set,
// though REISSUE_OF is then refused. New entries go after those already in the vector.
void cm_pars_deal_related(CMO *cmop, int set_deal_replaced, CMO_RELATED_DEAL **vectp, int32_t *countp)
{
    // Marks where this call's entries begin. If three were there on entry and two have been added,
    // a stopped record frees entries 3 and 4 and sets the count back to 3.
    const int first_new = *countp;
    while (pars_data_remains(cmop)) {
        CMO_RELATED_DEAL entry{};
        const int rel = pars_ith_name_from_list2(cmop, deal_related_type_list, 0, 0, MATCH_PREFIX, -1);
        if (rel >= 0) {
            // SET_DEAL_REPLACED refuses relations 1 to 3 and DEAL_RELATED_TO refuses 4 to 6, so
            // RELATED_TO is accepted by both. Below CM_ERRLEVEL_EXTENDED the refusal is not raised
            // and the entry is stored with the relation given.
            const bool refused = set_deal_replaced ? (rel >= DR_REISSUE_OF && rel <= DR_REPLACES) : rel >= DR_REISSUED_AS;
            if (refused && cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED) {
                /* What this record added goes when the message stops it; a
                ** skipped message keeps the entry. */
                const std::string msg = cmopars_fmt(set_deal_replaced ? "For deal %.200s SET_DEAL_REPLACED does not allow %s "
                                                                      : "For deal %.200s DEAL_RELATED_TO does not allow %s ",
                                                    dealname(cmop), deal_related_type_list[rel]);
                cm_run_trapped(
                    cmop, [&] { cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED, msg.c_str()); },
                    [&] {
                        for (int i = first_new; i < *countp; i++)
                            norvasys_free((*vectp)[i].rd_dealname, 0, sysp(cmop), nullptr);
                        *countp = first_new;
                    });
            }
            entry.rd_relation = rel;
        } else {
            entry.rd_relation = set_deal_replaced ? DR_REPLACED_BY : DR_RELATED_TO;
        }
        cmopars_skip_space(cmop);
        entry.rd_dealname = cm_pars_word_malloc(cmop);
        append_related(cmop, vectp, countp, entry);
        // The bar is demanded only if something follows the name, and the loop then tests for data
        // again, so a bar at the end of the record is accepted.
        if (pars_data_remains(cmop)) pars_exact_char(cmop, '|');
    }
}

// Resets the pointer and the count, so a second call on the same vector returns at once.
void cm_free_cmo_v_related_deals(CMO *cmop, CMO_RELATED_DEAL **vectp, int32_t *countp)
{
    if (!*vectp) return;
    for (int i = 0; i < *countp; i++) norvasys_free((*vectp)[i].rd_dealname, 0, sysp(cmop), nullptr);
    void *vp = *vectp;
    norvasys_extend_vect_loc(&vp, *countp, -1, sizeof(CMO_RELATED_DEAL), RELATED_STEP, sysp(cmop), nullptr);
    *vectp = nullptr;
    *countp = 0;
}

// Turns the month held in the variable into its first day, so 202403 becomes 20240301. A missing
// variable gives 0 and a value of zero or less is returned unchanged, so callers need only test
// for a positive result.
int64_t cm_get_vodoziz_cdu_date(CMO *cmop)
{
    if (!cmop->cmo_writing_cdu) return 0;
    DEFINEVAR *dvp = cm_definevarp_from_name(cmop, "#_VODOZIZ_YYYYMM");
    SYMVAR_INFO *ep = dvp ? cm_symvar_entry(cmop, dvp->dv_varno) : nullptr;
    if (!ep) return 0;
    const int64_t yyyymm = (int64_t)ep->symvar_value;
    return yyyymm > 0 ? yyyymm * 100 + 1 : yyyymm;
}

namespace {

DEFINEVAR *find_stdvar(CMO *cmop, const char *name)
{
    for (DEFINEVAR *dvp = cmop->cmo_first_stdvarp; dvp; dvp = dvp->dv_next_stdvar)
        if (dvp->dv_varname && strcmp(dvp->dv_varname, name) == 0) return dvp;
    return nullptr;
}

// Compares long names, because optr_name may hold a short form while the amendment keeps the full
// quoted text.
OPTREDEEM *find_optr(CMO *cmop, const char *name)
{
    for (OPTREDEEM *op = cmop->cmo_first_optrp; op; op = op->optr_next)
        if (strcmp(cm_longname(op->optr_name), name) == 0) return op;
    return nullptr;
}

OPTREDEEM *optr_by_no(CMO *cmop, int no)
{
    for (OPTREDEEM *op = cmop->cmo_first_optrp; op; op = op->optr_next)
        if (op->optr_no == no) return op;
    return nullptr;
}

/* The amended variables: those an applied STANDARDIZE amendment set. */
struct Applier {
    CMO *cmop;
    const CMODA *dap;
    bool in_force;
    DEFINEVAR *stdvar = nullptr; /* the STANDARDIZE action's variable */
    OPTREDEEM *optr = nullptr;   /* the OPTR_DATE action's redemption */

    // Called for the parameters of one action in list order. The standardize and optr_date calls
    // look up their names even when the amendment is not in force, so an undefined name is
    // reported early, but values change only when in_force is set.
    void param(int code, CMODA_PARAM *pp)
    {
        CMODA_VALUE *vp = pp->cmoda_param_value;
        CMODA_VALUE *prevp = pp->cmoda_param_prev;
        const int idx = pp->cmoda_param_index;
        switch (code) {
        case DA_AMENDED_TERMINATE:
            if (idx == 1 && in_force) {
                // The old date has to be saved before the next line overwrites it.
                prevp->dav_date = cmop->cmo_deal_terminate_date;
                cmop->cmo_deal_terminate_date = cmop->cmo_payrule_terminate_date = vp->dav_date;
                cm_set_deal_terminate_date(cmop, vp->dav_date, 0);
            }
            break;
        case DA_AMENDED_REINV_END_DATE:
            if (idx == 1 && in_force) {
                prevp->dav_date = cmop->cmo_reinv_end_date;
                cm_set_deal_reinv_end_date(cmop, vp->dav_date);
            }
            break;
        case DA_AMENDED_STANDARDIZE: standardize(pp); break;
        case DA_AMENDED_OPTR_DATE: optr_date(pp); break;
        case DA_AMENDED_COLLAT_BALANCE:
            if (idx == 1 && in_force) {
                // The balance starts as the result of cm_coll_orig_bal, set before the first
                // amendment. From 1000, amendments to 900 and then 800 save 1000 and 900 as their
                // previous values and leave 800.
                prevp->dav_double = cmop->cmo_amended_collat_origbal;
                cmop->cmo_amended_collat_origbal = vp->dav_double;
            }
            break;
        case DA_AMENDED_TRANCHE_DISPLAY_ORDER:
            if (!in_force) break;
            if (idx == 0) {
                // The old strings and their vector belong to the deal and are released before
                // index 1 stores the new vector, which would otherwise overwrite the last
                // reference to them.
                for (int i = 0; i < cmop->cmo_n_display_order_names; i++)
                    norvasys_free(cmop->cmo_display_order_names[i], 0, sysp(cmop), nullptr);
                void *old = cmop->cmo_display_order_names;
                if (old)
                    norvasys_extend_vect_loc(&old, cmop->cmo_n_display_order_names, -1, sizeof(char *), NAMES_STEP,
                                             sysp(cmop), nullptr);
                cmop->cmo_display_order_names = nullptr;
                cmop->cmo_n_display_order_names = vp->dav_int;
            } else if (idx == 1 && vp->dav_pointer) {
                /* The names become the deal's; the parameter lets go. */
                auto *np = (CMODA_NAMES *)vp->dav_pointer;
                cmop->cmo_display_order_names = np->dan_names;
                cmop->cmo_n_display_order_names = np->dan_n;
                // The emptied record stays with the parameter. If the names were left in it,
                // free_names would later free strings that the deal is using.
                np->dan_names = nullptr;
                np->dan_n = 0;
            }
            break;
        case DA_SET_DEAL_REPLACED:
            if (idx == 1 && in_force && vp->dav_pointer) {
                auto *rdp = (CMO_RELATED_DEAL *)vp->dav_pointer;
                // Only the outer record is freed after this, as its name string now belongs to the
                // deal's vector. Clearing dav_pointer also keeps a later application from adding
                // the same deal twice.
                append_related(cmop, &cmop->cmo_related_deals, &cmop->cmo_n_related_deals, *rdp);
                norvasys_free(rdp, sizeof(CMO_RELATED_DEAL), sysp(cmop), nullptr);
                vp->dav_pointer = nullptr;
            }
            break;
        default: break;
        }
    }

    /* A parameter found by name refers to its record from now on. */
    void drop_name(CMODA_VALUE *vp)
    {
        // Error messages that quote the name have to be built before this call. Clearing dav_owned
        // matters as well, since free_value tests only that flag before it releases the string.
        norvasys_free(vp->dav_string, 0, sysp(cmop), nullptr);
        vp->dav_string = nullptr;
        vp->dav_owned = 0;
    }

    void standardize(CMODA_PARAM *pp)
    {
        CMODA_VALUE *vp = pp->cmoda_param_value;
        if (pp->cmoda_param_index == 1) {
            /* Once applied the parameter refers to the variable itself. */
            if (vp->dav_kind == DAV_POINTER) {
                stdvar = (DEFINEVAR *)vp->dav_pointer;
                return;
            }
            // Only variables on the deal's STANDARDIZE list are searched, so one defined in
            // another way is reported as undefined here.
            stdvar = find_stdvar(cmop, vp->dav_string);
            if (!stdvar) {
                fatal(cmop, cmopars_fmt("For deal %.200s: DEAL_AMENDED_ON %ld AMENDED_STANDARDIZE \"%s\" variable is not "
                                        "defined in the deal as STANDARDIZE",
                                        dealname(cmop), (long)dap->cmoda_date, vp->dav_string));
                return;
            }
            if (in_force) {
                drop_name(vp);
                // The changed kind tells the next application to take the variable straight from
                // dav_pointer, as the name no longer exists by then.
                vp->dav_kind = pp->cmoda_param_prev->dav_kind = DAV_POINTER;
                vp->dav_pointer = pp->cmoda_param_prev->dav_pointer = stdvar;
            }
        } else if (pp->cmoda_param_index == 2 && in_force) {
            if (!stdvar) {
                fatal(cmop, cmopars_fmt("Internal error: For deal %.200s: DEAL_AMENDED_ON %ld AMENDED_STANDARDIZE \"%s\" ",
                                        dealname(cmop), (long)dap->cmoda_date, ""));
                return;
            }
            CMODA_VALUE *prevp = pp->cmoda_param_prev;
            // The flag tells whether dv_decl_value already holds an amended number. For a variable
            // declared as 5 and amended to 6 and then 7, the first amendment saves 5 from
            // symvar_init_value and the second saves 6 from dv_decl_value. The flag must be set
            // only after this test.
            if (stdvar->dv_flags & DV_FLAG_AMENDED) {
                prevp->dav_double = stdvar->dv_decl_value;
            } else {
                SYMVAR_INFO *ep = cm_symvar_entry(cmop, stdvar->dv_varno);
                prevp->dav_double = ep ? ep->symvar_init_value : stdvar->dv_decl_value; /* as declared */
            }
            stdvar->dv_flags |= DV_FLAG_AMENDED;
            stdvar->dv_decl_value = vp->dav_double;
            // A constant keeps its number in dv_const_value too, so both fields have to change
            // together.
            if (stdvar->dv_kind == DV_KIND_CONSTANT) stdvar->dv_const_value = vp->dav_double;
        }
    }

    void optr_date(CMODA_PARAM *pp)
    {
        CMODA_VALUE *vp = pp->cmoda_param_value;
        if (pp->cmoda_param_index == 0) {
            // Once applied, the parameter holds the redemption's number in place of its name. If
            // no redemption has that number, optr stays null and index 1 reports it.
            if (vp->dav_kind == DAV_INT) {
                optr = optr_by_no(cmop, vp->dav_int);
                return;
            }
            optr = find_optr(cmop, vp->dav_string);
            if (!optr) {
                fatal(cmop, cmopars_fmt("For deal %.200s: DEAL_AMENDED_ON %ld AMENDED_OPTR_DATE: optional redemption "
                                        "\"%s\" is not defined in the deal ",
                                        dealname(cmop), (long)dap->cmoda_date, vp->dav_string));
                return;
            }
            if (in_force) {
                drop_name(vp);
                vp->dav_kind = pp->cmoda_param_prev->dav_kind = DAV_INT;
                vp->dav_int = pp->cmoda_param_prev->dav_int = optr->optr_no;
            }
        } else if (pp->cmoda_param_index == 1 && in_force) {
            if (!optr) {
                fatal(cmop, cmopars_fmt("Internal error: For deal %.200s: DEAL_AMENDED_ON %ld AMENDED_OPTR_DATE \"%s\" ",
                                        dealname(cmop), (long)dap->cmoda_date, ""));
                return;
            }
            pp->cmoda_param_prev->dav_date = optr->optr_date;
            optr->optr_date = vp->dav_date;
        }
    }
};

} // namespace

// Decides which amendments are in force and applies them in date order. When a CDU is being
// written the reference date comes from #_VODOZIZ_YYYYMM, otherwise it is the latest CDU date.
// With 202403 the reference is 20240301, so a CDU_DATE of 20240301 is in force and one of 20240315
// is not.
void cm_apply_deal_amends(CMO *cmop)
{
    int64_t ref_date = cmop->cmo_latest_cdu_date;
    if (cmop->cmo_writing_cdu && cmop->cmo_amendments) {
        ref_date = cm_get_vodoziz_cdu_date(cmop);
        if (ref_date <= 0) {
            fatal(cmop, cmopars_fmt("Vodoziz run for deal %.200s with DEAL_AMENDED_ON section requires #_VODOZIZ_YYYYMM ",
                                    dealname(cmop)));
            return;
        }
    }
    // The counters are cleared before the early return, so a deal without amendments ends with
    // zeros and not with the numbers of an earlier call.
    cmop->cmo_n_amends_in_force = cmop->cmo_max_amend_acts = cmop->cmo_max_amend_params = 0;
    if (!cmop->cmo_amendments) return;
    cmop->cmo_amended_collat_origbal = cm_coll_orig_bal(cmop, 0);
    // The list is ordered by amendment date and not by CDU_DATE, so an entry that is not in force
    // does not end the loop; a later one may still be.
    for (CMODA *dap = cmop->cmo_amendments; dap; dap = dap->cmoda_next) {
        dap->cmoda_in_force = ref_date >= dap->cmoda_cdu_date;
        int nacts = 0;
        for (CMODA_ACT *actp = dap->cmoda_acts; actp; actp = actp->cmoda_act_next) {
            // A new Applier for each action starts with no variable or redemption, so one action
            // cannot change the record that another one found.
            Applier ap{cmop, dap, dap->cmoda_in_force != 0};
            int nparams = 0;
            for (CMODA_PARAM *pp = actp->cmoda_act_params; pp; pp = pp->cmoda_param_next) {
                // Placeholders are counted too: AMENDED_TERMINATE has two parameters and
                // AMENDED_STANDARDIZE three. The maxima cover only amendments in force, so an
                // amendment not yet in force does not raise them.
                nparams++;
                if (pp->cmoda_param_value) ap.param(actp->cmoda_act_code, pp);
            }
            nacts++;
            if (dap->cmoda_in_force && nparams > cmop->cmo_max_amend_params) cmop->cmo_max_amend_params = nparams;
        }
        if (dap->cmoda_in_force) {
            cmop->cmo_n_amends_in_force++;
            if (nacts > cmop->cmo_max_amend_acts) cmop->cmo_max_amend_acts = nacts;
        }
    }
}

// Each amendment is unlinked before it is freed. A replaced deal that was applied is by now in
// cmo_related_deals and is freed by the last call, while one that was not applied goes with its
// parameter, so neither is freed twice.
void cm_free_deal_amends(CMO *cmop)
{
    while (CMODA *dap = cmop->cmo_amendments) {
        cmop->cmo_amendments = dap->cmoda_next;
        free_amendment(cmop, dap);
    }
    cm_free_cmo_v_related_deals(cmop, &cmop->cmo_related_deals, &cmop->cmo_n_related_deals);
}
