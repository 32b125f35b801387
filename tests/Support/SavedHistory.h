#pragma once

#include "Storage/DatabaseQueue.h"
#include "Storage/HistoryStore.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

// Processes events until the store's file is open and has taken every change made so far.
template <class Store> bool waitUntilSaved(const Store& store) {
    return waitUntil([&] { return store.isOpen() && store.unsavedChanges() == 0; });
}

// Reads the history file through a connection of its own, once it has taken every change.
template <class Work> auto readSavedHistory(const HistoryStore& store, Work work) {
    EXPECT_TRUE(waitUntilSaved(store));
    DatabaseQueue file(store.databaseURL(), Database::Access::ReadOnly);
    return file.read(work);
}
