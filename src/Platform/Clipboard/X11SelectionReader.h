#pragma once

#include "Platform/Clipboard/Pasteboard.h"

#include <chrono>

// Reads the CLIPBOARD selection on an X connection of its own, so that an owner which answers slowly or
// never holds only the calling thread, and only for the bound.
class X11SelectionReader {
public:
    // Blocking. The items in Qt's MIME names: the text once as "text/plain" (UTF-8), then every other
    // MIME type the owner offers; the X protocol's own targets and Qt's in-process image type are left
    // out. An empty list when nobody owns the clipboard; none when the owner did not answer in time
    // or there is no X display.
    static std::optional<QList<PasteboardItem>> readClipboard(std::chrono::milliseconds bound);
};
