/*
** The deal database: searches over performance data. The criteria's scope
** functions DEALNAME_SCOPE and ENTITY_TYPE_SCOPE (and an assignment to
** DEALNAME) choose the deals and entity types whose files are loaded; the
** search then walks the loaded records deal by deal.
**
** Criteria go to the formula engine only. Deal names and entity types
** become parts of file paths, so names holding '/', '\\' or ".." are
** refused.
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/dealdb/cmodbinf_int.h"
#include "formula/parseval.h"

// Turns a criteria text into a set of deals and file types, then hands out matching records one at
// a time. cmodb_pd_find_init evaluates the criteria once with cmodbinf_scope_pass set, so that the
// callbacks only gather the scope, and loads the first deal. cmodb_pd_find evaluates the same
// criteria against the loaded records in turn, with the scope functions now neutral, and loads the
// next deal when the current one is used up. Both work on the cursor kept in the state, so a
// successful init has to come before the first find.
const char *const cmodb_pd_userfuncs[] = {"DEALNAME_SCOPE", "ENTITY_TYPE_SCOPE", nullptr};

namespace {

constexpr size_t kMsgSize = 200;
constexpr double kNaDbl = -1e29;

CMODB_PD *pd_of(CMODBINF *infop) { return (CMODB_PD *)infop->cmodbinf_pdp; }

// Two dots count anywhere in the text, so "A..B" is refused as well. The text must not be null
// here.
bool unsafe_part(const char *text) { return strchr(text, '/') || strchr(text, '\\') || strstr(text, ".."); }

void msgf(CMODB_PD *pdp, const std::string &text) { cmodb_pd_add_error_message(pdp, text.c_str()); }

/* Sets the deal scope from names (an entry is NULL where a name repeats an
** earlier one, or is refused as a path part). */
void set_deal_scope(CMODB_PD *pdp, const char *const *names, int n)
{
    // Older arrays are not freed here, so the scope has to be empty on entry; both callers check
    // cmodb_pd_n_deals first.
    pdp->cmodb_pd_deals = (char **)cmodb_zalloc((int64_t)sizeof(char *) * (n > 0 ? n : 1));
    // The count includes the places left NULL. The names A, B, A give a count of 3 with the places
    // A, B, NULL, and cmodb_pd_find steps over the last.
    pdp->cmodb_pd_n_deals = n;
    for (int i = 0; i < n; ++i) {
        const char *name = names[i] ? names[i] : "";
        if (unsafe_part(name)) {
            msgf(pdp, std::string("Ignoring unsafe deal name ") + name + " given in DEALNAME_SCOPE");
            continue;
        }
        bool repeat = false;
        for (int j = 0; j < i; ++j)
            if (names[j] && strcmp(names[j], name) == 0) repeat = true;
        if (!repeat) pdp->cmodb_pd_deals[i] = cmodb_strdup(name);
    }
}

void select_entity(CMODB_PD *pdp, const char *name, int t)
{
    // A type name and an alias can lead to the same type. Selecting it twice would make the search
    // return its records twice.
    for (int i = 0; i < pdp->cmodb_pd_n_entities; ++i)
        if (pdp->cmodb_pd_entity_types[i] == t) return;
    const int n = pdp->cmodb_pd_n_entities;
    char **names = (char **)cmodb_zalloc((int64_t)sizeof(char *) * (n + 1));
    int *types = (int *)cmodb_zalloc((int64_t)sizeof(int) * (n + 1));
    if (n > 0) {
        memcpy(names, pdp->cmodb_pd_entities, sizeof(char *) * (size_t)n);
        memcpy(types, pdp->cmodb_pd_entity_types, sizeof(int) * (size_t)n);
    }
    // Only the old pointer arrays are freed; the texts they pointed to now belong to the new
    // array.
    cmodb_free(pdp->cmodb_pd_entities);
    cmodb_free(pdp->cmodb_pd_entity_types);
    names[n] = cmodb_strdup(name);
    types[n] = t;
    pdp->cmodb_pd_entities = names;
    pdp->cmodb_pd_entity_types = types;
    pdp->cmodb_pd_n_entities = n + 1;
}

/* The text of a string handle of the criteria, "" when none. */
const char *arg_text(CMODBINF *infop, double v)
{
    const char *t = parseval_num2qword(infop->cmodbinf_qelmdbp->qelmdb_criteria, v);
    return t ? t : "";
}

double string_handle(CMODBINF *infop, const char *text)
{
    return parseval_qword2num(infop->cmodbinf_qelmdbp->qelmdb_criteria, text, 1);
}

/* The first loaded record of the current entity type, or NULL. */
QELMDBREC *first_of_entity(CMODB_PD *pdp)
{
    // Records are filed by place in the file-type table, not by order of selection. With types 2
    // and 0 selected in that order, cmodb_pd_cur_entity 0 leads to cmodb_pd_recs[2].
    if (!pdp->cmodb_pd_recs || pdp->cmodb_pd_cur_entity >= pdp->cmodb_pd_n_entities) return nullptr;
    const int t = pdp->cmodb_pd_entity_types[pdp->cmodb_pd_cur_entity];
    if (t < 0 || !pdp->cmodb_pd_spec || t >= pdp->cmodb_pd_spec->pds_n_types) return nullptr;
    return pdp->cmodb_pd_recs[t];
}

/* Copies the selected record into the caller's, with vectors of its own. */
void copy_out(const QELMDBREC *src, QELMDBREC *dst)
{
    // This frees what dst points to, so the caller's record must be zeroed or hold an earlier
    // result, never uninitialised memory.
    qelmdbrec_datahist_clean(dst);
    memcpy(dst, src, sizeof *dst);
    dst->next = nullptr;
    // The memcpy left dst sharing the source's pointers, and cleaning dst later would free them
    // under the loaded record. Without a capacity the copy also takes no further values:
    // cmodb_pd_update_datahist_record refuses it.
    dst->datahist_nalloc = nullptr;
    dst->DATAVAL = nullptr;
    const int n = src->DATAVAL_N;
    const int64_t count = n > 0 ? n : 1;
    dst->datahist_dates = (long long *)cmodb_zalloc((int64_t)sizeof(long long) * count);
    if (n > 0) memcpy(dst->datahist_dates, src->datahist_dates, sizeof(long long) * (size_t)n);
    const int64_t width = src->datahist_datatype == 1 ? 1 : 8;
    // Chars take 1 byte and every other type 8, with one spare element. Three doubles get 8 * (3 +
    // 1) = 32 bytes, of which 24 are copied.
    dst->datahist_vals = cmodb_zalloc(width * (count + 1));
    if (src->datahist_datatype == 4) {
        for (int i = 0; i < n; ++i) {
            const char *t = ((char *const *)src->datahist_vals)[i];
            ((char **)dst->datahist_vals)[i] = t ? cmodb_strdup(t) : nullptr;
        }
    } else if (n > 0 && src->datahist_vals) {
        memcpy(dst->datahist_vals, src->datahist_vals, (size_t)(width * n));
    }
}

} // namespace

double cmodb_pd_eval_userfuncs(void *hostp, int fcnno, double *args, int nargs)
{
    CMODBINF *infop = (CMODBINF *)hostp;
    CMODB_PD *pdp = pd_of(infop);
    if (nargs < 1 || !args) return 0.0;
    // While records are tested the scope functions count as true, so joined by "and" with other
    // conditions they leave the decision to those.
    if (!infop->cmodbinf_scope_pass) return 1.0;
    if (fcnno == 0) {
        if (pdp->cmodb_pd_n_deals > 0) {
            msgf(pdp, "DEALNAME scope has already been specified. Ignoring additional use of DEALNAME_SCOPE()");
            return 1.0;
        }
        // The array only borrows the texts; set_deal_scope copies the names it keeps, so freeing
        // the array alone is enough.
        const char **names = (const char **)cmodb_zalloc((int64_t)sizeof(char *) * nargs);
        for (int i = 0; i < nargs; ++i) names[i] = arg_text(infop, args[i]);
        set_deal_scope(pdp, names, nargs);
        cmodb_free(names);
        return 1.0;
    }
    if (fcnno == 1) {
        if (pdp->cmodb_pd_n_entities > 0) {
            msgf(pdp,
                 "ENTITY_TYPE scope has already been specified. Ignoring additional use of ENTITY_TYPE_SCOPE()");
            return 1.0;
        }
        // A lone "*" leaves the count as it is. When that is 0, cmodb_pd_find_init reads it as no
        // restriction and selects all named types.
        if (nargs == 1 && strcmp(arg_text(infop, args[0]), "*") == 0) return 1.0;
        const CMODB_PD_SPEC *specp = pdp->cmodb_pd_spec;
        const int ntypes = specp ? specp->pds_n_types : 0;
        // An earlier call without a valid type may have left -1 here, which select_entity would
        // use as an array index.
        pdp->cmodb_pd_n_entities = 0;
        for (int i = 0; i < nargs; ++i) {
            const char *name = arg_text(infop, args[i]);
            bool found = false;
            for (int t = 0; t < ntypes && !found; ++t) {
                if (specp->pds_types[t] && strncmp(specp->pds_types[t], name, 30) == 0) {
                    select_entity(pdp, specp->pds_types[t], t);
                    found = true;
                }
            }
            if (!found) {
                // Aliases are tried only when no type name matched, and this loop does not stop at
                // the first hit: an alias shared by two types selects both. At most 30 characters
                // are compared.
                for (int t = 0; t < ntypes; ++t) {
                    if (specp->pds_types[t] && specp->pds_aliases[t] && strncmp(specp->pds_aliases[t], name, 30) == 0) {
                        select_entity(pdp, specp->pds_types[t], t);
                        found = true;
                    }
                }
            }
            if (!found)
                msgf(pdp, std::string("Ignoring unknown entity type of ") + name + " given in ENTITY_TYPE_SCOPE");
        }
        if (pdp->cmodb_pd_n_entities == 0) {
            cmodb_free(pdp->cmodb_pd_entities);
            cmodb_free(pdp->cmodb_pd_entity_types);
            pdp->cmodb_pd_entities = nullptr;
            pdp->cmodb_pd_entity_types = nullptr;
            // Keeps "a scope was given but nothing in it is valid" (-1) apart from "no scope was
            // given" (0), which would select all types.
            pdp->cmodb_pd_n_entities = -1;
        }
        return 1.0;
    }
    msgf(pdp, "Unknown function in criteria string");
    return 0.0;
}

double cmodb_pd_eval_symnames(void *hostp, int symno, int)
{
    CMODBINF *infop = (CMODBINF *)hostp;
    CMODB_PD *pdp = pd_of(infop);
    EXPR exprp = infop->cmodbinf_qelmdbp->qelmdb_criteria;
    double assigned = 0.0;
    const bool assign = parseval_assign_val(exprp, &assigned, nullptr) != 0;
    const bool dealname = symno == 0 || symno == 1;
    if (infop->cmodbinf_scope_pass) {
        // No record is loaded during the scope pass, so this branch must return before the record
        // is used. Plain field references give 0 here; only an assignment to DEALNAME has an
        // effect.
        if (!assign) return 0.0;
        if (!dealname) return 1.0;
        if (pdp->cmodb_pd_n_deals > 0) {
            msgf(pdp, "Assignment ( i.e. := ) is ignored for all fields except for DEALNAME. ");
            return 1.0;
        }
        const char *name = arg_text(infop, assigned);
        set_deal_scope(pdp, &name, 1);
        return 1.0;
    }
    const QELMDBREC *recp = pdp->cmodb_pd_cur_rec;
    if (!recp) return 0.0;
    switch (symno) {
    case 0:
    case 1: {
        const double h = string_handle(infop, recp->DEALNAME);
        // Once the scope is set, the assignment acts as a comparison: true for records whose deal
        // name has the same string handle as the assigned text.
        if (assign) return (h - assigned <= 1e-32 && assigned - h <= 1e-32) ? 1.0 : 0.0;
        return h;
    }
    case 2:
    case 3: return string_handle(infop, recp->qelmdbrec_u.ITEMNAME);
    case 4: return string_handle(infop, recp->qelmdbrec_u.qelmdbrec_pd.ENTITY_NAME);
    case 5: return string_handle(infop, recp->qelmdbrec_u.qelmdbrec_pd.ENTITY_TYPE);
    case 6: return (double)recp->LATESTDATE;
    case 7: return (double)recp->EARLIESTDATE;
    case 8: return recp->DATAVAL_N;
    // A criterion on the value sees only the first stored one, whatever the number of dated
    // values. A char is read as a digit, so '7' gives 7.
    case 9: {
        const int n = recp->DATAVAL_N;
        switch (recp->datahist_datatype) {
        case 1: return n > 0 ? ((const char *)recp->datahist_vals)[0] - '0' : -32761.0;
        case 2:
        // The same number the loader stores for a missing int, so an empty record and a missing
        // first int look alike to the criteria.
        case 5: return n > 0 ? (double)((const int64_t *)recp->datahist_vals)[0] : -33332761.0;
        case 3: return n > 0 ? ((const double *)recp->datahist_vals)[0] : kNaDbl;
        case 4: {
            const char *t = n > 0 ? ((char *const *)recp->datahist_vals)[0] : nullptr;
            return t ? string_handle(infop, t) : kNaDbl;
        }
        default: return kNaDbl;
        }
    }
    default: return 0.0;
    }
}

int cmodb_pd_find_init(QELMDB *qelmdbp, const char *criteria, char *msgbuf)
{
    CMODBINF *infop = qelmdbp->qelmdb_infop;
    CMODB_PD *pdp = pd_of(infop);
    if (!pdp) {
        snprintf(msgbuf, kMsgSize, "%s",
                 qelmdbp->qelmdb_errmsg ? qelmdbp->qelmdb_errmsg : "QELMDB_FIND_INIT: Invalid QELMDB pointer.");
        return 1;
    }
    // The scope functions take a count above 0 as "already specified", so the scope of an earlier
    // search has to be gone before the new criteria are evaluated.
    cmodb_pd_free_scope(pdp);
    cmodb_pd_free_deal_data(pdp);
    cmodb_free_text(&pdp->cmodb_pd_msg);
    cmodb_set_errmsg(qelmdbp, nullptr);
    if (!criteria) return 1;
    char err[PARSEVAL_ERRMSG_LEN] = "";
    int errpos = 0;
    EXPR exprp = pars_expr_full(criteria, datahist_perfdata_fld_names, cmodb_pd_userfuncs, err, &errpos, nullptr,
                                nullptr, nullptr);
    if (!exprp) {
        snprintf(msgbuf, kMsgSize, "%s", err);
        return 1;
    }
    // Has to be stored before the evaluation below, because the callbacks look up string handles
    // and assignments through the handle's criteria.
    qelmdbp->qelmdb_criteria = exprp;
    {
        // Both sides of a condition must be visited, or a scope function in a skipped branch would
        // go unnoticed. The switch is global to the formula engine, hence the restore. The result
        // is not used; the evaluation is run for its effect on the scope.
        const int saved = global_eval_expr_all_branches;
        global_eval_expr_all_branches = 1;
        infop->cmodbinf_scope_pass = 1;
        char evalerr[kMsgSize] = "";
        eval_expr_full(infop, exprp, cmodb_pd_eval_symnames, cmodb_pd_eval_userfuncs, 0, nullptr, evalerr,
                       (int)sizeof evalerr, 0.0);
        infop->cmodbinf_scope_pass = 0;
        global_eval_expr_all_branches = saved;
    }
    if (pdp->cmodb_pd_n_entities < 0) {
        // Put back to 0 so that the -1 mark does not outlive this call.
        pdp->cmodb_pd_n_entities = 0;
        snprintf(msgbuf, kMsgSize, "%s",
                 pdp->cmodb_pd_msg ? pdp->cmodb_pd_msg : "No valid entity types found in criteria_str.");
        return 1;
    }
    if (pdp->cmodb_pd_n_entities == 0) {
        const CMODB_PD_SPEC *specp = pdp->cmodb_pd_spec;
        for (int t = 0; specp && t < specp->pds_n_types; ++t)
            if (specp->pds_types[t]) select_entity(pdp, specp->pds_types[t], t);
    }
    if (pdp->cmodb_pd_n_deals == 0) {
        snprintf(msgbuf, kMsgSize, "%s",
                 "Must provide a dealname in DEALNAME_SCOPE(dealname_1,dealname_2,etc) or DEALNAME:=dealname");
        return 1;
    }
    pdp->cmodb_pd_cur_deal = 0;
    if (!cmodb_pd_load_deal_data(qelmdbp)) {
        // Place 0 can be NULL only when the first name was refused as a path part, since it has no
        // earlier name to repeat.
        const char *deal = pdp->cmodb_pd_deals[0];
        if (deal) snprintf(msgbuf, kMsgSize, "Unable to load history for %s", deal);
        else snprintf(msgbuf, kMsgSize, "Unable to load history for Unknown dealname");
        return 1;
    }
    // A successful init can still leave a text in msgbuf, for instance about a file that could not
    // be opened. Callers have to go by the return value, not by the message.
    if (qelmdbp->qelmdb_errmsg) snprintf(msgbuf, kMsgSize, "%s", qelmdbp->qelmdb_errmsg);
    else if (pdp->cmodb_pd_msg) snprintf(msgbuf, kMsgSize, "%s", pdp->cmodb_pd_msg);
    pdp->cmodb_pd_cur_entity = 0;
    pdp->cmodb_pd_cur_rec = first_of_entity(pdp);
    return 0;
}

int cmodb_pd_find(QELMDB *qelmdbp, QELMDBREC *recp)
{
    CMODBINF *infop = qelmdbp->qelmdb_infop;
    CMODB_PD *pdp = pd_of(infop);
    cmodb_set_errmsg(qelmdbp, nullptr);
    if (!pdp || !qelmdbp->qelmdb_criteria || !pdp->cmodb_pd_recs) return 0;
    for (;;) {
        while (pdp->cmodb_pd_cur_rec) {
            QELMDBREC *p = pdp->cmodb_pd_cur_rec;
            const double v = eval_expr_full(infop, qelmdbp->qelmdb_criteria, cmodb_pd_eval_symnames,
                                            cmodb_pd_eval_userfuncs, 0, nullptr, nullptr, 0, 0.0);
            // Moved on only after the evaluation, which reads the record through cmodb_pd_cur_rec,
            // and before the return, so that the next call resumes behind this record.
            pdp->cmodb_pd_cur_rec = p->next;
            if (v > 1e-05) {
                copy_out(p, recp);
                return 1;
            }
        }
        if (pdp->cmodb_pd_cur_entity + 1 < pdp->cmodb_pd_n_entities) {
            pdp->cmodb_pd_cur_entity++;
            pdp->cmodb_pd_cur_rec = first_of_entity(pdp);
            continue;
        }
        // With places A, NULL, B and the cursor on A, next goes from 1 to 2. Past the last deal
        // the cursor stays put, so further calls keep returning 0.
        int next = pdp->cmodb_pd_cur_deal + 1;
        while (next < pdp->cmodb_pd_n_deals && !pdp->cmodb_pd_deals[next]) ++next;
        if (next >= pdp->cmodb_pd_n_deals) return 0;
        pdp->cmodb_pd_cur_deal = next;
        // Loading another deal frees the records of the current one. Results already handed out
        // survive because copy_out gave them vectors of their own.
        if (!cmodb_pd_load_deal_data(qelmdbp)) return 0;
        pdp->cmodb_pd_cur_entity = 0;
        pdp->cmodb_pd_cur_rec = first_of_entity(pdp);
    }
}
