#pragma once

#include <QDateTime>
#include <QHash>
#include <QMetaType>
#include <QString>
#include <cstdint>
#include <optional>

// stt rows are dictation rules applied to recognised text; local rows are recorded edits only.
enum class CorrectionAppliesTo { Local, Stt };

inline QString appliesToText(CorrectionAppliesTo appliesTo) {
    return appliesTo == CorrectionAppliesTo::Stt ? QStringLiteral("stt") : QStringLiteral("local");
}

// One stored correction: the text as recognised or written, and the text the user wants instead.
struct CorrectionRow {
    std::optional<std::int64_t> dbID;
    QString fromText;
    QString toText;
    std::int64_t count = 1;
    QDateTime lastSeen;
    bool isProperNoun = false;
    // True for rules the user added and for imported rules; false for learned edits.
    bool userManaged = false;
    CorrectionAppliesTo appliesTo = CorrectionAppliesTo::Local;

    // Identity in lists: "db:<dbID>", or "pair:<from>|<to>" for a row not yet stored.
    QString id() const {
        return dbID ? QStringLiteral("db:%1").arg(*dbID) : QStringLiteral("pair:%1|%2").arg(fromText, toText);
    }

    bool operator==(const CorrectionRow&) const = default;
};

inline size_t qHash(const CorrectionRow& row, size_t seed = 0) {
    return qHashMulti(seed, row.dbID.value_or(-1), row.dbID.has_value(), row.fromText, row.toText, row.count,
                      row.lastSeen, row.isProperNoun, row.userManaged, int(row.appliesTo));
}

Q_DECLARE_METATYPE(CorrectionRow)
