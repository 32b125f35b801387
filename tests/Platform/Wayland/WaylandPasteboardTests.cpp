/*
 * Checks WaylandPasteboard for the clipboard and the primary selection against the test sway, with
 * wl-paste and wl-copy as the other side. Each Client opens its own ready connection with both
 * pasteboards on it. settle waits for a sync, so every earlier request and its echoes have been
 * seen, and read spins the event loop until an asynchronous read ends. The tests cover written
 * text and items, the change count, the two selections kept apart, and a read bounded in time when
 * the owner never answers.
 */
#include "Platform/Wayland/SwaySession.h"
#include "Platform/Wayland/WaylandConnection.h"
#include "Platform/Wayland/WaylandPasteboard.h"
#include "Support/TestSupport.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <wayland-client.h>
#include <wlr-data-control-unstable-v1-client-protocol.h>

namespace {

using Items = QList<PasteboardItem>;

// A connection of its own, ready, with the clipboard and the primary selection on it.
struct Client {
    // Initialised before the constructor body, which checks it. Without a connection the two
    // pasteboards stay null.
    std::unique_ptr<WaylandConnection> connection = SwaySession::readyConnection();
    std::unique_ptr<WaylandPasteboard> clipboard;
    std::unique_ptr<WaylandPasteboard> primary;

    Client() {
        if (!connection)
            return;
        clipboard = WaylandPasteboard::create(*connection, WaylandPasteboard::Selection::Clipboard);
        primary = WaylandPasteboard::create(*connection, WaylandPasteboard::Selection::Primary);
        settle();
    }

    // Until the compositor has answered every request so far, and this client has seen the answers.
    void settle() const {
        // The sync callback runs only after the compositor has answered every earlier request on
        // this connection. Events arrive in order, so by then every earlier reply has been
        // dispatched.
        bool done = false;
        connection->sync([&done] { done = true; });
        EXPECT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(20)));
    }

    static std::optional<Items> read(WaylandPasteboard& pasteboard) {
        auto future = pasteboard.readItems();
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, std::chrono::seconds(20)));
        // nullopt here means the contents could not be learnt; an empty list means there was
        // nothing to read.
        return future.result();
    }
};

class WaylandPasteboardTests : public SwaySession {
protected:
    static QByteArray paste(const QStringList& arguments) {
        return run("wl-paste", QStringList{"--no-newline"} + arguments);
    }
    static QStringList types(bool primary = false) {
        const QString listed = QString::fromUtf8(run(
            "wl-paste", primary ? QStringList{"--primary", "--list-types"} : QStringList{"--list-types"}));
        QStringList found = listed.split('\n', Qt::SkipEmptyParts);
        found.sort();
        return found;
    }
};

// The binary value is given an explicit length of ten, so the QByteArray keeps its leading zero
// byte and everything after it.
const PasteboardItem kRichItem = {
    {"text/plain;charset=utf-8", "rich text"},
    {"text/html", "<b>rich</b> text"},
    {"application/x-orlavine-test", QByteArray("\x00\x01\xff binary", 10)},
    {"x-kde-passwordManagerHint", "secret"},
};

TEST_F(WaylandPasteboardTests, SetTextIsPastedWithEveryTextTypeAndCountsAFetch) {
    Client client;
    ASSERT_TRUE(client.clipboard);
    int fetches = 0;
    // Called each time our offered data is sent to a reader.
    client.clipboard->setFetchObserver([&fetches] { ++fetches; });
    const quint64 before = client.clipboard->changeCount();
    client.clipboard->setString(QString::fromUtf8("dictated text ✓"));
    // The count rises on the write itself, before the compositor has sent anything back.
    EXPECT_EQ(client.clipboard->changeCount(), before + 1);
    client.settle();
    // The compositor's echo of our own write is not a second change.
    EXPECT_EQ(client.clipboard->changeCount(), before + 1);

    // One string is offered under five types, the X11-style names included; types() returns them
    // sorted.
    EXPECT_EQ(types(),
              (QStringList{"STRING", "TEXT", "UTF8_STRING", "text/plain", "text/plain;charset=utf-8"}));
    EXPECT_EQ(paste({"--type", "text/plain;charset=utf-8"}), QString::fromUtf8("dictated text ✓").toUtf8());
    EXPECT_TRUE(waitUntil([&] { return fetches >= 1; }, std::chrono::seconds(20)));
    // Asking for the list of types fetched nothing: one fetch for the one read.
    client.settle();
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(client.clipboard->changeCount(), before + 1);
}

TEST_F(WaylandPasteboardTests, AnotherClientsItemIsReadWithEveryTypeAndWrittenBackWhole) {
    Client owner;
    Client reader;
    owner.clipboard->writeItems({kRichItem});
    owner.settle();
    reader.settle();
    // The reader must get the owner's one item with all four types and their exact bytes.
    EXPECT_EQ(Client::read(*reader.clipboard), Items{kRichItem});
    // Our own selection is answered from what we hold.
    EXPECT_EQ(Client::read(*owner.clipboard), Items{kRichItem});

    // Replaced by dictated text, then put back as the inserter does.
    const auto snapshot = Client::read(*reader.clipboard);
    ASSERT_TRUE(snapshot);
    reader.clipboard->setString("dictated");
    reader.settle();
    EXPECT_EQ(paste({}), "dictated");
    // Writing the snapshot back must restore every type, the binary one included.
    reader.clipboard->writeItems(*snapshot);
    reader.settle();

    // types() sorts its result, so the expected keys are sorted too.
    QStringList expected = kRichItem.keys();
    expected.sort();
    EXPECT_EQ(types(), expected);
    EXPECT_EQ(paste({"--type", "text/html"}), "<b>rich</b> text");
    EXPECT_EQ(paste({"--type", "application/x-orlavine-test"}), QByteArray("\x00\x01\xff binary", 10));
    owner.settle();
    EXPECT_EQ(Client::read(*owner.clipboard), Items{kRichItem});
}

TEST_F(WaylandPasteboardTests, SeveralItemsBecomeOneWithTheFirstItemsTypesWinning) {
    Client client;
    // Two items merge into one offer. text/plain comes from the first item; text/html, absent from
    // it, comes from the second.
    client.clipboard->writeItems(
        {{{"text/plain", "first"}}, {{"text/plain", "second"}, {"text/html", "<i>2</i>"}}});
    client.settle();
    EXPECT_EQ(paste({"--type", "text/plain"}), "first");
    EXPECT_EQ(paste({"--type", "text/html"}), "<i>2</i>");
}

TEST_F(WaylandPasteboardTests, ChangeCountRisesOnceForEachChangeOursOrAnotherClients) {
    Client client;
    Client other;
    WaylandPasteboard& ours = *client.clipboard;
    // Each step pairs a change with the number of rises it must cause in our count.
    struct Step {
        const char* what;
        std::function<void()> change;
        quint64 rise;
    };
    const std::vector<Step> steps = {
        {"our text", [&] { ours.setString("one"); }, 1},
        {"another client's text", [&] { other.clipboard->setString("two"); }, 1},
        {"our clear", [&] { ours.clear(); }, 1},
        // Clearing what is empty already brings no event from the compositor.
        {"our clear again", [&] { ours.clear(); }, 1},
        {"wl-copy", [&] { run("wl-copy", {"three"}); }, 1},
        {"our items", [&] { ours.writeItems({kRichItem}); }, 1},
        {"our text twice",
         [&] {
             // Each local write counts on its own, so two in a row raise the count by two.
             ours.setString("four");
             ours.setString("five");
         },
         2},
        {"wl-copy --clear", [&] { run("wl-copy", {"--clear"}); }, 1},
    };
    // Settling before and after each step keeps a late echo of one step from being counted in the
    // next.
    for (const Step& step : steps) {
        client.settle();
        const quint64 before = ours.changeCount();
        step.change();
        // other is settled so that its request has reached the compositor before the wait starts.
        other.settle();
        // The foreign change reaches our connection after the compositor has handled it.
        EXPECT_TRUE(
            waitUntil([&] { return ours.changeCount() == before + step.rise; }, std::chrono::seconds(20)));
        client.settle();
        EXPECT_EQ(ours.changeCount(), before + step.rise) << step.what;
    }
    // The last step cleared the clipboard, so the read finds an empty list, not nullopt.
    EXPECT_EQ(Client::read(ours), Items{});
}

TEST_F(WaylandPasteboardTests, ThePrimarySelectionIsItsOwn) {
    Client client;
    ASSERT_TRUE(client.primary);
    client.clipboard->setString("clipboard");
    client.primary->setString("primary");
    client.settle();
    EXPECT_EQ(paste({"--primary"}), "primary");
    EXPECT_EQ(paste({}), "clipboard");
    run("wl-copy", {"--primary", "from wl-copy"});
    // A fresh reader, made after wl-copy has set the primary selection.
    Client reader;
    EXPECT_EQ(Client::read(*reader.primary), (Items{{{"text/plain", "from wl-copy"},
                                                     {"text/plain;charset=utf-8", "from wl-copy"},
                                                     {"TEXT", "from wl-copy"},
                                                     {"STRING", "from wl-copy"},
                                                     {"UTF8_STRING", "from wl-copy"}}}));
}

TEST_F(WaylandPasteboardTests, AnOwnerThatNeverAnswersLeavesTheContentsUnknownAfterTheBound) {
    // An owner on a raw connection of its own that offers a type and then never reads its socket again.
    wl_display* hung = wl_display_connect(nullptr);
    ASSERT_NE(hung, nullptr);
    auto* registry = wl_display_get_registry(hung);
    struct Bound {
        zwlr_data_control_manager_v1* manager = nullptr;
        wl_seat* seat = nullptr;
    } bound;
    // Binds the data-control manager and only the first seat. The listener is static because
    // libwayland keeps the pointer it is given.
    static const wl_registry_listener listener = {
        .global =
            [](void* data, wl_registry* registry, quint32 name, const char* interface, quint32) {
                auto* into = static_cast<Bound*>(data);
                if (QByteArray(interface) == "zwlr_data_control_manager_v1")
                    into->manager = static_cast<zwlr_data_control_manager_v1*>(
                        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
                if (QByteArray(interface) == "wl_seat" && !into->seat)
                    into->seat =
                        static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            },
        .global_remove = [](void*, wl_registry*, quint32) {},
    };
    wl_registry_add_listener(registry, &listener, &bound);
    // One round trip delivers the registry's globals to the listener.
    ASSERT_GE(wl_display_roundtrip(hung), 0);
    ASSERT_TRUE(bound.manager && bound.seat);
    auto* device = zwlr_data_control_manager_v1_get_data_device(bound.manager, bound.seat);
    auto* source = zwlr_data_control_manager_v1_create_data_source(bound.manager);
    zwlr_data_control_source_v1_offer(source, "text/plain");
    zwlr_data_control_device_v1_set_selection(device, source);
    // This second round trip makes sure the selection is set before the reader looks. Afterwards
    // this connection is never dispatched again, so requests for its data go unanswered.
    ASSERT_GE(wl_display_roundtrip(hung), 0);

    Client reader;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(Client::read(*reader.clipboard), std::nullopt);
    // The read must have waited out the whole bound, less 50 ms of slack, rather than failing at
    // once.
    EXPECT_GE(timer.elapsed(), WaylandPasteboard::kReadBound.count() - 50);
    wl_display_disconnect(hung);
}

} // namespace
