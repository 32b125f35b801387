/*
 * Formats points in time for one locale through two ICU formatters, one short style and one
 * medium, built once in the constructor and owned by the object. Each call turns the time into
 * milliseconds since the epoch, ICU's UDate, and copies the UTF-16 result into a QString.
 */
#include "Text/DateText.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>

namespace {

// The same style is used for date and time, so kShort yields a short date with a short time. The
// locale name reaches ICU as UTF-8.
std::unique_ptr<icu::DateFormat> formatter(icu::DateFormat::EStyle style, const QString& localeName) {
    return std::unique_ptr<icu::DateFormat>(
        icu::DateFormat::createDateTimeInstance(style, style, icu::Locale(localeName.toUtf8().constData())));
}

QString format(const icu::DateFormat* formatter, const QDateTime& time) {
    // ICU builds a formatter for any locale name; none comes back only when it runs out of memory.
    if (!formatter)
        return time.toString(Qt::ISODate);
    icu::UnicodeString text;
    formatter->format(static_cast<UDate>(time.toMSecsSinceEpoch()), text);
    // UnicodeString and QString are both UTF-16, so the buffer copies across unit for unit.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace

DateText::DateText(const QString& localeName)
    : m_short(formatter(icu::DateFormat::kShort, localeName)),
      m_medium(formatter(icu::DateFormat::kMedium, localeName)) {}

// Defined here, where icu::DateFormat is a complete type, so that unique_ptr can delete it.
DateText::~DateText() = default;

QString DateText::shortDateTime(const QDateTime& time) const {
    return format(m_short.get(), time);
}

QString DateText::mediumDateTime(const QDateTime& time) const {
    return format(m_medium.get(), time);
}
