/*
 * Keeps an XDG autostart desktop entry for one executable. registerItem writes the entry
 * atomically, with the executable quoted into Exec, and turns autostart on. status reads the entry
 * back, checks the off switches, decodes Exec and checks that its program can still be run.
 * unregisterItem deletes the entry. The only state is the four constructor strings; each call
 * reads or writes the file afresh.
 */
#include "Platform/Autostart/XdgAutostartLoginItem.h"

#include "Core/BundleInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>
#include <filesystem>

namespace {

// Desktop-entry Exec quoting: the argument in double quotes with ", `, $ and \ escaped, % doubled
// (a field code otherwise), then every backslash escaped once more for the string value.
QString quotedExecArgument(const QString& argument) {
    // Example: a$b%c becomes a\$b%%c in this loop, a\\$b%%c after the doubling below, and
    // "a\\$b%%c" in the file.
    QString quoted;
    for (auto ch : argument) {
        if (ch == '"' || ch == '`' || ch == '$' || ch == '\\')
            quoted += '\\';
        quoted += ch;
        if (ch == '%')
            quoted += '%';
    }
    quoted.replace("\\", "\\\\");
    return '"' + quoted + '"';
}

QString unquotedExecProgram(QString exec) {
    // The string-level escaping is undone first: "a\\$b%%c" becomes "a\$b%c" here, and the loop
    // below yields a$b%c. Unquoted values give only their first space-separated word.
    exec = exec.trimmed().replace("\\\\", "\\").replace("%%", "%");
    if (!exec.startsWith('"'))
        return exec.section(' ', 0, 0);
    QString program;
    // Starts after the opening quote; a backslash takes the next character literally, and the
    // first unescaped quote ends the program. Without a closing quote, the rest of the line is
    // taken.
    for (qsizetype i = 1; i < exec.size(); ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size()) {
            program += exec[++i];
            continue;
        }
        if (exec[i] == '"')
            break;
        program += exec[i];
    }
    return program;
}

QString runningExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    // Empty when /proc/self/exe cannot be read, for example when no procfs is mounted.
    return error ? QString() : QString::fromStdString(path.string());
}

} // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(QString autostartDirectory, QString entryId, QString displayName,
                                             QString executable)
    : m_autostartDirectory(std::move(autostartDirectory)), m_entryId(std::move(entryId)),
      m_displayName(std::move(displayName)), m_executable(std::move(executable)) {}

XdgAutostartLoginItem XdgAutostartLoginItem::forThisApplication() {
    auto bundle = BundleInfo::main();
    auto config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return XdgAutostartLoginItem(config + "/autostart", bundle.bundleIdentifier(), bundle.displayName(),
                                 runningExecutable());
}

QString XdgAutostartLoginItem::entryPath() const {
    return m_autostartDirectory + "/" + m_entryId + ".desktop";
}

LoginItemService::Status XdgAutostartLoginItem::status() const {
    // A missing or unreadable entry counts as not registered.
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return Status::NotRegistered;
    QString program;
    bool switchedOff = false;
    QTextStream stream(&file);
    while (!stream.atEnd()) {
        // Lines are matched as exact trimmed text. The last Exec line wins, and either off switch
        // anywhere in the file is enough.
        auto line = stream.readLine().trimmed();
        if (line.startsWith("Exec="))
            program = unquotedExecProgram(line.mid(5));
        else if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            switchedOff = true;
    }
    // A switched-off entry reports requiring approval even when its program is gone.
    if (switchedOff)
        return Status::RequiresApproval;
    if (program.isEmpty() || !QFileInfo(program).isExecutable())
        return Status::NotFound;
    return Status::Enabled;
}

std::optional<QString> XdgAutostartLoginItem::registerItem() {
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(m_autostartDirectory))
        return QString("Could not create the folder %1.").arg(m_autostartDirectory);
    // QSaveFile replaces the entry only on commit, so a failed write leaves any earlier entry
    // intact. A successful write also drops an off switch the user had set.
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return QString("Could not write %1: %2").arg(entryPath(), file.errorString());
    QTextStream stream(&file);
    stream << "[Desktop Entry]\n"
           << "Type=Application\n"
           << "Name=" << m_displayName << "\n"
           << "Exec=" << quotedExecArgument(m_executable) << "\n"
           << "X-GNOME-Autostart-enabled=true\n";
    stream.flush();
    if (!file.commit())
        return QString("Could not write %1: %2").arg(entryPath(), file.errorString());
    return std::nullopt;
}

std::optional<QString> XdgAutostartLoginItem::unregisterItem() {
    QFile file(entryPath());
    // An entry that is already absent counts as removed.
    if (!file.exists() || file.remove())
        return std::nullopt;
    return QString("Could not remove %1: %2").arg(entryPath(), file.errorString());
}
