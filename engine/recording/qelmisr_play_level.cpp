/*
** Call playback: the level player, SET commands and #-variables, and the
** index callback that answers the library from the recorded CALLBACKs.
*/
#include <climits>
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/recording/qelmisr_play.h"

namespace {

/* The index forecast of a request that no recorded CALLBACK answers. */
double isr_dummy_index_vect[2] = {5.0, 5.0};

// A step outside 0 .. ISR_N_STEPS - 1 gives an empty text, so a message can name a step without
// testing it first.
const char *step_name(int step) { return step >= 0 && step < ISR_N_STEPS ? qelm_isr_steps_namelist[step] : ""; }

/* Steps whose entry needs a handle. */
bool needs_handle(int step) { return step != ISR_STEP_DUMMY && step != ISR_STEP_DEAL && step != ISR_STEP_FREE; }

// Releases the parameter texts of level at and clears its pointer and count, so that calling it
// again for the same level does nothing. split_params uses it before it fills a level, and
// make_call when the call has ended.
void free_params(ISR_PLAY *playp, int at)
{
    if (at < 0 || at >= ISR_MAX_LEVELS) return;
    if (playp->isrp_params[at]) {
        for (int k = 0; k < playp->isrp_nparams[at]; k++) isr_play_free(playp, playp->isrp_params[at][k]);
        isr_play_free(playp, playp->isrp_params[at]);
    }
    playp->isrp_params[at] = nullptr;
    playp->isrp_nparams[at] = 0;
}

/* Splits a parameter list at commas into at most ISR_MAX_PARAMS trimmed
** texts (an empty list gives none). */
void split_params(ISR_PLAY *playp, int at, const char *value)
{
    // What an earlier call at this level left is released first; its pointer would otherwise be
    // overwritten.
    free_params(playp, at);
    // The array is made even for an empty list, so that the level then has an array with a count
    // of 0 rather than no array.
    playp->isrp_params[at] = (char **)isr_play_alloc(playp, (int64_t)sizeof(char *) * (ISR_MAX_PARAMS + 1));
    if (!value || !*value) return;
    const char *p = value;
    // "a, b" gives "a" and "b"; "a,b," gives a third, empty text, because what follows the last
    // comma counts as well. Texts after the first ISR_MAX_PARAMS are dropped.
    for (int k = 0; k < ISR_MAX_PARAMS; k++) {
        const char *comma = strchr(p, ',');
        std::string piece = comma ? std::string(p, (size_t)(comma - p)) : std::string(p);
        const size_t b = piece.find_first_not_of(" \t\r\n");
        const size_t e = piece.find_last_not_of(" \t\r\n");
        piece = b == std::string::npos ? std::string() : piece.substr(b, e - b + 1);
        playp->isrp_params[at][k] = isr_play_strdup(playp, piece.c_str());
        // The count follows each copy at once: if a later copy fails and jumps out, free_params
        // still releases just the texts that exist.
        playp->isrp_nparams[at] = k + 1;
        if (!comma) break;
        p = comma + 1;
    }
}

/* The status message as it stands, then emptied. */
std::string take_msg(ISR_PLAY *playp)
{
    // The text is copied out because isr_play_error reports through the same status record.
    // Emptying it matters too: make_call takes a non-empty message after a conversion as the sign
    // that the conversion refused something.
    std::string m = playp->isrp_status->isrstat_msg;
    playp->isrp_status->isrstat_msg[0] = '\0';
    return m;
}

/* Makes the call of the CALL at c closed by the END_CALL at i, played at
** level L: 0, or the result that ends the level. */
int make_call(ISR_PLAY *playp, QELMMISC *miscp, QELM **qelmpp, int c, int i, int level, int step)
{
    ISR_STATUS *st = playp->isrp_status;
    const ISR_CMD *call = playp->isrp_cmdv[c];
    // The records inside a CALL are one level deeper than the CALL itself. With ten levels, 0 to
    // 9, a CALL at level 9 would need level 10 and is refused.
    const int at = level + 1;
    if (at >= ISR_MAX_LEVELS) return isr_play_error(playp, 1, call->isrc_line, "QELM_ISR_PLAY: Number of call levels exceeds allowed max=%d ", ISR_MAX_LEVELS);
    // The range and the level are set before the call because qelm_callback_index_fcn, which runs
    // inside it, searches for its CALLBACK between these two records and at this level.
    playp->isrp_start = c;
    playp->isrp_end = i;
    playp->isrp_level = at;
    int stop = 0; /* a stop of the dummy step, kept to its end */
    // The way out for everything below: it releases the texts and puts the level back. The range
    // isrp_start .. isrp_end is put back by isr_play_one_level.
    auto end_level = [&](int result) {
        free_params(playp, at);
        playp->isrp_level = level;
        return result;
    };
    // An answer of 1 here means that the call is not made; the dummy step alone is still carried
    // out and gives the 1 at its end.
    if (isr_play_report(playp, ISR_STATE_CALLING, step) == 1) {
        if (step != ISR_STEP_DUMMY) return end_level(1);
        stop = 1;
    }
    split_params(playp, at, call->isrc_value);
    char **texts = playp->isrp_params[at];
    const int ntexts = playp->isrp_nparams[at];
    // Emptied after the report, so that any text found below comes from the converters.
    st->isrstat_msg[0] = '\0';
    if (step == ISR_STEP_DEAL) {
        if (*qelmpp)
            return end_level(isr_play_error(playp, 1, call->isrc_line,
                                            "QELM_ISR_PLAY: Incorrect sequence of calls: qelm_deal() should be called "
                                            "first or after qelm_fee(). QELM_ISR_PLAY currently is not supporting "
                                            "multiple deals handling."));
        /* The texts are counted before they are converted. */
        playp->isrp_nargs = 0;
        // Mode 1 adds up in isrp_nargs how many parameters the step takes and lets the converters
        // refuse a text. The deal is opened in mode 2 only when that number equals the number of
        // recorded texts.
        isr_match_fcn_call(1, playp, step, miscp, nullptr, texts);
        if (st->isrstat_msg[0])
            return end_level(isr_play_error(playp, 1, call->isrc_line, "%s", take_msg(playp).c_str()));
        if (playp->isrp_nargs != ntexts)
            return end_level(isr_play_error(playp, 1, call->isrc_line,
                                            "QELM_ISR_PLAY: Incorrect number of parameters=%d ( should be %d)  for "
                                            "CALL=%s",
                                            ntexts, playp->isrp_nargs, step_name(step)));
        isr_match_fcn_call(2, playp, step, miscp, nullptr, texts);
        /* A vector without its SET: the deal is not opened. */
        if (st->isrstat_msg[0])
            return end_level(isr_play_error(playp, 1, call->isrc_line, "%s", take_msg(playp).c_str()));
        // The deal is matched without a handle; what it returned is found in the context's handle
        // variable.
        QELM *h = playp->isrp_qelmp;
        *qelmpp = h;
        st->isrstat_qelmp = h;
        if (!h) {
            std::string msg = miscp->qelmmisc_errmsg[0] ? miscp->qelmmisc_errmsg[0] : "";
            if (miscp->qelmmisc_err_file) {
                char where[64 + 4096];
                snprintf(where, sizeof where, " (error at line %d in file %s)", miscp->qelmmisc_err_line,
                         miscp->qelmmisc_err_file);
                msg += where;
            }
            return end_level(isr_play_error(playp, 1, call->isrc_line, "%s", msg.c_str()));
        }
        // This link is how the index callback and isr_free_qelm_addl_vects get from a handle to
        // the playback context.
        h->qelm_cmop->cmo_isr_playp = playp;
    } else {
        playp->isrp_nargs = 0;
        // The same first pass as for a deal. The checks below go from the converters' message to
        // the parameter count and then to the handle, and the first that fails is the one
        // reported.
        isr_match_fcn_call(1, playp, step, miscp, *qelmpp, texts);
        int failed = 0;
        if (st->isrstat_msg[0])
            failed = isr_play_error(playp, step, call->isrc_line, "%s", take_msg(playp).c_str());
        else if (playp->isrp_nargs != ntexts)
            failed = isr_play_error(playp, step, call->isrc_line,
                                    "QELM_ISR_PLAY: Incorrect number of parameters=%d ( should be %d)  for CALL=%s",
                                    ntexts, playp->isrp_nargs, step_name(step));
        else if (needs_handle(step) && !*qelmpp)
            /* The entries refuse a missing handle through the fatal path,
            ** which ends the process: such a call is not made. */
            failed = isr_play_error(playp, step, call->isrc_line,
                                    "QELM_ISR_PLAY: CALL=%s= needs the handle of a played qelm_deal",
                                    step_name(step));
        // A failed check ends the level except for the dummy step, which goes on. A stop noted
        // earlier is kept: after an answer of 1 to the calling report, a failed check does not
        // turn the result into 2.
        if (failed && step != ISR_STEP_DUMMY) return end_level(failed);
        if (failed && !stop) stop = failed;
        // This has to come before the call: the fields are written through pointers into the
        // handle, which the call is about to free.
        if (step == ISR_STEP_FREE && *qelmpp) isr_free_qelm_addl_vects(*qelmpp);
        isr_match_fcn_call(2, playp, step, miscp, *qelmpp, texts);
        /* A vector parameter whose SET is missing stops at once, before
        ** a further call runs on a null vector. */
        if (st->isrstat_msg[0])
            return end_level(isr_play_error(playp, step, call->isrc_line, "%s", take_msg(playp).c_str()));
        if (step == ISR_STEP_FREE) st->isrstat_qelmp = *qelmpp;
    }
    // The index callback could only note its failed allocation, as no jump may pass through the
    // library; here it becomes a stop, before the called report.
    if (playp->isrp_failed) return end_level(2);
    /* Counts and vectors adjusted on the way go with the called report. */
    snprintf(st->isrstat_msg, ISR_STATUS_MSG_SIZE, "%s", playp->isrp_note);
    // Emptied once copied, so that a note is reported with one call only.
    playp->isrp_note[0] = '\0';
    const int answer = isr_play_report(playp, ISR_STATE_CALLED, step);
    st->isrstat_msg[0] = '\0';
    if (answer == 1) return end_level(1);
    return end_level(stop);
}

/* KEYWORD up to its first '(' (the address of a #-variable). */
std::string cut_keyword(const char *kw)
{
    // The recorded name of a #-variable may carry an address that differs from run to run, so
    // "#Vect(1a2b)" is compared as "#vect". An absent keyword gives an empty text.
    std::string s = kw ? kw : "";
    const size_t paren = s.find('(');
    if (paren != std::string::npos) s.resize(paren);
    for (char &ch : s) ch = (char)tolower((unsigned char)ch);
    return s;
}

/* 1 when every looked-for entry has a partner among the matches. */
bool callback_matches(const ISR_PLAY *playp, const ISR_CMD *callback)
{
    // Matches of the CALLBACK that were not looked for do no harm, and an empty looked-for list
    // fits any CALLBACK.
    for (const ISR_CMD *want = playp->isrp_lookfor; want; want = want->isrc_next) {
        const std::string kw = cut_keyword(want->isrc_keyword);
        // An absent value equals an empty one; otherwise the value texts must be the same to the
        // letter, with no numeric comparison.
        const char *wv = want->isrc_value ? want->isrc_value : "";
        bool found = false;
        for (const ISR_CMD *m = callback->isrc_matches; m && !found; m = m->isrc_next)
            found = cut_keyword(m->isrc_keyword) == kw && !strcmp(m->isrc_value ? m->isrc_value : "", wv);
        if (!found) return false;
    }
    return true;
}

} // namespace

// Walks the range but handles the records of one level only. For SET, CALL, CALLBACK, SET,
// END_CALLBACK, END_CALL the levels are 0, 0, 1, 2, 1, 0. Mode 0 at level 0 sees the first SET and
// the CALL with its end; during that call the index callback searches level 1 in mode 1, then
// plays level 2 in mode 0.
int isr_play_one_level(int mode, ISR_PLAY *playp, QELMMISC *miscp, QELM **qelmpp)
{
    // Copies, because the calls made from the loop change these fields of the context.
    const int start = playp->isrp_start, end = playp->isrp_end, level = playp->isrp_level;
    int call_at = 0, call_step = ISR_STEP_UNKNOWN;
    int matched_step = -1;
    // Records are numbered from 1, which leaves 0 free to mean "no open CALL" in call_at.
    for (int i = start; i <= end && i <= playp->isrp_ncmds; i++) {
        const ISR_CMD *cmd = playp->isrp_cmdv[i];
        if (!cmd || cmd->isrc_level != level) continue;
        const int kind = cmd->isrc_kind;
        int step = ISR_STEP_UNKNOWN;
        // Only these kinds have a step name as keyword; the keyword of a SET is a field or a
        // #-variable.
        if (kind >= ISR_KIND_CALL && kind <= ISR_KIND_END_CALLBACK && kind != ISR_KIND_CALLBACK_MATCH) {
            step = isr_step_of_name(cmd->isrc_keyword);
            if (step == ISR_STEP_UNKNOWN)
                return isr_play_error(playp, 1, cmd->isrc_line, "QELM_ISR_PLAY: Unknown IRS_STEP =%s=%s= ",
                                      cmo_isr_functions_list[kind], cmd->isrc_keyword ? cmd->isrc_keyword : "");
        }
        if (mode == 1) {
            // The first CALLBACK that fits wins, and later ones are passed over. The range is
            // narrowed to it here and at its END_CALLBACK, and the index callback then plays that
            // range. Without the end record the search gives 0, as if nothing had matched.
            if (kind == ISR_KIND_CALLBACK && matched_step < 0 && callback_matches(playp, cmd)) {
                playp->isrp_start = i;
                matched_step = step;
            } else if (kind == ISR_KIND_END_CALLBACK && matched_step >= 0) {
                if (step != matched_step)
                    return isr_play_error(playp, 1, cmd->isrc_line,
                                          "QELM_ISR_PLAY: END_CALLBACK=%s= does not match CALLBACK=%s= ",
                                          step_name(step), step_name(matched_step));
                playp->isrp_end = i;
                return 1000;
            }
            continue;
        }
        switch (kind) {
        // The handle is read afresh for each SET, since a deal played earlier in this loop may
        // have filled it. A SET of a handle field while there is no handle finds no field and
        // changes nothing.
        case ISR_KIND_SET: isr_process_fcn_set(playp, miscp, *qelmpp, cmd->isrc_keyword, cmd->isrc_value); break;
        case ISR_KIND_CALL:
            call_at = i;
            call_step = step;
            break;
        case ISR_KIND_END_CALL: {
            // The END_CALL must close an open CALL of the same step; the call is made only now,
            // when its whole range is known.
            if (!call_at || step != call_step)
                return isr_play_error(playp, 1, cmd->isrc_line, "QELM_ISR_PLAY: END_CALL=%s= does not match CALL=%s= ",
                                      step_name(step), call_at ? step_name(call_step) : "");
            const int r = make_call(playp, miscp, qelmpp, call_at, i, level, step);
            // make_call and the callbacks inside it have moved the range and the level. They are
            // put back even when the level ends here, for whoever called this function.
            playp->isrp_start = start;
            playp->isrp_end = end;
            playp->isrp_level = level;
            if (r) return r;
            // With no CALL open, a second END_CALL is refused.
            call_at = 0;
            break;
        }
        case ISR_KIND_CALLBACK:
        // In mode 0 a CALLBACK is stepped over: it is played when the library asks for an index,
        // not in file order.
        case ISR_KIND_END_CALLBACK: break;
        default: return isr_play_error(playp, 1, cmd->isrc_line, "QELM_ISR_PLAY: Unsupported function type =%d ", kind);
        }
    }
    return 0;
}

// The comparison is exact, so the name must already be lower-cased. np is left as it was when
// nothing is found.
ISR_DEFINEVAR *isr_lookup_definevar_list(ISR_PLAY *playp, const char *name, int *np)
{
    if (!playp || !name) return nullptr;
    for (ISR_DEFINEVAR *dv = playp->isrp_defvars; dv; dv = dv->isrv_next)
        if (dv->isrv_name && !strcmp(dv->isrv_name, name)) {
            if (np) *np = dv->isrv_n;
            return dv;
        }
    return nullptr;
}

// A keyword that begins with '#' defines or redefines a variable for later vector parameters; any
// other goes to the settings table. A SET without a keyword is ignored.
int isr_process_fcn_set(ISR_PLAY *playp, QELMMISC *miscp, QELM *qelmp, const char *keyword, const char *value)
{
    if (!keyword) return 0;
    if (keyword[0] != '#') {
        // The converters get a copy they may change: the record itself can be played again when
        // its CALLBACK answers a second request.
        std::string copy = value ? value : "";
        ISR_VALUE v;
        v.isrv_text = value ? &copy[0] : nullptr;
        isr_match_set(2, 0, playp, 0, miscp, qelmp, &v, keyword, nullptr);
        // This SET may have raised a count whose vector was set earlier, so the vectors are
        // checked after every field SET.
        isr_fit_set_vectors(playp, miscp, qelmp);
        return 0;
    }
    int n = 0;
    ISR_DEFINEVAR *dv = isr_lookup_definevar_list(playp, keyword, &n);
    if (dv) {
        /* A call may have left the arrays in the handle (the speeds of a
        ** run): they are kept to the end. */
        if (dv->isrv_dvect || dv->isrv_ivect) {
            // The arrays move to a nameless record on isrp_oldvars, while the variable keeps its
            // own record, name and place in the list.
            ISR_DEFINEVAR *old = (ISR_DEFINEVAR *)isr_play_alloc(playp, (int64_t)sizeof(ISR_DEFINEVAR));
            old->isrv_dvect = dv->isrv_dvect;
            old->isrv_ivect = dv->isrv_ivect;
            old->isrv_next = playp->isrp_oldvars;
            playp->isrp_oldvars = old;
        }
        // Cleared before the new text is converted: if the conversion jumps out, the arrays must
        // not be reachable both from here and from isrp_oldvars.
        dv->isrv_dvect = nullptr;
        dv->isrv_ivect = nullptr;
        dv->isrv_n = 0;
    } else {
        // The new record joins the list before it gets its name, so that a failed copy of the name
        // still leaves it reachable for clean-up; the lookup passes over nameless records. Its
        // isrv_next is not set here, so the record must come zeroed from isr_play_alloc.
        dv = (ISR_DEFINEVAR *)isr_play_alloc(playp, (int64_t)sizeof(ISR_DEFINEVAR));
        ISR_DEFINEVAR **tailp = &playp->isrp_defvars;
        while (*tailp) tailp = &(*tailp)->isrv_next;
        *tailp = dv;
        dv->isrv_name = isr_play_strdup(playp, keyword);
    }
    dv->isrv_dvect = isr_conv_string_to_vector(playp, value, &dv->isrv_n);
    if (dv->isrv_dvect) {
        dv->isrv_ivect = (int *)isr_play_alloc(playp, (int64_t)sizeof(int) * (dv->isrv_n + 1));
        /* The integer form saturates: a recorded value beyond an int's
        ** range (or not a number) must not reach an undefined conversion. */
        for (int k = 0; k < dv->isrv_n; k++) {
            const double x = dv->isrv_dvect[k];
            // Examples: 2.9 becomes 2, -2.9 becomes -2, 3e9 becomes INT_MAX and a NaN, the one
            // value that differs from itself, becomes 0.
            dv->isrv_ivect[k] = x != x ? 0 : x >= (double)INT_MAX ? INT_MAX : x <= (double)INT_MIN ? INT_MIN : (int)x;
        }
    }
    return 0;
}

// Say a field held A, one SET put in B and another put in C. The newest record turns C into B and
// the older one turns B into A. In the other order the field would end with B, a block of
// playback.
void isr_restore_owned(ISR_PLAY *playp, void *holder)
{
    if (!playp) return;
    /* Newest first: a field replaced twice gets back its first value. */
    for (ISR_OWNED *o = playp->isrp_owned; o; o = o->isro_next) {
        if (o->isro_holder != holder || !o->isro_loc) continue;
        // A field that no longer holds playback's block has been changed by someone else and is
        // left alone.
        if (*o->isro_loc == o->isro_block) *o->isro_loc = o->isro_orig;
        // The record is detached because the holder may be freed next. It stays on the list, as it
        // still names the block that playback has to free.
        o->isro_loc = nullptr;
        o->isro_holder = nullptr;
    }
}

void isr_free_qelm_addl_vects(QELM *qelmp)
{
    if (!qelmp || !qelmp->qelm_cmop) return;
    isr_restore_owned(qelmp->qelm_cmop->cmo_isr_playp, qelmp);
}

// Asks the recording for the forecast of one index: it writes the request as a looked-for list,
// finds the CALLBACK with the same matches and plays the records inside it. If that does not end
// with 0, the dummy forecast is set, so the library gets an answer either way.
void qelm_callback_index_fcn(QELM *qelmp, int index_no)
{
    if (!qelmp) return;
    QELM *top = qelmp;
    while (top->qelm_parent_qelmp) top = top->qelm_parent_qelmp;
    ISR_PLAY *playp = top->qelm_cmop ? top->qelm_cmop->cmo_isr_playp : nullptr;
    bool answered = false;
    if (playp) {
        const int start = playp->isrp_start, end = playp->isrp_end, level = playp->isrp_level;
        /* No jump may leave a callback: a failed allocation ends the
        ** answering and playback after the call. */
        try {
            isr_free_cmdp(playp, &playp->isrp_lookfor);
            const int k = index_no;
            // The recorder's own routines build the looked-for list, so that its keywords and
            // values have the same form as the recorded CALLBACK_MATCH records they are compared
            // with.
            isr_record_vect(qelmp, 7, nullptr, ISR_STEP_CALLBACK_INDEX_FCN, 2, ISR_VECT_INT, nullptr, &k, nullptr, 1,
                            &playp->isrp_lookfor);
            isr_record_step_settings(qelmp, ISR_STEP_CALLBACK_INDEX_FCN, 6, &playp->isrp_lookfor);
            const ISR_CMD *call = start >= 1 && start <= playp->isrp_ncmds ? playp->isrp_cmdv[start] : nullptr;
            // A copy of the handle variable: what is played inside the callback cannot change the
            // caller's handle.
            QELM *h = qelmp;
            int r = isr_play_one_level(1, playp, qelmp->qelm_qelmmiscp, &h);
            if (r != 1000) {
                // A 0 means that the search ran through without a match, and the message lists
                // what was looked for. Other results were already reported where they arose.
                if (r == 0) {
                    std::string msg = "QELM_ISR_PLAY: Unable to find matching CALLBACK for for CALL=";
                    msg += call && call->isrc_keyword ? call->isrc_keyword : "";
                    msg += ". Looking for: ";
                    for (const ISR_CMD *w = playp->isrp_lookfor; w; w = w->isrc_next) {
                        msg += "CALLBACK_MATCH=";
                        msg += w->isrc_keyword ? w->isrc_keyword : "";
                        msg += "=";
                        msg += w->isrc_value ? w->isrc_value : "";
                        msg += ", ";
                    }
                    (void)isr_play_error(playp, 0, call ? call->isrc_line : 0, "%s", msg.c_str());
                }
            } else {
                // The search has narrowed the range to the CALLBACK; its contents lie one level
                // deeper than the CALLBACK record.
                playp->isrp_level = level + 1;
                r = isr_play_one_level(0, playp, qelmp->qelm_qelmmiscp, &h);
                answered = r == 0;
            }
        } catch (...) {
            playp->isrp_failed = 1;
        }
        // The whole range of the CALL is put back, so that the next request searches from its
        // beginning and may use the same CALLBACK again.
        playp->isrp_start = start;
        playp->isrp_end = end;
        playp->isrp_level = level;
    }
    if (!answered) qelm_index_set(qelmp, index_no, 1, isr_dummy_index_vect);
    if (playp) {
        /* A report made here ends here: the call that asked goes on. */
        if (playp->isrp_status && playp->isrp_status->isrstat_msg) playp->isrp_status->isrstat_msg[0] = '\0';
        try {
            // Releasing the list has its own guard, because this too runs inside a call of the
            // library.
            isr_free_cmdp(playp, &playp->isrp_lookfor);
        } catch (...) {
            playp->isrp_failed = 1;
        }
    }
}
