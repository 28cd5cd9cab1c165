/*
** Predefined variables and the parse-control callback: two ways in which
** the host steers the reading of a deal without changing its files. The
** predefined list (altu_predefined_vars) declares define variables and
** macros and switches reading and debugging options; the parse-control
** callback may change the deal's opening mode and one optimisation setting
** at two stages of the reading.
*/
#include <cstring>
#include <string>
#include <string_view>

#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodefine.h"
#include "engine/load/cmoinfo.h"
#include "engine/rules/cmopayrule.h"
#include "engine/load/cmorectype.h"
#include "engine/runtime/cmothread.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "sys/commutil_str.h"

namespace {

enum { MAX_PREDEF_ITEMS = 1000 };

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_top_deal(const CMO *cmop) { return cmop->cmo_parent_cmop == nullptr; }

/* An item without scope applies to the top deal and to a pool-worker copy
** of it. */
bool unscoped_applies(const CMO *cmop)
{
    if (cmop->cmo_poolworker_origp) return is_top_deal(cmop->cmo_poolworker_origp);
    return is_top_deal(cmop);
}

/* A scope pattern against the deal name: "*" matches the rest; without one
** the pattern must equal the whole name. */
bool scope_matches(std::string_view pattern, const char *name)
{
    const std::string_view n = name ? name : "";
    for (size_t i = 0; i < pattern.size(); i++) {
        if (pattern[i] == '*') return true;
        if (i >= n.size() || pattern[i] != n[i]) return false;
    }
    return pattern.size() == n.size();
}

/* The switch items: recognised only without scope, applied to every deal
** that reads the list. true when the item was one. */
bool apply_switch(CMO *cmop, std::string_view item)
{
    struct Switch {
        const char *text;
        unsigned char CMO::*field;
        unsigned char value;
    };
    static const Switch exact[] = {
        {"$_SAVE_RAW_COLLAT_STRING", &CMO::cmo_save_raw_collat_string, 1},
        {"$_MAKE_ALL_RATING_AGENCIES", &CMO::cmo_make_all_rating_agencies, 1},
        {"$_MAKE_FULL_INDEX_NAME_LIST", &CMO::cmo_make_full_index_name_list, 1},
        {"$_POOL_TO_COLL_SHIFT=YES", &CMO::cmo_pool_to_coll_shift, 1},
        {"$_POOL_TO_COLL_SHIFT=NO", &CMO::cmo_pool_to_coll_shift, 0},
        {"$_ABSSUM_IDL_QA_MODE", &CMO::cmo_abssum_idl_qa_mode, 1},
        {"$_CDI_COLLAT_QA_MODE", &CMO::cmo_collat_section_check, 1},
        {"$_ROLLING_IRRBAL_FOR_VODOZIZ", &CMO::cmo_rolling_irrbal_for_vodoziz, 1},
        {"$_REF_MD_DIVERSITY_WITH_NP", &CMO::cmo_ref_md_diversity, 2},
        {"$_REREMIC_ORDER_REVERSE", &CMO::cmo_reremic_order_reverse, 1},
        {"$_NO_SKIPQA_INFO_ONLY", &CMO::cmo_no_skipqa_info_only, 1},
        {"#_NO_SKIPQA_INFO_ONLY", &CMO::cmo_no_skipqa_info_only, 1},
        {"#_DO_EXCHANGE_QA", &CMO::cmo_do_exchange_qa, 1},
        {"#_CONVERT_SPECIAL_CHAR_IN_TRNAME", &CMO::cmo_convert_special_char_in_trname, 1},
        {"#_RETAIN_LEGACY_ABSI_CRR", &CMO::cmo_retain_legacy_absi_crr, 1},
        {"#_SHIFTINT_LIMIT_ALLOW_NEGTIVE", &CMO::cmo_shiftint_limit_allow_negative, 1},
        {"#_DO_CONTEXSEN_QA", &CMO::cmo_contexsen_qa, 1},
        {"#_NO_INT_REWRITE", &CMO::cmo_no_int_rewrite, 1},
        {"#_IGNORE_ASSETINF_IDL", &CMO::cmo_ignore_assetinf_idl, 1},
        {"#_NO_CONV_OPTR_PRICE_P", &CMO::cmo_no_conv_optr_price_p, 1},
        {"#_VODOZIZ_NO_ACCUM_LPL", &CMO::cmo_vodoziz_no_accum_lpl, 1},
        {"#_VODOZIZ_ACCUM_INTLOSS", &CMO::cmo_vodoziz_accum_intloss, 1},
    };
    if (item == "$_DBG_ON") {
        cmop->cmo_dbg_on = 1;
    } else if (starts_with(item, "$_DBG_ON=IO_FCN=")) {
        /* Tracing for a host's debug window: parts are headed with their
        ** line numbers. The address written after the switch is never
        ** called; only qelm_set_dbg_io_fcn installs the I/O function. */
        cmop->cmo_dbg_on = 1;
        cmop->cmo_dbg_io_fcn = 1;
        cmop->cmo_dbg_show_lines = 1;
    } else if (item == "$_DBG_ON=META") {
        cmop->cmo_dbg_on = 1;
        cmop->cmo_dbg_meta = 1;
    } else if (item == "$_DBG_ON=NOSTOP") {
        cmop->cmo_dbg_on = 1;
        cmop->cmo_dbg_nostop = 1;
    } else if (item == "$_DBG_ON=TOPDEAL") {
        cmop->cmo_dbg_on = is_top_deal(cmop) ? 1 : 0;
        cmop->cmo_dbg_topdeal_only = 1;
    } else if (item == "$_DBG_OFF") {
        cmop->cmo_dbg_on = 0;
    } else {
        for (const Switch &sw : exact)
            if (item == sw.text) {
                cmop->*sw.field = sw.value;
                return true;
            }
        return false;
    }
    return true;
}

/* Runs fn with the record cursor inside text (a writable copy of the
** item), and puts the cursor back afterwards, also when fn raises. */
template <class F>
void with_cursor_in(CMO *cmop, std::string &text, F fn)
{
    char *&cur = cmopars_cursor(cmop);
    char *saved = cur;
    std::string buf = text;
    cur = buf.data();
    cm_run_trapped(cmop, [&] { fn(); }, [&] { cur = saved; });
    cur = saved;
}

double number_after_eq(CMO *cmop, std::string rest)
{
    double value = 0.0;
    with_cursor_in(cmop, rest, [&] { value = pars_dbl(cmop); });
    return value;
}

[[noreturn]] void bad_item(CMO *cmop, const std::string &item)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
              cmopars_fmt("DEFINE var must start with # in qelmmiscp->qelmmisc_alteruse.altu_predefined_vars=\"%s\" ",
                          item.c_str())
                  .c_str(),
              "", "");
    cm_dead_errdie("cm_setup_predefined_vars: a fatal raise came back");
}

/* A declared #var takes the value as its current and previous value and
** is listed as predefined. */
void set_predefined(CMO *cmop, int varno, bool has_value, double value)
{
    SYMVAR_INFO *svp = cm_symvar_entry(cmop, varno);
    if (!svp) return;
    if (has_value) {
        svp->symvar_value = value;
        svp->symvar_init_value = value;
    }
    cmo_add_int_to_vector(cmop, varno, &cmop->cmo_predefined_vars, &cmop->cmo_n_predefined_vars, 8);
}

void declare_var(CMO *cmop, std::string text, int has_value_form, const char *strval)
{
    int varno = -1;
    int has_value = 0;
    double value = 0.0;
    with_cursor_in(cmop, text, [&] {
        varno = cm_pars_varname2(cmop, 1, 2, 1);
        if (has_value_form && pars_maybe_char(cmop, '=')) {
            value = pars_dbl(cmop);
            has_value = 1;
        }
    });
    if (strval) {
        value = cm_thread_str2val(cmop, strval);
        has_value = 1;
    }
    set_predefined(cmop, varno, has_value != 0, value);
}

/* The scoped items, tested in this order on the item after its scope. */
void apply_scoped(CMO *cmop, const std::string &item, std::string_view rest, bool scoped, bool applies)
{
    static const char kVodoziz[] = "#_VODOZIZ_DEALNAME=";
    static const char kIntadj[] = "#_ACCOUNT_INTADJ=";
    static const char kPrnadj[] = "#_ACCOUNT_PRNADJ=";
    if (starts_with(rest, kVodoziz)) {
        if (applies) {
            const std::string value(rest.substr(sizeof kVodoziz - 1));
            declare_var(cmop, "#_VODOZIZ_DEALNAME", 0, value.c_str());
        }
    } else if (starts_with(rest, kIntadj)) {
        if (applies) {
            cmop->cmo_account_intadj = number_after_eq(cmop, std::string(rest.substr(sizeof kIntadj - 1)));
            cmop->cmo_account_totadj = cmop->cmo_account_intadj + cmop->cmo_account_prnadj;
        }
    } else if (starts_with(rest, kPrnadj)) {
        if (applies) {
            cmop->cmo_account_prnadj = number_after_eq(cmop, std::string(rest.substr(sizeof kPrnadj - 1)));
            cmop->cmo_account_totadj = cmop->cmo_account_intadj + cmop->cmo_account_prnadj;
        }
    } else if (rest == "#_IGNORE_INFO_ONLY_CDU_AS_LATEST_CDU=FALSE") {
        if (applies) cmop->cmo_ignore_info_only_cdu_as_latest = 0;
    } else if (rest == "#_IGNORE_INFO_ONLY_CDU_AS_LATEST_CDU") {
        if (applies) cmop->cmo_ignore_info_only_cdu_as_latest = 1;
    } else if (starts_with(rest, "#_SKIP_SIMULATE_PAIDDOWN_CDU")) {
        /* A top deal takes it whatever the scope. */
        if (is_top_deal(cmop)) cmop->cmo_simulating_paiddown = 255;
    } else if (rest == "#_PARSE_RECURSIVE_DEALTREE") {
        if (applies) cmop->cmo_parse_recursive_dealtree = 1;
    } else if (rest == "$_DBG_ON") {
        if (applies) cmop->cmo_dbg_on = 1;
    } else if (rest == "#_CALC_HPI_LTV") {
        if (applies) cmop->cmo_calc_hpi_ltv = 1;
    } else if (starts_with(rest, "#")) {
        if (applies) declare_var(cmop, std::string(rest), 1, nullptr);
    } else if (!scoped && starts_with(rest, "{#")) {
        if (applies) {
            std::string text(rest);
            with_cursor_in(cmop, text, [&] { cm_pars_define_macro(cmop); });
        }
    } else {
        bad_item(cmop, item);
    }
}

void apply_item(CMO *cmop, std::string item)
{
    for (char &c : item) c = (char)toupper((unsigned char)c);
    if (apply_switch(cmop, item)) return;
    std::string_view rest = item;
    bool scoped = false;
    bool applies;
    if (!rest.empty() && rest[0] == '/') {
        scoped = true;
        const size_t close = rest.find('/', 1);
        const std::string_view pattern = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);
        applies = scope_matches(pattern, cmop->cmo_dealname);
    } else {
        applies = unscoped_applies(cmop);
    }
    apply_scoped(cmop, item, rest, scoped, applies);
}

} // namespace

void cm_setup_predefined_vars(CMO *cmop, const char *list)
{
    if (!list || !*list) return;
    NORVASYS *sysp = cmopars_sysp(cmop);
    int n = 0;
    /* Items past the limit would be dropped unseen: a list that long is
    ** refused instead. */
    char **items = norvasys_split_string2(" ,", list, MAX_PREDEF_ITEMS + 1, &n, sysp, nullptr);
    if (n > MAX_PREDEF_ITEMS) {
        Norvasys_free_vector_of_strings(&items, n, sysp);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("qelmmiscp->qelmmisc_alteruse.altu_predefined_vars holds more than %d items",
                              (int)MAX_PREDEF_ITEMS)
                      .c_str(),
                  "", "");
        return;
    }
    cm_run_trapped(
        cmop,
        [&] {
            for (int i = 0; i < n; i++) apply_item(cmop, items[i]);
        },
        [&] { Norvasys_free_vector_of_strings(&items, n, sysp); });
    Norvasys_free_vector_of_strings(&items, n, sysp);
}

void cm_call_parse_control_fcn(CMO *cmop, int stage)
{
    if (stage <= cmop->cmo_parse_control_stage) return;
    cmop->cmo_parse_control_stage = (signed char)stage;
    CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    auto fn = topp->cmo_alterusep ? (CMO_PARSE_CONTROL_FCN)(void (*)(void))topp->cmo_alterusep->altu_parse_control_fcn : nullptr;
    if (!fn) return;
    if (cmop->cmo_assoc_qelmp) cmop->cmo_assoc_qelmp->qelm_asset_type = cmop->cmo_assetback_type;
    cmop->cmo_deal_mode_before_ctrl = 0;
    int ctrl[3] = {cmop->cmo_deal_mode, cmop->cmo_alteroptp ? cmop->cmo_alteroptp->alto_ignore_descriptive_info : 0, 0};
    const int mode_in = ctrl[0];
    const int ignore_in = ctrl[1];
    void *userp = cmop->cmo_alterusep ? cmop->cmo_alterusep->altu_parse_control_userp : nullptr;
    int changed;
    {
        CmoCallbackFrame frame(cmop);
        changed = fn(cmop->cmo_assoc_qelmp, stage, ctrl, userp);
        frame.done();
    }
    if (!changed) return;
    if (ctrl[0] != mode_in) {
        if (ctrl[0] == CMO_DEALMODE_NEW || ctrl[0] == CMO_DEALMODE_SEASONED_SCHED) {
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      "altu_parse_control_fcn cannot set deal mode to QELMDEAL_NEW or QELMDEAL_SEASONED_SCHED", "", "");
            return;
        }
        cmop->cmo_deal_mode = ctrl[0];
    }
    if (ctrl[1] != ignore_in && !cmop->cmo_keep_ignore_descriptive && cmop->cmo_alteroptp)
        cmop->cmo_alteroptp->alto_ignore_descriptive_info = ctrl[1];
    /* The third value asks a deal mode for the deal's children. */
    if (ctrl[2]) cmop->cmo_child_deal_mode = ctrl[2];
}

