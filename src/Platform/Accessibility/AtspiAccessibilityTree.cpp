/*
 * Finds the element with the keyboard focus through AT-SPI and describes it as a FocusedElement.
 * It goes through the desktop's applications and their active windows, then searches depth-first
 * below each active window. Every step is bounded: isAvailable sets the per-call timeout, Search
 * stops at a deadline or a cap on visited nodes, and depth and child counts are capped. AT-SPI
 * objects and errors are owned through Ref and failed, so each path releases them. An element or
 * call that does not answer ends only its own branch, and the outcome is logged.
 */
#include "Platform/Accessibility/AtspiAccessibilityTree.h"

#include "Core/Logger.h"

#include <QElapsedTimer>
#include <algorithm>
#include <atspi/atspi.h>
#include <memory>
#include <unistd.h>

namespace {

// A deep or wide tree (a browser's page) is searched this far and no further.
constexpr int kMaxDepth = 64;
constexpr int kMaxVisited = 3000;
constexpr int kMaxChildren = 500;

struct ObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
// Ref holds one GObject reference and drops it with g_object_unref when it goes out of scope.
// Every object the AT-SPI getters return is wrapped in one.
template <class T> using Ref = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

// Takes ownership of a GError left by a call; true when there was one.
bool failed(GError*& error, QString* message = nullptr) {
    if (!error)
        return false;
    std::unique_ptr<GError, ErrorFree> owned(error);
    // Resets the caller's pointer, because GLib requires a null GError* before the same variable
    // is passed to the next call.
    error = nullptr;
    if (message)
        *message = QString::fromUtf8(owned->message);
    return true;
}

// Nothing when the element did not answer (the call fails rather than reporting an error).
std::optional<bool> hasState(AtspiAccessible* object, AtspiStateType state) {
    // A null state set means the element did not answer, which differs from an answer of false.
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    if (!states)
        return std::nullopt;
    return atspi_state_set_contains(states.get(), state);
}

std::optional<QRect> caretRect(AtspiAccessible* element) {
    Ref<AtspiText> text(atspi_accessible_get_text_iface(element));
    if (!text)
        return std::nullopt;
    GError* error = nullptr;
    gint caret = atspi_text_get_caret_offset(text.get(), &error);
    // A negative offset means the text has no caret.
    if (failed(error) || caret < 0)
        return std::nullopt;
    // The character before the caret (the extents at the caret itself are empty at the end of a text).
    AtspiRect* extents =
        atspi_text_get_character_extents(text.get(), std::max(caret - 1, 0), ATSPI_COORD_TYPE_SCREEN, &error);
    std::optional<QRect> result;
    // Extents with zero width or height are discarded. g_free runs either way and accepts null.
    if (!failed(error) && extents && extents->width > 0 && extents->height > 0)
        result = QRect(extents->x, extents->y, extents->width, extents->height);
    g_free(extents);
    return result;
}

std::optional<QRect> elementRect(AtspiAccessible* element) {
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(element));
    if (!component)
        return std::nullopt;
    GError* error = nullptr;
    AtspiRect* bounds = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &error);
    std::optional<QRect> result;
    if (!failed(error) && bounds && bounds->width > 0 && bounds->height > 0)
        result = QRect(bounds->x, bounds->y, bounds->width, bounds->height);
    g_free(bounds);
    return result;
}

FocusedElement describe(AtspiAccessible* element) {
    FocusedElement described;
    GError* error = nullptr;
    gchar* role = atspi_accessible_get_role_name(element, &error);
    if (!failed(error) && role)
        described.role = QString::fromUtf8(role);
    g_free(role);
    // An element that does not answer counts as not editable.
    described.editable = hasState(element, ATSPI_STATE_EDITABLE).value_or(false);
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(element));
    // Only the presence of the interface matters; Ref releases it straight away.
    described.editableText = editable != nullptr;
    described.caretRect = caretRect(element);
    described.elementRect = elementRect(element);
    return described;
}

class Search {
public:
    explicit Search(std::chrono::milliseconds deadline) : m_deadline(deadline) { m_clock.start(); }

    // Either the clock or the visited count ends the search. The count is shared by every branch,
    // so a large application uses up the budget for the applications after it.
    bool expired() const { return m_clock.elapsed() > m_deadline.count() || m_visited > kMaxVisited; }
    bool metSilence() const { return m_metSilence; }

    // The focused element under object, or nothing; a failed call gives up on this subtree.
    Ref<AtspiAccessible> focusedUnder(AtspiAccessible* object, int depth) {
        // Counted before any check, so nodes that are rejected still count toward kMaxVisited.
        ++m_visited;
        if (expired() || depth > kMaxDepth)
            return nullptr;
        Ref<AtspiStateSet> states(atspi_accessible_get_state_set(object));
        if (!states) {
            m_metSilence = true;
            return nullptr;
        }
        if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED))
            return Ref<AtspiAccessible>(ATSPI_ACCESSIBLE(g_object_ref(object)));
        // Subtrees that are not showing are skipped, except at depth 0: the window itself is
        // searched even without the showing state.
        if (depth > 0 && !atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING))
            return nullptr;
        GError* error = nullptr;
        gint count = atspi_accessible_get_child_count(object, &error);
        if (failed(error) || count < 0) {
            m_metSilence = true;
            return nullptr;
        }
        // Only the first kMaxChildren children are searched, so a list with thousands of rows is
        // cut off.
        for (gint i = 0; i < std::min(count, kMaxChildren); ++i) {
            Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, i, &error));
            if (failed(error)) {
                m_metSilence = true;
                return nullptr;
            }
            if (!child)
                continue;
            // Depth-first search: the first focused element found wins, and its reference is
            // passed up unchanged.
            if (auto found = focusedUnder(child.get(), depth + 1))
                return found;
        }
        return nullptr;
    }

private:
    std::chrono::milliseconds m_deadline;
    QElapsedTimer m_clock;
    int m_visited = 0;
    bool m_metSilence = false;
};

} // namespace

AtspiAccessibilityTree::AtspiAccessibilityTree(std::chrono::milliseconds callTimeout,
                                               std::chrono::milliseconds searchDeadline)
    : m_callTimeout(callTimeout), m_searchDeadline(searchDeadline) {}

bool AtspiAccessibilityTree::isAvailable() {
    // atspi_init runs once per process. A result of 0 or 1 is accepted, so an earlier
    // initialisation also counts as success.
    static const bool initialised = atspi_init() <= 1;
    // A bus that was not up yet (early in a session) is asked for again on the next call.
    static bool reached = false;
    static bool reportedUnreachable = false;
    // Once the bus has been reached, it is not looked up again.
    if (initialised && !reached)
        reached = atspi_get_a11y_bus() != nullptr;
    if (!reached) {
        // The warning is logged only once per process, however often the bus stays out of reach.
        if (!reportedUnreachable)
            Logger::shared().warn("AT-SPI: the accessibility bus cannot be reached");
        reportedUnreachable = true;
        return false;
    }
    // The timeout is applied on every successful check, bounding each later AT-SPI call.
    atspi_set_timeout(int(m_callTimeout.count()), int(m_callTimeout.count()));
    return true;
}

std::optional<FocusedElement> AtspiAccessibilityTree::focusedElement() {
    if (!isAvailable())
        return std::nullopt;
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop)
        return std::nullopt;
    // States and children change without the events that would refresh the cache reaching us.
    atspi_accessible_clear_cache(desktop.get());
    Search search(m_searchDeadline);
    GError* error = nullptr;
    QString message;
    gint applications = atspi_accessible_get_child_count(desktop.get(), &error);
    // A count of -1 with no error is logged as timed out.
    if (failed(error, &message) || applications < 0) {
        Logger::shared().warn("AT-SPI: the application list could not be read: " +
                              (message.isEmpty() ? "timed out" : message));
        return std::nullopt;
    }
    const auto ownProcess = guint(getpid());
    // The application loop also stops as soon as the shared search expires.
    for (gint a = 0; a < applications && !search.expired(); ++a) {
        Ref<AtspiAccessible> application(atspi_accessible_get_child_at_index(desktop.get(), a, &error));
        if (failed(error) || !application)
            continue;
        // Our own windows answer on the thread that is asking: skip them rather than wait for ourselves.
        guint process = atspi_accessible_get_process_id(application.get(), &error);
        if (failed(error) || process == ownProcess)
            continue;
        // A call that times out may leave no error, only a count of -1.
        gint windows = atspi_accessible_get_child_count(application.get(), &error);
        if (failed(error, &message) || windows < 0) {
            Logger::shared().warn(QString("AT-SPI: application %1 did not answer: %2")
                                      .arg(process)
                                      .arg(message.isEmpty() ? "timed out" : message));
            continue;
        }
        for (gint w = 0; w < std::min(windows, kMaxChildren) && !search.expired(); ++w) {
            Ref<AtspiAccessible> window(atspi_accessible_get_child_at_index(application.get(), w, &error));
            if (failed(error, &message)) {
                Logger::shared().warn(
                    QString("AT-SPI: application %1 did not answer: %2").arg(process).arg(message));
                break;
            }
            if (!window)
                continue;
            // No answer from a window means this application did not reply in time, so its other
            // windows are skipped.
            auto active = hasState(window.get(), ATSPI_STATE_ACTIVE);
            if (!active) {
                Logger::shared().warn(QString("AT-SPI: application %1 did not answer in time").arg(process));
                break;
            }
            // Windows that are not active are passed over; only an active window is searched for
            // the focus.
            if (!*active)
                continue;
            // The first focused element found in an active window is returned, and later
            // applications are not searched.
            if (auto focused = search.focusedUnder(window.get(), 0))
                return describe(focused.get());
        }
    }
    // When nothing was found, the cause is logged. Running out of time is reported in preference
    // to an element that did not answer.
    if (search.expired())
        Logger::shared().warn("AT-SPI: the search for the focused element ran out of time");
    else if (search.metSilence())
        Logger::shared().warn("AT-SPI: an element of the active window did not answer");
    return std::nullopt;
}
