// An item link on the clipboard or in a drag: rich text that a note (or any
// rich-text editor) takes as a link titled like the item, and the target as
// plain text for everything else. Copy Link to Item and a drag from the tree
// both carry it, so a paste and a drop into a note make the same link.
#pragma once

#include <QString>
#include <cstdint>

class QMimeData;

namespace bp {

void PutItemLink(QMimeData& data, std::int32_t text_id, const QString& title);

}  // namespace bp
