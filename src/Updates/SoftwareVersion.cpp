/*
 * Parses dotted numeric versions into lists of numbers, compares them component by component with
 * missing trailing parts read as zero, and checks user-facing version strings.
 */
#include "Updates/SoftwareVersion.h"

#include <QRegularExpression>

std::optional<SoftwareVersion> SoftwareVersion::parse(const QString& text) {
    // At most nine digits per component keeps each value far below the quint64 limit, so
    // toULongLong cannot overflow; "", ".5" and "1..2" fail.
    static const QRegularExpression format(R"(^\d{1,9}(\.\d{1,9})*$)");
    if (!format.match(text).hasMatch())
        return std::nullopt;
    std::vector<quint64> components;
    for (const auto& part : text.split('.'))
        components.push_back(part.toULongLong());
    return SoftwareVersion(std::move(components));
}

// Example: 1.10 against 1.9 compares 10 with 9 and is newer; 1.2 against 1.2.0 pads the shorter
// with 0 and is equal.
std::strong_ordering SoftwareVersion::operator<=>(const SoftwareVersion& other) const {
    auto count = std::max(m_components.size(), other.m_components.size());
    for (size_t i = 0; i < count; ++i) {
        auto mine = i < m_components.size() ? m_components[i] : 0;
        auto theirs = i < other.m_components.size() ? other.m_components[i] : 0;
        if (auto order = mine <=> theirs; std::is_neq(order))
            return order;
    }
    return std::strong_ordering::equal;
}

bool SoftwareVersion::isDisplayable(const QString& text) {
    // A letter or digit first, then up to 31 more characters, so 32 at most.
    static const QRegularExpression pattern(R"(^[0-9A-Za-z][0-9A-Za-z .+\-_~()]{0,31}$)");
    return pattern.match(text).hasMatch();
}
