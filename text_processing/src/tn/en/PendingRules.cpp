// Rules whose readers are not written yet: each declines every span, so the cascades go on to the next
// rule and finally keep the text as it is.
#include "tn/en/Rules.hpp"

namespace tp::tn::en {

#define TP_TN_PENDING(name) \
    namespace name { std::optional<std::string> parse(std::string_view) { return std::nullopt; } }
TP_TN_PENDING(whitelist)
TP_TN_PENDING(math)
TP_TN_PENDING(roman)
TP_TN_PENDING(money)
TP_TN_PENDING(measure)
TP_TN_PENDING(address)
TP_TN_PENDING(date)
TP_TN_PENDING(time)
TP_TN_PENDING(fraction)
TP_TN_PENDING(electronic)
TP_TN_PENDING(range)
TP_TN_PENDING(telephone)
TP_TN_PENDING(ordinal)
TP_TN_PENDING(decimal)
TP_TN_PENDING(cardinal)
TP_TN_PENDING(serial)
TP_TN_PENDING(word)
#undef TP_TN_PENDING

}  // namespace tp::tn::en
