#pragma once

#include "Core/ModelManagerState.h"

#include <QList>
#include <QObject>
#include <algorithm>

// Every state a model manager publishes, in order, for as long as this object lives.
class PublishedModelStates {
public:
    template <class Manager> explicit PublishedModelStates(Manager& manager) {
        QObject::connect(&manager, &Manager::stateChanged, &m_context,
                         [this](const ModelManagerState& state) { m_states.append(state); });
    }

    const QList<ModelManagerState>& all() const { return m_states; }
    qsizetype failed() const {
        return std::count_if(m_states.begin(), m_states.end(), [](const ModelManagerState& state) {
            return state.kind == ModelManagerState::Kind::Failed;
        });
    }

private:
    QObject m_context;
    QList<ModelManagerState> m_states;
};
