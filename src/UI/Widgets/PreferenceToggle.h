#pragma once

#include <QCheckBox>
#include <QMetaProperty>

class Preferences;

// A check box bound to a Bool preference by its key: it shows the stored value, read again whenever
// the preferences change, and writes the key through its setter the moment the user clicks it.
class PreferenceToggle : public QCheckBox {
    Q_OBJECT

public:
    PreferenceToggle(Preferences& preferences, const char* key, const QString& text,
                     QWidget* parent = nullptr);

private:
    void refresh();

    Preferences& m_preferences;
    QMetaProperty m_property;
};
