#pragma once

#include "Core/ModelManagerState.h"
#include "Support/TestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

// How a model's row shows a preparation under way and a failure.
struct RetryRowLook {
    std::function<bool()> showsPreparing;
    std::function<bool()> showsFailure;
    // The screenshots' names start with it.
    QString shotPrefix;
};

// A retry that fails again at once still shows that it ran: preparing for a moment, then the attempt. The
// row's Try again must set the failed state again at once.
template <class Row> void expectRetryThatFailsAtOnceShowsItRan(Row& row, const RetryRowLook& look) {
    const QString shots = qEnvironmentVariable("ORLAVINE_ARTIFACTS_DIR") + "/" + look.shotPrefix;
    row.resize(520, 220);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    row.setState(ModelManagerState::failed("offline"));
    auto* attempt = row.template findChild<QLabel*>("attemptLabel");
    EXPECT_FALSE(attempt->isVisible()) << "the first failure names no attempt";
    for (const char* expected : {"Attempt 2 failed.", "Attempt 3 failed."}) {
        QTest::mouseClick(row.template findChild<QPushButton*>("tryAgainButton"), Qt::LeftButton);
        EXPECT_EQ(row.state().kind, ModelManagerState::Kind::Failed) << "the manager failed at once";
        EXPECT_TRUE(look.showsPreparing()) << "yet the row shows the retry running";
        EXPECT_FALSE(look.showsFailure());
        if (QString(expected).startsWith("Attempt 2"))
            row.grab().save(shots + "-retrying.png");
        ASSERT_TRUE(waitUntil(look.showsFailure));
        EXPECT_EQ(attempt->text(), expected);
        EXPECT_TRUE(attempt->isVisible());
        EXPECT_EQ(row.template findChild<QLabel*>("failureMessageLabel")->text(), "offline");
    }
    row.grab().save(shots + "-failed-again.png");
}
