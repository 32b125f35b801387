/*
 * Parses an RSS appcast into AppcastItem values. It reads only rss, then channel, then item, and
 * skips everything else. parseAppcast walks the root and its channels, and readItem fills one item
 * from its child elements and its enclosure's attributes. skipElement passes over unknown elements
 * and caps their nesting depth. A wrong root element, and any error the reader has left, become an
 * AppcastError that includes the reader's error text; the ones for reader errors also give the
 * line and column.
 */
#include "Updates/AppcastFeed.h"

#include <QXmlStreamReader>

namespace {

constexpr auto kSparkleNamespace = "http://www.andymatuschak.org/xml-namespaces/sparkle";

// Matches by namespace URI, not prefix, so any prefix bound to kSparkleNamespace works. isPlain,
// in contrast, requires the element to have no namespace at all.
bool isSparkle(const QXmlStreamReader& reader, const char* name) {
    return reader.namespaceUri() == QLatin1String(kSparkleNamespace) && reader.name() == QLatin1String(name);
}

bool isPlain(const QXmlStreamReader& reader, const char* name) {
    return reader.namespaceUri().isEmpty() && reader.name() == QLatin1String(name);
}

// A feed is a few levels deep; far deeper nesting is refused before the reader has to track it.
constexpr int kMaxDepth = 32;

// Skips the element the reader is on, with what it holds.
void skipElement(QXmlStreamReader& reader) {
    // Starts at depth 1 for the element already entered. Each start tag raises the depth and each
    // end tag lowers it, so the loop stops right after the element's own end tag. Passing
    // kMaxDepth raises an error, which makes atEnd true and ends every reading loop.
    int depth = 1;
    while (depth > 0 && !reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && ++depth > kMaxDepth)
            reader.raiseError(QStringLiteral("elements nested deeper than %1 levels").arg(kMaxDepth));
        else if (reader.isEndElement())
            --depth;
    }
}

AppcastItem readItem(QXmlStreamReader& reader) {
    AppcastItem item;
    QUrl releaseNotes;
    // readNextStartElement returns false at the item's end tag, leaving the reader there for the
    // channel loop.
    while (reader.readNextStartElement()) {
        if (isPlain(reader, "title")) {
            item.title = reader.readElementText().trimmed();
        } else if (isPlain(reader, "link")) {
            item.infoURL = QUrl(reader.readElementText().trimmed());
        } else if (isSparkle(reader, "releaseNotesLink")) {
            releaseNotes = QUrl(reader.readElementText().trimmed());
        } else if (isSparkle(reader, "version")) {
            item.version = reader.readElementText().trimmed();
        } else if (isSparkle(reader, "shortVersionString")) {
            item.shortVersionString = reader.readElementText().trimmed();
        } else if (isPlain(reader, "enclosure")) {
            auto attributes = reader.attributes();
            item.downloadURL = QUrl(attributes.value("url").toString());
            // The enclosure's attributes only fill a version that is still empty. A version
            // element in that namespace read before the enclosure is kept, and one read after the
            // enclosure overwrites the attribute's value.
            if (item.version.isEmpty())
                item.version = attributes.value(kSparkleNamespace, "version").toString().trimmed();
            if (item.shortVersionString.isEmpty())
                item.shortVersionString =
                    attributes.value(kSparkleNamespace, "shortVersionString").toString().trimmed();
            // Everything the enclosure gives is in its attributes. Skipping moves past its end tag
            // so the item loop can go on.
            skipElement(reader);
        } else {
            skipElement(reader);
        }
    }
    // The release-notes link is used only when no plain link element gave an info URL.
    if (item.infoURL.isEmpty())
        item.infoURL = releaseNotes;
    return item;
}

QString locationOf(const QXmlStreamReader& reader) {
    return " at line " + QString::number(reader.lineNumber()) + ", column " +
           QString::number(reader.columnNumber());
}

} // namespace

std::vector<AppcastItem> parseAppcast(const QByteArray& xml) {
    QXmlStreamReader reader(xml);
    // Fails when the input holds no start element at all, for example when it is empty, reporting
    // the reader's error and position.
    if (!reader.readNextStartElement())
        throw AppcastError(("not XML: " + reader.errorString() + locationOf(reader)).toStdString());
    if (!isPlain(reader, "rss"))
        throw AppcastError(
            ("not an RSS feed: the document is <" + reader.qualifiedName().toString() + ">").toStdString());

    std::vector<AppcastItem> items;
    // Several channels are accepted, and items from all of them are appended in document order.
    while (reader.readNextStartElement()) {
        if (!isPlain(reader, "channel")) {
            skipElement(reader);
            continue;
        }
        while (reader.readNextStartElement()) {
            if (isPlain(reader, "item"))
                items.push_back(readItem(reader));
            else
                skipElement(reader);
        }
    }
    // Errors during the walk, including the depth limit, end the loops early. Checking here turns
    // them into an exception instead of returning a partial list.
    if (reader.hasError())
        throw AppcastError(("malformed XML: " + reader.errorString() + locationOf(reader)).toStdString());
    return items;
}
