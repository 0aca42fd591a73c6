// Conversions between a note's document model and the QTextDocument that the
// editor shows, in both directions. No widgets: the editor window binds a
// QTextEdit to the result later.
//
// Model -> Qt: every paragraph becomes a block whose QTextBlockFormat shows
// its paragraph style, every run a fragment whose QTextCharFormat shows its
// text style. A run that starts a new line inside its paragraph is preceded by
// U+2028; a hyperlink run is an anchor whose href is the run's tag. Each
// format also carries the index of the style it came from, so that styles
// with properties Qt cannot show (hover colours, protection, borders, names)
// come back unchanged when the text was not restyled.
//
// Qt -> model: each fragment and block is matched to a style of the tables the
// document already has. A format that still looks like the style it carries
// keeps it. Otherwise the carried style is copied with the properties that
// the editor changed, and that copy is found in the table (first an equal
// style, then one that looks the same) or appended. Styles are never removed,
// so a style that no run uses survives for a later edit. Adjacent fragments
// that end up with the same style and tag become one run.
//
// Lists, tables, horizontal lines and pictures map to QTextList, QTextTable,
// the block's trailing ruler and image formats whose picture is a resource
// of the document holding the image file's bytes.
//
// Units: sizes are points, indents and spacing are pixels in both models.
//
// A QTextDocument has no empty fragments, so an empty run inside a paragraph
// is not shown and does not come back; an empty paragraph keeps its run's
// style in the block's character format. Font sizes come back rounded to
// whole points.
#pragma once

#include <QColor>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextImageFormat>

#include "notes/document.h"

namespace bp {

// Properties of the Qt formats that hold the index of the style they show,
// and the page break of a run that does not start its paragraph.
inline constexpr int kTextStyleProperty = QTextFormat::UserProperty + 1;
inline constexpr int kParaStyleProperty = QTextFormat::UserProperty + 2;
inline constexpr int kRunPageBreakProperty = QTextFormat::UserProperty + 3;

// The colour a stored colour value shows: RGB colours as they are, system
// colours from the application palette. An invalid QColor for kClNone.
QColor ShownColor(TColor c);

// The formats that show a style (without the carried style index).
QTextCharFormat TextStyleFormat(const TTextStyle& style);
QTextBlockFormat ParaStyleFormat(const TParaStyle& style);

// Replaces the content of `qdoc` by `doc`. The undo stack of `qdoc` is
// cleared: loading a note is not an edit.
void ShowDocument(const TDocument& doc, QTextDocument& qdoc);

// The format of a picture of `qdoc` showing the image file bytes `data`
// (kept as a resource of the document, named after its content) at the given
// size in pixels (0: the image's own).
QTextImageFormat PictureFormat(QTextDocument& qdoc, const QByteArray& data, int width, int height);
// Copies the picture resources that the text of `from` uses into `to`.
void CopyPictureResources(const QTextDocument& from, QTextDocument& to);

// Reads `qdoc` back into a document whose style tables start as `tables`
// (the tables of the document that was shown); its paragraphs are replaced.
TDocument ReadDocument(const QTextDocument& qdoc, TDocument tables);

}  // namespace bp
