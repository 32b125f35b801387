/*
 * Converts one SQLite value between storage classes on request, and gives rows a shared NULL for
 * columns they lack. Each reading dispatches on the variant's current alternative through an
 * overload set of lambdas, so every storage class has exactly one conversion.
 */
#include "Storage/SqlValue.h"

namespace {

// Inherits every lambda and pulls each operator() into one overload set, so std::visit calls the
// lambda whose parameter matches the held alternative; an alternative with no matching lambda
// fails to compile.
template <class... F> struct Visitor : F... { using F::operator()...; };
// Spelled out for clang 14, which clang-tidy runs on: it deduces no template arguments of aggregates.
template <class... F> Visitor(F...) -> Visitor<F...>;

} // namespace

// Seventeen significant digits give back the same double when read again, so 0.1 reads as
// "0.10000000000000001"; a blob is taken as UTF-8.
std::optional<QString> SqlValue::text() const {
    return std::visit(
        Visitor{[](std::monostate) -> std::optional<QString> { return std::nullopt; },
                [](std::int64_t value) -> std::optional<QString> { return QString::number(value); },
                [](double value) -> std::optional<QString> { return QString::number(value, 'g', 17); },
                [](const QString& value) -> std::optional<QString> { return value; },
                [](const QByteArray& value) -> std::optional<QString> { return QString::fromUtf8(value); }},
        m_value);
}

std::optional<double> SqlValue::real() const {
    return std::visit(
        Visitor{[](std::monostate) -> std::optional<double> { return std::nullopt; },
                [](std::int64_t value) -> std::optional<double> { return double(value); },
                [](double value) -> std::optional<double> { return value; },
                [](const QString& value) -> std::optional<double> { return value.toDouble(); },
                [](const QByteArray& value) -> std::optional<double> { return value.toDouble(); }},
        m_value);
}

// A double is truncated toward zero: 2.9 reads as 2 and -2.9 as -2.
std::optional<std::int64_t> SqlValue::integer() const {
    return std::visit(
        Visitor{[](std::monostate) -> std::optional<std::int64_t> { return std::nullopt; },
                [](std::int64_t value) -> std::optional<std::int64_t> { return value; },
                [](double value) -> std::optional<std::int64_t> { return std::int64_t(value); },
                [](const QString& value) -> std::optional<std::int64_t> { return value.toLongLong(); },
                [](const QByteArray& value) -> std::optional<std::int64_t> { return value.toLongLong(); }},
        m_value);
}

const SqlValue& Row::at(int index) const {
    // Built once and returned by reference, so the reference stays valid after the call; an index
    // past the last column still reaches vector::at, which throws std::out_of_range.
    static const SqlValue null;
    return index < 0 ? null : m_values.at(size_t(index));
}
