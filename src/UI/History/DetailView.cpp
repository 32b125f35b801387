/*
 * Builds a scrollable page for one history entry and keeps its edited final text in step with the
 * stores. The constructor stacks the header, the raw text and the editor, plus the audio and error
 * parts when the entry has them. The editor's textChanged keeps m_finalDraft current, and
 * commitFinalDraft writes it to the corrections and history services when the editor truly loses
 * focus, when the program hides the view, or through aboutToDiscard. Playback opens the file once
 * through the playback service and then pauses and resumes that one player, with showPlaybackState
 * mirroring m_isPlayingAudio on the button.
 */
#include "UI/History/DetailView.h"

#include "Core/Deliver.h"
#include "Core/Logger.h"
#include "Core/Outcome.h"
#include "Platform/AudioServer/AudioFilePlayer.h"
#include "Platform/Clipboard/Pasteboard.h"
#include "Storage/CorrectionStore.h"
#include "Storage/HistoryStore.h"
#include "Style/Icons.h"
#include "Style/Ink.h"
#include "Style/Typography.h"
#include "Text/DateText.h"
#include "Text/DiffEngine.h"
#include "UI/Widgets/ActionButton.h"
#include "UI/Widgets/EditorFrame.h"
#include "UI/Widgets/ElidedLabel.h"
#include "UI/Widgets/ViewStyle.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOptionGroupBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <charconv>
#include <utility>

namespace {

constexpr int kMargin = 16;
constexpr int kPartSpacing = 16;
constexpr int kButtonIconSize = 16;

// Seconds with one decimal and a point whatever the locale, rounded as printf's "%.1f" rounds.
QString secondsText(qint64 milliseconds) {
    // to_chars writes no terminator, so the returned end pointer gives the length. The largest
    // qint64 in seconds needs about 20 characters, so 32 bytes always fit. Example: 1234 ms is
    // 1.234, written with one decimal as "1.2", giving "1.2s".
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, double(milliseconds) / 1000.0,
                             std::chars_format::fixed, 1)
                   .ptr;
    return QString::fromLatin1(buffer, end - buffer) + QLatin1Char('s');
}

// Joins the fixed place, the duration and the paste status with bullets, and adds the bundle id
// only when the entry has one. Example: 2500 ms and status "pasted" with no bundle id give "On
// this computer • 2.5s • pasted".
QString informationLine(const TranscriptionEntry& entry) {
    QStringList parts{QStringLiteral("On this computer"), secondsText(entry.durationMs), entry.pasteStatus};
    if (entry.targetBundleID)
        parts.append(*entry.targetBundleID);
    return parts.join(QStringLiteral(" • "));
}

// A group box drawn with its title and without its frame: the style ignores a flat box's wish.
class TitleOnlyGroupBoxStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    // Only a group box is changed. A copy of its option with the frame sub-control cleared goes to
    // the base style, so the title and any other sub-controls still draw. Every other control
    // passes through as it is.
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        if (const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
            box && control == CC_GroupBox) {
            QStyleOptionGroupBox titleOnly = *box;
            titleOnly.subControls &= ~SC_GroupBoxFrame;
            QProxyStyle::drawComplexControl(control, &titleOnly, painter, widget);
            return;
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }
};

// Plain text format keeps markup inside entry text from being shown as rich text.
QLabel* plainLabel(const QString& text, TextStyle style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Typography::textFont(style));
    return label;
}

// The pixmap is tinted with the widget's current button-text colour and made at its device pixel
// ratio, so it stays sharp on high-density screens.
QIcon symbolIcon(const QString& symbol, const QWidget& widget) {
    return QIcon(Icons::pixmap(symbol, kButtonIconSize, widget.palette().color(QPalette::ButtonText),
                               widget.devicePixelRatioF()));
}

} // namespace

DetailView::DetailView(TranscriptionEntry entry, HistoryServices services, const DateText& dates,
                       QWidget* parent)
    : QWidget(parent), m_entry(std::move(entry)), m_services(std::move(services)),
      m_finalDraft(m_entry.finalTranscript) {
    // m_finalDraft is already set at this point, which createFinalTranscript needs because it
    // fills the editor from it.
    setObjectName("detailView");
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(kPartSpacing);
    column->addWidget(createHeader(dates));
    column->addWidget(createRawTranscript());
    column->addWidget(createFinalTranscript());
    // The audio and error parts appear only when the entry carries those values. Without audio,
    // m_playButton stays null.
    if (m_entry.audioPath)
        column->addWidget(createAudio(*m_entry.audioPath));
    if (m_entry.errorMessage)
        column->addWidget(createError(*m_entry.errorMessage));
    // The stretch keeps the parts at the top when together they are shorter than the view.
    column->addStretch(1);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // A resizable widget with no horizontal scrollbar makes the content follow the view's width,
    // so long labels wrap instead of scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // setWidget reparents the content to the scroll area, which then owns it.
    scroll->setWidget(content);
    // A click on the icon buttons or between the parts would otherwise hand it the editor's focus.
    scroll->setFocusPolicy(Qt::TabFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
}

DetailView::~DetailView() = default;

QWidget* DetailView::createHeader(const DateText& dates) {
    auto* header = new QWidget;
    auto* facts = new QVBoxLayout;
    facts->setSpacing(2);
    // The labels take the header as their parent directly. The two layouts are adopted when the
    // row layout is installed on the header.
    auto* created = plainLabel(dates.mediumDateTime(m_entry.createdAt), TextStyle::Headline, header);
    created->setObjectName("createdLabel");
    auto* information = plainLabel(informationLine(m_entry), TextStyle::Footnote, header);
    information->setObjectName("informationLabel");
    setTextOpacity(*information, kSecondaryOpacity);
    facts->addWidget(created);
    facts->addWidget(information);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // The copy button copies the draft, not the committed text, so edits not yet saved are copied
    // too.
    auto* copy = createIconButton("Copy", "doc.on.doc", "Copy transcript", "copyButton");
    connect(copy, &QToolButton::clicked, this, &DetailView::copyFinalDraft);
    buttons->addWidget(copy);
    if (m_entry.audioPath) {
        // Re-transcribing needs the saved recording, so this button exists only when there is an
        // audio path. It hands the service only the entry id.
        auto* retranscribe = createIconButton("Re-transcribe", "arrow.clockwise",
                                              "Re-transcribe from saved audio", "reTranscribeButton");
        connect(retranscribe, &QToolButton::clicked, this, [this] { m_services.retranscribe(m_entry.id); });
        buttons->addWidget(retranscribe);
    }
    auto* remove = createIconButton("Delete", "trash", "Delete this entry", "deleteButton");
    connect(remove, &QToolButton::clicked, this, &DetailView::confirmDelete);
    buttons->addWidget(remove);

    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addLayout(facts);
    row->addStretch(1);
    row->addLayout(buttons);
    return header;
}

QToolButton* DetailView::createIconButton(const QString& label, const QString& symbol, const QString& tooltip,
                                          const QString& objectName) {
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setIcon(symbolIcon(symbol, *this));
    button->setIconSize(QSize(kButtonIconSize, kButtonIconSize));
    button->setAutoRaise(true);
    // As on other desktops' toolbars a click leaves the focus where it is (Fusion would take it).
    button->setFocusPolicy(Qt::TabFocus);
    button->setToolTip(tooltip);
    // The label only becomes the accessible name. The tool button shows just its icon, and the
    // tooltip explains it on hover.
    button->setAccessibleName(label);
    return button;
}

QWidget* DetailView::createRawTranscript() {
    auto* box = new QGroupBox("Raw transcript");
    // An empty raw transcript shows "(empty)" so the box is never blank. The text can be selected
    // but not edited.
    auto* text =
        new QLabel(m_entry.rawTranscript.isEmpty() ? QStringLiteral("(empty)") : m_entry.rawTranscript, box);
    text->setObjectName("rawTranscriptLabel");
    text->setTextFormat(Qt::PlainText);
    text->setFont(Typography::monospacedFont(TextStyle::Callout));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(text);
    return box;
}

QWidget* DetailView::createFinalTranscript() {
    auto* box = new QGroupBox("Final transcript (edits are saved on blur)");
    m_editor = new QPlainTextEdit;
    m_editor->setObjectName("finalTranscriptEditor");
    m_editor->setFont(Typography::textFont(TextStyle::Callout));
    m_editor->setMinimumHeight(160);
    m_editor->setPlainText(m_finalDraft);
    m_untouchedEditorText = m_editor->toPlainText();
    m_untouchedDraft = m_finalDraft;
    m_editor->installEventFilter(this);
    // When edits bring the editor back to exactly what it showed at load, the draft returns to the
    // entry's own text rather than the editor's rendering, so commitFinalDraft finds no change.
    // Example: a final text with a no-break space loads with a plain space. Typing and then
    // deleting one letter restores the untouched editor text, and the draft becomes the original
    // string again.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_editor->toPlainText();
        m_finalDraft = text == m_untouchedEditorText ? m_untouchedDraft : text;
    });
    // One frame, the same rounded editor as Quick Dictate's review: the box keeps its title, not its own.
    auto* style = new TitleOnlyGroupBoxStyle(QApplication::style()->name());
    style->setParent(box);
    box->setStyle(style);
    auto* layout = new QVBoxLayout(box);
    // Without the box's frame, its margins would only indent the card from the boxes above and below.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new EditorFrame(m_editor, box));
    return box;
}

QWidget* DetailView::createAudio(const QString& path) {
    auto* box = new QGroupBox("Audio");
    m_playButton = new QPushButton(box);
    m_playButton->setObjectName("playButton");
    m_playButton->setIconSize(QSize(kButtonIconSize, kButtonIconSize));
    // The path is captured by value, so each press passes the same path to togglePlayback.
    connect(m_playButton, &QPushButton::clicked, this, [this, path] { togglePlayback(path); });
    // Called here so the button shows "Play" and its icon before any press; m_isPlayingAudio is
    // still false.
    showPlaybackState();

    auto* location = new ElidedLabel(path, box);
    location->setObjectName("audioPathLabel");
    location->setFont(Typography::textFont(TextStyle::Footnote));
    setTextOpacity(*location, kSecondaryOpacity);

    auto* reveal = ActionButton::bordered("Show in File Manager", box);
    reveal->setObjectName("showInFileManagerButton");
    connect(reveal, &QPushButton::clicked, this, [this, path] { m_services.revealInFileManager(path); });

    auto* row = new QHBoxLayout(box);
    row->addWidget(m_playButton);
    row->addWidget(location, 1);
    row->addWidget(reveal);
    return box;
}

QWidget* DetailView::createError(const QString& message) {
    // Made without a parent; the constructor's column adopts it.
    auto* error = plainLabel("Error: " + message, TextStyle::Footnote, nullptr);
    error->setObjectName("errorLabel");
    error->setWordWrap(true);
    error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto palette = error->palette();
    palette.setColor(QPalette::WindowText, Ink::readable(palette, kSystemRed));
    error->setPalette(palette);
    return error;
}

void DetailView::commitFinalDraft() {
    // Nothing is stored while the draft equals the entry's final text. Repeated focus-outs, hides
    // and discards therefore store one edit only once.
    if (m_finalDraft == m_entry.finalTranscript)
        return;
    const auto now = QDateTime::currentDateTimeUtc();
    // The copy changes first, so a commit reached again from the stores' signals finds nothing to do.
    const QString previous = std::exchange(m_entry.finalTranscript, m_finalDraft);
    m_entry.editedAt = now;
    // The corrections come from the old and new text. The history write uses the same timestamp as
    // editedAt.
    m_services.corrections.ingest(DiffEngine::corrections(previous, m_finalDraft));
    m_services.history.updateFinalTranscript(m_entry.id, m_finalDraft, now);
}

void DetailView::aboutToDiscard() {
    commitFinalDraft();
}

bool DetailView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_editor && event->type() == QEvent::FocusOut) {
        // A context menu or another window takes focus only for a while: the editor is not left.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Every other focus-out reason, such as a click elsewhere or a Tab, commits the draft.
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
            commitFinalDraft();
    }
    // The base filter lets the editor still receive its focus-out event.
    return QWidget::eventFilter(watched, event);
}

void DetailView::hideEvent(QHideEvent* event) {
    // Spontaneous hides come from the window system, such as minimizing, and leave the draft as it
    // is. Hides made by the program commit it.
    if (!event->spontaneous())
        commitFinalDraft();
    QWidget::hideEvent(event);
}

void DetailView::copyFinalDraft() {
    m_services.pasteboard.clear();
    m_services.pasteboard.setString(m_finalDraft);
}

void DetailView::confirmDelete() {
    // open() makes the confirmation window-modal and returns at once. WA_DeleteOnClose frees it
    // after any choice.
    auto* confirmation = new QMessageBox(this);
    confirmation->setObjectName("deleteConfirmation");
    confirmation->setText("Delete this transcription?");
    auto* destructive = confirmation->addButton("Delete", QMessageBox::DestructiveRole);
    auto* cancel = confirmation->addButton(QMessageBox::Cancel);
    styleConfirmation(*confirmation, *destructive);
    // Cancel is both the default and the escape button, so Enter or Escape never deletes.
    confirmation->setDefaultButton(cancel);
    confirmation->setEscapeButton(cancel);
    confirmation->setAttribute(Qt::WA_DeleteOnClose);
    connect(confirmation, &QMessageBox::buttonClicked, this, [this, confirmation](QAbstractButton* button) {
        // Any button but the destructive one, Cancel included, does nothing.
        if (confirmation->buttonRole(button) != QMessageBox::DestructiveRole)
            return;
        // The store's reload discards this view: nothing of it is touched afterwards.
        m_services.history.deleteEntry(m_entry.id);
    });
    confirmation->open();
}

void DetailView::togglePlayback(const QString& path) {
    // Three cases: a playing player pauses, an opened but paused player resumes, and otherwise the
    // file is opened once in the background.
    if (m_isPlayingAudio) {
        m_player->pause();
        m_isPlayingAudio = false;
        showPlaybackState();
        return;
    }
    if (m_player) {
        startPlaying();
        return;
    }
    // Read off the main thread; it plays once read. Presses meanwhile change nothing.
    if (std::exchange(m_openingPlayer, true))
        return;
    // std::exchange set the flag before this call. On failure the error is logged and m_player
    // stays empty with the flag cleared, so the next press tries to open the file again.
    deliver(m_services.playback.open(path), this,
            [this](const Outcome<std::shared_ptr<AudioFilePlayer>>& opened) {
                m_openingPlayer = false;
                if (opened.hasError())
                    m_services.logger.warn("audio play failed: " + describeFailure(opened.error()));
                if (!opened.hasValue())
                    return;
                m_player = opened.value();
                // The handler puts the button back to "Play" whenever the player reports that it
                // has stopped on its own.
                m_player->setStoppedHandler([this] {
                    m_isPlayingAudio = false;
                    showPlaybackState();
                });
                startPlaying();
            });
}

// Used both for a newly opened player and to resume a paused one.
void DetailView::startPlaying() {
    m_player->play();
    m_isPlayingAudio = true;
    showPlaybackState();
}

// Needs the audio part, since it dereferences m_playButton. The icon is rebuilt each time against
// the button's current palette.
void DetailView::showPlaybackState() {
    m_playButton->setText(m_isPlayingAudio ? "Pause" : "Play");
    m_playButton->setIcon(symbolIcon(m_isPlayingAudio ? "pause.fill" : "play.fill", *m_playButton));
}
