#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// One value passed to or read from SQLite, in its storage class.
class SqlValue {
public:
    using Storage = std::variant<std::monostate, std::int64_t, double, QString, QByteArray>;

    SqlValue() = default;
    SqlValue(std::nullopt_t) {}
    SqlValue(int value) : m_value(std::int64_t(value)) {}
    SqlValue(std::int64_t value) : m_value(value) {}
    SqlValue(bool value) : m_value(std::int64_t(value ? 1 : 0)) {}
    SqlValue(double value) : m_value(value) {}
    SqlValue(const char* value) : m_value(QString::fromUtf8(value)) {}
    SqlValue(QString value) : m_value(std::move(value)) {}
    SqlValue(QByteArray blob) : m_value(std::move(blob)) {}
    template <class T> SqlValue(const std::optional<T>& value) {
        if (value)
            *this = SqlValue(*value);
    }

    const Storage& storage() const { return m_value; }
    bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }

    // Readings with SQLite's own conversions between storage classes; NULL reads as absent.
    std::optional<QString> text() const;
    std::optional<double> real() const;
    std::optional<std::int64_t> integer() const;

    bool operator==(const SqlValue&) const = default;

private:
    Storage m_value;
};

// One result row whose columns are read by name.
class Row {
public:
    using ColumnIndex = QHash<QString, int>;

    Row(std::shared_ptr<const ColumnIndex> columns, std::vector<SqlValue> values)
        : m_columns(std::move(columns)), m_values(std::move(values)) {}

    // NULL for a column the row does not have.
    const SqlValue& operator[](const QString& column) const { return at(indexOf(column)); }
    // The position of a column, the same in every row of one result; -1 when absent.
    int indexOf(const QString& column) const { return m_columns->value(column, -1); }
    // NULL for -1.
    const SqlValue& at(int index) const;

private:
    std::shared_ptr<const ColumnIndex> m_columns;
    std::vector<SqlValue> m_values;
};
