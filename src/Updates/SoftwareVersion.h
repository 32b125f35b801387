#pragma once

#include <QString>
#include <compare>
#include <optional>
#include <vector>

// A dotted numeric version ("42", "1.4.2"). Missing trailing components count as zero, so 1.2 == 1.2.0.
class SoftwareVersion {
public:
    // Nothing unless the text is one or more dot-separated runs of digits.
    static std::optional<SoftwareVersion> parse(const QString& text);
    // Whether a version as users see it ("1.4.0", "2.0 beta 3") is fit to show: short, and made of
    // letters, digits, spaces and . + - _ ~ ( ) only.
    static bool isDisplayable(const QString& text);

    std::strong_ordering operator<=>(const SoftwareVersion& other) const;
    bool operator==(const SoftwareVersion& other) const { return std::is_eq(*this <=> other); }

private:
    explicit SoftwareVersion(std::vector<quint64> components) : m_components(std::move(components)) {}

    std::vector<quint64> m_components;
};
