/*
 * Checks the value types behind transcription results: the text each TranscriptionError case
 * describes, and equality and hashing of ReplaceRule and ModelManagerState.
 */
#include "Core/ModelManagerState.h"
#include "Core/TranscriptionRecords.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {

TEST(TranscriptionError, DescribesEachCase) {
    // An empty detail keeps the prefix with its trailing space, and what() gives the same text as
    // description, non-ASCII detail included.
    EXPECT_EQ(TranscriptionError::localModel("").description(), "Local transcription error: ");
    EXPECT_EQ(TranscriptionError::localModel("model missing").description(),
              "Local transcription error: model missing");
    EXPECT_EQ(TranscriptionError::empty().description(), "No speech detected.");
    EXPECT_EQ(TranscriptionError::canceled().description(), "Canceled.");
    EXPECT_STREQ(TranscriptionError::localModel("é").what(), "Local transcription error: é");
}

TEST(ReplaceRule, EqualOnlyWhenBothFieldsAre) {
    EXPECT_EQ((ReplaceRule{"kubernetes", "Kubernetes"}), (ReplaceRule{"kubernetes", "Kubernetes"}));
    EXPECT_NE((ReplaceRule{"kubernetes", "Kubernetes"}), (ReplaceRule{"kubernetes", "K8s"}));
    EXPECT_NE((ReplaceRule{"a", "b"}), (ReplaceRule{"b", "a"}));
    // The identical pair collapses in the set while the swapped pair stays distinct, so equality
    // and hashing use both fields in order.
    QSet<ReplaceRule> rules{{"a", "b"}, {"a", "b"}, {"b", "a"}};
    EXPECT_EQ(rules.size(), 2);
}

TEST(ModelManagerState, EqualWithTheSameCaseAndPayload) {
    EXPECT_EQ(ModelManagerState::preparing(0.5, "Downloading"),
              ModelManagerState::preparing(0.5, "Downloading"));
    EXPECT_NE(ModelManagerState::preparing(0.5, "Downloading"),
              ModelManagerState::preparing(0.6, "Downloading"));
    EXPECT_NE(ModelManagerState::failed("a"), ModelManagerState::failed("b"));
    // States of different cases are unequal, and for one case the payload, progress or message,
    // decides equality.
    EXPECT_NE(ModelManagerState::ready(), ModelManagerState::notInstalled());
}

} // namespace
