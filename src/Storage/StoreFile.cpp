/*
 * Holds one store's pending writes in order, mirrors them into a JSON journal beside the database,
 * and pushes them into the file once it opens. sync drives every step. It queues the new write and
 * takes up the last run's journal on the first Open pass. It rewrites the journal before and after
 * touching the file, opens the file, writes the queue front to back, and reads the rows when
 * anything settled. The journal is written only after it has been taken up, so the last run's
 * changes are queued before anything can overwrite them.
 */
#include "Storage/StoreFile.h"

#include "Core/Logger.h"
#include "Storage/DatabaseQueue.h"
#include "Storage/StorageError.h"
#include "Storage/StoreLocation.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>

namespace {

// Written into each journal; a journal with another value, or with none, is set aside as damaged
// instead of read.
constexpr int kJournalFormat = 1;

// takeUpJournal maps every name but "side" back to Rows.
QString kindName(StoreWrite::Kind kind) {
    return kind == StoreWrite::Kind::Side ? QStringLiteral("side") : QStringLiteral("rows");
}

} // namespace

StoreFile::StoreFile(QString folderName, StoreSchema schema, Logger& logger)
    : m_folderName(std::move(folderName)), m_schema(std::move(schema)), m_logger(logger) {}

StoreFile::~StoreFile() = default;

StoreSync StoreFile::sync(std::optional<StoreWrite> write, Pass pass, const Reader& read) {
    if (write) {
        m_pending.push_back(std::move(*write));
        // The journal no longer matches m_pending, so the next keepJournal rewrites it, even when
        // passing has stopped.
        m_journalCurrent = false;
    }
    StoreSync sync;
    sync.settledThrough = m_settledThrough;
    // Once stopped, the write only waits in m_pending; lastPass deals with it.
    if (m_stopped)
        return sync;
    if (m_opening && pass == Pass::Open && !m_journalTakenUp)
        takeUpJournal();
    // Kept before the file is tried, which may take a while when another program holds it.
    keepJournal();
    bool reload = pass == Pass::Reload;
    // A successful open returns true, so the rows are read for the first time. A failed one leaves
    // m_queue empty and fills sync.failure.
    if (!m_queue && m_opening && pass == Pass::Open)
        reload = open(sync) || reload;
    if (m_queue) {
        sync.open = true;
        reload = writePending(sync) || reload;
        if (reload && read) {
            try {
                read(*m_queue);
            } catch (const StorageError& error) {
                m_logger.error(m_schema.readFailureLine + error.localizedDescription());
            }
        }
    }
    // Run again after writing, so settled writes drop out of the journal, or the journal is
    // removed when nothing is left.
    keepJournal();
    sync.settledThrough = m_settledThrough;
    // Before startOpening nothing retries. After it, a closed file or a write held back by a
    // temporary failure asks for another Open pass.
    sync.retry = m_opening && (!m_queue || !m_pending.empty());
    return sync;
}

QString StoreFile::journalPath() const {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/" + m_folderName + "/" +
           m_schema.fileName + ".unsaved";
}

void StoreFile::takeUpJournal() {
    // Set first, so a missing or damaged journal is not looked for again, and keepJournal may
    // write over its path from now on.
    m_journalTakenUp = true;
    const auto path = journalPath();
    QFile file(path);
    // No journal that can be opened means no changes from the last run, and m_journalKept stays
    // false.
    if (!file.open(QIODevice::ReadOnly))
        return;
    m_journalKept = true;
    QJsonParseError parsed{};
    auto document = QJsonDocument::fromJson(file.readAll(), &parsed);
    file.close();
    if (parsed.error != QJsonParseError::NoError || document.object()["format"].toInt() != kJournalFormat) {
        // Set aside rather than overwritten by the next changes, for whoever looks into it.
        m_logger.error(
            QStringLiteral("unsaved %1 changes unreadable, set aside: %2").arg(m_schema.changesName, path));
        // QFile::rename does not replace an existing file, so an older .damaged copy is removed
        // first.
        QFile::remove(path + ".damaged");
        QFile::rename(path, path + ".damaged");
        m_journalKept = false;
        return;
    }
    // Changes of the last run, before any of this one.
    auto changes = document.object()["changes"].toArray();
    // Walked back to front with push_front so the journal's order comes ahead of writes already
    // queued: journal [A, B] and pending [C] become [A, B, C]. These writes carry number 0 and no
    // promise.
    for (auto index = changes.size() - 1; index >= 0; --index) {
        auto object = changes[index].toObject();
        StoreWrite write;
        write.kind = object["kind"].toString() == kindName(StoreWrite::Kind::Side) ? StoreWrite::Kind::Side
                                                                                   : StoreWrite::Kind::Rows;
        write.record = object["record"].toObject();
        m_pending.push_front(std::move(write));
    }
    m_journalCurrent = false;
}

void StoreFile::keepJournal() {
    // Before takeUpJournal the path may still hold the last run's changes, which must not be
    // overwritten.
    if (!m_journalTakenUp || m_journalCurrent)
        return;
    if (m_pending.empty()) {
        const auto path = journalPath();
        // A journal that could not be removed and is still there stays not current, so the next
        // call tries again.
        if (m_journalKept && !QFile::remove(path) && QFile::exists(path))
            return;
        m_journalKept = false;
        m_journalCurrent = true;
        return;
    }
    // Only kind and record are saved; numbers and promises do not outlive the run.
    QJsonArray changes;
    for (const auto& write : m_pending)
        changes.append(QJsonObject{{"kind", kindName(write.kind)}, {"record", write.record}});
    QString failure;
    try {
        // Before the file is first opened its folder may not be there yet.
        QSaveFile file(storeFile(m_folderName, m_schema.fileName + ".unsaved"));
        // QSaveFile replaces the journal only on commit, so a failed write leaves the previous
        // journal whole.
        if (file.open(QIODevice::WriteOnly) &&
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
            file.write(QJsonDocument(QJsonObject{{"format", kJournalFormat}, {"changes", changes}})
                           .toJson(QJsonDocument::Compact)) >= 0 &&
            file.commit()) {
            m_lastJournalFailure.clear();
            m_journalKept = true;
            m_journalCurrent = true;
            return;
        }
        failure = file.errorString();
    } catch (const StorageError& error) {
        failure = error.localizedDescription();
    }
    const auto line = QStringLiteral("unsaved %1 changes not kept: %2").arg(m_schema.changesName, failure);
    // Logged once while the same failure repeats; m_journalCurrent stays false, so every later
    // pass tries again.
    if (line != m_lastJournalFailure)
        m_logger.error(line);
    m_lastJournalFailure = line;
}

bool StoreFile::open(StoreSync& sync) {
    try {
        m_path = storeFile(m_folderName, m_schema.fileName);
        auto queue = std::make_unique<DatabaseQueue>(m_path);
        m_schema.prepare(*queue);
        // Assigned only after prepare succeeds. On a throw the local queue is destroyed here, and
        // the next Open pass starts over.
        m_queue = std::move(queue);
    } catch (const StorageError& error) {
        // Without the folder the file's place is still what the user needs to look at.
        if (m_path.isEmpty())
            m_path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/" +
                     m_folderName + "/" + m_schema.fileName;
        const auto line = m_schema.openFailureLine + error.localizedDescription();
        // Tried again and again while it lasts: said once.
        if (line != m_lastFailure)
            m_logger.error(line);
        m_lastFailure = line;
        sync.failure = StoreSync::Failure{m_path, error.reason()};
        return false;
    }
    m_lastFailure.clear();
    return true;
}

bool StoreFile::writePending(StoreSync& sync) {
    bool settled = false;
    while (!m_pending.empty()) {
        auto& write = m_pending.front();
        try {
            // The front stays in m_pending until it settles, so a temporary failure keeps it and
            // everything after it in their order.
            m_queue->write([&](Database& database) { m_schema.write(database, write.record); });
            if (write.done)
                write.done->finish();
        } catch (const StorageError& error) {
            const auto line = m_schema.failureLine(write.record) + error.localizedDescription();
            if (line != m_lastFailure)
                logFailure(write, line);
            m_lastFailure = line;
            // Only a Rows failure goes to the store, and only the first one of a pass.
            if (write.kind == StoreWrite::Kind::Rows && !sync.failure)
                sync.failure = StoreSync::Failure{m_path, error.reason()};
            // Kept, with everything after it, until the file takes writes again.
            if (error.isTemporary())
                return settled;
            // It will not succeed later either: the rows read next show the file without it.
            if (write.done) {
                write.done->setException(std::make_exception_ptr(error));
                write.done->finish();
            }
        }
        // Reached on success and on a permanent failure alike: either way the write is settled and
        // leaves the queue and the journal.
        m_lastFailure.clear();
        // The max is taken because journal writes carry number 0, so settling one after write 5
        // keeps 5.
        m_settledThrough = std::max(m_settledThrough, write.number);
        m_pending.pop_front();
        m_journalCurrent = false;
        settled = true;
    }
    // Any settled write makes sync read the rows again.
    return settled;
}

void StoreFile::lastPass() {
    // Cleared so this one pass runs; with no reader the rows are not read.
    m_stopped = false;
    sync(std::nullopt, Pass::Open, {});
    if (m_pending.empty())
        return;
    // The changes survive to the next launch only when the journal was written and matches what is
    // left; otherwise they are lost and logged as an error.
    if (m_journalKept && m_journalCurrent)
        m_logger.warn(QStringLiteral("%1 changes kept for the next launch: %2")
                          .arg(m_schema.changesName)
                          .arg(m_pending.size()));
    else
        m_logger.error(
            QStringLiteral("%1 changes not saved: %2").arg(m_schema.changesName).arg(m_pending.size()));
}

void StoreFile::logFailure(const StoreWrite& write, const QString& line) const {
    if (write.kind == StoreWrite::Kind::Side)
        m_logger.warn(line);
    else
        m_logger.error(line);
}
