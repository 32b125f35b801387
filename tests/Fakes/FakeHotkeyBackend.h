/*
 * Keeps grabs in a map from id to shortcut, refuses combinations listed in taken, and lets send()
 * play a key event to the handler of whichever grab holds that combination.
 */
#pragma once

#include "Platform/Keyboard/HotkeyBackend.h"

#include <map>
#include <set>
#include <utility>
#include <vector>

class FakeHotkeyBackend final : public HotkeyBackend {
public:
    std::map<int, Shortcut> grabbed;
    // Each id's name, in the order declared.
    std::vector<std::pair<int, QString>> declared;
    // Combinations another application holds.
    std::set<QString> taken;
    int grabCalls = 0;

    void declare(int id, const QString& name) override { declared.emplace_back(id, name); }
    GrabResult grab(int id, const Shortcut& shortcut) override {
        ++grabCalls;
        // Combinations compare by their toString() form; a refused grab leaves any earlier grab
        // for the id untouched, and grabCalls counts both outcomes.
        if (taken.count(shortcut.toString()))
            return GrabResult::TakenByAnotherClient;
        // Grabbing an id again replaces its shortcut.
        grabbed[id] = shortcut;
        return GrabResult::Grabbed;
    }
    void ungrab(int id) override { grabbed.erase(id); }
    void setHandler(Handler handler) override { m_handler = std::move(handler); }

    // Presses or releases whatever grab holds this combination; false when none does.
    bool send(const Shortcut& shortcut, bool pressed) {
        // Ids are scanned in ascending order and the first match wins, so if two ids hold one
        // shortcut only the lower id is told.
        for (const auto& [id, held] : grabbed) {
            if (held == shortcut) {
                if (m_handler)
                    m_handler(id, pressed);
                // True even with no handler set, because the combination is still held.
                return true;
            }
        }
        return false;
    }
    bool isGrabbed(const Shortcut& shortcut) const {
        for (const auto& [id, held] : grabbed)
            if (held == shortcut)
                return true;
        return false;
    }

private:
    Handler m_handler;
};
