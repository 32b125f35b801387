/*
 * Checks that DateText writes one fixed local afternoon in each locale's short and medium styles.
 * It also checks that converting the value to UTC beforehand leaves the text unchanged.
 */
#include "Support/QtPrinters.h"
#include "Text/DateText.h"

#include <gtest/gtest.h>

namespace {

// A wall-clock time in the machine's zone, which ICU formats in as well.
const QDateTime kAfternoon(QDate(2024, 12, 16), QTime(14, 5, 9));

TEST(DateText, WritesShortAndMediumStylesOfTheLocale) {
    const struct {
        const char* locale;
        QString shortText;
        // The en_US texts put a narrow no-break space, not a plain space, between the time and PM.
        QString mediumText;
    } table[] = {
        {"en_US", u"12/16/24, 2:05\u202FPM"_qs, u"Dec 16, 2024, 2:05:09\u202FPM"_qs},
        {"en_GB", u"16/12/2024, 14:05"_qs, u"16 Dec 2024, 14:05:09"_qs},
        {"de_DE", u"16.12.24, 14:05"_qs, u"16.12.2024, 14:05:09"_qs},
    };
    for (const auto& row : table) {
        DateText text(row.locale);
        EXPECT_EQ(text.shortDateTime(kAfternoon), row.shortText) << row.locale;
        EXPECT_EQ(text.mediumDateTime(kAfternoon), row.mediumText) << row.locale;
    }
}

TEST(DateText, FormatsTheSameInstantWhateverZoneTheValueCarries) {
    DateText text("en_US");
    // Both values are the same instant, so the output must not follow the zone the value carries.
    EXPECT_EQ(text.mediumDateTime(kAfternoon.toUTC()), text.mediumDateTime(kAfternoon));
}

} // namespace
