/*
 * Lets the user edit an item's icon, background colour and title in a modal dialog and hands the
 * result back by value. Run builds the dialog from a TItemExchange, waits for it to end and
 * returns the dialog's own copy. Apply checks the title and fills that copy before accepting; any
 * other way out passes through done, which sets ImageIndex to -1, so callers must test it before
 * using the rest. TColorPicker supplies the colour as an integer with red in the lowest byte, and
 * the helpers at the top convert between that form and QColor.
 */
#include "app/form_item_properties.h"

#include <QColorDialog>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <array>

#include "app/tree_images.h"
#include "notes/schema.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/locale_format.h"

namespace bp {
namespace {

// Red sits in the lowest byte and blue in the third: 0x000080 becomes QColor(128, 0, 0), a dark
// red. Bits above the third byte are ignored.
QColor ShownColour(std::int32_t bgr) {
  return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

// The inverse of ShownColour for 24-bit values; the alpha of the QColor is dropped.
std::int32_t StoredColour(const QColor& c) {
  return static_cast<std::int32_t>(c.red() | (c.green() << 8) | (c.blue() << 16));
}

QIcon Swatch(std::int32_t bgr) {
  QPixmap pixmap(16, 16);
  pixmap.fill(ShownColour(bgr));
  QPainter painter(&pixmap);
  painter.setPen(Qt::darkGray);
  // A one-pixel pen draws a rectangle one pixel wider and higher than its stated size, so 15 by 15
  // outlines the full 16 by 16 swatch.
  painter.drawRect(0, 0, 15, 15);
  return QIcon(pixmap);
}

struct TNamedColour {
  const char* name;
  std::int32_t bgr;
};

// White first: it is what new items get.
constexpr std::array<TNamedColour, 16> kColours = {{
    {QT_TRANSLATE_NOOP("TColorPicker", "White"), 0xFFFFFF},
    {QT_TRANSLATE_NOOP("TColorPicker", "Black"), 0x000000},
    {QT_TRANSLATE_NOOP("TColorPicker", "Maroon"), 0x000080},
    {QT_TRANSLATE_NOOP("TColorPicker", "Green"), 0x008000},
    {QT_TRANSLATE_NOOP("TColorPicker", "Olive"), 0x008080},
    {QT_TRANSLATE_NOOP("TColorPicker", "Navy"), 0x800000},
    {QT_TRANSLATE_NOOP("TColorPicker", "Purple"), 0x800080},
    {QT_TRANSLATE_NOOP("TColorPicker", "Teal"), 0x808000},
    {QT_TRANSLATE_NOOP("TColorPicker", "Gray"), 0x808080},
    {QT_TRANSLATE_NOOP("TColorPicker", "Silver"), 0xC0C0C0},
    {QT_TRANSLATE_NOOP("TColorPicker", "Red"), 0x0000FF},
    {QT_TRANSLATE_NOOP("TColorPicker", "Lime"), 0x00FF00},
    {QT_TRANSLATE_NOOP("TColorPicker", "Yellow"), 0x00FFFF},
    {QT_TRANSLATE_NOOP("TColorPicker", "Blue"), 0xFF0000},
    {QT_TRANSLATE_NOOP("TColorPicker", "Fuchsia"), 0xFF00FF},
    {QT_TRANSLATE_NOOP("TColorPicker", "Aqua"), 0xFFFF00},
}};

// addItem and insertItem store their user data under Qt::UserRole, so this must stay the same role
// or the lookups find no colour.
constexpr int kColourRole = Qt::UserRole;

}  // namespace

TColorPicker::TColorPicker(QWidget* parent) : QComboBox(parent) {
  setObjectName(QStringLiteral("ColorPickerBack"));
  for (const TNamedColour& c : kColours) {
    addItem(Swatch(c.bgr), tr(c.name), c.bgr);
  }
  // The last entry opens the colour dialog; it carries no colour.
  addItem(tr("Custom..."));
  // The activated signal comes only from the user's choice, not from setCurrentIndex, so SetColor
  // can move the selection without opening the dialog.
  connect(this, &QComboBox::activated, this, &TColorPicker::Chosen);
}

int TColorPicker::IndexOf(std::int32_t bgr) const {
  // The last entry is left out because it has no data, and an absent value read as an integer
  // would be 0, which is black.
  for (int i = 0; i < count() - 1; ++i) {
    if (itemData(i, kColourRole).toInt() == bgr) return i;
  }
  return -1;
}

std::int32_t TColorPicker::Color() const {
  const QVariant value = itemData(currentIndex(), kColourRole);
  // White stands in when nothing is selected or the selected entry carries no colour.
  return value.isValid() ? value.toInt() : 0xFFFFFF;
}

// Selects the entry for a colour, adding one if needed, so choosing the same colour twice makes no
// duplicate. The top byte is masked off first, so that comparison with the entries works on 24
// bits. On a fresh list, 0x123456 is not found, goes in at index 16 under the name #563412, and
// "Custom..." moves to 17. Entries are added only just before the last one, so an index kept in
// last_ stays valid.
void TColorPicker::SetColor(std::int32_t bgr) {
  bgr &= 0xFFFFFF;
  int index = IndexOf(bgr);
  if (index < 0) {
    // A colour of its own (from the dialog, or one another program stored)
    // gets an entry just before "Custom...".
    index = count() - 1;
    insertItem(index, Swatch(bgr), ShownColour(bgr).name(), bgr);
  }
  setCurrentIndex(index);
  last_ = index;
}

void TColorPicker::Chosen(int index) {
  if (itemData(index, kColourRole).isValid()) {
    last_ = index;
    return;
  }
  // The combo box already shows "Custom..." here, so last_ supplies the dialog's starting colour
  // and, if the dialog is cancelled, the entry to go back to.
  const std::int32_t before = itemData(last_, kColourRole).toInt();
  const QColor picked = QColorDialog::getColor(ShownColour(before), this);
  if (picked.isValid()) {
    SetColor(StoredColour(picked));
  } else {
    setCurrentIndex(last_);
  }
}

TForm_Item_Properties::TForm_Item_Properties(int mode, const TItemExchange& exchange,
                                             QWidget* parent)
    : QDialog(parent), exchange_(exchange) {
  setObjectName(QStringLiteral("Form_Item_Properties"));
  setWindowTitle(tr("Note properties"));

  // The white header band with the bold caption.
  auto* band = new QWidget(this);
  // A child widget does not paint its own background by default; without this the white palette
  // would not show.
  band->setAutoFillBackground(true);
  QPalette white = band->palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::WindowText, Qt::black);
  band->setPalette(white);
  labelCaption_ = new QLabel(band);
  labelCaption_->setObjectName(QStringLiteral("LabelCaption"));
  QFont bold = labelCaption_->font();
  bold.setBold(true);
  labelCaption_->setFont(bold);
  auto* bandLayout = new QHBoxLayout(band);
  bandLayout->setContentsMargins(12, 10, 12, 10);
  bandLayout->addWidget(labelCaption_);

  comboBoxImg_ = new QComboBox(this);
  comboBoxImg_->setObjectName(QStringLiteral("ComboBoxIMG"));
  comboBoxImg_->setEditable(false);
  comboBoxImg_->setMaxVisibleItems(16);
  comboBoxImg_->setIconSize(QSize(16, 16));
  // Entries are added in image order, so the combo box index is the image index. The text is
  // empty, and the number is offered as tooltip and accessible name instead.
  for (int i = 0; i < TreeImageCount(); ++i) {
    comboBoxImg_->addItem(TreeImage(i), QString());
    comboBoxImg_->setItemData(i, tr("Icon %1").arg(i), Qt::ToolTipRole);
    comboBoxImg_->setItemData(i, tr("Icon %1").arg(i), Qt::AccessibleTextRole);
  }
  comboBoxImg_->setMinimumWidth(64);

  colorPickerBack_ = new TColorPicker(this);
  labelColor_ = new QLabel(tr("Background Color:"), this);
  labelColor_->setBuddy(colorPickerBack_);

  edTitle_ = new QLineEdit(this);
  edTitle_->setObjectName(QStringLiteral("EdTitle"));
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(2);
  titleRow->addWidget(edTitle_, 1);
  struct TTitleButton {
    const char* name;
    int tag;
    const char* text;
    const char* hint;
  };
  static constexpr std::array<TTitleButton, 3> kTitleButtons = {{
      {"genName", 1, QT_TR_NOOP("D"), QT_TR_NOOP("Add the date to the title")},
      {"ElPopupButton4", 2, QT_TR_NOOP("T"), QT_TR_NOOP("Add the time to the title")},
      {"ElPopupButton3", 3, QT_TR_NOOP("X"), QT_TR_NOOP("Clear the title")},
  }};
  for (const TTitleButton& b : kTitleButtons) {
    auto* button = new QToolButton(this);
    button->setObjectName(QString::fromLatin1(b.name));
    button->setText(tr(b.text));
    button->setToolTip(tr(b.hint));
    button->setAccessibleName(tr(b.hint));
    // A mouse click on these buttons leaves the focus where it was, so typing in the title can go
    // on.
    button->setFocusPolicy(Qt::TabFocus);
    const int tag = b.tag;
    connect(button, &QToolButton::clicked, this, [this, tag] { GenName(tag); });
    titleRow->addWidget(button);
  }

  auto* form = new QFormLayout;
  form->setContentsMargins(12, 8, 12, 0);
  form->addRow(tr("Icon:"), comboBoxImg_);
  form->addRow(labelColor_, colorPickerBack_);
  form->addRow(tr("Title:"), titleRow);

  btApply_ = new QPushButton(tr("Apply"), this);
  btApply_->setObjectName(QStringLiteral("btApply"));
  btClose_ = new QPushButton(tr("Close"), this);
  btClose_->setObjectName(QStringLiteral("btClose"));
  // Enter applies wherever the focus is (keyPressEvent), so no button may
  // take it for itself.
  for (QPushButton* button : {btApply_, btClose_}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  connect(btApply_, &QPushButton::clicked, this, &TForm_Item_Properties::ApplyClicked);
  connect(btClose_, &QPushButton::clicked, this, &TForm_Item_Properties::CloseClicked);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(12, 0, 12, 12);
  buttons->addStretch(1);
  buttons->addWidget(btApply_);
  buttons->addWidget(btClose_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(band);
  layout->addLayout(form);
  layout->addStretch(1);
  layout->addLayout(buttons);

  // FormCreate: the controls start from the exchange.
  edTitle_->setText(exchange_.Title);
  // An image index outside the list shows as no selection. ApplyClicked then stores 0 unless the
  // user picks an icon.
  comboBoxImg_->setCurrentIndex(exchange_.ImageIndex >= 0 &&
                                        exchange_.ImageIndex < comboBoxImg_->count()
                                    ? exchange_.ImageIndex
                                    : -1);
  // Set in tree mode too, although the picker is hidden there: Apply reads the colour back from
  // it, so the incoming colour's low 24 bits are returned.
  colorPickerBack_->SetColor(exchange_.Color);
  switch (mode) {
    case static_cast<int>(TPropertiesMode::kNote):
      labelCaption_->setText(tr("Note Options"));
      setWindowTitle(tr("Item Properties"));
      break;
    case static_cast<int>(TPropertiesMode::kTree):
      labelCaption_->setText(tr("Tree Options"));
      setWindowTitle(tr("Tree Properties"));
      labelColor_->hide();
      colorPickerBack_->hide();
      // A tab's title is stored in at most this many characters; the field
      // shows the limit while typing instead of cutting afterwards.
      edTitle_->setMaxLength(schema::kTreeTitleSize);
      break;
    default:
      labelCaption_->setText(tr("Options"));
      break;
  }

  // A fixed dialog, never smaller than its classic 346 x 214 client area but
  // as large as the user's font needs.
  const QSize hint = sizeHint();
  setFixedSize(std::max(346, hint.width()), std::max(214, hint.height()));
}

// Blocks until the dialog ends. After Apply the returned ImageIndex is 0 or more; otherwise it is
// -1.
TItemExchange TForm_Item_Properties::Run(QWidget* parent, TPropertiesMode mode,
                                         const TItemExchange& exchange) {
  TForm_Item_Properties dialog(static_cast<int>(mode), exchange, parent);
  dialog.exec();
  return dialog.Exchange();
}

void TForm_Item_Properties::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  edTitle_->setFocus();  // FormActivate
}

void TForm_Item_Properties::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      ApplyClicked();
      return;
    case Qt::Key_Escape:
      CloseClicked();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void TForm_Item_Properties::done(int result) {
  // Every way out but Apply (Close, Escape, the title bar's close button)
  // leaves the "not applied" mark.
  if (result != QDialog::Accepted) exchange_.ImageIndex = -1;
  QDialog::done(result);
}

// Nothing is written to exchange_ until the title passes. A title of blanks alone trims to
// nothing, so the user is warned and the dialog stays open; " Plan " is stored as "Plan". The
// fields must be filled before accept, which closes the dialog.
void TForm_Item_Properties::ApplyClicked() {
  const QString title = edTitle_->text().trimmed();
  if (title.isEmpty()) {
    QMessageBox::warning(this, windowTitle(), tr(kEmptyTitleMessage));
    edTitle_->setFocus();
    return;
  }
  exchange_.ImageIndex = std::max(0, comboBoxImg_->currentIndex());
  exchange_.Color = colorPickerBack_->Color();
  exchange_.Title = title;
  accept();
}

void TForm_Item_Properties::CloseClicked() { reject(); }

// Tag 3 clears the title, 1 appends the date and any other value the time. The stamp follows
// existing text after one space, or stands alone in an empty field, so pressing date and then time
// gives both in that order.
void TForm_Item_Properties::GenName(int tag) {
  if (tag == 3) {
    edTitle_->clear();
    return;
  }
  const SystemTime now = NowLocal();
  const std::string stamp = tag == 1 ? FormatShortDate(now) : FormatLongTime(now);
  // The formatted stamp is code page text, so it is converted to UTF-16 first; reading its bytes
  // directly could garble non-ASCII characters in it.
  const QString text = QString::fromStdU16String(CodePageToUtf16(stamp));
  const QString title = edTitle_->text();
  edTitle_->setText(title.isEmpty() ? text : title + QLatin1Char(' ') + text);
}

}  // namespace bp
