/*
** The verdict of the asset-formula scaling check on a formula's balance
** powers. A formula passes when both its lowest and its highest power are 1;
** every other outcome names how it scales.
*/
#include "engine/parse/cmoassetexpr.h"

#include "engine/parse/cmopars_int.h"

namespace {

constexpr double kUndecided = -100;

std::string report(const char *kind, int n, const char *text, const std::string &tail)
{
    return cmopars_fmt("Asset %s formula (count %d) (%s) does not scale with asset balance - ", kind, n, text) + tail;
}

std::string whole_power(double p) { return cmopars_fmt("it scales with power %.0f of asset balance", p); }
std::string portion_power(double p) { return cmopars_fmt("portion of it scales with power %.0f of asset balance", p); }

} // namespace

std::string cm_asset_expr_BO_verdict(double lo, double hi, const std::function<double()> &mode20, const char *kind,
                                     int n, const char *text)
{
    if (lo == kUndecided) lo = hi;
    if (lo == kUndecided && hi == kUndecided) return "";
    if (hi == kUndecided) hi = lo;
    if (hi > 1)
        return report(kind, n, text, lo == hi ? whole_power(hi) : portion_power(hi));
    if (hi == 1 && lo == 0) {
        if (mode20() == 1)
            return report(kind, n, text, "portion of it scales as a constant - check LOANVAL CLUSTER setting");
    }
    if (lo == 1 && hi == 1) return "";
    if (lo == hi && lo != 0) return report(kind, n, text, whole_power(lo));
    if (lo == hi) return report(kind, n, text, "it scales as a constant");
    if (lo == 0) return report(kind, n, text, "portion of it scales as a constant");
    return report(kind, n, text, portion_power(hi));
}
