#pragma once

#include "Platform/Clipboard/Pasteboard.h"

#include <chrono>

// Reads an X selection (CLIPBOARD, PRIMARY) on an X connection of its own, so that an owner which answers
// slowly or never holds only the calling thread, and only for the bound.
class X11SelectionReader {
public:
    // Blocking, for the bound at most, however much data is still coming. The items in Qt's names: the
    // text once as "text/plain" (UTF-8), then every other target the owner offers under its own name,
    // but for the selection protocol's own targets, the text's X encodings (Qt offers them again from
    // "text/plain") and Qt's in-process image type. An empty list when nobody owns the selection; none
    // when the owner did not answer in time or there is no X display.
    static std::optional<QList<PasteboardItem>> read(const char* selection, std::chrono::milliseconds bound);
};
