#pragma once

#include <QDateTime>
#include <QString>
#include <memory>
#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class DateFormat;
U_NAMESPACE_END

// Points in time as the user's locale writes them, through ICU's date and time styles.
class DateText {
public:
    // localeName as ICU and QLocale spell it, such as "en_US".
    explicit DateText(const QString& localeName);
    ~DateText();
    DateText(const DateText&) = delete;
    DateText& operator=(const DateText&) = delete;

    // Short date and short time: "12/16/24, 2:05 PM" in en_US.
    QString shortDateTime(const QDateTime& time) const;
    // Medium date and medium time: "Dec 16, 2024, 2:05:09 PM" in en_US.
    QString mediumDateTime(const QDateTime& time) const;

private:
    std::unique_ptr<icu::DateFormat> m_short;
    std::unique_ptr<icu::DateFormat> m_medium;
};
