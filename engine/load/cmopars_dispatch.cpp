/*
** The record dispatcher: takes the records of a deal text one after
** another, types each one and hands it to the parser of its kind, or acts
** on it itself (the start of the payment rules and of the collateral,
** update-file marks, control numbers, UPDATE_RULES lines, CHILD blocks,
** merge text, includes and the stop records). The same routine serves the
** base file (mode 0), update files (1), the records after a collateral
** section (2) and merge or internal text (3).
*/
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "engine/records/groups/cmogroup_setup.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmodecl.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/load/cmorectype.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"
#include "sys/porttext_sig.h"
#include "engine/runtime/cmorelease_hooks.h"

CMO_ROW_DOUBLE_FCN cm_pars_row_double = nullptr;

namespace {

enum Next { N, L, R };

const char *const merge_kind_list[] = {"BEFORE_PAYRULE", "AS_PAYRULE", "AFTER_PAYRULE", nullptr};

[[noreturn]] void fatal(CMO *cmop, const std::string &msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    cm_dead_errdie(msg.c_str());
}

/* The group an OUTSTANDING COLLATERAL BALANCE record names: a group
** number, or a group's name, bare or quoted, after an optional "GROUP".
** Only declared groups are taken; the cursor stands behind the reference. */
int outstanding_groupno(CMO *cmop)
{
    pars_maybe_word(cmop, "GROUP");
    char *p = cmopars_skip_space(cmop);
    std::string ref;
    if (*p == '"') {
        char *q = strchr(p + 1, '"');
        if (!q) fatal(cmop, "OUTSTANDING COLLATERAL BALANCE: group name without its closing quote");
        ref.assign(p + 1, (size_t)(q - p - 1));
        p = q + 1;
    } else {
        char *q = p;
        while (*q && *q != '=' && *q != ' ' && *q != '\t') q++;
        ref.assign(p, (size_t)(q - p));
        p = q;
    }
    cmopars_cursor(cmop) = p;
    const bool number = !ref.empty() && ref.size() <= 9 && ref.find_first_not_of("0123456789") == std::string::npos;
    const long wanted = number ? strtol(ref.c_str(), nullptr, 10) : -1;
    for (int n = 0; n <= cmop->cmo_max_groupno; n++) {
        const GROUP *gp = cm_groupp(cmop, n);
        if (gp && (number ? n == wanted : strcasecmp(cm_longname(gp->group_name), ref.c_str()) == 0)) return n;
    }
    fatal(cmop, "OUTSTANDING COLLATERAL BALANCE: no group \"" + ref + "\" in the deal");
}

/* OUTSTANDING COLLATERAL BALANCE [group] = number: the group's outstanding
** collateral balance (group 0 when no group is named). The comment lines
** that share the leading word ("Outstanding deal balance = ...") are not
** this record: a record without all of its words and "=" is passed over. */
void pars_outstanding_collat_bal(CMO *cmop)
{
    if (!pars_maybe_word(cmop, "COLLATERAL") || !pars_maybe_word(cmop, "BALANCE")) return;
    int groupno = 0;
    if (!pars_peek_char(cmop, '=')) {
        if (!pars_data_remains(cmop)) return;
        groupno = outstanding_groupno(cmop);
    }
    if (!pars_maybe_char(cmop, '=')) return;
    const double bal = pars_dbl(cmop);
    cm_groupp_or_die(cmop, groupno)->group_outstanding_bal = bal;
}

/* The triggers, all read before the collateral: a test or target value
** given by a formula needs its ORIG value (a serious check), and each
** value triple is completed. An ORIG value not given is 0 for a value
** without formula, 1 for the trigger value; a START value not given is
** the ORIG one, and so is the current value while the latest update is
** the issue's. */
void complete_triggers(CMO *cmop)
{
    for (TRIGGER *t = cmop->cmo_first_trigp; t; t = t->trig_next) {
        const struct {
            const TRIG_VALUE *v;
            const char *what;
        } defined[] = {{&t->trig_testval, "TESTVAL"}, {&t->trig_targetval, "TARGETVAL"}};
        for (const auto &d : defined)
            if (d.v->trigval_exprp && d.v->trigval_orig == CMO_VALUE_NA)
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                      cmopars_fmt("ORIG_%s statement missing for TRIGGER \"%s\"", d.what,
                                                  t->trig_name ? t->trig_name : "")
                                          .c_str());
    }
    for (TRIGGER *t = cmop->cmo_first_trigp; t; t = t->trig_next) {
        TRIG_VALUE *values[] = {&t->trig_testval, &t->trig_targetval, &t->trig_trigval};
        for (TRIG_VALUE *v : values) {
            if (v->trigval_orig == CMO_VALUE_NA) {
                if (v == &t->trig_trigval)
                    v->trigval_orig = 1.0;
                else if (!v->trigval_exprp)
                    v->trigval_orig = 0.0;
            }
            if (v->trigval_start == CMO_VALUE_NA) v->trigval_start = v->trigval_orig;
            if (cmop->cmo_latest_cdu_date == cmop->cmo_issue_cdu_date) v->trigval_cur = v->trigval_orig;
        }
    }
}

class Dispatch {
public:
    Dispatch(CMO *cmop, int mode) : cmop_(cmop), ps_(cmopars_ps(cmop)), mode_(mode) {}
    void run(int read_first);

private:
    /* A call of a record parser or of another subsystem; the test seam
    ** takes it when set. */
    template <class F>
    void ext(int code, const char *name, F &&real)
    {
        if (cm_pars_row_double) {
            doubled_ = true;
            cm_pars_row_double(cmop_, code, name);
            return;
        }
        real();
    }
    bool read() { return cm_rdrec_v3(cmop_, 1, 3, nullptr) != 0; }
    bool gate_open() const
    {
        return cmop_->cmo_pars_cdu_date >= cmop_->cmo_state_cdu_date && cmop_->cmo_simulating_paiddown != 1;
    }
    bool base_file() const { return cmop_->cmo_cdu_block_count <= 0; }
    Next act(int code);
    Next info(int code) { ext(code, "cm_pars_info_record", [&] { cm_pars_info_record(cmop_, code); }); return N; }
    Next payrules();
    Next collateral();
    void skip_update_collateral();
    Next update_rules();
    Next ctrlno();
    Next child_block();
    Next start_collat();
    Next merge_into_cdi();

    CMO *cmop_;
    PARS_STATUS *ps_;
    int mode_;
    struct SCHED *prev_sched_ = nullptr;
    bool doubled_ = false;
};

void Dispatch::run(int read_first)
{
    if (read_first && read()) return;
    prev_sched_ = nullptr;
    for (;;) {
        if (*ps_->cmo_pars_cursorp == '\0') {
            if (ps_->cmo_pars_recbuf[0] != '\0') return; /* a handler consumed the whole record */
            if (mode_ == 3) return;
            if (read()) return;
            continue;
        }
        const int code = cm_rectype(cmop_);
        if (code >= 0 && code <= RECTYPE_MAX) {
            doubled_ = false;
            Next next = act(code);
            if (doubled_ && next == L) next = N; /* a test double reads nothing ahead */
            if (next == R) return;
            if (next == L) continue;
        }
        if (read()) return;
    }
}

Next Dispatch::act(int code)
{
    CMO *c = cmop_;
    switch (code) {
    case 0:
        if (base_file()) {
            ext(code, "cm_pars_block", [&] { cm_pars_block(c); });
        } else {
            int r = -1;
            ext(code, "cm_cdu_pars_block", [&] { r = cm_cdu_pars_block(c); });
            if (r >= 0) c->cmo_cdu_block_count++;
        }
        return L;
    case 1: return payrules();
    case 2:
        if (pars_maybe_word(c, "CUSIP")) {
            ext(code, "pars_tranche_cusips_etc", [&] { pars_tranche_cusips_etc(c, 1); });
        } else if (pars_maybe_word(c, "FACTOR")) {
            ext(code, "pars_tranche_cusips_etc", [&] { pars_tranche_cusips_etc(c, 2); });
        } else if (pars_maybe_word(c, "MISCINFO")) {
            ext(code, "pars_tranche_cusips_etc", [&] { pars_tranche_cusips_etc(c, 0); });
        } else if (pars_maybe_word(c, "DISTRIBUTION")) {
            ext(code, "pars_distribution", [&] { pars_distribution(c, 0); });
        } else {
            int r = 0;
            ext(code, "cm_pars_tranche", [&] { r = cm_pars_tranche(c, 0); });
            return r ? L : N;
        }
        return L;
    case 3:
        if (gate_open()) ext(code, "cm_pars_dealstats", [&] { cm_pars_dealstats(c); });
        return N;
    case 4: ext(code, "cm_pars_expense", [&] { cm_pars_expense(c, 1, ps_->cmo_pars_state != 1); }); return N;
    case 5:
        if (pars_maybe_word(c, "CASH")) {
            if (c->cmo_category != CMO_CATEGORY_WL) c->cmo_bval_cash = 1;
        } else {
            ext(code, "cm_pars_bval", [&] { cm_pars_bval(c, nullptr); });
        }
        return N;
    case 8: ext(code, "cm_pars_resfund", [&] { cm_pars_resfund(c); }); return N;
    case 9:
        if (base_file()) {
            ext(code, "cm_pars_sched", [&] { prev_sched_ = cm_pars_sched(c, prev_sched_); });
            /* A value list that ended at a record line has read that record ahead. */
            return *cmopars_skip_space(c) == '!' ? L : N;
        }
        ext(code, "cm_cdu_pars_sched", [&] { cm_cdu_pars_sched(c); });
        return L;
    case 10: ext(code, "cm_pars_initindex", [&] { cm_pars_initindex(c); }); return N;
    case 11: return collateral();
    case 12: ext(code, "cmo_pars_settl", [&] { cmo_pars_settl(c, 0); }); return N;
    case 13:
        if (gate_open()) ext(code, "cm_pars_miscvars", [&] { cm_pars_miscvars(c); });
        return N;
    case 16: ext(code, "cm_pars_excessint", [&] { cm_pars_excessint(c); }); return N;
    case 17: ext(code, "cm_pars_cdu_variance", [&] { cm_pars_cdu_variance(c); }); return N;
    case 18:
    case 62:
        if (code == 62 && !gate_open()) return N;
        ext(code, "cm_pars_optredeem_record", [&] { cm_pars_optredeem_record(c, code); });
        return N;
    case 19:
    case 20:
    case 56:
    case 58:
    case 97: return N;
    case 29:
        if (gate_open()) c->cmo_cdu_quality = 2;
        return N;
    case 30:
        if (gate_open()) ext(code, "pars_delinq", [&] { pars_delinq(c); });
        return N;
    case 31:
    case 32:
    case 33:
        if (gate_open()) ext(code, "pars_hazbankfraud", [&] { pars_hazbankfraud(c, code - 30); });
        return N;
    case 34:
    case 35:
    case 36:
        if (gate_open()) ext(code, "pars_credit_enhancement", [&] { pars_credit_enhancement(c, code - 34); });
        return N;
    case 37:
    case 38:
    case 55:
    case 59:
    case 60:
    case 61:
    case 80:
    case 113:
        if (gate_open()) info(code);
        return N;
    case 39: ext(code, "cm_pars_passthru", [&] { cm_pars_passthru(c); }); return N;
    case 40:
    case 41:
        ext(code, "cm_pars_fees", [&] { cm_pars_fees(c, code == 40); });
        if (code == 40)
            c->cmo_has_master_service_fee = 1;
        else
            c->cmo_has_trustee_fee = 1;
        return N;
    case 42:
    case 43:
    case 44:
    case 93:
    case 110: {
        const int kind = code == 93 ? 3 : code == 110 ? 4 : code - 42;
        ext(code, "pars_distribution", [&] { pars_distribution(c, kind); });
        return N;
    }
    case 45: ext(code, "cm_pars_tolerance", [&] { cm_pars_tolerance(c); }); return N;
    case 46: ext(code, "pars_class", [&] { pars_class(c); }); return N;
    case 48: ext(code, "cm_pars_taxindex", [&] { cm_pars_taxindex(c); }); return N;
    case 49: ext(code, "cm_pars_define", [&] { cm_pars_define(c); }); return N;
    case 50:
        if (gate_open()) ext(code, "cm_pars_collatgroups", [&] { cm_pars_collatgroups(c); });
        return N;
    case 51: ext(code, "pars_group_declaration", [&] { pars_group_declaration(c); }); return N;
    case 52:
        if (gate_open()) ext(code, "cm_pars_grouplstat", [&] { cm_pars_grouplstat(c); });
        return N;
    case 53:
        if (gate_open() && !c->cmo_skip_cdu_collat) ext(code, "cm_pars_collars", [&] { cm_pars_collars(c); });
        return N;
    case 54:
        if (gate_open()) ext(code, "cm_pars_abs_summary_info", [&] { cm_pars_abs_summary_info(c); });
        return N;
    case 57: ext(code, "cm_pars_deal_clock_info", [&] { cm_pars_deal_clock_info(c); }); return N;
    case 63: return update_rules();
    case 65: /* stop: the caller may read the record again */
        ps_->cmo_pars_cursorp = ps_->cmo_pars_recbuf;
        return R;
    case 66: cm_pars_include(c, mode_); return N;
    case 67: ext(code, "cm_pars_taxinfo", [&] { cm_pars_taxinfo(c); }); return N;
    case 77: return ctrlno();
    case 78: c->cmo_independent_child_group = 1; return N;
    case 84:
        if (mode_ == 0 || (mode_ == 1 && c->cmo_pars_cdu_date == c->cmo_latest_cdu_date))
            ext(code, "cm_pars_trigger", [&] { cm_pars_trigger(c); });
        return N;
    case 86: c->cmo_mega_is_wavg = 1; return N;
    case 91: ext(code, "cm_pars_reinv_collat", [&] { cm_pars_reinv_collat(c); }); return L;
    case 94: ext(code, "cm_pars_expense", [&] { cm_pars_expense(c, 0, ps_->cmo_pars_state != 1); }); return N;
    case 95:
    case 130: ext(code, "cm_pars_irr_record", [&] { cm_pars_irr_record(c, code); }); return N;
    case 98:
        if (gate_open()) ext(code, "cm_pars_hedge", [&] { cm_pars_hedge(c); });
        return N;
    case 100:
        pars_exact_char(c, ':');
        c->cmo_cdu_asof_mark = 0; /* the AS OF information has come */
        ext(code, "cm_pars_cdu_asof_line",
            [&] { cm_pars_cdu_asof_line(c, c->cmo_pars_cdu_date == c->cmo_latest_cdu_date); });
        return N;
    case 101: pars_exact_char(c, ':'); return R;
    case 102: ext(code, "cm_pars_internal_idx_info", [&] { cm_pars_internal_idx_info(c); }); return N;
    case 105:
        /* The balance is kept by the collateral group. */
        ext(code, "OUTSTANDING COLLATERAL BALANCE", [&] { pars_outstanding_collat_bal(c); });
        return mode_ == 3 ? R : N;
    case 106: pars_exact_char(c, ':'); return N;
    case 107: return start_collat();
    case 108: return child_block();
    case 111: ext(code, "pars_group_basic_info", [&] { pars_group_basic_info(c, nullptr); }); return N;
    case 112:
        ext(code, "cm_create_collat_credit_pseudo_tranches", [&] { cm_create_collat_credit_pseudo_tranches(c); });
        return N;
    case 114: return merge_into_cdi();
    case 115: ext(code, "cm_force_calc_latest_cdu_date", [&] { cm_force_calc_latest_cdu_date(c, 0); }); return N;
    case 116:
    case 121: ext(code, "cm_pars_benefit_program", [&] { cm_pars_benefit_program(c, code); }); return N;
    case 118: c->cmo_master_trust = 1; return N;
    case 119: ext(code, "cm_pars_cdu_sup_info", [&] { cm_pars_cdu_sup_info(c); }); return N;
    case 120: c->cmo_forecasted_cdu = 1; return N;
    case 123: ext(code, "cmo_pars_settl", [&] { cmo_pars_settl(c, 1); }); return N;
    case 128: ext(code, "cm_pars_deal_amended", [&] { cm_pars_deal_amended(c); }); return L;
    case 129: ext(code, "cm_pars_deal_related", [&] { cm_pars_deal_related(c, 0, &c->cmo_related_deals, &c->cmo_n_related_deals); }); return N;
    default: return info(code); /* the deal information records */
    }
}

/* A host that opens a top deal for one tranche may name it by its full
** name, or name a collateral group as "COLLAT: <group name>"; the deal-part
** reader knows tranche names and "COLLAT_<group>", so the request is put
** into that form before the deal part is chosen. Repeated and trailing
** blanks do not count in the comparisons. The text the host wrote is kept
** beside the mapped one, for the messages that quote the host's option. */
static void map_single_tranche_request(CMO *c)
{
    std::string req = c->cmo_single_tranche_only;
    const auto shown = [](const char *name) { return name[0] == '@' ? cm_longname(name) : name; };
    if (req.size() > 8 && req.compare(0, 8, "COLLAT: ") == 0) {
        size_t at = 8;
        while (at < req.size() && req[at] == ' ') at++;
        const std::string rest = req.substr(at);
        int found = -1;
        for (int g = 0; c->cmo_vgroupp && g <= c->cmo_max_groupno && found < 0; g++) {
            const GROUP *gp = c->cmo_vgroupp[g];
            if (gp && gp->group_name[0] && strcmp_mod_spaces(shown(gp->group_name), rest.c_str()) == 0) found = g;
        }
        req = found >= 0 ? cmopars_fmt("%s%d", "COLLAT_", found) : cmopars_fmt("%s%s", "COLLAT_", rest.c_str());
    }
    for (const TRANCHE *trp = c->cmo_first_trp; trp; trp = trp->t_next)
        if (trp->t_full_name && strcmp_mod_spaces(trp->t_full_name, req.c_str()) == 0) {
            req = shown(trp->t_name);
            break;
        }
    if (req == c->cmo_single_tranche_only) return;
    char *mapped = norvasys_cpymalloc(req.c_str(), &c->cmo_sys, nullptr);
    /* Both mappings work on one copy: when both apply, the text kept is
    ** still the host's. */
    if (c->cmo_single_tranche_unmapped) cm_release_text(c, &c->cmo_single_tranche_only);
    else c->cmo_single_tranche_unmapped = c->cmo_single_tranche_only;
    c->cmo_single_tranche_only = mapped;
}

Next Dispatch::payrules()
{
    CMO *c = cmop_;
    if (!c->cmo_rules_started) {
        ext(1, "cm_validate_defined_but_not_declared", [&] { cm_validate_defined_but_not_declared(c, 1); });
        int started = 0;
        ext(1, "cm_start_merge_into_cdi", [&] { started = cm_start_merge_into_cdi(c, 0, 1); });
        if (started) return N; /* the record comes again after the merge text */
        if (c->cmo_first_classp) {
            ext(1, "make_vclasses", [&] { make_vclasses(c, 0); });
            ext(1, "make_class_pseudo_tranches", [&] { make_class_pseudo_tranches(c); });
            /* Classes are paid by their crossover rule, which must come
            ** before the rules. */
            if (!c->cmo_crossover_seen)
                cmopars_graded_errdie(c, CM_ERRLEVEL_EXTENDED, "missing CROSSOVER ... statement");
        }
        if (!c->cmo_first_blkp && !c->cmo_vblocks)
            fatal(c, "Need at least one tranche/block before CMO Block Payment Rules ");
        /* The deal's pay day: the day of month of its first payment date,
        ** else of the first block's. The block's first payment date is
        ** the NEXT date of its own stage until the clock is set up. */
        int64_t first = c->cmo_dealclock.dealclock_firstpay_date;
        if (first == 0) {
            const BLOCK *b0 = c->cmo_first_blkp ? c->cmo_first_blkp : (c->cmo_vblocks ? c->cmo_vblocks[0] : nullptr);
            if (b0) first = b0->pb_firstpay_date > 0 ? b0->pb_firstpay_date : b0->pb_stage.stage_next_date;
        }
        c->cmo_deal_pay_dd = (signed char)(first % 100);
        /* NEXTSTAGE start months are only fixed when the deal gives them as
        ** relative months; no record of the deal language marks them so. */
        if (c->cmo_single_tranche_only && !c->cmo_parent_cmop) map_single_tranche_request(c);
        ext(1, "cm_make_dealpart_vectors", [&] { cm_make_dealpart_vectors(c, 1); });
        PFILE *slotp = cm_save_pars_status(c, nullptr);
        cm_run_trapped(
            c, [&] { ext(1, "cm_open_cdu_file", [&] { cm_open_cdu_file(c); }); },
            [&] { cm_restore_pars_status(c, slotp, 1); });
        cm_restore_pars_status(c, slotp, 1);
        c->cmo_rules_started = 1;
    }
    ext(1, "cm_pars_rules", [&] { cm_pars_rules(c, nullptr, 0, nullptr); });
    int started = 0;
    ext(1, "cm_start_merge_into_cdi", [&] { started = cm_start_merge_into_cdi(c, 2, 2); });
    return started ? N : L;
}

Next Dispatch::collateral()
{
    CMO *c = cmop_;
    if (!c->cmo_rules_started && c->cmo_trading_accuracy_not_required == 'B') {
        /* An information-only deal gets the typical rules before its
        ** collateral; the COLLATERAL record comes again after them. */
        ext(11, "cm_build_set_of_typical_rules", [&] { cm_build_set_of_typical_rules(c); });
        int started = 0;
        ext(11, "cm_start_merge_into_cdi", [&] { started = cm_start_merge_into_cdi(c, 1, 1); });
        if (started) return N;
    }
    if (mode_ == 2) {
        if (ps_->cmo_pars_state == CMO_PARS_CDI && c->cmo_collat_section_check &&
            cmopars_errlevel(c) >= CM_ERRLEVEL_EXTENDED && !pars_maybe_word(c, "END"))
            c->cmo_collat_section_again = 1;
        if (!c->cmo_collat_section_again) return R;
    }
    if (c->cmo_deal_mode > 7) fatal(c, "PARS_COLLAT: bad deal_mode");
    if (c->cmo_deal_mode == 0 || c->cmo_deal_mode == 5) {
        /* A new deal reads no update file: its handle goes, the base file
        ** being read stays. */
        if (c->cmo_cdu_file) {
            if (ps_->cmo_pars_dealfp == c->cmo_cdu_file) ps_->cmo_pars_dealfp = nullptr;
            cmo_norvafile_free(c, &c->cmo_cdu_file);
        }
        if (ps_->cmo_pars_state == CMO_PARS_CDU) ps_->cmo_pars_state = CMO_PARS_NONE;
    }
    if (maybe_skip_to_ok_collat_section(c)) return L;
    /* A deal without an update file takes its collateral from this section. */
    if (c->cmo_deal_mode != 0 && c->cmo_deal_mode != 5 && !c->cmo_has_cdu) c->cmo_collat_from_cdi = 1;
    if (base_file()) {
        ext(11, "cm_validate_defined_but_not_declared", [&] { cm_validate_defined_but_not_declared(c, 11); });
        ext(11, "cm_pars_master_collat", [&] { cm_pars_master_collat(c); });
        if (c->cmo_xrs_flags & 1) ext(11, "cm_setup_default_xrs", [&] { cm_setup_default_xrs(c); });
        ext(11, "cm_create_collat_credit_pseudo_tranches", [&] { cm_create_collat_credit_pseudo_tranches(c); });
        complete_triggers(c);
        if (c->cmo_real_collat) {
            ext(11, "cm_pars_collat", [&] { cm_pars_collat(c, 1); });
        } else if (!c->cmo_has_cdu) {
            if (c->cmo_instruct_body_fcn && !c->cmo_instruct_collat_fcn)
                fatal(c, "If using INSTRUCT_BODY_FCN you are required to provide INSTRUCT_COLLAT_FCN in DEAL_NEW mode");
            if (c->cmo_name_kind > 1) {
                ext(11, "cm_bts_ptrs_create", [&] { cm_bts_ptrs_create(c); });
                ps_->cmo_pars_state = CMO_PARS_CDU;
                ext(11, "cm_pars_mbspool", [&] { cm_pars_mbspool(c, 1); });
                ext(11, "cm_setup_group", [&] { cm_setup_group(c, 0); });
                ext(11, "cmo_update_group_from_pip", [&] { cmo_update_group_from_pip(c, nullptr); });
                return R;
            }
            ext(11, "cm_pars_collat", [&] { cm_pars_collat(c, 1); });
        } else {
            int simulate = 0;
            /* A simulated latest month without a real update file to read
            ** takes the base file's collateral. */
            if (c->cmo_paid_down_real_cdu_date <= 0)
                ext(11, "cm_should_simulate_paiddown_cdu",
                    [&] { simulate = cm_should_simulate_paiddown_cdu(c, c->cmo_pars_cdu_date); });
            if (simulate) ext(11, "cm_pars_collat", [&] { cm_pars_collat(c, 1); });
        }
        ext(11, "cm_bts_ptrs_create", [&] { cm_bts_ptrs_create(c); });
        return R;
    }
    if (c->cmo_alterusep && c->cmo_alterusep->altu_parse_control_fcn && ps_->cmo_pars_state == CMO_PARS_CDU)
        ext(11, "cm_call_parse_control_fcn", [&] { cm_call_parse_control_fcn(c, 1); });
    if (!c->cmo_skip_cdu_collat) {
        ext(11, "cm_pars_upd_master_collat", [&] { cm_pars_upd_master_collat(c); });
        ext(11, "cm_pars_collat", [&] { cm_pars_collat(c, c->cmo_real_collat ? 0 : 1); });
        return R;
    }
    if (mode_ == 1 && !c->cmo_distribution_read) skip_update_collateral();
    return R;
}

/* The collateral of an update file that is not read again: the rest of the
** file is scanned for its OUTSTANDING records. */
void Dispatch::skip_update_collateral()
{
    CMO *c = cmop_;
    while (!read()) {
        const int kind = cm_rectype_resolve(c);
        if (kind == RECTYPE_KEY_SKIP) {
            if (cm_skip_contexsen_section(c)) return;
            continue;
        }
        if (kind == RECTYPE_CDU_END) {
            pars_exact_char(c, ':');
            return;
        }
        if (kind == RECTYPE_OUTSTANDING) {
            ps_->cmo_pars_cursorp = ps_->cmo_pars_recbuf;
            cm_pars_cdiu_events(c, 3, 0);
        }
    }
}

Next Dispatch::update_rules()
{
    CMO *c = cmop_;
    if (c->cmo_update_rules) fatal(c, "only one UPDATE_RULES section allowed");
    c->cmo_update_rules =
        (char **)norvasys_sizemalloc_exact(sizeof(char *) * (CMO_MAX_UPDATE_RULES + 1), cmopars_sysp(c), nullptr);
    int n = 0;
    auto add = [&](const char *text) {
        while (*text == ' ') text++;
        if (!*text) return;
        if (n >= CMO_MAX_UPDATE_RULES) fatal(c, "MAX_UPDATE_RULES exceeded");
        c->cmo_update_rules[n++] = norvasys_cpymalloc(text, cmopars_sysp(c), nullptr);
    };
    add(ps_->cmo_pars_cursorp);
    while (!read() && *ps_->cmo_pars_cursorp != '!') add(ps_->cmo_pars_cursorp);
    return N;
}

Next Dispatch::ctrlno()
{
    CMO *c = cmop_;
    const int state = ps_->cmo_pars_state;
    if (state == CMO_PARS_CDI && ps_->cmo_pars_lineno > CMO_CTRLNO_MAX_LINE) {
        cmopars_graded_errdie(c, CM_ERRLEVEL_SERIOUS,
                              cmopars_fmt("CTRLNO record must be the first %d record of a file", CMO_CTRLNO_MAX_LINE)
                                  .c_str());
        return N;
    }
    if (state != CMO_PARS_CDI && state != CMO_PARS_CDU) return N;
    ps_->cmo_pars_cursorp = ps_->cmo_pars_recbuf;
    FILE_CTRLNO ctl;
    memset(&ctl, 0, sizeof ctl);
    parse_norva_file_ctrlno_record(ps_->cmo_pars_recbuf, &ctl);
    if (state == CMO_PARS_CDI) {
        if (c->cmo_cdi_ctrlno != 0) return N;
        c->cmo_cdi_ctrlno = ctl.fctrl_ctrlno;
        if (ctl.fctrl_ctrlno > 0) {
            c->cmo_cdi_created_before = (unsigned char)ctl.fctrl_created_before;
            c->cmo_cdi_created_date = ctl.fctrl_created;
            c->cmo_cdi_modified_date = ctl.fctrl_modified;
        }
    } else {
        if (c->cmo_cdu_ctrlno != 0) return N;
        c->cmo_cdu_ctrlno = ctl.fctrl_ctrlno;
        if (c->cmo_pars_cdu_date == c->cmo_latest_cdu_date && c->cmo_pars_cdu_date > c->cmo_hist_limit_cdu_date)
            c->cmo_latest_cdu_ctrlno = ctl.fctrl_ctrlno;
        if (ctl.fctrl_ctrlno > 0) c->cmo_cdu_modified_date = ctl.fctrl_modified;
    }
    return N;
}

Next Dispatch::child_block()
{
    CMO *c = cmop_;
    char name[CMO_CHILD_NAME_MAX + 1] = "";
    pars_name_expand(c, name, ' ', 1, CMO_CHILD_NAME_MAX, "Syntax is:  CHILD dealname ...");
    char *rest = ps_->cmo_pars_cursorp;
    while (*rest == ' ') rest++;
    /* The block grows with its records; a block of any size is kept whole. */
    std::string text = " " + std::string(rest) + " \n";
    while (!read()) {
        text += ps_->cmo_pars_recbuf;
        text += '\n';
        if (*ps_->cmo_pars_cursorp == '!') break;
    }
    auto *entry = (CMO_CHILDTEXT *)norvasys_sizemalloc_exact(sizeof(CMO_CHILDTEXT), cmopars_sysp(c), nullptr);
    snprintf(entry->childtext_dealname, sizeof entry->childtext_dealname, "%s", name);
    CMO_CHILDTEXT **tailp = &c->cmo_child_texts;
    while (*tailp) tailp = &(*tailp)->childtext_next;
    *tailp = entry;
    entry->childtext_text = norvasys_cpymalloc(text.c_str(), cmopars_sysp(c), nullptr);
    return N;
}

Next Dispatch::start_collat()
{
    CMO *c = cmop_;
    pars_exact_char(c, ':');
    if (!pars_maybe_word(c, "POOL_COUNT")) return N;
    const int64_t count = pars_longint(c);
    const int64_t wavg = pars_maybe_word(c, "WAVG") ? pars_longint(c) : 0;
    if (c->cmo_pars_cdu_date != c->cmo_latest_cdu_date) return N;
    c->cmo_pool_count = count;
    c->cmo_wavg_pool_count = wavg;
    if (c->cmo_alterusep && c->cmo_alterusep->altu_parse_control_fcn)
        ext(107, "cm_call_parse_control_fcn", [&] { cm_call_parse_control_fcn(c, 1); });
    if (wavg > 0 && c->cmo_deal_mode == 7) {
        c->cmo_collat_accuracy = 7;
        if (!c->cmo_not_at_trading_accuracy)
            ext(107, "cm_set_not_at_trading_accuracy",
                [&] { cm_set_not_at_trading_accuracy(c, "WAVG_PRECALC collateral read from CDU."); });
    }
    return N;
}

Next Dispatch::merge_into_cdi()
{
    CMO *c = cmop_;
    const int kind = pars_ith_name_from_list2(c, merge_kind_list, 0, 1, 2, -1);
    /* A kind that is not in the list was reported; when the error was
    ** skipped, there is nothing to merge. */
    if (kind < 0 || kind > 2) return N;
    CmoTextGuard quoted(c);
    cm_pars_quoted_string(c, &quoted.p, 1, 1, "MERGE_INTO_CDI", merge_kind_list[kind]);
    const std::string text = std::string(quoted.p ? quoted.p : "") + "\n";
    ext(114, "cm_addto_cmomerge", [&] { cm_addto_cmomerge(c, kind, text.c_str()); });
    return N;
}

} // namespace

void cm_pars_cdiu_events(CMO *cmop, int mode, int read_first) { Dispatch(cmop, mode).run(read_first); }

int cm_deal_age_check_level(CMO *cmop)
{
    if (cmop->cmo_cdi_ctrlno) return cmop->cmo_cdi_created_date > 20060616 ? 12 : 999;
    return cmopars_is_recent_deal(cmop, 20060616) ? 12 : 999;
}

void cm_free_dispatch_fields(CMO *cmop)
{
    NORVASYS *sysp = cmopars_sysp(cmop);
    auto free_text = [&](char *&p) {
        if (p) norvasys_free(p, 0, sysp, nullptr);
        p = nullptr;
    };
    if (cmop->cmo_update_rules) {
        for (int i = 0; i < CMO_MAX_UPDATE_RULES; i++) free_text(cmop->cmo_update_rules[i]);
        norvasys_free(cmop->cmo_update_rules, 0, sysp, nullptr);
        cmop->cmo_update_rules = nullptr;
    }
    while (CMO_CHILDTEXT *ep = cmop->cmo_child_texts) {
        cmop->cmo_child_texts = ep->childtext_next;
        free_text(ep->childtext_text);
        norvasys_free(ep, 0, sysp, nullptr);
    }
    free_text(cmop->cmo_skipto_label);
    free_text(cmop->cmo_dealer);
    free_text(cmop->cmo_modeled_in_text);
    cm_free_cmo_pars_block_macro_stack(cmop);
    cm_free_macro_list(cmop);
}

CM_RELEASE_HOOK(CMO_REL_DISPATCH_FIELDS, cm_free_dispatch_fields); /* released with the deal (cm_free) */
