#pragma once

#include "Platform/Clipboard/Pasteboard.h"

#include <QHash>
#include <QObject>
#include <chrono>
#include <memory>

class WaylandConnection;
struct wl_seat;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

// The clipboard or the primary selection of the compositor's seat through data control
// (zwlr_data_control_manager_v1), which sets and reads it without a focused surface of ours. It holds one
// item with every type it was given. The counter rises on each of our writes at once, and on each
// selection another client sets; the compositor's echo of our own writes is not counted again.
class WaylandPasteboard final : public QObject, public Pasteboard {
    Q_OBJECT

public:
    enum class Selection { Clipboard, Primary };

    // A responsive owner answers in milliseconds; a hung one costs this much once per dictation.
    static constexpr std::chrono::milliseconds kReadBound{1000};

    // Nothing when the compositor offers no data control, or, for the primary selection, no version of it
    // with one. `connection` is ready and outlives the pasteboard.
    static std::unique_ptr<WaylandPasteboard> create(WaylandConnection& connection, Selection selection);
    ~WaylandPasteboard() override;

    QFuture<std::optional<QList<PasteboardItem>>> readItems() override;
    quint64 changeCount() const override { return m_changeCount; }
    void clear() override;
    void setString(const QString& text) override;
    void writeItems(const QList<PasteboardItem>& items) override;
    void setFetchObserver(std::function<void()> observer) override;

private:
    struct Source;
    struct Read;

    WaylandPasteboard(WaylandConnection& connection, Selection selection,
                      zwlr_data_control_manager_v1* manager, wl_seat* seat);
    void offer(const PasteboardItem& item);
    void setSelection(zwlr_data_control_source_v1* source);
    void selectionChanged(zwlr_data_control_offer_v1* offer);
    void send(Source* source, const QString& type, int fd);
    void sourceCancelled(Source* source);
    void receive(const std::shared_ptr<Read>& read, const QString& type);
    void finishRead(const std::shared_ptr<Read>& read, std::optional<QList<PasteboardItem>> items);

    static void onDataOffer(void* data, zwlr_data_control_device_v1* device,
                            zwlr_data_control_offer_v1* offer);
    static void onSelection(void* data, zwlr_data_control_device_v1* device,
                            zwlr_data_control_offer_v1* offer);
    static void onPrimarySelection(void* data, zwlr_data_control_device_v1* device,
                                   zwlr_data_control_offer_v1* offer);
    static void onFinished(void* data, zwlr_data_control_device_v1* device);
    static void onOffer(void* data, zwlr_data_control_offer_v1* offer, const char* type);
    static void onSend(void* data, zwlr_data_control_source_v1* source, const char* type, int fd);
    static void onCancelled(void* data, zwlr_data_control_source_v1* source);

    WaylandConnection& m_connection;
    Selection m_selection;
    zwlr_data_control_manager_v1* m_manager;
    wl_seat* m_seat;
    zwlr_data_control_device_v1* m_device = nullptr;
    // Offers announced and not yet replaced, with the types each has listed so far.
    QHash<zwlr_data_control_offer_v1*, QStringList> m_offers;
    // What the selection holds: another client's offer, or our own source; neither when it is empty.
    zwlr_data_control_offer_v1* m_current = nullptr;
    Source* m_ownSelection = nullptr;
    QList<Source*> m_sources;
    QList<std::shared_ptr<Read>> m_reads;
    // Our writes whose selection events have not come back yet.
    int m_pendingEchoes = 0;
    // Whether the selection is empty once the compositor has handled every write of ours.
    bool m_emptyAfterOurWrites = true;
    bool m_initialSelectionSeen = false;
    quint64 m_changeCount = 0;
    std::function<void()> m_fetchObserver;
};
