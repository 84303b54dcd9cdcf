// Written form → spoken form (the rules in code) → written form (the spoken-form readers) gives back the
// written form, for numbers, years, decimals, money, dates and times drawn at random in the written forms
// that both directions specify.
//
// Forms that are not inverse by design (each direction does what it should, but they meet another form):
// - Numbers: 0 (the reader keeps "zero" a word); leading zeros (0123 is spelled and comes back as 123);
//   digit grouping (1,234 comes back as 1234); five or more digits, which are spelled and read back as a
//   grouped telephone number (12345 as 123-45); round thousands, millions and so on (5000 is "five
//   thousand" and comes back as "5 thousand"); values from 2 × 10^21, which are spelled.
// - Years (the four-digit numbers 1000 to 2099 that are not whole hundreds are read as years): 1000 to
//   1099 ("ten oh five" is no spoken year), 1101 to 1109 and 1201 to 1209 ("eleven oh five" is a clock
//   time, 11:05), and 2020, 2030, ..., 2090 ("twenty twenty" alone is not read as a year).
// - Decimals: the scale letters (2.5 K) and negative numbers with a scale word (-5 million comes back
//   as -5000000).
// - Money: every sign but $ (and ¥ and ₩ only with million, billion or trillion); grouping; "thousand" as a
//   scale ($5 thousand comes back as $5000); whole millions, billions and trillions without a scale word
//   ($2000000 comes back as $2 million); one dollar with cents and one cent after dollars ("one dollar
//   fifty cents" and "five dollars one cent" are not read); cents with one digit or none ($5.5, $.5, $5.00
//   come back as $5.50, $0.50, $5); amounts of 1000 and more that end in whole hundreds ($1200, whose
//   reading of "... thousand two hundred dollars" the money reader leaves open); three or more digits after
//   the point that end in 0 ($1.230 is said as one dollar twenty three cents); rates ($15/hr).
// - Dates: capitals and commas (January 5, 2020 comes back as january 5 2020), numeric dates (01/05/2020),
//   decades other than the twenties to nineties of 19 and 20 ('80s, 1910s, 2010s, 1900s, 2000s), quarters,
//   eras (500 BC comes back as 500BC) and years 1000 to 1099.
// - Times: hours without a leading zero (5:30 comes back as 05:30), hours 0 and 13 to 23, hours 10 to 12
//   with minutes from 10 on and no meridiem or zone, lower-case meridiems (p.m. comes back as P.M.), three-
//   part times (1:30:15), the UTC zone, and 7:11 ("seven eleven" is the whitelist's shop name, 7-eleven).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "text_processing.h"

namespace round_trip_tests {

std::string taken(char* text) {
    std::string out = text ? text : "NULL";
    nemo_free_string(text);
    return out;
}

// Written → spoken → written for `count` forms from `make`.
void expectRoundTrips(const std::function<std::string(std::mt19937&)>& make, int count, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
        std::string written = make(rng);
        std::string spoken = taken(nemo_tn_normalize(written.c_str()));
        EXPECT_EQ(taken(nemo_normalize(spoken.c_str())), written) << written << " was said as \"" << spoken << '"';
    }
}

int64_t uniform(std::mt19937& rng, int64_t from, int64_t to) {
    return std::uniform_int_distribution<int64_t>(from, to)(rng);
}

std::string twoDigits(int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

TEST(RoundTrip, Numbers) {
    expectRoundTrips([](std::mt19937& rng) {
        switch (uniform(rng, 0, 3)) {
            case 0: return std::to_string(uniform(rng, 1, 999));
            case 1: {
                int64_t v = uniform(rng, 2100, 9999);
                return std::to_string(v % 1000 == 0 ? v + 1 : v);
            }
            case 2: return std::to_string(uniform(rng, 10, 20) * 100);  // whole hundreds are no years
            default: return "-" + std::to_string(uniform(rng, 1, 1000000000000000LL));
        }
    }, 400, 1);
}

TEST(RoundTrip, Years) {
    expectRoundTrips([](std::mt19937& rng) {
        int64_t y;
        do {
            y = uniform(rng, 1100, 2099);
        } while (y % 100 == 0 || (y > 1100 && y < 1110) || (y > 1200 && y < 1210) || (y >= 2020 && y % 10 == 0));
        return std::to_string(y);
    }, 300, 2);
}

TEST(RoundTrip, Decimals) {
    expectRoundTrips([](std::mt19937& rng) {
        std::string fraction = std::to_string(uniform(rng, 0, 999999)).substr(0, static_cast<size_t>(uniform(rng, 1, 4)));
        std::string whole = uniform(rng, 0, 4) == 0 ? "" : std::to_string(uniform(rng, 0, 99999999));
        std::string out = (uniform(rng, 0, 3) == 0 ? "-" : "") + whole + "." + fraction;
        if (out[0] != '-' && uniform(rng, 0, 3) == 0) {
            static const char* scales[] = {" thousand", " million", " billion", " trillion"};
            out += scales[uniform(rng, 0, 3)];
        }
        return out;
    }, 400, 3);
}

TEST(RoundTrip, Money) {
    expectRoundTrips([](std::mt19937& rng) -> std::string {
        switch (uniform(rng, 0, 5)) {
            case 0: {  // whole dollars
                int64_t v = uniform(rng, 0, 999999);
                if (v >= 1000 && v % 100 == 0) ++v;
                return "$" + std::to_string(v);
            }
            case 1: return "$" + std::to_string(uniform(rng, 2, 99999)) + "." + twoDigits(uniform(rng, 2, 99));
            case 2: return "$0." + twoDigits(uniform(rng, 1, 99));
            case 3: {  // three digits after the point, the last not 0: said digit by digit
                int64_t fraction = uniform(rng, 10, 99) * 10 + uniform(rng, 1, 9);
                return "$" + std::to_string(uniform(rng, 0, 999)) + "." + std::to_string(fraction);
            }
            case 4: {
                static const char* scales[] = {" million", " billion", " trillion"};
                std::string amount = std::to_string(uniform(rng, 1, 999));
                if (uniform(rng, 0, 1) == 0) amount += "." + std::to_string(uniform(rng, 1, 99));
                return "$" + amount + scales[uniform(rng, 0, 2)];
            }
            default: return (uniform(rng, 0, 1) == 0 ? "\u00a5" : "\u20a9") + std::to_string(uniform(rng, 1, 999)) +
                            (uniform(rng, 0, 1) == 0 ? " million" : " billion");
        }
    }, 400, 4);
}

TEST(RoundTrip, Dates) {
    static const char* months[] = {"january", "february", "march",     "april",   "may",      "june",
                                   "july",    "august",   "september", "october", "november", "december"};
    expectRoundTrips([](std::mt19937& rng) {
        std::string month = months[uniform(rng, 0, 11)];
        std::string day = std::to_string(uniform(rng, 1, 31));
        int64_t year = uniform(rng, 1100, 2099);
        switch (uniform(rng, 0, 3)) {
            case 0: return month + " " + day;
            case 1: return month + " " + day + " " + std::to_string(year);
            case 2: return day + " " + month + " " + std::to_string(year);
            default: return std::to_string(uniform(rng, 19, 20) * 100 + uniform(rng, 2, 9) * 10) + "s";  // 1920s to 2090s
        }
    }, 400, 5);
}

TEST(RoundTrip, Times) {
    expectRoundTrips([](std::mt19937& rng) {
        static const char* endings[] = {"", " A.M.", " P.M.", " GMT", " EST", " PST", " CST", " MST", " P.M. EST"};
        std::string ending = endings[uniform(rng, 0, 8)];
        int64_t hour = uniform(rng, 1, 12);
        int64_t minute = uniform(rng, 0, 59);
        if (ending.empty() && hour >= 10 && minute >= 10) minute %= 10;
        if (hour == 7 && minute == 11) minute = 12;
        return twoDigits(hour) + ":" + twoDigits(minute) + ending;
    }, 400, 6);
}

}  // namespace round_trip_tests
