#pragma once

#include <QString>

// Shows a file selected in the desktop's file manager (org.freedesktop.FileManager1), else opens its
// folder with xdg-open.
void revealInFileManager(const QString& filePath);
