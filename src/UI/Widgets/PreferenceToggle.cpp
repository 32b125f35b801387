/*
 * Binds a check box to a Bool property of Preferences found by its key. A click writes the
 * property, and each Preferences::changed reads it back into the box.
 */
#include "UI/Widgets/PreferenceToggle.h"

#include "Storage/Preferences.h"

#include <QSignalBlocker>

PreferenceToggle::PreferenceToggle(Preferences& preferences, const char* key, const QString& text,
                                   QWidget* parent)
    : QCheckBox(text, parent), m_preferences(preferences),
      m_property(preferences.metaObject()->property(preferences.metaObject()->indexOfProperty(key))) {
    Q_ASSERT(m_property.isValid());
    connect(this, &QCheckBox::clicked, this,
            [this](bool checked) { m_property.write(&m_preferences, checked); });
    connect(&m_preferences, &Preferences::changed, this, &PreferenceToggle::refresh);
    refresh();
}

void PreferenceToggle::refresh() {
    // Signals are blocked while the box is set from storage, so that update is not sent out as a
    // change.
    const QSignalBlocker blocker(this);
    setChecked(m_property.read(&m_preferences).toBool());
}
