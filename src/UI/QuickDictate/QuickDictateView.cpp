/*
 * Shows the Quick Dictate section as one scrolling column holding a pane per controller phase
 * (idle, preparing, recording, transcribing, reviewing, error, done), with only the pane for the
 * current phase visible. The controller drives the view through signals: phaseChanged switches
 * panes, levelChanged feeds the level visual, startBlockedReasonChanged enables or explains the
 * start button, and editedTextChanged together with the editor's textChanged keep the review text
 * in step both ways. Buttons call back into the controller, and each pane's key shortcut clicks
 * its button only while it is visible and enabled. A non-spontaneous hide resets the controller
 * unless a review is waiting.
 */
#include "UI/QuickDictate/QuickDictateView.h"

#include "Style/BrandColors.h"
#include "Style/Icons.h"
#include "Style/Ink.h"
#include "Style/Typography.h"
#include "UI/Widgets/ActionButton.h"
#include "UI/Widgets/BusyIndicator.h"
#include "UI/Widgets/EditorFrame.h"
#include "UI/Widgets/LevelVisual.h"
#include "UI/Widgets/ViewStyle.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// Width cap for the wrapped, centred explanatory lines.
constexpr int kTextColumnWidth = 460;
// Width cap for the review column holding the editor and its buttons.
constexpr int kReviewColumnWidth = 640;
const QMargins kNoLabelMargins{};

// Three concentric coral discs, fainter outwards, carrying the microphone.
class StartIcon : public QWidget {
public:
    // The square's side equals the outer disc's diameter, so the faintest ring touches the
    // widget's edges.
    static constexpr int kSide = 150;

    explicit StartIcon(QWidget* parent) : QWidget(parent) { setFixedSize(kSide, kSide); }

protected:
    void paintEvent(QPaintEvent*) override {
        constexpr int kSymbolSide = 38;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QPointF centre = QRectF(rect()).center();
        // The discs are painted largest first, so each smaller, more opaque disc covers the middle
        // of the previous one. Each pass replaces the coral's alpha, ending with a fully opaque
        // 96-pixel disc under the symbol.
        for (const auto& [diameter, opacity] : {std::pair{150.0, 0.18}, {120.0, 0.32}, {96.0, 1.0}}) {
            auto color = Color::brandCoral();
            color.setAlphaF(static_cast<float>(opacity));
            painter.setBrush(color);
            painter.drawEllipse(centre, diameter / 2, diameter / 2);
        }
        // Offsetting by half the symbol side (19 pixels) centres the 38-pixel microphone on the
        // discs.
        painter.drawPixmap(QPointF(centre.x() - kSymbolSide / 2.0, centre.y() - kSymbolSide / 2.0),
                           Icons::pixmap("mic.fill", kSymbolSide, Ink::onAccent(), devicePixelRatioF()));
    }
};

QLabel* textLabel(const QString& text, const QFont& font, qreal opacity, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    // Plain text makes the label show strings literally, for example an error message containing
    // angle brackets, instead of reading them as markup.
    label->setTextFormat(Qt::PlainText);
    // At an opacity of 1 or more the label's palette is left untouched.
    if (opacity < 1)
        setTextOpacity(*label, opacity);
    return label;
}

// Word-wrapped, centred lines at most kTextColumnWidth wide.
QLabel* wrappedLabel(const QString& text, const QFont& font, QWidget* parent) {
    // Wrapped lines always use the secondary opacity.
    auto* label = textLabel(text, font, kSecondaryOpacity, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setMaximumWidth(kTextColumnWidth);
    return label;
}

QLabel* symbolLabel(const QString& symbol, int side, const QColor& tint, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFixedSize(side, side);
    // The pixmap is rendered at the label's device pixel ratio, so the symbol is sharp on scaled
    // screens.
    label->setPixmap(Icons::pixmap(symbol, side, tint, label->devicePixelRatioF()));
    return label;
}

// A wrapping widget centred by stretches: a layout alignment flag would squeeze it to a narrow column.
void addCentred(QBoxLayout* column, QWidget* widget) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // The widget's stretch of 100 against 1 on each side gives it nearly all the width up to its
    // maximum, and whatever is left is split evenly. For example, in a 700-pixel row a label
    // capped at 460 gets 460, with roughly 120 on each side.
    row->addWidget(widget, 100);
    row->addStretch(1);
    column->addLayout(row);
}

QVBoxLayout* paneColumn(QWidget* pane, int spacing, int verticalMargin) {
    auto* column = new QVBoxLayout(pane);
    column->setSpacing(spacing);
    // Margins are vertical only and equal above and below; a caller can override them, as the idle
    // pane does.
    column->setContentsMargins(0, verticalMargin, 0, verticalMargin);
    return column;
}

ActionButton* prominentButton(const QString& text, const QString& symbol, const char* name, QMargins margins,
                              QWidget* parent) {
    auto* button = new ActionButton(text, symbol, ActionButton::Look::Prominent, margins, parent);
    button->setObjectName(name);
    button->setFont(Typography::textFont(TextStyle::Headline));
    return button;
}

ActionButton* standardButton(const QString& text, const QString& symbol, const char* name, QMargins margins,
                             QWidget* parent) {
    auto* button = new ActionButton(text, symbol, ActionButton::Look::Standard, margins, parent);
    button->setObjectName(name);
    return button;
}

// Both the main Return key and the keypad Enter trigger the same button.
const std::initializer_list<QKeySequence> kReturnKeys{QKeySequence(Qt::Key_Return),
                                                      QKeySequence(Qt::Key_Enter)};
// Used only for Copy in review, where the editor has focus and plain Return belongs to its text.
const std::initializer_list<QKeySequence> kCtrlReturnKeys{QKeySequence(Qt::CTRL | Qt::Key_Return),
                                                          QKeySequence(Qt::CTRL | Qt::Key_Enter)};

} // namespace

QuickDictateView::QuickDictateView(QuickDictateController& controller, QWidget* parent)
    : SectionContent(parent), m_controller(&controller) {
    setObjectName("quickDictateView");
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("quickDictateScroll");
    // A resizable widget makes the content follow the viewport's width, and with horizontal
    // scrolling off, the wrapping labels wrap instead of spilling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 28, 24, 28);
    column->setSpacing(24);

    // pane() writes into the array slot for each Kind. The create functions also fill
    // m_startButton, m_levelVisual, m_editor and m_errorMessage, which the connections below use,
    // so creation has to come first.
    pane(Kind::Idle) = createIdlePane();
    pane(Kind::Preparing) = createSpinnerPane("preparingPane", "Preparing microphone…", false);
    pane(Kind::Recording) = createRecordingPane();
    pane(Kind::Transcribing) = createSpinnerPane("transcribingPane", "Transcribing…", true);
    pane(Kind::Reviewing) = createReviewingPane();
    pane(Kind::Error) = createErrorPane();
    pane(Kind::Done) = createDonePane();
    // The panes are created without parents and adopted here; all of them sit in one column, and
    // showPhase leaves just one visible.
    for (auto* each : m_panes) {
        each->setParent(content);
        column->addWidget(each);
    }
    // The trailing stretch pins the visible pane to the top rather than spreading it over the
    // height.
    column->addStretch(1);
    scroll->setWidget(content);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    connect(m_controller, &QuickDictateController::phaseChanged, this, &QuickDictateView::showPhase);
    connect(m_controller, &QuickDictateController::levelChanged, m_levelVisual, &LevelVisual::setLevel);
    connect(m_controller, &QuickDictateController::editedTextChanged, this,
            &QuickDictateView::showEditedText);
    // Edits flow to the controller. If the controller echoes them back through editedTextChanged,
    // showEditedText's equality check stops the loop, so the cursor is not reset.
    connect(m_editor, &QPlainTextEdit::textChanged, this,
            [this] { m_controller->setEditedText(m_editor->toPlainText()); });
    connect(m_controller, &QuickDictateController::startBlockedReasonChanged, this,
            &QuickDictateView::showStartBlockedReason);
    // Signals report only later changes, so the current text, block reason and phase are applied
    // once by hand.
    showEditedText(m_controller->editedText());
    showStartBlockedReason();
    showPhase();
}

QuickDictateView::~QuickDictateView() = default;

QWidget*& QuickDictateView::pane(Kind kind) {
    // at() throws std::out_of_range for a kind beyond the array.
    return m_panes.at(static_cast<size_t>(kind));
}

QWidget* QuickDictateView::createIdlePane() {
    auto* idle = new QWidget;
    idle->setObjectName("idlePane");
    auto* column = paneColumn(idle, 22, 0);
    // This replaces paneColumn's margins: 20 pixels above, none below.
    column->setContentsMargins(0, 20, 0, 0);
    column->addWidget(new StartIcon(idle), 0, Qt::AlignHCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    auto* title = textLabel("Quick Dictate", Typography::systemFont(22, QFont::DemiBold), 1, idle);
    title->setAlignment(Qt::AlignHCenter);
    texts->addWidget(title);
    addCentred(texts,
               wrappedLabel("Record, review, and copy. The transcript lands on your clipboard so you can "
                            "paste it anywhere.",
                            Typography::textFont(TextStyle::Callout), idle));
    column->addLayout(texts);

    m_startButton =
        prominentButton("Start recording", "mic.fill", "startRecordingButton", {8, 4, 8, 4}, idle);
    column->addWidget(m_startButton, 0, Qt::AlignHCenter);
    connect(m_startButton, &QPushButton::clicked, this, [this] { m_controller->start(); });
    // Return clicks Start only while the button is enabled, so a blocked start ignores the key as
    // well.
    addShortcut(idle, m_startButton, kReturnKeys);
    // The reason starts empty; showStartBlockedReason fills it in and shows or hides it.
    m_startBlockedReason = wrappedLabel({}, Typography::textFont(TextStyle::Callout), idle);
    m_startBlockedReason->setObjectName("startBlockedReason");
    addCentred(column, m_startBlockedReason);
    return idle;
}

QWidget* QuickDictateView::createSpinnerPane(const char* name, const QString& text, bool title) {
    auto* spinnerPane = new QWidget;
    spinnerPane->setObjectName(name);
    // 60 pixels above and below; the title flag picks the larger Title3 text, which only the
    // transcribing pane uses.
    auto* column = paneColumn(spinnerPane, 16, 60);
    column->addWidget(new BusyIndicator(spinnerPane), 0, Qt::AlignHCenter);
    auto* label = textLabel(text, Typography::textFont(title ? TextStyle::Title3 : TextStyle::Body),
                            kSecondaryOpacity, spinnerPane);
    column->addWidget(label, 0, Qt::AlignHCenter);
    return spinnerPane;
}

QWidget* QuickDictateView::createRecordingPane() {
    auto* recording = new QWidget;
    recording->setObjectName("recordingPane");
    auto* column = paneColumn(recording, 24, 0);
    m_levelVisual = new LevelVisual(recording);
    m_levelVisual->setObjectName("levelVisual");
    column->addWidget(m_levelVisual, 0, Qt::AlignHCenter);
    auto listeningFont = Typography::textFont(TextStyle::Title3);
    listeningFont.setWeight(QFont::Medium);
    column->addWidget(textLabel("Listening…", listeningFont, 1, recording), 0, Qt::AlignHCenter);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    auto* cancel = standardButton("Cancel", "xmark", "cancelButton", {6, 0, 6, 0}, recording);
    auto* stop =
        prominentButton("Stop & transcribe", "stop.fill", "stopAndTranscribeButton", {8, 0, 8, 0}, recording);
    buttons->addWidget(cancel, 0, Qt::AlignVCenter);
    buttons->addWidget(stop, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    column->addLayout(buttons);
    // Cancel calls the same reset as Discard and Record another.
    connect(cancel, &QPushButton::clicked, this, [this] { m_controller->reset(); });
    connect(stop, &QPushButton::clicked, this, [this] { m_controller->stopAndTranscribe(); });
    // Return means Stop & transcribe here, never Cancel.
    addShortcut(recording, stop, kReturnKeys);
    return recording;
}

QWidget* QuickDictateView::createReviewingPane() {
    auto* reviewing = new QWidget;
    reviewing->setObjectName("reviewingPane");
    auto* outer = paneColumn(reviewing, 0, 0);
    auto* body = new QWidget(reviewing);
    body->setMaximumWidth(kReviewColumnWidth);
    addCentred(outer, body);

    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(
        textLabel("Review and edit", Typography::textFont(TextStyle::Headline), kSecondaryOpacity, body));

    m_editor = new QPlainTextEdit;
    m_editor->setObjectName("reviewEditor");
    m_editor->setFont(Typography::textFont(TextStyle::Body));
    auto* frame = new EditorFrame(m_editor, body);
    frame->setMinimumHeight(220);
    // Stretch factor 1 lets the editor frame take any extra height in the review column, on top of
    // its 220-pixel minimum.
    column->addWidget(frame, 1);

    auto* buttons = new QHBoxLayout;
    auto* discard = standardButton("Discard", "trash", "discardButton", kNoLabelMargins, body);
    auto* copy = prominentButton("Copy", "doc.on.clipboard.fill", "copyButton", {8, 0, 8, 0}, body);
    buttons->addWidget(discard);
    buttons->addStretch(1);
    buttons->addWidget(copy);
    column->addLayout(buttons);
    connect(discard, &QPushButton::clicked, this, [this] { m_controller->reset(); });
    connect(copy, &QPushButton::clicked, this, [this] { m_controller->copyAndSave(); });
    addShortcut(reviewing, copy, kCtrlReturnKeys);
    return reviewing;
}

QWidget* QuickDictateView::createErrorPane() {
    auto* error = new QWidget;
    error->setObjectName("errorPane");
    auto* column = paneColumn(error, 18, 40);
    column->addWidget(symbolLabel("exclamationmark.triangle.fill", 44, Color::brandRed(), error), 0,
                      Qt::AlignHCenter);
    m_errorMessage = wrappedLabel({}, Typography::textFont(TextStyle::Body), error);
    m_errorMessage->setObjectName("errorMessage");
    // The message can be selected, so it can be copied.
    m_errorMessage->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    addCentred(column, m_errorMessage);
    auto* tryAgain = new ActionButton("Try again", {}, ActionButton::Look::Prominent, kNoLabelMargins, error);
    tryAgain->setObjectName("tryAgainButton");
    column->addWidget(tryAgain, 0, Qt::AlignHCenter);
    connect(tryAgain, &QPushButton::clicked, this, [this] {
        // The controller is reset before it starts again, the same sequence as cancelling and then
        // pressing Start recording.
        m_controller->reset();
        m_controller->start();
    });
    return error;
}

QWidget* QuickDictateView::createDonePane() {
    auto* done = new QWidget;
    done->setObjectName("donePane");
    auto* column = paneColumn(done, 18, 40);
    column->addWidget(symbolLabel("checkmark.circle.fill", 56, Color::brandSage(), done), 0,
                      Qt::AlignHCenter);
    auto headingFont = Typography::textFont(TextStyle::Title3);
    headingFont.setWeight(QFont::DemiBold);
    column->addWidget(textLabel("Copied to clipboard", headingFont, 1, done), 0, Qt::AlignHCenter);
    column->addWidget(textLabel("Saved to History. Paste anywhere with Ctrl+V.",
                                Typography::textFont(TextStyle::Callout), kSecondaryOpacity, done),
                      0, Qt::AlignHCenter);
    auto* another = prominentButton("Record another", "mic.fill", "recordAnotherButton", {8, 0, 8, 0}, done);
    column->addWidget(another, 0, Qt::AlignHCenter);
    // Record another only resets; recording begins once the user presses Start again.
    connect(another, &QPushButton::clicked, this, [this] { m_controller->reset(); });
    addShortcut(done, another, kReturnKeys);
    return done;
}

void QuickDictateView::addShortcut(QWidget* pane, QPushButton* button,
                                   std::initializer_list<QKeySequence> keys) {
    for (const auto& key : keys) {
        auto* shortcut = new QShortcut(key, pane);
        // The shortcuts are window-wide, and several panes bind the same Return keys; the handler
        // clicks only a visible, enabled button, so the key acts only on the shown pane and
        // respects a blocked start.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, button, [button] {
            if (button->isVisible() && button->isEnabled())
                button->click();
        });
    }
}

void QuickDictateView::showPhase() {
    const auto& phase = m_controller->phase();
    // The message is set before the error pane becomes visible, so the pane never appears showing
    // the previous text.
    if (phase.kind == Kind::Error)
        m_errorMessage->setText(phase.message);
    for (size_t index = 0; index < m_panes.size(); ++index)
        m_panes.at(index)->setVisible(index == static_cast<size_t>(phase.kind));
    if (phase.kind == Kind::Reviewing)
        focusReview();
}

void QuickDictateView::focusReview() {
    // While the section is hidden the editor is not visible and focus is left alone; showEvent
    // tries again when the section appears.
    if (m_editor->isVisible())
        m_editor->setFocus(Qt::OtherFocusReason);
}

void QuickDictateView::showStartBlockedReason() {
    const QString reason = m_controller->startBlockedReason();
    // An empty reason means starting is allowed: the button is enabled and the label hidden. Any
    // non-empty reason disables the button and shows the text beneath it.
    m_startButton->setEnabled(reason.isEmpty());
    m_startBlockedReason->setText(reason);
    m_startBlockedReason->setVisible(!reason.isEmpty());
}

void QuickDictateView::showEditedText(const QString& text) {
    // Setting the same text again would move the cursor to the start and clear the undo history.
    if (m_editor->toPlainText() != text)
        m_editor->setPlainText(text);
}

void QuickDictateView::aboutToDiscard() {
    // This resets in every phase, including a pending review.
    m_controller->reset();
}

bool QuickDictateView::keepsUnsavedWork() const {
    // Only a review counts as unsaved work; a recording in progress does not.
    return m_controller->phase().kind == Kind::Reviewing;
}

void QuickDictateView::showEvent(QShowEvent* event) {
    SectionContent::showEvent(event);
    // Coming back to the section during a review puts the cursor back in the editor.
    if (!event->spontaneous() && keepsUnsavedWork())
        focusReview();
}

void QuickDictateView::hideEvent(QHideEvent* event) {
    SectionContent::hideEvent(event);
    // A minimised window hides spontaneously; leaving the section or closing the window does not. A review
    // waits for the user to come back.
    if (!event->spontaneous() && !keepsUnsavedWork())
        m_controller->reset();
}
