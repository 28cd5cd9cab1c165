/*
 * Defines the section functions under the names the writer calls and steers them through the one
 * live WcduSections. Each goes first through section(), which records the call and may raise, and
 * then either runs the library's pieces or does no more than report a preset balance.
 */
#include "support/wcdu_sections_double.h"

#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/runtime/cmoerr.h"

namespace {

testsupport::WcduSections *active = nullptr;

void section(WCDU_STATE *ws, const char *name)
{
    if (!active) cm_not_yet_supported(ws->ws_cmop, name);
    // Recorded before the failure check, so the section that raises is still the last entry in
    // calls.
    active->calls.push_back(name);
    if (active->fail_in == name) cm_errdie(ws->ws_cmop, CM_ERRLEVEL_FATAL, nullptr, "section failed", "", "");
}

} // namespace

namespace testsupport {

WcduSections::WcduSections() { active = this; }
WcduSections::~WcduSections() { active = nullptr; }

} // namespace testsupport

void wcdu_write_distributions(WCDU_STATE *ws)
{
    section(ws, "distributions");
    if (active->real_sections) wcdu_dist_section(ws);
}
void wcdu_write_group_states(WCDU_STATE *ws)
{
    section(ws, "group_states");
    if (active->real_sections) wcdu_group_shift_and_loss(ws);
}
void wcdu_write_blocks(WCDU_STATE *ws)
{
    section(ws, "blocks");
    // The library's section returns here, so the preset balance does not overwrite what it left in
    // ws.
    if (active->real_sections) return wcdu_blocks_section(ws);
    ws->ws_blocks_bal = active->blocks_bal;
}
void wcdu_write_group_tables(WCDU_STATE *ws)
{
    section(ws, "group_tables");
    if (!active->real_sections) return;
    wcdu_group_io_list(ws);
    wcdu_write_hedge_dates_legs(ws);
    wcdu_group_loanstat_lines(ws);
    wcdu_group_deal_settings(ws);
}
void wcdu_write_redemptions(WCDU_STATE *ws)
{
    section(ws, "redemptions");
    if (active->real_sections) wcdu_redemption_section(ws);
}
void wcdu_write_misc(WCDU_STATE *ws)
{
    section(ws, "misc");
    if (active->real_sections) wcdu_misc_section(ws);
}
void wcdu_write_variance_stats(WCDU_STATE *ws)
{
    section(ws, "variance_stats");
    if (active->real_sections) wcdu_var_section(ws);
}
void wcdu_write_collateral(WCDU_STATE *ws)
{
    section(ws, "collateral");
    if (active->real_collateral || active->real_sections) return wcdu_collat_section(ws);
    ws->ws_collat_bal = active->collat_bal;
}
