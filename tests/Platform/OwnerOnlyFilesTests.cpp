/*
 * Tests the helpers that keep the program's files to their owner, using real system calls inside
 * scratch folders. The helpers prepare a private folder, create a fresh file, recognise the user's
 * own regular files, tighten a tree, and restrict files made later. Results are judged by the
 * permission bits that lstat reports and by the helpers' refusals or errno values. The fixtures
 * plant hostile layouts: symbolic links, FIFOs, group- or world-writable folders and, running as
 * root, files handed to the nobody user. A Umask guard keeps changes to the process mask within a
 * single test.
 */
#include "Platform/Files/OwnerOnlyFiles.h"
#include "Support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <functional>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// lstat reads a link's own mode, not its target's. The 07777 mask keeps the permission, setuid,
// setgid and sticky bits and drops the file-type bits, so 0700 compares directly.
mode_t modeOf(const QString& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

void setMode(const QString& path, mode_t mode) {
    // A fatal assertion in a void helper returns only from the helper, so the calling test carries
    // on.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

// Another user's: the tests run as root, who can give a file away.
void giveToAnotherUser(const QString& path) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // If the tests ran as nobody, giving the file away would not make it another user's, so that
    // case is stopped here.
    ASSERT_NE(nobody->pw_uid, ::geteuid());
    // lchown changes the ownership of a link itself, not of the file it points to.
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid), 0)
        << "run the tests as root";
}

void makeFolder(const QString& path, mode_t mode) {
    ASSERT_EQ(::mkdir(QFile::encodeName(path).constData(), mode), 0);
    // mkdir is subject to the umask, so the chmod afterwards sets the exact mode. For example,
    // 0777 under a 022 mask would otherwise become 0755.
    setMode(path, mode);
}

void makeLink(const QString& target, const QString& link) {
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

// The umask for the life of the object.
class Umask {
public:
    // umask returns the mask it replaces; that value is kept so the destructor can put it back.
    // Copying is deleted so the old mask is restored only once.
    explicit Umask(mode_t mask) : m_previous(::umask(mask)) {}
    ~Umask() { ::umask(m_previous); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t m_previous;
};

// refusal is a format whose %1 is replaced by the tested path before a prefix comparison.
struct FolderCase {
    const char* name;
    // Puts what is found at the path; nothing for a missing folder.
    std::function<void(const QString& path, const ScratchDirectory& scratch)> plant;
    // The start of the refusal, or empty when the folder is taken.
    QString refusal;
};

class PrivateDirectory : public ::testing::TestWithParam<FolderCase> {};

TEST_P(PrivateDirectory, IsTakenOnlyWhenItIsTheUsersAlone) {
    ScratchDirectory scratch;
    auto path = scratch.file("Orlavine");
    GetParam().plant(path, scratch);
    auto refused = preparePrivateDirectory(path);
    if (GetParam().refusal.isEmpty()) {
        // value_or prints the unexpected refusal text if the folder was refused.
        EXPECT_EQ(refused, std::nullopt) << refused.value_or("").toStdString();
        // Accepted folders end up 0700 even when they started missing or at 0755, so taking a
        // folder also creates or tightens it.
        EXPECT_EQ(modeOf(path), mode_t(0700));
        EXPECT_TRUE(QFileInfo(path).isDir());
        return;
    }
    ASSERT_TRUE(refused.has_value());
    // Only the start of the message is compared, so the wording may go on after it.
    EXPECT_TRUE(refused->startsWith(GetParam().refusal.arg(path))) << refused->toStdString();
}

// A link to the user's own 0700 folder is still refused as not a folder, so the path is judged
// without following links.
INSTANTIATE_TEST_SUITE_P(
    Folders, PrivateDirectory,
    ::testing::Values(FolderCase{"Missing", [](const QString&, const ScratchDirectory&) {}, {}},
                      FolderCase{"OwnAndOpenToReading",
                                 [](const QString& path, const ScratchDirectory&) { makeFolder(path, 0755); },
                                 {}},
                      FolderCase{"OwnButWritableByAll",
                                 [](const QString& path, const ScratchDirectory&) { makeFolder(path, 0777); },
                                 "The folder %1 can be changed by other users"},
                      FolderCase{"OwnButWritableByTheGroup",
                                 [](const QString& path, const ScratchDirectory&) { makeFolder(path, 0770); },
                                 "The folder %1 can be changed by other users"},
                      FolderCase{"PlantedByAnotherUser",
                                 [](const QString& path, const ScratchDirectory&) {
                                     makeFolder(path, 0700);
                                     giveToAnotherUser(path);
                                 },
                                 "The folder %1 belongs to another user"},
                      FolderCase{"ALinkToAFolderOfTheUsers",
                                 [](const QString& path, const ScratchDirectory& scratch) {
                                     makeFolder(scratch.file("elsewhere"), 0700);
                                     makeLink(scratch.file("elsewhere"), path);
                                 },
                                 "%1 is not a folder"},
                      FolderCase{
                          "AFile",
                          [](const QString& path, const ScratchDirectory&) { writeFile(path, "in the way"); },
                          "%1 is not a folder"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrivateFile, IsNewAndOwnerOnlyAndNeverFollowsALink) {
    ScratchDirectory scratch;
    // A 022 mask would allow group and other read, so getting 0600 shows the helper itself keeps
    // those bits off.
    Umask open(022);
    auto path = scratch.file("rec-A.wav");
    auto created = createPrivateFile(path);
    ASSERT_GE(created.descriptor, 0);
    ::close(created.descriptor);
    EXPECT_EQ(modeOf(path), mode_t(0600));

    // Creation must be exclusive. A second call on the same path fails with errno EEXIST in
    // errorNumber instead of opening the old file.
    auto again = createPrivateFile(path);
    EXPECT_EQ(again.descriptor, -1);
    EXPECT_EQ(again.errorNumber, EEXIST) << "an existing file is never reused";

    // A link planted where the next recording goes would let its owner read or swap it.
    auto target = scratch.file("target.wav");
    // The link dangles. Opening it must fail rather than create the target through it.
    makeLink(target, scratch.file("rec-B.wav"));
    auto planted = createPrivateFile(scratch.file("rec-B.wav"));
    EXPECT_EQ(planted.descriptor, -1);
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(OwnRegularFile, IsAFileOfTheUsersThatIsNotALink) {
    ScratchDirectory scratch;
    writeFile(scratch.file("own.wav"), "RIFF");
    writeFile(scratch.file("theirs.wav"), "RIFF");
    giveToAnotherUser(scratch.file("theirs.wav"));
    makeLink(scratch.file("own.wav"), scratch.file("link.wav"));
    makeFolder(scratch.file("folder.wav"), 0700);
    ASSERT_EQ(::mkfifo(QFile::encodeName(scratch.file("fifo.wav")).constData(), 0600), 0);

    EXPECT_TRUE(isOwnRegularFile(scratch.file("own.wav")));
    // Each of these must be rejected: another user's file, a link even to the user's own file, a
    // folder, a FIFO, and a missing path.
    for (const char* name : {"theirs.wav", "link.wav", "folder.wav", "fifo.wav", "missing.wav"})
        EXPECT_FALSE(isOwnRegularFile(scratch.file(name))) << name;
}

TEST(TightenToOwner, TakesOthersAccessOffEverythingInsideButNotOffWhatLinksPointTo) {
    ScratchDirectory scratch;
    auto root = scratch.file("Orlavine");
    makeFolder(root, 0755);
    makeFolder(root + "/Audio", 0755);
    writeFile(root + "/history.sqlite", "db");
    writeFile(root + "/Audio/ID.wav", "RIFF");
    writeFile(scratch.file("outside.txt"), "not ours to change");
    for (const auto& file : {root + "/history.sqlite", root + "/Audio/ID.wav", scratch.file("outside.txt")})
        setMode(file, 0644);
    // The link inside the tree points at a file outside it, which must keep its 0644.
    makeLink(scratch.file("outside.txt"), root + "/link.txt");

    // Folders become 0700 and files 0600 at every depth.
    tightenToOwner(root);
    EXPECT_EQ(modeOf(root), mode_t(0700));
    EXPECT_EQ(modeOf(root + "/Audio"), mode_t(0700));
    EXPECT_EQ(modeOf(root + "/history.sqlite"), mode_t(0600));
    EXPECT_EQ(modeOf(root + "/Audio/ID.wav"), mode_t(0600));
    EXPECT_EQ(modeOf(scratch.file("outside.txt")), mode_t(0644));
    // A root that does not exist is only required to return.
    tightenToOwner(scratch.file("missing"));
}

TEST(RestrictNewFilesToOwner, FilesAndFoldersCreatedAfterwardsAreTheOwnersAlone) {
    ScratchDirectory scratch;
    // The guard sets 022 first and restores the previous mask at the end, so whatever
    // restrictNewFilesToOwner changes in the process mask does not outlive the test.
    Umask restore(022);
    restrictNewFilesToOwner();
    {
        QSettings settings(scratch.file("config/Orlavine/preferences.ini"), QSettings::IniFormat);
        settings.setValue("keepAudio", true);
    }
    EXPECT_EQ(modeOf(scratch.file("config/Orlavine")), mode_t(0700));
    EXPECT_EQ(modeOf(scratch.file("config/Orlavine/preferences.ini")), mode_t(0600));
}

} // namespace
