/*
 * Tests the helpers behind correction learning and CorrectionStore::ingest. Parameterised cases
 * pin down levenshteinDistance, splitOnWhitespace and isLikelySpellingOfApprovedName. IngestTest
 * then seeds a store with three user-managed proper-noun dictation rules and checks how ingested
 * pairs are trimmed, skipped, counted and given an appliesTo, both in memory and in the SQLite
 * file. The last tests cover a failed write, which rolls back every pair of that call, and a pair
 * ingested before bootstrap() opens the file.
 */
#include "Fakes/FakeSpellChecker.h"
#include "Storage/CorrectionLearning.h"
#include "Storage/CorrectionStore.h"
#include "Storage/StoreTestSupport.h"
#include "Support/SavedHistory.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

struct DistanceCase {
    QString a;
    QString b;
    int distance;
};

class LevenshteinTest : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(LevenshteinTest, CountsEditsOverUserPerceivedCharacters) {
    EXPECT_EQ(levenshteinDistance(GetParam().a, GetParam().b), GetParam().distance);
    // Each case is checked both ways round, so the distance must be symmetric.
    EXPECT_EQ(levenshteinDistance(GetParam().b, GetParam().a), GetParam().distance);
}

// Distances count user-perceived characters. A precomposed é and an e with a combining accent
// compare equal. The joined family emoji is one character, so it plus "a" against "ba" needs one
// substitution. Two flags against one flag need one deletion.
INSTANTIATE_TEST_SUITE_P(
    Cases, LevenshteinTest,
    ::testing::Values(DistanceCase{"", "", 0}, DistanceCase{"", "abc", 3},
                      DistanceCase{"kitten", "sitting", 3}, DistanceCase{"flaw", "lawn", 2},
                      DistanceCase{"kubernetis", "kubernetes", 1},
                      DistanceCase{QString::fromUtf8("caf\u00e9"), QString::fromUtf8("cafe\u0301"), 0},
                      DistanceCase{QString::fromUtf8("👩‍👩‍👧a"), "ba", 1},
                      DistanceCase{QString::fromUtf8("🇯🇵🇫🇷"), QString::fromUtf8("🇫🇷"), 1}));

struct SplitCase {
    QString text;
    QStringList pieces;
};

class SplitOnWhitespaceTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitOnWhitespaceTest, DropsEmptyPieces) {
    EXPECT_EQ(splitOnWhitespace(GetParam().text), GetParam().pieces);
}

// Line separator, paragraph separator, no-break space and ideographic space all split, while the
// zero-width space is not whitespace and stays inside its piece.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitOnWhitespaceTest,
    ::testing::Values(SplitCase{"", {}}, SplitCase{" \t\n\r ", {}}, SplitCase{"one", {"one"}},
                      SplitCase{"  cube   ernest\n", {"cube", "ernest"}},
                      SplitCase{QString::fromUtf8("a\u2028b\u2029c\u00a0d\u3000e"),
                                {"a", "b", "c", "d", "e"}},
                      SplitCase{QString::fromUtf8("x\u200by"), {QString::fromUtf8("x\u200by")}}));

struct SpellingCase {
    const char* name;
    QString candidate;
    QString approvedName;
    bool expected;
};

class SpellingOfApprovedNameTest : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(SpellingOfApprovedNameTest, Answers) {
    // The fake knows "rusting" as a real word, so that candidate is not taken as a misspelling of
    // Rustin.
    FakeSpellChecker spellChecker({"rusting", "correct"});
    EXPECT_EQ(isLikelySpellingOfApprovedName(GetParam().candidate, GetParam().approvedName, spellChecker),
              GetParam().expected);
}

// Going by these cases, a candidate counts only when it is one word, not a dictionary word, at
// least four characters once punctuation is dropped, different from the name after case folding,
// and close to it. abcd against abce is one edit and true; abcd against abcdefghij is six edits
// and false.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpellingOfApprovedNameTest,
    ::testing::Values(SpellingCase{"closeMisspelling", "Kubernetis", "Kubernetes", true},
                      SpellingCase{"twoWords", "cube ernest", "Kubernetes", false},
                      SpellingCase{"noWords", "", "Kubernetes", false},
                      SpellingCase{"spelledCorrectly", "rusting", "Rustin", false},
                      SpellingCase{"threeCharacters", "abc", "abcd", false},
                      SpellingCase{"threeAfterNormalising", "a-b.c", "abcd", false},
                      SpellingCase{"fourAndFourOneSubstitution", "abcd", "abce", true},
                      SpellingCase{"fourAgainstTenDistanceSix", "abcd", "abcdefghij", false},
                      SpellingCase{"equalWhenFolded", "KUBERNETES", "Kubernetes", false},
                      SpellingCase{"diacriticsFolded", QString::fromUtf8("Kub\u00e9rnetis"), "Kubernetes",
                                   true},
                      SpellingCase{"punctuationIgnored", "Kuber-netis!", "Kubernetes", true},
                      SpellingCase{"tooDifferent", "Kubrick", "Kubernetes", false}),
    [](const auto& info) { return std::string(info.param.name); });

class IngestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store owns the fake. The raw pointer kept here lets tests count its questions and
        // stays valid as long as m_store lives.
        auto spellChecker = std::make_unique<FakeSpellChecker>(QSet<QString>{"rusting"});
        m_spellChecker = spellChecker.get();
        m_store = std::make_unique<CorrectionStore>(m_home.bundle(), std::move(spellChecker), m_log.logger());
        m_store->bootstrap();
        // One row is reused for all three rules, so each is a user-managed proper noun for
        // dictation with the same lastSeen; only the texts change between upserts.
        CorrectionRow approved;
        approved.fromText = "cooper netties";
        approved.toText = "Kubernetes";
        approved.lastSeen = QDateTime::currentDateTimeUtc();
        approved.isProperNoun = true;
        approved.userManaged = true;
        approved.appliesTo = CorrectionAppliesTo::Stt;
        m_store->upsert(approved);
        approved.fromText = "rustan";
        approved.toText = "Rustin";
        m_store->upsert(approved);
        approved.fromText = "emil";
        approved.toText = QString::fromUtf8("\u00c9mile");
        m_store->upsert(approved);
        ASSERT_TRUE(waitUntilSaved(*m_store));
    }

    // from>to:appliesTo:count of the learned rows in the file, by from text.
    QStringList learnedInFile() const {
        return RawDatabase(m_home.file("data/Orlavine/corrections.sqlite"))
            .column(
                "SELECT from_text || '>' || to_text || ':' || applies_to || ':' || count FROM corrections "
                "WHERE user_managed = 0 ORDER BY from_text");
    }

    // Scans all() for the first row whose two texts both match exactly, and gives nullopt when
    // none does.
    std::optional<CorrectionRow> find(const QString& from, const QString& to) const {
        for (const auto& row : m_store->all()) {
            if (row.fromText == from && row.toText == to)
                return row;
        }
        return std::nullopt;
    }

    DataHome m_home;
    LogCapture m_log;
    FakeSpellChecker* m_spellChecker = nullptr;
    std::unique_ptr<CorrectionStore> m_store;
};

TEST_F(IngestTest, DecidesEachNewPairOnce) {
    // Set one millisecond back, so a lastSeen stamped within the same millisecond still counts as
    // not before the start.
    auto started = QDateTime::currentDateTimeUtc().addMSecs(-1);
    m_store->ingest({{"Kubernetis", "Kubernetes", true},
                     {"Kubernetas", "Kubernetes", false},
                     {"cube ernest", "Kubernetes", true},
                     {"rusting", "Rustin", true},
                     {"Rustn", "Rustin", true},
                     {" teh ", "the\n", false},
                     {"emilie", QString::fromUtf8("\u00e9mile"), true}});

    auto dictationRule = find("Kubernetis", "Kubernetes");
    ASSERT_TRUE(dictationRule);
    EXPECT_EQ(dictationRule->appliesTo, CorrectionAppliesTo::Stt);
    EXPECT_EQ(dictationRule->count, 1);
    EXPECT_TRUE(dictationRule->isProperNoun);
    EXPECT_FALSE(dictationRule->userManaged);
    EXPECT_GE(dictationRule->lastSeen, started);
    // From the expectations, only a pair flagged true whose target is an approved name and whose
    // source passes the spelling check gets Stt. Kubernetas is flagged false, cube ernest is two
    // words and rusting is a dictionary word, so each gets Local.
    EXPECT_EQ(find("Kubernetas", "Kubernetes")->appliesTo, CorrectionAppliesTo::Local);
    EXPECT_EQ(find("cube ernest", "Kubernetes")->appliesTo, CorrectionAppliesTo::Local);
    EXPECT_EQ(find("rusting", "Rustin")->appliesTo, CorrectionAppliesTo::Local);
    EXPECT_EQ(find("Rustn", "Rustin")->appliesTo, CorrectionAppliesTo::Stt);
    // The pair is stored with its surrounding spaces and newline trimmed.
    auto trimmed = find("teh", "the");
    ASSERT_TRUE(trimmed);
    EXPECT_FALSE(trimmed->isProperNoun);
    EXPECT_EQ(trimmed->appliesTo, CorrectionAppliesTo::Local);
    // SQLite's lower() folds only A to Z, so the small é does not find the approved É.
    EXPECT_EQ(find("emilie", QString::fromUtf8("\u00e9mile"))->appliesTo, CorrectionAppliesTo::Local);
    ASSERT_TRUE(waitUntilSaved(*m_store));
    // ORDER BY from_text compares bytes, so capitalised sources sort before lower-case ones:
    // Kubernetas, Kubernetis and Rustn come before cube ernest, emilie, rusting and teh.
    EXPECT_EQ(learnedInFile(), (QStringList{"Kubernetas>Kubernetes:local:1", "Kubernetis>Kubernetes:stt:1",
                                            "Rustn>Rustin:stt:1", "cube ernest>Kubernetes:local:1",
                                            QString::fromUtf8("emilie>\u00e9mile:local:1"),
                                            "rusting>Rustin:local:1", "teh>the:local:1"}));
    EXPECT_EQ(find("Kubernetis", "Kubernetes")->appliesTo, CorrectionAppliesTo::Stt);
    EXPECT_TRUE(m_log.lines().isEmpty());
}

TEST_F(IngestTest, RepeatsCountUpAndKeepTheFirstDecision) {
    m_store->ingest({{"Kubernetas", "Kubernetes", false}});
    // The first ingest decides Local; the two later pairs flagged true only raise the count from 1
    // to 3.
    m_store->ingest({{"Kubernetas", "Kubernetes", true}, {"Kubernetas", "Kubernetes", true}});
    auto row = find("Kubernetas", "Kubernetes");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->count, 3);
    EXPECT_EQ(row->appliesTo, CorrectionAppliesTo::Local);
    EXPECT_FALSE(row->isProperNoun);

    // A user's rule met by a learned pair only counts up.
    m_store->ingest({{"cooper netties", "Kubernetes", false}});
    auto rule = find("cooper netties", "Kubernetes");
    EXPECT_EQ(rule->count, 2);
    EXPECT_TRUE(rule->userManaged);
    EXPECT_TRUE(rule->isProperNoun);
    EXPECT_EQ(rule->appliesTo, CorrectionAppliesTo::Stt);
    ASSERT_TRUE(waitUntilSaved(*m_store));
    // The user's rule has user_managed set, so learnedInFile leaves it out even though its count
    // rose to 2.
    EXPECT_EQ(learnedInFile(), QStringList{"Kubernetas>Kubernetes:local:3"});
    EXPECT_EQ(find("cooper netties", "Kubernetes")->count, 2);
}

TEST_F(IngestTest, SkipsBlankAndCaseOnlyPairsAndAsksTheSpellCheckerOnlyWhenNeeded) {
    auto before = m_store->all();
    QSignalSpy changes(m_store.get(), &CorrectionStore::allChanged);
    // A pair that differs only in case, a blank source, a target that is only whitespace and an
    // empty pair are all dropped, so nothing changes and allChanged never fires.
    m_store->ingest({{"good Morning", "Good morning", true}, {"  ", "x", false}, {"x", "\n", false}, {}});
    m_store->ingest({});
    EXPECT_EQ(m_store->all(), before);
    ASSERT_TRUE(waitUntilSaved(*m_store));
    EXPECT_EQ(m_store->all(), before);
    EXPECT_EQ(changes.count(), 0);
    m_store->ingest(
        {{"teh", "the", false}, {"Kubernetas", "Kubernetes", false}, {"Rust", "Rustacean", true}});
    // None of these needs the spell checker: two pairs are flagged false, and Rustacean is not an
    // approved name.
    EXPECT_EQ(m_spellChecker->questions(), 0);
}

TEST_F(IngestTest, AFailureRecordsNoPairOfTheCall) {
    // The trigger aborts any insert whose from_text is boom, so the second pair of the call fails
    // in the file.
    RawDatabase(m_home.file("data/Orlavine/corrections.sqlite"))
        .exec("CREATE TRIGGER fail BEFORE INSERT ON corrections WHEN NEW.from_text = 'boom' "
              "BEGIN SELECT RAISE(ABORT, 'forced'); END");
    auto before = m_store->all();
    QSignalSpy changes(m_store.get(), &CorrectionStore::allChanged);
    m_store->ingest({{"teh", "the", false}, {"boom", "Bang", true}});
    EXPECT_TRUE(find("teh", "the")) << "shown until the file refuses it";
    ASSERT_TRUE(waitUntilSaved(*m_store));
    EXPECT_EQ(m_store->all(), before);
    // Two signals: one when the pairs are first shown, and one when the refused write takes them
    // back out, teh included.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_TRUE(learnedInFile().isEmpty());
    auto lines = m_log.lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("ERROR ingest corrections failed: ")) << lines[0].toStdString();
}

TEST(IngestBeforeOpening, APairRecordedBeforeTheFileOpensIsShownAndWrittenOnceItDoes) {
    DataHome home;
    LogCapture log;
    CorrectionStore store(home.bundle(), std::make_unique<FakeSpellChecker>(), log.logger());
    QSignalSpy changes(&store, &CorrectionStore::allChanged);
    // Before bootstrap() there is no file yet, so the pair lives only in memory until the file
    // opens and the store writes it.
    store.ingest({{"teh", "the", false}});
    EXPECT_EQ(changes.count(), 1);
    ASSERT_EQ(store.all().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(home.file("data/Orlavine/corrections.sqlite")));
    store.bootstrap();
    ASSERT_TRUE(waitUntilSaved(store));
    EXPECT_EQ(RawDatabase(home.file("data/Orlavine/corrections.sqlite"))
                  .column("SELECT from_text || '>' || to_text || ':' || count FROM corrections"),
              QStringList{"teh>the:1"});
    EXPECT_TRUE(log.lines().isEmpty());
}

} // namespace
