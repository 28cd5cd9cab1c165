// A single bond for the tests of single-bond deals: the 6 % domestic bond
// dated 15 January 1990, semi-annual to 15 January 2030, face 1,000,000,
// and a bond record with room for 200 coupon periods.
#ifndef TESTS_SUPPORT_BOND_FIXTURE_H
#define TESTS_SUPPORT_BOND_FIXTURE_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/calc/cmobd.h"
#include "engine/calcbridge/cmopibond.h"

namespace testsupport {

// Returned by value, so a test can alter one field without touching another test's bond. The dates
// must agree with the frequency of 2: the first payment, 19900715, falls six months after the
// dated date, and the last regular one, 20290715, six months before maturity.
inline PIBOND six_percent_bond()
{
    PIBOND p;
    // Fields not assigned below stay zero.
    memset(&p, 0, sizeof p);
    p.pib_coupon = 6.0;
    p.pib_daycount_code = '1';
    p.pib_maturity = 20300115;
    p.pib_dated_date = 19900115;
    p.pib_first_pay_date = 19900715;
    p.pib_last_reg_pay_date = 20290715;
    snprintf(p.pib_country, sizeof p.pib_country, "USA");
    snprintf(p.pib_market_code, sizeof p.pib_market_code, "   ");
    snprintf(p.pib_freq_code, sizeof p.pib_freq_code, "22");
    p.pib_is_domestic = 1;
    p.pib_pay_freq = 2;
    p.pib_issue_size = 1000000.0;
    p.pib_outstanding = 1000000.0;
    p.pib_no_call_put = 1;
    return p;
}

// The pointers in b lead into this object's own vectors, so use the record in place: a copy's b
// would still point at the source's buffers.
struct BondRecord {
    BOND b{};
    // cpn must stay first, since the others are initialised as copies of it.
    std::vector<double> cpn = std::vector<double>(200), time = cpn, cf = cpn, prin = cpn, inte = cpn, bal = cpn,
                        sink = cpn;
    std::vector<int64_t> pay = std::vector<int64_t>(200);
    BondRecord()
    {
        b.bd_n_cpn = 200;
        b.bd_v_cpn = cpn.data();
        b.bd_v_time = time.data();
        b.bd_v_cf = cf.data();
        b.bd_v_prin = prin.data();
        b.bd_v_int = inte.data();
        b.bd_v_bal = bal.data();
        b.bd_v_paydate = pay.data();
        b.bd_v_sink = sink.data();
    }
};

} // namespace testsupport

#endif
