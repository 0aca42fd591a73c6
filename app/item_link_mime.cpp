#include "app/item_link_mime.h"

#include <QMimeData>

#include "notes/item_link.h"

namespace bp {

void PutItemLink(QMimeData& data, std::int32_t text_id, const QString& title) {
  const QString target = QString::fromStdString(ItemLink(text_id));
  // An empty title would leave nothing to click.
  const QString shown = title.isEmpty() ? target : title;
  data.setHtml(QStringLiteral("<a href=\"%1\">%2</a>").arg(target, shown.toHtmlEscaped()));
  data.setText(target);
}

}  // namespace bp
