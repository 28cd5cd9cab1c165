/*
** The additional-information request frame. A request resets the results,
** dispatches on its code and ends in success, a failed request (the
** message in the deal's message buffer) or an error raised by a called
** engine function, which the frame's trap turns into a failed request with
** the raised message. The result buffers belong to the deal and only grow;
** a buffer whose pointer the host replaced in the block is the host's from
** then on and is neither reused nor freed.
*/
#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/addlinfo/cmoaddlinfo_setpi.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/addlinfo/cmoaddlinfo_credit.h"
#include "engine/addlinfo/cmoaddlinfo_expr.h"
#include "engine/addlinfo/cmoaddlinfo_altids.h"
#include "engine/addlinfo/cmoaddlinfo_hpi.h"
#include "engine/addlinfo/cmoaddlinfo_index.h"
#include "engine/api/qelm_entry.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_handle_min.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/query/cmoi_blockinfo.h"
#include "engine/workers/cmoisubs.h"
#include "engine/collat/loandata/cmocdl.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

/* Inputs of the input check, by mask bit. */
enum : int {
    // The bits say which inputs a request must leave unset; a handler omits the bit of an input it
    // reads itself or checks separately for one of its selectors.
    IN_INT = 1,
    IN_PTR = 2,
    IN_STR = 4,
    IN_DATE = 8,
    IN_DBL = 16,
    IN_PIP = 32,
};
// Indexed by the position 1 to 6 that input_must_be_zero returns, not by the mask bit: IN_DATE is
// bit 8 but position 4, which gives "date". Entry 0 stands for no offending input and is not
// printed.
const char *const input_names[] = {nullptr, "int", "ptr", "str", "date", "dbl", "pip"};

/* The block field of a pointer result. */
void *field_of(const QELM_ADDL_INFO *infop, int k)
{
    switch (k) {
    case ADDL_SLOT_VINT: return infop->retval_vint;
    case ADDL_SLOT_VLONG: return infop->retval_vlong;
    case ADDL_SLOT_VDBL: return infop->retval_vdbl;
    case ADDL_SLOT_VSTR: return infop->retval_vstr;
    case ADDL_SLOT_STR: return infop->retval_str;
    case ADDL_SLOT_PTR: return infop->retval_ptr;
    default: return infop->retval_vptr;
    }
}

// Must map k to the same field as field_of, since reset_on compares through one and clears through
// the other. ADDL_SLOT_VPTR has no case of its own in either and falls to the default.
void set_field(QELM_ADDL_INFO *infop, int k, void *p)
{
    switch (k) {
    case ADDL_SLOT_VINT: infop->retval_vint = static_cast<int32_t *>(p); break;
    case ADDL_SLOT_VLONG: infop->retval_vlong = static_cast<int64_t *>(p); break;
    case ADDL_SLOT_VDBL: infop->retval_vdbl = static_cast<double *>(p); break;
    case ADDL_SLOT_VSTR: infop->retval_vstr = static_cast<char **>(p); break;
    case ADDL_SLOT_STR: infop->retval_str = static_cast<char *>(p); break;
    case ADDL_SLOT_PTR: infop->retval_ptr = p; break;
    default: infop->retval_vptr = static_cast<void **>(p); break;
    }
}


/* A grown vector result of n entries plus the closing one, cleared. */
template <class T>
T *vector_result(CMO *cmop, int k, int n)
{
    // The slot is cleared over all n + 1 entries, so the closing entry is zero or NULL without the
    // caller writing it. With n = 3 pointers of 8 bytes, 32 bytes are asked for. The host sees
    // nothing until cm_addlinfo_show puts the vector in the block.
    return static_cast<T *>(cm_addlinfo_slot(cmop, k, sizeof(T) * (size_t)(n + 1)));
}

/* Code 210: the deal tree split into the host's partitions. */
int dealtree_partitions(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (addl_info_no != 0) return cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0");
    // The int and pointer inputs are left out of the mask because the next call takes both: the
    // host's partition array and inpval_int.
    if (cm_addlinfo_fail_inputs(cmop, infop, IN_STR | IN_DBL)) return 1;
    int out = 0;
    infop->retval_int = cm_create_dealtree_partitions(cmop, (QELM_DEALTREE_PARTITION *)infop->inpval_ptr, &out,
                                                      infop->inpval_int);
    infop->retval_str = nullptr;
    return 0;
}

/* Code 181: the deal's loan-history file. */
int cdl_info(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    // inpval_str and inpval_pip are not in the mask because their meaning depends on the selector;
    // each case below checks them itself.
    if (cm_addlinfo_fail_inputs(cmop, infop, IN_INT | IN_PTR | IN_DATE | IN_DBL)) return 1;
    switch (addl_info_no) {
    case QELMADDLINFO_CDL_OPEN: {
        if (infop->inpval_pip) return cm_addlinfo_fail(cmop, infop, "inpval_pip must be NULL");
        int option = 0;
        if (infop->inpval_str) {
            if (strcmp(infop->inpval_str, "OPTION:CDL_PIP_LIST") != 0)
                return cm_addlinfo_fail(cmop, infop, "inpval_str must be null");
            option = 1;
        }
        CDL_FILE *cdlp = cm_cdl_open(cmop, option);
        // The block is pointed at the file's own error text, not at a copy in the deal's message
        // buffer, so cm_addlinfo_fail is not used here.
        if (cdlp->cdl_errmsg) {
            infop->retval_errmsg = cdlp->cdl_errmsg;
            return 1;
        }
        // Only the vector is the deal's buffer. Its entries point at the names held by the
        // loan-history file, so they are good only as long as the file keeps them.
        char **v = vector_result<char *>(cmop, ADDL_SLOT_VSTR, cdlp->cdl_n_info);
        for (int i = 0; i < cdlp->cdl_n_info; i++) v[i] = cdlp->cdl_info_names[i];
        infop->retval_int = cdlp->cdl_n_info;
        cm_addlinfo_show(cmop, infop, ADDL_SLOT_VSTR, v);
        return 0;
    }
    case QELMADDLINFO_CDL_GETDATA: {
        POOL_INFO *pip = (POOL_INFO *)infop->inpval_pip;
        if (!pip) return cm_addlinfo_fail(cmop, infop, " requires qelm_addl_infop->inpval_pip != NULL (%d)", code);
        int fr = 0;
        // A pool that belongs to a child deal is answered on that deal's handle. When forwarding
        // took place, infop already holds the results and fr is the final return value, so nothing
        // more may be written to the block.
        if (cm_addlinfo_forward(qelmp, cmop, infop, pip, code, addl_info_no, &fr)) return fr;
        CDL_ANSWER *ansp = nullptr;
        CDL_FILE *cdlp = cm_cdl_getdata(cmop, pip->pi_pnum, infop->inpval_str, &ansp);
        if (cdlp->cdl_errmsg) {
            infop->retval_errmsg = cdlp->cdl_errmsg;
            return 1;
        }
        // With a name in inpval_str the one answer goes to retval_ptr. Without a name, the vector
        // below gives the pool's answers, one entry for each of the cdl_n_info names, in the
        // file's order.
        if (infop->inpval_str) {
            // Assigned directly and not through cm_addlinfo_show: the answer is not the slot's
            // buffer, so the next reset just clears the field and takes no ownership decision
            // about it.
            infop->retval_ptr = ansp;
            return 0;
        }
        void **v = vector_result<void *>(cmop, ADDL_SLOT_VPTR, cdlp->cdl_n_info);
        for (int i = 0; i < cdlp->cdl_n_info; i++) v[i] = cdlp->cdl_answers ? cdlp->cdl_answers[i] : nullptr;
        infop->retval_int = cdlp->cdl_n_info;
        cm_addlinfo_show(cmop, infop, ADDL_SLOT_VPTR, v);
        return 0;
    }
    case QELMADDLINFO_CDL_CLOSE:
        if (infop->inpval_pip) return cm_addlinfo_fail(cmop, infop, "inpval_pip must be NULL");
        if (infop->inpval_str) return cm_addlinfo_fail(cmop, infop, "inpval_str must be null");
        cm_cdl_close(cmop);
        return 0;
    default: return cm_addlinfo_fail(cmop, infop, "unknown addl_info_no");
    }
}

/* Codes 157 and 990: where a deal of DEAL_DATA_FROM_CHILD takes its data. */
int data_from_child(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code)
{
    const int r = cm_addlinfo_get_deal_data_from_child(qelmp, cmop, infop);
    // The first code passes on 0, 1 or 2 as it is. The other reports only the whole-deal case: for
    // 0 or 2, retval_int keeps the QELMADDLINFO_RETVAL_INT_NA that the reset put there.
    if (code == QELMADDLINFO_DEAL_DATA_FROM_CHILD)
        infop->retval_int = r;
    else if (r == 1)
        infop->retval_int = 1;
    return 0;
}

/* Code 10001: the deal's standardized define variables as one text. */
int stdvar_snapshot(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    // inpval_str is left out of the check because selector 1 takes its text from it.
    if (cm_addlinfo_fail_inputs(cmop, infop, IN_INT | IN_PTR | IN_DATE | IN_DBL | IN_PIP)) return 1;
    if (addl_info_no != 0 && addl_info_no != 1) return cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0 or 1");
    if (addl_info_no == 0) {
        char *text = cm_calc_dummy_qelmp_string(cmop, 0, nullptr);
        // The text is copied into the deal's slot before the temporary string is freed; the host
        // is shown the copy. A NULL text is shown as NULL.
        cm_addlinfo_str(cmop, infop, text);
        if (text) norvasys_free(text, 0, &cmop->cmo_sys, nullptr);
        return 0;
    }
    cm_calc_dummy_qelmp_string(cmop, 1, infop->inpval_str);
    // Selector 1 works on the deal, so the handle is filled from it again afterwards. A request
    // made on a block that is not the handle's arrives without a handle and skips this.
    if (qelmp) qelm_deal_fill_qelmp(qelmp, cmop);
    return 0;
}

// Codes that the frame owns are answered in the switch. Any other code is offered to the families
// in turn. The result is 0 for done and 1 for failed, and the caller must have reset the block and
// set the trap first.
int dispatch(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    switch (code) {
    case QELMADDLINFO_DEALTREE_PARTITIONS: return dealtree_partitions(cmop, infop, addl_info_no);
    case QELMADDLINFO_CDL_INFO: return cdl_info(qelmp, cmop, infop, code, addl_info_no);
    case QELMADDLINFO_PI_CURRENCY:
        /* The pool's currency comes with its information: whatever that
        ** request leaves, this one succeeds. */
        cm_addlinfo_frame(qelmp, cmop, infop, QELMADDLINFO_GET_PI_INFO, 0);
        // The inner frame has its own reset and trap, so even an error raised in it ends there and
        // this request still returns 0. retval_errmsg may then carry the inner message.
        return 0;
    case QELMADDLINFO_DEAL_DATA_FROM_CHILD:
    case QELMADDLINFO_IS_DEAL_DATA_FROM_CHILD: return data_from_child(qelmp, cmop, infop, code);
    case QELMADDLINFO_HAS_PAYRULE_SCRIPT: infop->retval_int = cmop->cmo_has_payrule_script ? 1 : 0; return 0;
    case QELMADDLINFO_STDVAR_SNAPSHOT: return stdvar_snapshot(qelmp, cmop, infop, addl_info_no);
    case QELMADDLINFO_GET_PI_INFO: return cm_addlinfo_get_pi_info(qelmp, cmop, infop, addl_info_no);
    case QELMADDLINFO_SET_PI_INFO: return cm_addlinfo_set_pi_info(qelmp, cmop, infop, addl_info_no);
    default: break;
    }
    // A family returns -1 for a code that is not its own, so the test is r >= 0 and not r != 0: a
    // failure, 1, must also stop the search, or its message would be overwritten by the
    // unknown-type message at the end. Should two families know the same code, the earlier one
    // answers.
    if (const int r = cm_addlinfo_deal_codes(qelmp, cmop, infop, code, addl_info_no); r >= 0) return r;
    if (const int r = cm_addlinfo_group_codes(qelmp, cmop, infop, code, addl_info_no); r >= 0) return r;
    if (const int r = cm_addlinfo_tranche_codes(qelmp, cmop, infop, code, addl_info_no); r >= 0) return r;
    if (const int r = cm_addlinfo_run_codes(qelmp, cmop, infop, code, addl_info_no); r >= 0) return r;
    if (const int r = cm_addlinfo_coupon_codes(qelmp, cmop, infop, code, addl_info_no); r >= 0) return r;
    if (const int r = cm_addlinfo_balance_codes(qelmp, cmop, infop, code, addl_info_no); r >= 0) return r;
    if (const int r = cm_addlinfo_pool_codes(qelmp, cmop, infop, code, addl_info_no); r >= 0) return r;
    if (const int r = cm_addlinfo_loan_codes(qelmp, cmop, infop, code, addl_info_no); r >= 0) return r;
    if (const int r = cm_addlinfo_loanval_codes(qelmp, cmop, infop, code, addl_info_no); r >= 0) return r;
    if (const int r = cm_addlinfo_credit_codes(qelmp, cmop, infop, code, addl_info_no); r >= 0) return r;
    if (const int r = cm_addlinfo_dates_codes(qelmp, cmop, infop, code, addl_info_no); r >= 0) return r;
    if (const int r = cm_addlinfo_switch_codes(qelmp, cmop, infop, code, addl_info_no); r >= 0) return r;
    if (const int r = cm_addlinfo_forecast_codes(qelmp, cmop, infop, code, addl_info_no); r >= 0) return r;
    if (const int r = cm_addlinfo_optr_codes(qelmp, cmop, infop, code, addl_info_no); r >= 0) return r;
    if (const int r = cm_addlinfo_index_codes(qelmp, cmop, infop, code, addl_info_no); r >= 0) return r;
    if (const int r = cm_addlinfo_expr_codes(qelmp, cmop, infop, code, addl_info_no); r >= 0) return r;
    if (const int r = cm_addlinfo_hpi_codes(qelmp, cmop, infop, code, addl_info_no); r >= 0) return r;
    if (const int r = cm_addlinfo_dealstats_codes(qelmp, cmop, infop, code, addl_info_no); r >= 0) return r;
    if (const int r = cm_addlinfo_trid_codes(qelmp, cmop, infop, code, addl_info_no); r >= 0) return r;
    if (const int r = cm_addlinfo_altid_codes(qelmp, cmop, infop, code, addl_info_no); r >= 0) return r;
    if (const int r = cm_addlinfo_edit_codes(qelmp, cmop, infop, code, addl_info_no); r >= 0) return r;
    if (const int r = cm_addlinfo_contrib_codes(qelmp, cmop, infop, code, addl_info_no); r >= 0) return r;
    return cm_addlinfo_fail(cmop, infop, "Unknown QELMADDLINFO type - %d", code);
}

/* Resets a block's results on its deal; with a receiving deal, that deal
** takes over the pointers shown (a forwarded request's results). A pointer
** the host replaced hands its buffer over to the host: the deal whose
** buffer it was lets go of it unfreed. */
void reset_on(CMO *dealp, QELM_ADDL_INFO *infop, CMO *receivingp)
{
    // The numeric results get their NA values instead of 0, so a handler that leaves a result
    // unset can be told from one that answers 0.
    infop->retval_int = QELMADDLINFO_RETVAL_INT_NA;
    infop->retval_long = QELMADDLINFO_RETVAL_LONG_NA;
    infop->retval_dbl = QELMADDLINFO_RETVAL_DBL_NA;
    infop->retval_errmsg = nullptr;
    for (int k = 0; k < ADDL_N_SLOTS; k++) {
        ADDL_SLOT &slot = dealp->cmo_addl_slots[k];
        // No recorded owner means the deal itself. After a forwarded request the owner is the
        // child deal whose buffer is on show here.
        CMO *ownerp = slot.addlslot_ownerp ? slot.addlslot_ownerp : dealp;
        // This comparison has to come before the field is cleared below, or each shown pointer
        // would look replaced. Only a slot with something shown is tested, so a pointer the host
        // puts in an unused field changes nothing.
        if (slot.addlslot_shown && field_of(infop, k) != slot.addlslot_shown) {
            ADDL_SLOT &own = ownerp->cmo_addl_slots[k];
            // The buffer is let go only if it is still the one that was shown. Setting the
            // capacity to 0 along with the pointer makes the next cm_addlinfo_slot call allocate a
            // new one. The owner is read here, so a child deal must still exist when its replaced
            // pointer is noticed.
            if (own.addlslot_buf == slot.addlslot_shown) {
                own.addlslot_buf = nullptr;
                own.addlslot_cap = 0;
            }
        }
        // The receiving deal records the pointer together with its real owner. When the host later
        // replaces it in the parent's block, the parent's next reset then clears the child's slot
        // and not its own.
        if (receivingp) {
            receivingp->cmo_addl_slots[k].addlslot_shown = slot.addlslot_shown;
            receivingp->cmo_addl_slots[k].addlslot_ownerp = slot.addlslot_shown ? ownerp : nullptr;
        }
        set_field(infop, k, nullptr);
        slot.addlslot_shown = nullptr;
        slot.addlslot_ownerp = nullptr;
    }
}

} // namespace

/* ---- Idioms of the handlers ---- */

int input_must_be_zero(const QELM_ADDL_INFO *infop, int mask)
{
    // Inputs are tested in a fixed order and the first one set wins. With mask IN_DATE | IN_PIP
    // and both set, the result is 4, so the message names the date.
    if ((mask & IN_INT) && infop->inpval_int) return 1;
    if ((mask & IN_PTR) && infop->inpval_ptr) return 2;
    if ((mask & IN_STR) && infop->inpval_str) return 3;
    if ((mask & IN_DATE) && infop->inpval_date) return 4;
    if ((mask & IN_DBL) && !(infop->inpval_dbl == 0.0)) return 5; /* NaN counts as set, -0.0 as zero */
    if ((mask & IN_PIP) && infop->inpval_pip) return 6;
    return 0;
}

int cm_addlinfo_fail_inputs(CMO *cmop, QELM_ADDL_INFO *infop, int mask)
{
    const int which = input_must_be_zero(infop, mask);
    return which ? cm_addlinfo_fail(cmop, infop, "inpval_%s must be 0", input_names[which]) : 0;
}

int qsort_int_compare(const void *a, const void *b)
{
    const int32_t x = *static_cast<const int32_t *>(a), y = *static_cast<const int32_t *>(b);
    // Comparing instead of subtracting avoids signed overflow. For -2147483648 and 1 this gives 0
    // - 1 = -1, whereas the difference does not fit in 32 bits.
    return (x > y) - (x < y);
}

int cm_addlinfo_fail(CMO *cmop, QELM_ADDL_INFO *infop, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The arguments are walked twice, once to measure and once to write. A va_list cannot be
    // reused after vsnprintf has consumed it, so the copy is taken before the first pass.
    va_copy(ap2, ap);
    const int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length without the terminator, or a negative value on error, which is
    // treated as length 0. "addl_info_no must be 0" has 22 characters, so need is 23.
    const size_t need = (size_t)(n > 0 ? n : 0) + 1;
    // The buffer is enlarged only when too small, and the move may invalidate an earlier message
    // pointer. No argument may point into this same buffer, because it is reallocated and
    // overwritten while the arguments are still in use.
    if (cmop->cmo_addl_msgbuf_cap < need) {
        cmop->cmo_addl_msgbuf = (char *)norvasys_realloc(cmop->cmo_addl_msgbuf, (int64_t)cmop->cmo_addl_msgbuf_cap,
                                                         (int64_t)need, &cmop->cmo_sys, nullptr);
        cmop->cmo_addl_msgbuf_cap = need;
    }
    vsnprintf(cmop->cmo_addl_msgbuf, need, fmt, ap2);
    va_end(ap2);
    infop->retval_errmsg = cmop->cmo_addl_msgbuf;
    return 1;
}

std::string cm_addlinfo_cut(const char *text, size_t limit)
{
    if (!text) return std::string();
    if (strlen(text) <= limit) return std::string(text);
    // The dots come on top of the limit: with limit 100, a text of 150 characters becomes 103
    // long, while one of exactly 100 is returned whole.
    return std::string(text, limit) + "...";
}

void *cm_addlinfo_slot(CMO *cmop, int k, size_t bytes)
{
    ADDL_SLOT &slot = cmop->cmo_addl_slots[k];
    // There is one buffer for each slot of a deal, so a second call for the same slot overwrites
    // the earlier result and may move it. A handler must fetch its pointer again after growing a
    // slot.
    if (slot.addlslot_cap < (int64_t)bytes) {
        slot.addlslot_buf =
            norvasys_realloc(slot.addlslot_buf, slot.addlslot_cap, (int64_t)bytes, &cmop->cmo_sys, nullptr);
        slot.addlslot_cap = (int64_t)bytes;
    }
    // Clears just the bytes asked for. In a buffer left larger by an earlier request, the tail
    // beyond them keeps its old contents.
    memset(slot.addlslot_buf, 0, bytes);
    return slot.addlslot_buf;
}

void cm_addlinfo_show(CMO *cmop, QELM_ADDL_INFO *infop, int k, void *p)
{
    // The block's field, the shown pointer and the owner have to change together: the next reset
    // compares the first two to find out whether the host replaced the pointer, and uses the owner
    // to find the buffer.
    set_field(infop, k, p);
    cmop->cmo_addl_slots[k].addlslot_shown = p;
    cmop->cmo_addl_slots[k].addlslot_ownerp = p ? cmop : nullptr;
}

void cm_addlinfo_str(CMO *cmop, QELM_ADDL_INFO *infop, const char *text)
{
    if (!text) {
        cm_addlinfo_show(cmop, infop, ADDL_SLOT_STR, nullptr);
        return;
    }
    // The length includes the terminator. The text must not lie in this slot's own buffer, which
    // is cleared before the copy is made.
    const size_t n = strlen(text) + 1;
    char *buf = static_cast<char *>(cm_addlinfo_slot(cmop, ADDL_SLOT_STR, n));
    memcpy(buf, text, n);
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_STR, buf);
}

TRANCHE *cm_addlinfo_tranche(CMO *cmop, QELM_ADDL_INFO *infop, int n)
{
    TRANCHE *trp = nullptr;
    // Both ends of the range are valid numbers. Without the tranche vector the lookup goes through
    // cmo_trancheno_p; a NULL from either way fails the request just as a number out of range
    // does.
    if (n >= 0 && n <= cmop->cmo_ntranches) trp = cmop->cmo_vtranches ? cmop->cmo_vtranches[n] : cmo_trancheno_p(cmop, n);
    if (!trp) cm_addlinfo_fail(cmop, infop, "Invalid trnum passed - %d", n);
    return trp;
}

void addlinfo_reset_retvals(QELM *qelmp, QELM_ADDL_INFO *infop, CMO *receivingp)
{
    // Without a handle or without a deal on it nothing is reset, and the block keeps what it held.
    if (qelmp && qelmp->qelm_cmop) reset_on(qelmp->qelm_cmop, infop, receivingp);
}

// Call this while the block still holds its results. If the block went away unreleased, the next
// request on another block would find the shown pointers missing there, take them for replaced by
// the host and give up the buffers.
void cm_addlinfo_release(CMO *cmop, QELM_ADDL_INFO *infop) { reset_on(cmop, infop, nullptr); }

int cm_addlinfo_forward(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, const POOL_INFO *pip, int code,
                        int addl_info_no, int *resultp)
{
    QELM *ph = static_cast<QELM *>(pip->pi_qelmp);
    // A return of 0 leaves the request to the caller: the pool has no handle, is on this handle or
    // deal, or its handle has no deal or block. The same test ends the recursion, since the
    // forwarded request runs with the pool's own handle as qelmp.
    if (!ph || ph == qelmp || !ph->qelm_cmop || ph->qelm_cmop == cmop || !ph->qelm_addl_infop) return 0;
    QELM_ADDL_INFO *childp = ph->qelm_addl_infop;
    /* The child's block is about to carry this request: what the child last
    ** showed in it is reset first, against that block, so its buffers stay
    ** the child's to reuse and free rather than being taken for the host's. */
    reset_on(ph->qelm_cmop, childp, nullptr);
    *childp = *infop;
    // The child's frame sets its own trap on the child deal, so an error raised there comes back
    // as r = 1 with the message in the child's message buffer.
    const int r = cm_addlinfo_frame(ph, ph->qelm_cmop, childp, code, addl_info_no);
    *infop = *childp;
    // The results have been copied to the caller's block by now, which must come first because
    // this reset clears the child's block. It also passes the shown pointers to cmop, with the
    // child still recorded as owner of the buffers.
    reset_on(ph->qelm_cmop, childp, cmop);
    *resultp = r;
    return 1;
}

int cm_addlinfo_get_deal_data_from_child(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop)
{
    // Group numbers run from 0 to n, so n + 1 entries are needed besides the closing one. With n =
    // 4 each vector has 6 entries: groups 0 to 4 and an empty one at index 5.
    const int n = std::max(cmop->cmo_max_groupno_as_parsed, 0);
    void **vptr = vector_result<void *>(cmop, ADDL_SLOT_VPTR, n + 1);
    char **vstr = vector_result<char *>(cmop, ADDL_SLOT_VSTR, n + 1);
    // The vectors are shown before they are filled, so the host gets cleared vectors even when the
    // answer is 0. This works because neither slot is grown again below.
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VPTR, vptr);
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VSTR, vstr);
    auto group = [&](int g) -> GROUP * {
        return cmop->cmo_vgroupp && g >= 0 && g <= cmop->cmo_max_groupno ? cmop->cmo_vgroupp[g] : nullptr;
    };
    switch (cmop->cmo_child_data_mode) {
    case 1: {
        // In this mode group 0 carries the child deal's name for the whole deal, and only entry 0
        // of the two vectors is filled.
        GROUP *g0 = group(0);
        const char *name = g0 ? g0->group_child_deal_name : nullptr;
        QELM *found = nullptr;
        // The search covers the handles that follow this one in the list and takes the first with
        // the child's name. If none matches, the name is still reported and the result is still 1,
        // with a NULL handle.
        if (name && qelmp)
            for (QELM *h = qelmp->qelm_next_qelmp; h; h = h->qelm_next_qelmp)
                if (h != qelmp && h->qelm_dealname && strcmp(h->qelm_dealname, name) == 0) {
                    found = h;
                    break;
                }
        infop->retval_ptr = found;
        vptr[0] = found;
        vstr[0] = const_cast<char *>(name);
        return name ? 1 : 0;
    }
    case 2:
    case 3: {
        int any = 0;
        for (int i = 0; i <= n; i++) {
            GROUP *gp = group(i);
            // A group without a child deal leaves its entries NULL, so the host can index both
            // vectors by group number.
            if (!gp || !gp->group_child_deal_name) continue;
            any = 1;
            vstr[i] = gp->group_child_deal_name;
            /* A group of subgroups takes its name from one of them. */
            GROUP *backing = gp;
            // Walks down from a group of subgroups to one that holds the collateral, at each level
            // taking the first member with the same child name. If a group named B has members 1
            // (A) and 2 (B), the walk goes on at 2. The limit of 64 levels ends the walk when
            // groups contain each other.
            for (int depth = 0; depth < 64 && backing->group_nmembers > 0 && backing->group_members; depth++) {
                GROUP *next = nullptr;
                for (int m = 0; m < backing->group_nmembers && !next; m++) {
                    GROUP *sp = group(backing->group_members[m]);
                    if (sp && sp != backing && sp->group_child_deal_name &&
                        strcmp(sp->group_child_deal_name, gp->group_child_deal_name) == 0)
                        next = sp;
                }
                if (!next) break;
                backing = next;
            }
            DEALREF *refp = nullptr;
            // The handle is filled in only when the backing group's reference has a loaded child
            // deal of the same name. Otherwise the entry has a name and a NULL handle, and the
            // group still counts towards the result 2.
            if (cm_group_has_child_collat(cmop, backing->group_no, &refp) == 1 && refp && refp->dr_child &&
                refp->dr_dealname && strcmp(refp->dr_dealname, gp->group_child_deal_name) == 0)
                vptr[i] = refp->dr_child->cmo_assoc_qelmp;
        }
        return any ? 2 : 0;
    }
    default: return 0;
    }
}

/* ---- The request ---- */

int cm_addlinfo_frame(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    // Comes before the date check so that a refused request also leaves no results of the previous
    // one in the block.
    reset_on(cmop, infop, nullptr);
    /* The dates (and the forecast item numbers) a request takes in
    ** inpval_date are far inside +-999,999,999: a wilder number is refused,
    ** never stepped into an overflow of the clock. */
    if (infop->inpval_date > 999999999 || infop->inpval_date < -999999999)
        return cm_addlinfo_fail(cmop, infop, "QELM_ADDL_INFO: inpval_date %lld out of range",
                                (long long)infop->inpval_date);
    CmoTrap trap(cmop);
    try {
        int r;
        // This refusal sets no message: retval_errmsg stays NULL from the reset, and only the
        // return value tells of the failure.
        if (qelmp && qelmp->qelm_use_outsrc && code != 29 && code != 30)
            r = 1; /* an outsourced handle answers only codes 29 and 30 */
        else
            r = dispatch(qelmp, cmop, infop, code, addl_info_no);
        trap.end();
        return r;
    } catch (const norva::CmoJump &) {
        // The trap is restored before the failure is composed. Only norva::CmoJump is answered
        // here; an exception of another type leaves the frame.
        trap.restore();
        // The raised message is passed as an argument and not as the format, so a percent sign in
        // it is copied as plain text.
        return cm_addlinfo_fail(cmop, infop, "%s", cm_cmoerrp(cmop)->cmoerr_msgbuf);
    }
}

int cm_get_addl_info(QELM *qelmp, CMO *cmop, int code, int addl_info_no)
{
    return cm_addlinfo_frame(qelmp, cmop, qelmp->qelm_addl_infop, code, addl_info_no);
}

int cm_get_addl_info(CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    // The deal's handle is passed on only when the block is that handle's own. For a caller's
    // separate block qelmp is NULL, so handlers must cope with that, and the test for an
    // outsourced handle does not apply.
    QELM *qelmp = cmop->cmo_assoc_qelmp && cmop->cmo_assoc_qelmp->qelm_addl_infop == infop ? cmop->cmo_assoc_qelmp
                                                                                            : nullptr;
    return cm_addlinfo_frame(qelmp, cmop, infop, code, addl_info_no);
}

int qelm_addl_info(QELM *qelmp, int code, int addl_info_no)
{
    return qelm_entry_guard("QELM_ADDL_INFO", [&]() -> int {
        CMO *cmop = qelm_wrapper_deal(qelmp, "QELM_ADDL_INFO");
        QelmHandleClaim claim;
        // The claim is taken before the deal's error state is touched, so a busy deal's current
        // call keeps its own error flag and message. It lives until this function object returns,
        // and so covers the whole request.
        if (!claim.take(cmop)) {
            qelm_entry_busy(qelmp, cmop, "QELM_ADDL_INFO");
            return 1;
        }
        CMOERR *errp = cm_cmoerrp(cmop);
        // Clears what an earlier call left behind, so that an error flag seen afterwards belongs
        // to this request.
        errp->cmoerr_errflag = 0;
        cmop->cmo_pars_errcol = 0;
        if (!qelmp->qelm_addl_infop) {
            /* No block for the inputs or the results: a failed request,
            ** its message in the deal's error block. */
            snprintf(errp->cmoerr_msgbuf, sizeof errp->cmoerr_msgbuf, "%s",
                     "QELM_ADDL_INFO: qelm_addl_infop is NULL (the handle has no additional-information block)");
            errp->cmoerr_errflag = 1;
            return 1;
        }
        return cm_get_addl_info(qelmp, cmop, code, addl_info_no);
    });
}

void cm_free_addl_info_bufs(CMO *cmop)
{
    if (cmop->cmo_addl_msgbuf)
        norvasys_free(cmop->cmo_addl_msgbuf, (int64_t)cmop->cmo_addl_msgbuf_cap, &cmop->cmo_sys, nullptr);
    cmop->cmo_addl_msgbuf = nullptr;
    cmop->cmo_addl_msgbuf_cap = 0;
    if (cmop->cmo_addl_ratingp) {
        // Entries may be NULL, so each is tested. The records are freed before the array that
        // points to them, and the count is reset only afterwards because it also gives the array's
        // size.
        for (int i = 0; i < cmop->cmo_addl_n_ratings; i++)
            if (cmop->cmo_addl_ratingp[i])
                norvasys_free(cmop->cmo_addl_ratingp[i], (int64_t)sizeof(QELM_TR_RATING), &cmop->cmo_sys, nullptr);
        norvasys_free(cmop->cmo_addl_ratingp, (int64_t)sizeof(QELM_TR_RATING *) * cmop->cmo_addl_n_ratings,
                      &cmop->cmo_sys, nullptr);
    }
    cmop->cmo_addl_ratingp = nullptr;
    cmop->cmo_addl_n_ratings = 0;
    if (cmop->cmo_addl_pik_infop)
        norvasys_free(cmop->cmo_addl_pik_infop, (int64_t)sizeof(QELM_PIK_INFO), &cmop->cmo_sys, nullptr);
    cmop->cmo_addl_pik_infop = nullptr;
    if (cmop->cmo_addl_blockinfop) cmo_free_tranche_block_list(cmop, &cmop->cmo_addl_blockinfop);
    cm_free_addl_amort_phases(cmop);
    cm_free_addl_amendments(cmop);
    for (ADDL_SLOT &slot : cmop->cmo_addl_slots) {
        // A buffer that a reset handed over to the host has a NULL pointer here and is skipped.
        // Resetting the slot to its empty state also drops the shown pointer and owner, so no
        // later reset would act on a freed buffer.
        if (slot.addlslot_buf) norvasys_free(slot.addlslot_buf, slot.addlslot_cap, &cmop->cmo_sys, nullptr);
        slot = ADDL_SLOT{};
    }
}

CM_RELEASE_HOOK(CMO_REL_ADDL_INFO_BUFS, cm_free_addl_info_bufs); /* released with the deal (cm_free) */
