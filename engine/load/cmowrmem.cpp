/*
** Deal text written from host memory. See cmowrmem.h.
*/
#include "engine/load/cmowrmem.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/collat/cmocollat.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmodomain.h"
#include "engine/load/cmorectype.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/runtime/qelm_types.h"
#include "sys/compdate.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

/* The deal's INSTRUCT slot: one list, its kind and the next record. */
struct InstructSlot {
    // One of the INSTRUCT_ list kinds. It decides which release function cm_free_instruct applies
    // to headp, and it tells the one-at-a-time writers whether the slot already holds their own
    // list.
    int kind;
    // First record of the list, which the slot owns. It stays at the start while records are
    // consumed, so the whole chain can still be released at the end.
    void *headp;
    // Cursor into the same chain, not a second owner: the next record to write, or null once the
    // last one has been written.
    void *nextp;
};

// Null until set_slot has stored a list and again after cm_free_instruct. The deal holds the slot
// as an untyped pointer, so this cast is the one place that names its type.
InstructSlot *slot(CMO *cmop) { return (InstructSlot *)cmop->cmo_instruct_listp; }

const char *deal_name(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }
const char *text_or_empty(const char *s) { return s ? s : ""; }
// Bounded by strnlen because a name that fills its field completely has no closing NUL.
std::string fixed(const char *field, size_t width) { return std::string(field, strnlen(field, width)); }

/* A name field of a record: a long name ("@", code, NUL, "@", address)
** gives its full text. */
std::string field_name(const char *field, size_t width)
{
    // The NUL must fall inside the field before cm_longname is tried, since the long form has one
    // after its code. When cm_longname hands back the field itself there is no longer text, and
    // the bounded copy is used.
    const char *full = field[0] == '@' && strnlen(field, width) < width ? cm_longname(field) : field;
    return full == field ? fixed(field, width) : std::string(full);
}

/* printf into a growing text. */
void add(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Measures first, then prints in place, so no text is cut at a fixed buffer size. With "%d" and
// 42, n is 2: the string grows by 3 to give vsnprintf room for its NUL, then shrinks by 1 to leave
// just the digits.
void add(std::string &out, const char *fmt, ...)
{
    va_list ap, ap2;
    va_start(ap, fmt);
    // The measuring call uses up ap, so the second vsnprintf needs its own copy of the arguments.
    va_copy(ap2, ap);
    const int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    // An empty result or a formatting error leaves the text as it was.
    if (n > 0) {
        const size_t at = out.size();
        out.resize(at + (size_t)n + 1);
        vsnprintf(&out[at], (size_t)n + 1, fmt, ap2);
        out.resize(at + (size_t)n);
    }
    va_end(ap2);
}

/*
** The frame of every callback: the stage is set while it runs, and for a
** child deal the top deal's handle names the child. restore() puts the
** handle back (before an error is raised, and at the end).
*/
class InstructFrame {
public:
    // Takes the handle from the top deal, because a child deal is presented to the host through
    // that handle. The swap also applies to a deal that has child collateral. Without a handle
    // there is nothing to swap, and the callbacks receive null.
    InstructFrame(CMO *cmop, int stage) : cmop_(cmop)
    {
        CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
        handle_ = topp->cmo_assoc_qelmp;
        if (handle_ && (cmop->cmo_parent_cmop || cmop->cmo_has_child_collat)) {
            saved_cmop_ = handle_->qelm_cmop;
            // The old name pointer is kept, not copied. It has to go back through restore(), which
            // also releases the temporary copy of the child's name.
            saved_name_ = cmo_replace_matriarch_dealname_and_cmop(handle_, cmop, deal_name(cmop));
            swapped_ = true;
        }
        cmop->cmo_instruct_stage = stage;
    }
    ~InstructFrame() { restore(); }
    InstructFrame(const InstructFrame &) = delete;
    InstructFrame &operator=(const InstructFrame &) = delete;
    QELM *handle() const { return handle_; }
    // May run twice, by an explicit call and then by the destructor. Clearing swapped_ makes the
    // second call skip the handle, which would otherwise lose its own name to a second release.
    void restore()
    {
        if (swapped_) cmo_restore_matriarch_dealname_and_cmop(handle_, saved_cmop_, saved_name_);
        swapped_ = false;
        cmop_->cmo_instruct_stage = 0;
    }
    [[noreturn]] void die(const std::string &msg)
    {
        // The handle goes back before the error is raised, so whoever handles the error sees the
        // top deal's own name and deal pointer, not the child's.
        restore();
        cm_errdie(cmop_, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
        abort(); /* a fatal error does not return */
    }

private:
    CMO *cmop_;
    QELM *handle_ = nullptr;
    CMO *saved_cmop_ = nullptr;
    char *saved_name_ = nullptr;
    bool swapped_ = false;
};

// Drops the day from a YYYYMMDD date: 20240315 gives 202403. The deal's own settlement date stands
// in when cmo_settle_date is 0.
int64_t settle_month(const CMO *cmop)
{
    const int64_t d = cmop->cmo_settle_date ? cmop->cmo_settle_date : cmop->cmo_deal_settle_date;
    return d / 100;
}

/* While a child deal's pool line is written, the top deal's handle marks
** whether the child settles in another month than the top deal; the mark
** is put back afterwards, also when the writer raises. */
class ChildSettleMark {
public:
    explicit ChildSettleMark(CMO *cmop)
    {
        CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
        // Returning here leaves handle_ null, which makes the destructor do nothing. A top deal is
        // never marked against itself.
        if (topp == cmop || !topp->cmo_assoc_qelmp || !(cmop->cmo_parent_cmop || cmop->cmo_has_child_collat)) return;
        handle_ = topp->cmo_assoc_qelmp;
        saved_ = handle_->qelm_child_settle_differs;
        // Compares months, not days: 20240430 against 20240501 sets the mark, while 20240501
        // against 20240531 clears it.
        handle_->qelm_child_settle_differs = settle_month(cmop) != settle_month(topp);
    }
    ~ChildSettleMark()
    {
        if (handle_) handle_->qelm_child_settle_differs = saved_;
    }
    ChildSettleMark(const ChildSettleMark &) = delete;
    ChildSettleMark &operator=(const ChildSettleMark &) = delete;

private:
    QELM *handle_ = nullptr;
    unsigned char saved_ = 0;
};

// Takes over a list the host has allocated. Whatever the slot held before is released first,
// together with any text not yet taken by the reader, so a caller must set its text after this
// call. Once stored, the list is released with the deal even if a later check raises.
void set_slot(CMO *cmop, int kind, void *headp)
{
    cm_free_instruct(cmop);
    InstructSlot *s = (InstructSlot *)calloc(1, sizeof(InstructSlot));
    if (!s) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
        return;
    }
    s->kind = kind;
    s->headp = headp;
    s->nextp = headp;
    cmop->cmo_instruct_listp = s;
}

/* The text left for the reader to take as merge text. */
void set_text(CMO *cmop, const std::string &text)
{
    // This text is held with strdup and free, unlike the reader's texts, which come from the
    // norvasys allocator. read_as_merge copies it from one to the other.
    free(cmop->cmo_wrmem_textp);
    cmop->cmo_wrmem_textp = strdup(text.c_str());
    if (!cmop->cmo_wrmem_textp) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
}

/* The reader's text buffer becomes a new one holding the text. */
void set_reader_text(CMO *cmop, const std::string &text)
{
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    // The old buffer is released before the new one is hung in its place. Callers have to build
    // their text completely beforehand and may not point into the old buffer.
    cm_free_qbuff(cmop, &ps->cmo_pars_qbuffp);
    // The text is stored inline at the end of the QBUFF, so the size is the offset of that field
    // plus the text and its NUL. A short text still gets a full sizeof(QBUFF), so that every field
    // of the struct lies inside the allocation.
    const size_t size = offsetof(QBUFF, qbuff_text) + text.size() + 1;
    QBUFF *qp = (QBUFF *)norvasys_sizemalloc_exact((int64_t)(size < sizeof(QBUFF) ? sizeof(QBUFF) : size),
                                                   cmopars_sysp(cmop), nullptr);
    qp->qbuff_nextp = nullptr;
    qp->qbuff_state = QBUFF_STATE_OWNED;
    memcpy(qp->qbuff_text, text.c_str(), text.size() + 1);
    ps->cmo_pars_qbuffp = qp;
    ps->cmo_pars_source_kind = CMO_SRC_MEMORY;
}

const char *unit_name(int unit)
{
    switch (unit) {
    case 11: return "  SMM";
    case 12: return "  CPR";
    case 14: return "  ABS";
    case 15: return "  MHP";
    default: return "  ";
    }
}

// Payments per year to months per payment: 12 gives 1, 4 gives 3, 1 gives 12. Zero or a negative
// count is taken as monthly.
int months_between(int per_year) { return per_year > 0 ? 12 / per_year : 1; }

// Turns an index number into the name that the text uses. 9999 is mapped to entry 0 first. The
// range check includes cmoenv_last_indexno, and an empty entry inside the range is refused like a
// number outside it.
const char *index_name(CMO *cmop, InstructFrame &frame, int indexno)
{
    if (indexno == 9999) indexno = 0;
    CMOENV *envp = cmop->cmo_cmoenvp;
    if (!envp || !envp->cmoenv_index_names || indexno < 0 || indexno > envp->cmoenv_last_indexno ||
        !envp->cmoenv_index_names[indexno])
        frame.die(cmopars_fmt("Invalid index number %d for INSTRUCT block", indexno));
    return envp->cmoenv_index_names[indexno];
}

// Writes one side of a rate step. With prev set, an increment of 1.5 and a value of 2 under MIN
// give " PREV + 1.500000000 MIN 2.000000000 "; a negative increment brings its own minus sign, and
// a zero increment leaves just PREV. Without prev, only the value is written and the word is left
// out.
void add_bound(std::string &out, unsigned char prev, double incr, double value, const char *word)
{
    if (prev) {
        out += " PREV";
        if (incr != 0) {
            if (incr > 0) out += " +";
            add(out, " %.9f %s %.9f ", incr, word, value);
        }
    } else {
        add(out, " %.9f", value);
    }
}

// Appends one block in the deal language. The order of the keywords follows the order of the tests
// below, and two forms end early: a block defined as a percentage of a named tranche, and a block
// with percentages of its own.
void add_block(CMO *cmop, InstructFrame &frame, std::string &out, const INSTRUCT_BLK_INFO *bp)
{
    // This form replaces the whole block line, so balance, coupon, dates and the checks further
    // down do not apply to it.
    if (bp->iblk_use_pct && bp->iblk_use_pct_trname) {
        add(out, "\n   Block  Use PCT %.9f %.9f of \"%s\"", bp->iblk_use_pct_prin, bp->iblk_use_pct_int,
            bp->iblk_use_pct_trname);
        return;
    }
    // 0 means that no method was given and writes no keyword. Other values index
    // blk_businessday_list later, so the range has to be checked before that; the day count below
    // works the same way.
    if (bp->iblk_businessday != 0 && (bp->iblk_businessday < 1 || bp->iblk_businessday > 13))
        frame.die("Invalid businessday method for INSTRUCT block");
    if (bp->iblk_daycount != 0 && (bp->iblk_daycount < 1 || bp->iblk_daycount > 6))
        frame.die("Invalid daycount method for INSTRUCT block");
    const int months = months_between(bp->iblk_pmts_per_year);
    // Raised by any block paying less often than monthly, for instance 4 payments a year or 3
    // months. It is not lowered here for a monthly block, so the flag covers the whole deal.
    if (months > 1) cmop->cmo_less_than_monthly_payer = 1;
    add(out, "\n   Block  $ %16.2f at  %.9f  Delay %d  Dated %lld  Next %lld ", bp->iblk_balance, bp->iblk_coupon,
        bp->iblk_delay, bp->iblk_dated_date, bp->iblk_next_date);
    if (bp->iblk_businessday) {
        const int m = bp->iblk_businessday;
        add(out, " BUSINESS_DAY %s ", blk_businessday_list[m]);
        // Methods 6 to 9 and 12 are written with a day number after the name; the others stand
        // alone.
        if ((m >= 6 && m <= 9) || m == 12) add(out, " %d ", bp->iblk_businessday_n);
        // The block's own center wins, then the deal's, then NYC.
        const char *center = bp->iblk_business_center  ? bp->iblk_business_center
                             : cmop->cmo_deal_bdcenter ? cmop->cmo_deal_bdcenter
                                                       : "NYC";
        // The center is written only when the environment has centers and the deal's own does not
        // already say the same. With a deal center of LON, a block of LON writes nothing and a
        // block of NYC writes the keyword; with no deal center it is written each time.
        const bool env_centers = cmop->cmo_cmoenvp && cmop->cmo_cmoenvp->cmoenv_n_bdcenters > 0;
        if (env_centers && (!cmop->cmo_deal_bdcenter || strcmp(cmop->cmo_deal_bdcenter, center) != 0))
            add(out, " BUSINESS_CENTER %s ", center);
    }
    if (bp->iblk_daycount) add(out, " DAYCOUNT %s ", blk_daycount_list[bp->iblk_daycount]);
    if (months != 1) add(out, "  FREQ %s ", freq_mos_str(months));
    if (bp->iblk_notional) {
        if (bp->iblk_notional_formula) add(out, "%s ", bp->iblk_notional_formula);
        else out += " NOTIONAL ";
    }
    if (bp->iblk_surplus) out += " SURPLUS ";
    if (bp->iblk_collection) out += " COLLECTION ";
    if (bp->iblk_fungible) out += " FUNGIBLE ";
    if (bp->iblk_group > 0) add(out, " GROUP %d", bp->iblk_group);
    // Percentages without a tranche name follow the normal block line and close it, so any
    // floating terms in the record are not written.
    if (bp->iblk_use_pct) {
        add(out, " Use PCT %.9f %.9f ", bp->iblk_use_pct_prin, bp->iblk_use_pct_int);
        return;
    }
    if (!bp->iblk_floating) return;
    out += "  FLOAT ";
    const int reset = months_between(bp->iblk_reset_per_year);
    if (reset != 1) add(out, " RESET  %s ", freq_mos_str(reset));
    // A formula takes the place of the multiplier, index and spread line, so the index number of
    // such a block is not looked up or checked.
    if (bp->iblk_formula) {
        add(out, "\n( %s )", bp->iblk_formula);
    } else {
        // A spread above 1e7 is written as 0, which keeps the line in its three-part shape:
        // multiplier, index, spread.
        const double spread = bp->iblk_spread > 1e7 ? 0 : bp->iblk_spread;
        add(out, "\n  %.9f * %s + %.9f ", bp->iblk_multiplier, index_name(cmop, frame, bp->iblk_indexno), spread);
    }
    // Checked before the loop because the steps are read from an array inside the record; a larger
    // count would run past its end. Zero steps are allowed and write no bounds.
    if (bp->iblk_n_steps < 0 || bp->iblk_n_steps > INSTRUCT_MAX_RATE_STEPS)
        frame.die(cmopars_fmt("INSTRUCT block has %d rate steps, at most %d are allowed", bp->iblk_n_steps,
                              (int)INSTRUCT_MAX_RATE_STEPS));
    for (int i = 0; i < bp->iblk_n_steps; i++) {
        const INSTRUCT_RATE_STEP &st = bp->iblk_steps[i];
        // Dates appear only when there are at least two steps to tell apart. Such a dated list is
        // closed by 99999999 after the loop, while a single step needs neither a date nor a
        // closing line.
        if (bp->iblk_n_steps >= 2) add(out, "\n%lld ", st.irs_date);
        else out += "\n ";
        add_bound(out, st.irs_floor_prev, st.irs_floor_incr, st.irs_floor, "MIN");
        add_bound(out, st.irs_cap_prev, st.irs_cap_incr, st.irs_cap, "MAX");
        if (st.irs_third != 0) add(out, " %.9f ", st.irs_third);
    }
    if (bp->iblk_n_steps >= 2) out += "\n99999999";
}

template <class T>
void free_chain(T *p, void (*one)(T *))
{
    // Reads the link before the record is released. A record type passed here must keep its next
    // pointer as its first field; INSTRUCT_BLKU_INFO does not, which is why free_tru walks its
    // blocks itself. A null list is simply empty.
    while (p) {
        T *next = *(T **)p; /* every INSTRUCT record starts with its next pointer */
        one(p);
        p = next;
    }
}

void free_blk(INSTRUCT_BLK_INFO *bp)
{
    // The host's records and each of their texts are released one by one with free(), so the host
    // must allocate each of them separately from the malloc family or leave the pointer null.
    free(bp->iblk_formula);
    free(bp->iblk_notional_formula);
    free(bp->iblk_business_center);
    free(bp->iblk_use_pct_trname);
    free(bp);
}

void free_tr(INSTRUCT_TRBLK_INFO *tp)
{
    free(tp->itr_description);
    // A tranche owns its blocks, so they go before the record that holds the head of their chain.
    free_chain(tp->itr_blkp, free_blk);
    free(tp);
}

void free_sched(INSTRUCT_SCHED_INFO *sp)
{
    free(sp->isa_dates);
    free(sp->isa_values);
    free(sp);
}

void free_arm(INSTRUCT_ARM_INFO *ap)
{
    free(ap->iarm_four);
    free(ap);
}

void free_pool(INSTRUCT_POOL_INFO *pp)
{
    free_chain(pp->ipi_armp, free_arm);
    // The servicing array has no count; a null entry must end it. The array itself may also be
    // null.
    for (char **s = pp->ipi_servicing; s && *s; s++) free(*s);
    free(pp->ipi_servicing);
    free(pp);
}

void free_blku(INSTRUCT_BLKU_INFO *bp) { free(bp); }

void free_tru(INSTRUCT_TRBLKU_INFO *tp)
{
    /* The block entries chain through their last field. */
    for (INSTRUCT_BLKU_INFO *bp = tp->itru_blkup; bp;) {
        INSTRUCT_BLKU_INFO *next = bp->ibu_nextp;
        free_blku(bp);
        bp = next;
    }
    if (tp->itru_miscp) {
        free(tp->itru_miscp->imisc_names);
        free(tp->itru_miscp->imisc_values);
        free(tp->itru_miscp);
    }
    free(tp);
}

bool tranche_exists(CMO *cmop, const std::string &name)
{
    // The last index is included, and empty places in the vector are skipped. A tranche answers to
    // either its fixed-width name or its full long name, so a host may use whichever it has.
    for (int i = 0; cmop->cmo_vtranches && i <= cmop->cmo_ntranches; i++) {
        TRANCHE *trp = cmop->cmo_vtranches[i];
        if (trp && (fixed(trp->t_csi_trname, sizeof trp->t_csi_trname) == name || cm_longname(trp->t_name) == name))
            return true;
    }
    return false;
}


// Same match as tranche_exists, but gives the tranche. cm_wrmem_cdu_body uses the result without a
// null check, relying on its first loop having already refused unknown names.
const TRANCHE *find_tranche(CMO *cmop, const std::string &name)
{
    for (int i = 0; cmop->cmo_vtranches && i <= cmop->cmo_ntranches; i++) {
        TRANCHE *trp = cmop->cmo_vtranches[i];
        if (trp && (fixed(trp->t_csi_trname, sizeof trp->t_csi_trname) == name || cm_longname(trp->t_name) == name))
            return trp;
    }
    return nullptr;
}

/* A tranche of an update record that gets distribution and block rows. */
bool update_ordinary(const TRANCHE *trp) { return trp->t_kind != 4 && trp->t_kind != 14 && trp->t_kind < 100; }

} // namespace

// Callers pass the result of months_between, so 4 payments a year become 3 months and Q. Anything
// above 12 months is written as NO, and a count without a letter of its own gives a question mark.
const char *freq_mos_str(int months)
{
    if (months > 12) months = 0;
    switch (months) {
    case 0: return "NO";
    case 1: return "M";
    case 3: return "Q";
    case 6: return "S";
    case 12: return "A";
    default: return "?";
    }
}

// Puts a fresh copy of the name and the given deal on the handle and returns the old name
// unreleased. The caller must save qelm_cmop before the call, since it is overwritten here and is
// needed by the restoring function.
char *cmo_replace_matriarch_dealname_and_cmop(QELM *qelmp, CMO *cmop, const char *name)
{
    char *saved = qelmp->qelm_dealname;
    qelmp->qelm_dealname = norvasys_cpymalloc(name, cmopars_sysp(cmop), nullptr);
    qelmp->qelm_cmop = cmop;
    return saved;
}

void cmo_restore_matriarch_dealname_and_cmop(QELM *qelmp, CMO *saved_cmop, char *saved_name)
{
    // The copy is released through the deal that allocated it, so this has to happen while
    // qelm_cmop still points to that deal, before the saved pointer goes back.
    if (qelmp->qelm_dealname && qelmp->qelm_cmop)
        norvasys_free(qelmp->qelm_dealname, 0, cmopars_sysp(qelmp->qelm_cmop), nullptr);
    qelmp->qelm_dealname = saved_name;
    qelmp->qelm_cmop = saved_cmop;
}

void cm_free_ibdp(CMO *cmop, INSTRUCT_BODY_INFO **pp)
{
    (void)cmop;
    // The body record is a single one and is not kept in the deal's slot, so cm_wrmem_cdi_body has
    // to call this itself on each way out.
    INSTRUCT_BODY_INFO *p = *pp;
    if (!p) return;
    free(p->ibd_dealer);
    free(p->ibd_business_center);
    free(p->ibd_optional_redemption);
    free(p->ibd_payrules);
    free(p);
    *pp = nullptr;
}

void cm_free_itrp(CMO *cmop, INSTRUCT_TRBLK_INFO **pp)
{
    (void)cmop;
    free_chain(*pp, free_tr);
    *pp = nullptr;
}

void cm_free_isap(CMO *cmop, INSTRUCT_SCHED_INFO **pp)
{
    (void)cmop;
    free_chain(*pp, free_sched);
    *pp = nullptr;
}

void cm_free_one_ipip(CMO *cmop, INSTRUCT_POOL_INFO **pp)
{
    (void)cmop;
    // Releases one record with its rate entries and texts but not its successors. The caller must
    // have saved the next pointer beforehand.
    if (!pp || !*pp) return;
    free_pool(*pp);
    *pp = nullptr;
}

void cm_free_ipip(CMO *cmop, INSTRUCT_POOL_INFO **pp)
{
    // Moves the head on before the record goes, so the list stays valid at each step and ends up
    // null.
    while (INSTRUCT_POOL_INFO *p = *pp) {
        *pp = p->ipi_nextp;
        cm_free_one_ipip(cmop, &p);
    }
}

void cm_free_itrup(CMO *cmop, INSTRUCT_TRBLKU_INFO **pp)
{
    (void)cmop;
    free_chain(*pp, free_tru);
    *pp = nullptr;
}

// Releases the list and the pending text together. A writer that still needs its text must
// therefore call set_text after this, as cm_wrmem_tranches does. Calling it with nothing held is
// harmless, because the slot is tested and both pointers are cleared.
void cm_free_instruct(CMO *cmop)
{
    InstructSlot *s = slot(cmop);
    if (s) {
        // Goes by the stored kind because headp is untyped. The release starts from headp and not
        // from the cursor, so records already written are freed too. INSTRUCT_BODY has no case, as
        // its record does not pass through the slot.
        switch (s->kind) {
        case INSTRUCT_TRANCHES: cm_free_itrp(cmop, (INSTRUCT_TRBLK_INFO **)&s->headp); break;
        case INSTRUCT_SCHEDULES: cm_free_isap(cmop, (INSTRUCT_SCHED_INFO **)&s->headp); break;
        case INSTRUCT_POOLS: cm_free_ipip(cmop, (INSTRUCT_POOL_INFO **)&s->headp); break;
        case INSTRUCT_UPDATE: cm_free_itrup(cmop, (INSTRUCT_TRBLKU_INFO **)&s->headp); break;
        default: break;
        }
        free(s);
        cmop->cmo_instruct_listp = nullptr;
    }
    free(cmop->cmo_wrmem_textp);
    cmop->cmo_wrmem_textp = nullptr;
}

// Asks the host for the body record, copies its terms to the deal and leaves a CDI header in the
// reader's buffer, so that the ordinary parser goes on from memory. No record, or an agency
// without a name, is fatal; otherwise the answer is 1.
int cm_wrmem_cdi_body(CMO *cmop)
{
    InstructFrame frame(cmop, INSTRUCT_BODY);
    INSTRUCT_BODY_INFO *bp = nullptr;
    // The deal stores the callbacks as generic pointers, so each is cast back to its real
    // signature at the call. The host fills in bp; without a callback it stays null and the check
    // below raises.
    if (cmop->cmo_instruct_body_fcn)
        ((QELM_INSTRUCT_BODY_FCN)(void *)cmop->cmo_instruct_body_fcn)(frame.handle(), &bp);
    if (!bp) frame.die("Parsing CDI body in memory  INSTRUCT_BODY_INFO = NULL ");
    // The code indexes qelmagency_name_mbs further down, so both its range and a missing name in
    // the table are refused here.
    if (bp->ibd_agency < 0 || bp->ibd_agency >= PI_N_AGENCIES || !qelmagency_name_mbs[bp->ibd_agency]) {
        // Saved first, because the record is released before the message is built and the error
        // does not come back here to release it.
        const int agency = bp->ibd_agency;
        cm_free_ibdp(cmop, &bp);
        frame.die(cmopars_fmt("Parsing CDI body in memory: agency code %d is not known", agency));
    }
    cmop->cmo_deal_size = bp->ibd_deal_size;
    cmop->cmo_pricing_speed = bp->ibd_pricing_speed;
    cmop->cmo_pricing_unit = bp->ibd_pricing_unit;
    cmop->cmo_record_date_delay = bp->ibd_record_date_delay;
    if (bp->ibd_business_center) {
        // The deal owns its center text, so the old one is released before the record's copy
        // replaces it. A record without a center leaves the deal's own in place.
        if (cmop->cmo_deal_bdcenter) norvasys_free(cmop->cmo_deal_bdcenter, 0, cmopars_sysp(cmop), nullptr);
        cmop->cmo_deal_bdcenter = norvasys_cpymalloc(bp->ibd_business_center, cmopars_sysp(cmop), nullptr);
    }
    cmop->cmo_instruct_agency = bp->ibd_agency;
    cmop->cmo_instruct_factor_date = bp->ibd_factor_date;
    cmop->cmo_instruct_pmts_per_year = bp->ibd_pmts_per_year;
    cmop->cmo_instruct_use_bv = bp->ibd_use_bv;

    std::string t;
    add(t, "! %s.CDI\n!\n! CDI body created by INSTRUCT feature.\n!", deal_name(cmop));
    add(t, "\n! DEALER: %s", text_or_empty(bp->ibd_dealer));
    add(t, "\n! DEAL SIZE: $%.2f", bp->ibd_deal_size);
    add(t, "\n! PRICING SPEED:  %.0f %%", bp->ibd_pricing_speed);
    t += unit_name(bp->ibd_pricing_unit);
    add(t, "\n! ISSUE DATE: %lld", bp->ibd_issue_date);
    add(t, "\n! SETTLEMENT DATE:  %lld", bp->ibd_settle_date);
    add(t, "\n! OPTIONAL REDEMPTION: %s\n!", text_or_empty(bp->ibd_optional_redemption));
    add(t, "\n! Record date delay: %d\n!\n", bp->ibd_record_date_delay);
    if (bp->ibd_business_center) add(t, "\nDEAL_BUSINESS_CENTER %s\n!\n", bp->ibd_business_center);
    t += "\n! Tranche \"INSTRUCT\" \n!";
    add(t, "\n! CMO Block Payment Rules\n%s\n!", text_or_empty(bp->ibd_payrules));
    // The schedule carries no rows, just the 999999 that ends a schedule. The tranche and schedule
    // headers give the parser a place for the records that the host supplies later.
    t += "\n! Schedule \"INSTRUCT\"\n  999999\n!\n";
    t += "\n!" + std::string(22, '-') + "\n! Collateral\n!";
    t += "\n!" + std::string(11, ' ') + "Factor" + std::string(9, ' ') + "---Delay---";
    t += "\n!  Type      Date          P/Y      BV    Use BV for 0%PSA";
    // The BV column is written as one less than the payments per year: 12 gives 12 and 11.
    add(t, "\n   %s    %lld        %2d       %2d", qelmagency_name_mbs[bp->ibd_agency], bp->ibd_factor_date,
        bp->ibd_pmts_per_year, bp->ibd_pmts_per_year - 1);
    t += bp->ibd_use_bv ? "  TRUE" : "  FALSE";
    t += "\n!\n! Pool # Type \n";
    // By now the text holds copies of everything it needs from the record, so the record can go
    // before the buffer is installed.
    cm_free_ibdp(cmop, &bp);
    set_reader_text(cmop, t);
    /* The dates served the text only. */
    cmop->cmo_issue_date = 0;
    cmop->cmo_deal_settle_date = 0;
    frame.restore();
    return 1;
}

// Writes all tranches of the host in one text, unlike schedules and pools, which are written one
// per call. The text waits in cmo_wrmem_textp for cm_wrmem_tranche_records.
void cm_wrmem_tranches(CMO *cmop)
{
    InstructFrame frame(cmop, INSTRUCT_TRANCHES);
    INSTRUCT_TRBLK_INFO *listp = nullptr;
    if (cmop->cmo_instruct_trblk_fcn)
        ((QELM_INSTRUCT_TRBLK_FCN)(void *)cmop->cmo_instruct_trblk_fcn)(frame.handle(), &listp);
    if (!listp) frame.die("Parsing CDI tranches in memory INSTRUCT_TRBLK_INFO = NULL ");
    // The slot owns the list from here on, so the checks below can raise without releasing it
    // first.
    set_slot(cmop, INSTRUCT_TRANCHES, listp);
    std::string t;
    for (INSTRUCT_TRBLK_INFO *tp = listp; tp; tp = tp->itr_nextp) {
        const std::string name = field_name(tp->itr_name, INSTRUCT_TRNAME_SIZE);
        if (!tp->itr_blkp) frame.die("Parsing record in memory INSTRUCT tranche need at least one block.");
        add(t, "\n! Tranche \"%s\" ", name.c_str());
        if (tp->itr_description) add(t, " %s ", tp->itr_description);
        // Any nonzero value writes PSEUDO, and 2 adds COMPONENT further along the same header
        // line.
        if (tp->itr_pseudo) t += " PSEUDO ";
        if (tp->itr_cab_basis > 0) add(t, "  ! CAB_BASIS %16.2f ", tp->itr_cab_basis);
        if (tp->itr_pseudo == 2) t += " COMPONENT ";
        for (const INSTRUCT_BLK_INFO *bp = tp->itr_blkp; bp; bp = bp->iblk_nextp) add_block(cmop, frame, t, bp);
        std::string cusip = fixed(tp->itr_cusip, INSTRUCT_CUSIP_SIZE);
        // An empty CUSIP becomes nine zeros, so the row keeps its second column and a date after
        // it is not read in its place.
        if (cusip.empty()) cusip = "000000000";
        t += "\n! Tranche  CUSIP ";
        add(t, "\n %s  %s  ", name.c_str(), cusip.c_str());
        if (tp->itr_date > 0) add(t, " %lld ", tp->itr_date);
    }
    // This order matters: cm_free_instruct also clears the pending text, so the new text is stored
    // after it.
    cm_free_instruct(cmop);
    set_text(cmop, t);
    frame.restore();
}

// Writes the next schedule and returns 0, or returns 1 when there is none. The first call fetches
// the list, and later calls follow the cursor in the slot. After a 1 the slot is empty, so another
// call would ask the host again; the caller has to stop there.
int cm_wrmem_one_schedule(CMO *cmop)
{
    InstructSlot *s = slot(cmop);
    // A list of another kind left in the slot counts as no list. set_slot then releases it when
    // the schedules arrive.
    if (!s || s->kind != INSTRUCT_SCHEDULES) {
        InstructFrame frame(cmop, INSTRUCT_SCHEDULES);
        INSTRUCT_SCHED_INFO *listp = nullptr;
        if (cmop->cmo_instruct_sched_fcn)
            ((QELM_INSTRUCT_SCHED_FCN)(void *)cmop->cmo_instruct_sched_fcn)(frame.handle(), &listp);
        frame.restore();
        // A host without schedules is not an error, unlike one without tranches or pools.
        if (!listp) return 1;
        set_slot(cmop, INSTRUCT_SCHEDULES, listp);
        s = slot(cmop);
    }
    INSTRUCT_SCHED_INFO *sp = (INSTRUCT_SCHED_INFO *)s->nextp;
    if (!sp) {
        cm_free_instruct(cmop);
        return 1;
    }
    const std::string name = field_name(sp->isa_name, INSTRUCT_TRNAME_SIZE);
    // Both arrays are read up to isa_n below, so a schedule must bring at least one row and both
    // pointers.
    if (sp->isa_n < 1 || !sp->isa_dates || !sp->isa_values)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("Parsing record in memory. INSTRUCT schedule need at least one element for schedule. %s",
                              name.c_str())
                      .c_str(),
                  "", "");
    std::string t;
    add(t, "\n! Schedule \"%s\" ", name.c_str());
    if (sp->isa_values_ok) t += "\nVALUES OK";
    if (sp->isa_declare) t += "\nDECLARE";
    if (sp->isa_trigger) t += "\nTRIGGER";
    // One row per date and value, for example "20240115 1000.000000000"; the 999999 after the loop
    // ends the schedule.
    for (int i = 0; i < sp->isa_n; i++) add(t, "\n%lld %.9f", sp->isa_dates[i], sp->isa_values[i]);
    t += "\n999999";
    set_text(cmop, t);
    // Only the cursor moves. The record stays in the list and is released with it, when a later
    // call finds the end.
    s->nextp = sp->isa_nextp;
    return 0;
}

namespace {

/*
** One ARM entry of a host's pool record as a rate stage of the scratch
** pool, its fields in the order of the stage record:
**   iarm_kind          the index number (9999 none, -999 DUMMY);
**   iarm_index_subname the look-back name (empty: "LOOKBK", not written);
**   iarm_ints          start month, months to the first interest reset,
**                      interest reset period, months to the first payment
**                      reset, payment reset period, TEASER, CONV, look-back,
**                      RECAST, INIT_RECAST;
**   iarm_rates         multiplier, margin, life cap, reset cap;
**   iarm_terms         life floor, reset floor, negative-amortisation
**                      limit, PMTCAP, PMTFLOOR, NEXTRATE, ORIGRATE and the
**                      two INDEXVAL values;
**   iarm_real, iarm_int INIT_PERCAP, INIT_RESETPER;
**   iarm_four          (optional) the rounding: ROUNDRATE code, and for
**                      code 4 the ROUNDING rule's target (1 INDEX, 2 NETRATE,
**                      3 GROSSRATE), method (1 CEIL, 2 FLOOR, 3 ROUND) and
**                      unit, copied into a rounding record of the stage;
**   iarm_last          SUBPOOL fraction, rate and servicing fee.
** The stage servicing record, the negative-amortisation action and the
** next amortisation type are not carried: the stage keeps its defaults.
** A step-up schedule (index -1) needs its steps, which the entry has no
** room for: it is refused.
*/
void fill_instruct_arm(CMO *cmop, POOL_INFO *pip, PI_ARM *ap, const INSTRUCT_ARM_INFO *iap)
{
    // Sets the stage's defaults first. Fields that the entry does not carry keep them, so this has
    // to come before the copies below.
    cm_init_armp(ap);
    if (iap->iarm_kind == -1)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("Parsing collateral in memory for deal %.200s. INSTRUCT ARM entry of pool %s has "
                              "index -1: a step-up schedule can not be given in memory",
                              deal_name(cmop), pip->pi_pnum)
                      .c_str(),
                  "", "");
    ap->arm_indexno = iap->iarm_kind;
    // The name may fill its field without a NUL, so its length is bounded and passed on as the
    // precision.
    const size_t n = strnlen(iap->iarm_index_subname, INSTRUCT_POOLID_SIZE);
    if (n) snprintf(ap->arm_index_subname, sizeof ap->arm_index_subname, "%.*s", (int)n, iap->iarm_index_subname);
    else snprintf(ap->arm_index_subname, sizeof ap->arm_index_subname, "%s", "LOOKBK");
    const int *in = iap->iarm_ints;
    ap->arm_start_month = in[0];
    ap->arm_nmos_till_reset = in[1];
    ap->arm_resetper = in[2];
    ap->arm_nmos_till_pmt_reset = in[3];
    ap->arm_pmt_resetper = in[4];
    ap->arm_teaser = in[5];
    ap->arm_conv = in[6];
    ap->arm_lookback = in[7];
    ap->arm_recast = in[8];
    ap->arm_init_recast = in[9];
    ap->arm_index_mult = iap->iarm_rates[0];
    ap->arm_margin = iap->iarm_rates[1];
    ap->arm_life_cap = iap->iarm_rates[2];
    ap->arm_reset_cap = iap->iarm_rates[3];
    const double *t = iap->iarm_terms;
    ap->arm_life_floor = t[0];
    ap->arm_reset_floor = t[1];
    ap->arm_max_negam = t[2];
    ap->arm_pmtcap = t[3];
    ap->arm_pmtfloor = t[4];
    ap->arm_nextrate = t[5];
    ap->arm_origrate = t[6];
    ap->arm_indexval[0] = t[7];
    ap->arm_indexval[1] = t[8];
    ap->arm_init_percap = iap->iarm_real;
    ap->arm_init_resetper = iap->iarm_int;
    // The array is optional. Its first value is read whenever it is present, the other three only
    // for code 4, so a host giving code 4 must supply four values.
    if (const double *r = iap->iarm_four) {
        ap->arm_roundrate = (int)r[0];
        if (ap->arm_roundrate == 4) {
            // The rounding record hangs on the stage and so belongs to the scratch pool, whose
            // destructor releases the pool's parts.
            ARM_ROUNDING *rp = cmopars_zalloc<ARM_ROUNDING>(cmop);
            rp->round_target = (int)r[1];
            rp->round_method = (int)r[2];
            rp->round_to = r[3];
            ap->arm_rounding_list = rp;
        }
    }
    for (int i = 0; i < 3; i++) ap->arm_subpool[i] = iap->iarm_last[i];
}

/* The scratch pool of a host's pool record: the fields a pool line
** carries. A record asking for more than the line writer takes raises.
** The pool's rate stages are its own (released with the pool). */
void fill_instruct_pool(CMO *cmop, POOL_INFO *pip, const INSTRUCT_POOL_INFO *ipip)
{
    /* Fields a pool line has no keyword for: the line written and read back
    ** would lose them, so a record giving any of them is refused by name. */
    std::string lost;
    // Collects the names instead of stopping at the first, so that one error lists everything: a
    // record with servicing texts and a marker reports "servicing texts, marker".
    auto note = [&](bool given, const char *name) {
        if (given) lost += (lost.empty() ? "" : ", ") + std::string(name);
    };
    note(ipip->ipi_servicing && ipip->ipi_servicing[0], "servicing texts");
    note(ipip->ipi_flag != 0, "flag byte");
    note(ipip->ipi_term4 != 0, "fourth term");
    note(ipip->ipi_marker > 0, "marker");
    note(ipip->ipi_ints[0] || ipip->ipi_ints[1], "two integers");
    note(ipip->ipi_real != 0.0, "real");
    // The length is measured up to 3, so "C" gives 1 and "CAL" gives 3, and both are refused,
    // while "CA" passes. An empty code means none was given.
    note(ipip->ipi_codes[0][0] && strnlen(ipip->ipi_codes[0], 3) != 2, "state code not of two letters");
    note(ipip->ipi_codes[1][0] != 0, "second code");
    /* Only the line of another deal's tranche carries "CFMAX 0.". */
    note(ipip->ipi_cfmax != 0.0 && ipip->ipi_cftype != 32, "CFMAX 0. marker on a pool not backed by a tranche");
    bool three = false;
    for (const auto &t : ipip->ipi_three)
        for (double v : t) three = three || v != 0.0;
    note(three, "three-value records");
    note(ipip->ipi_bal2 != 0.0, "second balance");
    note(ipip->ipi_held != 0.0, "held value");
    // Raised before the scratch pool is filled, so a refused record leaves no rate stages behind.
    if (!lost.empty())
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("Parsing collateral in memory for deal %.200s. INSTRUCT pool %.*s gives %s, which a "
                              "collateral line does not carry",
                              deal_name(cmop), (int)strnlen(ipip->ipi_pnum, INSTRUCT_POOLID_SIZE), ipip->ipi_pnum,
                              lost.c_str())
                      .c_str(),
                  "", "");
    /* The state code of the pool's loans. */
    if (ipip->ipi_codes[0][0]) snprintf(pip->pi_state, sizeof pip->pi_state, "%.2s", ipip->ipi_codes[0]);
    /* The "CFMAX 0." marker: the line of a tranche of another deal that is
    ** paid down in this deal's update. */
    if (ipip->ipi_cfmax != 0.0) pip->pi_gtpm_init_coup = PI_CFMAX0_MARK;
    /* The NO_CHECK marker: no face check against the backing tranche. Every
    ** line written here carries NO_CHECK, so the marker is what the line
    ** reads back as. */
    if (ipip->ipi_no_check != 0.0 && ipip->ipi_cftype == 32) pip->pi_gtpm_param3 = 1.234567e-14;
    pip->pi_agency = ipip->ipi_agency;
    pip->pi_cftype = ipip->ipi_cftype;
    /* A line backed by another deal's tranche: no child deal is linked to
    ** the scratch pool, so it gets the placeholder link. */
    if (ipip->ipi_cftype == 32) cm_set_pip_placeholder_link(pip);
    // Both identifiers are cut at their field width while being copied, because the host's fields
    // need not end in a NUL.
    snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "%.*s", (int)strnlen(ipip->ipi_pnum, INSTRUCT_POOLID_SIZE), ipip->ipi_pnum);
    snprintf(pip->pi_type, sizeof pip->pi_type, "%.*s", (int)strnlen(ipip->ipi_pnum2, INSTRUCT_POOLID_SIZE), ipip->ipi_pnum2);
    pip->pi_factors[0] = ipip->ipi_factor;
    pip->pi_coupon = ipip->ipi_coupon;
    pip->pi_origbal = ipip->ipi_origbal;
    pip->pi_servfee = ipip->ipi_rates[0];
    pip->pi_bv_servfee = ipip->ipi_rates[1];
    pip->pi_origterm = ipip->ipi_origterm;
    pip->pi_remterm = ipip->ipi_remterm;
    pip->pi_bv_remterm = ipip->ipi_remterm2;
    /* Percentages not given (0) are the whole pool's. */
    pip->pi_pct_princ = ipip->ipi_prin_pct > 0.0 ? ipip->ipi_prin_pct : 100.0;
    // For example, a record giving 50 percent of principal and 0 for interest is written as 50 and
    // 100.
    pip->pi_pct_int = ipip->ipi_int_pct > 0.0 ? ipip->ipi_int_pct : 100.0;
    pip->pi_wala = ipip->ipi_age;
    pip->pi_wala_issue = pip->pi_wala_raw = ipip->ipi_age2;
    pip->pi_groupno = ipip->ipi_groupno;
    // A zero would read as a real prepayment speed, so the months without history get the none
    // value explicitly.
    for (int i = 0; i < 6; i++) pip->pi_prephist_cpr[i] = pip->pi_prephist_psa[i] = 99999.0f; /* none */
    /* Each ARM entry is one more stage at the end of the chain. */
    PI_ARM **tailp = &pip->pi_armp;
    for (const INSTRUCT_ARM_INFO *iap = ipip->ipi_armp; iap; iap = iap->iarm_nextp) {
        // Linked to the chain before it is filled, so a refusal inside fill_instruct_arm still
        // finds the stage on the pool. Adding through the tail pointer keeps the host's order of
        // stages.
        PI_ARM *ap = cmopars_zalloc<PI_ARM>(cmop);
        *tailp = ap;
        tailp = &ap->arm_next;
        fill_instruct_arm(cmop, pip, ap, iap);
    }
}

/* The scratch pool's records (its rate stages, and whatever the line
** writer hangs off it) are released however its line ends. */
class ScratchPool {
public:
    explicit ScratchPool(CMO *cmop) : cmop_(cmop) {}
    // Releases what hangs off the pool but not the pool itself, which is a member of this object.
    ~ScratchPool() { cm_free_pip_parts(cmop_, &pool); }
    ScratchPool(const ScratchPool &) = delete;
    ScratchPool &operator=(const ScratchPool &) = delete;
    // Starts out zeroed, so any field that fill_instruct_pool does not set reads as 0 or null in
    // the line writer.
    POOL_INFO pool{};

private:
    CMO *cmop_;
};

} // namespace

// Writes the next pool's collateral line and returns 0, or returns 1 after the last one. It works
// through the slot as cm_wrmem_one_schedule does, but a missing list is fatal here.
int cm_wrmem_one_pool(CMO *cmop)
{
    InstructSlot *s = slot(cmop);
    if (!s || s->kind != INSTRUCT_POOLS) {
        InstructFrame frame(cmop, INSTRUCT_POOLS);
        INSTRUCT_POOL_INFO *listp = nullptr;
        // For example, 20240315 / 100 is 202403, and the remainder by 10000 is 2403.
        const int yymm = (int)((cmop->cmo_curdate / 100) % 10000); /* YYMM of YYYYMMDD */
        if (cmop->cmo_instruct_collat_fcn)
            ((QELM_INSTRUCT_COLLAT_FCN)(void *)cmop->cmo_instruct_collat_fcn)(frame.handle(), &listp, yymm,
                                                                               cmop->cmo_deal_kind, 0);
        if (!listp)
            frame.die(cmopars_fmt("Parsing collateral in memory for deal %.200s. INSTRUCT_POOL_INFO = NULL ",
                                  deal_name(cmop)));
        // The frame covers the host's callback only. The handle is itself again before the lines
        // are written, and calls that find the list already in the slot set up no frame.
        frame.restore();
        set_slot(cmop, INSTRUCT_POOLS, listp);
        s = slot(cmop);
    }
    INSTRUCT_POOL_INFO *pp = (INSTRUCT_POOL_INFO *)s->nextp;
    if (!pp) {
        cm_free_instruct(cmop);
        return 1;
    }
    std::string t;
    {
        // The inner block ends the mark and the scratch pool as soon as the line is written. Both
        // destructors also run if the writer leaves by an exception.
        ChildSettleMark mark(cmop);
        ScratchPool scratch(cmop);
        POOL_INFO &pool = scratch.pool;
        fill_instruct_pool(cmop, &pool, pp);
        /* The line's own handle: the deal's errors, no write offset. */
        QELM handle{};
        // A local zeroed handle keeps the writer away from the real one's state. It needs just the
        // deal, for errors, and the category, which is taken from the top deal.
        handle.qelm_cmop = cmop;
        CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
        if (topp->cmo_assoc_qelmp) handle.qelm_deal_category = topp->cmo_assoc_qelmp->qelm_deal_category;
        qelm_write_cdu_1pool(&handle, nullptr, &t, &pool, pool.pi_armp, (const char *)pp->ipi_writer_arg, 1, 0, nullptr);
    }
    set_text(cmop, t);
    // Advances after the line has been written, since the writer still reads the record's
    // ipi_writer_arg.
    s->nextp = pp->ipi_nextp;
    return 0;
}

// Builds a whole update file from the host's records: distributions, collateral distributions,
// block rows, credit rows, miscellaneous rows and the factor date. The list is walked once for
// each section, because the format groups rows by section while the host groups them by tranche.
void cm_wrmem_cdu_body(CMO *cmop)
{
    InstructFrame frame(cmop, INSTRUCT_UPDATE);
    INSTRUCT_TRBLKU_INFO *listp = nullptr;
    // The date being parsed takes priority, and the latest known update date is used when there is
    // none.
    const int64_t update_date = cmop->cmo_pars_cdu_date ? cmop->cmo_pars_cdu_date : cmop->cmo_latest_cdu_date;
    const int yymm = (int)((update_date / 100) % 10000);
    if (cmop->cmo_instruct_trblk_updt_fcn)
        ((QELM_INSTRUCT_TRBLKU_FCN)(void *)cmop->cmo_instruct_trblk_updt_fcn)(frame.handle(), &listp, yymm);
    if (!listp)
        frame.die(cmopars_fmt("Parsing CDU tranches in memory  for deal %.200s. INSTRUCT_TRBLKU_INFO = NULL",
                              deal_name(cmop)));
    set_slot(cmop, INSTRUCT_UPDATE, listp);
    std::string t;
    add(t, "!  %s.CDU   Version 8   Factors update file  CREATED BY INSTRUCT FEATURE.\n", deal_name(cmop));
    add(t, "as of %lld\n!\n", (long long)update_date);
    t += "!\n! FLASH Agency Tranche Factors\n!\n";
    add(t, "\n!\n! Tranche_Distributions:   version %d\n", 3);
    // All names are checked before any row is written. The later loops use find_tranche without
    // testing for null, so this loop has to stay ahead of them.
    for (INSTRUCT_TRBLKU_INFO *tp = listp; tp; tp = tp->itru_nextp) {
        const std::string name = field_name(tp->itru_name, INSTRUCT_TRNAME_SIZE);
        if (!tranche_exists(cmop, name))
            frame.die(cmopars_fmt("Parsing record in memory for deal %.200s. Incorrect updt tranche name in "
                                  "INSTRUCT_TRBLKU_INFO %s",
                                  deal_name(cmop), name.c_str()));
    }
    QELM *qelmp = frame.handle();
    // The row writers below need a handle. The callback may run without one, but the text can not
    // be written.
    if (!qelmp)
        frame.die(cmopars_fmt("Parsing CDU tranches in memory  for deal %.200s. No deal handle", deal_name(cmop)));
    /* Distribution rows: ordinary tranches, then the collateral table. */
    bool collat = false;
    for (INSTRUCT_TRBLKU_INFO *tp = listp; tp; tp = tp->itru_nextp) {
        const TRANCHE *trp = find_tranche(cmop, field_name(tp->itru_name, INSTRUCT_TRNAME_SIZE));
        if (update_ordinary(trp)) {
            WCDUDST dst;
            memset(&dst, 0, sizeof dst);
            cm_itrup_to_wcdudstp(cmop, trp->t_trancheno, tp, &dst, 0);
            qelm_write_cdu_1dst(qelmp, nullptr, &t, &dst, 3);
        } else if (trp->t_kind == 4) {
            // cm_itrup_to_wcdudstp chooses the collateral layout by this type, so another value on
            // a kind 4 tranche would pick the wrong values from the record.
            if (tp->itru_pseudo_type != 4)
                frame.die(cmopars_fmt("Parsing record in memory for deal %.200s tranche %s.  INSTRUCT COLLAT tranche "
                                      "has incorrect itru_pseudo_type.",
                                      deal_name(cmop), field_name(tp->itru_name, INSTRUCT_TRNAME_SIZE).c_str()));
            collat = true;
        }
    }
    // The section header is written only when the first pass met a collateral tranche; otherwise
    // there would be a table without rows.
    if (collat) {
        add(t, "\n!\n! Collateral_Distributions:   version %d\n", 3);
        for (INSTRUCT_TRBLKU_INFO *tp = listp; tp; tp = tp->itru_nextp) {
            const TRANCHE *trp = find_tranche(cmop, field_name(tp->itru_name, INSTRUCT_TRNAME_SIZE));
            if (trp->t_kind != 4) continue;
            WCDUDST dst;
            memset(&dst, 0, sizeof dst);
            cm_itrup_to_wcdudstp(cmop, trp->t_trancheno, tp, &dst, 0);
            qelm_write_cdu_1dst(qelmp, nullptr, &t, &dst, 3);
        }
    }
    t += "\n!\n";
    /* Block rows of the ordinary tranches. */
    int64_t next = addmo_yyyymmdd(update_date / 100 * 100 + 1, 1);
    // The next payment date is the first of the following month, moved to the deal's payment day
    // if it has one: an update of 20240315 gives 20240401, and a payment day of 25 makes it
    // 20240425.
    if (cmop->cmo_deal_pay_dd > 0) next = next / 100 * 100 + cmop->cmo_deal_pay_dd;
    for (INSTRUCT_TRBLKU_INFO *tp = listp; tp; tp = tp->itru_nextp) {
        const TRANCHE *trp = find_tranche(cmop, field_name(tp->itru_name, INSTRUCT_TRNAME_SIZE));
        if (!update_ordinary(trp)) continue;
        const std::string name = field_name(tp->itru_name, INSTRUCT_TRNAME_SIZE);
        // A tranche that has blocks must come with at least one block entry. One without blocks
        // may have none.
        if (trp->t_block_list && !tp->itru_blkup)
            frame.die(cmopars_fmt("Parsing record in memory for deal %.200s tranche %s. INSTRUCT tranche need at least "
                                  "one block.",
                                  deal_name(cmop), name.c_str()));
        const BLOCK_REF *ep = trp->t_block_list;
        INSTRUCT_BLKU_INFO *up = tp->itru_blkup;
        int pos = 0;
        // Walks the tranche's blocks and the host's entries side by side. An entry marked ibu_skip
        // uses up no block, and a block that is unknown or belongs to another tranche uses up no
        // entry.
        while (ep && up) {
            if (up->ibu_skip) {
                up = up->ibu_nextp;
                continue;
            }
            // Counts places in the tranche's block list, including blocks passed over below. If
            // the second of three blocks belongs to another tranche, the rows are labelled #1 and
            // #3.
            pos++;
            // The reference may carry the block directly or just its number, which is then looked
            // up.
            const BLOCK *bp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
            if (!bp || (bp->pb_trp && bp->pb_trp != trp)) {
                ep = ep->trblk_next;
                continue;
            }
            WCDUBLK blk;
            memset(&blk, 0, sizeof blk);
            blk.wcdublk_blockno = bp->pb_blockno;
            blk.wcdublk_trancheno = trp->t_trancheno;
            // The number is added only when the tranche has several blocks; a single block goes by
            // the tranche name alone.
            if (trp->t_nblocks > 1)
                snprintf(blk.wcdublk_label, sizeof blk.wcdublk_label, "\"%s#%d\"", name.c_str(), pos);
            else
                snprintf(blk.wcdublk_label, sizeof blk.wcdublk_label, "\"%s\"", name.c_str());
            cm_itrup_to_wcdublkp(cmop, trp->t_trancheno, up, &blk, 0);
            const int mos = bp->pb_freq_mos ? bp->pb_freq_mos : 1;
            // Grows the factor by one period's interest: factor 0.5, coupon 6 and 3 months give
            // 0.5 * (1 + 0.06 * 3 / 12) = 0.5075. A block without a frequency counts as monthly,
            // and without a coupon the field stays 0.
            if (blk.wcdublk_coupon != 0.0)
                blk.wcdublk_accrete_factor = blk.wcdublk_factor * (1.0 + blk.wcdublk_coupon / 100.0 * mos / 12.0);
            blk.wcdublk_amount_mode = bp->pb_balance < 0.0005;
            blk.wcdublk_next_paydate = (long)next;
            // Overwrites the coupon that cm_itrup_to_wcdublkp copied in, so it must stay below the
            // accretion step, which needs the real value.
            blk.wcdublk_coupon = -1e-10;
            blk.wcdublk_couponcap_rate = -1e-10;
            t += "!";
            qelm_write_cdu_1block(qelmp, nullptr, &t, &blk);
            ep = ep->trblk_next;
            up = up->ibu_nextp;
        }
        while (up && up->ibu_skip) up = up->ibu_nextp;
        // The loop stops as soon as either list runs out. Anything still left on either side,
        // after trailing skipped entries, means that the two do not match.
        if (ep || up)
            frame.die(cmopars_fmt("Parsing record in memory for deal %.200s. Incorrect number of blocks in "
                                  "INSTRUCT_TRBLKU_INFO for tranche %s.",
                                  deal_name(cmop), name.c_str()));
    }
    /* Credit rows. */
    for (INSTRUCT_TRBLKU_INFO *tp = listp; tp; tp = tp->itru_nextp) {
        const TRANCHE *trp = find_tranche(cmop, field_name(tp->itru_name, INSTRUCT_TRNAME_SIZE));
        // Tested apart from the kind, so a tranche may have a credit row in addition to its
        // distribution and block rows.
        if (!trp->t_credit) continue;
        // The three accepted types are the ones that cm_itrup_to_wcducredp turns into row kinds: 5
        // to 0, 6 to 1 and 7 to 2.
        if (tp->itru_pseudo_type < 5 || tp->itru_pseudo_type > 7)
            frame.die(cmopars_fmt("Parsing record in memory for deal %.200s tranche %s.  INSTRUCT CREDIT tranche has "
                                  "incorrect itru_pseudo_type. ",
                                  deal_name(cmop), field_name(tp->itru_name, INSTRUCT_TRNAME_SIZE).c_str()));
        WCDUCRED cred;
        memset(&cred, 0, sizeof cred);
        cm_itrup_to_wcducredp(cmop, trp->t_trancheno, tp, &cred, 0);
        t += "\n!\n";
        qelm_write_cdu_1credit(qelmp, nullptr, &t, &cred);
    }
    /* The MISCVARS rows of the first record. */
    if (listp->itru_miscp) {
        t += "\n!\n";
        qelm_write_cdu_instruct_misc(qelmp, &t, listp->itru_miscp);
    }
    add(t, "\n!\n!  Collateral factor date:   %lld\n", (long long)update_date);
    t += "\n!";
    set_reader_text(cmop, t);
    // Kept until all rows are written: the distribution and credit rows point at the names inside
    // these records, and the miscellaneous rows are read from the first one.
    cm_free_instruct(cmop);
    frame.restore();
}

namespace {

/* The last text written becomes the reader's merge text. */
void read_as_merge(CMO *cmop, int keep)
{
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    // Copied because the reader releases its merge text with norvasys_free, while the pending text
    // came from strdup. A missing text becomes an empty one.
    char *text = norvasys_cpymalloc(cmop->cmo_wrmem_textp ? cmop->cmo_wrmem_textp : "", cmopars_sysp(cmop), nullptr);
    free(cmop->cmo_wrmem_textp);
    cmop->cmo_wrmem_textp = nullptr;
    if (ps->cmo_pars_merge_textp) norvasys_free(ps->cmo_pars_merge_textp, 0, cmopars_sysp(cmop), nullptr);
    // The new text has to be in place before cm_initialize_rdrec_from_merge runs, since that call
    // starts the reader on it.
    ps->cmo_pars_merge_textp = text;
    cm_initialize_rdrec_from_merge(cmop, keep);
}

// True while the reader is going through merge text. Both questions below then answer no, so a
// record that came from the host's text does not lead to asking the host again.
bool in_generated_text(CMO *cmop) { return cmop->cmo_pars_status.cmo_pars_merge_state == CMO_MERGE_READING; }

} // namespace

bool cm_wrmem_reads_instruct_tranches(CMO *cmop)
{
    // Both callbacks are needed: the tranche one alone does not count unless the host also
    // supplies the body.
    return cmop->cmo_instruct_body_fcn && cmop->cmo_instruct_trblk_fcn && !in_generated_text(cmop);
}

// Replaces the tranche records of the current input with the host's. The text is built first, then
// the input's own tranche records are passed over, and finally the reader is switched to the new
// text.
void cm_wrmem_tranche_records(CMO *cmop)
{
    cm_wrmem_tranches(cmop);
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    int keep = 0;
    // Stops at the first header of a known kind other than tranche, or at the end of the input.
    // Data lines, plain comments and further tranche headers are dropped on the way.
    while (cm_rdrec_v3(cmop, 1, 3, nullptr) == 0) {
        const char *p = ps->cmo_pars_recbuf;
        while (*p == ' ' || *p == '\t') p++;
        if (*p != '!') continue;
        const int kind = cm_test_rectype(cmop);
        if (kind < 0 || kind == RECTYPE_TRANCHE) continue;
        // Set only when a record of the next section has already been read and is still to be
        // handled; at the end of the input it stays 0.
        keep = 1;
        break;
    }
    read_as_merge(cmop, keep);
}

bool cm_wrmem_reads_instruct_schedules(CMO *cmop)
{
    return cmop->cmo_instruct_body_fcn && cmop->cmo_instruct_sched_fcn && !in_generated_text(cmop);
}

// Returns 0 with the host's next schedule header as the current record, or 1 when there are no
// more. The header is read here, so the caller can parse the schedule as if it came from a file.
int cm_wrmem_schedule_record(CMO *cmop)
{
    if (cm_wrmem_one_schedule(cmop)) return 1;
    read_as_merge(cmop, 1);
    // The text begins with a line break before its header. Reading the first record both moves
    // past that and confirms that the reader is at a schedule.
    if (cm_rdrec_v3(cmop, 1, 3, nullptr) != 0 || cm_rectype(cmop) != RECTYPE_SCHEDULE)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Error when parsing INSTRUCT schedule", "", "");
    return 0;
}

// Unlike cm_wrmem_schedule_record, this does not read the line; it leaves it as merge text for the
// caller's next read. 1 means that the pools are used up.
int cm_wrmem_pool_line(CMO *cmop)
{
    if (cm_wrmem_one_pool(cmop)) return 1;
    read_as_merge(cmop, 0);
    return 0;
}

/* ------------------------------------------------------------------ */
/* Update records and the writer's row records                         */
/* ------------------------------------------------------------------ */

void cm_itrup_to_wcdudstp(CMO *cmop, int t, INSTRUCT_TRBLKU_INFO *itrup, WCDUDST *dstp, int direction)
{
    (void)cmop;
    (void)t;
    /* The three leading values always; collateral rows carry four more
    ** (the update record's sixth to ninth), other rows two (its fourth
    ** and fifth). */
    const bool collat = direction == 0 ? itrup->itru_pseudo_type == 4 : dstp->wcdudst_kind == 4;
    // Places in itru_dist for the row's values from the fourth on. A collateral row takes entries
    // 0, 1, 2, 5, 6, 7 and 8, another row 0 to 4. The same tables serve both directions, so a
    // round trip puts each value back where it was.
    const int from[4] = {5, 6, 7, 8}, other[2] = {3, 4};
    if (direction == 0) {
        dstp->wcdudst_kind = itrup->itru_pseudo_type;
        // Points into the update record without copying, so the record must outlive the row.
        dstp->wcdudst_name = itrup->itru_name;
        for (int i = 0; i < 3; i++) dstp->wcdudst_value[i] = itrup->itru_dist[i];
        if (collat)
            for (int i = 0; i < 4; i++) dstp->wcdudst_value[3 + i] = itrup->itru_dist[from[i]];
        else
            for (int i = 0; i < 2; i++) dstp->wcdudst_value[3 + i] = itrup->itru_dist[other[i]];
    } else {
        itrup->itru_pseudo_type = dstp->wcdudst_kind;
        // In this direction the name is copied and cut to the field. Entries of itru_dist that
        // this kind of row does not carry keep their old values.
        snprintf(itrup->itru_name, sizeof itrup->itru_name, "%s", dstp->wcdudst_name ? dstp->wcdudst_name : "");
        for (int i = 0; i < 3; i++) itrup->itru_dist[i] = dstp->wcdudst_value[i];
        if (collat)
            for (int i = 0; i < 4; i++) itrup->itru_dist[from[i]] = dstp->wcdudst_value[3 + i];
        else
            for (int i = 0; i < 2; i++) itrup->itru_dist[other[i]] = dstp->wcdudst_value[3 + i];
    }
}

void cm_itrup_to_wcdublkp(CMO *cmop, int t, INSTRUCT_BLKU_INFO *ibup, WCDUBLK *blkp, int direction)
{
    (void)cmop;
    (void)t;
    // Direction 0 fills the row from the record, anything else goes back. Only these four values
    // move; the caller sets the row's numbers, label and dates itself.
    if (direction == 0) {
        blkp->wcdublk_factor = ibup->ibu_factor;
        blkp->wcdublk_prev_factor = ibup->ibu_value2;
        blkp->wcdublk_coupon = ibup->ibu_coupon;
        blkp->wcdublk_value4 = ibup->ibu_value4;
    } else {
        ibup->ibu_factor = blkp->wcdublk_factor;
        ibup->ibu_value2 = blkp->wcdublk_prev_factor;
        ibup->ibu_coupon = blkp->wcdublk_coupon;
        ibup->ibu_value4 = blkp->wcdublk_value4;
    }
}

void cm_itrup_to_wcducredp(CMO *cmop, int t, INSTRUCT_TRBLKU_INFO *itrup, WCDUCRED *credp, int direction)
{
    (void)cmop;
    (void)t;
    if (direction == 0) {
        credp->wcducred_name = itrup->itru_name;
        const int k = itrup->itru_pseudo_type;
        // Type 5, or any type outside 5 to 7, gives kind 0. cm_wrmem_cdu_body refuses the others
        // before it gets here.
        credp->wcducred_kind = k == 6 ? 1 : k == 7 ? 2 : 0;
        credp->wcducred_start_bal = itrup->itru_credit[0];
        credp->wcducred_total_payout = itrup->itru_credit[1];
    } else {
        // The way back carries only the two amounts; the record's name and type stay as they were.
        itrup->itru_credit[0] = credp->wcducred_start_bal;
        itrup->itru_credit[1] = credp->wcducred_total_payout;
    }
}

// Covers a list or text still held when loading stops early, for example after an error part way
// through the schedules.
CM_RELEASE_HOOK(CMO_REL_INSTRUCT, cm_free_instruct); /* released with the deal (cm_free) */
