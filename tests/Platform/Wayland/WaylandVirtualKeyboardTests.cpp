#include "Platform/Wayland/SwaySession.h"
#include "Platform/Wayland/WaylandConnection.h"
#include "Platform/Wayland/WaylandFieldWindow.h"
#include "Platform/Wayland/WaylandPasteboard.h"
#include "Platform/Wayland/WaylandVirtualKeyboard.h"
#include "Support/TestSupport.h"

#include <QSignalSpy>
#include <virtual-keyboard-unstable-v1-client-protocol.h>
#include <wayland-client.h>

namespace {

class WaylandVirtualKeyboardTests : public SwaySession {};

TEST_F(WaylandVirtualKeyboardTests, EachChordReachesTheFocusedQtFieldExactlyOnce) {
    WaylandFieldWindow field;
    auto connection = readyConnection();
    ASSERT_NE(connection, nullptr);
    auto keyboard = WaylandVirtualKeyboard::create(*connection);
    auto clipboard = WaylandPasteboard::create(*connection, WaylandPasteboard::Selection::Clipboard);
    ASSERT_TRUE(keyboard && clipboard);
    EXPECT_TRUE(keyboard->isAvailable());
    clipboard->setString("pasted ");

    // sway 1.7 and Qt 6.4 drop the first chord a client gets from any virtual keyboard, leading tap or not:
    // Ctrl+Shift+V (which a line edit ignores) until one arrives.
    for (int tries = 0; field.keys().isEmpty() && tries < 5; ++tries) {
        ASSERT_TRUE(keyboard->postPaste(PasteKeys::ControlShiftV));
        waitUntil([&] { return !field.keys().isEmpty(); }, std::chrono::seconds(3));
    }
    ASSERT_FALSE(field.keys().isEmpty()) << "no key reached the field";
    const qsizetype warmUp = field.keys().size();
    ASSERT_EQ(field.keys(), QStringList(warmUp, "Ctrl+Shift+V"));

    const std::vector<std::pair<PasteKeys, QString>> chords = {
        {PasteKeys::ControlV, "Ctrl+V"},
        {PasteKeys::ControlShiftV, "Ctrl+Shift+V"},
        {PasteKeys::ShiftInsert, "Shift+Ins"},
        {PasteKeys::ControlV, "Ctrl+V"},
    };
    QStringList expected;
    for (const auto& [keys, chord] : chords) {
        ASSERT_TRUE(keyboard->postPaste(keys));
        expected << chord;
        // Keys arrive in order: a repeated or stray key would stand before this one.
        EXPECT_TRUE(waitUntil([&] { return field.keys().size() >= warmUp + expected.size(); },
                              WaylandFieldWindow::kPatience))
            << chord.toStdString();
        EXPECT_EQ(field.keys().mid(warmUp), expected);
    }
    // A Qt line edit pastes on Ctrl+V and Shift+Insert, not on Ctrl+Shift+V.
    EXPECT_TRUE(waitUntil([&] { return field.text() == "Hellopasted pasted pasted "; },
                          WaylandFieldWindow::kPatience))
        << field.text().toStdString();
}

TEST_F(WaylandVirtualKeyboardTests, ALostConnectionPostsNothing) {
    auto connection = readyConnection();
    ASSERT_NE(connection, nullptr);
    auto keyboard = WaylandVirtualKeyboard::create(*connection);
    ASSERT_TRUE(keyboard);
    // A key request without a keymap is a protocol error: the compositor closes this connection.
    auto* manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        connection->bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    auto* seat = static_cast<wl_seat*>(connection->bind(&wl_seat_interface, 1));
    zwp_virtual_keyboard_v1_key(zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat), 0, 30,
                                1);
    connection->flush();
    QSignalSpy disconnected(connection.get(), &WaylandConnection::disconnected);
    ASSERT_TRUE(disconnected.wait());
    EXPECT_FALSE(keyboard->isAvailable());
    EXPECT_FALSE(keyboard->postPaste(PasteKeys::ControlV));
}

} // namespace
