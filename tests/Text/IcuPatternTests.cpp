/*
 * Tests IcuPattern on QString. It covers how an invalid pattern behaves, group positions counted
 * in UTF-16 units, filtering of matches and where the search resumes, empty matches, and escaping
 * literal text.
 */
#include "Support/QtPrinters.h"
#include "Text/IcuPattern.h"

#include <gtest/gtest.h>

namespace {

TEST(IcuPattern, AnInvalidPatternMatchesNothingAndChangesNothing) {
    // An unbounded lookbehind and an unclosed group. Once the pattern is invalid, every call acts
    // as though nothing matched.
    IcuPattern broken("(?<![a-z]+)x(");
    EXPECT_FALSE(broken.isValid());
    EXPECT_TRUE(broken.matches("x").isEmpty());
    EXPECT_FALSE(broken.contains("x"));
    EXPECT_EQ(broken.replaceAll("x y", "z"), "x y");
}

TEST(IcuPattern, ReportsGroupsInUtf16Positions) {
    IcuPattern pattern(R"((\p{L}+)(\d)?)");
    // 𝒜 is a surrogate pair, so the match "𝒜b" spans 0 to 3, and "é1" starts at 4, after the
    // space. An optional group that did not take part reads as an empty string.
    auto matches = pattern.matches(u"𝒜b é1"_qs);
    ASSERT_EQ(matches.size(), 2);
    EXPECT_EQ(matches[0].start, 0);
    EXPECT_EQ(matches[0].end, 3);
    EXPECT_EQ(matches[0].group(u"𝒜b é1"_qs, 2), "");
    EXPECT_EQ(matches[1].start, 4);
    EXPECT_EQ(matches[1].group(u"𝒜b é1"_qs, 1), u"é"_qs);
    EXPECT_EQ(matches[1].group(u"𝒜b é1"_qs, 2), "1");
    // $n inserts group n, and a group that did not match inserts nothing: "ab1" gives [1ab], and
    // "c" gives [c].
    EXPECT_EQ(pattern.replaceAll("ab1 c", "[$2$1]"), "[1ab] [c]");
}

TEST(IcuPattern, RefusedMatchesResumeAfterTheirStart) {
    IcuPattern pattern("(?i)aa");
    auto text = QString("xaAa aa");
    // Refusing the match "aA" at 1 makes the search resume at 2, where "Aa" is found, and then
    // "aa" at 5. replaced takes its text literally, so $1 and the backslash appear as written.
    auto matches =
        pattern.matchesWhere(text, [&](const IcuPattern::Match& match) { return match.start != 1; });
    ASSERT_EQ(matches.size(), 2);
    EXPECT_EQ(matches[0].start, 2);
    EXPECT_EQ(matches[1].start, 5);
    EXPECT_EQ(IcuPattern::replaced(text, matches, "$1\\"), "xa$1\\ $1\\");
}

TEST(IcuPattern, EmptyMatchesStepOverWholeCharacters) {
    IcuPattern pattern("x*");
    QList<qsizetype> starts;
    for (const auto& match : pattern.matches(u"a𝒜b"_qs))
        starts.append(match.start);
    // An empty match at every boundary between whole code points. The two halves of 𝒜 are stepped
    // over together, from 1 to 3.
    EXPECT_EQ(starts, (QList<qsizetype>{0, 1, 3, 4}));
}

TEST(IcuPattern, EscapedTextIsMatchedLiterally) {
    for (const auto& literal :
         {QString(".*+?()[]{}^$|\\#&-~"), QString("\\Q\\E"), QString("a b"), QString(u"“x”"_qs)}) {
        IcuPattern pattern(IcuPattern::escaped(literal));
        ASSERT_TRUE(pattern.isValid()) << literal.toStdString();
        // Each literal, escaped, must give a valid pattern that matches exactly once inside the
        // angle brackets.
        EXPECT_EQ(pattern.matches("<" + literal + ">").size(), 1) << literal.toStdString();
    }
}

} // namespace
